// The archive: listings and their order, entries written and read whole and streamed in
// every encoding, the check value, names found ignoring case, directory changes, keys, the
// progress hook and the bound on whole reads.
#include "codec/HKOMAArchive.h"
#include "runtime/EMemoryFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// The name only labels failures.
struct Encoding {
    std::uint32_t value;
    const char* name;
};
// Raw is left out because these loops test decoding and the check value; a raw entry is stored as
// its bare bytes, as the listing test shows for a.txt.
const Encoding kCodedEncodings[] = {{HKOMA_ENCODING_CODE, "hkoma_code"},
                                    {HKOMA_ENCODING_BSHF_CRYPT, "bshf_crypt"},
                                    {HKOMA_ENCODING_CRYPT, "hkoma_crypt"}};

// Repetitive text with no randomness, so a test can rebuild the expected bytes. One line of 19
// bytes is followed by six of 12, then the pattern starts over. The loop overshoots and the resize
// cuts: Plain(10) appends 19 bytes and keeps "left and r".
Bytes Plain(std::size_t size) {
    Bytes bytes;
    for (std::size_t i = 0; bytes.size() < size; ++i)
        for (const char* c = i % 7 ? "stereo pair " : "left and right eye\n"; *c; ++c)
            bytes.push_back(std::uint8_t(*c));
    bytes.resize(size);
    return bytes;
}

// The bytes of a memory file.
Bytes Contents(EMemoryFile& file) {
    const auto* data = static_cast<const std::uint8_t*>(file.GetBuffer());
    return Bytes(data, data + file.GetLength());
}

// The member order matters: destruction runs backwards, so the archive goes before the file it
// reads, and the file before the bytes it was attached to. Opening is left to the test, since some
// archives are meant to be refused.
struct Reader {
    Bytes bytes;
    EMemoryFile file;
    HKOMAArchive archive;
    explicit Reader(Bytes archiveBytes) : bytes(std::move(archiveBytes)) {
        file.Attach(bytes.data(), unsigned(bytes.size()));
    }
    QORRESULT Open() { return archive.Open(&file, nullptr); }
    // Takes the base class, so the same loop reads the archive's open entry, a duplicate, or a
    // file from OpenRelativeFile. It starts at the object's current position and ends at the first
    // read of zero bytes.
    Bytes ReadAll(QORFileObject& from) {
        Bytes out;
        std::uint8_t buffer[1000];
        while (unsigned got = from.Read(buffer, sizeof buffer))
            out.insert(out.end(), buffer, buffer + got);
        return out;
    }
};

// An archive of a.txt (raw, "abc") and b.bin in `encoding`.
Bytes TwoFiles(std::uint32_t encoding, const Bytes& b, const char* key = nullptr) {
    EMemoryFile file;
    file.Create(0);
    HKOMAArchive archive;
    HKOMAArchive::EFileEntryList list;
    // Listed against name order on purpose: the listing test expects a.txt first, which shows that
    // the archive sorts.
    list.AddEntry("b.bin", 0, encoding);
    list.AddEntry("a.txt", 0, HKOMA_ENCODING_RAW);
    EXPECT_EQ(archive.Open(&file, &list), QOR_SUCCESS);
    EXPECT_EQ(archive.DescendFile("a.txt", nullptr, 0), QOR_SUCCESS);
    EXPECT_EQ(archive.Write("abc", 3), 3u);
    EXPECT_EQ(archive.AscendFile(), QOR_SUCCESS);
    // Written last so that its record ends the file; the check value test relies on this when it
    // changes a byte near the end. The key applies to this entry alone.
    EXPECT_EQ(archive.DescendFile("b.bin", key, 0), QOR_SUCCESS);
    EXPECT_EQ(archive.Write(b.data(), unsigned(b.size())), b.size());
    // The length counts the bytes given to Write, not the coded bytes.
    EXPECT_EQ(archive.GetLargeLength(), b.size());
    EXPECT_EQ(archive.AscendFile(), QOR_SUCCESS);
    archive.Close();
    return Contents(file);
}

