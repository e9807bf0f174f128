// The session bus's address is settled before anything that may open the bus starts: a bus
// library without one launches a bus of its own by forking this many-threaded process, and
// such a child can hang on a lock another thread held at the fork.
#include "host/kernel/SessionBus.h"
#include "host/mmsystem.h"
#include "host/user/Gui.h"
#include "support/SelfProcess.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <string>

namespace {

std::atomic<int> g_forks{0};

// Opens the session bus the way the sound, joystick and GUI libraries do, through the bus
// library; false when that library is not installed.
bool OpenSessionBus() {
    void* library = dlopen("libdbus-1.so.3", RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return false;
    using ErrorInit = void (*)(void*);
    using ErrorFree = void (*)(void*);
    using BusGet = void* (*)(int, void*);
    using Close = void (*)(void*);
    using Unref = void (*)(void*);
    auto errorInit = reinterpret_cast<ErrorInit>(dlsym(library, "dbus_error_init"));
    auto errorFree = reinterpret_cast<ErrorFree>(dlsym(library, "dbus_error_free"));
    auto busGet = reinterpret_cast<BusGet>(dlsym(library, "dbus_bus_get_private"));
    auto close = reinterpret_cast<Close>(dlsym(library, "dbus_connection_close"));
    auto unref = reinterpret_cast<Unref>(dlsym(library, "dbus_connection_unref"));
    if (!errorInit || !errorFree || !busGet || !close || !unref)
        return false;
    // The library's error record: two strings, flag bits and a pointer; room to spare.
    alignas(void*) unsigned char error[64] = {};
    errorInit(error);
    constexpr int kSessionBus = 0;
    if (void* connection = busGet(kSessionBus, error)) {
        close(connection);
        unref(connection);
    }
    errorFree(error);
    return true;
}

// The process as a desktop without a session bus starts it: no address, and a display (the
// bus library launches a bus only for a display; one that does not answer serves). The
// sound and joystick subsystems start first, as when a program plays a sound before it
// opens a window, then the GUI thread; the bus then opens (or fails) without forking to
// launch one.
TEST(SessionBus, NothingForksToLaunchABusWhenTheProcessHasNoAddress) {
    const char* display = std::getenv("DISPLAY");
    if (kmwtest::RanInFreshProcess({{"DISPLAY", display && *display ? display : ":97"}}))
        return;
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    pthread_atfork([] { g_forks.fetch_add(1); }, nullptr, nullptr);
    waveOutGetNumDevs();
    joyGetNumDevs();
    int before = g_forks.load();
    if (!OpenSessionBus())
        GTEST_SKIP() << "the bus library is not installed";
    EXPECT_EQ(g_forks.load(), before) << "the bus was launched after the sound started";
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_NE(address, nullptr);
    EXPECT_NE(std::string(address), "");

    ASSERT_TRUE(host::gui::Start());
    before = g_forks.load();
    ASSERT_TRUE(OpenSessionBus());
    EXPECT_EQ(g_forks.load(), before) << "the bus was launched after the GUI started";
}

// An address the process was started with is the one every library opens.
TEST(SessionBus, AnAddressTheProcessWasStartedWithStays) {
    constexpr const char* kGiven = "unix:path=/nonexistent/kmw-test-bus";
    if (kmwtest::RanInFreshProcess({{"DBUS_SESSION_BUS_ADDRESS", kGiven}}))
        return;
    waveOutGetNumDevs();
    host::SettleSessionBus();
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_NE(address, nullptr);
    EXPECT_EQ(std::string(address), kGiven);
}

} // namespace
