// The Setup's members of the system services, called from scripts as an install script
// would, under a home and XDG folders of the test's own.
#include "../LibraryTestSupport.h"

#include "script/library/ZUNLibraryCasts.h"
#include "script/library/file/ZUNFile.h"
#include "script/library/install/ZUNSetup.h"
#include "script/runtime/program/ZUNStructure.h"
#include "script/runtime/values/ZUNReference.h"
#include "script/runtime/values/ZUNString.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <unistd.h>

namespace librarytest {
namespace {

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
                            u"";

class SetupMembers : public LibraryTest {
protected:
    void SetUp() override {
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"}) {
            const char* value = std::getenv(name);
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        const std::string home = folder.Path();
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
        setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
        ASSERT_EQ(Run(kProgram, {u"first", u"second", u"third", u"missing", u"refused", u"after",
                                 u"gone", u"started", u"waited", u"coded", u"reboot",
                                 u"rebooted", u"registered", u"read", u"wrong", u"crc", u"sum", u"planned", u"measured", u"logRead"}),
                  "");
    }
    void TearDown() override {
        context.reset();
        for (const auto& [name, value] : saved_) {
            if (value)
                setenv(name, value->c_str(), 1);
            else
                unsetenv(name);
        }
    }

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
    std::string Text(const char16_t* name) {
        ZUNString* string = DynamicCastToString(ZUNReference::Follow(Global(name)));
        EWideString wide;
        if (!string || string->ConvertToString(&wide) || !wide.GetBuffer())
            return "";
        const EString narrow(wide.GetBuffer());
        return narrow.GetBuffer() ? narrow.GetBuffer() : "";
    }

    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

} // namespace

TEST_F(SetupMembers, BootCheckHoldsTheNameAgainstAnotherSetup) {
    ASSERT_EQ(Call(u"Instance"), "");
    EXPECT_EQ(Integer(u"first"), 0);
    EXPECT_EQ(Integer(u"second"), -1);
    EXPECT_EQ(Integer(u"third"), 0) << "released";
}

TEST_F(SetupMembers, SingleValuesOfAMissingKeyAnswerDefaultsAndCreateNothing) {
    ASSERT_EQ(Call(u"Registry"), "");
    EXPECT_EQ(Integer(u"missing"), 12);
    EXPECT_EQ(Integer(u"refused"), 1);
    EXPECT_EQ(Integer(u"after"), 0);
    EXPECT_EQ(Text(u"text"), "既定");
    EXPECT_EQ(Integer(u"gone"), 1) << "there was no entry to delete";
}

TEST_F(SetupMembers, RegisteringWithAnEmptyPublisherKeepsTheOldOne) {
    auto* info = DynamicCastToStructure(ZUNReference::Follow(Global(u"info")));
    auto* back = DynamicCastToStructure(ZUNReference::Follow(Global(u"back")));
    ASSERT_NE(info, nullptr);
    ASSERT_NE(back, nullptr);
    info->SetStringMember(u"strDisplayName", u"ビューア");
    info->SetStringMember(u"strPublisher", u"Varok");
    ASSERT_EQ(Call(u"Register"), "");
    EXPECT_EQ(Integer(u"registered"), 0);
    info->SetStringMember(u"strDisplayName", u"ビューア 2");
    info->SetStringMember(u"strPublisher", u"");
    ASSERT_EQ(Call(u"Register"), "");
    ASSERT_EQ(Call(u"ReadBack"), "");
    EXPECT_EQ(Integer(u"read"), 0);
    EWideString text;
    back->GetStringMember(&text, u"strPublisher", u"");
    EXPECT_EQ(std::u16string(text.GetBuffer() ? text.GetBuffer() : u""), u"Varok");
    back->GetStringMember(&text, u"strDisplayName", u"");
    EXPECT_EQ(std::u16string(text.GetBuffer() ? text.GetBuffer() : u""), u"ビューア 2");
    EXPECT_EQ(Integer(u"wrong"), 1) << "a key name of two keys";
    EXPECT_EQ(Call(u"NotInfo"), "引数に UninstallInfo オブジェクトが指定されていません");
}

TEST_F(SetupMembers, ChecksumsOfATextAndOfAFileFromItsPosition) {
    ASSERT_EQ(Call(u"Checks"), "");
    EXPECT_EQ(Integer(u"crc"), 0x352441C2);
    EXPECT_EQ(Integer(u"sum"), 0x00636261);
    EXPECT_EQ(Text(u"text"), "900150983CD24FB0D6963F7D28E17F72");

    auto* file = DynamicCastToFile(ZUNReference::Follow(Global(u"f")));
    ASSERT_NE(file, nullptr);
    std::ofstream(folder.Path() + "/data.bin", std::ios::binary) << "abc";
    ASSERT_EQ(file->OpenFile(u"data.bin", 0x12, context.get()), QOR_SUCCESS);
    ASSERT_EQ(Call(u"FileDigest"), "");
    EXPECT_EQ(Text(u"text"), "900150983CD24FB0D6963F7D28E17F72");
    ASSERT_EQ(Call(u"FileDigest"), "");
    EXPECT_EQ(Text(u"text"), "D41D8CD98F00B204E9800998ECF8427E") << "the File is at its end";
    file->CloseAll();
    EXPECT_EQ(Call(u"FileCrc"), "文字列型引数に不正な型のオブジェクトが渡されました。")
        << "a closed File";
}

TEST_F(SetupMembers, APlanFromADirectoryTreeMeasuresItsFiles) {
    std::filesystem::create_directories(folder.Path() + "/src/sub");
    std::ofstream(folder.Path() + "/src/a.txt") << "12345";
    std::ofstream(folder.Path() + "/src/sub/b.txt") << std::string(1000, 'x');
    auto* setup = dynamic_cast<ZUNSetup*>(ZUNReference::Follow(Global(u"s")));
    ASSERT_NE(setup, nullptr);
    ASSERT_EQ(chdir(folder.Path().c_str()), 0);
    const std::string called = Call(u"Plan");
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

TEST_F(SetupMembers, ProcessesStartWithoutAShell) {
    testing::internal::CaptureStdout();
    ASSERT_EQ(Call(u"Process"), "");
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(Integer(u"started"), 0);
    EXPECT_EQ(Integer(u"waited"), 0);
    EXPECT_EQ(printed, "a;b $(id) `id`\n");
    EXPECT_EQ(Integer(u"coded"), 0);
    auto* code = DynamicCastToInteger(ZUNReference::Follow(Global(u"code")));
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(code->value, 3);
}

TEST_F(SetupMembers, FoldersAndTheRestartAnswerAsTheServicesDo) {
    ASSERT_EQ(Call(u"Folders"), "");
    EXPECT_EQ(Text(u"text"), folder.Path() + "/.local/share");
    EXPECT_EQ(Integer(u"reboot"), 0);
    EXPECT_EQ(Integer(u"rebooted"), 0);
}

TEST_F(SetupMembers, WrongArgumentsAndUnknownNamesAnswerTheirMessages) {
    EXPECT_EQ(Call(u"NotOutputs"), "引数に Integer 型オブジェクトが指定されていません");
    auto* setup = ZUNReference::Follow(Global(u"s"));
    ASSERT_NE(setup, nullptr);
    int index = -1;
    EXPECT_STREQ(setup->QueryMemberFunction(context.get(), &index, u"NoSuchMember"),
                 "定義されていない関数を呼び出しています。");
    EXPECT_STREQ(setup->QueryMemberFunction(context.get(), &index, u"RebootWindows"), nullptr);
    EXPECT_EQ(index, 55);
    EPtrArray arguments;
    arguments.Add(setup);
    EXPECT_STREQ(setup->CallMemberFunction(context.get(), 56, &arguments),
                 "不正な関数を呼び出そうとしました。");
}

} // namespace librarytest
