/*
 * Checks the container by exact bytes: tests write records and compare the file with one built by
 * the ContainerBytes helpers, or open such bytes and walk them. Passing a header to Open starts a
 * new container; passing null reads one from the file's position. DescendRecord enters a record
 * and AscendRecord leaves it, and positions and lengths count inside the innermost record entered.
 * A writer's lengths reach the file on AscendRecord or, for records still open, on Close or
 * destruction, so its bytes are compared after that.
 */
#include "codec/LBTFile.h"

#include "ContainerBytes.h"
#include "runtime/ERawFile.h"
#include "runtime/TestFiles.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

using codectest::Container;
using codectest::Contents;
using codectest::ReadAll;
using codectest::Record;
using codectest::RecordClaiming;
using codectest::U64At;

namespace {

void WriteText(QORFileObject& file, const std::string& text) {
    ASSERT_EQ(file.Write(text.data(), unsigned(text.size())), text.size());
}

// Takes exactly 8 bytes, since the identifier fills its field and has no zero byte to end it. A
// null identifier becomes a text that a failed comparison can print.
std::string IdentifierOf(const LBTFile& container) {
    const std::uint8_t* identifier = container.GetRecordIdentifier();
    return identifier ? std::string(reinterpret_cast<const char*>(identifier), 8) : "(none)";
}

// A memory file that counts its reads and may take only part of a write, open for writing.
struct WritableProbe : kmwtest::ProbeFile {
    WritableProbe() { attributes_ = QOR_FILE_CREATE | QOR_FILE_READ | QOR_FILE_WRITE; }
};

// A writer over a new memory file.
struct Writer {
    Writer(std::uint32_t fileType = 0, const char* title = "") {
        file.Create(0);
        LBTFileHeader header;
        LBTFile::SetFileHeader(&header, fileType, title);
        EXPECT_EQ(container.Open(&file, &header), QOR_SUCCESS);
    }
    std::string Close() {
        container.Close();
        return Contents(file);
    }
    // Declared before the container and so destroyed after it: a container that still writes
    // lengths back in its destructor finds its file alive.
    EMemoryFile file;
    LBTFile container;
};

// A reader over a memory file that holds `bytes`.
struct Reader {
    explicit Reader(const std::string& bytes) {
        codectest::Fill(file, bytes);
        EXPECT_EQ(container.Open(&file, nullptr), QOR_SUCCESS);
    }
    EMemoryFile file;
    LBTFile container;
};

} // namespace