TEST(HKOMAArchive, ANewArchiveListsItsFilesByNameWithSizesAndCheckValues) {
    const Bytes b = Plain(5000);
    Reader reader(TwoFiles(HKOMA_ENCODING_CODE, b));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reader.bytes.data()) + 16),
              "HKOMA-Archive file");
    ASSERT_EQ(reader.Open(), QOR_SUCCESS);
    const HKOMAArchive::EDirectory* root = reader.archive.GetCurrentDirectory();
    ASSERT_EQ(root->GetCount(), 2u);
    EXPECT_STREQ(root->GetAt(0)->Name.GetBuffer(), "a.txt");
    EXPECT_STREQ(root->GetAt(1)->Name.GetBuffer(), "b.bin");
    EXPECT_EQ(root->GetAt(0)->Entry.Size, 3u);
    EXPECT_EQ(root->GetAt(1)->Entry.Size, b.size());
    EXPECT_EQ(root->GetAt(1)->Entry.Encoding, HKOMA_ENCODING_CODE);

    // A file opened this way gives the entry as stored, without decoding. Raw bytes therefore come
    // back as they were, while b.bin below comes back coded. The caller deletes the object.
    QORFileObject* a = reader.archive.OpenRelativeFile(u"a.txt", QOR_FILE_READ);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(reader.ReadAll(*a), (Bytes{'a', 'b', 'c'}));
    delete a;
    QORFileObject* stored = reader.archive.OpenRelativeFile(u"b.bin", QOR_FILE_READ);
    ASSERT_NE(stored, nullptr);
    const Bytes coded = reader.ReadAll(*stored);
    delete stored;
    // Guards the comparison below, which steps back four bytes from the end.
    ASSERT_GT(coded.size(), 4u);
    EXPECT_LT(coded.size(), b.size() / 4) << "the context model codes the repetition";
    // The stored check value is the plain content folded by exclusive or into four bytes, byte i
    // going into place i % 4. For "abcde" the first place would hold 0x61 ^ 0x65 = 0x04, and the
    // others b, c and d.
    std::uint8_t check[4] = {};
    for (std::size_t i = 0; i < b.size(); ++i)
        check[i % 4] ^= b[i];
    EXPECT_EQ(0, std::memcmp(coded.data() + coded.size() - 4, check, 4));
}

TEST(HKOMAArchive, WholeAndStreamedReadsGiveTheSameBytesInEveryEncoding) {
    const Bytes b = Plain(70000);
    for (const Encoding& encoding : kCodedEncodings) {
        SCOPED_TRACE(encoding.name);
        Reader reader(TwoFiles(encoding.value, b, "key"));
        ASSERT_EQ(reader.Open(), QOR_SUCCESS);
        ASSERT_EQ(reader.archive.DescendFile("b.bin", "key", 0), QOR_SUCCESS);
        EXPECT_EQ(reader.archive.GetLargeLength(), b.size());
        // Duplicated before anything is read, and read only after the archive has reached its own
        // end, so the copy must keep a position of its own.
        QORFileObject* copy = reader.archive.Duplicate();
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(reader.ReadAll(reader.archive), b);
        EXPECT_EQ(reader.ReadAll(*copy), b) << "a duplicate reads the decoded entry";
        delete copy;
        EXPECT_EQ(reader.archive.AscendFile(), QOR_SUCCESS);
        // The last argument chooses the mode: 0 decodes the entry on opening, 1 decodes it as it
        // is read.
        ASSERT_EQ(reader.archive.DescendFile("b.bin", "key", 1), QOR_SUCCESS);
        EXPECT_EQ(reader.ReadAll(reader.archive), b);
        EXPECT_EQ(reader.archive.GetLargePosition(), b.size());
        EXPECT_EQ(reader.archive.AscendFile(), QOR_SUCCESS);
        ASSERT_EQ(reader.archive.DescendFile("a.txt", nullptr, 1), QOR_SUCCESS);
        EXPECT_EQ(reader.ReadAll(reader.archive), (Bytes{'a', 'b', 'c'}));
    }
}

