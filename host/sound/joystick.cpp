// WinMM joysticks on SDL's joystick subsystem. SDL's joystick calls are not made from more
// than one thread: every call here is handed to the layer's joystick thread, which also
// polls the captures at their periods and posts the notices to the capturing windows.
#include "host/mmsystem.h"
#include "host/user.h"

#include "Sdl.h"
#include "../kernel/SessionBus.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
constexpr UINT kIds = 16;
constexpr UINT kMinimumPeriod = 10;
constexpr UINT kMaximumPeriod = 1000;

// A window's claim on one stick; a null window means that there is none. `due` is the time of the
// next poll and `last` the reading that poll is compared with.
struct Capture {
    HWND window = nullptr;
    std::chrono::milliseconds period{0};
    bool changedOnly = false;
    Clock::time_point due;
    JOYINFOEX last{};
};

// One slot per joystick id. `sdl` is null while no stick is open there; the threshold outlives a
// Close, the capture does not.
struct Device {
    SDL_Joystick* sdl = nullptr;
    UINT threshold = 0;
    Capture capture;
};

// Shifts SDL's signed range to WinMM's unsigned one: -32768 becomes 0, 0 becomes 32768 and 32767
// becomes 65535. An axis the stick lacks reads as centred.
DWORD AxisPosition(SDL_Joystick* joystick, int axis) {
    if (axis >= SDL_JoystickNumAxes(joystick))
        return 32768;
    return DWORD(int(SDL_JoystickGetAxis(joystick, axis)) + 32768);
}

// Owns the sticks and the one thread that touches them. `lock_` guards only `tasks_`; `started_`
// and `devices_` need no lock because they are used on that thread alone, so public calls must
// reach them through Run.
class JoystickThread {
public:
    static JoystickThread& Get() {
        // Never destroyed: the thread may be polling while the process exits.
        static auto* thread = new JoystickThread;
        return *thread;
    }

    // Runs call on the joystick thread and answers its result.
    template <class Call> auto Run(Call call) -> decltype(call()) {
        // The queue holds a reference to this local, since std::function needs a copyable callable
        // and a packaged_task can only be moved. Waiting on the result keeps the local, and
        // whatever `call` captured by reference, in scope meanwhile. Calling Run on the joystick
        // thread itself would wait for a task that only that thread can run.
        std::packaged_task<decltype(call())()> task(std::move(call));
        auto result = task.get_future();
        {
            std::lock_guard guard(lock_);
            tasks_.emplace_back([&task] { task(); });
        }
        wake_.notify_one();
        return result.get();
    }

    // The rest runs on the joystick thread only.
    bool Started();
    Device* Open(UINT id);
    bool Read(UINT id, JOYINFOEX* info);
    void Close(UINT id);
    Device& At(UINT id) { return devices_[id]; }

private:
    JoystickThread() {
        // Started from the constructor's body, when the lock, queue and devices that Loop uses are
        // already initialized.
        std::thread([this] { Loop(); }).detach();
    }
    void Loop();
    void PollCaptures();
    bool NextDue(Clock::time_point* due) const;
    void Notify(UINT id, Capture& capture, const JOYINFOEX& now);

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    int started_ = -1; // -1 not tried, 0 failed, 1 running
    Device devices_[kIds];
};

// Tries SDL once: a failure is stored as 0 and later calls answer false without another attempt.
bool JoystickThread::Started() {
    if (started_ < 0) {
        host::SettleSessionBus();
        std::lock_guard guard(host::SdlSubsystemLock());
        started_ = SDL_InitSubSystem(SDL_INIT_JOYSTICK) == 0;
        // Nobody reads SDL's event queue: the state is polled.
        if (started_)
            SDL_JoystickEventState(SDL_IGNORE);
    }
    return started_ == 1;
}

