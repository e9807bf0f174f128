/*
 * Builds files in memory, opens them with HKOFile to increasing depths and checks what each open
 * leaves in its public fields. OpenedFile owns the bytes, the memory file and the reader, and
 * rewinds before each open so that one object can be tried at several depths. A table of small
 * files fixes which outcome and presence flags each layout gives. The later tests look at single
 * records: header copies, palette, play sequence and texts. They also fix what a second open
 * clears and what it keeps.
 */
#include "HKOFileBytes.h"
#include "codec/HKOFile.h"
#include "codec/HKOTagInfo.h"
#include "runtime/EMemoryFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using codectest::FileHeaderRecord;
using codectest::HKOFileBytes;
using codectest::ImageInfoData;
using codectest::Record;
using codectest::SoundInfoData;
using codectest::StillImage;
using codectest::Words;

// Outcome compares these messages by content, so a change to the reader's wording has to be made
// here too.
constexpr char kHeaderNotRead[] = "HKO ファイルヘッダを読み込めませんでした。";
constexpr char kBadVersion[] = "HKO ファイルバージョンが不正です。";
constexpr char kNoInfoHeader[] = "画像情報ヘッダが見つかりませんでした。";
// What a container failure reads as in the table below.
constexpr char kContainerFailed[] = "container";

// Success becomes an empty string, and a failure without a message becomes one shared word, so the
// table cannot tell such failures apart.
std::string Outcome(QORRESULT result) {
    if (result == QOR_SUCCESS)
        return "";
    return IsMessageResult(result) ? GetErrorMessage(result) : kContainerFailed;
}

// A file object over the bytes, opened to the depth by an HKOFile kept for inspection.
class OpenedFile {
public:
    // The memory file is attached to the member copy because the argument is often a temporary
    // that is gone before Open runs.
    explicit OpenedFile(const std::string& bytes) : bytes_(bytes) {
        memory_.Attach(bytes_.data(), unsigned(bytes_.size()));
    }
    // Closing leaves the records, which moves the file: it is rewound after that.
    QORRESULT Open(int depth) {
        file.Close();
        memory_.Seek(0, QOR_SEEK_BEGIN);
        return file.Open(&memory_, depth);
    }

private:
    // Members are destroyed in reverse order, so the bytes declared first outlast the memory file
    // that points at them.
    std::string bytes_;
    EMemoryFile memory_;

public:
    // Closed before the memory file goes.
    HKOFile file;
};

// A text that was never filled may have a null buffer, from which a std::u16string must not be
// built.
std::u16string Text(const EWideString& text) {
    return text.GetBuffer() ? std::u16string(text.GetBuffer()) : u"";
}

// The presence flags are compared even when the open fails. Going by the rows, bit 0x01 stands for
// the file header, 0x02 for the preview, 0x04 for the picture and 0x08 for the sound information.
struct DepthCase {
    const char* name;
    std::string bytes;
    // The outcome of opening to depths 1, 2 and 3 (depth 0 succeeds for every container).
    const char* outcomes[3];
    // The presence flags after opening to depth 1.
    std::uint32_t presence;
};

