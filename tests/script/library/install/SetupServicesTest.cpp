// The Setup object's system services, as a new user meets them: a home and XDG folders of
// the test's own, no administrator rights.
#include "script/library/install/ZUNSetup.h"
#include "script/library/install/ZUNSetupServices.h"

#include "host/shell.h"
#include "runtime/ERegistryKey.h"
#include "support/SelfProcess.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// HOME and the XDG folders inside a temporary folder, restored afterwards.
class SetupServices : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(folder_.Path().empty());
        for (const char* name : kVariables) {
            // The value is copied into a string at once, since a later setenv may invalidate the
            // pointer from getenv. An unset variable is kept as nullopt, apart from one that is
            // set but empty.
            const char* value = std::getenv(name);
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        const std::string& home = folder_.Path();
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
        setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (home + "/run").c_str(), 1);
        // Unset so that folders from the session running the tests cannot lead outside the
        // temporary folder.
        unsetenv("XDG_CACHE_HOME");
        unsetenv("XDG_DESKTOP_DIR");
        // Only the runtime folder is made up front; the configuration and data folders are just
        // named.
        std::filesystem::create_directories(home + "/run");
    }
    void TearDown() override {
        // Variables that were not set before are removed again, not set to "". If SetUp stopped at
        // its first check, the list is empty and nothing changes.
        for (const auto& [name, value] : saved_) {
            if (value)
                setenv(name, value->c_str(), 1);
            else
                unsetenv(name);
        }
    }

    static constexpr const char* kVariables[] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                                                 "XDG_RUNTIME_DIR", "XDG_CACHE_HOME",
                                                 "XDG_DESKTOP_DIR"};
    kmwtest::TemporaryFolder folder_;
    // The names point into kVariables, which is static, so they stay valid; only the values need
    // copies.
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// A null buffer becomes "", so that std::string is never built from a null pointer.
std::string Narrow(const EWideString& text) {
    const EString narrow(text.GetBuffer() ? text.GetBuffer() : u"");
    return narrow.GetBuffer() ? narrow.GetBuffer() : "";
}

std::string Narrow(const EString& text) {
    return text.GetBuffer() ? text.GetBuffer() : "";
}

// Runs the command through the shell and gathers its standard output in blocks of up to 4096
// bytes. The exit status is dropped and a failed start gives "", so callers notice a failure only
// when they parse the text.
std::string Output(const std::string& command) {
    std::string text;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return text;
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        text.append(buffer, got);
    pclose(pipe);
    return text;
}

} // namespace

TEST_F(SetupServices, SingleInstanceHoldsAgainstAnotherObjectAndAnotherProcess) {
    // Two objects in one process must exclude each other just as two processes do. The answer is
    // true when the name is already held; the second argument says whether to take it or merely to
    // probe.
    ZUNSetup first;
    ZUNSetup second;
    EXPECT_FALSE(first.CheckSingleInstance("インストーラ/1", false)) << "nobody holds it yet";
    EXPECT_FALSE(second.CheckSingleInstance("インストーラ/1", false))
        << "a probe never holds the name";
    EXPECT_FALSE(first.CheckSingleInstance("インストーラ/1", true));
    EXPECT_TRUE(second.CheckSingleInstance("インストーラ/1", false));
    EXPECT_TRUE(second.CheckSingleInstance("インストーラ/1", true));
    EXPECT_FALSE(second.CheckSingleInstance("インストーラ/2", false)) << "names stay apart";

    // The child gets the same HOME and runtime folder, so both processes look for the name in the
    // same place. The first variable also turns the child test from a skip into a check.
    const std::vector<std::pair<std::string, std::string>> child = {
        {"KMW_SETUP_INSTANCE_CHILD", "held"}, {"HOME", folder_.Path()},
        {"XDG_RUNTIME_DIR", folder_.Path() + "/run"}};
    // The filter runs only the child test, and its result arrives as the exit code, 0 for a pass.
    int process = kmwtest::StartSelf("SetupServicesChild.*", child);
    ASSERT_GT(process, 0);
    EXPECT_EQ(kmwtest::WaitForSelf(process), 0) << "the child sees the name held";

    // The second object's refused attempt to take the name must leave nothing behind: after this
    // release the child, too, has to find it free.
    first.ReleaseSingleInstance();
    EXPECT_FALSE(second.CheckSingleInstance("インストーラ/1", false));
    auto released = child;
    // Relies on the instance variable being the first entry of the list. With "free" the child
    // expects false.
    released[0].second = "free";
    process = kmwtest::StartSelf("SetupServicesChild.*", released);
    ASSERT_GT(process, 0);
    EXPECT_EQ(kmwtest::WaitForSelf(process), 0) << "the child finds the name free";
    {
        // The inner scope ends the keeper's life without a call to ReleaseSingleInstance, so its
        // destructor has to give the name up.
        ZUNSetup keeper;
        EXPECT_FALSE(keeper.CheckSingleInstance("インストーラ/1", true));
        EXPECT_TRUE(first.CheckSingleInstance("インストーラ/1", false));
    }
    EXPECT_FALSE(first.CheckSingleInstance("インストーラ/1", false)) << "its end lets go";
}

