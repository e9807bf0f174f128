/*
 * Puts the process into a known state for a test and measures what the test did to it. UsePlatform
 * and BeforeTheGuiStarts either let the caller go on here or hand the test to a fresh process,
 * depending on whether the GUI thread runs already. The display is remembered before the
 * environment can be changed, so that later calls can put it back. CloseLibrary undoes the
 * process-wide library state, and PumpMessages drives the message loop under a time limit.
 */
#include "support/TestSupport.h"

#include <cstdio>

#include "host/kernel.h"
#include "host/user.h"
#include "host/user/Gui.h"
#include "runtime/KMWLibrary.h"
#include "runtime/QORHeap.h"
#include "support/SelfProcess.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <fstream>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <random>

namespace kmwtest {

std::size_t GlobalHeapBlocksInUse() {
    QORHeapCensus census{};
    EXPECT_EQ(CheckHeapBlocks(qorGetGlobalHeap(), &census), nullptr);
    return census.usedBlocks;
}

std::vector<unsigned char> RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<unsigned char> bytes(n);
    // Each byte is the low eight bits of one draw, so with the same seed a shorter buffer is a
    // prefix of a longer one.
    for (auto& byte : bytes)
        byte = static_cast<unsigned char>(random());
    return bytes;
}

const std::vector<int>& ProcessorWords() {
    static const std::vector<int> words = {0, 0x02, 0x08, 0x3A};
    return words;
}

void ForEachProcessorWord(const std::function<void(int word)>& body) {
    for (int word : ProcessorWords()) {
        // A failure inside body then names the word it happened under.
        SCOPED_TRACE("processor word " + std::to_string(word));
        kmwEnableProcessorType(word);
        body(word);
    }
    kmwEnableProcessorType(0);
}

std::string CommandOutput(const std::string& command) {
    std::string text;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            text.append(buffer, n);
        pclose(pipe);
    }
    return text;
}

std::string TestDataPath(const std::string& folder, const std::string& name) {
    const char* root = std::getenv("KMW_TEST_DATA");
    return std::string(root ? root : KMW_TEST_DATA_DIR) + "/" + folder + "/" + name;
}

namespace {

// The display this process was started with; tests may take it out of the environment.
const std::string& StartDisplay() {
    // The initializer of g_displayAtStart makes the first call during static initialization, so
    // the value is fixed before a test changes DISPLAY.
    static const std::string display = [] {
        const char* value = std::getenv("DISPLAY");
        return std::string(value ? value : "");
    }();
    return display;
}

// Whether the display was in the environment when the GUI thread started: the last
// UsePlatform before the start decided.
bool g_displayAtStart = !StartDisplay().empty();

} // namespace

bool UsePlatform(Platform platform) {
    const std::string& display = StartDisplay();
    if (platform == Platform::Xcb && display.empty())
        return false;
    const std::string name = platform == Platform::Xcb ? "xcb" : "offscreen";
    const bool withDisplay = platform != Platform::OffscreenWithoutDisplay && !display.empty();
    // Until the thread starts, the environment still decides, so a later call simply overrides an
    // earlier one.
    if (!host::gui::Started()) {
        setenv("QT_QPA_PLATFORM", name.c_str(), 1);
        if (withDisplay)
            setenv("DISPLAY", display.c_str(), 1);
        else
            unsetenv("DISPLAY");
        g_displayAtStart = withDisplay;
        return true;
    }
    // The display stays as the thread started: offscreen, Qt looks for it at the first
    // OpenGL context.
    const bool displayMatters = platform == Platform::OffscreenWithoutDisplay;
    // A thread that started offscreen with a display serves Offscreen but not
    // OffscreenWithoutDisplay, whereas one started without a display serves both.
    if (host::gui::PlatformName() == name && (!displayMatters || !g_displayAtStart))
        return true;
    RanInFreshProcess({{"QT_QPA_PLATFORM", name}, {"DISPLAY", withDisplay ? display : ""}});
    return false;
}

bool UseXcbDisplay() {
    return UsePlatform(Platform::Xcb);
}

bool BeforeTheGuiStarts() {
    // The order matters: nothing is spawned while the GUI thread is not running.
    return !host::gui::Started() || !RanInFreshProcess();
}

void CloseLibrary() {
    // A start answers the number of starts open, itself included (0 for the first).
    const int open = kmwInitializeLibrary();
    // With two starts open, the call above answers 3 and three closes follow; with none it answers
    // 0, and the start just made still needs its one close.
    for (int i = open == 0 ? 1 : open; i > 0; --i)
        kmwCloseLibrary();
    qorFreeGlobalHeap();
    kmwEnableProcessorType(0);
    std::fesetround(FE_TONEAREST);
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
    // GetMessageA blocks, so the timer's messages are what bring the loop back to check the limit.
    // The unsigned difference stays right when the tick count wraps, and a quit message ends the
    // loop early.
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
    // Linux reports ru_maxrss in units of 1024 bytes.
    return std::uint64_t(usage.ru_maxrss) * 1024;
}

std::uint64_t ResidentBytes() {
    // The second figure of statm is the resident pages.
    std::ifstream statm("/proc/self/statm");
    // The zeros remain, and the answer is 0, if the file cannot be opened.
    std::uint64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * std::uint64_t(sysconf(_SC_PAGESIZE));
}

} // namespace kmwtest