// Several rows sit just below a record's full size: 19 of 20 bytes for the file header, 67 of 68
// for picture information, 39 of 40 for sound information. A short information record leaves its
// flag unset, and the open succeeds at depth 1 as long as the other kind is whole. A preview alone
// does not count as either. Version 0x00020101 is refused although its header flag stays set.
std::vector<DepthCase> DepthCases() {
    const std::string sound = SoundInfoData(2, 44100, 1000);
    return {
        {"still image", StillImage().Bytes(), {"", "", ""}, 0x05},
        {"older version",
         HKOFileBytes()
             .Header(FileHeaderRecord(0x00020000))
             .Header("ImageInf", ImageInfoData(2, 2))
             .Stream("ImageFrm", "x")
             .Bytes(),
         {"", "", ""},
         0x05},
        {"newer version",
         HKOFileBytes()
             .Header(FileHeaderRecord(0x00020101))
             .Header("ImageInf", ImageInfoData(2, 2))
             .Bytes(),
         {kBadVersion, kBadVersion, kBadVersion},
         0x01},
        {"sound only",
         HKOFileBytes()
             .Header(FileHeaderRecord(0x00020100, 0x100, 0))
             .Header("SoundInf", sound)
             .Stream("SoundStm", Words({0x0101, 1000}) + "pcm")
             .Bytes(),
         {"", "", kContainerFailed},
         0x09},
        {"preview without picture information",
         HKOFileBytes().Header(FileHeaderRecord()).Header("PrevwInf", ImageInfoData(1, 1)).Bytes(),
         {kNoInfoHeader, kNoInfoHeader, kNoInfoHeader},
         0x03},
        {"short file header",
         HKOFileBytes().Header("FileHdr ", std::string(19, '\0')).Bytes(),
         {kHeaderNotRead, kHeaderNotRead, kHeaderNotRead},
         0},
        {"header records before the file header are not seen",
         HKOFileBytes().Header("ImageInf", ImageInfoData(2, 2)).Header(FileHeaderRecord()).Bytes(),
         {kNoInfoHeader, kNoInfoHeader, kNoInfoHeader},
         0x01},
        {"no header record",
         codectest::Container(Record("Stream  ", ""), 0x03000100),
         {kContainerFailed, kContainerFailed, kContainerFailed},
         0},
        {"no stream record",
         StillImage().Bytes(false),
         {"", kContainerFailed, kContainerFailed},
         0x05},
        {"short picture information beside sound information",
         HKOFileBytes()
             .Header(FileHeaderRecord())
             .Header("ImageInf", ImageInfoData(2, 2).substr(0, 67))
             .Header("SoundInf", sound)
             .Bytes(),
         {"", "", kContainerFailed},
         0x09},
        {"unknown header records skipped",
         HKOFileBytes()
             .Header(FileHeaderRecord())
             .Header("xxxxxxxx", "abc")
             .Header("ImageInf", ImageInfoData(2, 2))
             .Header("SoundInf", sound.substr(0, 39))
             .Stream("ImageFrm", "")
             .Bytes(),
         {"", "", ""},
         0x05},
    };
}

// One object is reopened at each depth, so flags left from an earlier open would also show up
// here. The outcomes array starts at depth 1, hence the index depth - 1; depth 0 is checked apart
// and must leave no flags.
TEST(HKOFile, OpensEachFileToEachDepth) {
    for (const DepthCase& row : DepthCases()) {
        SCOPED_TRACE(row.name);
        OpenedFile opened(row.bytes);
        EXPECT_EQ(Outcome(opened.Open(HKO_OPEN_CONTAINER)), "");
        EXPECT_EQ(opened.file.PresenceFlags, 0u);
        for (int depth = HKO_OPEN_HEADER; depth <= HKO_OPEN_FRAME; ++depth) {
            SCOPED_TRACE(depth);
            EXPECT_EQ(Outcome(opened.Open(depth)), row.outcomes[depth - 1]);
            if (depth == HKO_OPEN_HEADER) {
                EXPECT_EQ(opened.file.PresenceFlags, row.presence);
            }
        }
    }
}

// Compares with QOR_FAILURE itself, since Outcome would turn other failures without a message into
// the same word. Even the shallowest depth has to refuse these bytes.
TEST(HKOFile, RefusesWhatIsNoContainer) {
    OpenedFile opened("not a container at all, only some bytes of text");
    EXPECT_EQ(opened.Open(HKO_OPEN_CONTAINER), QOR_FAILURE);
    EXPECT_EQ(opened.Open(HKO_OPEN_FRAME), QOR_FAILURE);
}

