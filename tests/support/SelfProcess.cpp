/*
 * Runs the test executable again as a child process, so that a test can meet state which a process
 * sets up only once. RanInFreshProcess puts the running test's name in both the filter and an
 * environment variable, StartSelf spawns the child with the merged environment, and WaitForSelf
 * turns its end into an exit code. The child finds its own name in the variable and runs the test
 * body instead of spawning again.
 */
#include "support/SelfProcess.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

extern char** environ;

namespace kmwtest {

TemporaryFolder::TemporaryFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kmwtest.XXXXXX").string();
    if (mkdtemp(pattern.data()))
        path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() {
    std::error_code ignored;
    if (!path_.empty())
        std::filesystem::remove_all(path_, ignored);
}

int StartSelf(const std::string& filter,
              const std::vector<std::pair<std::string, std::string>>& variables) {
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string argument = "--gtest_filter=" + filter;
    char* argv[] = {self.data(), argument.data(), nullptr};
    std::vector<std::string> settings;
    for (char** each = environ; *each; ++each) {
        const std::string setting = *each;
        bool replaced = false;
        // Matching with the "=" included keeps a setting for DISPLAY from also dropping a longer
        // name that begins the same way.
        for (const auto& variable : variables)
            replaced = replaced || setting.rfind(variable.first + "=", 0) == 0;
        if (!replaced)
            settings.push_back(setting);
    }
    for (const auto& [name, value] : variables)
        settings.push_back(name + "=" + value);
    // Pointers are taken only once settings is complete: growing that vector could move its
    // strings and leave earlier pointers dangling.
    std::vector<char*> envp;
    for (std::string& setting : settings)
        envp.push_back(setting.data());
    envp.push_back(nullptr);
    pid_t process = -1;
    if (posix_spawn(&process, self.c_str(), nullptr, nullptr, argv, envp.data()) != 0)
        return -1;
    return process;
}

int WaitForSelf(int process) {
    int status = 0;
    // A child ended by a signal gives -1 like a failed start.
    if (process < 0 || waitpid(process, &status, 0) != process || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

bool RanInFreshProcess(const std::vector<std::pair<std::string, std::string>>& variables) {
    constexpr const char* kFreshTest = "KMW_FRESH_PROCESS_TEST";
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(test->test_suite_name()) + "." + test->name();
    const char* fresh = std::getenv(kFreshTest);
    if (fresh && name == fresh)
        return false;
    auto settings = variables;
    settings.emplace_back(kFreshTest, name);
    EXPECT_EQ(WaitForSelf(StartSelf(name, settings)), 0) << name << " alone in a fresh process";
    return true;
}

} // namespace kmwtest
