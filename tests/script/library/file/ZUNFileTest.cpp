// The script File natively: its text lines and raw values over disk, memory and standard
// files, its encodings, archives mounted on it, its saved record, names refused by a
// context, and the File as an operand in scripts.
#include "../LibraryTestSupport.h"
#include "codec/HKOMAArchive.h"
#include "runtime/EMemoryFile.h"
#include "script/library/ZUNLibraryCasts.h"
#include "script/library/file/ZUNFile.h"
#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/values/ZUNReal.h"
#include "script/runtime/values/ZUNReference.h"
#include "script/runtime/values/ZUNString.h"
#include "support/TestSupport.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>

namespace librarytest {
namespace {

// Binary mode keeps carriage returns as they are. A file that cannot be opened also gives an empty
// string, so a comparison with "" does not prove that the file exists.
std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// An existing file is replaced. The unnamed stream closes at the end of the statement, so the
// bytes can be read back as soon as this returns.
void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::u16string Wide(const std::string& utf8) {
    EWideString wide(utf8.c_str());
    return wide.GetBuffer() ? std::u16string(wide.GetBuffer()) : u"";
}

// A String without text may have a null buffer, which is turned into u"" here so that the
// comparisons need no case of their own.
std::u16string TextOf(ZUNString& string) {
    return string.text.GetBuffer() ? std::u16string(string.text.GetBuffer()) : u"";
}

// The lines a File reads until it is at the end.
std::vector<std::u16string> ReadAllLines(ZUNFile& file) {
    std::vector<std::u16string> lines;
    // The limit of 100 ends the loop, and lets the comparison fail, if a File does not report its
    // end. No text read through here has more than five lines.
    while (!file.IsAtEnd() && lines.size() < 100) {
        ZUNString line;
        EXPECT_EQ(file.ReadLine(&line), QOR_SUCCESS);
        lines.push_back(TextOf(line));
    }
    return lines;
}

// What a memory File holds.
std::string MemoryBytes(ZUNFile& file) {
    // Bytes are taken from offset 0 whatever the current position is. A null lock gives an empty
    // string, the same as a File of length 0.
    const auto length = unsigned(file.GetFileLength());
    const void* bytes = file.LockMemory(0, length, 0);
    return bytes ? std::string(static_cast<const char*>(bytes), length) : std::string();
}

// Tests here open a File natively without a context, through the confined context, or from a
// script by RunLoose. The last two root the environment at the test's temporary folder, so
// relative names end up there.
class FileTest : public LibraryTest {
protected:
    std::string Path(const std::string& name) { return folder.Path() + "/" + name; }
    // A disk File over bytes written first, opened without a context.
    void OpenOver(ZUNFile& file, const std::string& bytes, int flags = 0x12) {
        // Each call rewrites the same in.txt, so a test that needs two different disk Files at
        // once has to name the other itself. With the default 0x12 the File reads but takes no
        // writes; 0x16 allows both.
        WriteBytes(Path("in.txt"), bytes);
        ASSERT_EQ(file.OpenFile(Wide(Path("in.txt")).c_str(), flags, nullptr), QOR_SUCCESS);
    }
    // A context whose environment is rooted at the test's folder.
    // Run's loose twin: the File's operators reach the object's own operations.
    std::string RunLoose(const std::u16string& program, std::vector<std::u16string> globals) {
        target = std::make_unique<compilertest::CompileTarget>(std::move(globals));
        // Cleared before Compile, which is when the option has its effect. With strict types on,
        // the File operators would not be left to the object at run time.
        target->compiler.options &= ~optionStrictType;
        target->Compile(program);
        // Only the first compile error is returned. An empty answer therefore means that the
        // program compiled and that Initialize gave no message either.
        if (!target->compiler.errors.empty())
            return target->compiler.errors[0].text;
        environment.SetBaseDirectory(folder.Path().c_str());
        context = std::make_unique<ZUNContext>();
        context->environment = &environment;
        const char* message = context->Initialize(&target->image, true);
        return message ? message : "";
    }
    // The same context comes back on each call. It gets an environment but no program, which is
    // enough for opening, saving and loading Files; running a script needs RunLoose.
    ZUNContext& Confined() {
        environment.SetBaseDirectory(folder.Path().c_str());
        confined.environment = &environment;
        return confined;
    }
    ZUNContext confined;
};

TEST_F(FileTest, StandardInputAndOutputAreDuplicatesOfTheProcessStreams) {
    // The body replaces the standard streams of the whole process, so it runs in a process of its
    // own. Where this answers true there is nothing left to do.
    if (kmwtest::RanInFreshProcess())
        return;
    WriteBytes(Path("stdin"), "first\r\nsecond");
    const int input = open(Path("stdin").c_str(), O_RDONLY);
    const int output = open(Path("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int savedOutput = dup(STDOUT_FILENO);
    // Text still buffered by the test framework would otherwise be flushed into the redirected
    // file and spoil the exact comparison at the end.
    std::fflush(stdout);
    ASSERT_GE(dup2(input, STDIN_FILENO), 0);
    ASSERT_GE(dup2(output, STDOUT_FILENO), 0);
    {
        // The inner scope destroys both Files before the output is put back and compared.
        ZUNFile in, out;
        const int readFlags = QOR_FILE_READ | QOR_FILE_SHARE_READ;
        const int writeFlags = QOR_FILE_WRITE | QOR_FILE_SHARE_READ;
        // An empty name and a null name both mean a standard stream, and the access flag picks
        // which: reading gives standard input, writing gives standard output.
        EXPECT_EQ(in.OpenFile(u"", readFlags, nullptr), QOR_SUCCESS);
        EXPECT_EQ(out.OpenFile(nullptr, writeFlags, nullptr), QOR_SUCCESS);
        EXPECT_EQ(std::u16string(in.GetName()), u"");
        ZUNString line, text(u"written");
        EXPECT_EQ(in.ReadLine(&line), QOR_SUCCESS);
        EXPECT_EQ(TextOf(line), u"first");
        // Seven characters plus the carriage return and line feed make 9 bytes.
        EXPECT_EQ(out.WriteLine(&text), 9u);
        EXPECT_EQ(out.WriteLine(&text), 9u);
        EXPECT_EQ(in.WriteLine(&text), 0u) << "standard input takes no writes";
    }
    // Put back before the comparison, so that a failure is reported on the real output and not
    // into the file being compared.
    dup2(savedOutput, STDOUT_FILENO);
    EXPECT_EQ(ReadBytes(Path("stdout")), "written\r\nwritten\r\n");
    close(input);
    close(output);
    close(savedOutput);
}

TEST_F(FileTest, LinesEndAtLineFeedsAndTheLastNeedsNone) {
    const std::string sixtyFour(64, 'x');
    // Lines are given without their endings. In "a\n\nb\n" the feed after b ends the third line
    // and leaves the File at its end, so no empty fourth line follows.
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<std::u16string> lines;
    } cases[] = {
        {"no final line feed", "one\nlast", {u"one", u"last"}},
        {"carriage return dropped", "a\r\nb", {u"a", u"b"}},
        {"a 64-byte line", sixtyFour + "\nz", {std::u16string(64, u'x'), u"z"}},
        {"a line across read-ahead blocks",
         std::string(40000, 'y') + "\r\nq",
         {std::u16string(40000, u'y'), u"q"}},
        {"an empty line between", "a\n\nb\n", {u"a", u"", u"b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZUNFile file;
        OpenOver(file, c.bytes);
        EXPECT_EQ(ReadAllLines(file), c.lines);
        // The position counts bytes of the file, not characters returned: "a\r\nb" ends at 4
        // although its lines hold only two characters.
        EXPECT_EQ(file.GetFilePosition(), c.bytes.size());
        // Starts with text in it, so that a read which leaves its target untouched at the end is
        // told apart from one that empties it.
        ZUNString after(u"kept?");
        EXPECT_EQ(file.ReadLine(&after), QOR_SUCCESS) << "at the end a line reads empty";
        EXPECT_EQ(TextOf(after), u"");
    }
}

// Lines are read ahead; every other operation sees the position after the line.
TEST_F(FileTest, OperationsAfterALineStartRightAfterIt) {
    ZUNFile file;
    OpenOver(file, "12\r\nABCD\r\nrest", 0x16);
    ZUNString line;
    ASSERT_EQ(file.ReadLine(&line), QOR_SUCCESS);
    // The two digits and their line ending take bytes 0 to 3. More of the file may have been read
    // ahead, but the position must not show it.
    EXPECT_EQ(file.GetFilePosition(), 4u);
    EXPECT_FALSE(file.IsAtEnd());
    ZUNInteger word;
    EXPECT_EQ(file.ReadData(&word, 2), 2u);
    // The lower byte comes first: 0x41 and 0x42 give 0x4241.
    EXPECT_EQ(word.value, 'A' | 'B' << 8);
    ZUNString tail(u"!");
    // The two bytes read moved the position from 4 to 6, so the mark replaces the C and the line
    // becomes AB!D. Size 0 writes the whole text, here one byte.
    EXPECT_EQ(file.WriteData(&tail, 0), 1u) << "a write lands after what was read";
    EXPECT_EQ(file.SeekFile(0, QOR_SEEK_BEGIN), 0u);
    ASSERT_EQ(file.ReadLine(&line), QOR_SUCCESS);
    EXPECT_EQ(TextOf(line), u"12");
    EXPECT_EQ(file.ReadLine(&line), QOR_SUCCESS);
    EXPECT_EQ(TextOf(line), u"AB!D");
    ZUNInteger number;
    file.SeekFile(0, QOR_SEEK_BEGIN);
    // The same line goes into an Integer this time, and its text is converted to the number 12.
    EXPECT_EQ(file.ReadLine(&number), QOR_SUCCESS);
    EXPECT_EQ(number.value, 12);
    ZUNReference other;
    // A reference that refers to nothing cannot take a line. The result then carries a pointer to
    // the message instead of a code, hence the cast.
    EXPECT_STREQ(reinterpret_cast<const char*>(file.ReadLine(&other)), "不正な型変換です。");
}

TEST_F(FileTest, WriteLineFormatsNumbers) {
    // Reals keep their point but lose trailing zeros, and digits past the ninth decimal are
    // dropped, so -3.0000000004 gives "-3.". The value 1e19 lies beyond the signed 64-bit range of
    // about 9.22e18 and comes out as 0.0. INT64_MIN is included because it has no positive
    // counterpart to format. Each row owns its value until the loop deletes it.
    struct Case {
        ZUNObject* value;
        const char* bytes;
    } cases[] = {
        {new ZUNReal(1.5), "1.5\r\n"},
        {new ZUNReal(2.0), "2.\r\n"},
        {new ZUNReal(-0.25), "-0.25\r\n"},
        {new ZUNInteger(-7), "-7\r\n"},
        {new ZUNReal(1e19), "0.0\r\n"},
        {new ZUNReal(0.123456789), "0.123456789\r\n"},
        {new ZUNReal(-3.0000000004), "-3.\r\n"},
        {new ZUNInteger(INT64_MIN), "-9223372036854775808\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        ZUNFile file;
        // The 16 is no upper limit: the last row writes 22 bytes and has to come back whole.
        ASSERT_EQ(file.OpenMemory(16), QOR_SUCCESS);
        EXPECT_EQ(file.WriteLine(c.value), std::strlen(c.bytes));
        EXPECT_EQ(MemoryBytes(file), c.bytes);
        delete c.value;
    }
    ZUNFile closed;
    ZUNString text(u"x");
    // A failed write shows as a count of 0, both on a closed File and on one opened only for
    // reading; there is no message to look for.
    EXPECT_EQ(closed.WriteLine(&text), 0u);
    ZUNFile readOnly;
    OpenOver(readOnly, "abc");
    EXPECT_EQ(readOnly.WriteLine(&text), 0u);
    EXPECT_EQ(ReadBytes(Path("in.txt")), "abc");
}

TEST_F(FileTest, ReadDataTakesTheSizeEachValueAsks) {
    const std::string bytes = "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A";
    // The size is a request that each type fits to what it can hold. An Integer takes 4 bytes for
    // 0 and at most 8. A Real knows only 4 and 8, so 5 becomes 4 and 2 is too few for either. A
    // negative size means a double to a Real but nothing to a String.
    struct Case {
        const char* what;
        ZUNObject* value;
        std::int64_t size;
        std::uint64_t read;
    } cases[] = {
        {"Integer size 0 reads 4", new ZUNInteger, 0, 4},
        {"Integer size 12 reads 8", new ZUNInteger, 12, 8},
        {"Integer size 2", new ZUNInteger, 2, 2},
        {"Real size 2 reads nothing", new ZUNReal, 2, 0},
        {"Real size 5 reads a float", new ZUNReal, 5, 4},
        {"Real size -1 reads a double", new ZUNReal, -1, 8},
        {"String size 3", new ZUNString, 3, 3},
        {"String size -3", new ZUNString, -3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZUNFile file;
        OpenOver(file, bytes);
        EXPECT_EQ(file.ReadData(c.value, c.size), c.read);
        // Bytes that were asked for but not used must stay in the file: after a Real of size 5 the
        // position is 4, not 5.
        EXPECT_EQ(file.GetFilePosition(), c.read);
        delete c.value;
    }
    ZUNFile file;
    OpenOver(file, bytes);
    ZUNInteger integer;
    file.ReadData(&integer, 0);
    EXPECT_EQ(integer.value, 0x04030201);
    ZUNInteger byte(0, ZUNIntegerMask::Uint8);
    file.SeekFile(0, QOR_SEEK_BEGIN);
    // Both bytes are consumed and counted, giving 0x0201, and the 8-bit mask then keeps only 0x01.
    EXPECT_EQ(file.ReadData(&byte, 2), 2u);
    EXPECT_EQ(byte.value, 0x01) << "the Integer's own width";
}

TEST_F(FileTest, ValuesWrittenReadBackAndCopiesGoBetweenFiles) {
    ZUNFile file;
    ASSERT_EQ(file.OpenMemory(0), QOR_SUCCESS);
    ZUNInteger integer(0x0102030405060708);
    ZUNReal real(2.5);
    ZUNString text(u"日本");
    // The three lowest bytes are written, 08 07 06 in file order, which is why 0x060708 comes back
    // below.
    EXPECT_EQ(file.WriteData(&integer, 3), 3u);
    // 2.5 is exact in a 4-byte float, so the comparison after reading back can be exact too.
    EXPECT_EQ(file.WriteData(&real, 4), 4u);
    EXPECT_EQ(file.WriteData(&text, 0), 4u) << "Shift-JIS bytes";
    // This cuts a two-byte character in half. The odd byte is not read back as text; it only
    // brings the total to 3 + 4 + 4 + 1 = 12 for the copy below.
    EXPECT_EQ(file.WriteData(&text, 1), 1u) << "cut to the size";
    file.SeekFile(0, QOR_SEEK_BEGIN);
    ZUNInteger back;
    ZUNReal realBack;
    ZUNString textBack;
    EXPECT_EQ(file.ReadData(&back, 3), 3u);
    EXPECT_EQ(back.value, 0x060708);
    EXPECT_EQ(file.ReadData(&realBack, 4), 4u);
    EXPECT_EQ(realBack.value, 2.5);
    EXPECT_EQ(file.ReadData(&textBack, 4), 4u);
    EXPECT_EQ(TextOf(textBack), u"日本");

    ZUNFile target;
    ASSERT_EQ(target.OpenMemory(0), QOR_SUCCESS);
    file.SeekFile(0, QOR_SEEK_BEGIN);
    // The copy stops at the end of the source, 12 bytes, however much is asked for. It leaves the
    // target positioned at 12, where the next write continues.
    EXPECT_EQ(file.ReadData(&target, 100000), 12u);
    EXPECT_EQ(MemoryBytes(target), MemoryBytes(file));
    ZUNFile reader;
    OpenOver(reader, "copied");
    EXPECT_EQ(target.WriteData(&reader, 4), 4u);
    EXPECT_EQ(MemoryBytes(target).substr(12), "copi");
    EXPECT_EQ(reader.WriteData(&target, 4), 0u) << "the reader has no write access";
    EXPECT_EQ(file.ReadData(&file, 4), 0u) << "never into itself";
}

TEST_F(FileTest, EncodingNamesAndUnknownNames) {
    ZUNFile file;
    EXPECT_STREQ(file.GetEncoding(), "shift_jis");
    // Names are matched without regard to case and reported in lower case. UTF-16 is accepted but
    // reported as null, so a null here does not mean that nothing was set.
    file.SetEncoding("UTF-16");
    EXPECT_EQ(file.GetEncoding(), nullptr);
    file.SetEncoding("EUC-JP");
    EXPECT_STREQ(file.GetEncoding(), "euc-jp");
    // An unknown name goes back to shift_jis rather than keeping the euc-jp set just before.
    file.SetEncoding("latin-1");
    EXPECT_STREQ(file.GetEncoding(), "shift_jis");
    file.SetEncoding("utf-8");
    file.CloseAll();
    EXPECT_STREQ(file.GetEncoding(), "utf-8") << "close keeps the encoding";
}

// Fixtures made by iconv (tests/data/script-text/make-fixtures.sh).
TEST_F(FileTest, TextInEachEncodingReadsAndWritesBackByteForByte) {
    std::vector<std::u16string> expected;
    {
        std::ifstream in(kmwtest::TestDataPath("script-text", "lines.txt"));
        for (std::string line; std::getline(in, line);)
            expected.push_back(Wide(line));
    }
    // Without these two checks a missing or unconverted text file would leave empty lines to
    // compare, as ReadBytes and Wide answer failure with empty strings.
    ASSERT_EQ(expected.size(), 5u);
    ASSERT_FALSE(expected[0].empty());
    for (const char* name : {"shift_jis", "utf-8", "iso-2022-jp", "euc-jp", "utf-16"}) {
        SCOPED_TRACE(name);
        const std::string fixture =
            ReadBytes(kmwtest::TestDataPath("script-text", std::string("lines.") + name));
        ASSERT_FALSE(fixture.empty());
        ZUNFile file;
        // Set before anything is read, since the encoding decides both where a line ends and how
        // its bytes are decoded.
        file.SetEncoding(name);
        OpenOver(file, fixture);
        EXPECT_EQ(ReadAllLines(file), expected);
        ZUNFile written;
        written.SetEncoding(name);
        ASSERT_EQ(written.OpenMemory(0), QOR_SUCCESS);
        for (const std::u16string& line : expected) {
            ZUNString text(line.c_str());
            written.WriteLine(&text);
        }
        // WriteLine adds the line ending itself, so equal bytes also mean that the endings match
        // the fixture in this encoding, including the one after the last line.
        EXPECT_EQ(MemoryBytes(written), fixture);
    }
}

TEST_F(FileTest, DamagedTextReadsAsTheDecodersGiveIt) {
    ZUNFile file;
    file.SetEncoding("utf-8");
    // FF cannot occur in UTF-8 and gives one replacement character. E3 81 is a three-byte sequence
    // cut short; only the first character of that line is compared, which leaves open how many
    // replacements it yields.
    OpenOver(file, "ok\xFF\r\n\xE3\x81");
    std::vector<std::u16string> lines = ReadAllLines(file);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], u"ok\uFFFD");
    EXPECT_EQ(lines[1].substr(0, 1), u"\uFFFD");
    ZUNFile units;
    units.SetEncoding("utf-16");
    // The explicit length keeps the zero byte, which would otherwise end the literal. Bytes 61 00
    // form the letter a, and 0A is left as half a unit.
    OpenOver(units, std::string("a\0\n", 3));
    lines = ReadAllLines(units);
    ASSERT_EQ(lines.size(), 1u) << "0x0A starting an odd byte ends no line";
}

TEST_F(FileTest, ArchivesMountOnTheOpenFileAndReadTheirEntriesWithTheirKey) {
    {
        // The archive is built in memory and then written to disk, because the File under test
        // mounts whatever ordinary file it has open.
        EMemoryFile bytes;
        bytes.Create(0);
        HKOMAArchive archive;
        HKOMAArchive::EFileEntryList root;
        // Both entries are listed before the archive opens and are filled by name afterwards. One
        // is stored raw and one encrypted, so that the key matters for just one of them.
        root.AddEntry("plain.txt", 0, HKOMA_ENCODING_RAW);
        root.AddEntry("hidden.txt", 0, HKOMA_ENCODING_CRYPT);
        ASSERT_EQ(archive.Open(&bytes, &root), 0);
        for (const char* name : {"plain.txt", "hidden.txt"}) {
            archive.DescendFile(name, "secret", 0);
            const std::string text = std::string("inside ") + name + "\r\nsecond";
            archive.Write(text.data(), unsigned(text.size()));
            archive.AscendFile();
        }
        // Closed before its buffer is copied, so that the bytes on disk are those of the finished
        // archive.
        archive.Close();
        WriteBytes(Path("pack.dat"),
                   std::string(static_cast<const char*>(bytes.GetBuffer()), bytes.GetLength()));
    }
    ZUNFile file;
    EXPECT_EQ(file.MountArchive(), QOR_FAILURE) << "nothing open";
    ASSERT_EQ(file.OpenFile(Wide(Path("pack.dat")).c_str(), 0x12, nullptr), QOR_SUCCESS);
    EXPECT_EQ(file.UnmountArchive(), QOR_FAILURE) << "a plain file is no archive";
    EXPECT_EQ(file.OpenEntry("plain.txt", nullptr, 0), QOR_FAILURE);
    EXPECT_NE(file.GetCurrentFile(), nullptr) << "the plain file stays";
    ASSERT_EQ(file.MountArchive(), QOR_SUCCESS);
    // Read in the opposite order to writing, so entries have to be found by name. CloseEntry
    // returns to the mounted archive, which lets the next OpenEntry work without another mount.
    for (const char* name : {"hidden.txt", "plain.txt"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(file.OpenEntry(name, "secret", 0), QOR_SUCCESS);
        EXPECT_EQ(ReadAllLines(file),
                  (std::vector<std::u16string>{u"inside " + Wide(name), u"second"}));
        EXPECT_EQ(file.CloseEntry(), QOR_SUCCESS);
    }
    EXPECT_NE(file.OpenEntry("hidden.txt", "wrong key", 0), QOR_SUCCESS);
    // Succeeding here also shows that the refused entry left the archive mounted. Unmounting gives
    // back the plain file, still open, so only a second unmount fails.
    EXPECT_EQ(file.UnmountArchive(), QOR_SUCCESS);
    EXPECT_EQ(file.UnmountArchive(), QOR_FAILURE);
    EXPECT_EQ(file.GetFilePosition() <= file.GetFileLength(), true);
    EXPECT_NE(file.GetCurrentFile(), nullptr);

    ZUNFile garbage;
    OpenOver(garbage, "not an archive at all");
    EXPECT_EQ(garbage.MountArchive(), QOR_FAILURE);
    ZUNString line;
    // The line has to come back from its first character, so a failed mount must also restore the
    // position it started from.
    EXPECT_EQ(garbage.ReadLine(&line), QOR_SUCCESS) << "the failed mount left the file";
    EXPECT_EQ(TextOf(line), u"not an archive at all");
}

TEST_F(FileTest, ContextOpensOnlyBeneathItsBase) {
    ZUNContext& context = Confined();
    WriteBytes(Path("inside.txt"), "in");
    kmwtest::TemporaryFolder outside;
    WriteBytes(outside.Path() + "/secret.txt", "out");
    // Climbs out of the base and down into the other folder by its last path part: /tmp/b would
    // give ../b/secret.txt.
    const std::string relativeOut =
        "../" + outside.Path().substr(outside.Path().rfind('/') + 1) + "/secret.txt";
    ZUNFile file;
    EXPECT_EQ(file.OpenFile(u"inside.txt", 0x12, &context), QOR_SUCCESS);
    for (const std::string& name :
         {outside.Path() + "/secret.txt", relativeOut, std::string("../secret.txt")}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(file.OpenFile(Wide(name).c_str(), 0x12, &context), QOR_FAILURE);
        // On the first pass inside.txt is still open from above, so this also shows that a refused
        // open closes the previous file.
        EXPECT_EQ(file.GetCurrentFile(), nullptr);
    }
    EXPECT_EQ(file.OpenFile(Wide(outside.Path() + "/secret.txt").c_str(), 0x12, nullptr),
              QOR_SUCCESS)
        << "native callers without a context open any path";
}

TEST_F(FileTest, SavedFilesReopenThroughTheLoadingContextWhereTheyWere) {
    ZUNContext& context = Confined();
    WriteBytes(Path("data.txt"), "0123456789");
    ZUNFile file;
    ASSERT_EQ(file.OpenFile(u"data.txt", 0x16, &context), QOR_SUCCESS);
    file.SetEncoding("euc-jp");
    file.SeekFile(6, QOR_SEEK_BEGIN);
    EMemoryFile record;
    record.Create(0);
    // The record holds the name, flags, position and encoding, but not the contents of the file;
    // loading opens the file again by its name.
    ASSERT_EQ(file.Save(&record, &context), nullptr);
    const std::string saved(static_cast<const char*>(record.GetBuffer()), record.GetLength());
    // Opened for writing without shared writes: the reopen waits for this close.
    file.CloseAll();

    auto load = [&](const std::string& bytes, ZUNFile& into) {
        EMemoryFile in;
        in.Create(0);
        in.Write(bytes.data(), unsigned(bytes.size()));
        // Writing leaves the position at the end, so the record is rewound before Load reads it.
        in.Seek(0, QOR_SEEK_BEGIN);
        return into.Load(&in, &context);
    };
    ZUNFile loaded;
    ASSERT_EQ(load(saved, loaded), nullptr);
    EXPECT_EQ(loaded.GetFilePosition(), 6u);
    EXPECT_STREQ(loaded.GetEncoding(), "euc-jp");
    EXPECT_EQ(loaded.GetOpenFlags(), 0x16);
    EXPECT_EQ(ReadBytes(Path("data.txt")), "0123456789");
    std::string creating = saved;
    // The name's record takes 4 + 2 * 8 + 4 = 24 bytes for the eight characters of data.txt, and
    // the open flags start right after it. Another file name or a change to the record moves this
    // offset.
    creating[4 + 2 * 8 + 4] = 0x17;
    // This File holds data.txt open for writing without sharing writes, so the next load could not
    // open it until it is closed.
    loaded.CloseAll();
    ZUNFile reloaded;
    ASSERT_EQ(load(creating, reloaded), nullptr);
    EXPECT_EQ(reloaded.GetOpenFlags(), 0x16) << "never the create bit";
    // Unchanged contents matter as much as the flags: opening with the create bit would have
    // emptied the file.
    EXPECT_EQ(ReadBytes(Path("data.txt")), "0123456789");

    ZUNFile memory;
    memory.OpenMemory(8);
    EMemoryFile memoryRecord;
    memoryRecord.Create(0);
    memory.Save(&memoryRecord, &context);
    ZUNFile fromMemory;
    EXPECT_EQ(load(std::string(static_cast<const char*>(memoryRecord.GetBuffer()),
                               memoryRecord.GetLength()),
                   fromMemory),
              nullptr);
    EXPECT_EQ(fromMemory.GetCurrentFile(), nullptr) << "a memory File comes back closed";

    std::remove(Path("data.txt").c_str());
    ZUNFile vanished;
    // Opened first so that the load has something to replace: when the named file is gone, the
    // File must end up closed and nameless, not still holding its old memory.
    vanished.OpenMemory(4);
    EXPECT_EQ(load(saved, vanished), nullptr) << "no error";
    EXPECT_EQ(vanished.GetCurrentFile(), nullptr);
    EXPECT_EQ(std::u16string(vanished.GetName()), u"");

    // A record naming a path outside the base, with the create bit.
    ZUNFile escaping;
    ZUNString name(u"../escaped.txt");
    EMemoryFile forged;
    forged.Create(0);
    name.Save(&forged, &context);
    // Stands for everything after the name: flags 0x17 first, then zeros.
    const unsigned char tail[16] = {0x17};
    forged.Write(tail, sizeof tail);
    EXPECT_EQ(load(std::string(static_cast<const char*>(forged.GetBuffer()), forged.GetLength()),
                   escaping),
              nullptr);
    EXPECT_EQ(escaping.GetCurrentFile(), nullptr);
    // Checked on the disk as well, because a file created and closed again would also leave the
    // File closed.
    EXPECT_EQ(access((folder.Path() + "/../escaped.txt").c_str(), F_OK), -1);
    // A name that cannot be opened loads without an error, but a record that ends three bytes
    // early must answer a message.
    EXPECT_NE(load(saved.substr(0, saved.size() - 3), escaping), nullptr) << "a cut record";
}

TEST_F(FileTest, CopiesOperandsAndConversions) {
    ZUNContext& context = Confined();
    ZUNFile file;
    int truth = 0;
    file.ConvertToBoolean(&truth);
    // Truth is -1 and not 1 for a script. A File converts to true when it is at its end, so an
    // open one with text left gives 0.
    EXPECT_EQ(truth, -1) << "a closed File is at its end";
    OpenOver(file, "first\nsecond\n");
    EXPECT_EQ(file.ConvertToBoolean(&truth), nullptr);
    EXPECT_EQ(truth, 0);
    EWideString text;
    // Converting to a string reads a line and moves the File on, here past "first" and its feed to
    // position 6.
    ASSERT_EQ(file.ConvertToString(&text), nullptr);
    EXPECT_EQ(std::u16string(text.GetBuffer()), u"first");
    std::unique_ptr<ZUNObject> copy(file.Duplicate());
    auto* twin = DynamicCastToFile(copy.get());
    ASSERT_NE(twin, nullptr);
    // The copy starts where the original stands and then moves alone: reading its line to the end
    // leaves the original at 6.
    EXPECT_EQ(twin->GetFilePosition(), 6u);
    ZUNString line;
    twin->ReadLine(&line);
    EXPECT_EQ(TextOf(line), u"second");
    EXPECT_EQ(file.GetFilePosition(), 6u) << "the copy has a position of its own";
    std::int64_t size = 0;
    file.SizeOf(&size);
    EXPECT_EQ(size, 13);
    // Messages come back as plain character pointers; the std::string on the right makes this a
    // comparison of text and not of addresses.
    EXPECT_EQ(file.UnaryOperate(&context, unaryNegate),
              std::string("File 型の定義されていない単項演算子です。"));
    EXPECT_EQ(file.Operate(&context, binarySubtract, nullptr),
              std::string("File 型の定義されていない演算子です。"));
    int result = 0;
    ZUNString notInteger(u"1");
    // The String operand is what gets refused: against an Integer the same comparison works, as
    // the script test at the end shows.
    EXPECT_EQ(file.Compare(&context, &result, compareLess, &notInteger),
              std::string("File 型の定義されていない比較です。"));
    // The temporary original is gone by the end of this statement, so the copy must not depend on
    // it.
    std::unique_ptr<ZUNObject> closedCopy(ZUNFile().Duplicate());
    EXPECT_EQ(DynamicCastToFile(closedCopy.get())->GetCurrentFile(), nullptr);
}

// Lines written to a disk file are held back in blocks; every operation that lets anything
// see the file first writes them, and so does the process's exit.
TEST_F(FileTest, HeldLinesReachTheDiskWheneverTheFileIsSeen) {
    // The child below: a process that ends by exit without closing its File.
    static ZUNFile* left = nullptr;
    // Set only by the StartSelf call at the end of this test. The child takes this branch and does
    // not reach the cases below.
    if (const char* path = std::getenv("KMW_FILE_LEFT_OPEN")) {
        left = new ZUNFile;
        ASSERT_EQ(left->OpenFile(Wide(path).c_str(), 0x17, nullptr), QOR_SUCCESS);
        ZUNString text(u"at exit");
        left->WriteLine(&text);
        // Nothing deletes the File, so the line reaches the disk only if held lines are written
        // during exit. The code 3 tells this path from a run that ended early through a failed
        // assertion.
        std::exit(3);
    }
    ZUNContext& context = Confined();
    // Each row does one thing to a File that holds an unwritten line, after which the line must be
    // on the disk. A new operation that exposes the file's bytes belongs here too.
    struct Case {
        const char* what;
        std::function<void(ZUNFile&)> touch;
        std::string afterwards;
    } cases[] = {
        {"close", [](ZUNFile& f) { f.CloseAll(); }, "held\r\n"},
        {"flush", [](ZUNFile& f) { EXPECT_TRUE(f.Flush()); }, "held\r\n"},
        {"the open file handed out", [](ZUNFile& f) { f.GetCurrentFile(); }, "held\r\n"},
        {"a seek", [](ZUNFile& f) { f.SeekFile(1, QOR_SEEK_BEGIN); }, "held\r\n"},
        {"a read after it",
         [](ZUNFile& f) {
             ZUNString line(u"?");
             EXPECT_EQ(f.ReadLine(&line), QOR_SUCCESS);
             EXPECT_EQ(TextOf(line), u"") << "read from where the write ended";
         },
         "held\r\n"},
        {"a saved context",
         [&](ZUNFile& f) {
             EMemoryFile record;
             record.Create(0);
             EXPECT_EQ(f.Save(&record, &context), nullptr);
         },
         "held\r\n"},
        {"a truncation", [](ZUNFile& f) { f.TruncateFile(); }, "held\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZUNFile file;
        // Flags 0x17 empty an existing file, so the line written by the previous row is gone
        // before this one starts.
        ASSERT_EQ(file.OpenFile(u"held.txt", 0x17, &context), QOR_SUCCESS);
        ZUNString text(u"held");
        EXPECT_EQ(file.WriteLine(&text), 6u);
        // Looked at through a separate stream, since asking the File for its current file would
        // write the held line first.
        EXPECT_EQ(ReadBytes(Path("held.txt")), "") << "held back";
        // Position, length and end already count the 6 held bytes, although the disk still shows
        // none of them.
        EXPECT_EQ(file.GetFilePosition(), 6u);
        EXPECT_EQ(file.GetFileLength(), 6u);
        EXPECT_TRUE(file.IsAtEnd());
        c.touch(file);
        EXPECT_EQ(ReadBytes(Path("held.txt")), c.afterwards);
    }

    // Many blocks' worth, overwriting the middle of a longer file.
    WriteBytes(Path("long.txt"), std::string(300000, '.'));
    {
        ZUNFile file;
        ASSERT_EQ(file.OpenFile(u"long.txt", 0x16, &context), QOR_SUCCESS);
        file.SeekFile(10, QOR_SEEK_BEGIN);
        ZUNInteger number(7);
        // Each line is "7\r\n", 3 bytes, so the writes cover 10 to 60010 and stay inside the
        // 300000 bytes. The length must not grow by what is held.
        for (int i = 0; i < 20000; ++i)
            file.WriteLine(&number);
        EXPECT_EQ(file.GetFileLength(), 300000u) << "held bytes inside the file";
        EXPECT_EQ(file.GetFilePosition(), 10u + 20000 * 3);
    }
    std::string expected(300000, '.');
    for (int i = 0; i < 20000; ++i)
        expected.replace(10 + i * 3, 3, "7\r\n");
    // Compared after the scope above has destroyed the File, so the last partly filled block is
    // included.
    EXPECT_EQ(ReadBytes(Path("long.txt")), expected);

    // Runs this same test in a new process. The filter is the test's own name as text, so renaming
    // the test means changing it here as well.
    const int child = kmwtest::StartSelf("FileTest.HeldLinesReachTheDiskWheneverTheFileIsSeen",
                                         {{"KMW_FILE_LEFT_OPEN", Path("exit.txt")}});
    EXPECT_EQ(kmwtest::WaitForSelf(child), 3);
    EXPECT_EQ(ReadBytes(Path("exit.txt")), "at exit\r\n");
}

// A script's File operators on an open File handed over as a global.
TEST_F(FileTest, ScriptsUseAnOpenFileAsAnOperand) {
    // The reference is bound to f with ::=, after which := on it seeks and does not rebind.
    // Reading it gives the position, + writes a line, < compares the position and ! asks for the
    // end. Each answer goes into a global that is checked below.
    ASSERT_EQ(RunLoose(u"Class Native File\n"
                       u"EndClass\n"
                       u"File f\n"
                       u"Variable Reference h\n"
                       u"Function Check()\n"
                       u" h ::= f\n"
                       u" where := h\n"
                       u" h := 2\n"
                       u" near := h < 100\n"
                       u" h + \"line\"\n"
                       u" h := 0\n"
                       u" start := !h\n"
                       u" h := 1000\n"
                       u" ended := !h\n"
                       u"EndFunc\n",
                       {u"near", u"start", u"ended", u"where"}),
              "");
    auto* file = DynamicCastToFile(ZUNReference::Follow(Global(u"f")));
    ASSERT_NE(file, nullptr);
    // Opened here because the script only declares f. Passing the context lets the relative name
    // resolve inside the test's folder.
    ASSERT_EQ(file->OpenFile(u"script.txt", 0x17, context.get()), QOR_SUCCESS);
    ZUNString text(u"ab");
    file->WriteLine(&text);
    EPtrArray arguments;
    ASSERT_NE(target->image.FindFunction(u"Check"), nullptr);
    ASSERT_EQ(context->CallFunction(target->image.FindFunction(u"Check")->address, &arguments),
              nullptr);
    // The seek to 2 puts "line" over the old line ending, so 2 + 4 + 2 = 8 bytes result. The File
    // is still open; the script's later seeks have already written the held line, and seeking to
    // 1000 did not lengthen the file.
    EXPECT_EQ(ReadBytes(Path("script.txt")), "abline\r\n");
    // Taken before the script moves the File: "ab" and its line ending make 4.
    EXPECT_EQ(compilertest::IntegerGlobal(target->image, u"where"), 4) << "the position";
    EXPECT_EQ(compilertest::IntegerGlobal(target->image, u"near"), -1);
    EXPECT_EQ(compilertest::IntegerGlobal(target->image, u"start"), 0);
    EXPECT_EQ(compilertest::IntegerGlobal(target->image, u"ended"), -1);
}

} // namespace
} // namespace librarytest
