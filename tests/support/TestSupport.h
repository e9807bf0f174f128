// Helpers shared by the test executables.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kmwtest {

// The processor words every fast routine is tested under: detected, none, MMX only,
// SSE alone, and SSE with its integer, SSE2 and SSE3 companions.
const std::vector<int>& ProcessorWords();

// Runs body once under each processor word (0 means: detect), re-selecting the
// routines each time, then restores the detected word.
void ForEachProcessorWord(const std::function<void(int word)>& body);

// Puts the windows of this process on the X server; false when no display is set.
bool UseXcbDisplay();

// Dispatches the calling thread's messages (a 10 ms timer keeps it waking) for at most
// that long, or until `done` answers true; done's last answer (false without one).
// `preTranslate`, when given, sees each message first and answers true for one it took.
bool PumpMessages(unsigned milliseconds, const std::function<bool()>& done = {},
                  const std::function<bool(void* message)>& preTranslate = {});

// The most memory this process has held resident so far, in bytes: a bound on what a
// step cost when read before and after it.
std::uint64_t PeakResidentBytes();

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