// Preview and picture information get different sizes and formats so that a mix-up between the two
// copies would be seen. The preview, difference frame and sound records ahead of the key frame
// have to be passed over.
TEST(HKOFile, CopiesTheHeaderRecordsAndStopsInsideTheFirstKeyFrame) {
    HKOFileBytes bytes;
    bytes.Header(Record("FileHdr ", Words({0x00020100, 0x111, 0, 7, 1234})))
        .Header("PrevwInf", ImageInfoData(8, 6, 0x01000001, 8))
        .Header("ImageInf", ImageInfoData(640, -480, 0x04000001, 32))
        .Header("SoundInf", SoundInfoData(2, 22050, 99999))
        .Stream("Preview ", "preview")
        .Stream("DiffeFrm", "difference")
        .Stream("SoundStm", "sound")
        .Stream("ImageFrm", "the first key frame")
        .Stream("Palette ", std::string(16, '\x7F'))
        .Stream("ImageFrm", "the second");
    OpenedFile opened(bytes.Bytes());
    ASSERT_EQ(Outcome(opened.Open(HKO_OPEN_FRAME)), "");
    const HKOFile& file = opened.file;
    // 0x0F is the file header, preview, picture and sound bits together.
    EXPECT_EQ(file.PresenceFlags, 0x0Fu) << "the palette after the frame is not read";
    EXPECT_EQ(file.FileHeader.ContentFlags, 0x111u);
    EXPECT_EQ(file.FileHeader.FrameCount, 7u);
    EXPECT_EQ(file.FileHeader.PlayTime, 1234u);
    EXPECT_EQ(file.PreviewInfo.Width, 8);
    EXPECT_EQ(file.PreviewInfo.Format, 0x01000001u);
    EXPECT_EQ(file.ImageInfo.Width, 640);
    EXPECT_EQ(file.ImageInfo.Height, -480);
    EXPECT_EQ(file.ImageInfo.BitsPerPixel, 32u);
    EXPECT_EQ(file.ImageInfo.BlockDegree, 3u);
    EXPECT_EQ(file.SoundInfo.Channels, 2u);
    EXPECT_EQ(file.SoundInfo.TotalSamples, 99999u);
    EXPECT_EQ(file.SoundInfo.BitsPerSample, 16u);
    // Reading on from where the open stopped yields just this frame's data, so the position is at
    // its first byte and reading ends with the record.
    EXPECT_EQ(codectest::ReadAll(opened.file), "the first key frame");
}

// Size 6 covers a cut entry: 6 / 4 gives one whole entry, and the two 0x55 bytes left over fill
// the low half of the next, giving 0x00005555. Sizes 64 and 2048 divide evenly, so the middle case
// of the expected value never applies to them.
TEST(HKOFile, ReadsThePaletteUpToItsSize) {
    // Record sizes; entries past the record are zero.
    for (const unsigned size : {64u, 2048u, 6u}) {
        SCOPED_TRACE(size);
        std::string palette;
        for (unsigned i = 0; i < size / 4; ++i)
            palette += codectest::LittleEndian(0x00010203u * (i + 1), 4);
        palette.resize(size, '\x55');
        HKOFileBytes bytes;
        bytes.Header(FileHeaderRecord()).Header("ImageInf", ImageInfoData(4, 4));
        bytes.Stream("Palette ", palette).Stream("ImageFrm", "f");
        OpenedFile opened(bytes.Bytes());
        // The filler makes the zero check meaningful, because entries beyond the record must have
        // been cleared by the open.
        std::fill(std::begin(opened.file.Palette), std::end(opened.file.Palette), 0xDEADBEEF);
        ASSERT_EQ(Outcome(opened.Open(HKO_OPEN_FRAME)), "");
        EXPECT_EQ(opened.file.PresenceFlags & HKO_HAS_PALETTE, HKO_HAS_PALETTE);
        for (unsigned i = 0; i < HKO_PALETTE_ENTRIES; ++i) {
            const std::uint32_t expected = i < size / 4         ? 0x00010203u * (i + 1)
                                           : i < (size + 3) / 4 ? 0x00005555u
                                                                : 0u;
            ASSERT_EQ(opened.file.Palette[i], expected) << i;
        }
    }
}

