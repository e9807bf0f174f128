// The Setup's members of the system services, called from scripts as an install script
// would, under a home and XDG folders of the test's own.
#include "../LibraryTestSupport.h"
#include "SetupHome.h"

#include "codec/HKOMAArchive.h"
#include "host/dialogbox.h"
#include "runtime/ERawFile.h"
#include "script/library/ZUNLibraryCasts.h"
#include "script/library/file/ZUNFile.h"
#include "script/library/install/ZUNSetup.h"
#include "script/runtime/program/ZUNStructure.h"
#include "script/runtime/values/ZUNReference.h"
#include "script/runtime/values/ZUNString.h"

#include <cstdlib>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <optional>
#include <unistd.h>

namespace librarytest {
namespace {

// Only declarations stand at the top level, and each test calls the one function it needs. Results
// go to globals, which the C++ side reads afterwards, so a function's values are there only once
// it has been called.
const char16_t kProgram[] = u"Structure UninstallInfo\n"
                            u"String strDisplayName\n"
                            u"String strPublisher\n"
                            u"String strVersionMajor\n"
                            u"EndStruct\n"
                            u"UninstallInfo info\n"
                            u"UninstallInfo back\n"
                            u"File f\n"
                            u"Setup s\n"
                            u"Setup other\n"
                            u"Variable Reference text\n"
                            u"Integer code\n"
                            u"Function void Instance()\n"
                            u" first = s.BootCheck(\"インストーラ\", 1)\n"
                            u" second = other.BootCheck(\"インストーラ\")\n"
                            u" s.ReleaseBootCheck()\n"
                            u" third = other.BootCheck(\"インストーラ\")\n"
                            u"EndFunc\n"
                            u"Function void Registry()\n"
                            u" missing = s.GetRegUninstallInteger32(\"Viewer\", \"Size\", 12)\n"
                            u" refused = s.SetRegUninstallInteger32(\"Viewer\", \"Size\", 5)\n"
                            u" after = s.GetRegUninstallInteger32(\"Viewer\", \"Size\")\n"
                            u" text ::= s.GetRegUninstallString(\"Viewer\", \"Name\", \"既定\")\n"
                            u" gone = s.UnRegisterUninstall(\"Viewer\")\n"
                            u"EndFunc\n"
                            u"Function void Register()\n"
                            u" registered = s.RegisterUninstall(\"Viewer\", info)\n"
                            u"EndFunc\n"
                            u"Function void ReadBack()\n"
                            u" read = s.GetUninstallInfo(\"Viewer\", back)\n"
                            u" wrong = s.GetUninstallInfo(\"..\\\\Viewer\", back)\n"
                            u"EndFunc\n"
                            u"Function void Checks()\n"
                            u" crc = s.CalcCRC32(\"abc\")\n"
                            u" sum = s.CheckSum32(\"abc\")\n"
                            u" text ::= s.MakeMD5Digest(\"abc\")\n"
                            u"EndFunc\n"
                            u"Function void FileDigest()\n"
                            u" text ::= s.MakeMD5Digest(f)\n"
                            u"EndFunc\n"
                            u"Function void FileCrc()\n"
                            u" crc = s.CalcCRC32(f)\n"
                            u"EndFunc\n"
                            u"Integer size\n"
                            u"Function void Plan()\n"
                            u" planned = s.AddInstallDirectoryTree(\"/dest\", \"src\")\n"
                            u" measured = s.MeasureInstallSize(size)\n"
                            u" logRead = s.ReadInstalledLog(\"missing.log\")\n"
                            u"EndFunc\n"
                            u"Function void Archive()\n"
                            u" archived = s.AddInstallArchiveDirectory(\"App/data.arc\", \"key\", 3)\n"
                            u"EndFunc\n"
                            u"Function void NotInfo()\n"
                            u" s.RegisterUninstall(\"Viewer\", \"x\")\n"
                            u"EndFunc\n"
                            u"Function void Process()\n"
                            u" started = s.ExecuteProcess(\"\", \"echo a;b $(id) `id`\")\n"
                            u" waited = s.GetExecuteExitCode()\n"
                            u" s.ExecuteProcess(\"\", \"sh -c \\\"exit 3\\\"\")\n"
                            u" coded = s.GetExecuteExitCode(-1, code)\n"
                            u"EndFunc\n"
                            u"Function void Folders()\n"
                            u" text ::= s.GetAppDataDirectory()\n"
                            u" reboot = s.IsNecessaryRebootToDelete()\n"
                            u" rebooted = s.RebootWindows()\n"
                            u"EndFunc\n"
                            u"Function void NotOutputs()\n"
                            u" s.GetDiskFreeSpace(\"/\", \"a\", \"b\", \"c\")\n"
                            u"EndFunc\n"
                            u"Function void EmptyReference()\n"
                            u" s.GetLastErrorMsg(text)\n"
                            u"EndFunc\n"
                            u"";

// Scripts run under a home of the test's own.
class SetupScript : public LibraryTest {
protected:
    // The variables have to be in place before any script asks for a folder.
    void SetUp() override { home_.emplace(folder.Path()); }
    // The order matters: the context goes first, while the test's home is still set, and the old
    // variables come back after it. Left to the destructors it would be the other way round,
    // because members of this class are destroyed before those of its base.
    void TearDown() override {
        context.reset();
        home_.reset();
    }

