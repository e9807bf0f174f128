// The script class "Window": a script Sprite whose own image is the client image of a
// top-level window or full-screen display. A window sprite host draws the sprite tree into
// it, and (normally) a thread of the window's own creates the native window and runs its
// message loop; a window opened with a parent lives on the parent window's thread instead.
// Calls that must run on the window's thread are handed to it and waited for; while the
// caller waits, the holds it has on the window's lock are set aside, since the window
// thread paints and handles its messages under that lock.
#pragma once

#include "display/EGameWindow.h"
#include "display/IDovrel.h"
#include "runtime/EKMWThread.h"
#include "runtime/EString.h"
#include "runtime/QOREventObject.h"
#include "script/library/ZUNLibraryBinding.h"
#include "script/library/sprite/ZUNSprite.h"
#include "script/library/window/ZUNWindowInterface.h"
#include "script/library/window/ZUNWindowLock.h"
#include "script/runtime/values/ZUNReference.h"
#include "sprite/EWindowSpriteInterface.h"

#include <atomic>
#include <cstdint>
#include <functional>

class ZUNContext;
class ZUNEnvironment;
class ZUNExecutionImage;
class ZUNInputFilter;

// How the window was opened.
constexpr std::int32_t ZUN_WINDOW_CLOSED = 0;
constexpr std::int32_t ZUN_WINDOW_OWN_THREAD = 1;
constexpr std::int32_t ZUN_WINDOW_ON_PARENT = 2;
// An initial position coordinate that lets the window system place the window.
constexpr std::int32_t ZUN_WINDOW_DEFAULT_POSITION = std::int32_t(0x80000000u);
constexpr std::uint32_t ZUN_WINDOW_INITIAL_OPTIONAL_FLAGS = 4;
// The Window's own members come first in its index space.
constexpr unsigned ZUN_WINDOW_MEMBER_COUNT = 32;

// The message box's answers.
enum ZUNMessageBoxAnswer : int {
    ZUN_ANSWER_OK = 0,
    ZUN_ANSWER_CANCEL = 1,
    ZUN_ANSWER_YES = 2,
    ZUN_ANSWER_NO = 3,
    ZUN_ANSWER_RETRY = 4,
};

class ZUNWindow : public ZUNSprite {
public:
    // The window's own thread: creates the native window, runs the message loop, and closes
    // the display on its way out.
    class EThread : public EKMWThread {
    public:
        EThread();
        ~EThread() override;
        // Starts the thread for the window and waits until the native window exists (0) or
        // the thread ended first (1).
        int Start(ZUNWindow* owner);
        unsigned Run() override;

    private:
        ZUNWindow* owner_ = nullptr;
        QOREventObject windowReady_;
    };

    // The window sprite host of a script window.
    class EInterface : public EWindowSpriteInterface {
    public:
        EInterface() = default;
        // Takes the window's sprite out of the tree before the host goes.
        ~EInterface() override;
        // A close request only queues "ID_APP_EXIT"; a new size places the image again.
        LRESULT WindowProc(EWindow* window, UINT message, WPARAM wParam, LPARAM lParam) override;
        void Refresh() override;
        // Without the window's cursor shown, the cursor is removed over the client area.
        bool OnSetCursor(std::int32_t x, std::int32_t y) override;
        QORRESULT SetCursorShape(const char16_t* name) override;

        ZUNWindow* owner = nullptr;

    private:
        HCURSOR arrow_ = nullptr;
    };

    ZUNWindow();
    ~ZUNWindow() override;

    QOR_DECLARE_CLASS(ZUNWindow, ZUNSprite)

    static ZUNStrTagArray* g_MemberTable;
    static const char16_t* const g_MemberNames[];
    static ZUNObject* Create(ZUNContext* context);

    // ---- the object operations ----
    const char16_t* GetTypeName() const override { return u"Window"; }
    ZUNObject* CastToType(const char16_t* typeName) override;
    ZUNObject* Duplicate() override;
    ZUNObject* GetElementAt(int index) override;
    const char* QueryMemberFunction(ZUNContextCore* context, int* function,
                                    const char16_t* name) override;
    const char* CallMemberFunction(ZUNContextCore* context, int function,
                                   EPtrArray* arguments) override;
    void RelinkChildren() override;
    void ReleaseAllReference(ZUNContextCore* context) override;
    const char* CommitAllReference(ZUNContextCore* context) override;
    const char* Save(QORFileObject* file, ZUNContextCore* context) override;
    const char* Load(QORFileObject* file, ZUNContextCore* context) override;
    const char* DumpObject(EStreamBuffer* out, int depth, ZUNContextCore* context) override;
    // "ZUN_WINDOW_INTERFACE" (ASCII case ignored): the table for plug-ins, made on the first
    // request and kept until the window goes; other names go to the Sprite.
    void* GetInterface(const char16_t* name) override;

