// The input filter of one window: keys, mouse buttons, wheel, mouse motion and up to two
// joysticks become input events, mapped through a table of key assignments (chains
// allowed), counted per logical joystick key and queued for a reader thread. The window
// offers it every message first, or the window host it was opened through does.
#pragma once

#include "host/mmsystem.h"
#include "runtime/EObjArray.h"
#include "runtime/EWideString.h"
#include "runtime/QORCriticalSection.h"
#include "runtime/QOREventObject.h"

#include <cstdint>

class EDescription;
class EWindow;
class EWindowHost;
struct WindowMessageRecord;

class EInputEvent {
public:
    static constexpr int kKeyboard = 0;
    static constexpr int kMouse = 1;
    static constexpr int kJoystick = 2;
    static constexpr int kCommand = 3;

    // Mouse keys.
    static constexpr int kMouseLeft = 1;
    static constexpr int kMouseRight = 2;
    static constexpr int kMouseMiddle = 4;
    static constexpr int kMouseExtra = 5;
    static constexpr int kWheelTowardsUser = 38;
    static constexpr int kWheelAway = 40;
    // Joystick keys; button n is kButton0 + n.
    static constexpr int kUp = 0;
    static constexpr int kDown = 1;
    static constexpr int kLeft = 2;
    static constexpr int kRight = 3;
    static constexpr int kButton0 = 4;
    static constexpr int kJoystickKeys = 36;

    // Orders by device, device number, key number, then command text.
    static int Compare(const EInputEvent& a, const EInputEvent& b);

    int Device = kKeyboard;
    int DeviceNumber = 0;
    int KeyNumber = 0;
    EWideString Command;
};

// An input event and the output it maps to (owned).
class EInputFilterEntry {
public:
    EInputFilterEntry() = default;
    EInputFilterEntry(const EInputFilterEntry&) = delete;
    EInputFilterEntry& operator=(const EInputFilterEntry&) = delete;
    ~EInputFilterEntry() { delete Output; }

    EInputEvent Input;
    EInputEvent* Output = nullptr;
};

class EInputFilter : public QORObject {
    QOR_DECLARE_CLASS(EInputFilter, QORObject)

public:
    // Filter flags.
    static constexpr unsigned kNormal = 0;
    static constexpr unsigned kJoyMouse = 0x001;
    static constexpr unsigned kStickMouse = 0x002;
    static constexpr unsigned kStickKey = 0x004;
    static constexpr unsigned kTransparent = 0x100;
    static constexpr unsigned kContextKey = 0x200;

    // Modifier state bits.
    static constexpr unsigned kShiftHeld = 0x1000;
    static constexpr unsigned kControlHeld = 0x2000;
    static constexpr unsigned kAltHeld = 0x4000;
    static constexpr unsigned kCapsLockOn = 0x8000;

    // Mapping chains stop after this many further steps.
    static constexpr int kMaxMappingSteps = 16;
    // The joystick threshold of the axis to a held direction.
    static constexpr float kStickDirection = 0.125f;
    // GetInputEvent's answer when nothing came.
    static constexpr int kNoEvent = 4;
    // joystick_count outside 0 to this reads as the default.
    static constexpr int kMaxJoystickCount = 256;

    EInputFilter();
    ~EInputFilter() override;
    EInputFilter(const EInputFilter&) = delete;
    EInputFilter& operator=(const EInputFilter&) = delete;

    int OpenFilter(EWindow* window);
    int OpenFilter(EWindowHost* host);
    int CloseFilter();

    // Non-zero when the message was consumed: the window does not see it.
    virtual int FilterMessage(WindowMessageRecord* record);
    virtual void AttachWindow(EWindow* window);
    virtual int DetachWindow(EWindow* window);
    virtual EWindow* GetWindow();
    // The window host the filter was opened through, which then offers it the messages
    // itself; null when the window runs the filter.
    virtual EWindowHost* GetWindowHost();

    // Reading detaches the filter first; 1 when there is no "filter" element.
    int ReadSettings(EDescription* parent);
    int WriteSettings(EDescription* parent);
    // 1 for a key the event element does not name right (traced; the key stays 0).
    static int ReadEvent(EDescription* element, EInputEvent* event);
    static void WriteEvent(EDescription* element, const EInputEvent& event);