// Started by the test above; does nothing when run by itself.
TEST(SetupServicesChild, ReportsWhetherTheNameIsHeld) {
    const char* expected = std::getenv("KMW_SETUP_INSTANCE_CHILD");
    if (!expected)
        GTEST_SKIP() << "started by SetupServices.SingleInstanceHoldsAgainstAnotherObjectAndAnotherProcess";
    ZUNSetup setup;
    EXPECT_EQ(setup.CheckSingleInstance("インストーラ/1", false), std::string(expected) == "held");
}

TEST_F(SetupServices, FreeSpaceAgreesWithDf) {
    std::uint64_t free = 0, total = 0, totalFree = 0;
    ASSERT_EQ(QueryDiskFreeSpace(folder_.Path().c_str(), &free, &total, &totalFree), 0);
    // The -B1 option makes df print bytes, and tail drops the heading, leaving the two numbers
    // read below.
    std::istringstream df(Output("df -B1 --output=size,avail '" + folder_.Path() + "' | tail -1"));
    std::uint64_t dfSize = 0, dfAvailable = 0;
    ASSERT_TRUE(df >> dfSize >> dfAvailable);
    ASSERT_GT(total, 0u);
    EXPECT_EQ(total, dfSize);
    // Other processes write meanwhile.
    EXPECT_NEAR(static_cast<double>(free), static_cast<double>(dfAvailable), 64.0 * 1024 * 1024);
    // The space open to this user can be less than all free space, since a file system may reserve
    // blocks, but not more.
    EXPECT_GE(totalFree, free);
    EXPECT_EQ(QueryDiskFreeSpace((folder_.Path() + "/missing").c_str(), &free, &total, &totalFree),
              1);
    EString name;
    // The 7 is a marker: a query that fails must leave the caller's variable as it was.
    std::uint32_t serial = 7;
    EXPECT_EQ(QueryVolumeName("/", &name), 1);
    EXPECT_EQ(QueryVolumeSerialNumber("/", &serial), 1);
    EXPECT_EQ(serial, 7u);
}

TEST_F(SetupServices, InformationNamesNothingOfTheMachine) {
    EXPECT_EQ(Narrow(QueryWindowsProductId()), "");
    EXPECT_EQ(Narrow(QueryWindowsDirectory()), "");
    // Desktop falls back to HOME because XDG_DESKTOP_DIR is unset, while Programs and AppData
    // follow XDG_DATA_HOME. A folder with no counterpart, such as Fonts, gives an empty text.
    EXPECT_EQ(Narrow(QueryShellFolder("Desktop")), folder_.Path() + "/Desktop");
    EXPECT_EQ(Narrow(QueryShellFolder("Programs")), folder_.Path() + "/.local/share/applications");
    EXPECT_EQ(Narrow(QueryShellFolder("AppData")), folder_.Path() + "/.local/share");
    EXPECT_EQ(Narrow(QueryShellFolder("Fonts")), "");
    EXPECT_EQ(Narrow(QueryModulePath()), std::filesystem::read_symlink("/proc/self/exe").string());
}

