// The shell's per-user services: launcher files, opening documents and the folder browser.
#include "host/shell.h"
#include "support/SelfProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

// Runs the shell services against real command-line tools, temporary folders and changed
// environment variables. The shortcut tests write launcher files, then have a validator judge them
// and a Python parser split their command lines, both started through this helper, which returns a
// command's text and its wait status, or -1 without a pipe. The opener tests put a recording
// script first on PATH and read what it was given. The others preset the folder browser's answer
// and move the shell folders. Environment and working directory belong to the whole process, so
// these tests cannot run side by side in threads.
std::string Output(const std::string& command, int* status) {
    std::string text;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        *status = -1;
        return text;
    }
    char buffer[4096];
    std::size_t got;
    // Reads to the end before the pipe is closed; closing early could end the command with
    // SIGPIPE, and the status would be that of the signal.
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        text.append(buffer, got);
    *status = pclose(pipe);
    return text;
}

// Within single quotes the shell expands nothing, so spaces and dollar signs pass as they are. The
// path must hold no apostrophe, which would end the quoting.
std::string Quoted(const std::string& path) {
    return "'" + path + "'";
}

// Each file's arguments as the parser prints them: one JSON string a line, "=" after each
// file. Only the escapes this table needs are read back.
std::vector<std::vector<std::string>> ParsedArguments(const std::vector<std::string>& files) {
    std::string command = "python3 " + Quoted(std::string(KMW_TEST_DATA_DIR) + "/desktop/parse_exec.py");
    for (const std::string& file : files)
        command += " " + Quoted(file);
    int status = 0;
    const std::string text = Output(command, &status);
    EXPECT_EQ(status, 0) << text;
    // Starts with one list for the first file; each = line then opens the next.
    std::vector<std::vector<std::string>> parsed(1);
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line == "=") {
            parsed.emplace_back();
            continue;
        }
        std::string argument;
        // Runs between the quotes that enclose the line. A backslash takes the character after it
        // along, so a\nb in the line becomes a, a newline and b, and an escaped quote or backslash
        // stands for itself.
        for (std::size_t at = 1; at + 1 < line.size(); ++at) {
            if (line[at] == '\\') {
                const char next = line[++at];
                argument += next == 'n' ? '\n' : next == 't' ? '\t' : next;
            } else {
                argument += line[at];
            }
        }
        parsed.back().push_back(argument);
    }
    // The = after the last file opened a list too many. Without any output this removes the first
    // list, and the caller's count check fails.
    parsed.pop_back();
    return parsed;
}

} // namespace

TEST(Shortcut, ExecHandsEveryArgumentOverUnchangedAndTheValidatorAcceptsTheFile) {
    kmwtest::TemporaryFolder folder;
    struct Case {
        const char* arguments; // as a Windows command line
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {nullptr, {}},
        {"plain --flag", {"plain", "--flag"}},
        {"\"with space\" tab\\there", {"with space", "tab\\there"}},
        {"\"say \\\"hi\\\"\" it's", {"say \"hi\"", "it's"}},
        {"C:\\dir\\ \\\\server", {"C:\\dir\\", "\\\\server"}},
        {"$(rm -rf ~) `id` ;ls |cat >x <y &", {"$(rm", "-rf", "~)", "`id`", ";ls", "|cat", ">x", "<y", "&"}},
        {"\"$(touch pwned)\"", {"$(touch pwned)"}},
        {"100% %f %%u", {"100%", "%f", "%%u"}},
        {"日本語 \"空白 入り\" *?#()", {"日本語", "空白 入り", "*?#()"}},
        {"\"\"", {""}},
        {"line\nbreak\ttab", {"line\nbreak", "tab"}},
    };
    // Spaces in both the folder and the file name test the quoting of the program itself. Neither
    // is created, so a target need not exist.
    const std::string target = folder.Path() + "/bin dir/the app";
    std::vector<std::string> paths;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments ? c.arguments : "(none)");
        // The number is taken before the path is added, so entry0 belongs to the first case and
        // the results match the table by index.
        paths.push_back(folder.Path() + "/entry" + std::to_string(paths.size()) + ".desktop");
        ASSERT_TRUE(HostWriteShortcutA(paths.back().c_str(), "アプリ $HOME \\ 1", target.c_str(),
                                       c.arguments, (folder.Path() + "/bin dir").c_str()));
        int status = 0;
        const std::string complaints =
            Output("desktop-file-validate " + Quoted(paths.back()) + " 2>&1", &status);
        EXPECT_EQ(status, 0) << complaints;
    }
    const std::vector<std::vector<std::string>> parsed = ParsedArguments(paths);
    ASSERT_EQ(parsed.size(), std::size(cases));
    for (std::size_t index = 0; index < parsed.size(); ++index) {
        // The parser lists the program first, then its arguments.
        std::vector<std::string> expected{target};
        expected.insert(expected.end(), cases[index].expected.begin(), cases[index].expected.end());
        EXPECT_EQ(parsed[index], expected) << (cases[index].arguments ? cases[index].arguments : "");
    }
    std::ifstream file(folder.Path() + "/entry0.desktop");
    std::stringstream text;
    text << file.rdbuf();
    // A launcher file's strings use the backslash as an escape, so the single one in the name is
    // written twice, while $HOME stays as it is.
    EXPECT_NE(text.str().find("\nName=アプリ $HOME \\\\ 1\n"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("\nPath=" + folder.Path() + "/bin dir\n"), std::string::npos);
}