    // ---- opening and closing (0, or 1 with the window left closed) ----
    virtual int OpenDisplay(const char* title, std::uint32_t flags, std::int32_t width,
                            std::int32_t height, std::int32_t bitsPerPixel,
                            std::int32_t refreshRate, HICON icon);
    virtual int OpenChildWindow(const char* title, std::int32_t width, std::int32_t height,
                                ZUNWindow* parent, HICON icon);
    virtual int OpenWindowOnHost(const char* title, std::int32_t width, std::int32_t height,
                                 EWindowSpriteInterface* parent, HICON icon);
    virtual int OpenOffscreen(std::int32_t width, std::int32_t height, std::int32_t bitsPerPixel);
    // Waits until the window's thread has ended, serving what is handed to this thread
    // meanwhile.
    virtual void Close();

    // ---- the display (run on the window's thread) ----
    virtual int ResizeDisplay(std::int32_t width, std::int32_t height, std::int32_t bitsPerPixel,
                              std::int32_t refreshRate);
    // 1 also when the window is in that mode already.
    virtual int SetCooperationLevel(std::uint32_t flags);
    virtual void SetOptionalFlags(std::uint32_t flags);
    virtual int SetDisplayModeChange(std::int32_t flag);
    virtual EGameWindow* NewWindowObject();
    virtual EInterface* NewWindowInterface();
    // Installs a stereo view (owned from now on; null: plain output), leaving full screen
    // around the change.
    void InstallStereoView(IDovrelTable* view);
    int SetLayered(bool on);
    int SetLayout(std::uint32_t mode, std::int32_t x, std::int32_t y);
    // The answer (ZUNMessageBoxAnswer); a style outside 0-4 counts as 0.
    int ShowMessageBox(const char* text, const char* caption, std::int32_t style);
    void UpdateDisplayRect();
    void ProcessInput(unsigned count, DWORD milliseconds);

    // ---- calls on the window's thread ----
    // Runs function(userData) on the window's thread: 0, or 1 without a window or function
    // or when it could not be handed over.
    int CallOnWindowThread(SpriteHostFunction function, void* userData, LRESULT* out,
                           bool asynchronous);
    // Runs work there and waits for its answer, the caller's holds on this window's lock set
    // aside; `failed` when it could not be handed over or the window's thread ended first.
    LRESULT RunOnWindowThread(const std::function<LRESULT()>& work, LRESULT failed);

    // ---- the lock ----
    ZUNWindowLock& GetLock() { return lock_; }
    int LockWindow(DWORD timeout) { return lock_.LockWindow(timeout); }
    int UnlockWindow() { return lock_.UnlockWindow(); }
    bool IsLockedByCurrentThread() const { return lock_.IsLockedByCurrentThread(); }

    // ---- what others read ----
    EGameWindow* GetNativeWindow() const { return window_; }
    EInterface* GetWindowInterface() const { return interface_; }
    ZUNContext* GetCallbackContext();
    bool IsOpen() const { return interface_ != nullptr; }
    std::int32_t GetCreationKind() const { return creationKind_; }
    bool IsWindowThread() const;
    // The thread that owns the native window's messages: own, the parent's, or none.
    HANDLE GetOwnThreadHandle() const { return thread_.GetHandle(); }
    IDovrelTable* GetStereoView() const { return stereoView_; }

    // ---- state the members set ----
    // The context an open member ran in, with its program and environment: the callback
    // context is made from the program and environment, as the context may end first.
    ZUNContext* creatingContext = nullptr;
    ZUNExecutionImage* creatingImage = nullptr;
    ZUNEnvironment* hostEnvironment = nullptr;
    ZUNReference parentWindowRef;
    EString title;
    std::uint32_t cooperationFlags = 0;
    std::uint32_t optionalFlags = ZUN_WINDOW_INITIAL_OPTIONAL_FLAGS;
    std::int32_t positionX = ZUN_WINDOW_DEFAULT_POSITION;
    std::int32_t positionY = ZUN_WINDOW_DEFAULT_POSITION;
    bool displayModeChangePending = false;
    std::int32_t pendingDisplayModeChange = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t bitsPerPixel = 0;
    std::int32_t refreshRate = 0;
    HICON icon = nullptr;
    bool cursorVisible = false;
    // An input filter opened on the window before its native window existed; attached as
    // soon as it does.
    std::atomic<ZUNInputFilter*> pendingInputFilter{nullptr};

private:
    int CreateWindowObjects(bool withoutWindowObject);
    int CreateNativeWindow(HWND owner);
    // The client image, top-down, 32-bit with alpha, in a DIB section.
    bool CreateClientImage();
    // The thread the window's calls wait on: the own thread, else the parent's.
    HANDLE WaitableWindowThread() const;
    void AddToWindowList() { lock_.AddToWindowList(); }
    void RemoveFromWindowList() { lock_.RemoveFromWindowList(); }
    // Waits for the handle, dispatching this thread's messages meanwhile.
    static void WaitServingMessages(HANDLE handle);

    std::int32_t creationKind_ = ZUN_WINDOW_CLOSED;
    // What a loaded record asks to re-open once the references are bound.
    std::int32_t loadedKind_ = ZUN_WINDOW_CLOSED;
    EGameWindow* window_ = nullptr;
    EInterface* interface_ = nullptr;
    EThread thread_;
    ZUNContext* callbackContext_ = nullptr;
    IDovrelTable* stereoView_ = nullptr;
    ZUNWindowLock lock_;
    ZUNLibraryInterface<ZUN_WINDOW_INTERFACE> nativeTable_;
};
