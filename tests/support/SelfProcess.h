// Tests that need a second process: the test executable itself, run with a filter.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kmwtest {

// A fresh folder under the system's temporary folder, removed with its contents at the end.
class TemporaryFolder {
public:
    TemporaryFolder();
    ~TemporaryFolder();
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// Starts this test executable with --gtest_filter=filter and the variables added to the
// environment; returns its process id, or -1.
int StartSelf(const std::string& filter,
              const std::vector<std::pair<std::string, std::string>>& variables);
// Waits for a process StartSelf started; its exit code, or -1 when it did not exit.
int WaitForSelf(int process);

// For a test of what a process sets up once and keeps (the GUI thread on its platform, the
// library environment) when this process has it set up already: runs the current test
// alone in a fresh process of this executable, with the variables added to its
// environment, and checks that it passed. True where it did so (the caller returns),
// false in that fresh process, where the test goes on.
bool RanInFreshProcess(const std::vector<std::pair<std::string, std::string>>& variables = {});

} // namespace kmwtest