TEST(HKOFile, CutsThePlaySequenceToWholeEntries) {
    // Each entry takes two words, 8 bytes. The record has 16 + 4 = 20 bytes, and 20 / 8 leaves two
    // entries with the tail dropped.
    const std::string entries = Words({3, 10, 5, 20}) + "tail";
    OpenedFile opened(StillImage().Header("Sequence", entries).Bytes());
    ASSERT_EQ(Outcome(opened.Open(HKO_OPEN_HEADER)), "");
    std::uint32_t count = 0;
    const HKOSequenceEntry* table = opened.file.GetSequenceTable(&count);
    ASSERT_EQ(count, 2u);
    EXPECT_TRUE(opened.file.PresenceFlags & HKO_HAS_SEQUENCE);
    EXPECT_EQ(table[0].FrameIndex, 3u);
    EXPECT_EQ(table[0].RepeatCount, 10u);
    EXPECT_EQ(table[1].FrameIndex, 5u);
    EXPECT_EQ(table[1].RepeatCount, 20u);

    // Opening again forgets it, even when the open fails.
    HKOFile& file = opened.file;
    EXPECT_EQ(file.Open(nullptr, HKO_OPEN_HEADER), QOR_FAILURE);
    // The count held 2 before this call, so the check below proves that it is written even when
    // there is no table. The earlier table pointer is not used again after the reopening.
    EXPECT_EQ(file.GetSequenceTable(&count), nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(file.PresenceFlags, 0u);
}

TEST(HKOFile, ReadsTheTextsInEitherForm) {
    struct Case {
        const char* name;
        // Rows with embedded zero bytes pass an explicit length, as a plain literal would stop at
        // the first zero.
        std::string bytes;
        std::u16string text;
    };
    // The marked literals are split after 0xFE because the following A is itself a hex digit and
    // would join the escape. An odd last byte is dropped, as half a character. The Shift-JIS and
    // UTF-8 rows give the same two characters from different bytes; 0x93 cannot begin a UTF-8
    // character, so the first row is not valid UTF-8.
    const Case cases[] = {
        {"UTF-16 after its mark",
         std::string("\xFF\xFE"
                     "A\0b\0",
                     6),
         u"Ab"},
        {"UTF-16 up to a zero character",
         std::string("\xFF\xFE"
                     "A\0\0\0b\0",
                     8),
         u"A"},
        {"UTF-16 of an odd length",
         std::string("\xFF\xFE"
                     "A\0b",
                     5),
         u"A"},
        {"the mark alone", "\xFF\xFE", u""},
        {"two plain letters", "ab", u"ab"},
        {"one byte", "x", u"x"},
        {"Shift-JIS", "\x93\xFA\x96\x7B", u"日本"},
        {"UTF-8", "日本", u"日本"},
        {"narrow text up to a zero byte", std::string("ab\0cd", 5), u"ab"},
        {"empty", "", u""},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        OpenedFile opened(
            StillImage().Header("cpyright", row.bytes).Header("descript", row.bytes).Bytes());
        ASSERT_EQ(Outcome(opened.Open(HKO_OPEN_HEADER)), "");
        EXPECT_EQ(opened.file.PresenceFlags & 0x30u, 0x30u);
        EXPECT_EQ(Text(opened.file.Copyright), row.text);
        EXPECT_EQ(Text(opened.file.Description), row.text);
    }
}

// Texts outlive the file they came from, while the flags describe the latest open. A caller
// therefore has to look at the flag to know whether a text belongs to the current file.
TEST(HKOFile, KeepsTextsWhoseRecordsAreMissingOnReopening) {
    std::string bytes = StillImage().Header("descript", "second").Bytes();
    // Declared before the opened file, so it is destroyed after the reader that was last opened on
    // it.
    EMemoryFile other;
    other.Attach(bytes.data(), unsigned(bytes.size()));
    OpenedFile opened(StillImage().Header("cpyright", "first").Bytes());
    ASSERT_EQ(Outcome(opened.Open(HKO_OPEN_HEADER)), "");
    ASSERT_EQ(Outcome(opened.file.Open(&other, HKO_OPEN_HEADER)), "");
    EXPECT_EQ(opened.file.PresenceFlags & 0x30u, HKO_HAS_DESCRIPTION);
    EXPECT_EQ(Text(opened.file.Copyright), u"first");
    EXPECT_EQ(Text(opened.file.Description), u"second");
}

// The description as the writer stores it (the formatted text's own code units, led by
// the byte-order mark) comes back as the same tags.
TEST(HKOFile, DescriptionCarriesTheFormattedTags) {
    HKOTagInfo tags;
    tags.SetTagContents(HKO_TAG_TITLE, u"夜の歌");
    tags.SetTagContents(HKO_TAG_HOT_SPOT, u"12, 34");
    EWideString text;
    tags.FormatTagText(text);
    // The length counts 16-bit units, so it is doubled to get bytes. Passing it explicitly keeps
    // the zero high bytes of the ASCII characters.
    const std::string stored(reinterpret_cast<const char*>(text.GetBuffer()), text.GetLength() * 2);
    OpenedFile opened(StillImage().Header("descript", stored).Bytes());
    ASSERT_EQ(Outcome(opened.Open(HKO_OPEN_FRAME)), "");
    HKOTagInfo read;
    // The parser gets the text without its byte-order mark, which the reader strips while
    // decoding.
    read.ParseTagText(opened.file.Description.GetBuffer());
    ASSERT_EQ(read.GetCount(), 2u);
    EXPECT_EQ(std::u16string(read.GetTagContents(HKO_TAG_TITLE)), u"夜の歌");
    EXPECT_EQ(read.GetHotSpot().x, 12);
    EXPECT_EQ(read.GetHotSpot().y, 34);
}

} // namespace