TEST(HKOMAArchive, AChangedCheckValueFailsAWholeReadAtOnceAndAStreamedOneAtItsEnd) {
    const Bytes b = Plain(3000);
    for (const Encoding& encoding : kCodedEncodings) {
        SCOPED_TRACE(encoding.name);
        Bytes bytes = TwoFiles(encoding.value, b);
        // b.bin's record is the last thing in the file: its check value ends it.
        bytes[bytes.size() - 2] ^= 0x01;
        Reader reader(bytes);
        ASSERT_EQ(reader.Open(), QOR_SUCCESS);
        // A whole read meets the check value before DescendFile returns, so the entry is refused
        // and none is left open.
        EXPECT_EQ(reader.archive.DescendFile("b.bin", nullptr, 0), QOR_FAILURE);
        EXPECT_EQ(reader.archive.GetOpenEntry(), nullptr);
        ASSERT_EQ(reader.archive.DescendFile("b.bin", nullptr, 1), QOR_SUCCESS);
        // Only the check value was changed, so the stream still gives the right bytes. A caller
        // who streams has to look at the result of AscendFile to learn of the damage.
        EXPECT_EQ(reader.ReadAll(reader.archive), b);
        EXPECT_EQ(reader.archive.AscendFile(), QOR_FAILURE);
    }
}

