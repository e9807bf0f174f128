// The File's script members: a script using the text, position and existence members, and
// the members called natively for their edge cases, the save-file members and the dumps.
#include "../LibraryTestSupport.h"
#include "runtime/EStreamBuffer.h"
#include "script/library/ZUNLibraryCasts.h"
#include "script/library/file/ZUNFile.h"
#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/program/ZUNStructure.h"
#include "script/runtime/values/ZUNArray.h"
#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/values/ZUNReference.h"
#include "script/runtime/values/ZUNString.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace librarytest {
namespace {

// Exercises a File's script members from a script and by native calls. One program is run for each
// test and leaves the File f, a text and two hash tables as globals; its function Fill is run
// during setup, and Text by the tests that need a.txt or changed globals. Native calls go by name
// through CallFor, which takes the result off the context's stack, with Call and Text turning it
// into a number or a string. Where a member answers yes or no, -1 is yes and 0 is no.
const char16_t kProgram[] = u"File f\n"
                            u"String line\n"
                            u"Variable Hash<Integer> table\n"
                            u"Variable Hash<Integer> copy\n"
                            u"Function void Fill()\n"
                            u" table[\"seven\"] := 7\n"
                            u" table[\"eight\"] := 8\n"
                            u"EndFunc\n"
                            u"Function void Text()\n"
                            u" opened = f.Open(\"a.txt\", 21)\n"
                            u" written = f.WriteText(\"first\")\n"
                            u" f.WriteText(\"second\")\n"
                            u" f.Seek(written)\n"
                            u" f.SetEndOfFile(0)\n"
                            u" length = f.GetLength()\n"
                            u" f.Close()\n"
                            u" reopened = f.Open(\"a.txt\")\n"
                            u" f.ReadText(line)\n"
                            u" position = f.GetPosition()\n"
                            u" atEnd = f.IsEndOfFile()\n"
                            u" exists = f.IsExisting(\"a.txt\")\n"
                            u" missing = f.IsExisting(\"b.txt\")\n"
                            u" outside = f.IsExisting(\"../a.txt\")\n"
                            u"EndFunc\n";

// Fixture around the global File f. Its helpers act on whatever the file member points at, so a
// test may put another File there.
class FileMembersTest : public LibraryTest {
protected:
    // The listed names are the globals that Text assigns without declaring them. Fill gives table
    // two entries while copy stays empty, which the save and load test relies on.
    void SetUp() override {
        ASSERT_EQ(Run(kProgram, {u"opened", u"written", u"length", u"reopened", u"position",
                                 u"atEnd", u"exists", u"missing", u"outside"}),
                  "");
        ASSERT_EQ(RunFunction(u"Fill"), "");
        file = DynamicCastToFile(ZUNReference::Follow(Global(u"f")));
        ASSERT_NE(file, nullptr);
    }

    // The member's pushed result, which the caller releases; null with the message. The
    // arguments are borrowed.
    ZUNObject* CallFor(const char16_t* name, std::vector<ZUNObject*> rest,
                       std::string* message = nullptr) {
        int index = -1;
        // The lookup answers null on success and stores the member's index, which the call below
        // needs.
        EXPECT_EQ(file->QueryMemberFunction(context.get(), &index, name), nullptr) << "member";
        EPtrArray list;
        // The File goes first in the list, ahead of the script's own arguments.
        list.Add(file);
        for (ZUNObject* argument : rest)
            list.Add(argument);
        const unsigned before = context->stack.elements.GetCount();
        const char* error = file->CallMemberFunction(context.get(), index, &list);
        if (message)
            *message = error ? error : "";
        // A result counts only if the call pushed exactly one value; an error or another count
        // gives null.
        if (error || context->stack.elements.GetCount() != before + 1)
            return nullptr;
        auto* top = static_cast<ZUNObject*>(context->stack.elements.GetAt(before));
        // Shrinking the stack drops the slot and leaves the object alive, so from here the caller
        // owns it.
        context->stack.elements.SetSize(before);
        return top;
    }
    // INT64_MIN stands for a call that failed or gave no result, which lets a test expect an error
    // and read its message in one go. The result object is released once its number is read.
    std::int64_t Call(const char16_t* name, std::vector<ZUNObject*> rest = {},
                      std::string* message = nullptr) {
        ZUNObject* top = CallFor(name, std::move(rest), message);
        const std::int64_t value = top ? compilertest::IntegerValue(top) : INT64_MIN;
        if (top)
            context->ReleaseObject(top);
        return value;
    }
    // For members that answer a String. A string without a buffer counts as empty text.
    std::string Text(const char16_t* name, std::vector<ZUNObject*> rest = {}) {
        ZUNObject* top = CallFor(name, std::move(rest));
        auto* string = DynamicCastToString(top);
        EXPECT_NE(string, nullptr);
        // The narrow copy is a temporary that lives until the end of this statement, so its
        // characters are copied into the std::string here, before the result is deleted.
        const std::string text =
            string && string->text.GetBuffer() ? EString(string->text.GetBuffer()).GetBuffer() : "";
        delete top;
        return text;
    }
    // The object's dump as text, used to compare two objects by content.
    std::string Dump(ZUNObject* object) {
        EStreamBuffer out;
        object->DumpObject(&out, 0, context.get());
        const EStreamBuffer::EView view = out.GetBuffer();
        return std::string(reinterpret_cast<const char*>(view.pointer), view.length);
    }
    // The whole file from its start, whatever the current position is. A lock that gives null
    // reads as empty.
    std::string Bytes() {
        const auto length = unsigned(file->GetFileLength());
        const void* bytes = file->LockMemory(0, length, 0);
        return bytes ? std::string(static_cast<const char*>(bytes), length) : std::string();
    }
    std::int64_t Integer(const char16_t* name) {
        return compilertest::IntegerGlobal(target->image, name);
    }