Device* JoystickThread::Open(UINT id) {
    if (id >= kIds || !Started())
        return nullptr;
    Device& device = devices_[id];
    // Refreshes what SDL knows of attachment, axes and buttons, as no event loop does it here.
    // Read relies on this for current values.
    SDL_JoystickUpdate();
    // An unplugged stick is closed first, which also ends its capture; the same call then opens
    // whatever stick SDL now has at that index.
    if (device.sdl && !SDL_JoystickGetAttached(device.sdl))
        Close(id);
    if (!device.sdl && int(id) < SDL_NumJoysticks())
        device.sdl = SDL_JoystickOpen(int(id));
    return device.sdl ? &device : nullptr;
}

// Ends the capture along with the stick, so PollCaptures skips the slot. An empty slot is fine.
void JoystickThread::Close(UINT id) {
    if (devices_[id].sdl)
        SDL_JoystickClose(devices_[id].sdl);
    devices_[id].sdl = nullptr;
    devices_[id].capture.window = nullptr;
}

// Fills the positions, buttons and POV whatever dwFlags asks for, and leaves dwSize and dwFlags as
// the caller set them.
bool JoystickThread::Read(UINT id, JOYINFOEX* info) {
    Device* device = Open(id);
    if (!device)
        return false;
    SDL_Joystick* joystick = device->sdl;
    DWORD* axes[] = {&info->dwXpos, &info->dwYpos, &info->dwZpos,
                     &info->dwRpos, &info->dwUpos, &info->dwVpos};
    for (int axis = 0; axis < 6; ++axis)
        *axes[axis] = AxisPosition(joystick, axis);
    info->dwButtons = 0;
    info->dwButtonNumber = 0;
    // dwButtons has one bit a button, hence the limit of 32. With buttons 0 and 2 held, the mask
    // is 5 and the count 2.
    const int buttons = std::min(SDL_JoystickNumButtons(joystick), 32);
    for (int button = 0; button < buttons; ++button) {
        if (SDL_JoystickGetButton(joystick, button)) {
            info->dwButtons |= 1u << button;
            ++info->dwButtonNumber;
        }
    }
    info->dwPOV = JOY_POVCENTERED;
    return true;
}

// Finds the earliest poll time among the captures; `*due` is left unset when the answer is false.
bool JoystickThread::NextDue(Clock::time_point* due) const {
    bool any = false;
    for (const Device& device : devices_) {
        if (device.capture.window && (!any || device.capture.due < *due)) {
            *due = device.capture.due;
            any = true;
        }
    }
    return any;
}

// Each pass runs at most one task and then polls, so a long queue of tasks does not hold up the
// captures. The wait time is worked out anew each pass, so a capture set by a task counts at once.
void JoystickThread::Loop() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock guard(lock_);
            Clock::time_point due;
            if (tasks_.empty() && NextDue(&due))
                wake_.wait_until(guard, due, [this] { return !tasks_.empty(); });
            else
                wake_.wait(guard, [this] { return !tasks_.empty(); });
            if (!tasks_.empty()) {
                // Taken out under the lock but run after its release, so that other threads can
                // queue calls meanwhile.
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
        }
        if (task)
            task();
        PollCaptures();
    }
}

bool Moved(DWORD a, DWORD b, UINT threshold) {
    // The larger minus the smaller, as DWORD subtraction would wrap. The difference must exceed
    // the threshold: 100 against 90 is no move at threshold 10.
    return (a > b ? a - b : b - a) > threshold;
}