TEST(HKOMAArchive, AWrongKeyFailsAsAChangedCheckValue) {
    const Bytes b = Plain(3000);
    // An empty key and a null one must fail like any other wrong key, and not pass as "no key
    // needed".
    for (const char* key : {"other", "", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(key ? key : "null");
        Reader reader(TwoFiles(HKOMA_ENCODING_CRYPT, b, "the key"));
        ASSERT_EQ(reader.Open(), QOR_SUCCESS);
        EXPECT_EQ(reader.archive.DescendFile("b.bin", key, 0), QOR_FAILURE);
        // A wrong key may be refused on opening or only show at the end; both are accepted. If the
        // entry opens, it is read to its end first, because the check value covers the whole
        // content.
        if (reader.archive.DescendFile("b.bin", key, 1) == QOR_SUCCESS) {
            reader.ReadAll(reader.archive);
            EXPECT_EQ(reader.archive.AscendFile(), QOR_FAILURE);
        }
        // The failed attempts must leave the archive usable for the right key.
        EXPECT_EQ(reader.archive.DescendFile("b.bin", "the key", 0), QOR_SUCCESS);
    }
}

TEST(HKOMAArchive, NamesAreFoundIgnoringCaseAndOfTheirKind) {
    Reader reader(TwoFiles(HKOMA_ENCODING_RAW, Plain(10)));
    ASSERT_EQ(reader.Open(), QOR_SUCCESS);
    ASSERT_EQ(reader.archive.DescendFile("A.TXT", nullptr, 0), QOR_SUCCESS);
    EXPECT_EQ(reader.ReadAll(reader.archive), (Bytes{'a', 'b', 'c'}));
    EXPECT_EQ(reader.archive.DescendFile("c.txt", nullptr, 0), QOR_FAILURE);
    // The name exists but belongs to a file, so entering it as a directory fails.
    EXPECT_EQ(reader.archive.DescendDirectory("a.txt", nullptr), QOR_FAILURE);
    EXPECT_EQ(reader.archive.OpenRelativeFile(u"missing", QOR_FILE_READ), nullptr);
}

// root: sub1\ (sub2\ (g.txt), other\ (h.txt), f.txt)
Bytes Tree() {
    EMemoryFile file;
    file.Create(0);
    HKOMAArchive archive;
    HKOMAArchive::EFileEntryList root, sub1, sub2, other;
    root.AddEntry("sub1", HKOMA_ATTRIBUTE_DIRECTORY, 0);
    sub1.AddEntry("sub2", HKOMA_ATTRIBUTE_DIRECTORY, 0);
    sub1.AddEntry("other", HKOMA_ATTRIBUTE_DIRECTORY, 0);
    sub1.AddEntry("f.txt", 0, HKOMA_ENCODING_CODE);
    sub2.AddEntry("g.txt", 0, HKOMA_ENCODING_RAW);
    other.AddEntry("h.txt", 0, HKOMA_ENCODING_BSHF_CRYPT);
    // Writes one entry into whichever directory the archive stands in at the time of the call.
    const auto put = [&](const char* name, const char* text) {
        EXPECT_EQ(archive.DescendFile(name, nullptr, 0), QOR_SUCCESS);
        EXPECT_EQ(archive.Write(text, unsigned(std::strlen(text))), std::strlen(text));
        EXPECT_EQ(archive.AscendFile(), QOR_SUCCESS);
    };
    // Each listing is handed over as its directory is entered, and the calls then follow the tree.
    // f.txt is written after the return from sub2, so a directory can still take files once a
    // subdirectory is done.
    EXPECT_EQ(archive.Open(&file, &root), QOR_SUCCESS);
    EXPECT_EQ(archive.DescendDirectory("sub1", &sub1), QOR_SUCCESS);
    EXPECT_EQ(archive.DescendDirectory("sub2", &sub2), QOR_SUCCESS);
    put("g.txt", "in sub2");
    EXPECT_EQ(archive.AscendDirectory(), QOR_SUCCESS);
    put("f.txt", "in sub1");
    EXPECT_EQ(archive.DescendDirectory("other", &other), QOR_SUCCESS);
    put("h.txt", "in other");
    // Closed from inside "other", without ascending to the root first.
    archive.Close();
    return Contents(file);
}

// Walks outwards through the enclosing directories and puts each name in front: from sub2 it
// builds \sub2, then \sub1\sub2. The root has an empty name, which ends the loop and makes its own
// path the empty string.
std::string Where(HKOMAArchive& archive) {
    std::string path;
    for (auto* d = archive.GetCurrentDirectory(); d && d->Name.GetLength(); d = d->Enclosing)
        path = std::string("\\") + d->Name.GetBuffer() + path;
    return path;
}

TEST(HKOMAArchive, ChangingDirectoryKeepsTheLevelsThePathShares) {
    const struct {
        const char* path;
        const char* where;
    } cases[] = {
        {"sub1", "\\sub1"}, {"sub1\\sub2", "\\sub1\\sub2"},     {"SUB1\\other", "\\sub1\\other"},
        {"", ""},           {"\\sub1\\sub2\\", "\\sub1\\sub2"},
    };
    Reader reader(Tree());
    ASSERT_EQ(reader.Open(), QOR_SUCCESS);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Each case starts two levels down again, so the paths are shown to count from the root:
        // "sub1" climbs one level, "SUB1\other" keeps sub1 and swaps the level below, and ""
        // climbs to the top.
        ASSERT_EQ(reader.archive.ChangeDirectory("sub1\\sub2"), QOR_SUCCESS);
        ASSERT_EQ(Where(reader.archive), "\\sub1\\sub2");
        EXPECT_EQ(reader.archive.ChangeDirectory(c.path), QOR_SUCCESS);
        EXPECT_EQ(Where(reader.archive), c.where);
    }
    EXPECT_EQ(reader.archive.ChangeDirectory("sub1\\missing"), QOR_FAILURE);
    // Returns to the root explicitly, so the next check does not depend on where the failed change
    // left the archive.
    EXPECT_EQ(reader.archive.ChangeDirectory(""), QOR_SUCCESS);
    EXPECT_EQ(reader.archive.AscendDirectory(), QOR_FAILURE) << "the root has no parent";
}