    // Answers an empty string on success and the runtime's error text otherwise. A name that the
    // program does not define gives "no function", so a misspelt name cannot pass for success.
    std::string Call(const char16_t* function) {
        EPtrArray arguments;
        const auto* found = target->image.FindFunction(function);
        if (!found)
            return "no function";
        const char* message = context->CallFunction(found->address, &arguments);
        return message ? message : "";
    }
    std::int64_t Integer(const char16_t* name) {
        return compilertest::IntegerGlobal(target->image, name);
    }
    // A global that is no String, a failed conversion and a text without a buffer all answer an
    // empty string, so an empty result does not tell them apart.
    std::string Text(const char16_t* name) {
        ZUNString* string = DynamicCastToString(ZUNReference::Follow(Global(name)));
        EWideString wide;
        if (!string || string->ConvertToString(&wide) || !wide.GetBuffer())
            return "";
        const EString narrow(wide.GetBuffer());
        return narrow.GetBuffer() ? narrow.GetBuffer() : "";
    }

    // Optional, so that SetUp can create it and TearDown can drop it at a chosen moment.
    std::optional<ScopedSetupHome> home_;
};

class SetupMembers : public SetupScript {
protected:
    // Running the program compiles it and creates the globals. A fatal failure here keeps the
    // test's body from running, so the tests can count on an image and a context.
    void SetUp() override {
        SetupScript::SetUp();
        ASSERT_EQ(Run(kProgram, {u"first", u"second", u"third", u"missing", u"refused", u"after",
                                 u"gone", u"started", u"waited", u"coded", u"reboot",
                                 u"rebooted", u"registered", u"read", u"wrong", u"crc", u"sum", u"planned", u"measured", u"logRead", u"archived"}),
                  "");
    }
};

} // namespace

TEST_F(SetupMembers, BootCheckHoldsTheNameAgainstAnotherSetup) {
    ASSERT_EQ(Call(u"Instance"), "");
    EXPECT_EQ(Integer(u"first"), 0);
    // s still holds the name at this point, so the second Setup gets -1. It gets the name only
    // after ReleaseBootCheck.
    EXPECT_EQ(Integer(u"second"), -1);
    EXPECT_EQ(Integer(u"third"), 0) << "released";
}

TEST_F(SetupMembers, SingleValuesOfAMissingKeyAnswerDefaultsAndCreateNothing) {
    ASSERT_EQ(Call(u"Registry"), "");
    // 12 is the default that the script passed as the third argument.
    EXPECT_EQ(Integer(u"missing"), 12);
    // Writing a single value does not create the uninstall entry; without RegisterUninstall before
    // it the write is refused.
    EXPECT_EQ(Integer(u"refused"), 1);
    // The script passes no default here, so a missing value reads 0. A 5 would mean that the
    // refused write had gone through.
    EXPECT_EQ(Integer(u"after"), 0);
    EXPECT_EQ(Text(u"text"), "既定");
    EXPECT_EQ(Integer(u"gone"), 1) << "there was no entry to delete";
}

TEST_F(SetupMembers, RegisteringWithAnEmptyPublisherKeepsTheOldOne) {
    // These are the script's own structures, filled in and read from C++ between the calls.
    auto* info = DynamicCastToStructure(ZUNReference::Follow(Global(u"info")));
    auto* back = DynamicCastToStructure(ZUNReference::Follow(Global(u"back")));
    ASSERT_NE(info, nullptr);
    ASSERT_NE(back, nullptr);
    info->SetStringMember(u"strDisplayName", u"ビューア");
    info->SetStringMember(u"strPublisher", u"Varok");
    ASSERT_EQ(Call(u"Register"), "");
    EXPECT_EQ(Integer(u"registered"), 0);
    info->SetStringMember(u"strDisplayName", u"ビューア 2");
    // The second registration has a new name and an empty publisher, so the entry has to take the
    // one and leave the other as it was.
    info->SetStringMember(u"strPublisher", u"");
    ASSERT_EQ(Call(u"Register"), "");
    ASSERT_EQ(Call(u"ReadBack"), "");
    EXPECT_EQ(Integer(u"read"), 0);
    EWideString text;
    back->GetStringMember(&text, u"strPublisher", u"");
    // An empty text may have no buffer, and a u16string must not be made from a null pointer.
    EXPECT_EQ(std::u16string(text.GetBuffer() ? text.GetBuffer() : u""), u"Varok");
    back->GetStringMember(&text, u"strDisplayName", u"");
    EXPECT_EQ(std::u16string(text.GetBuffer() ? text.GetBuffer() : u""), u"ビューア 2");
    // The four backslashes in the C++ literal are two in the script and one in the name, so the
    // name asked for is ..\Viewer.
    EXPECT_EQ(Integer(u"wrong"), 1) << "a key name of two keys";
    EXPECT_EQ(Call(u"NotInfo"), "引数に UninstallInfo オブジェクトが指定されていません");
}

TEST_F(SetupMembers, ChecksumsOfATextAndOfAFileFromItsPosition) {
    ASSERT_EQ(Call(u"Checks"), "");
    EXPECT_EQ(Integer(u"crc"), 0x352441C2);
    // The bytes are added as one little-endian word: 0x61 for a, 0x62 shifted by 8 and 0x63
    // shifted by 16 give 0x00636261.
    EXPECT_EQ(Integer(u"sum"), 0x00636261);
    // The digest comes in capital letters. Md5sum further down converts the tool's output to
    // match.
    EXPECT_EQ(Text(u"text"), "900150983CD24FB0D6963F7D28E17F72");

    auto* file = DynamicCastToFile(ZUNReference::Follow(Global(u"f")));
    ASSERT_NE(file, nullptr);
    std::ofstream(folder.Path() + "/data.bin", std::ios::binary) << "abc";
    ASSERT_EQ(file->OpenFile(u"data.bin", 0x12, context.get()), QOR_SUCCESS);
    ASSERT_EQ(Call(u"FileDigest"), "");
    EXPECT_EQ(Text(u"text"), "900150983CD24FB0D6963F7D28E17F72");
    // The digest starts at the File's position, and the call before has read to the end. This one
    // covers no bytes at all, so the result is the MD5 of an empty input.
    ASSERT_EQ(Call(u"FileDigest"), "");
    EXPECT_EQ(Text(u"text"), "D41D8CD98F00B204E9800998ECF8427E") << "the File is at its end";
    file->CloseAll();
    EXPECT_EQ(Call(u"FileCrc"), "文字列型引数に不正な型のオブジェクトが渡されました。")
        << "a closed File";
}

TEST_F(SetupMembers, APlanFromADirectoryTreeMeasuresItsFiles) {
    std::filesystem::create_directories(folder.Path() + "/src/sub");
    std::ofstream(folder.Path() + "/src/a.txt") << "12345";
    // 5 bytes in a.txt and 1000 in the subfolder's b.txt make the 1005 expected below, so a tree
    // walk that stays in the top folder would give 5.
    std::ofstream(folder.Path() + "/src/sub/b.txt") << std::string(1000, 'x');
    auto* setup = dynamic_cast<ZUNSetup*>(ZUNReference::Follow(Global(u"s")));
    ASSERT_NE(setup, nullptr);
    // The script names its source folder as the relative "src", which is looked up from the
    // process's current folder.
    ASSERT_EQ(chdir(folder.Path().c_str()), 0);
    const std::string called = Call(u"Plan");
    // The folder is changed back before the script's message is checked, because a failed ASSERT
    // returns at once and would leave the process in the test's folder.
    ASSERT_EQ(chdir("/"), 0);
    ASSERT_EQ(called, "");
    EXPECT_EQ(Integer(u"planned"), 0);
    EXPECT_EQ(Integer(u"measured"), 0);
    auto* size = DynamicCastToInteger(ZUNReference::Follow(Global(u"size")));
    ASSERT_NE(size, nullptr);
    EXPECT_EQ(size->value, 1005);
    EXPECT_EQ(setup->totalSize, 1005u);
    EXPECT_EQ(Integer(u"logRead"), 1) << "no such log";
}

TEST_F(SetupMembers, AnArchiveDirectoryWithFlagsThreeIsCompressedAndScrambled) {
    auto* setup = dynamic_cast<ZUNSetup*>(ZUNReference::Follow(Global(u"s")));
    ASSERT_NE(setup, nullptr);
    ASSERT_EQ(Call(u"Archive"), "");
    EXPECT_EQ(Integer(u"archived"), 0);
    EDescription* root = setup->installPlan.GetContentAt(0);
    // The root is tested in the same condition, so a plan without content fails here and is not
    // dereferenced on the next line.
    ASSERT_TRUE(root && root->GetContentCount() == 1);
    // The top bit is set, so as a signed 32-bit number the value is -1073741808. The cast compares
    // just the 32 bits, whatever the sign.
    EXPECT_EQ(std::uint32_t(root->GetContentAt(0)->GetAttrInteger(u"encoding_type", 0)), 0xC0000010u);
}

TEST_F(SetupMembers, ProcessesStartWithoutAShell) {
    // The capture redirects the process's standard output, which child processes inherit. The
    // script waits for each child, so the text is complete when it is collected.
    testing::internal::CaptureStdout();
    ASSERT_EQ(Call(u"Process"), "");
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(Integer(u"started"), 0);
    EXPECT_EQ(Integer(u"waited"), 0);
    // The semicolon, the $( ) and the backticks reach echo as plain text. A shell would have split
    // the line and run id.
    EXPECT_EQ(printed, "a;b $(id) `id`\n");
    EXPECT_EQ(Integer(u"coded"), 0);
    auto* code = DynamicCastToInteger(ZUNReference::Follow(Global(u"code")));
    ASSERT_NE(code, nullptr);
    // The return value only says that the wait succeeded; the child's own exit status comes back
    // through the second argument. The quoted part reaches sh as one argument, so the status is 3.
    EXPECT_EQ(code->value, 3);
}

TEST_F(SetupMembers, FoldersAndTheRestartAnswerAsTheServicesDo) {
    ASSERT_EQ(Call(u"Folders"), "");
    // This is the XDG_DATA_HOME that ScopedSetupHome set, so the answer follows the environment
    // and not the account's real home.
    EXPECT_EQ(Text(u"text"), folder.Path() + "/.local/share");
    EXPECT_EQ(Integer(u"reboot"), 0);
    EXPECT_EQ(Integer(u"rebooted"), 0);
}

TEST_F(SetupMembers, WrongArgumentsAndUnknownNamesAnswerTheirMessages) {
    // The script passes texts where the call has to write its numbers.
    EXPECT_EQ(Call(u"NotOutputs"), "引数に Integer 型オブジェクトが指定されていません");
    EXPECT_EQ(Call(u"EmptyReference"), "引数に String オブジェクトが指定されていません")
        << "a Reference that holds nothing is no String";
    auto* setup = ZUNReference::Follow(Global(u"s"));
    ASSERT_NE(setup, nullptr);
    // -1 is no function's number, so the 55 expected below must come from the successful query.
    int index = -1;
    EXPECT_STREQ(setup->QueryMemberFunction(context.get(), &index, u"NoSuchMember"),
                 "定義されていない関数を呼び出しています。");
    EXPECT_STREQ(setup->QueryMemberFunction(context.get(), &index, u"RebootWindows"), nullptr);
    EXPECT_EQ(index, 55);
    EPtrArray arguments;
    // The called object itself goes first in the argument list.
    arguments.Add(setup);
    // RebootWindows is number 55, and 56 is answered as no function.
    EXPECT_STREQ(setup->CallMemberFunction(context.get(), 56, &arguments),
                 "不正な関数を呼び出そうとしました。");
}

// An install script and an uninstall script as a product would ship them: a plan from a
// folder and a keyed archive, the run with its progress, shortcuts, the uninstall entry and
// the log; then the uninstall from that log.
const char16_t kInstallProgram[] =
    u"Structure UninstallInfo\n"
    u"String strDisplayName\n"
    u"String strPublisher\n"
    u"EndStruct\n"
    u"UninstallInfo info\n"
    u"Setup s\n"
    u"Setup u\n"
    u"File f\n"
    u"Variable Reference base\n"
    u"String dest := \"d\"\n"
    u"String source := \"s\"\n"
    u"String message := \"m\"\n"
    u"Variable Reference text\n"
    u"Variable Reference home\n"
    u"Variable Reference target\n"
    u"Integer total := 0\n"
    u"Integer size := 0\n"
    u"Integer options := 0\n"
    u"Function void Install()\n"
    u" home ::= s.GetAppDataDirectory()\n"
    u" base ::= home + \"/Viewer\"\n"
    u" early = s.InstallNextFile(dest, source)\n"
    u" idle = s.WaitForCurrentCopy(0)\n"
    u" planned = s.AddInstallDirectoryTree(\"App\", \"src\")\n"
    u" archived = s.AddInstallArchiveTree(\"App/data\", \"pack.arc\", \"key\")\n"
    u" outside = s.AddInstallFile(\"../escape\", \"src/a.txt\")\n"
    u" s.MeasureInstallSize(total)\n"
    u" chosen = s.CreateInstallationDialog(base, options, \"\")\n"
    u" begun = s.BeginInstall(base)\n"
    u" again = s.BeginInstall(base)\n"
    u" While s.IsFinishedInstall() == 0\n"
    u"  handed = s.InstallNextFile(dest, source)\n"
    u"  If handed == 0\n"
    u"   copies = copies + 1\n"
    u"   waited = waited + s.WaitForCurrentCopy(-1)\n"
    u"   failures = failures + s.GetLastErrorMsg(message)\n"
    u"   done = s.GetCurrentCopiedBytes(size)\n"
    u"   sizes = sizes + size\n"
    u"   s.SetInstallationDialogFileText(dest)\n"
    u"   s.SetInstallationDialogProgress(1000, s.GetTotalCopiedBytes() * 1000 / total)\n"
    u"  Else\n"
    u"   refusals = refusals + 1\n"
    u"   refusedStatus = s.GetLastErrorMsg(message)\n"
    u"  EndIf\n"
    u" EndWhile\n"
    u" between = s.WaitForCurrentCopy(0)\n"
    u" copied = s.GetTotalCopiedBytes(total)\n"
    u" madeFolder = s.InstallCreateDirectory(\"App/cache\")\n"
    u" target ::= base + \"/App/a.txt\"\n"
    u" desktop = s.InstallCreateShortcutFile(s.GetDesktopDirectory(), \"Viewer\", target)\n"
    u" menu = s.InstallCreateShortcutFile(s.GetStartMenuDirectory(), \"Viewer\", target, \"--open\")\n"
    u" elsewhere = s.InstallCreateShortcutFile(home + \"/nowhere\", \"Viewer\", target)\n"
    u" registered = s.RegisterUninstall(\"Viewer\", info)\n"
    u" written = s.WriteInstalledLog(\"install.log\")\n"
    u" ended = s.EndInstall()\n"
    u" canceled = s.IsInstallationDialogCanceled()\n"
    u" s.CloseInstallationDialog()\n"
    u"EndFunc\n"
    u"Function void LastError()\n"
    u" refusedStatus = s.GetLastErrorMsg(message)\n"
    u"EndFunc\n"
    u"Function void Digest()\n"
    u" text ::= s.MakeMD5Digest(f)\n"
    u"EndFunc\n"
    u"Function void Remove()\n"
    u" readLog = u.ReadInstalledLog(\"install.log\")\n"
    u" removed = u.Uninstall(base)\n"
    u" unregistered = u.UnRegisterUninstall(\"Viewer\")\n"
    u" reboot = u.IsNecessaryRebootToDelete()\n"
    u" rebooted = u.RebootWindows()\n"
    u"EndFunc\n";

// Collects what a command prints. The command goes through a shell, so callers put paths in single
// quotes. A nonzero exit status adds "<failed>" to the text, so a command that fails silently
// still spoils a comparison.
std::string Output(const std::string& command) {
    std::string text;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, pipe))
            text += buffer;
        if (pclose(pipe) != 0)
            text += "<failed>";
    }
    return text;
}

