// The window sprite host: the top interface of a sprite tree and, at once, the interface
// hooked into a window. Its window procedure runs on the window's thread under the tree
// lock and turns the window's messages into sprite events; a 16 ms timer drives time down
// the tree; the image is presented by a blit, a stretch, a layered-window update or a
// stereo view. Other threads reach the window thread through InvokeOnWindowThread, and
// read the controls' notifications from the command queue.
#pragma once

#include "display/DAVDrawImage.h"
#include "display/EDisplayMode.h"
#include "display/EWindowHost.h"
#include "display/IDovrel.h"
#include "image/DAVImage.h"
#include "paint/PainterContext.h"
#include "runtime/EPtrArray.h"
#include "sprite/ESpriteInterface.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

// The host's private messages: dispatch up to wParam pending messages; run the calls queued
// for the window thread; place this docked window next to the owner window in lParam.
constexpr UINT WM_SPRITEHOST_PUMP = WM_USER;
constexpr UINT WM_SPRITEHOST_INVOKE = WM_USER + 1;
constexpr UINT WM_SPRITEHOST_LAYOUT = WM_USER + 2;

constexpr UINT SpriteHostTimerPeriod = 16;
// Ticks closer than this give no time, and one tick gives at most the cap.
constexpr std::uint32_t SpriteHostMinimumTick = 10;
constexpr std::uint32_t SpriteHostLongestTick = 10000;

// Layout modes (low 4 bits): placed at (x, y) in the owner's area, or left of, right of,
// above or below the owner window; alignment bits along the side, and the owner's whole
// window rectangle instead of its client area.
constexpr std::uint32_t SpriteLayoutModeMask = 0xF;
constexpr std::uint32_t SpriteLayoutNone = 0;
constexpr std::uint32_t SpriteLayoutInside = 1;
constexpr std::uint32_t SpriteLayoutLeft = 2;
constexpr std::uint32_t SpriteLayoutRight = 3;
constexpr std::uint32_t SpriteLayoutAbove = 4;
constexpr std::uint32_t SpriteLayoutBelow = 5;
constexpr std::uint32_t SpriteLayoutAlignMask = 0x30;
constexpr std::uint32_t SpriteLayoutCentre = 0x10;
constexpr std::uint32_t SpriteLayoutFar = 0x20;
constexpr std::uint32_t SpriteLayoutStretch = 0x30;
constexpr std::uint32_t SpriteLayoutWindowRect = 0x40;

// The painter's filtered stretch into the display rectangle: smooth sampling, the source
// cross-faded over the buffer (the blend byte's bit 7 marks an operation).
constexpr std::uint32_t SpriteHostStretchDrawFlags =
    PaintSmooth | PaintTransformed | ((0x80u | BlendCrossFade) << 24);

// The stereo view's DrawBuffer flags for the host's descriptors.
constexpr std::uint32_t SpriteHostStereoDrawFlags = 3;

// Answers of SetLayeredWindow, UpdateLayeredWindowImage and InvokeOnWindowThread.
constexpr int SpriteHostFailed = 1;

// A function run on the window thread: its parameter in, its answer out.
using SpriteHostFunction = LRESULT (*)(void* parameter);

class EWindowSpriteInterface : public ESpriteInterface, public EWindowHost {
    QOR_DECLARE_CLASS_OF_TWO(EWindowSpriteInterface, ESpriteInterface, EWindowHost)

public:
    EWindowSpriteInterface();
    ~EWindowSpriteInterface() override;

    // ESprite / ESpriteInterface
    bool UpdateRect(RECT* rectangle) override;
    bool Enable(bool enable) override;
    bool OnWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
    QORRESULT NotifyCommand(ESpriteInterface* sender, std::int32_t code,
                            std::int32_t parameter) override;
    void SetCapture(ESpriteInterface* child) override;
    void ReleaseCapture(ESpriteInterface* child) override;

    // EWindowInterface
    void AttachWindow(EWindow* window) override;
    LRESULT WindowProc(EWindow* window, UINT message, WPARAM wParam, LPARAM lParam) override;
    // Maps the points of mouse messages from the client to the image while a display
    // rectangle is set; consumes nothing.
    int PreFilterMessage(WindowMessageRecord* record) override;
    int TranslateMouseMessage(WindowMessageRecord* record);