void JoystickThread::Notify(UINT id, Capture& capture, const JOYINFOEX& now) {
    const WPARAM buttons = now.dwButtons & 0xF;
    // Buttons that differ from the previous poll. If button 0 was released and button 1 pressed,
    // `changed` is 3 and `buttons` 2, so a down and an up notice are both posted, each with wParam
    // 0x302.
    const WPARAM changed = (now.dwButtons ^ capture.last.dwButtons) & 0xF;
    const UINT threshold = devices_[id].threshold;
    const LPARAM xy = LPARAM((now.dwXpos & 0xFFFF) | (now.dwYpos & 0xFFFF) << 16);
    if (changed & buttons)
        PostMessageA(capture.window, MM_JOY1BUTTONDOWN + id, (changed << 8) | buttons, xy);
    if (changed & ~buttons)
        PostMessageA(capture.window, MM_JOY1BUTTONUP + id, (changed << 8) | buttons, xy);
    if (!capture.changedOnly || Moved(now.dwXpos, capture.last.dwXpos, threshold) ||
        Moved(now.dwYpos, capture.last.dwYpos, threshold))
        PostMessageA(capture.window, MM_JOY1MOVE + id, buttons, xy);
    if (!capture.changedOnly || Moved(now.dwZpos, capture.last.dwZpos, threshold))
        PostMessageA(capture.window, MM_JOY1ZMOVE + id, buttons, LPARAM(now.dwZpos & 0xFFFF));
    // Replaced on each poll, whether or not a move was posted, so the threshold applies to the
    // change since the previous poll.
    capture.last = now;
}

void JoystickThread::PollCaptures() {
    const Clock::time_point now = Clock::now();
    for (UINT id = 0; id < kIds; ++id) {
        Capture& capture = devices_[id].capture;
        if (!capture.window || capture.due > now)
            continue;
        JOYINFOEX info{};
        // A destroyed window or a stick that can no longer be read ends the capture without a
        // notice.
        if (!IsWindow(capture.window) || !Read(id, &info)) {
            capture.window = nullptr;
            continue;
        }
        Notify(id, capture, info);
        // Stepping from the due time keeps the rate steady; polls missed by a late thread are
        // dropped rather than made up. With a 10 ms period due at 100, a poll at 104 leads to 110,
        // but one at 125 leads to 135.
        capture.due += capture.period;
        if (capture.due <= now)
            capture.due = now + capture.period;
    }
}

} // namespace

// Counts the slots, not the sticks: 16 once SDL's subsystem runs, else 0. Callers learn from
// JOYERR_UNPLUGGED which ids are empty.
UINT joyGetNumDevs() {
    return JoystickThread::Get().Run([] { return JoystickThread::Get().Started() ? kIds : 0; });
}

MMRESULT joyGetDevCapsA(UINT_PTR id, LPJOYCAPSA caps, UINT size) {
    if (!caps || size != sizeof(JOYCAPSA) || id >= kIds)
        return JOYERR_PARMS;
    return JoystickThread::Get().Run([&] {
        Device* device = JoystickThread::Get().Open(UINT(id));
        if (!device)
            return JOYERR_UNPLUGGED;
        // The zeroes also serve as the axis minimums and as the terminator of a name that strncpy
        // cuts short.
        std::memset(caps, 0, sizeof *caps);
        const char* name = SDL_JoystickName(device->sdl);
        std::strncpy(caps->szPname, name ? name : "", sizeof caps->szPname - 1);
        caps->wXmax = caps->wYmax = caps->wZmax = caps->wRmax = caps->wUmax = caps->wVmax = 65535;
        caps->wNumButtons = UINT(std::min(SDL_JoystickNumButtons(device->sdl), 32));
        caps->wMaxButtons = 32;
        caps->wPeriodMin = kMinimumPeriod;
        caps->wPeriodMax = kMaximumPeriod;
        caps->wNumAxes = UINT(std::min(SDL_JoystickNumAxes(device->sdl), 6));
        caps->wMaxAxes = 6;
        // X and Y have no capability flag, so the table starts at the third axis. A stick with
        // four axes gets HASZ and HASR.
        const UINT axisCaps[] = {JOYCAPS_HASZ, JOYCAPS_HASR, JOYCAPS_HASU, JOYCAPS_HASV};
        for (UINT axis = 2; axis < caps->wNumAxes; ++axis)
            caps->wCaps |= axisCaps[axis - 2];
        return JOYERR_NOERROR;
    });
}

MMRESULT joyGetPosEx(UINT id, LPJOYINFOEX info) {
    if (!info || info->dwSize != sizeof(JOYINFOEX) || id >= kIds)
        return JOYERR_PARMS;
    return JoystickThread::Get().Run(
        [&] { return JoystickThread::Get().Read(id, info) ? JOYERR_NOERROR : JOYERR_UNPLUGGED; });
}