TEST(Shortcut, ARelativeTargetOrAMissingFolderWritesNoFile) {
    kmwtest::TemporaryFolder folder;
    const std::string path = folder.Path() + "/x.desktop";
    // Refused with a folder part and without one: the target must be an absolute path.
    EXPECT_FALSE(HostWriteShortcutA(path.c_str(), "x", "bin/app", nullptr, nullptr));
    EXPECT_FALSE(HostWriteShortcutA(path.c_str(), "x", "app", nullptr, nullptr));
    EXPECT_FALSE(HostWriteShortcutA((folder.Path() + "/missing/x.desktop").c_str(), "x",
                                    "/bin/true", nullptr, nullptr));
    // The refusals leave no empty or partial file, and the missing folder was not made.
    EXPECT_TRUE(std::filesystem::is_empty(folder.Path()));
}

namespace {

// A recording opener first on PATH: each start appends its arguments, one a line, and
// "end" in one write, so that openers running at once do not interleave their lines.
class RecordingOpener : public ::testing::Test {
protected:
    void SetUp() override {
        const char* path = std::getenv("PATH");
        oldPath_ = path ? path : "";
        record_ = folder_.Path() + "/record";
        const std::string opener = folder_.Path() + "/xdg-open";
        std::ofstream script(opener);
        // "$@" keeps each argument whole, so one with spaces takes a single line. The text is
        // gathered in run first so that one printf can append it all.
        script << "#!/bin/sh\nrun=$(printf '%s\\n' \"$@\" end)\nprintf '%s\\n' \"$run\" >> '"
               << record_ << "'\n";
        // Closed before it is run: text still in the buffer would be missing, and Linux can refuse
        // to start a file that is open for writing.
        script.close();
        chmod(opener.c_str(), 0755);
        // The old folders stay behind the new one, so other programs are still found.
        setenv("PATH", (folder_.Path() + ":" + oldPath_).c_str(), 1);
    }
    void TearDown() override { setenv("PATH", oldPath_.c_str(), 1); }

