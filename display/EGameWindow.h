// The game window: a top-level window for games and full-screen presentations. It keeps a
// requested client size, depth and rate, picks and sets a display mode for full screen (or,
// when mode changes are off, covers its monitor and fits a view rectangle of the requested
// aspect), keeps topmost state, process priority, cursor confinement and the input method
// in step with its flags, and may host a stereo view that takes the full screen itself.
#pragma once

#include "host/imm.h"
#include "display/EDisplayMode.h"
#include "display/EWindow.h"
#include "display/IDovrel.h"

#include <cstdint>

// Window-mode flags.
constexpr DWORD GameWindowConfineCursor = 0x01;
constexpr DWORD GameWindowFullScreen = 0x02;
constexpr DWORD GameWindowTopmost = 0x04;
constexpr DWORD GameWindowKeepAspect = 0x100;

// Optional-function flags.
constexpr DWORD GameWindowDoubleClicks = 0x01;
constexpr DWORD GameWindowClosable = 0x02;
constexpr DWORD GameWindowBlackBackground = 0x04;
constexpr DWORD GameWindowInputMethod = 0x08;
constexpr DWORD GameWindowMinimizable = 0x10;
constexpr DWORD GameWindowScreenSaver = 0x20;
constexpr DWORD GameWindowMonitorPower = 0x40;
constexpr DWORD GameWindowResizable = 0x100;
constexpr DWORD GameWindowMaximizable = 0x200;
constexpr DWORD GameWindowChild = 0x1000;
constexpr DWORD GameWindowPopup = 0x2000;
constexpr DWORD GameWindowHidden = 0x4000;
constexpr DWORD GameWindowOpenInputMethod = 0x10000;
constexpr DWORD GameWindowDefaultPowerHandling = 0x80000000;

// What a power broadcast is answered with unless the default handling is asked for.
constexpr LRESULT BROADCAST_QUERY_DENY = 0x424D5144;

class EGameWindow : public EWindow {
    QOR_DECLARE_CLASS(EGameWindow, EWindow)

public:
    explicit EGameWindow(EWindowInterface* windowInterface = nullptr);
    ~EGameWindow() override;

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    LRESULT DefaultWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    virtual void OnActivated();
    virtual void OnDeactivated();
    virtual QORRESULT SelectDisplayMode(int width, int height, int bitsPerPixel, int refreshRate);
    // position null: centred on the screen.
    virtual QORRESULT CreateDisplay(LPCSTR title, DWORD mode, int width, int height,
                                    int bitsPerPixel, int refreshRate, const POINT* position,
                                    HWND parent);
    virtual QORRESULT ChangeDisplaySize(int width, int height, int bitsPerPixel, int refreshRate);
    virtual QORRESULT ChangeCooperationLevel(DWORD mode);
    virtual QORRESULT CloseDisplay();
    virtual int IsWindowActive();

    DWORD GetWindowFlags() const { return windowFlags_; }
    DWORD GetOptionalFuncFlag() const { return optionalFlags_; }
    // From another thread than the window's, sent to the window's thread.
    QORRESULT SetOptionalFuncFlag(DWORD flags);
    int GetChangeDisplayModeFlag() const { return modeChangesDisabled_ ? 0 : 1; }
    void SetChangeDisplayModeFlag(bool allowed) { modeChangesDisabled_ = allowed ? 0 : 1; }
    // The view is not owned.
    void SetStereoView(IDovrelTable* view);
    const std::int32_t* GetViewOrigin() const { return viewOrigin_; }
    const std::int32_t* GetDisplaySize() const { return displaySize_; }
    const std::int32_t* GetViewSize() const { return viewSize_; }
    bool GetNormalWindowPosition(RECT* rect);

    DWORD CalcWindowStyle(DWORD style) const;
    DWORD CalcExStyle(DWORD style) const;
    DWORD CalcClassStyle(DWORD style) const;
    // Lays the view out in the client area with the requested aspect.
    QORRESULT KeepAspect();
    // Sizes the window so that its client area is the requested size.
    QORRESULT FitClientToRequest();

    bool IsCreated() const { return created_; }
    bool IsModeDifferent() const { return modeDiffers_ != 0; }

protected:
    bool IsFullScreen() const { return (windowFlags_ & GameWindowFullScreen) != 0; }
    QORRESULT SelectRequestedMode();
    bool ScreenDiffersFromDisplay() const;
    void ConfineCursor(bool insideEdges);
    void MonitorOrigin(HMONITOR monitor);
    // The stereo view gives the full screen back (restoring the mode when it does not),
    // or the mode is restored.
    void LeaveFullScreenMode();

    EString className_;
    std::int32_t viewOrigin_[2] = {0, 0};
    std::int32_t viewSize_[2] = {0, 0};
    std::int32_t displaySize_[2] = {0, 0};
    std::int32_t requestedSize_[2] = {0, 0};
    std::int32_t bitsPerPixel_ = 0;
    std::int32_t refreshRate_ = 0;
    int modeChangesDisabled_ = 0;
    bool created_ = false;
    int modeDiffers_ = 0;
    int active_ = 0;
    int reactivationPending_ = 0;
    DWORD windowFlags_ = 0;
    DWORD optionalFlags_ = GameWindowBlackBackground;
    UINT optionMessage_ = 0;
    HIMC inputContext_ = nullptr;
    EDisplayMode displayMode_;
    LONG monitorLeft_ = 0;
    LONG monitorTop_ = 0;
    RECT savedWindowRect_{0, 0, 0, 0};
    IDovrelTable* stereoView_ = nullptr;
    bool viewTookFullScreen_ = false;
    bool viewNeedsNoWindow_ = false;
    bool stereoViewSet_ = false;
};

// Registers a game window class (null: "VarokKMW_GameWindow"); the atom, 0 on failure.
ATOM RegisterGameWindowClass(LPCSTR className);