TEST_F(SetupServices, UninstallEntriesAreWrittenReadAndDeleted) {
    UninstallEntry entry;
    entry.displayName = u"立体写真ビューア";
    entry.displayIcon = u"/opt/app/icon.png";
    entry.uninstallCommandLine = u"/opt/app/uninstall --all";
    entry.uninstallPath = u"/opt/app/uninstall";
    entry.installLocation = u"/opt/app";
    entry.publisher = u"Varok";
    entry.versionMajor = u"2";
    entry.versionMinor = u"10";
    ASSERT_EQ(WriteUninstallEntry("Viewer", entry), 0);

    // Only two fields are filled, and writing merges them into the stored entry: 2.10 becomes 2.11
    // because the empty versionMajor leaves the stored 2 alone.
    UninstallEntry update;
    update.displayName = u"Viewer 2.11";
    update.versionMinor = u"11";
    ASSERT_EQ(WriteUninstallEntry("Viewer", update), 0);
    UninstallEntry read;
    ASSERT_EQ(ReadUninstallEntry("Viewer", &read), 0);
    EXPECT_EQ(Narrow(read.displayName), "Viewer 2.11");
    EXPECT_EQ(Narrow(read.publisher), "Varok") << "an empty publisher keeps the old value";
    EXPECT_EQ(Narrow(read.installLocation), "/opt/app");
    EXPECT_EQ(Narrow(read.versionMajor), "2");
    EXPECT_EQ(Narrow(read.versionMinor), "11");

    // The values test sign and width: -5 must come back negative, and 1LL << 40, which is
    // 1099511627776, does not fit in 32 bits.
    EXPECT_EQ(WriteUninstallInteger32("Viewer", "EstimatedSize", -5), 0);
    EXPECT_EQ(WriteUninstallInteger64("Viewer", "Bytes", 1LL << 40), 0);
    EXPECT_EQ(WriteUninstallString("Viewer", "Comments", u"説明"), 0);
    // The defaults differ from the stored values, so a read that falls back to its default cannot
    // pass for a successful one.
    EXPECT_EQ(ReadUninstallInteger32("Viewer", "EstimatedSize", 0), -5);
    EXPECT_EQ(ReadUninstallInteger64("Viewer", "Bytes", 0), 1LL << 40);
    EXPECT_EQ(Narrow(ReadUninstallString("Viewer", "Comments", u"")), "説明");
    EXPECT_EQ(ReadUninstallInteger32("Viewer", "Absent", 9), 9);
    EXPECT_EQ(Narrow(ReadUninstallString("Viewer", "Absent", u"既定")), "既定");

    // The entry is a key of the user's own store, under the uninstall key.
    ERegistryKey key;
    // Reading through the registry class, past the uninstall functions, fixes where the entry lies
    // and under which value name: UninstallString holds the command line with its arguments, not
    // uninstallPath.
    ASSERT_EQ(key.OpenKey(HKEY_LOCAL_MACHINE,
                          "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Viewer",
                          KEY_READ),
              0);
    EXPECT_STREQ(key.GetString("UninstallString", "").GetBuffer(), "/opt/app/uninstall --all");
    key.CloseKey();
    // The machine-wide root is kept in a file below XDG_CONFIG_HOME, which is why no administrator
    // rights are needed.
    EXPECT_TRUE(std::filesystem::exists(folder_.Path() +
                                        "/.config/Varok-soft/HKEY_LOCAL_MACHINE.registry"));

    ASSERT_EQ(DeleteUninstallEntry("Viewer"), 0);
    // Only the result counts here, as read still holds the fields from the earlier successful
    // call.
    EXPECT_EQ(ReadUninstallEntry("Viewer", &read), 1);
    EXPECT_EQ(ReadUninstallInteger32("Viewer", "EstimatedSize", 3), 3) << "a missing key: defaults";
    EXPECT_EQ(WriteUninstallInteger32("Viewer", "EstimatedSize", 1), 1)
        << "single values never create the key";
    // Asked again to show that the refused write did not bring the entry back.
    EXPECT_EQ(ReadUninstallEntry("Viewer", &read), 1);
}

TEST_F(SetupServices, KeyNamesMustBeOneKey) {
    UninstallEntry entry;
    entry.displayName = u"x";
    // A real entry gives the bad names something to hit: "..\\Victim" would lead back to it, and
    // an empty name would mean the uninstall key that holds all entries.
    ASSERT_EQ(WriteUninstallEntry("Victim", entry), 0);
    for (const char* name : {"..\\Victim", "Victim\\Sub", "\\", ""}) {
        SCOPED_TRACE(name);
        UninstallEntry read;
        EXPECT_EQ(WriteUninstallEntry(name, entry), 1);
        EXPECT_EQ(ReadUninstallEntry(name, &read), 1);
        EXPECT_EQ(WriteUninstallString(name, "DisplayName", u"y"), 1);
        // The reader has no error code, so a refused name shows as the default, 4.
        EXPECT_EQ(ReadUninstallInteger32(name, "DisplayName", 4), 4);
        EXPECT_EQ(DeleteUninstallEntry(name), 1);
    }
    UninstallEntry read;
    // Neither the writes of "y" nor the deletions in the loop may have reached this entry.
    ASSERT_EQ(ReadUninstallEntry("Victim", &read), 0);
    EXPECT_EQ(Narrow(read.displayName), "x");
}