    void SetOwnerInterface(EWindowSpriteInterface* owner) { SetOwnerHost(owner); }
    void AttachClientSprite(ESpriteServer* server);
    void DetachClientSprite(ESpriteServer* server);
    ESpriteServer* GetClientSprite() const { return client_; }
    void SetStereoViewer(IDovrel* viewer) { viewer_ = viewer; }
    IDovrel* GetStereoViewer() const { return viewer_; }
    void AddOverlayWindowRef() { overlays_.fetch_add(1); }
    void ReleaseOverlayWindowRef() { overlays_.fetch_sub(1); }
    void SetDisplayEnvironment(DAVDrawImage* display);
    // Both given: the image shows stretched into that client rectangle; either null: 1:1.
    void SetDisplayRect(const POINT* position, const SIZE* size);
    bool GetDisplayRect(RECT* out) const;
    void ClientToImage(POINT* point);
    void ImageToClient(POINT* point);
    void ScreenToImage(POINT* point);
    void ImageToScreen(POINT* point);
    int SetLayeredWindow(bool layered);
    int UpdateLayeredWindowImage();
    // A descriptor of the image for the stereo view.
    StereoImageDesc MakeViewBuffer(const DAVImageInfo* image);
    // Runs function(parameter) on the window thread: at once there, else through the
    // window's message, waiting for the answer unless asynchronous. 0, or 1 without a
    // window or function or when the call could not be handed over.
    int InvokeOnWindowThread(SpriteHostFunction function, void* parameter, LRESULT* result,
                             bool asynchronous);
    // The same for a closure, which the queue holds (and frees, run or not).
    int InvokeOnWindowThread(std::function<LRESULT()> run, LRESULT* result, bool asynchronous) {
        return run ? RunOnWindowThread(std::move(run), result, asynchronous) : SpriteHostFailed;
    }
    // The thread of the window, 0 without one.
    DWORD GetWindowThreadId() const;
    // Lets the window thread dispatch up to `count` pending messages; waits up to the
    // time-out, then stops it after its current message and waits for that (or for the
    // window to go).
    void ProcessUserInput(unsigned count, DWORD milliseconds);
    void CallMouseMove();
    void AddDockedWindow(HWND window);
    void RemoveDockedWindow(HWND window);
    void SetWindowLayout(std::uint32_t mode, std::int32_t x, std::int32_t y);
    virtual void UpdateWindowLayout(HWND owner);
    // Draws the image (or the client sprite's) on the device context.
    void PresentImage(HWND window, HDC dc);
    bool IsModernSystem() const { return modernSystem_; }
    // Tests take the DirectDraw road of the stretch by clearing it.
    void SetModernSystem(bool modern) { modernSystem_ = modern; }

private:
    struct PendingCall;
    struct DisplayListener : IDrawImageNotify {
        EWindowSpriteInterface* host = nullptr;
        void OnReleaseSurfaces(DAVDrawImage*) override;
        void OnRestoreSurfaces(DAVDrawImage*) override;
    };
    friend struct DisplayListener;

    // Window procedure steps.
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, bool* handled);
    LRESULT HandleMouse(UINT message, WPARAM wParam, LPARAM lParam, bool* handled);
    LRESULT HandlePrivate(UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT Paint();
    void Tick(WPARAM id, bool* handled);
    LRESULT FinishMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void OfferToFilter(UINT message, WPARAM wParam, LPARAM lParam);
    ESpriteInterface* Target();
    // Hands the call to the window thread (at once on it): 0, or 1 without a window or when
    // it could not be handed over.
    int RunOnWindowThread(std::function<LRESULT()> run, LRESULT* result, bool asynchronous);
    bool WithdrawCall(const std::shared_ptr<PendingCall>& call);
    void RunQueuedCalls();
    void PumpMessages(std::atomic<unsigned>* count);
    void NotifyDockedWindows();

    // Presentation steps.
    bool PresentStereo(ESpriteServer* source);
    void Blit(HWND window, HDC dc, const DAVImageInfo* image);
    bool StretchFiltered(HDC dc, const DAVImageInfo* image);
    bool StretchThroughDisplay(HWND window, const DAVImageInfo* image);
    void ReleaseOffscreenSurface();
    void PlaceDocked(HWND owner, std::uint32_t mode);
    HWND WindowHandle() const;

    HMODULE user32_ = nullptr;
    BOOL (*trackMouseEvent_)(TRACKMOUSEEVENT*) = nullptr;
    BOOL(*updateLayeredWindow_)
    (HWND, HDC, POINT*, SIZE*, HDC, POINT*, COLORREF, void*, DWORD) = nullptr;
    bool trackingNeeded_ = true;
    bool layered_ = false;
    std::atomic<bool> layeredRepaintPosted_{false};
    std::atomic<bool> pumping_{false};
    std::uint8_t blend_[4] = {0, 0, 255, 0};
    std::uint32_t lastTick_ = 0;
    bool displayRectSet_ = false;
    RECT displayRect_{}; // left, top, width, height
    bool modernSystem_ = false;
    DAVImage stretchBuffer_;
    PainterContext* stretchPainter_ = nullptr;
    std::atomic<long> overlays_{0};
    DAVDrawImage* display_ = nullptr;
    DisplayListener listener_;
    IDirectDrawSurface* offscreen_ = nullptr;
    SIZE offscreenSize_{};
    ESpriteServer* client_ = nullptr;
    IDovrel* viewer_ = nullptr;
    EPtrArray docked_;
    std::uint32_t layoutMode_ = 0;
    POINT layoutPosition_{};
    EDisplayMode displayMode_;
    // Calls handed to the window thread; the window message only wakes it.
    std::mutex callsLock_;
    std::deque<std::shared_ptr<PendingCall>> calls_;
};