// The same seed gives the same bytes on each run, so a failure can be repeated. Different seeds
// keep the files distinct, so files that were swapped would show up in the digests.
std::string Random(std::size_t size, unsigned seed) {
    std::mt19937 engine(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(engine());
    return bytes;
}

class InstallScript : public SetupScript {
protected:
    void SetUp() override {
        SetupScript::SetUp();
        // The program is only loaded here. Install and Remove run later through Call, once the
        // files below exist.
        ASSERT_EQ(Run(kInstallProgram,
                      {u"early", u"idle", u"planned", u"archived", u"outside", u"begun", u"again",
                       u"copies", u"waited", u"failures", u"done", u"sizes", u"refusals",
                       u"refusedStatus", u"between", u"copied", u"madeFolder", u"desktop",
                       u"menu", u"registered", u"written", u"ended", u"readLog", u"removed",
                       u"unregistered", u"reboot", u"rebooted", u"handed", u"chosen", u"canceled", u"elsewhere"}),
                  "");
        const std::string root = folder.Path();
        // The folders come first, because an ofstream does not create them.
        std::filesystem::create_directories(root + "/src/sub/deep");
        std::filesystem::create_directories(root + "/original");
        // Sizes around the copy's 64 KB pieces, and an empty file.
        sources_ = {{"a.txt", "alpha"},
                    {"sub/b.bin", Random(65536 * 3 + 17, 1)},
                    {"sub/deep/c.bin", Random(65536, 2)},
                    {"empty.txt", ""}};
        for (const auto& [name, bytes] : sources_)
            std::ofstream(root + "/src/" + name, std::ios::binary) << bytes;
        // The keys are names as the archive spells them, with a backslash between folder and file.
        entries_ = {{"d.txt", "delta"}, {"img\\e.bin", Random(100000, 3)}};
        ERawFile file;
        ASSERT_EQ(file.Open((root + "/pack.arc").c_str(), QOR_FILE_CREATE | QOR_FILE_READ | QOR_FILE_WRITE),
                  QOR_SUCCESS);
        HKOMAArchive archive;
        // One list describes the archive's top level and the other the img folder. The second is
        // handed over when that folder is entered.
        HKOMAArchive::EFileEntryList list, img;
        list.AddEntry("d.txt", 0, HKOMA_ENCODING_BSHF_CRYPT);
        list.AddEntry("img", 0x10, 0);
        img.AddEntry("e.bin", 0, HKOMA_ENCODING_BSHF_CRYPT);
        ASSERT_EQ(archive.Open(&file, &list), QOR_SUCCESS);
        // An ASSERT inside the lambda leaves only the lambda. It still counts as a fatal failure
        // of SetUp, so the test's body does not run.
        const auto put = [&](const char* name, const std::string& bytes) {
            // The key has to be the one that the script passes to AddInstallArchiveTree.
            ASSERT_EQ(archive.DescendFile(name, "key", 0), QOR_SUCCESS);
            archive.Write(bytes.data(), unsigned(bytes.size()));
            ASSERT_EQ(archive.AscendFile(), QOR_SUCCESS);
        };
        put("d.txt", entries_["d.txt"]);
        // Entries go in between entering and leaving their folder, so e.bin has to be written
        // before AscendDirectory.
        ASSERT_EQ(archive.DescendDirectory("img", &img), QOR_SUCCESS);
        put("e.bin", entries_["img\\e.bin"]);
        ASSERT_EQ(archive.AscendDirectory(), QOR_SUCCESS);
        // The archive writes through the file, so it is closed first.
        archive.Close();
        file.Close();
        // The entries' bytes as files for md5sum.
        std::ofstream(root + "/original/d.txt", std::ios::binary) << entries_["d.txt"];
        std::ofstream(root + "/original/e.bin", std::ios::binary) << entries_["img\\e.bin"];
    }

    // The script names src, pack.arc and install.log by relative paths, so it runs inside the
    // test's folder and the process returns to / afterwards. The base class is named explicitly,
    // since a plain Call would call itself.
    std::string Call(const char16_t* function) {
        ChangeFolder(folder.Path());
        const std::string message = SetupScript::Call(function);
        ChangeFolder("/");
        return message;
    }
    static void ChangeFolder(const std::string& path) { EXPECT_EQ(chdir(path.c_str()), 0); }

    // The script's digest of an installed file, named as a script names it: from the
    // environment's base folder, the test's temporary folder.
    std::string ScriptDigest(const std::string& path) {
        auto* file = DynamicCastToFile(ZUNReference::Follow(Global(u"f")));
        // An installed App/a.txt becomes .local/share/Viewer/App/a.txt.
        const std::string name = std::filesystem::relative(path, folder.Path()).string();
        if (!file || file->OpenFile(EWideString(name.c_str()).GetBuffer(), 0x12, context.get()) != QOR_SUCCESS)
            return "<cannot open " + path + ">";
        const std::string called = SetupScript::Call(u"Digest");
        // Closed after each digest, so that the same File object can open the next path.
        file->CloseAll();
        // An error text is returned in place of the digest, so a failed comparison shows what went
        // wrong.
        return called.empty() ? Text(u"text") : called;
    }
    // The tool prints the digest, spaces and the path. The line is cut at the first space and put
    // in capitals, the form the script's digest has.
    static std::string Md5sum(const std::string& path) {
        std::string line = Output("md5sum '" + path + "'");
        line = line.substr(0, line.find(' '));
        for (char& c : line)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return line;
    }

    std::map<std::string, std::string> sources_, entries_;
};

TEST_F(InstallScript, InstallsAPlanAndUninstallsExactlyWhatItLogged) {
    auto* info = DynamicCastToStructure(ZUNReference::Follow(Global(u"info")));
    ASSERT_NE(info, nullptr);
    info->SetStringMember(u"strDisplayName", u"ビューア");
    // The user ticks both options and confirms.
    HostPressDialogButton(ZUNSetupDialog::kDesktop);
    HostPressDialogButton(ZUNSetupDialog::kMenu);
    HostPressDialogButton(IDOK);
    ASSERT_EQ(Call(u"Install"), "");
    EXPECT_EQ(Integer(u"chosen"), 0);
    // The script starts with 0; the desktop option adds 1 and the menu option 2.
    EXPECT_EQ(Integer(u"options"), 3);
    EXPECT_EQ(Integer(u"canceled"), 0);
    const std::string root = folder.Path();
    const std::string base = root + "/.local/share/Viewer";
    // The script asks for the next file before BeginInstall, which must not start a copy.
    EXPECT_EQ(Integer(u"early"), 1) << "nothing begun";
    EXPECT_EQ(Integer(u"idle"), 4) << "nothing to wait for";
    EXPECT_EQ(Integer(u"planned"), 0);
    EXPECT_EQ(Integer(u"archived"), 0);
    EXPECT_EQ(Integer(u"begun"), 0);
    EXPECT_EQ(Integer(u"again"), 1) << "a run is active";
    // Four files from the source folder and two entries from the archive.
    EXPECT_EQ(Integer(u"copies"), 6);
    EXPECT_EQ(Integer(u"waited"), 0);
    EXPECT_EQ(Integer(u"failures"), 0);
    EXPECT_EQ(Integer(u"refusals"), 2)
        << "the plan's ../escape, and the call that climbs out of the archive's nested folder";
    EXPECT_EQ(Call(u"LastError"), "");
    // The refused files come through InstallNextFile and start no copy, so the status is still the
    // 0 of the last copy that ran.
    EXPECT_EQ(Integer(u"refusedStatus"), 0) << "a refusal keeps the last copy's status";
    // The message has the path as it was put together: the base, then ../escape. Resolved, that is
    // .local/share/escape, which is why that place is checked next.
    EXPECT_EQ(Text(u"message"), base + "/../escape を開けませんでした。");
    EXPECT_FALSE(std::filesystem::exists(root + "/.local/share/escape"));
    // The same call answered 4 before the run began. Now a run is active with no copy under way,
    // and the answer is 0.
    EXPECT_EQ(Integer(u"between"), 0) << "a run and no copy";
    std::int64_t bytes = 0;
    for (const auto& [name, content] : sources_)
        bytes += std::int64_t(content.size());
    for (const auto& [name, content] : entries_)
        bytes += std::int64_t(content.size());
    // The sources have 262166 bytes and the entries 100005, together 362171. The check guards
    // against empty test data, with which the sums below would prove little.
    ASSERT_GT(bytes, 300000);
    EXPECT_EQ(Integer(u"sizes"), bytes) << "each file's size as it was copied";
    EXPECT_EQ(Integer(u"copied"), bytes);
    // The extra 5 bytes are src/a.txt, planned a second time as ../escape: measured with the plan,
    // but never copied.
    EXPECT_EQ(DynamicCastToInteger(ZUNReference::Follow(Global(u"total")))->value, bytes + 5)
        << "the plan measured with its refused a.txt";
    // The script's digest of each installed file is compared with md5sum's of its source, so the
    // content is checked by an independent tool.
    for (const auto& [name, content] : sources_)
        EXPECT_EQ(ScriptDigest(base + "/App/" + name), Md5sum(root + "/src/" + name)) << name;
    EXPECT_EQ(ScriptDigest(base + "/App/data/d.txt"), Md5sum(root + "/original/d.txt"));
    // The archive's img\e.bin has to arrive as a file in a folder named img.
    EXPECT_EQ(ScriptDigest(base + "/App/data/img/e.bin"), Md5sum(root + "/original/e.bin"));
    EXPECT_TRUE(std::filesystem::is_directory(base + "/App/cache"));
    EXPECT_EQ(Integer(u"desktop"), 0);
    EXPECT_EQ(Integer(u"menu"), 0);
    // Both places are outside the install base, under the test's home and its XDG data folder.
    const std::string shortcuts[] = {root + "/Desktop/Viewer.desktop",
                                     root + "/.local/share/applications/Viewer.desktop"};
    for (const std::string& shortcut : shortcuts) {
        ASSERT_TRUE(std::filesystem::exists(shortcut)) << shortcut;
        // The tool prints nothing for a valid file. Its error output is joined in, so a complaint
        // appears in the failed comparison.
        EXPECT_EQ(Output("desktop-file-validate '" + shortcut + "' 2>&1"), "") << shortcut;
    }
    EXPECT_EQ(Integer(u"elsewhere"), 1) << "only the desktop and menu folders are made";
    EXPECT_FALSE(std::filesystem::exists(root + "/.local/share/nowhere"));
    EXPECT_EQ(Integer(u"registered"), 0);
    EXPECT_EQ(Integer(u"written"), 0);
    EXPECT_EQ(Integer(u"ended"), 0);

    // The user adds a file of their own; a link out of the base sits in the log's place.
    std::ofstream(base + "/App/notes.txt") << "mine";
    std::ofstream(root + "/outside.txt") << "keep";
    std::filesystem::remove(base + "/App/sub/deep/c.bin");
    // The log still lists c.bin, but a link to a file outside the base now has that name.
    // Uninstalling must neither follow the link nor remove it in place of the installed file.
    std::filesystem::create_symlink(root + "/outside.txt", base + "/App/sub/deep/c.bin");
    // Remove works with u, a Setup that took no part in the install, so the log is all it knows of
    // what was installed.
    ASSERT_EQ(Call(u"Remove"), "");
    EXPECT_EQ(Integer(u"readLog"), 0);
    EXPECT_EQ(Integer(u"removed"), 0);
    EXPECT_EQ(Integer(u"unregistered"), 0);
    EXPECT_EQ(Integer(u"reboot"), 0);
    EXPECT_EQ(Integer(u"rebooted"), 0);
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(base))
        left.push_back(entry.path().string().substr(base.size()));
    // The iterator gives entries in no fixed order, so they are sorted for the comparison.
    std::sort(left.begin(), left.end());
    // App/cache and App/data are gone, so logged folders are removed once they are empty. App/sub
    // and App/sub/deep remain only because the link is still inside.
    EXPECT_EQ(left, (std::vector<std::string>{"/App", "/App/notes.txt", "/App/sub", "/App/sub/deep",
                                              "/App/sub/deep/c.bin"}))
        << "the user's file and the link stay, and the folders holding them";
    EXPECT_TRUE(std::filesystem::exists(root + "/outside.txt"));
    // The shortcuts have to go as well, although they are outside the base that was handed to
    // Uninstall.
    for (const std::string& shortcut : shortcuts)
        EXPECT_FALSE(std::filesystem::exists(shortcut)) << shortcut;
}

} // namespace librarytest