TEST(LBTFileHeader, TitlesComeFromTheFileTypeUnlessGiven) {
    // A null title asks for the one that belongs to the file type, or for a fixed text if the type
    // is unknown. An empty title counts as given and stays empty.
    const struct {
        std::uint32_t fileType;
        const char* title;
        const char* expected;
    } cases[] = {
        {0x02000400, nullptr, "HKOMA-Archive file"},
        {0x03000100, nullptr, "Varok Rasterized Image format"},
        {0x03001100, nullptr, "DAV-3D surface attribute file"},
        {0x03001200, nullptr, "DAV-3D model object file"},
        {0x12345678, nullptr, "undefined LBT file"},
        {0xFFFFFFFF, "Murlane Image file", "Murlane Image file"},
        {0x02000400, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        LBTFileHeader header;
        // Filled with a nonzero pattern, so that a byte SetFileHeader leaves unset, in the
        // reserved word or behind the title, fails the comparison.
        std::memset(&header, 0xCC, sizeof header);
        LBTFile::SetFileHeader(&header, c.fileType, c.title);
        const std::string bytes(reinterpret_cast<const char*>(&header), sizeof header);
        std::string title(c.expected);
        title.resize(48, '\0');
        EXPECT_EQ(bytes, std::string("Varok\x1a\0\0", 8) + codectest::LittleEndian(c.fileType, 4) +
                             std::string(4, '\0') + title);
    }
}

TEST(LBTFileHeader, ALongTitleKeeps41CharactersInTheHeaderAnd32InTheFile) {
    const std::string title = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrs";
    ASSERT_EQ(title.size(), 45u);
    LBTFileHeader header;
    LBTFile::SetFileHeader(&header, 7, title.c_str());
    // The field has 48 bytes: 41 characters of the title and 7 zero bytes. The header loses 4 of
    // the 45 characters, and the file 9 more.
    EXPECT_EQ(std::string(header.Title, 48), title.substr(0, 41) + std::string(7, '\0'));

    Writer writer(7, title.c_str());
    WriteText(writer.container, "xyz");
    EXPECT_EQ(writer.Close(), Container("xyz", 7, title));
}

TEST(LBTFileWrite, TwoRecordsMakeA101ByteFile) {
    Writer writer;
    ASSERT_EQ(writer.container.DescendRecord("A       "), QOR_SUCCESS);
    WriteText(writer.container, "12345");
    EXPECT_EQ(writer.container.AscendRecord(), QOR_SUCCESS);
    ASSERT_EQ(writer.container.DescendRecord("B       "), QOR_SUCCESS);
    EXPECT_EQ(writer.container.AscendRecord(), QOR_SUCCESS);
    const std::string bytes = writer.Close();
    // 64 bytes of file header, 16 + 5 for A and 16 + 0 for B. The root length at offset 56 leaves
    // out the file header, which gives 21 + 16 = 37.
    ASSERT_EQ(bytes.size(), 101u);
    EXPECT_EQ(U64At(bytes, 56), 37u);
    // A record header is an 8-byte identifier and an 8-byte length that counts the body alone. B
    // starts at 64 + 16 + 5 = 85, so its length is at 93.
    EXPECT_EQ(U64At(bytes, 64 + 8), 5u);
    EXPECT_EQ(U64At(bytes, 64 + 16 + 5 + 8), 0u);
    EXPECT_EQ(bytes, Container(Record("A       ", "12345") + Record("B       ", "")));
}

TEST(LBTFileWrite, NestedLengthsAreWrittenBackInnerFirstAlsoWhenLeftOpen) {
    const std::string expected = Container(Record("outer   ", Record("inner   ", "abc") + "de") +
                                           Record("last    ", Record("open    ", "xy")));
    // Both ways must give the same bytes. When the records are left open, the destructor has to
    // end them and write back 2 for the inner one and 16 + 2 = 18 for the one around it.
    for (bool leaveOpen : {false, true}) {
        SCOPED_TRACE(leaveOpen ? "left to the destructor" : "ascended");
        EMemoryFile file;
        file.Create(0);
        {
            LBTFileHeader header;
            LBTFile::SetFileHeader(&header, 0, "");
            LBTFile container;
            ASSERT_EQ(container.Open(&file, &header), QOR_SUCCESS);
            ASSERT_EQ(container.DescendRecord("outer   "), QOR_SUCCESS);
            ASSERT_EQ(container.DescendRecord("inner   "), QOR_SUCCESS);
            WriteText(container, "abc");
            container.AscendRecord();
            WriteText(container, "de");
            container.AscendRecord();
            ASSERT_EQ(container.DescendRecord("last    "), QOR_SUCCESS);
            ASSERT_EQ(container.DescendRecord("open    "), QOR_SUCCESS);
            WriteText(container, "xy");
            if (!leaveOpen) {
                container.AscendRecord();
                container.AscendRecord();
                container.Close();
            }
        }
        EXPECT_EQ(Contents(file), expected);
    }
}

TEST(LBTFileWrite, SeeksExtendTheRecordAndNeverGoBeforeIt) {
    Writer writer;
    LBTFile& container = writer.container;
    ASSERT_EQ(container.DescendRecord("data    "), QOR_SUCCESS);
    WriteText(container, "abcd");
    EXPECT_EQ(container.GetLargeLength(), 0u) << "the length catches up at a seek";
    // The seek first takes the 4 written bytes into the length and then extends the record to 10.
    // Bytes 4 to 9 are zero in the finished file.
    EXPECT_EQ(container.SeekLarge(10, QOR_SEEK_BEGIN), 10u);
    EXPECT_EQ(container.GetLargeLength(), 10u);
    WriteText(container, "x");
    // 11 - 100 lies before the record and stops at 0. The A then replaces one byte and shortens
    // nothing, so the end stays at 11 and 2 before it is 9.
    EXPECT_EQ(container.Seek(-100, QOR_SEEK_CURRENT), 0u);
    WriteText(container, "A");
    EXPECT_EQ(container.SeekLarge(-2, QOR_SEEK_END), 9u);
    EXPECT_EQ(container.GetLargeLength(), 11u);
    container.AscendRecord();
    EXPECT_EQ(writer.Close(), Container(Record("data    ", std::string("Abcd\0\0\0\0\0\0x", 11))));
}

TEST(LBTFileWrite, SetEndOfFileEndsTheRecordAndTheFile) {
    Writer writer;
    LBTFile& container = writer.container;
    ASSERT_EQ(container.DescendRecord("data    "), QOR_SUCCESS);
    WriteText(container, "abcdefgh");
    container.Seek(3, QOR_SEEK_BEGIN);
    // Ends the record at the position and cuts the file there too, so it is 64 + 16 + 3 = 83 bytes
    // long and the old defgh is gone.
    EXPECT_EQ(container.SetEndOfFile(), QOR_SUCCESS);
    EXPECT_EQ(container.GetLargeLength(), 3u);
    EXPECT_EQ(writer.file.GetLength(), 64u + 16 + 3);
    container.AscendRecord();
    EXPECT_EQ(writer.Close(), Container(Record("data    ", "abc")));
}

TEST(LBTFileWrite, FailuresToWriteAreReported) {
    LBTFileHeader header;
    LBTFile::SetFileHeader(&header, 0, nullptr);
    {
        SCOPED_TRACE("header");
        WritableProbe file;
        // One byte short of the 64-byte header. A container whose Open failed keeps no file, so
        // the calls after it fail as well.
        file.writeLimit = 63;
        LBTFile container;
        EXPECT_EQ(container.Open(&file, &header), QOR_FAILURE);
        EXPECT_EQ(container.GetFile(), nullptr);
        EXPECT_EQ(container.DescendRecord("data    "), QOR_FAILURE);
        EXPECT_EQ(container.Write("x", 1), 0u);
    }
    WritableProbe file;
    LBTFile container;
    ASSERT_EQ(container.Open(&file, &header), QOR_SUCCESS);
    EXPECT_EQ(container.DescendRecord(nullptr), QOR_FAILURE) << "a writer needs an identifier";
    // The refused header must not count as a record entered: the retry starts at the same place,
    // and the final position of 16 + 3 has no room for a second header.
    file.writeLimit = 0;
    EXPECT_EQ(container.DescendRecord("data    "), QOR_FAILURE) << "record header";
    file.writeLimit = ~0u;
    ASSERT_EQ(container.DescendRecord("data    "), QOR_SUCCESS);
    WriteText(container, "abc");
    file.writeLimit = 0;
    // The body is written and the length alone fails. The record is left anyway, so the
    // container's nesting stays in step with the caller's calls.
    EXPECT_EQ(container.AscendRecord(), QOR_FAILURE) << "length not written back";
    EXPECT_EQ(container.GetLargePosition(), 16u + 3) << "the record was left all the same";
}

TEST(LBTFileRead, RecordsAreFoundForwardAndNeverOutsideTheirParent) {
    const std::string body =
        Record("A       ", "aaa") +
        Record("B       ", Record("C       ", "c") + Record("D       ", "dd")) +
        Record("E       ", "eeee");
    Reader reader(Container(body));
    LBTFile& container = reader.container;
    ASSERT_EQ(container.DescendRecord(nullptr), QOR_SUCCESS);
    EXPECT_EQ(IdentifierOf(container), "A       ");
    EXPECT_EQ(ReadAll(container), "aaa");
    container.AscendRecord();

    ASSERT_EQ(container.DescendRecord("B       "), QOR_SUCCESS);
    ASSERT_EQ(container.DescendRecord("D       "), QOR_SUCCESS) << "C is skipped";
    EXPECT_EQ(ReadAll(container), "dd");
    container.AscendRecord();
    // The search stops at B's end although E follows in the file, and it leaves the position
    // there. The seek back to 0 is needed before C can be found.
    EXPECT_EQ(container.DescendRecord("E       "), QOR_FAILURE) << "E is outside B";
    EXPECT_EQ(container.GetLargePosition(), container.GetLargeLength());
    EXPECT_EQ(container.SeekLarge(0, QOR_SEEK_BEGIN), 0u);
    EXPECT_EQ(container.DescendRecord("C       "), QOR_SUCCESS) << "found again after a seek";
    container.AscendRecord();
    container.AscendRecord();

    EXPECT_EQ(container.DescendRecord("A       "), QOR_FAILURE) << "only forward";
    // A takes 16 + 3 bytes, so this is where B's header starts. A descend reads a header at the
    // position, so a seek before it has to hit the first byte of a record.
    container.SeekLarge(3 + 16, QOR_SEEK_BEGIN);
    ASSERT_EQ(container.DescendRecord(nullptr), QOR_SUCCESS);
    EXPECT_EQ(IdentifierOf(container), "B       ");
    // Leaving B unread still moves past its whole body, so the next record is E.
    container.AscendRecord();
    ASSERT_EQ(container.DescendRecord(nullptr), QOR_SUCCESS);
    EXPECT_EQ(ReadAll(container), "eeee");
    container.AscendRecord();
    EXPECT_EQ(container.DescendRecord(nullptr), QOR_FAILURE);
    EXPECT_EQ(container.GetLargePosition(), body.size());
}

TEST(LBTFileRead, ReadsWritesAndSeeksStayInsideTheRecord) {
    Reader reader(Container(Record("A       ", "abcdef") + Record("B       ", "tail")));
    LBTFile& container = reader.container;
    ASSERT_EQ(container.DescendRecord("A       "), QOR_SUCCESS);
    char buffer[16];
    EXPECT_EQ(container.Read(buffer, 4), 4u);
    EXPECT_EQ(container.Read(buffer, sizeof buffer), 2u);
    EXPECT_EQ(container.Read(buffer, sizeof buffer), 0u) << "at the end";
    // A reader's seek stops at the record's end instead of lengthening it. Counted from the end, 6
    // - 7 stops at 0.
    EXPECT_EQ(container.SeekLarge(100, QOR_SEEK_BEGIN), 6u);
    EXPECT_EQ(container.SeekLarge(-7, QOR_SEEK_END), 0u);
    EXPECT_EQ(container.Seek(2, QOR_SEEK_CURRENT), 2u);
    // Position 2 leaves room for 4 of the 8 bytes. More would run over B's header, so B is read
    // afterwards to show that it is whole.
    EXPECT_EQ(container.Write("XYZW!!!!", 8), 4u) << "overwrites inside, never beyond";
    EXPECT_EQ(container.GetLength(), 6u);
    container.AscendRecord();
    ASSERT_EQ(container.DescendRecord(nullptr), QOR_SUCCESS);
    EXPECT_EQ(ReadAll(container), "tail");
    EXPECT_EQ(Contents(reader.file).substr(64 + 16, 6), "abXYZW");
}

TEST(LBTFileRead, LengthsRunToTheEndOfTheParentAtMost) {
    const std::uint64_t allOnes = LBT_LENGTH_TO_END;
    // A stored length is a claim, cut to what is left of the parent. In the third case C claims
    // 1000, but P holds 16 + 5 = 21 bytes, so C is read as 5 bytes long.
    const struct {
        const char* name;
        std::string body;
        std::string inner;    // what the first record of the first record holds
        std::string next;     // what the next top-level record holds, if any
        std::uint64_t length; // of the first record
    } cases[] = {
        {"all ones at the top level", RecordClaiming("P       ", allOnes, "rest of file"), "", "",
         12},
        {"all ones inside a record",
         Record("P       ", RecordClaiming("C       ", allOnes, "to parent end")) +
             Record("N       ", "next"),
         "to parent end", "next", 16 + 13},
        {"longer than its parent",
         Record("P       ", RecordClaiming("C       ", 1000, "short")) + Record("N       ", "n"),
         "short", "n", 16 + 5},
        {"longer than the file", RecordClaiming("P       ", 1u << 20, "x"), "", "", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reader reader(Container(c.body));
        LBTFile& container = reader.container;
        ASSERT_EQ(container.DescendRecord(nullptr), QOR_SUCCESS);
        EXPECT_EQ(container.GetLargeLength(), c.length);
        if (!c.inner.empty()) {
            ASSERT_EQ(container.DescendRecord(nullptr), QOR_SUCCESS);
            EXPECT_EQ(ReadAll(container), c.inner);
            container.AscendRecord();
            // Leaving C has to go by the cut length too: the position is then P's end, where no
            // record follows, and not somewhere in N or beyond.
            EXPECT_EQ(container.DescendRecord(nullptr), QOR_FAILURE);
        }
        container.AscendRecord();
        if (c.next.empty())
            continue;
        ASSERT_EQ(container.DescendRecord(nullptr), QOR_SUCCESS);
        EXPECT_EQ(ReadAll(container), c.next);
    }
}

TEST(LBTFileRead, HeadersThatAreNotAContainerAreRefused) {
    const std::string good = Container(Record("A       ", "a"));
    std::string reserved = good, signature = good, type = good, rootLength = good;
    // The changes go by offset: the signature fills bytes 0 to 7, the file type 8 to 11, the
    // reserved word 12 to 15 and the root length 56 to 63. Open checks the signature and the
    // reserved word but accepts the other two changed.
    reserved[13] = 1;
    signature[5] = 0x1B;
    type[8] = 0x55;
    rootLength[56] = 0x7F;
    const struct {
        const char* name;
        std::string bytes;
        QORRESULT result;
    } cases[] = {
        {"empty", "", QOR_FAILURE},
        {"63 bytes", good.substr(0, 63), QOR_FAILURE},
        {"reserved word", reserved, QOR_FAILURE},
        {"signature", signature, QOR_FAILURE},
        {"file type", type, QOR_SUCCESS},
        {"stored root length", rootLength, QOR_SUCCESS},
        {"header only", good.substr(0, 64), QOR_SUCCESS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EMemoryFile file;
        codectest::Fill(file, c.bytes);
        LBTFile container;
        ASSERT_EQ(container.Open(&file, nullptr), c.result);
        // After a refused Open, reads give 0 bytes and no copy can be made. AscendRecord still
        // succeeds, as there is no record to leave.
        if (c.result != QOR_SUCCESS) {
            char byte;
            EXPECT_EQ(container.Read(&byte, 1), 0u);
            EXPECT_EQ(container.DescendRecord(nullptr), QOR_FAILURE);
            EXPECT_EQ(container.AscendRecord(), QOR_SUCCESS);
            EXPECT_EQ(container.Duplicate(), nullptr);
            continue;
        }
        // The root runs to the end of the file, whatever offset 56 says.
        EXPECT_EQ(container.GetLargeLength(), c.bytes.size() - 64);
    }
}

TEST(LBTFileRead, AWritableFileWithoutAHeaderIsReadFromItsPosition) {
    const std::string prefix = "BMP picture in front";
    const std::string bytes = prefix + Container(Record("A       ", "abc"), 0x03000100);
    EMemoryFile file;
    codectest::Fill(file, bytes);
    // The header is looked for at the file's position, here 20 bytes in. The length of 16 + 3
    // checked below leaves out both the text in front and the file header.
    file.Seek(int(prefix.size()), QOR_SEEK_BEGIN);
    LBTFile container;
    ASSERT_EQ(container.Open(&file, nullptr), QOR_SUCCESS);
    EXPECT_EQ(container.GetAttributes(), QOR_FILE_READ | QOR_FILE_WRITE) << "no create bit";
    EXPECT_EQ(container.GetRelatedFile(), &file);
    EXPECT_EQ(container.GetFileHeader().FileType, 0x03000100u);
    EXPECT_EQ(container.GetLargeLength(), 16u + 3);
    ASSERT_EQ(container.DescendRecord("A       "), QOR_SUCCESS);
    EXPECT_EQ(ReadAll(container), "abc");
}

TEST(LBTFileDuplicate, ADuplicateReadsOnWithAFileOfItsOwn) {
    Reader reader(Container(Record("A       ", "abcdef") + Record("B       ", "b")));
    LBTFile& container = reader.container;
    ASSERT_EQ(container.DescendRecord("A       "), QOR_SUCCESS);
    char buffer[2];
    container.Read(buffer, 2);
    std::unique_ptr<QORFileObject> copy(container.Duplicate());
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy->GetClassName(), "LBTFile");
    EXPECT_EQ(copy->GetLargePosition(), 2u);
    EXPECT_EQ(ReadAll(*copy), "cdef");
    EXPECT_EQ(container.GetLargePosition(), 2u);
    auto* copied = static_cast<LBTFile*>(copy->DynamicCast("LBTFile"));
    ASSERT_NE(copied, nullptr);
    // The copy has taken over the nesting as well as the position, so it can leave A and go on to
    // B while the original stays in A at 2.
    copied->AscendRecord();
    ASSERT_EQ(copied->DescendRecord(nullptr), QOR_SUCCESS);
    EXPECT_EQ(ReadAll(*copied), "b");
    copy.reset();
    EXPECT_EQ(ReadAll(container), "cdef");
}

TEST(LBTFileDuplicate, ADuplicateOfAWriterReadsAndNeverWritesLengthsBack) {
    kmwtest::TemporaryFolder folder;
    const std::string path = folder.Path("written.lbt");
    ERawFile file;
    ASSERT_EQ(file.Open(path.c_str(), QOR_FILE_CREATE | QOR_FILE_READ | QOR_FILE_WRITE),
              QOR_SUCCESS);
    LBTFileHeader header;
    LBTFile::SetFileHeader(&header, 0, "");
    LBTFile container;
    ASSERT_EQ(container.Open(&file, &header), QOR_SUCCESS);
    ASSERT_EQ(container.DescendRecord("A       "), QOR_SUCCESS);
    WriteText(container, "abc");
    std::unique_ptr<QORFileObject> copy(container.Duplicate());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetAttributes() & QOR_FILE_CREATE, 0);
    EXPECT_EQ(copy->GetLargeLength(), 3u) << "what is written so far";
    // Reading through the copy must not move the writer, which goes on at 3; otherwise defghij
    // would land in the wrong place.
    copy->SeekLarge(0, QOR_SEEK_BEGIN);
    EXPECT_EQ(ReadAll(*copy), "abc");
    WriteText(container, "defghij");
    container.Close();
    // The copy goes after Close has stored the length 10. It knew the record as 3 bytes long, so a
    // length written back by it would show in the comparison.
    copy.reset();
    file.Close();
    std::ifstream in(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(bytes, Container(Record("A       ", "abcdefghij")));
}