    // Borrowed from the script's global f after setup; the save and load test points it at a File
    // of its own.
    ZUNFile* file = nullptr;
};

// "first" takes five bytes and its line end two, so written is 7. The script seeks back to 7 and
// cuts there, which removes "second"; after reopening, one ReadText gives the line without its end
// and leaves the position at 7, the end of the file.
TEST_F(FileMembersTest, AScriptWritesTruncatesReadsAndAsksWhatExists) {
    ASSERT_EQ(RunFunction(u"Text"), "");
    EXPECT_EQ(Integer(u"opened"), 0) << "0x15 creates for writing";
    EXPECT_EQ(Integer(u"written"), 7) << "the line with its end";
    EXPECT_EQ(Integer(u"length"), 7) << "cut at the position";
    EXPECT_EQ(Integer(u"reopened"), 0);
    auto* line = DynamicCastToString(ZUNReference::Follow(Global(u"line")));
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(std::u16string(line->text.GetBuffer()), u"first");
    EXPECT_EQ(Integer(u"position"), 7);
    EXPECT_EQ(Integer(u"atEnd"), -1);
    EXPECT_EQ(Integer(u"exists"), -1);
    EXPECT_EQ(Integer(u"missing"), 0);
    EXPECT_EQ(Integer(u"outside"), 0) << "only beneath the base folder";
}

TEST_F(FileMembersTest, ArgumentsAndEncodings) {
    std::string message;
    // A missing argument is an error that stops the call, not a status number: nothing is pushed
    // and the message is set.
    EXPECT_EQ(Call(u"SetEndOfFile", {}, &message), INT64_MIN);
    EXPECT_EQ(message, ZUNMessage(ZUNMessageId::ArgumentCount));
    EXPECT_EQ(Call(u"ReadText", {}, &message), INT64_MIN);
    EXPECT_EQ(message, ZUNMessage(ZUNMessageId::ArgumentCount));
    ZUNInteger nothing(0);
    // A reference to nothing passes the count check and is then refused for holding no object,
    // with a message of its own.
    ZUNReference empty;
    EXPECT_EQ(Call(u"WriteText", {&empty}, &message), INT64_MIN);
    EXPECT_EQ(message, "書き出しオブジェクトが指定されていません。");
    EXPECT_EQ(Call(u"SaveThumbnailImage", {&nothing}, &message), INT64_MIN);
    EXPECT_EQ(message, "引数に Sprite オブジェクトが指定されていません。");

    ZUNString utf16(u"utf-16"), eucJp(u"EUC-JP");
    // The name is given in capitals and read back in lower case. Setting this one first also shows
    // that the empty name below comes from choosing utf-16 and is not just the starting state.
    EXPECT_EQ(Call(u"SetCharacterEncoding", {&eucJp}), 0);
    EXPECT_EQ(Text(u"GetCharacterEncoding"), "euc-jp");
    EXPECT_EQ(Call(u"SetCharacterEncoding", {&utf16}), 0);
    EXPECT_EQ(Text(u"GetCharacterEncoding"), "");

}

// The three times of the open disk file, each as the system's clock reads the file's
// stamps in local time; a memory file has none.
TEST_F(FileMembersTest, FileTimesFollowTheFilesStamps) {
    // Text ends with a.txt open again, and GetFileTime needs that open file.
    ASSERT_EQ(RunFunction(u"Text"), "");
    const std::string path = folder.Path() + "/a.txt";
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    std::unique_ptr<ZUNStructure> created(context->CreateStructureObject(u"Time"));
    std::unique_ptr<ZUNStructure> written(context->CreateStructureObject(u"Time"));
    // An empty reference stands for a time that is not wanted: the second is skipped and the third
    // is still filled.
    ZUNReference none;
    ASSERT_EQ(Call(u"GetFileTime", {created.get(), &none, written.get()}), 0);
    std::tm local{};
    localtime_r(&status.st_mtime, &local);
    // localtime_r counts years from 1900 and months from 0, while the structure holds calendar
    // numbers, so January, tm_mon 0, is expected as 1. The -1 is the fallback of GetInteger.
    EXPECT_EQ(written->GetInteger(u"nYear", -1), local.tm_year + 1900);
    EXPECT_EQ(written->GetInteger(u"nMonth", -1), local.tm_mon + 1);
    EXPECT_EQ(written->GetInteger(u"nDay", -1), local.tm_mday);
    EXPECT_EQ(written->GetInteger(u"nWeek", -1), local.tm_wday);
    EXPECT_EQ(written->GetInteger(u"nHour", -1), local.tm_hour);
    EXPECT_EQ(written->GetInteger(u"nMinute", -1), local.tm_min);
    EXPECT_EQ(written->GetInteger(u"nSecond", -1), local.tm_sec);
    // The stat call is used for the modification time alone, so the creation time is only checked
    // for a plausible year.
    EXPECT_GE(created->GetInteger(u"nYear", -1), 2000);
    // Opening a memory file replaces the disk file, so the next call has no stamps to read and
    // answers 1.
    ASSERT_EQ(file->OpenMemory(0), QOR_SUCCESS);
    EXPECT_EQ(Call(u"GetFileTime"), 1);
}

// The save-file members over a memory File: an object with its title into destinations, a
// context restored to where it was saved, and dumps written into the File.
TEST_F(FileMembersTest, SaveFileMembersAndDumps) {
    ZUNObject* table = ZUNReference::Follow(Global(u"table"));
    ZUNObject* copy = ZUNReference::Follow(Global(u"copy"));
    ASSERT_NE(table, nullptr);
    ASSERT_NE(copy, nullptr);
    ZUNInteger capacity(0);
    EXPECT_EQ(Call(u"CreateMemoryFile", {&capacity}), 0);
    ZUNString title(u"見出し");
    EXPECT_EQ(Call(u"SaveObject", {table, &title}), 0);
    ZUNInteger start(0);
    // Saving leaves the position behind the written object, so the File must be rewound before
    // anything is loaded.
    EXPECT_EQ(Call(u"Seek", {&start}), 0);
    ZUNString readTitle;
    EXPECT_EQ(Call(u"LoadContextTitle", {&readTitle}), 0);
    EXPECT_EQ(std::u16string(readTitle.text.GetBuffer()), u"見出し");
    // Because reading the title does not move the position, LoadObject below can start at the same
    // place without another seek.
    EXPECT_EQ(Call(u"GetPosition"), 0) << "the title leaves the File where it was";
    // The two tables have to differ first, or the equality after LoadObject would prove nothing.
    EXPECT_NE(Dump(copy), Dump(table));
    EXPECT_EQ(Call(u"LoadObject", {copy}), 0);
    EXPECT_EQ(Dump(copy), Dump(table));
    std::string message;
    EXPECT_EQ(Call(u"SaveObject", {}, &message), INT64_MIN);
    EXPECT_EQ(message, ZUNMessage(ZUNMessageId::ArgumentCount));

    // A context saved, changed, and loaded again from the File.
    EXPECT_EQ(Call(u"CreateMemoryFile"), 0);
    // Saved before Text has run, so the stored value of written is 0.
    EXPECT_EQ(Call(u"SaveContext"), 0);
    EXPECT_EQ(Call(u"Seek", {&start}), 0);
    // The File f is itself a global of the context about to be loaded, so the saved bytes move to
    // a separate File that no global refers to. From here Call and Bytes work on that one.
    ZUNFile* reader = file;
    file = DynamicCastToFile(ZUNFile::Create(context.get()));
    ASSERT_NE(file, nullptr);
    // Owns the new File until the test body ends; file only borrows it.
    std::unique_ptr<ZUNFile> holder(file);
    ASSERT_EQ(file->OpenMemory(0), QOR_SUCCESS);
    // Copied out now because Text, run below, opens a.txt on f and so replaces the memory file
    // that holds the saved context.
    const std::string saved = [&] {
        const auto length = unsigned(reader->GetFileLength());
        return std::string(static_cast<const char*>(reader->LockMemory(0, length, 0)), length);
    }();
    file->GetCurrentFile()->Write(saved.data(), unsigned(saved.size()));
    // Writing left the position at the end, and LoadContext reads from the current one.
    file->SeekFile(0, QOR_SEEK_BEGIN);
    // Changes written from 0 to 7, so that loading the context has something to undo.
    ASSERT_EQ(RunFunction(u"Text"), "");
    EXPECT_EQ(Integer(u"written"), 7);
    EXPECT_EQ(Call(u"LoadContext"), 0);
    EXPECT_EQ(Integer(u"written"), 0) << "the global as it was saved";
    EXPECT_EQ(file->GetCurrentFile(), nullptr) << "LoadContext closes the File";

    // Dumps go into the File.
    EXPECT_EQ(Call(u"DumpObject", {&title}), 1) << "no file open";
    ASSERT_EQ(file->OpenMemory(0), QOR_SUCCESS);
    // DumpObject answered 1 above because LoadContext had closed the File; with a memory file open
    // it writes exactly the bytes that the native dump gives.
    EXPECT_EQ(Call(u"DumpObject", {&title}), 0);
    EXPECT_EQ(Bytes(), Dump(&title));
    EXPECT_EQ(Call(u"DumpContext"), 0);
    // The context's dump is added after the object's, so the file must have grown.
    EXPECT_GT(Bytes().size(), Dump(&title).size());
}

// The names of the Array's elements, sorted.
std::vector<std::string> Names(ZUNArray& array) {
    std::vector<std::string> names;
    for (unsigned i = 0; i < array.elements.GetCount(); ++i) {
        auto* name = DynamicCastToString(array.elements.GetAt(i));
        // An element that is not a String becomes "?", so a wrong type shows in the comparison
        // instead of crashing it.
        names.push_back(name ? EString(name->text.GetBuffer()).GetBuffer() : "?");
    }
    // Directory listings come in no fixed order, so they are sorted before being compared.
    std::sort(names.begin(), names.end());
    return names;
}

// Renames, deletes and listings stay beneath the base folder; a name leading out, through a
// link or as an absolute path changes nothing outside it.
TEST_F(FileMembersTest, PathMembersRenameDeleteAndListBeneathTheBaseFolder) {
    namespace fs = std::filesystem;
    const fs::path base = folder.Path();
    // A second folder beside the base folder, holding one file that must survive every call below.
    kmwtest::TemporaryFolder outside;
    const fs::path victim = fs::path(outside.Path()) / "victim.txt";
    std::ofstream(victim) << "keep";
    fs::create_directories(base / "sub" / "deep");
    // Each file contains its own name, so its first byte later tells whether it has replaced
    // another file.
    for (const char* name : {"one.txt", "two.txt", "three.dat", "sub/four.txt"})
        std::ofstream(base / name) << name;
    fs::create_directory_symlink(outside.Path(), base / "out");
    // The base folder's own parent, seen from inside.
    const std::string up = "../" + fs::path(outside.Path()).filename().string() + "/victim.txt";
    fs::create_symlink("../" + fs::path(outside.Path()).filename().string(), base / "sub" / "up");

    auto text = [](const std::string& value) {
        return std::make_unique<ZUNString>(EWideString(value.c_str()).GetBuffer());
    };
    // Answers the member's status, 0 for done and 1 for refused. The two strings are lent for the
    // call and freed on return.
    auto rename = [&](const std::string& from, const std::string& to) {
        auto a = text(from), b = text(to);
        return Call(u"Rename", {a.get(), b.get()});
    };
    auto* files = new ZUNArray;
    auto* folders = new ZUNArray;
    // An element already in place shows that FindFile adds to the Array and does not clear it.
    files->StoreAt(0, new ZUNString(u"kept"));
    auto pattern = text("*.txt"), everything = text("*"), subFolder = text("sub/*");
    // The listing is not recursive: sub/four.txt matches the ending but lies in a subfolder, so it
    // is absent.
    EXPECT_EQ(Call(u"FindFile", {files, pattern.get()}), 0);
    EXPECT_EQ(Names(*files), (std::vector<std::string>{"kept", "one.txt", "two.txt"}))
        << "appended after what was there";
    EXPECT_EQ(Call(u"FindDirectory", {folders, everything.get()}), 0);
    EXPECT_EQ(Names(*folders), (std::vector<std::string>{"sub"})) << "no dot, no dot-dot, no link";
    // The finds append, so the Array is emptied to see the second listing alone.
    folders->elements.DeleteAll();
    EXPECT_EQ(Call(u"FindDirectory", {folders, subFolder.get()}), 0);
    // The bare name comes back, without the "sub/" of the pattern.
    EXPECT_EQ(Names(*folders), (std::vector<std::string>{"deep"}));
    std::string message;
    ZUNInteger number(1);
    EXPECT_EQ(Call(u"FindFile", {&number, pattern.get()}, &message), INT64_MIN);
    EXPECT_EQ(message, "Array オブジェクトが指定されていません。");

    // Rename also moves a file between folders beneath the base folder.
    EXPECT_EQ(rename("one.txt", "sub/uno.txt"), 0);
    EXPECT_TRUE(fs::exists(base / "sub" / "uno.txt"));
    EXPECT_EQ(rename("nothing.txt", "x.txt"), 1) << "a missing name";
    EXPECT_EQ(rename("two.txt", ""), 0) << "an empty new name deletes";
    EXPECT_FALSE(fs::exists(base / "two.txt"));

    const std::string absolute = victim.string();
    // Each name is tried as the file to take, the file to delete and the place to put one. Every
    // attempt must answer 1 and leave three.dat where it is, since later steps still rename it.
    for (const std::string& out :
         {up, std::string("out/victim.txt"), std::string("sub/up/victim.txt")}) {
        SCOPED_TRACE(out);
        EXPECT_EQ(rename(out, "stolen.txt"), 1);
        EXPECT_EQ(rename(out, ""), 1);
        EXPECT_EQ(rename("three.dat", out), 1);
        auto* found = new ZUNArray;
        auto outPattern = text(fs::path(out).parent_path().string() + "/*");
        // A search that leads outside is no error: it answers 0 and adds nothing.
        EXPECT_EQ(Call(u"FindFile", {found, outPattern.get()}), 0);
        EXPECT_EQ(found->elements.GetCount(), 0u);
        context->ReleaseObject(found);
        auto name = text(out);
        EXPECT_EQ(Call(u"IsExisting", {name.get()}), 0);
    }
    EXPECT_TRUE(fs::exists(victim)) << "nothing outside changed";
    EXPECT_TRUE(fs::exists(base / "three.dat"));
    EXPECT_FALSE(fs::exists(base / "stolen.txt"));
    // Counts the entries of the outside folder: one, the victim, so no rename has put a file
    // there.
    EXPECT_EQ(std::distance(fs::directory_iterator(outside.Path()), fs::directory_iterator()), 1);

    // An absolute name the environment does not allow is cut to its last part: it names a
    // file of the base folder.
    auto name = text(absolute);
    // Cut to victim.txt, the name is looked for in the base folder, which has no such file yet,
    // though the outside one exists.
    EXPECT_EQ(Call(u"IsExisting", {name.get()}), 0);
    // three.dat becomes victim.txt in the base folder, and the next rename takes it from there to
    // moved.txt. The same absolute text therefore works as destination and as source.
    EXPECT_EQ(rename("three.dat", absolute), 0);
    EXPECT_TRUE(fs::exists(base / "victim.txt"));
    EXPECT_EQ(rename(absolute, "moved.txt"), 0);
    EXPECT_TRUE(fs::exists(base / "moved.txt"));
    EXPECT_EQ(rename(absolute, ""), 1) << "gone from the base folder";
    EXPECT_TRUE(fs::exists(victim));
    // The file was written as "keep". Had three.dat replaced it, the first byte would be 't'.
    EXPECT_EQ(std::ifstream(victim).rdbuf()->sgetc(), 'k') << "untouched";

    // The full path of a name: the path macros expanded, nothing else.
    ASSERT_EQ(environment.SetPathMacro(u"data", u"/srv/data"), 0);
    auto macro = text("$(data)/x.txt"), plain = text("../x.txt");
    EXPECT_EQ(Text(u"FilterFilePath", {macro.get()}), "/srv/data/x.txt");
    // FilterFilePath only expands macros: it leaves the leading ".." alone, so its answer is no
    // sign that a name stays beneath the base folder.
    EXPECT_EQ(Text(u"FilterFilePath", {plain.get()}), "../x.txt");
    // Without an environment there are no macros to look up, and the text comes back unchanged.
    // The pointer is put back before the Arrays are released through the context.
    context->environment = nullptr;
    EXPECT_EQ(Text(u"FilterFilePath", {macro.get()}), "$(data)/x.txt") << "no environment";
    context->environment = &environment;
    context->ReleaseObject(files);
    context->ReleaseObject(folders);
}

} // namespace
} // namespace librarytest