    void DeleteAllFilters();
    int AddFilter(const EInputEvent& input, const EInputEvent& output);
    int RemoveFilter(const EInputEvent& input);
    // A copy of the output the input maps to; false when it is not mapped.
    bool GetFilter(const EInputEvent& input, EInputEvent* output);
    unsigned GetFilterCount();
    // The entry's input and output; false past the end.
    bool GetFilterAt(unsigned index, EInputEvent* input, EInputEvent* output);

    // 0, or kNoEvent when nothing came within the time-out or, with messages let through,
    // a message arrived for the calling thread.
    int GetInputEvent(EInputEvent* event, unsigned milliseconds, bool letMessagesThrough);
    int FlushInputQueue(unsigned limit);

    int GetStickPosition(float* x, float* y, float* z, int joystick);
    bool IsJoyButtonPushing(int key, int joystick);
    unsigned GetJoyButtonPushed(int key, int joystick);
    // A key of kJoystickKeys or more means every key; 1 for a missing joystick.
    int FlushJoyButtonPushed(int joystick, int key);
    int ResetJoyButtonPushing(int joystick, int key);

    void SetFlags(unsigned flags) { flags_ = flags; }
    unsigned GetFlags() const { return flags_; }
    // Also sets joy_mouse. A threshold below 1 is taken as 1.
    void SetMouseBase(int x, int y, int threshold);
    void SetJoystickThreshold(float fraction);
    // Outside 0 to kMaxJoystickCount nothing changes: 1.
    int SetJoystickCount(int count);
    int GetJoystickCount() const { return int(joysticks_.GetCount()); }
    // Bit j: joystick j is captured.
    unsigned GetCapturedMask();

    static unsigned GetModifierState();

protected:
    struct JoystickRecord {
        std::uint32_t Keys[EInputEvent::kJoystickKeys] = {};
    };

    JoystickRecord* RecordLocked(int joystick);
    // Clears the bits of one key, or of every key, but those in keep.
    int KeepKeyBits(int joystick, int key, std::uint32_t keep);
    int BeginFilter();
    void StopFilter();
    void CaptureJoysticks();
    void PollJoystick(int joystick);
    float AxisValue(DWORD position, UINT minimum, UINT maximum) const;
    bool DispatchEvent(const EInputEvent& event, bool press);
    bool Resolve(const EInputEvent& event, EInputEvent* result, bool* final);
    void CountJoystickKey(const EInputEvent& result, bool press);
    void QueueEvent(const EInputEvent& event);
    void GetStickState(float axes[4], int joystick);
    void ReleaseHeldKeys();
    void CursorToBase();
    bool JoyMouseMove(LPARAM position);
    void StickMouseTick();
    int FilterKey(WindowMessageRecord* record);
    int FilterMouseButton(UINT message);
    int FilterMouseLeave();
    int FilterOther(UINT message);
    bool DispatchPressRelease(int device, int number, int key);
    int Consumed(bool mapped) const { return mapped && !(flags_ & kTransparent); }
    int FindEntryLocked(const EInputEvent& input, bool* found);

    EWindow* window_ = nullptr;
    EWindowHost* windowHost_ = nullptr;
    unsigned flags_ = kNormal;
    UINT beginMessage_ = 0;
    EObjArray<EInputFilterEntry> entries_;
    EObjArray<JoystickRecord> joysticks_;
    EObjArray<EInputEvent> queue_;
    unsigned queueLimit_ = 0;
    QOREventObject queueEvent_;
    unsigned captured_ = 0;
    float joystickThreshold_ = 0.01f;
    float axes_[2][4] = {};
    std::uint32_t physical_[2][EInputEvent::kJoystickKeys] = {};
    JOYCAPSA caps_[2] = {};
    int mouseBaseX_ = 320;
    int mouseBaseY_ = 160;
    int mouseThreshold_ = 16;
    unsigned modifierState_ = 0;
    QORCriticalSection lock_;
};