    // What the opener recorded once it ran `count` times.
    std::string Recorded(int count) {
        // The opener runs in a process of its own and may finish after ShellExecuteA returns, so
        // this looks up to 500 times, 10 ms apart, about five seconds.
        for (int tries = 0; tries < 500; ++tries) {
            std::ifstream file(record_);
            std::stringstream text;
            text << file.rdbuf();
            int ends = 0;
            // Counts each end followed by a newline, even as the tail of an argument, so names
            // opened in these tests must not finish with end.
            for (std::size_t at = text.str().find("end\n"); at != std::string::npos;
                 at = text.str().find("end\n", at + 1))
                ++ends;
            if (ends >= count)
                return text.str();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // This text matches none of the expected lines, so the test fails and prints it.
        return "(the opener did not run)";
    }

    kmwtest::TemporaryFolder folder_;
    std::string oldPath_;
    std::string record_;
};

} // namespace

TEST_F(RecordingOpener, NamesArriveUnchangedAndALeadingDashIsMadeAPath) {
    const std::string odd = folder_.Path() + "/a;b $(touch x) `id`.txt";
    std::ofstream(odd) << "x";
    std::filesystem::create_directory(folder_.Path() + "/sub");
    std::ofstream(folder_.Path() + "/sub/-rf") << "x";
    // Needed for the bare name -rf, which is looked up in the working directory.
    ASSERT_EQ(chdir((folder_.Path() + "/sub").c_str()), 0);
    // ShellExecuteA reports success as a number above 32; lower ones are error codes.
    EXPECT_GT(reinterpret_cast<std::intptr_t>(ShellExecuteA(nullptr, "open", odd.c_str(), nullptr, nullptr, SW_SHOW)), 32);
    EXPECT_GT(reinterpret_cast<std::intptr_t>(ShellExecuteA(nullptr, nullptr, "-rf", nullptr, nullptr, SW_SHOW)), 32);
    EXPECT_GT(reinterpret_cast<std::intptr_t>(ShellExecuteA(nullptr, "", "https://example.org/?a=1;b=$(id)", "", nullptr, SW_SHOW)), 32);
    const std::string recorded = Recorded(3);
    // Leaves the temporary folder before the fixture removes it, and before any check can end the
    // test.
    ASSERT_EQ(chdir("/"), 0);
    EXPECT_NE(recorded.find(odd + "\nend\n"), std::string::npos) << recorded;
    // The newline put in front lets the first recorded line match too, as the three openers may
    // finish in any order. The ./ keeps the opener from taking -rf as an option.
    EXPECT_NE(("\n" + recorded).find("\n./-rf\nend\n"), std::string::npos) << recorded;
    EXPECT_NE(recorded.find("https://example.org/?a=1;b=$(id)\nend\n"), std::string::npos) << recorded;
    // Had a shell run the $(touch x) in the name, x would have appeared here, in the working
    // directory.
    EXPECT_FALSE(std::filesystem::exists(folder_.Path() + "/sub/x"));
}

TEST_F(RecordingOpener, RefusesWhatItDoesNotOpen) {
    const std::string file = folder_.Path() + "/doc.txt";
    std::ofstream(file) << "x";
    struct Case {
        const char* operation;
        const char* file;
        const char* parameters;
        std::intptr_t answer;
    };
    const std::string missing = folder_.Path() + "/missing.txt";
    // The first two cases name a file that exists, so they are refused for the operation and for
    // the parameters. The ftp address is not taken as one to open and fails as a file that is not
    // there.
    const Case cases[] = {
        {"edit", file.c_str(), nullptr, SE_ERR_NOASSOC},
        {"open", file.c_str(), "--x", SE_ERR_NOASSOC},
        {"open", missing.c_str(), nullptr, ERROR_FILE_NOT_FOUND},
        {"open", "ftp://example.org/", nullptr, ERROR_FILE_NOT_FOUND},
        {"open", "", nullptr, SE_ERR_NOASSOC},
    };
    for (const Case& c : cases)
        EXPECT_EQ(reinterpret_cast<std::intptr_t>(
                      ShellExecuteA(nullptr, c.operation, c.file, c.parameters, nullptr, SW_SHOW)),
                  c.answer)
            << c.operation << " " << c.file;
    // An opener started by mistake would run on its own, so it gets a moment to leave its record.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(std::filesystem::exists(record_)) << "the opener never ran";
}

namespace {

// Called by the folder browser with the lParam of BROWSEINFOA as data, here a path. TRUE says that
// the selection is a path and not an item list, and 1 means that the browser took it.
int SelectStart(HWND dialog, UINT message, LPARAM, LPARAM data) {
    if (message == BFFM_INITIALIZED)
        EXPECT_EQ(SendBrowseMessageA(dialog, BFFM_SETSELECTIONA, TRUE, data), 1);
    return 0;
}

} // namespace

TEST(FolderBrowser, AnswersThePresetFolderAndIsCancelledWithoutOne) {
    // Headless: a process whose windows are up would show the dialog.
    if (kmwtest::RanInFreshProcess())
        return;
    // The answer can come from the preset or from this variable. With neither, the headless
    // browser has nothing to return and gives null.
    unsetenv("DOVREL_BROWSEFOLDER_ANSWER");
    char name[MAX_PATH] = "";
    BROWSEINFOA info{};
    info.pszDisplayName = name;
    info.lpszTitle = "インストール先";
    info.lpfn = SelectStart;
    info.lParam = reinterpret_cast<LPARAM>("/tmp");
    EXPECT_EQ(SHBrowseForFolderA(&info), nullptr);

    HostSetBrowseFolderAnswer("/home/user/アプリ");
    PIDLIST_ABSOLUTE chosen = SHBrowseForFolderA(&info);
    ASSERT_NE(chosen, nullptr);
    char path[MAX_PATH];
    ASSERT_TRUE(SHGetPathFromIDListA(chosen, path));
    EXPECT_STREQ(path, "/home/user/アプリ");
    // The display name is the last part of the chosen path.
    EXPECT_STREQ(name, "アプリ");
    // The returned list belongs to the caller, who frees it with the COM allocator.
    CoTaskMemFree(chosen);

    HostSetBrowseFolderAnswer("");
    EXPECT_EQ(SHBrowseForFolderA(&info), nullptr) << "the empty answer cancels";
    // Null withdraws the preset, and the variable then decides.
    HostSetBrowseFolderAnswer(nullptr);
    setenv("DOVREL_BROWSEFOLDER_ANSWER", "/srv", 1);
    chosen = SHBrowseForFolderA(&info);
    ASSERT_NE(chosen, nullptr);
    ASSERT_TRUE(SHGetPathFromIDListA(chosen, path));
    EXPECT_STREQ(path, "/srv");
    CoTaskMemFree(chosen);
    unsetenv("DOVREL_BROWSEFOLDER_ANSWER");
    EXPECT_EQ(SendBrowseMessageA(reinterpret_cast<HWND>(0x60020), BFFM_SETSELECTIONA, TRUE,
                                 reinterpret_cast<LPARAM>("/x")),
              0)
        << "a browser that has gone takes no messages";
}

TEST(ShellFolders, FollowTheDesktopsVariables) {
    kmwtest::TemporaryFolder folder;
    const std::string home = folder.Path();
    const char* oldHome = std::getenv("HOME");
    // Copied because setenv below may invalidate the pointer that getenv gave.
    const std::string savedHome = oldHome ? oldHome : "";
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_DESKTOP_DIR");
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    char path[MAX_PATH];
    ASSERT_EQ(SHGetFolderPathA(nullptr, CSIDL_APPDATA, nullptr, 0, path), S_OK);
    EXPECT_EQ(path, home + "/.local/share");
    ASSERT_EQ(SHGetFolderPathA(nullptr, CSIDL_PROGRAMS, nullptr, 0, path), S_OK);
    EXPECT_EQ(path, home + "/.local/share/applications");
    ASSERT_EQ(SHGetFolderPathA(nullptr, CSIDL_DESKTOPDIRECTORY, nullptr, 0, path), S_OK);
    EXPECT_EQ(path, home + "/Desktop");
    // The folder is made only now, so the query above found no user-dirs.dirs and fell back to
    // Desktop under HOME.
    std::filesystem::create_directory(home + "/config");
    std::ofstream(home + "/config/user-dirs.dirs")
        << "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/デスクトップ\"\n";
    // The file is read on this call, with its comment line skipped and $HOME replaced by the home
    // folder.
    ASSERT_EQ(SHGetFolderPathA(nullptr, CSIDL_DESKTOPDIRECTORY, nullptr, 0, path), S_OK);
    EXPECT_EQ(path, home + "/デスクトップ");
    setenv("XDG_DATA_HOME", "/data", 1);
    ASSERT_EQ(SHGetFolderPathA(nullptr, CSIDL_PROGRAMS, nullptr, 0, path), S_OK);
    // The variable replaces the whole .local/share part, and the change counts at once, so no
    // earlier answer is kept.
    EXPECT_STREQ(path, "/data/applications");
    EXPECT_EQ(SHGetFolderPathA(nullptr, 0x05, nullptr, 0, path), E_INVALIDARG);
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_CONFIG_HOME");
    setenv("HOME", savedHome.c_str(), 1);
}
