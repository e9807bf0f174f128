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

} // namespace kmwtest
