/*
 * Turns window messages and joystick readings into input events, maps them and hands them on.
 * FilterMessage is the entry point on the window's thread: it sorts a message to a helper, and the
 * helpers end in DispatchEvent, which resolves the event through the sorted entry table, queues
 * presses, updates the logical joystick keys, and may post a key or queue a command. Reader
 * threads take events with GetInputEvent and poll the key state, so table, queue and joystick
 * state share lock_. Locked methods call one another, so lock_ must let its owning thread enter
 * again. AttachWindow and BeginFilter come before any message is filtered.
 */
#include "display/EInputFilter.h"

#include "display/EWindow.h"
#include "display/EWindowHost.h"
#include "host/messages.h"

#include <cstdlib>

namespace {

// A joystick key packs two facts in one word: the top bit says it is held, the low 31 bits count
// its presses. So 0x80000003 is a key held now and pressed three times since the last flush.
constexpr std::uint32_t kHeld = 0x80000000u;
constexpr std::uint32_t kCount = 0x7FFFFFFFu;
constexpr UINT kJoystickPeriod = 15;
constexpr UINT_PTR kStickMouseTimer = 1;
constexpr int kStickMouseStep = 2;

EInputEvent Event(int device, int number, int key) {
    EInputEvent event;
    event.Device = device;
    event.DeviceNumber = number;
    event.KeyNumber = key;
    return event;
}

// Compares instead of subtracting, so two ints far apart cannot overflow and turn the order round.
template <class T> int CompareValues(T a, T b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

} // namespace

int EInputEvent::Compare(const EInputEvent& a, const EInputEvent& b) {
    if (int c = CompareValues(a.Device, b.Device))
        return c;
    if (int c = CompareValues(a.DeviceNumber, b.DeviceNumber))
        return c;
    if (int c = CompareValues(a.KeyNumber, b.KeyNumber))
        return c;
    // A null command buffer counts as the empty text, so an event whose command was never set
    // equals one with an empty command.
    const char16_t* left = a.Command.GetBuffer();
    const char16_t* right = b.Command.GetBuffer();
    return WideStringCompare(left ? left : u"", right ? right : u"");
}

// ---- life and attachment ----------------------------------------------------------------

EInputFilter::EInputFilter() {
    beginMessage_ = RegisterWindowMessageA("EInputFilter_BeginFilter");
    queueEvent_.CreateManualReset(false);
}

EInputFilter::~EInputFilter() {
    // Detaching comes first, while the members are still whole, because the window and host hold a
    // pointer to this filter.
    CloseFilter();
    queueEvent_.Close();
    queue_.DeleteAll();
    joysticks_.DeleteAll();
    while (entries_.GetCount())
        entries_.DeleteAt(entries_.GetCount() - 1);
}

// A filter serves one window: the one it leaves must not keep offering it messages.
int EInputFilter::OpenFilter(EWindow* window) {
    // Opening on the window already served does nothing. Note that window_ is not set here:
    // AttachWindow is the method that stores it.
    if (window && window != window_) {
        CloseFilter();
        window->SetInputFilter(this);
    }
    return 0;
}

int EInputFilter::OpenFilter(EWindowHost* host) {
    EWindow* window = host ? host->GetWindow() : nullptr;
    if (window && window != window_) {
        CloseFilter();
        // Set after CloseFilter, which clears windowHost_. DispatchEvent needs it later to pass on
        // mapped commands.
        windowHost_ = host;
        host->SetInputFilter(this);
        window->SetInputFilter(this);
    }
    return 0;
}

int EInputFilter::CloseFilter() {
    // Kept in a local because the members may be cleared by DetachWindow before the end of this
    // method.
    EWindow* window = window_;
    if (windowHost_) {
        windowHost_->SetInputFilter(nullptr);
        window = windowHost_->GetWindow();
    }
    // The window may have been given another filter meanwhile, and that one must stay in place.
    if (window && window->GetInputFilter() == this)
        window->SetInputFilter(nullptr);
    window_ = nullptr;
    windowHost_ = nullptr;
    return 0;
}

void EInputFilter::AttachWindow(EWindow* window) {
    window_ = window;
    // A window object may be attached before its handle exists. BeginFilter then runs when
    // WM_CREATE reaches FilterOther.
    if (window_ && IsWindow(window_->GetWindowHandle()))
        BeginFilter();
}

int EInputFilter::DetachWindow(EWindow*) {
    StopFilter();
    window_ = nullptr;
    windowHost_ = nullptr;
    return 0;
}

EWindow* EInputFilter::GetWindow() {
    return window_;
}

EWindowHost* EInputFilter::GetWindowHost() {
    return windowHost_;
}

// ---- filtering ----------------------------------------------------------------------------

int EInputFilter::BeginFilter() {
    HWND handle = window_ ? window_->GetWindowHandle() : nullptr;
    if (!handle || !IsWindow(handle))
        return 1;
    // Capture and key state belong to the window's own thread, as GetKeyState reads the state of
    // the calling thread. From another thread the start is only posted, and FilterOther calls this
    // method again when the message arrives, so 0 here can mean that the start is still pending.
    if (GetWindowThreadProcessId(handle, nullptr) != GetCurrentThreadId()) {
        PostMessageA(handle, beginMessage_, 0, 0);
        return 0;
    }
    // Events left from an earlier attachment are dropped, and the signal goes with them so that no
    // reader wakes for an empty queue.
    lock_.Lock();
    queue_.DeleteAll();
    queueEvent_.Reset();
    lock_.Unlock();
    // BeginFilter can run more than once for a window, on attachment and again on WM_CREATE. The
    // mask keeps sticks that are already captured from being captured twice.
    if (!GetCapturedMask() && joyGetNumDevs() != 0)
        CaptureJoysticks();
    if (flags_ & kJoyMouse)
        CursorToBase();
    modifierState_ = GetModifierState();
    return 0;
}

// The joystick state is read by script threads: it changes under the lock.
void EInputFilter::CaptureJoysticks() {
    QORScopedLock guard(lock_);
    for (UINT j = 0; j < 2; ++j) {
        joyGetDevCapsA(JOYSTICKID1 + j, &caps_[j], sizeof caps_[j]);
        if (joySetCapture(window_->GetWindowHandle(), JOYSTICKID1 + j, kJoystickPeriod, FALSE) ==
            JOYERR_NOERROR)
            captured_ |= 1u << j;
    }
    if (!captured_)
        return;
    // Starting from rest means that a key already down at capture shows up as a change, and so as
    // a press, at the first poll.
    std::fill(&axes_[0][0], &axes_[0][0] + 8, 0.0f);
    std::fill(&physical_[0][0], &physical_[0][0] + 2 * EInputEvent::kJoystickKeys, 0u);
    // Must follow the loop above, since SetJoystickThreshold skips sticks whose bit in captured_
    // is not set and needs the ranges in caps_.
    SetJoystickThreshold(joystickThreshold_);
}

void EInputFilter::StopFilter() {
    QORScopedLock guard(lock_);
    // With the mask at 0, GetStickState falls back to the logical keys, and the next BeginFilter
    // is free to capture again.
    captured_ = 0;
}

unsigned EInputFilter::GetCapturedMask() {
    QORScopedLock guard(lock_);
    return captured_;
}

// GetKeyState gives a negative value while a key is down, and its lowest bit is the toggle state.
// Caps Lock is therefore read by its toggle, the other three by being held.
unsigned EInputFilter::GetModifierState() {
    unsigned state = 0;
    if (GetKeyState(VK_SHIFT) < 0)
        state |= kShiftHeld;
    if (GetKeyState(VK_CONTROL) < 0)
        state |= kControlHeld;
    if (GetKeyState(VK_MENU) < 0)
        state |= kAltHeld;
    if (GetKeyState(VK_CAPITAL) & 1)
        state |= kCapsLockOn;
    return state;
}

// The base point is in client coordinates and SetCursorPos wants screen coordinates. When the
// conversion fails the cursor stays where it is.
void EInputFilter::CursorToBase() {
    POINT base{mouseBaseX_, mouseBaseY_};
    if (window_ && ClientToScreen(window_->GetWindowHandle(), &base))
        SetCursorPos(base.x, base.y);
}

// Called when the window loses activation, focus or capture, after which the key-up messages may
// go elsewhere and the keys would seem stuck. It clears the held bits but keeps the press counts,
// and dispatches no release events.
void EInputFilter::ReleaseHeldKeys() {
    lock_.Lock();
    for (unsigned j = 0; j < joysticks_.GetCount(); ++j)
        for (std::uint32_t& key : joysticks_.GetAt(j)->Keys)
            key &= kCount;
    lock_.Unlock();
    modifierState_ = 0;
}

int EInputFilter::FilterKey(WindowMessageRecord* record) {
    EInputEvent event;
    event.KeyNumber = int(record->wParam);
    // With kContextKey the modifiers become part of the key number: A (0x41) with Shift held is
    // looked up as 0x1041. The modifier bits start above the virtual-key range, so they cannot
    // collide with it. A modifier key itself only refreshes the cached state and keeps its plain
    // number.
    if (flags_ & kContextKey) {
        const int key = event.KeyNumber;
        if (key == VK_SHIFT || key == VK_CONTROL || key == VK_MENU || key == VK_CAPITAL)
            modifierState_ = GetModifierState();
        else
            event.KeyNumber |= int(modifierState_);
    }
    const bool press = record->Message == WM_KEYDOWN || record->Message == WM_SYSKEYDOWN;
    return Consumed(DispatchEvent(event, press));
}

// For input that has no separate release, such as a wheel turn or a mouse step. The pair raises
// the press count by one and leaves the logical key up.
bool EInputFilter::DispatchPressRelease(int device, int number, int key) {
    const EInputEvent event = Event(device, number, key);
    const bool mapped = DispatchEvent(event, true);
    DispatchEvent(event, false);
    return mapped;
}

bool EInputFilter::JoyMouseMove(LPARAM position) {
    // A threshold of 0 would keep both loops below running for ever.
    const int threshold = std::max(mouseThreshold_, 1);
    int dx = GET_X_LPARAM(position) - mouseBaseX_;
    int dy = GET_Y_LPARAM(position) - mouseBaseY_;
    bool sent = false;
    // Each full threshold of travel becomes one press and release. With base x 320 and threshold
    // 16, a pointer at 360 gives dx 40, so kRight goes out twice and dx ends at 8.
    while (std::abs(dx) >= threshold) {
        DispatchPressRelease(EInputEvent::kJoystick, 0,
                             dx > 0 ? EInputEvent::kRight : EInputEvent::kLeft);
        dx += dx > 0 ? -threshold : threshold;
        sent = true;
    }
    while (std::abs(dy) >= threshold) {
        DispatchPressRelease(EInputEvent::kJoystick, 0,
                             dy > 0 ? EInputEvent::kDown : EInputEvent::kUp);
        dy += dy > 0 ? -threshold : threshold;
        sent = true;
    }
    // The cursor goes back to the base plus the remainder, 328 in that example, so slow motion
    // still adds up. The move message this causes lies below the threshold and sends nothing more.
    if (sent) {
        POINT point{mouseBaseX_ + dx, mouseBaseY_ + dy};
        if (ClientToScreen(window_->GetWindowHandle(), &point))
            SetCursorPos(point.x, point.y);
    }
    return true;
}

void EInputFilter::StickMouseTick() {
    POINT cursor;
    if (!GetCursorPos(&cursor))
        return;
    // Reads the logical keys, so anything mapped to a joystick direction moves the cursor, not
    // only a real stick. Opposite directions cancel out, and the steps of several joysticks add
    // up.
    for (int j = 0; j < GetJoystickCount(); ++j) {
        cursor.y += kStickMouseStep * (int(IsJoyButtonPushing(EInputEvent::kDown, j)) -
                                       int(IsJoyButtonPushing(EInputEvent::kUp, j)));
        cursor.x += kStickMouseStep * (int(IsJoyButtonPushing(EInputEvent::kRight, j)) -
                                       int(IsJoyButtonPushing(EInputEvent::kLeft, j)));
    }
    SetCursorPos(cursor.x, cursor.y);
}

int EInputFilter::FilterMessage(WindowMessageRecord* record) {
    // The helpers below use window_ without testing it, so this check has to stay ahead of them.
    if (!window_)
        return 0;
    const UINT message = record->Message;
    switch (message) {
    case WM_ACTIVATE:
        // Activation reads the modifiers afresh, since they may have changed while another window
        // had the keyboard.
        if (LOWORD(record->wParam) == WA_INACTIVE) {
            ReleaseHeldKeys();
        } else {
            if (flags_ & kJoyMouse)
                CursorToBase();
            modifierState_ = GetModifierState();
        }
        return 0;
    case WM_KILLFOCUS:
        ReleaseHeldKeys();
        return 0;
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
        return FilterKey(record);
    case WM_TIMER:
        // The two mouse modes exclude each other: under kJoyMouse the cursor is held near the
        // base, and moving it here would be read back as joystick steps.
        if (record->wParam == kStickMouseTimer && (flags_ & kStickMouse) && !(flags_ & kJoyMouse))
            StickMouseTick();
        return 0;
    case WM_MOUSEMOVE:
        return (flags_ & kJoyMouse) ? Consumed(JoyMouseMove(record->lParam)) : 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
    case WM_XBUTTONDOWN:
    case WM_XBUTTONUP:
        return FilterMouseButton(message);
    case WM_MOUSEWHEEL:
        // One message gives one press and release whatever the size of the delta; only its sign is
        // used. The message counts as consumed even when the wheel is not mapped, unless
        // kTransparent is set.
        DispatchPressRelease(EInputEvent::kMouse, 0,
                             GET_WHEEL_DELTA_WPARAM(record->wParam) < 0
                                 ? EInputEvent::kWheelTowardsUser
                                 : EInputEvent::kWheelAway);
        return Consumed(true);
    case WM_CAPTURECHANGED:
        // The lParam names the window that gains the capture. When that is this window, its button
        // messages keep coming and nothing needs releasing.
        if (HWND(record->lParam) != window_->GetWindowHandle())
            ReleaseHeldKeys();
        return 0;
    case WM_MOUSELEAVE:
        return FilterMouseLeave();
    default:
        return FilterOther(message);
    }
}

int EInputFilter::FilterMouseButton(UINT message) {
    static constexpr struct {
        UINT down, up;
        int key;
    } kButtons[] = {
        {WM_LBUTTONDOWN, WM_LBUTTONUP, EInputEvent::kMouseLeft},
        {WM_RBUTTONDOWN, WM_RBUTTONUP, EInputEvent::kMouseRight},
        {WM_MBUTTONDOWN, WM_MBUTTONUP, EInputEvent::kMouseMiddle},
        {WM_XBUTTONDOWN, WM_XBUTTONUP, EInputEvent::kMouseExtra},
    };
    // Both extra buttons arrive under the same message and share the key kMouseExtra.
    for (const auto& button : kButtons) {
        if (message == button.down || message == button.up)
            return Consumed(
                DispatchEvent(Event(EInputEvent::kMouse, 0, button.key), message == button.down));
    }
    return 0;
}

int EInputFilter::FilterMouseLeave() {
    // While this window has the mouse captured it still receives the button-up messages, so no
    // release has to be made up.
    if (GetCapture() == window_->GetWindowHandle())
        return 0;
    // Both releases are dispatched before the results are combined; inside the || itself, a mapped
    // left button would keep the right one from being released.
    const bool left = DispatchEvent(Event(EInputEvent::kMouse, 0, EInputEvent::kMouseLeft), false);
    const bool right =
        DispatchEvent(Event(EInputEvent::kMouse, 0, EInputEvent::kMouseRight), false);
    return Consumed(left || right);
}

int EInputFilter::FilterOther(UINT message) {
    // Move and button messages are handled alike because PollJoystick reads the complete state and
    // finds the changes itself.
    if (message == MM_JOY1MOVE || message == MM_JOY1BUTTONDOWN || message == MM_JOY1BUTTONUP) {
        PollJoystick(0);
        return Consumed(true);
    }
    if (message == MM_JOY2MOVE || message == MM_JOY2BUTTONDOWN || message == MM_JOY2BUTTONUP) {
        PollJoystick(1);
        return Consumed(true);
    }
    // The number of beginMessage_ is known only at run time, so it cannot be a case label in
    // FilterMessage and is tested here.
    if (message == WM_CREATE || message == beginMessage_)
        BeginFilter();
    return 0;
}

// ---- joysticks ----------------------------------------------------------------------------

float EInputFilter::AxisValue(DWORD position, UINT minimum, UINT maximum) const {
    // A joystick that reports an empty range has no reading on that axis.
    if (maximum == minimum)
        return 0.0f;
    // Maps the device range onto -1 to 1. With a range of 0 to 200, position 150 gives 150 * 2 /
    // 200 - 1 = 0.5. Working in double avoids unsigned wrap-around in the differences.
    return float((double(position) - double(minimum)) * 2.0 / (double(maximum) - double(minimum)) -
                 1.0);
}

void EInputFilter::PollJoystick(int j) {
    JOYINFOEX info{};
    info.dwSize = sizeof info;
    info.dwFlags = JOY_RETURNALL;
    // A failed read leaves axes and keys as they were, so no false releases are sent.
    if (joyGetPosEx(JOYSTICKID1 + UINT(j), &info) != JOYERR_NOERROR)
        return;
    // Held through the dispatches below, so a script thread sees the axes and the keys of one poll
    // together.
    QORScopedLock guard(lock_);
    const JOYCAPSA& caps = caps_[j];
    float* axes = axes_[j];
    axes[0] = AxisValue(info.dwXpos, caps.wXmin, caps.wXmax);
    axes[1] = AxisValue(info.dwYpos, caps.wYmin, caps.wYmax);
    axes[2] = (caps.wCaps & JOYCAPS_HASZ) ? AxisValue(info.dwZpos, caps.wZmin, caps.wZmax) : 0;
    axes[3] = (caps.wCaps & JOYCAPS_HASR) ? AxisValue(info.dwRpos, caps.wRmin, caps.wRmax) : 0;
    bool held[EInputEvent::kJoystickKeys];
    // A direction counts as held beyond an eighth of the way from centre to edge. The comparison
    // is strict, so exactly 0.125 is still centred.
    held[EInputEvent::kUp] = axes[1] < -kStickDirection;
    held[EInputEvent::kDown] = axes[1] > kStickDirection;
    held[EInputEvent::kLeft] = axes[0] < -kStickDirection;
    held[EInputEvent::kRight] = axes[0] > kStickDirection;
    for (int n = 0; n < 32; ++n)
        held[EInputEvent::kButton0 + n] = (info.dwButtons >> n) & 1;
    // Only changes are dispatched, or a stick held over would count a new press at every poll.
    // physical_ keeps the raw state for this, apart from the logical keys in joysticks_, which
    // mapping can redirect.
    for (int key = 0; key < EInputEvent::kJoystickKeys; ++key) {
        if (held[key] == bool(physical_[j][key] & kHeld))
            continue;
        physical_[j][key] = held[key] ? kHeld : 0;
        DispatchEvent(Event(EInputEvent::kJoystick, j, key), held[key]);
    }
}

void EInputFilter::GetStickState(float axes[4], int j) {
    QORScopedLock guard(lock_);
    axes[0] = axes[1] = axes[2] = axes[3] = 0.0f;
    // A captured stick gives its analogue axes. Any other number is read from the logical keys, so
    // each of the first two axes is -1, 0 or 1 and the last two stay 0.
    if (j >= 0 && j < 2 && (captured_ & (1u << j))) {
        std::copy(axes_[j], axes_[j] + 4, axes);
        return;
    }
    axes[0] = float(int(IsJoyButtonPushing(EInputEvent::kRight, j)) -
                    int(IsJoyButtonPushing(EInputEvent::kLeft, j)));
    axes[1] = float(int(IsJoyButtonPushing(EInputEvent::kDown, j)) -
                    int(IsJoyButtonPushing(EInputEvent::kUp, j)));
}

int EInputFilter::GetStickPosition(float* x, float* y, float* z, int joystick) {
    float axes[4];
    GetStickState(axes, joystick);
    if (x)
        *x = axes[0];
    if (y)
        *y = axes[1];
    if (z)
        *z = axes[2];
    return 0;
}

// The caller must hold lock_ for as long as it uses the record, because SetJoystickCount deletes
// the records.
EInputFilter::JoystickRecord* EInputFilter::RecordLocked(int joystick) {
    return joystick >= 0 ? joysticks_.GetAt(unsigned(joystick)) : nullptr;
}

bool EInputFilter::IsJoyButtonPushing(int key, int joystick) {
    if (key < 0 || key >= EInputEvent::kJoystickKeys)
        return false;
    QORScopedLock guard(lock_);
    JoystickRecord* record = RecordLocked(joystick);
    return record && (record->Keys[key] & kHeld);
}

unsigned EInputFilter::GetJoyButtonPushed(int key, int joystick) {
    if (key < 0 || key >= EInputEvent::kJoystickKeys)
        return 0;
    QORScopedLock guard(lock_);
    JoystickRecord* record = RecordLocked(joystick);
    return record ? record->Keys[key] & kCount : 0;
}

int EInputFilter::KeepKeyBits(int joystick, int key, std::uint32_t keep) {
    QORScopedLock guard(lock_);
    JoystickRecord* record = RecordLocked(joystick);
    if (!record || key < 0)
        return 1;
    // A key number of kJoystickKeys or above matches on every round, which is how one call covers
    // the whole joystick.
    for (int k = 0; k < EInputEvent::kJoystickKeys; ++k)
        if (k == key || key >= EInputEvent::kJoystickKeys)
            record->Keys[k] &= keep;
    return 0;
}

int EInputFilter::FlushJoyButtonPushed(int joystick, int key) {
    // Keeping only the held bit sets the press count to 0, while a key that is down stays down.
    return KeepKeyBits(joystick, key, kHeld);
}

int EInputFilter::ResetJoyButtonPushing(int joystick, int key) {
    // The opposite mask: the key reads as up, and its press count survives.
    return KeepKeyBits(joystick, key, kCount);
}

void EInputFilter::SetMouseBase(int x, int y, int threshold) {
    mouseBaseX_ = x;
    mouseBaseY_ = y;
    mouseThreshold_ = std::max(threshold, 1);
    flags_ |= kJoyMouse;
}

void EInputFilter::SetJoystickThreshold(float fraction) {
    QORScopedLock guard(lock_);
    joystickThreshold_ = fraction;
    for (UINT j = 0; j < 2; ++j) {
        // The device wants its own units, and AxisValue spreads the range over 2, hence the half.
        // A range of 65535 with the default 0.01 gives 327 after truncation. The x range serves
        // for the whole stick.
        if (captured_ & (1u << j))
            joySetThreshold(JOYSTICKID1 + j,
                            UINT(double(caps_[j].wXmax - caps_[j].wXmin) * fraction * 0.5));
    }
}

int EInputFilter::SetJoystickCount(int count) {
    if (count < 0 || count > kMaxJoystickCount)
        return 1;
    QORScopedLock guard(lock_);
    // Existing records are replaced, not resized, so every held bit and press count is lost. If an
    // Add fails, the records added before it remain.
    joysticks_.DeleteAll();
    for (int j = 0; j < count; ++j) {
        auto* record = new JoystickRecord;
        if (joysticks_.Add(record) < 0) {
            delete record;
            return 1;
        }
    }
    return 0;
}

// ---- mapping and the queue ------------------------------------------------------------------

int EInputFilter::FindEntryLocked(const EInputEvent& input, bool* found) {
    int low = 0, high = int(entries_.GetCount());
    while (low < high) {
        const int middle = (low + high) / 2;
        const int c = EInputEvent::Compare(entries_.GetAt(unsigned(middle))->Input, input);
        if (c == 0) {
            *found = true;
            return middle;
        }
        if (c < 0)
            low = middle + 1;
        else
            high = middle;
    }
    *found = false;
    return low;
}

int EInputFilter::AddFilter(const EInputEvent& input, const EInputEvent& output) {
    auto* copy = new EInputEvent(output);
    QORScopedLock guard(lock_);
    bool found;
    const int index = FindEntryLocked(input, &found);
    // An input has at most one entry. Adding it again replaces the output, and the entry keeps its
    // place because its input is unchanged.
    if (found) {
        EInputFilterEntry* entry = entries_.GetAt(unsigned(index));
        delete entry->Output;
        entry->Output = copy;
        return 0;
    }
    auto* entry = new EInputFilterEntry;
    entry->Input = input;
    entry->Output = copy;
    // Inserting at the index from the search keeps the table sorted. On failure, deleting the
    // entry also frees the copy through its destructor.
    if (entries_.InsertAt(unsigned(index), entry) != 0) {
        delete entry;
        return 1;
    }
    return 0;
}

int EInputFilter::RemoveFilter(const EInputEvent& input) {
    QORScopedLock guard(lock_);
    bool found;
    const int index = FindEntryLocked(input, &found);
    if (found)
        entries_.DeleteAt(unsigned(index));
    // An input that is not mapped is no error, so the answer is 0 either way.
    return 0;
}

bool EInputFilter::GetFilter(const EInputEvent& input, EInputEvent* output) {
    QORScopedLock guard(lock_);
    bool found;
    const int index = FindEntryLocked(input, &found);
    // A null output is allowed and makes this a plain test for a mapping.
    if (found && output)
        *output = *entries_.GetAt(unsigned(index))->Output;
    return found;
}

unsigned EInputFilter::GetFilterCount() {
    QORScopedLock guard(lock_);
    return entries_.GetCount();
}

bool EInputFilter::GetFilterAt(unsigned index, EInputEvent* input, EInputEvent* output) {
    // Indexes follow the sort order, so adding or removing a filter between calls can shift them.
    QORScopedLock guard(lock_);
    EInputFilterEntry* entry = entries_.GetAt(index);
    if (!entry)
        return false;
    *input = entry->Input;
    *output = *entry->Output;
    return true;
}

void EInputFilter::DeleteAllFilters() {
    // Emptying the table also detaches the filter, which must be opened again before it sees
    // messages.
    CloseFilter();
    QORScopedLock guard(lock_);
    entries_.DeleteAll();
}

// The last output of the chain from event, or the event itself when it is not mapped;
// final is false when the chain was cut short.
bool EInputFilter::Resolve(const EInputEvent& event, EInputEvent* result, bool* final) {
    QORScopedLock guard(lock_);
    bool found;
    int index = FindEntryLocked(event, &found);
    *final = true;
    if (!found) {
        *result = event;
        return false;
    }
    // Points into the table, whose outputs can be deleted by AddFilter or RemoveFilter, so the
    // result is copied out before the lock is released.
    const EInputEvent* output = entries_.GetAt(unsigned(index))->Output;
    // With A to B and B to C, the first output is B, one step leads to C, and C has no entry, so C
    // is the result. With A to B and B to A the step limit ends the walk.
    for (int step = 0; step < kMaxMappingSteps; ++step) {
        index = FindEntryLocked(*output, &found);
        if (!found)
            break;
        output = entries_.GetAt(unsigned(index))->Output;
    }
    // Looks once more to tell a chain that ended exactly at the limit from one that was cut off.
    FindEntryLocked(*output, &found);
    *final = !found;
    *result = *output;
    return true;
}

void EInputFilter::CountJoystickKey(const EInputEvent& result, bool press) {
    // Mapped output can carry any numbers, so they are checked before they index the key array.
    if (result.Device != EInputEvent::kJoystick || result.KeyNumber < 0 ||
        result.KeyNumber >= EInputEvent::kJoystickKeys || result.DeviceNumber < 0)
        return;
    QORScopedLock guard(lock_);
    JoystickRecord* record = RecordLocked(result.DeviceNumber);
    if (!record)
        return;
    std::uint32_t& key = record->Keys[result.KeyNumber];
    // The mask keeps the count from running into the held bit; past 0x7FFFFFFF it starts again at
    // 0. From 0, press, release, press gives 0x80000001, 0x00000001, 0x80000002.
    if (press)
        key = kHeld | ((key + 1) & kCount);
    else
        key &= kCount;
}

bool EInputFilter::DispatchEvent(const EInputEvent& event, bool press) {
    EInputEvent result;
    bool final;
    const bool mapped = Resolve(event, &result, &final);
    // Only presses are queued, in their resolved form. Events without a mapping are queued as they
    // are.
    if (press)
        QueueEvent(result);
    CountJoystickKey(result, press);
    // The posted key comes back through the filter. Demanding a mapping stops an unmapped key from
    // posting itself over and over, and demanding a finished chain keeps a circular mapping from
    // doing the same.
    if ((flags_ & kStickKey) && mapped && final && result.Device == EInputEvent::kKeyboard)
        PostMessageA(window_->GetWindowHandle(), press ? WM_KEYDOWN : WM_KEYUP,
                     WPARAM(result.KeyNumber), 0);
    // Commands run on the press alone, and only when the filter was opened through a window host.
    if (result.Device == EInputEvent::kCommand && press && windowHost_)
        windowHost_->QueueCommand(result.Command.GetBuffer(), 0, 0);
    return mapped;
}

void EInputFilter::QueueEvent(const EInputEvent& event) {
    QORScopedLock guard(lock_);
    // The limit starts at 0, so nothing is queued until FlushInputQueue sets a larger one.
    if (queueLimit_ == 0)
        return;
    // A full queue gives up its oldest event: with a limit of 3 holding 1, 2, 3, a fourth event
    // leaves 2, 3, 4.
    if (queue_.GetCount() >= queueLimit_)
        queue_.DeleteAt(0);
    auto* copy = new EInputEvent(event);
    if (queue_.Add(copy) < 0) {
        delete copy;
        return;
    }
    // Set under the lock that also guards every Reset, so the signal and the queue contents cannot
    // drift apart.
    queueEvent_.Set();
}

int EInputFilter::FlushInputQueue(unsigned limit) {
    QORScopedLock guard(lock_);
    queueLimit_ = limit;
    queue_.DeleteAll();
    queueEvent_.Reset();
    return 0;
}

int EInputFilter::GetInputEvent(EInputEvent* event, unsigned milliseconds,
                                bool letMessagesThrough) {
    // The wait happens outside the lock, because QueueEvent needs the lock to add an event and
    // signal it.
    HANDLE handle = queueEvent_.GetHandle();
    const DWORD waited =
        letMessagesThrough ? MsgWaitForMultipleObjects(1, &handle, FALSE, milliseconds, QS_ALLINPUT)
                           : WaitForSingleObject(handle, milliseconds);
    // A time-out ends here, and so does an arriving message when messages are let through, as it
    // is reported as WAIT_OBJECT_0 + 1. The caller can then handle its messages and call again.
    if (waited != WAIT_OBJECT_0)
        return kNoEvent;
    QORScopedLock guard(lock_);
    EInputEvent* oldest = queue_.GetAt(0);
    // Another reader may have taken the event, or a flush dropped it, between the wait and the
    // lock.
    if (!oldest)
        return kNoEvent;
    if (event)
        *event = *oldest;
    queue_.DeleteAt(0);
    // The signal stays on while events remain, so the next call returns at once.
    if (queue_.GetCount() == 0)
        queueEvent_.Reset();
    return 0;
}