MMRESULT joySetCapture(HWND window, UINT id, UINT period, BOOL changed) {
    // Captures are limited to the first two ids, because WinMM has notice messages for two
    // joysticks only.
    if (id > JOYSTICKID2 || !IsWindow(window))
        return JOYERR_PARMS;
    return JoystickThread::Get().Run([&] {
        JoystickThread& thread = JoystickThread::Get();
        JOYINFOEX info{};
        // Read before the capture is examined: it drops the capture of a stick that was unplugged,
        // and its values become the baseline for the first poll.
        if (!thread.Read(id, &info))
            return JOYERR_UNPLUGGED;
        Capture& capture = thread.At(id).capture;
        // The same window may capture again to change its settings, and a capture whose window is
        // gone can be taken over.
        if (capture.window && capture.window != window && IsWindow(capture.window))
            return JOYERR_NOCANDO;
        capture.window = window;
        capture.period =
            std::chrono::milliseconds(std::clamp(period, kMinimumPeriod, kMaximumPeriod));
        capture.changedOnly = changed != FALSE;
        capture.due = Clock::now() + capture.period;
        capture.last = info;
        return JOYERR_NOERROR;
    });
}

MMRESULT joyReleaseCapture(UINT id) {
    if (id >= kIds)
        return JOYERR_PARMS;
    return JoystickThread::Get().Run([&] {
        // The stick is not opened for this, so releasing succeeds even when it is unplugged or was
        // never captured.
        JoystickThread::Get().At(id).capture.window = nullptr;
        return JOYERR_NOERROR;
    });
}

MMRESULT joySetThreshold(UINT id, UINT threshold) {
    if (id >= kIds)
        return JOYERR_PARMS;
    return JoystickThread::Get().Run([&] {
        if (!JoystickThread::Get().Open(id))
            return JOYERR_UNPLUGGED;
        JoystickThread::Get().At(id).threshold = threshold;
        return JOYERR_NOERROR;
    });
}

MMRESULT joyGetThreshold(UINT id, UINT* threshold) {
    if (id >= kIds || !threshold)
        return JOYERR_PARMS;
    return JoystickThread::Get().Run([&] {
        if (!JoystickThread::Get().Open(id))
            return JOYERR_UNPLUGGED;
        *threshold = JoystickThread::Get().At(id).threshold;
        return JOYERR_NOERROR;
    });
}

int HostAttachVirtualJoystick(int axes, int buttons) {
    return JoystickThread::Get().Run([&] {
        if (!JoystickThread::Get().Started())
            return -1;
        const int index =
            SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, axes, buttons, 0);
        // Opened at once, so the attached stick already has its slot when the setters below are
        // called.
        if (index < 0 || index >= int(kIds) || !JoystickThread::Get().Open(UINT(index)))
            return -1;
        return index;
    });
}

void HostSetVirtualJoystickAxis(int id, int axis, short value) {
    JoystickThread::Get().Run([&] {
        // A negative id turns into a huge UINT, which Open rejects. SDL shows the new value after
        // its next update, which the next Open makes.
        if (Device* device = JoystickThread::Get().Open(UINT(id)))
            SDL_JoystickSetVirtualAxis(device->sdl, axis, value);
    });
}

void HostSetVirtualJoystickButton(int id, int button, bool pressed) {
    JoystickThread::Get().Run([&] {
        if (Device* device = JoystickThread::Get().Open(UINT(id)))
            SDL_JoystickSetVirtualButton(device->sdl, button, pressed ? 1 : 0);
    });
}

void HostDetachVirtualJoystick(int id) {
    JoystickThread::Get().Run([&] {
        if (id < 0 || id >= int(kIds))
            return;
        // Our handle and any capture go before the device they refer to is detached.
        JoystickThread::Get().Close(UINT(id));
        SDL_JoystickDetachVirtual(id);
    });
}