TEST_F(SetupServices, ShortcutsAreLauncherFilesInTheUsersFolders) {
    const EString desktop = QueryShellFolder("Desktop");
    std::filesystem::create_directories(Narrow(desktop));
    EString path;
    // The name becomes a single file in the folder, with .desktop added.
    ASSERT_TRUE(MakeShortcutPath(desktop.GetBuffer(), "ビューア", &path));
    EXPECT_EQ(Narrow(path), Narrow(desktop) + "/ビューア.desktop");
    ASSERT_EQ(CreateShortcutLink(path.GetBuffer(), "/opt/app/viewer", "--stereo \"a b\""), 0);
    std::ifstream file(Narrow(path));
    std::stringstream text;
    text << file.rdbuf();
    // Name comes from the file name without its ending, Exec joins the program and its arguments
    // with their quotes kept, and Path is the program's folder: /opt/app/viewer gives /opt/app/.
    EXPECT_NE(text.str().find("Name=ビューア\n"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("Exec=/opt/app/viewer --stereo \"a b\"\n"), std::string::npos);
    EXPECT_NE(text.str().find("Path=/opt/app/\n"), std::string::npos);
    // Needs the desktop-file-validate tool on the machine; without it the shell returns a nonzero
    // status and the check fails.
    EXPECT_EQ(std::system(("desktop-file-validate '" + Narrow(path) + "'").c_str()), 0);

    // Both kinds of slash are refused, as are the dot names and the empty name, so the result
    // cannot lie outside the given folder.
    for (const char* name : {"../escape", "a/b", "a\\b", "..", ".", ""})
        EXPECT_FALSE(MakeShortcutPath(desktop.GetBuffer(), name, &path)) << name;
    // A program given without an absolute path is refused before a file is written.
    EXPECT_EQ(CreateShortcutLink((Narrow(desktop) + "/rel.desktop").c_str(), "viewer", nullptr), 1);
    EXPECT_FALSE(std::filesystem::exists(Narrow(desktop) + "/rel.desktop"));
}

TEST_F(SetupServices, TheFolderBrowserStartsAtThePathAndKeepsItWhenCancelled) {
    // Headless: a process whose windows are up would show the dialog.
    if (kmwtest::RanInFreshProcess())
        return;
    EString path("/start/here");
    // Clears an answer inherited from the environment, so the first call ends as cancelled, with 2
    // and the path untouched.
    unsetenv("DOVREL_BROWSEFOLDER_ANSWER");
    EXPECT_EQ(BrowseForFolderPath(&path, "インストール先を選んでください", nullptr), 2);
    EXPECT_EQ(Narrow(path), "/start/here");
    HostSetBrowseFolderAnswer((folder_.Path() + "/選んだ").c_str());
    EXPECT_EQ(BrowseForFolderPath(&path, "title", nullptr), 0);
    // Taken back so that a later call in this process does not meet the same answer.
    HostSetBrowseFolderAnswer(nullptr);
    EXPECT_EQ(Narrow(path), folder_.Path() + "/選んだ");
}

namespace {

// The checks of the test below; false at the first that fails, saying which on stderr.
bool FileLeftToDeleteLater(const std::string& home) {
    // Reports on stderr because these checks may run in a forked child, whose gtest failures would
    // not reach the parent. Returning the condition lets each step stop at the first failure.
    auto check = [](bool holds, const char* what) {
        if (!holds)
            std::fprintf(stderr, "failed: %s\n", what);
        return holds;
    };
    const std::string locked = home + "/locked";
    const std::string stuck = locked + "/in use.dat";
    const std::string plain = home + "/plain.dat";
    ZUNSetup setup;
    setup.DeleteFileOrSchedule(plain.c_str());
    if (!check(!std::filesystem::exists(plain) && setup.rebootNeeded == 0, "a plain deletion"))
        return false;
    setup.DeleteFileOrSchedule((home + "/never there").c_str());
    if (!check(setup.rebootNeeded == 0, "a missing file leaves nothing to delete later"))
        return false;
    // Deleting a file needs write permission on its folder, not on the file, so the 0555 folder
    // keeps this one in place. The object then asks for a restart and the path goes on the pending
    // list.
    setup.DeleteFileOrSchedule(stuck.c_str());
    if (!check(setup.rebootNeeded == 1 && std::filesystem::exists(stuck) &&
                   PendingDeletions() == std::vector<std::string>{stuck},
               "the file in the read-only folder waits on the list"))
        return false;

    // Stderr is captured only around the call, and the capture ends before check may print its own
    // message there.
    testing::internal::CaptureStderr();
    RestartWindows();
    const std::string report = testing::internal::GetCapturedStderr();
    if (!check(report.find(stuck) != std::string::npos &&
                   PendingDeletions() == std::vector<std::string>{stuck},
               "the restart only reports the file"))
        return false;

    // Makes the folder writable again, which removes the obstacle to the deletion.
    chmod(locked.c_str(), 0755);
    // A new object, asked to delete something that does not exist, still clears the old file: the
    // pending list is not tied to the object that filled it, and each such call can retry it.
    ZUNSetup later;
    later.DeleteFileOrSchedule((home + "/never there").c_str());
    if (!check(!std::filesystem::exists(stuck) && PendingDeletions().empty(),
               "a later deletion tries again"))
        return false;
    testing::internal::CaptureStderr();
    RestartWindows();
    return check(testing::internal::GetCapturedStderr().empty(), "nothing left to report");
}

} // namespace

TEST_F(SetupServices, AFileThatCannotGoWaitsOnTheListAndTheRestartOnlyReports) {
    const std::string& home = folder_.Path();
    const std::string locked = home + "/locked";
    // The files must be made before chmod takes away write permission, or an ordinary user could
    // not create the one in the locked folder.
    std::filesystem::create_directories(locked);
    std::ofstream(locked + "/in use.dat") << "x";
    std::ofstream(home + "/plain.dat") << "x";
    chmod(locked.c_str(), 0555);
    if (geteuid() != 0) {
        EXPECT_TRUE(FileLeftToDeleteLater(home));
        return;
    }
    // The superuser deletes from read-only folders: the checks run as an ordinary user.
    constexpr uid_t kNobody = 65534;
    // The ordinary user must own the entries, since the checks later call chmod on the locked
    // folder. The iterator leaves out the home folder itself, so that is handed over separately,
    // to allow plain.dat to be deleted from it.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home))
        ASSERT_EQ(lchown(entry.path().c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(chown(home.c_str(), kNobody, kNobody), 0);
    // Giving up the superuser's rights cannot be undone, so it happens in a child and the test
    // process keeps its own.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first, because after setuid the process may no longer change it. If
        // either call fails the checks are not run, as they would mean nothing with the
        // superuser's rights.
        const bool dropped = setgid(kNobody) == 0 && setuid(kNobody) == 0;
        // Leaves at once, without the exit handlers and test report inherited from the parent; the
        // exit code alone carries the result.
        _exit(dropped && FileLeftToDeleteLater(home) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child ended by a signal counts as a failure too, not just one with a nonzero code.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "see the child's output";
}

TEST_F(SetupServices, TheChildProcessIsStartedWithoutAShell) {
    ZUNSetup setup;
    const std::string marker = folder_.Path() + "/pwned";
    // With a shell, the semicolon would start a second command and create the marker. Without one,
    // everything after the quoted part is just further arguments to sh, which runs "exit 7" and
    // ends with 7.
    const std::string line = "sh -c \"exit 7\" ; touch '" + marker + "'";
    ASSERT_EQ(setup.StartProcess("", line.c_str(), 0, "", ""), 0);
    unsigned code = 99;
    EXPECT_EQ(setup.WaitProcessExit(10000, &code), 0);
    EXPECT_EQ(code, 7u);
    EXPECT_FALSE(std::filesystem::exists(marker));
    ASSERT_EQ(setup.StartProcess("", "sleep 5", 0, "", ""), 0);
    // Set back to 99 to show that a wait that runs out, answered with 4, leaves the caller's code
    // alone.
    code = 99;
    EXPECT_EQ(setup.WaitProcessExit(10, &code), 4);
    EXPECT_EQ(code, 99u);
    // An unknown program is reported by StartProcess itself, not later through an exit code.
    EXPECT_EQ(setup.StartProcess("", "no-such-program-here", 0, "", ""), 1);
}
