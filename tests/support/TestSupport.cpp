#include "support/TestSupport.h"

#include "host/kernel.h"
#include "host/user.h"
#include "runtime/KMWLibrary.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdlib>

namespace kmwtest {

const std::vector<int>& ProcessorWords() {
    static const std::vector<int> words = {0, 0x02, 0x08, 0x3A};
    return words;
}

void ForEachProcessorWord(const std::function<void(int word)>& body) {
    for (int word : ProcessorWords()) {
        SCOPED_TRACE("processor word " + std::to_string(word));
        kmwEnableProcessorType(word);
        body(word);
    }
    kmwEnableProcessorType(0);
}

bool UseXcbDisplay() {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display)
        return false;
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    return true;
}

DebugOutputCapture::DebugOutputCapture() {
    HostSetDebugOutputHook(&Append, this);
}
DebugOutputCapture::~DebugOutputCapture() {
    HostSetDebugOutputHook(nullptr, nullptr);
}
void DebugOutputCapture::Append(const char* text, void* self) {
    static_cast<DebugOutputCapture*>(self)->text_ += text;
}

bool PumpMessages(unsigned milliseconds, const std::function<bool()>& done,
                  const std::function<bool(void* message)>& preTranslate) {
    const auto finished = [&] { return done && done(); };
    const DWORD start = GetTickCount();
    const UINT_PTR tick = SetTimer(nullptr, 0, 10, nullptr);
    MSG message;
    bool result = finished();
    while (!result && GetTickCount() - start < milliseconds &&
           GetMessageA(&message, nullptr, 0, 0)) {
        if (!preTranslate || !preTranslate(&message)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
        result = finished();
    }
    KillTimer(nullptr, tick);
    return result;
}

std::uint64_t PeakResidentBytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return std::uint64_t(usage.ru_maxrss) * 1024;
}

} // namespace kmwtest