TEST(HKOMAArchive, FilesOpenByPathButDirectoriesDoNot) {
    Reader reader(Tree());
    ASSERT_EQ(reader.Open(), QOR_SUCCESS);
    const struct {
        const char* path;
        const char* text;
    } files[] = {{"sub1\\sub2\\g.txt", "in sub2"},
                 {"sub1\\f.txt", "in sub1"},
                 {"\\sub1\\other\\H.TXT", "in other"}};
    for (const auto& f : files) {
        SCOPED_TRACE(f.path);
        // Neither AscendFile nor a return to the root comes between the rounds, so each path must
        // resolve from the directory the previous one entered.
        ASSERT_EQ(reader.archive.OpenFile(f.path, nullptr, 0), QOR_SUCCESS);
        const Bytes text = reader.ReadAll(reader.archive);
        EXPECT_EQ(std::string(text.begin(), text.end()), f.text);
    }
    // The last part of the path must name a file. The parts before it are entered first, so a
    // failed OpenFile can still move the current directory.
    EXPECT_EQ(reader.archive.OpenFile("sub1\\sub2", nullptr, 0), QOR_FAILURE);
    EXPECT_EQ(Where(reader.archive), "\\sub1") << "the directory part was entered";
    EXPECT_EQ(reader.archive.OpenFile("sub1", nullptr, 1), QOR_FAILURE);
}

// Records the progress calls of a whole read and can stop it. The expected size is fixed at 40000,
// so the class suits only an entry of that length.
class CountingArchive : public HKOMAArchive {
public:
    QORRESULT OnProgress(std::uint64_t done, std::uint64_t size) override {
        steps.push_back(done);
        EXPECT_EQ(size, 40000u);
        // 7 is this test's own answer, so it can be recognised when DescendFile hands it back.
        return done >= stopAt ? 7 : QOR_SUCCESS;
    }
    std::vector<std::uint64_t> steps;
    // The largest value, so that nothing is stopped until a test lowers it.
    std::uint64_t stopAt = ~std::uint64_t{0};
};

TEST(HKOMAArchive, AWholeReadReportsItsStepsAndEndsWithTheHooksAnswer) {
    Bytes bytes = TwoFiles(HKOMA_ENCODING_CODE, Plain(40000));
    EMemoryFile file;
    file.Attach(bytes.data(), unsigned(bytes.size()));
    CountingArchive archive;
    ASSERT_EQ(archive.Open(&file, nullptr), QOR_SUCCESS);
    ASSERT_EQ(archive.DescendFile("b.bin", nullptr, 0), QOR_SUCCESS);
    // The steps count decoded bytes, 16384 at a time, and the last one is the remainder: 40000 -
    // 32768 = 7232 bytes.
    EXPECT_EQ(archive.steps, (std::vector<std::uint64_t>{16384, 32768, 40000}));
    archive.steps.clear();
    // 16384 is below 20000, so the read goes on; 32768 is not, so the hook answers 7, there is no
    // third step, and the entry is not left open.
    archive.stopAt = 20000;
    EXPECT_EQ(archive.DescendFile("b.bin", nullptr, 0), 7);
    EXPECT_EQ(archive.steps, (std::vector<std::uint64_t>{16384, 32768}));
    EXPECT_EQ(archive.GetOpenEntry(), nullptr);
}

