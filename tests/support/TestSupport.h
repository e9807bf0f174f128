// Helpers shared by the test executables.
#pragma once

#include <cstdint>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace kmwtest {

// n bytes from a Mersenne twister seeded with `seed`.
std::vector<unsigned char> RandomBytes(std::size_t n, unsigned seed);

// The processor words every fast routine is tested under: detected, none, MMX only,
// SSE alone, and SSE with its integer, SSE2 and SSE3 companions.
const std::vector<int>& ProcessorWords();

// Runs body once under each processor word (0 means: detect), re-selecting the
// routines each time, then restores the detected word.
void ForEachProcessorWord(const std::function<void(int word)>& body);

// Blocks in use on the global library heap, which must be whole (a fault fails the test).
std::size_t GlobalHeapBlocksInUse();

// A fixture below tests/data (KMW_TEST_DATA overrides the folder): folder/name.
std::string TestDataPath(const std::string& folder, const std::string& name);

// What the command (run by the shell) writes to its standard output.
std::string CommandOutput(const std::string& command);

// The platform a test's windows need. The GUI thread keeps the one it started on for the
// whole process: a test that needs another runs alone in a fresh process instead.
enum class Platform {
    Xcb,                     // the X server of the display the process was started with
    Offscreen,               // Qt's offscreen platform
    OffscreenWithoutDisplay, // offscreen, started without the display: no OpenGL driver
};
// False when the test is not to go on here: it ran in a fresh process, or it asked for
// the X server without a display.
bool UsePlatform(Platform platform);
// UsePlatform(Platform::Xcb).
bool UseXcbDisplay();
// For tests of what a process does before its GUI thread starts: false when that thread
// runs already, and the test ran alone in a fresh process instead.
bool BeforeTheGuiStarts();

// Ends every start of the library that the process has open and frees the global heap,
// so that the next kmwInitializeLibrary is a first start again; the processor word goes
// back to the detected one and rounding to nearest.
void CloseLibrary();

// A test that starts with the library closed, whatever earlier tests left open, and
// leaves it closed.
class ClosedLibraryTest : public ::testing::Test {
protected:
    void SetUp() override { CloseLibrary(); }
    void TearDown() override { CloseLibrary(); }
};

// Dispatches the calling thread's messages (a 10 ms timer keeps it waking) for at most
// that long, or until `done` answers true; done's last answer (false without one).
// `preTranslate`, when given, sees each message first and answers true for one it took.
bool PumpMessages(unsigned milliseconds, const std::function<bool()>& done = {},
                  const std::function<bool(void* message)>& preTranslate = {});

// The most memory this process has held resident so far, in bytes: a bound on what a
// step cost when read before and after it.
std::uint64_t PeakResidentBytes();
// The memory this process holds resident now, in bytes.
std::uint64_t ResidentBytes();

// Collects what the library writes to the debug output while it lives.
class DebugOutputCapture {
public:
    DebugOutputCapture();
    ~DebugOutputCapture();
    std::string Text() const { return text_; }

private:
    static void Append(const char* text, void* self);
    std::string text_;
};

} // namespace kmwtest