TEST(HKOMAArchive, AClaimedSizePastTheWholeReadLimitIsOnlyStreamed) {
    const Bytes b = Plain(2000);
    Bytes bytes = TwoFiles(HKOMA_ENCODING_CODE, b);
    // The root's listing: header 64, record header 16, count 4, then a.txt's entry of
    // 8 + 4 + 4 + 8 + 8 + 4 + 4 + 6 bytes, then b.bin's size.
    const std::size_t bSize = 64 + 16 + 4 + 46;
    const std::uint64_t huge = HKOMA_MOST_WHOLE_READ + 1;
    // Copied bytewise because 130 is not a multiple of 8.
    std::memcpy(bytes.data() + bSize, &huge, 8);
    Reader reader(bytes);
    ASSERT_EQ(reader.Open(), QOR_SUCCESS);
    ASSERT_EQ(reader.archive.GetCurrentDirectory()->FindEntry("b.bin")->Size, huge);
    EXPECT_EQ(reader.archive.DescendFile("b.bin", nullptr, 0), QOR_FAILURE);
    ASSERT_EQ(reader.archive.DescendFile("b.bin", nullptr, 1), QOR_SUCCESS);
    // Reads only the 2000 bytes that were really written, and does not go on to the claimed end.
    Bytes start(b.size());
    EXPECT_EQ(reader.archive.Read(start.data(), unsigned(start.size())), start.size());
    EXPECT_EQ(start, b);
}

TEST(HKOMAArchive, ListingsThatClaimMoreThanTheirRecordHoldAreRefused) {
    const Bytes good = TwoFiles(HKOMA_ENCODING_RAW, Plain(10));
    // The count stands at 80, the first entry's extra length at 80 + 4 + 32 = 116, and its name
    // length at 120. The 32 are the fixed fields ahead of the extra length.
    const std::size_t count = 64 + 16, firstExtra = count + 4 + 32, firstName = firstExtra + 4;
    // A count of 3 is just one more than the two entries present. The larger values also catch
    // size arithmetic that would wrap in 32 bits, such as a count of 0xFFFFFFFF times an entry's
    // size.
    const struct {
        const char* name;
        std::size_t at;
        std::uint32_t value;
    } damages[] = {{"count", count, 3},
                   {"huge count", count, 0xFFFFFFFF},
                   {"extra information length", firstExtra, 0x7FFFFFFF},
                   {"name length", firstName, 0x100000}};
    for (const auto& damage : damages) {
        SCOPED_TRACE(damage.name);
        // A fresh copy each time, so a refusal comes from one damaged field alone.
        Bytes bytes = good;
        std::memcpy(bytes.data() + damage.at, &damage.value, 4);
        Reader reader(bytes);
        EXPECT_EQ(reader.Open(), QOR_FAILURE);
    }
    // The listing itself stays well formed here, so Open accepts it. The entry's 8-byte offset, 16
    // bytes into the entry, now points beyond this small archive, which shows only when the file
    // is entered.
    Bytes offset = good;
    const std::uint64_t outside = 1000;
    std::memcpy(offset.data() + count + 4 + 16, &outside, 8);
    Reader reader(offset);
    ASSERT_EQ(reader.Open(), QOR_SUCCESS);
    EXPECT_EQ(reader.archive.DescendFile("a.txt", nullptr, 0), QOR_FAILURE);
}

TEST(HKOMAArchive, UnknownEncodingsAreRefusedAndNamedEncodingsKnown) {
    EXPECT_STREQ(HKOMAGetEncodingName(HKOMA_ENCODING_CRYPT), "hkoma_crypt");
    EXPECT_EQ(HKOMAGetEncodingName(0x80000000), nullptr);
    EMemoryFile file;
    file.Create(0);
    HKOMAArchive archive;
    HKOMAArchive::EFileEntryList list;
    list.AddEntry("x", 0, 0x80000000);
    // An unknown encoding is accepted in a listing and refused when its entry is entered, leaving
    // none open.
    ASSERT_EQ(archive.Open(&file, &list), QOR_SUCCESS);
    EXPECT_EQ(archive.DescendFile("x", nullptr, 0), QOR_FAILURE);
    EXPECT_EQ(archive.GetOpenEntry(), nullptr);
}

} // namespace
