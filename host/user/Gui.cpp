// The GUI thread: the Qt application, one QWindow per window, and the translation of
// platform events into the window layer's terms.
#include "GuiMenus.h"
#include "Window.h"

#include "../kernel/SessionBus.h"

#include <future>

#include <QAbstractButton>
#include <QApplication>
#include <QBackingStore>
#include <QCloseEvent>
#include <QCursor>
#include <QDropEvent>
#include <QExposeEvent>
#include <QFileDialog>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QInputMethodQueryEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <optional>
#include <thread>
#include <unordered_map>

namespace host::gui {

namespace {

// Runs Qt on one dedicated thread and links it to the window layer in both directions. Start
// launches that thread; afterwards the free functions look windows up by HWND in closures that
// Post queues and RunPostedWork runs in order, while Call also waits for a result. Platform events
// reach HostWindow, or the MenuFrame around it when there is a menu bar, and leave through the
// Platform functions in Windows messages and coordinates. Pixels come from a Presenter shared with
// the window layer and are read under its lock. Park stops the thread at exit, after which Post
// drops new work.
class HostWindow;

// Set once the application object exists and the thread is about to enter its loop. Until then
// Post drops work and Call returns a default value.
std::atomic<bool> g_started{false};
// Set by Park after it has queued its own last item. From then on nothing more enters the queue.
std::atomic<bool> g_stopping{false};
// Written by the GUI thread before it signals that it is ready and not changed afterwards, so
// readers that first see g_started need no lock.
std::string g_platform;
std::thread* g_thread = nullptr;
std::thread::id g_guiThread;

// The rest is touched only on the GUI thread.
std::unordered_map<HWND, QPointer<HostWindow>>& NativeWindows() {
    static auto* windows = new std::unordered_map<HWND, QPointer<HostWindow>>;
    return *windows;
}
// The window the pointer last moved in, which is where a new cursor shape has to be applied. It
// turns null by itself when that window is deleted.
QPointer<HostWindow> g_pointerWindow;
// The shape id last asked for. It is kept so that a window the pointer enters later gets the same
// shape.
int g_cursorShape = 32512;
// The area the pointer is confined to, in screen coordinates with inclusive right and bottom
// edges; empty means no confinement.
std::optional<QRect> g_clip;
// The window whose activation has been asked for and not yet confirmed. While it is set,
// OnFocusWindowChanged ignores focus moving to other windows of this layer or to none.
QPointer<QWindow> g_pendingActivation;

bool OnGuiThread() {
    return std::this_thread::get_id() == g_guiThread;
}

// Work for the GUI thread waits in a queue of our own and an eventfd wakes the thread, so
// that the hand-over is ordered by our lock rather than by Qt's.
std::mutex g_workLock;
// Guarded by g_workLock. Items run in the order they were added, so a window's creation comes
// before later calls posted for it by the same thread.
std::deque<std::function<void()>> g_work;
// The eventfd whose counter wakes the GUI thread's event loop; negative until Start has opened it.
int g_wake = -1;

// Queues work and returns without waiting. Because the closure runs later on another thread,
// callers capture their arguments by value unless they wait for the end themselves. Before the
// start and after the stop the work is dropped without notice.
void Post(std::function<void()> work) {
    if (!g_started.load() || g_stopping.load())
        return;
    {
        std::lock_guard guard(g_workLock);
        g_work.push_back(std::move(work));
    }
    // The item is already in the queue when the counter is raised, so the thread that wakes finds
    // it there.
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(g_wake, &one, sizeof one);
}

void RunPostedWork() {
    // One read takes the whole counter back to zero: after three Posts it returns 3 and the
    // notifier falls quiet, so the loop must empty the queue and not run just one item. Reading
    // before draining means a Post that arrives meanwhile raises the counter again; at worst the
    // next wake finds an empty queue.
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t got = read(g_wake, &count, sizeof count);
    for (;;) {
        std::function<void()> work;
        {
            // The lock covers only the removal. The work runs without it, so an item may call Post
            // itself and other threads can queue while it runs.
            std::lock_guard guard(g_workLock);
            if (g_work.empty())
                return;
            work = std::move(g_work.front());
            g_work.pop_front();
        }
        work();
    }
}

// Runs work on the GUI thread and waits for it.
template <class T> T Call(std::function<T()> work) {
    // On the GUI thread the work must run directly: queued, it would wait for a loop that is
    // itself waiting here.
    if (OnGuiThread())
        return work();
    // The caller gets a default value, such as false, an empty image or a zero rectangle, and the
    // work does not run.
    if (!g_started.load() || g_stopping.load())
        return T{};
    // A thread with a message queue runs its urgent calls meanwhile: the GUI thread may be
    // waiting for one of its windows (a menu about to open).
    if (std::shared_ptr<ThreadMessageQueue> queue = FindThreadQueue(GetCurrentThreadId())) {
        std::atomic<bool> finished{false};
        T value{};
        // The closure may refer to this function's locals because the function does not return
        // before finished is set. The value is written before the flag, so a waiter that sees true
        // reads the complete result.
        Post([&] {
            value = work();
            finished.store(true);
            queue->Signal();
        });
        queue->WaitRunningSentCalls([&] { return finished.load(); });
        return value;
    }
    std::mutex lock;
    std::condition_variable doneChanged;
    bool done = false;
    T result{};
    Post([&] {
        // The work runs before the lock is taken; only handing over the result needs it. Notifying
        // while still holding the lock matters, since the lock and the condition variable are
        // locals of the waiting thread and end soon after it wakes.
        T value = work();
        std::lock_guard guard(lock);
        result = std::move(value);
        done = true;
        doneChanged.notify_all();
    });
    std::unique_lock guard(lock);
    // The predicate covers both a spurious wake and work that finished before the wait began.
    doneChanged.wait(guard, [&] { return done; });
    return result;
}

// RECT edges are exclusive, so width is right minus left. Each side is at least 1: {10, 20, 10,
// 50} becomes a rectangle 1 wide and 30 high, as a native window cannot have an empty size.
QRect ToQt(const RECT& r) {
    return QRect(r.left, r.top, std::max<LONG>(r.right - r.left, 1),
                 std::max<LONG>(r.bottom - r.top, 1));
}

// Turns the window layer's cursor id into a Qt shape. 0 hides the cursor, and an id without a case
// of its own, such as the initial 32512, gives the arrow.
Qt::CursorShape ShapeOf(int id) {
    switch (id) {
    case 0:
        return Qt::BlankCursor;
    case 32513:
        return Qt::IBeamCursor;
    case 32514:
        return Qt::WaitCursor;
    case 32515:
        return Qt::CrossCursor;
    case 32516:
        return Qt::UpArrowCursor;
    case 32642:
        return Qt::SizeFDiagCursor;
    case 32643:
        return Qt::SizeBDiagCursor;
    case 32644:
        return Qt::SizeHorCursor;
    case 32645:
        return Qt::SizeVerCursor;
    case 32646:
        return Qt::SizeAllCursor;
    case 32648:
        return Qt::ForbiddenCursor;
    case 32649:
        return Qt::PointingHandCursor;
    default:
        return Qt::ArrowCursor;
    }
}

// Builds the MK_ mask of a mouse message. Qt's button set includes the button just pressed and
// leaves out the one just released, which is also what Windows messages carry.
WPARAM KeysOf(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers) {
    WPARAM keys = 0;
    if (buttons & Qt::LeftButton)
        keys |= MK_LBUTTON;
    if (buttons & Qt::RightButton)
        keys |= MK_RBUTTON;
    if (buttons & Qt::MiddleButton)
        keys |= MK_MBUTTON;
    if (buttons & Qt::BackButton)
        keys |= MK_XBUTTON1;
    if (buttons & Qt::ForwardButton)
        keys |= MK_XBUTTON2;
    if (modifiers & Qt::ShiftModifier)
        keys |= MK_SHIFT;
    if (modifiers & Qt::ControlModifier)
        keys |= MK_CONTROL;
    return keys;
}

// Returns the Windows virtual key for a Qt key, or 0 when there is no counterpart, in which case
// Key reports nothing.
int VirtualKeyOf(const QKeyEvent& event) {
    const int key = event.key();
    const bool keypad = event.modifiers() & Qt::KeypadModifier;
    // Both ranges are contiguous, so an offset is enough: Key_C is 2 past Key_A and gives 'C', and
    // digit 7 gives '7', or VK_NUMPAD0 + 7 from the keypad.
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return 'A' + (key - Qt::Key_A);
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return keypad ? VK_NUMPAD0 + (key - Qt::Key_0) : '0' + (key - Qt::Key_0);
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24)
        return VK_F1 + (key - Qt::Key_F1);
    // The keypad modifier separates keys that share a character: a plus from the keypad is VK_ADD,
    // elsewhere VK_OEM_PLUS. Several symbols deliberately fall on one code, such as semicolon and
    // colon on VK_OEM_1, because a virtual key names a key and not the character it types.
    switch (key) {
    case Qt::Key_Escape:
        return VK_ESCAPE;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return VK_TAB;
    case Qt::Key_Backspace:
        return VK_BACK;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return VK_RETURN;
    case Qt::Key_Insert:
        return VK_INSERT;
    case Qt::Key_Delete:
        return VK_DELETE;
    case Qt::Key_Pause:
        return VK_PAUSE;
    case Qt::Key_Print:
        return VK_SNAPSHOT;
    case Qt::Key_Home:
        return VK_HOME;
    case Qt::Key_End:
        return VK_END;
    case Qt::Key_Left:
        return VK_LEFT;
    case Qt::Key_Up:
        return VK_UP;
    case Qt::Key_Right:
        return VK_RIGHT;
    case Qt::Key_Down:
        return VK_DOWN;
    case Qt::Key_PageUp:
        return VK_PRIOR;
    case Qt::Key_PageDown:
        return VK_NEXT;
    case Qt::Key_Shift:
        return VK_SHIFT;
    case Qt::Key_Control:
        return VK_CONTROL;
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
        return VK_MENU;
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
        return VK_LWIN;
    case Qt::Key_Super_R:
        return VK_RWIN;
    case Qt::Key_Menu:
        return VK_APPS;
    case Qt::Key_CapsLock:
        return VK_CAPITAL;
    case Qt::Key_NumLock:
        return VK_NUMLOCK;
    case Qt::Key_ScrollLock:
        return VK_SCROLL;
    case Qt::Key_Space:
        return VK_SPACE;
    case Qt::Key_Asterisk:
        return keypad ? VK_MULTIPLY : VK_OEM_1;
    case Qt::Key_Plus:
        return keypad ? VK_ADD : VK_OEM_PLUS;
    case Qt::Key_Minus:
        return keypad ? VK_SUBTRACT : VK_OEM_MINUS;
    case Qt::Key_Period:
        return keypad ? VK_DECIMAL : VK_OEM_PERIOD;
    case Qt::Key_Slash:
        return keypad ? VK_DIVIDE : VK_OEM_2;
    case Qt::Key_Comma:
        return VK_OEM_COMMA;
    case Qt::Key_Semicolon:
    case Qt::Key_Colon:
        return VK_OEM_1;
    case Qt::Key_At:
    case Qt::Key_QuoteLeft:
        return VK_OEM_3;
    case Qt::Key_BracketLeft:
        return VK_OEM_4;
    case Qt::Key_Backslash:
    case Qt::Key_yen:
    case Qt::Key_Bar:
        return VK_OEM_5;
    case Qt::Key_BracketRight:
        return VK_OEM_6;
    case Qt::Key_Apostrophe:
    case Qt::Key_AsciiCircum:
        return VK_OEM_7;
    case Qt::Key_Underscore:
        return VK_OEM_102;
    case Qt::Key_Henkan:
        return VK_CONVERT;
    case Qt::Key_Muhenkan:
        return VK_NONCONVERT;
    case Qt::Key_Zenkaku_Hankaku:
    case Qt::Key_Kanji:
        return VK_KANJI;
    case Qt::Key_Hiragana_Katakana:
    case Qt::Key_Katakana:
    case Qt::Key_Hiragana:
        return VK_KANA;
    default:
        return 0;
    }
}

Qt::WindowFlags FrameFlags(DWORD style, DWORD exStyle) {
    Qt::WindowFlags flags = (exStyle & WS_EX_TOOLWINDOW) ? Qt::Tool : Qt::Window;
    // WS_CAPTION is made of two bits, WS_BORDER and WS_DLGFRAME. Comparing with the whole mask
    // keeps a window that has only a border from being given a title bar.
    if ((style & WS_CAPTION) != WS_CAPTION) {
        flags |= Qt::FramelessWindowHint;
    } else {
        // CustomizeWindowHint switches off the default set of decorations, so just the buttons
        // added below for the style bits appear.
        flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
        if (style & WS_SYSMENU)
            flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
        if (style & WS_MINIMIZEBOX)
            flags |= Qt::WindowMinimizeButtonHint;
        if (style & WS_MAXIMIZEBOX)
            flags |= Qt::WindowMaximizeButtonHint;
    }
    if (exStyle & WS_EX_TOPMOST)
        flags |= Qt::WindowStaysOnTopHint;
    return flags;
}

// The local paths among dropped data.
std::vector<std::string> LocalPaths(const QMimeData* data) {
    std::vector<std::string> paths;
    if (data)
        for (const QUrl& url : data->urls())
            if (url.isLocalFile())
                paths.push_back(url.toLocalFile().toStdString());
    return paths;
}

// A drag over a top-level window is welcome where a window takes files.
void DragOver(HWND top, QDropEvent& event, const QPoint& global) {
    if (!LocalPaths(event.mimeData()).empty() && DropTargetAt(top, POINT{global.x(), global.y()}))
        event.acceptProposedAction();
    else
        event.ignore();
}

// Hands the dropped files to the window layer with the drop point in screen coordinates. Data
// without a local path, such as plain text or a web link, is refused.
void Drop(HWND top, QDropEvent& event, const QPoint& global) {
    const std::vector<std::string> paths = LocalPaths(event.mimeData());
    if (paths.empty()) {
        event.ignore();
        return;
    }
    PlatformDrop(top, POINT{global.x(), global.y()}, paths);
    event.acceptProposedAction();
}

// A widget's state is a set of flags, while the window layer wants one state. Minimised is tested
// first, so a window minimised from maximised counts as minimised.
Qt::WindowState SingleState(Qt::WindowStates states) {
    return (states & Qt::WindowMinimized)   ? Qt::WindowMinimized
           : (states & Qt::WindowMaximized) ? Qt::WindowMaximized
                                            : Qt::WindowNoState;
}

class MenuFrame;

class HostWindow final : public QWindow {
public:
    HostWindow(HWND handle, QWindow* parent, std::shared_ptr<Presenter> presenter)
        : QWindow(parent), handle_(handle), presenter_(std::move(presenter)),
          store_(std::make_unique<QBackingStore>(this)) {
        // QBackingStore paints in memory and needs a raster surface.
        setSurfaceType(QSurface::RasterSurface);
        settle_.setSingleShot(true);
        // The timer ends the wait for answers that never came: the open requests are forgotten,
        // and Report compares the geometry and state as they are now with those last known.
        QObject::connect(&settle_, &QTimer::timeout, this, [this] {
            requested_.clear();
            Report();
        });
    }
    ~HostWindow() override {
        // DestroyWindow may have removed the entry already, and by now the handle could belong to
        // a newer window. The entry is therefore erased just when it still points to this object.
        auto found = NativeWindows().find(handle_);
        if (found != NativeWindows().end() && found->second == this)
            NativeWindows().erase(found);
    }

    HWND Handle() const { return handle_; }

    // Qt caches what the focus window answers to input method queries. The update makes it ask
    // again; a window without focus needs none, as it is asked when it gets the focus.
    void SetInputMethodEnabled(bool enabled) {
        if (inputMethodEnabled_ == enabled)
            return;
        inputMethodEnabled_ = enabled;
        if (QGuiApplication::focusWindow() == this)
            QGuiApplication::inputMethod()->update(Qt::ImEnabled);
    }

    // The rectangle is in this window's coordinates and is handed out by the query branch of
    // event().
    void SetInputMethodCursor(const QRect& rectangle) {
        if (inputMethodCursor_ == rectangle)
            return;
        inputMethodCursor_ = rectangle;
        if (QGuiApplication::focusWindow() == this)
            QGuiApplication::inputMethod()->update(Qt::ImCursorRectangle);
    }

    // A top-level window with a menu bar sits in a frame under the bar: the frame is then
    // what the platform places, shows and decorates.
    MenuFrame* Frame() const { return frame_; }
    // Called by the MenuFrame constructor. From then on placing, showing and titling go through
    // the frame.
    void SetFrame(MenuFrame* frame) { frame_ = frame; }
    QWidget* FrameWidget() const;
    int BarHeight() const;
    // The client area in screen coordinates for a top-level window, whether framed or not. A frame
    // at (100, 100) of 300 by 220 with a bar 20 high gives a client at (100, 120) of 300 by 200;
    // RequestGeometry does the reverse.
    QRect ClientGeometry() const {
        return frame_ ? FrameWidget()->geometry().adjusted(0, BarHeight(), 0, 0) : geometry();
    }

    // Until the platform has answered what we asked for (or half a second has passed),
    // what it reports is the way there, not news.
    void RequestGeometry(const QRect& rect) {
        // With requests still open the same rectangle must be asked for again, since an earlier
        // request could yet move the window away from it.
        if (rect == ClientGeometry() && requested_.empty())
            return;
        requested_.push_back(rect);
        // Recorded before the platform answers, so that the answer does not look like a move made
        // by the user.
        known_ = rect;
        if (frame_)
            FrameWidget()->setGeometry(rect.adjusted(0, -BarHeight(), 0, 0));
        else
            setGeometry(rect);
        // Each request starts the half second anew, so a run of requests is settled after the last
        // one.
        settle_.start(500);
    }

    // Shows the window in a state the window layer already records.
    void ShowIn(Qt::WindowState state) {
        // Set before the show call because the state change event may arrive during it; Report
        // would otherwise announce the window layer's own request as news.
        requestedState_ = state;
        if (frame_) {
            QWidget* top = FrameWidget();
            state == Qt::WindowMinimized   ? top->showMinimized()
            : state == Qt::WindowMaximized ? top->showMaximized()
                                           : top->showNormal();
            return;
        }
        if (state == Qt::WindowMinimized)
            showMinimized();
        else if (state == Qt::WindowMaximized)
            showMaximized();
        else
            showNormal();
    }

    void HideTop() { frame_ ? FrameWidget()->hide() : hide(); }
    bool TopVisible() const { return frame_ ? FrameWidget()->isVisible() : isVisible(); }
    void ActivateTop() {
        // The frame hands the keyboard to this window once it is active.
        if (frame_)
            FrameWidget()->activateWindow();
        else
            requestActivate();
    }
    void ApplyFrame(DWORD style, DWORD exStyle) {
        // A child window has no decorations. A framed window also has a parent, its container, but
        // there the flags belong to the frame.
        if (parent() && !frame_)
            return;
        const Qt::WindowFlags flags = FrameFlags(style, exStyle);
        if (frame_) {
            if (FrameWidget()->windowFlags() != flags)
                FrameWidget()->setWindowFlags(flags);
        } else if (this->flags() != flags) {
            setFlags(flags);
        }
    }
    void SetTopTitle(const QString& title) {
        setTitle(title);
        if (frame_)
            FrameWidget()->setWindowTitle(title);
    }
    void RaiseTop(bool top) {
        if (frame_)
            top ? FrameWidget()->raise() : FrameWidget()->lower();
        else
            top ? raise() : lower();
    }

    // The native window is made again with the format: Qt takes a format only before the
    // platform window exists.
    void SetLayered(bool layered) {
        // Nothing is done inside a frame, or when the format already has the alpha wanted. The
        // test for more than 0 also covers -1, the value of a format that leaves alpha
        // unspecified.
        if (frame_ || layered == (format().alphaBufferSize() > 0))
            return;
        const bool visible = isVisible();
        QSurfaceFormat wanted = format();
        wanted.setAlphaBufferSize(layered ? 8 : -1);
        // The backing store belongs to the old native window, so it goes before destroy() and is
        // made again after the format is set. Showing the window afterwards creates the new native
        // window, and the exposure that follows repaints it from the presenter's pixels.
        store_.reset();
        if (handle())
            destroy();
        setFormat(wanted);
        store_ = std::make_unique<QBackingStore>(this);
        if (visible)
            show();
    }

    // The frame moved, resized or changed state.
    void FrameChanged() { Report(); }

    // Paints what has been drawn since the last flush. The flag and the dirty area are reset under
    // the lock that also guards the pixels. A window that is not exposed paints nothing and loses
    // nothing, since its next exposure paints the whole area.
    void FlushDirty() {
        std::lock_guard guard(presenter_->lock);
        presenter_->flushQueued = false;
        const RECT d = presenter_->dirty;
        presenter_->dirty = RECT{0, 0, 0, 0};
        if (isExposed() && d.right > d.left && d.bottom > d.top)
            PaintLocked(QRect(d.left, d.top, d.right - d.left, d.bottom - d.top));
    }

protected:
    // A new exposure: the window was shown or came back from being minimised. Qt follows it
    // at once with a paint event of the same area, which adds nothing.
    void exposeEvent(QExposeEvent*) override {
        // The event also comes when a window stops being exposed, and then there is nothing to
        // paint.
        if (!isExposed())
            return;
        Uncovered(QRect(QPoint(0, 0), size()));
        fresh_ = true;
        // Queued, so the flag falls when control is back in the event loop, after the paint event
        // that comes with this exposure. Clearing it here would let that paint event repaint and
        // report the same area again.
        QMetaObject::invokeMethod(
            this, [this] { fresh_ = false; }, Qt::QueuedConnection);
    }
    // Part of an exposed window uncovered: a window above closed or moved away, or this one
    // was raised.
    void paintEvent(QPaintEvent* event) override {
        event->accept();
        if (!fresh_)
            Uncovered(event->region());
    }
    void resizeEvent(QResizeEvent*) override {
        // The store must match the window before the next paint; PaintLocked checks again in case
        // painting comes first.
        store_->resize(size());
        Report();
    }
    void moveEvent(QMoveEvent*) override { Report(); }
    void mousePressEvent(QMouseEvent* event) override { Mouse(*event, false); }
    void mouseDoubleClickEvent(QMouseEvent* event) override { Mouse(*event, true); }
    void mouseReleaseEvent(QMouseEvent* event) override { Mouse(*event, false); }
    void mouseMoveEvent(QMouseEvent* event) override { Mouse(*event, false); }
    void wheelEvent(QWheelEvent* event) override {
        const QPoint screen = event->globalPosition().toPoint();
        // Qt's angle delta counts 120 for one notch, the same unit as WHEEL_DELTA, so it passes
        // unchanged. The position stays in screen coordinates, as in WM_MOUSEWHEEL.
        PlatformWheel(handle_, event->angleDelta().y(),
                      KeysOf(event->buttons(), event->modifiers()), POINT{screen.x(), screen.y()});
    }
    void keyPressEvent(QKeyEvent* event) override { Key(*event, true); }
    void keyReleaseEvent(QKeyEvent* event) override { Key(*event, false); }
    // Handles the events that QWindow has no handler of its own for. The branches that return true
    // end the event here; leaving the window and a state change are reported and still go on to
    // the base class.
    bool event(QEvent* event) override {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* drag = static_cast<QDropEvent*>(event);
            DragOver(handle_, *drag, mapToGlobal(drag->position().toPoint()));
            return true;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            Drop(handle_, *drop, mapToGlobal(drop->position().toPoint()));
            return true;
        }
        default:
            break;
        }
        if (event->type() == QEvent::Close) {
            // Closing is the window procedure's decision.
            event->ignore();
            PlatformClose(handle_);
            return true;
        }
        if (event->type() == QEvent::InputMethodQuery) {
            // Qt may ask for several properties in one event, so each is answered on its own. The
            // values are those stored by the two setters above.
            auto* query = static_cast<QInputMethodQueryEvent*>(event);
            if (query->queries() & Qt::ImEnabled)
                query->setValue(Qt::ImEnabled, inputMethodEnabled_);
            if (query->queries() & Qt::ImCursorRectangle)
                query->setValue(Qt::ImCursorRectangle, inputMethodCursor_);
            query->accept();
            return true;
        }
        if (event->type() == QEvent::InputMethod) {
            // Only committed text goes on. An event that carries nothing but text still being
            // composed is accepted and sends nothing to the window layer.
            const QString text = static_cast<QInputMethodEvent*>(event)->commitString();
            if (!text.isEmpty())
                PlatformCommitText(handle_,
                                   std::u16string(reinterpret_cast<const char16_t*>(text.utf16()),
                                                  static_cast<std::size_t>(text.size())));
            event->accept();
            return true;
        }
        if (event->type() == QEvent::Leave)
            PlatformLeave(handle_);
        if (event->type() == QEvent::WindowStateChange)
            Report();
        return QWindow::event(event);
    }

private:
    // Puts what the window last drew there on the screen at once; the window layer has its
    // procedure paint the area again.
    void Uncovered(const QRegion& area) {
        const QRegion r = area & QRect(QPoint(0, 0), size());
        if (r.isEmpty())
            return;
        {
            // The block ends the lock before PlatformExposed, so the window layer is not called
            // while its presenter is locked.
            std::lock_guard guard(presenter_->lock);
            PaintLocked(r);
        }
        std::vector<RECT> rects;
        // QRect's right and bottom are the last pixels inside, while RECT's lie one past them: a
        // width of 100 from 0 has right() 99 and becomes 100.
        for (const QRect& each : r)
            rects.push_back(RECT{each.left(), each.top(), each.right() + 1, each.bottom() + 1});
        PlatformExposed(handle_, rects);
    }

    // The caller holds the presenter's lock, because the pixels are read in place. The area is cut
    // to the window, and an empty rest paints nothing.
    void PaintLocked(const QRegion& area) {
        const QRegion r = area & QRect(QPoint(0, 0), size());
        if (r.isEmpty())
            return;
        if (store_->size() != size())
            store_->resize(size());
        store_->beginPaint(r);
        {
            QPainter painter(store_->paintDevice());
            // Source mode replaces the pixels, alpha included. The default mode would blend
            // translucent content with what the store held before.
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            const bool alpha = presenter_->alpha;
            // The image only wraps the presenter's memory and copies nothing, so it must not
            // outlive the lock. A row is width * 4 bytes, one 32-bit value for each pixel.
            const QImage source(reinterpret_cast<const uchar*>(presenter_->pixels.data()),
                                presenter_->width, presenter_->height, presenter_->width * 4,
                                alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
            for (const QRect& each : r) {
                // The fill shows where the window is larger than the presenter's image: with a
                // window 200 wide and pixels for 150, columns 150 to 199 stay black, or
                // transparent in a window with alpha.
                painter.fillRect(each, alpha ? Qt::transparent : Qt::black);
                if (!source.isNull())
                    painter.drawImage(each.topLeft(), source, each);
            }
        }
        // The painter has ended with the block above, as it must before endPaint; flush then puts
        // the finished area on the screen.
        store_->endPaint();
        store_->flush(r);
    }

    // Called for every move, resize or state change; tells the window layer just what it does not
    // know yet. It runs on the frame's geometry and state when there is a frame.
    void Report() {
        const QRect g = ClientGeometry();
        if (!requested_.empty()) {
            // A match confirms that request and all older ones. With A and B open, a report of A
            // leaves B waiting, and a report of B clears both. Anything else is an intermediate
            // step. A state change that arrives meanwhile is not lost: the timer still runs and
            // calls Report again.
            auto found = std::find(requested_.begin(), requested_.end(), g);
            if (found != requested_.end())
                requested_.erase(requested_.begin(), found + 1);
            return;
        }
        const bool moved = g != known_;
        known_ = g;
        // Only a state the platform chose by itself is news.
        const Qt::WindowState now =
            frame_ ? SingleState(FrameWidget()->windowState()) : windowState();
        // -1 tells the window layer that the state is unchanged and only the geometry is new.
        int state = -1;
        if (now != requestedState_) {
            requestedState_ = now;
            state = now == Qt::WindowMinimized   ? SW_SHOWMINIMIZED
                    : now == Qt::WindowMaximized ? SW_SHOWMAXIMIZED
                                                 : SW_SHOWNORMAL;
        }
        if (moved || state >= 0)
            PlatformGeometry(handle_, RECT{g.x(), g.y(), g.x() + g.width(), g.y() + g.height()},
                             state);
    }

    // Turns a Qt mouse event into one Windows message with both client and screen position.
    void Mouse(const QMouseEvent& event, bool doubleClick) {
        QPoint global = event.globalPosition().toPoint();
        if (event.type() == QEvent::MouseMove) {
            // The pointer is put back at the nearest point of the area, and the message carries
            // that point too, so the window never sees a move outside the clip.
            if (g_clip && !g_clip->contains(global)) {
                global = QPoint(std::clamp(global.x(), g_clip->left(), g_clip->right()),
                                std::clamp(global.y(), g_clip->top(), g_clip->bottom()));
                QCursor::setPos(global);
            }
            // The cursor belongs to each QWindow separately, so the current shape is applied when
            // the pointer comes into a different window.
            if (g_pointerWindow != this) {
                g_pointerWindow = this;
                setCursor(ShapeOf(g_cursorShape));
            }
        }
        UINT message = WM_MOUSEMOVE;
        WPARAM extra = 0;
        if (event.type() != QEvent::MouseMove) {
            // A double click counts as a press: the message stays the button-down one, and
            // doubleClick tells the window layer what it was.
            const bool down = event.type() != QEvent::MouseButtonRelease;
            switch (event.button()) {
            case Qt::LeftButton:
                message = down ? WM_LBUTTONDOWN : WM_LBUTTONUP;
                break;
            case Qt::RightButton:
                message = down ? WM_RBUTTONDOWN : WM_RBUTTONUP;
                break;
            case Qt::MiddleButton:
                message = down ? WM_MBUTTONDOWN : WM_MBUTTONUP;
                break;
            case Qt::BackButton:
            case Qt::ForwardButton:
                message = down ? WM_XBUTTONDOWN : WM_XBUTTONUP;
                // Windows names the extra button in the high word. Pressing the back button gives
                // 0x10000 for XBUTTON1, joined with MK_XBUTTON1 to 0x10020.
                extra = static_cast<WPARAM>(event.button() == Qt::BackButton ? XBUTTON1 : XBUTTON2)
                        << 16;
                break;
            default:
                return;
            }
        }
        // Worked out from the screen position after clamping, so that the two positions in the
        // message agree.
        const QPoint local = mapFromGlobal(global);
        PlatformMouse(handle_, message, KeysOf(event.buttons(), event.modifiers()) | extra,
                      POINT{local.x(), local.y()}, POINT{global.x(), global.y()}, doubleClick);
    }

    void Key(const QKeyEvent& event, bool down) {
        const int virtualKey = VirtualKeyOf(event);
        if (!virtualKey)
            return;
        // Bits 0 to 15 hold a repeat count of 1 and bits 16 to 23 the scan code. X11 key codes lie
        // 8 above the kernel's, so code 38 becomes 30 and lParam 0x001E0001.
        LPARAM lParam = 1 | static_cast<LPARAM>((event.nativeScanCode() - 8) & 0xFF) << 16;
        // Bit 30 says the key was down before and bit 31 that it is being released. A release sets
        // both, giving 0xC01E0001 for the key above; an automatic repeat sets bit 30 alone.
        if (!down)
            lParam |= (LPARAM(1) << 30) | (LPARAM(1) << 31);
        else if (event.isAutoRepeat())
            lParam |= LPARAM(1) << 30;
        const QString text = event.text();
        const std::u16string units(reinterpret_cast<const char16_t*>(text.utf16()),
                                   static_cast<std::size_t>(text.size()));
        // Alt counts only without Ctrl, since Windows treats Ctrl+Alt, which is also AltGr, as
        // ordinary typing and not as a system key.
        PlatformKey(handle_, down, virtualKey, lParam,
                    (event.modifiers() & Qt::AltModifier) &&
                        !(event.modifiers() & Qt::ControlModifier),
                    units);
    }

    HWND handle_;
    // Null for a window without a menu bar. Not owned: ownership runs the other way, from the
    // frame through its container to this window.
    MenuFrame* frame_ = nullptr;
    // Shared with the window layer, which may draw from other threads; its lock guards the pixels,
    // their size and the dirty area.
    std::shared_ptr<Presenter> presenter_;
    std::unique_ptr<QBackingStore> store_;
    // Geometries asked for and not yet confirmed, oldest first. While any is open, Report sends
    // nothing.
    std::deque<QRect> requested_;
    QRect known_; // the geometry last asked for or last reported
    QTimer settle_;
    // The state last asked for or last reported, compared in Report with the platform's present
    // one.
    Qt::WindowState requestedState_ = Qt::WindowNoState;
    bool inputMethodEnabled_ = false;
    QRect inputMethodCursor_;
    // True from an exposure until control returns to the event loop; paint events in between are
    // skipped.
    bool fresh_ = false;
};

// A top-level window's frame: the native menu bar over the window's client area.
class MenuFrame final : public QWidget {
public:
    explicit MenuFrame(HostWindow* host) : host_(host) {
        auto* layout = new QVBoxLayout(this);
        // The window layer decides the size; the bar and its titles impose none.
        layout->setSizeConstraint(QLayout::SetNoConstraint);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        bar_ = new QMenuBar(this);
        // A native bar may be moved out of the window by the desktop, and then the client area
        // would not begin below it.
        bar_->setNativeMenuBar(false);
        // The same metric as in BarHeight. The two must agree, or the geometry reported for the
        // client would not be where the window really is.
        bar_->setFixedHeight(GetSystemMetrics(SM_CYMENU));
        layout->addWidget(bar_);
        // The container takes ownership of the window, so deleting the frame deletes the
        // HostWindow too.
        QWidget* container = QWidget::createWindowContainer(host, this);
        // The frame passes the keyboard on by activating the window itself in changeEvent; the
        // container is not to take part in focus changes.
        container->setFocusPolicy(Qt::NoFocus);
        layout->addWidget(container, 1);
        setAcceptDrops(true);
        host->SetFrame(this);
    }

    QMenuBar& Bar() { return *bar_; }
    HostWindow* Host() const { return host_; }

protected:
    void moveEvent(QMoveEvent*) override { host_->FrameChanged(); }
    void resizeEvent(QResizeEvent*) override { host_->FrameChanged(); }
    void changeEvent(QEvent* event) override {
        if (event->type() == QEvent::WindowStateChange)
            host_->FrameChanged();
        // The keyboard belongs to the client area, not to the frame around it; unless the
        // window layer has meanwhile asked for another window (a box of this frame's).
        if (event->type() == QEvent::ActivationChange && isActiveWindow() &&
            (!g_pendingActivation || g_pendingActivation == host_))
            host_->requestActivate();
        QWidget::changeEvent(event);
    }
    void closeEvent(QCloseEvent* event) override {
        // Closing is the window procedure's decision.
        event->ignore();
        PlatformClose(host_->Handle());
    }
    void dragEnterEvent(QDragEnterEvent* event) override { DragOver(*event); }
    void dragMoveEvent(QDragMoveEvent* event) override { DragOver(*event); }
    void dropEvent(QDropEvent* event) override {
        Drop(host_->Handle(), *event, mapToGlobal(event->position().toPoint()));
    }

private:
    void DragOver(QDropEvent& event) {
        // The qualification is needed: the member of the same name hides the free function.
        gui::DragOver(host_->Handle(), event, mapToGlobal(event.position().toPoint()));
    }

    HostWindow* host_;
    QMenuBar* bar_;
};

// Defined here because turning a MenuFrame pointer into a QWidget pointer needs the complete
// class.
QWidget* HostWindow::FrameWidget() const {
    return frame_;
}

// isHidden() is true for a bar that was hidden on purpose, not for one whose frame has yet to be
// shown. The height is therefore right when geometry is set before the first show, where
// isVisible() would give 0.
int HostWindow::BarHeight() const {
    return frame_ && !frame_->Bar().isHidden() ? GetSystemMetrics(SM_CYMENU) : 0;
}

// Null both for an unknown handle and for a window that Qt has deleted meanwhile, for example
// along with its parent. To be used on the GUI thread, like the map itself.
HostWindow* Find(HWND window) {
    auto found = NativeWindows().find(window);
    return found == NativeWindows().end() ? nullptr : found->second.data();
}

// Passes the newly active window to the window layer, or null when the focus left the application.
// With an activation pending, a change to null is held back as well, since the focus often passes
// through none on its way to the next window.
void OnFocusWindowChanged(QWindow* focus) {
    auto* window = dynamic_cast<HostWindow*>(focus);
    if (focus && !window)
        return; // a box or another window of our own: the application stays active
    if (g_pendingActivation && focus != g_pendingActivation)
        return; // an older change; the one asked for is on its way
    g_pendingActivation.clear();
    PlatformActivation(window ? window->Handle() : nullptr);
}

// Tries a real connection, as a DISPLAY variable alone does not prove that a server answers. xcb
// needs the disconnect even for a connection that is in error.
bool DisplayReachable() {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display)
        return false;
    xcb_connection_t* connection = xcb_connect(display, nullptr);
    const bool reachable = connection && !xcb_connection_has_error(connection);
    if (connection)
        xcb_disconnect(connection);
    return reachable;
}

// At exit the GUI thread must not touch Qt while Qt's own statics are destroyed: it is
// parked for good, and the process ends around it. A GUI thread that does not come to its
// parking place in time is stuck in something of its own (a library waiting for a process
// or a lock): the exit goes on without it rather than waiting with it for good.
constexpr auto kParkingTime = std::chrono::seconds(30);

void Park() {
    // The GUI thread cannot wait for itself to park, so an exit that starts there goes straight
    // on.
    if (!g_started.load() || OnGuiThread())
        return;
    // Never destroyed: the parked thread waits on them until the process is gone.
    static auto* lock = new std::mutex;
    static auto* changed = new std::condition_variable;
    static bool parked = false;
    // Must come before g_stopping is set, as Post refuses work after that. Items queued earlier
    // still run first. The wait with a predicate that stays false never ends, and it releases the
    // lock so that the exiting thread can see parked.
    Post([] {
        std::unique_lock guard(*lock);
        parked = true;
        changed->notify_all();
        changed->wait(guard, [] { return false; });
    });
    g_stopping.store(true);
    std::unique_lock guard(*lock);
    // A second call, from the exit hook after ParkAtExit, finds parked already true and returns at
    // once; its own Post was dropped because g_stopping is set.
    if (!changed->wait_for(guard, kParkingTime, [] { return parked; }))
        std::fprintf(stderr, "host: the GUI thread did not stop within %lld s of the exit; "
                             "the process exits without it\n",
                     static_cast<long long>(kParkingTime.count()));
}

// Body of the GUI thread. The three pointers refer to locals of Start and are valid just until
// done has been announced.
void GuiMain(std::mutex* lock, std::condition_variable* ready, bool* done) {
    // QApplication keeps references to argc and argv for its whole life, so they are static.
    static int argc = 1;
    static char name[] = "dovrel";
    static char platformOption[] = "-platform";
    static char platform[32] = {};
    static char* argv[] = {name, platformOption, platform, nullptr};
    const char* chosen = std::getenv("QT_QPA_PLATFORM");
    // A platform chosen through the environment is left to Qt, with argc at 1. Otherwise argc
    // becomes 3, and Qt reads "-platform xcb", or "-platform offscreen" when no display answers.
    if (!chosen || !*chosen) {
        std::snprintf(platform, sizeof platform, "%s", DisplayReachable() ? "xcb" : "offscreen");
        argc = 3;
    }
    // Window pixels are screen pixels: no scaling.
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    auto* app = new QApplication(argc, argv);
    // Closing the last window would otherwise end exec(), and later posted work would never run.
    QApplication::setQuitOnLastWindowClosed(false);
    QObject::connect(app, &QGuiApplication::focusWindowChanged, app, &OnFocusWindowChanged);
    // Ties the eventfd to Qt's loop: whenever its counter is above zero, RunPostedWork is called
    // on this thread.
    auto* wake = new QSocketNotifier(g_wake, QSocketNotifier::Read, app);
    QObject::connect(wake, &QSocketNotifier::activated, app, &RunPostedWork);
    g_platform = QGuiApplication::platformName().toStdString();
    {
        // The painting path makes its library statics on first use. Made here, before the
        // starter sets the exit hook, they are destroyed only after the hook has parked this
        // thread; made later, a paint still queued at exit would find them gone.
        QImage warm(8, 8, QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&warm);
        painter.fillRect(warm.rect(), Qt::white);
        painter.setFont(QApplication::font());
        painter.drawText(0, 8, QStringLiteral("0"));
    }
    {
        // Under the lock: the starter's condition variable ends when it wakes.
        std::lock_guard guard(*lock);
        *done = true;
        ready->notify_all();
    }
    QApplication::exec();
}

} // namespace

// Starts the GUI thread on the first call; later and concurrent calls wait for that one and return
// its outcome. If the eventfd cannot be opened the result is false for good, because the once flag
// is then used up.
bool Start() {
    static std::once_flag once;
    std::call_once(once, [] {
        std::mutex lock;
        std::condition_variable ready;
        bool done = false;
        // Non-blocking, so that a read with the counter at zero returns at once and does not stop
        // the GUI thread.
        g_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (g_wake < 0)
            return;
        // Qt's accessibility bridge opens the session bus.
        SettleSessionBus();
        g_thread = new std::thread(GuiMain, &lock, &ready, &done);
        g_guiThread = g_thread->get_id();
        std::unique_lock guard(lock);
        // g_started is set after this wait, so that no work is accepted before the application
        // object and the notifier exist.
        ready.wait(guard, [&] { return done; });
        g_started.store(true);
        std::atexit(Park);
    });
    return g_started.load();
}

void ParkAtExit() {
    Park();
}

bool Started() {
    return g_started.load();
}

std::string PlatformName() {
    return g_started.load() ? g_platform : std::string();
}

// Call needs a value to return, hence the unused int. The work may refer to the caller's locals,
// since this returns after it has run. If the GUI thread is not running, the work is skipped.
void RunOnGuiThread(const std::function<void()>& work) {
    Call<int>([&] {
        work();
        return 0;
    });
}

// Creates the window hidden; Show makes it visible later. The parent is looked up when the work
// runs, so it must have been created by an earlier call.
void CreateWindow(const NativeWindowSpec& spec) {
    Post([spec] {
        HostWindow* parent = spec.parent ? Find(spec.parent) : nullptr;
        auto* window = new HostWindow(spec.handle, parent, spec.presenter);
        NativeWindows()[spec.handle] = window;
        // The frame comes first, so that the title, flags and geometry set below already go to it.
        // Child windows get no menu bar.
        if (spec.menu && !spec.parent)
            FillMenuBar((new MenuFrame(window))->Bar(), spec.handle, spec.menu.get());
        window->SetTopTitle(QString::fromStdString(spec.title));
        window->ApplyFrame(spec.style, spec.exStyle);
        // Set while no native window exists yet, so at this point just the format and the backing
        // store change.
        window->SetLayered((spec.exStyle & WS_EX_LAYERED) != 0);
        window->RequestGeometry(ToQt(spec.client));
    });
}

void DestroyWindow(HWND handle) {
    Post([handle] {
        // Looked up before the entry is erased, as the map holds the pointer. If the window has
        // already gone with its parent, the pointer is null and the delete does nothing.
        HostWindow* window = Find(handle);
        NativeWindows().erase(handle);
        ForgetMenus(handle);
        // A frame's container owns the window inside it.
        if (window && window->Frame())
            delete window->Frame();
        else
            delete window;
    });
}

void SetGeometry(HWND handle, const RECT& client) {
    Post([handle, client] {
        if (HostWindow* window = Find(handle))
            window->RequestGeometry(ToQt(client));
    });
}

void Show(HWND handle, int command, bool activate) {
    Post([handle, command, activate] {
        HostWindow* window = Find(handle);
        if (!window)
            return;
        // Hiding and minimising return before the activation below, so such a window is not given
        // the keyboard.
        switch (command) {
        case SW_HIDE:
            window->HideTop();
            return;
        case SW_SHOWMINIMIZED:
            window->ShowIn(Qt::WindowMinimized);
            return;
        case SW_SHOWMAXIMIZED:
            window->ShowIn(Qt::WindowMaximized);
            break;
        default:
            window->ShowIn(Qt::WindowNoState);
            break;
        }
        if (activate) {
            // Recorded before the request, since the focus change may arrive while ActivateTop is
            // still running.
            g_pendingActivation = window;
            window->ActivateTop();
        }
    });
}

void SetLayered(HWND handle, bool layered) {
    Post([handle, layered] {
        if (HostWindow* window = Find(handle))
            window->SetLayered(layered);
    });
}

void SetFrame(HWND handle, DWORD style, DWORD exStyle) {
    Post([handle, style, exStyle] {
        if (HostWindow* window = Find(handle)) {
            // Changing the flags of a QWidget hides it, so a window that was visible before is
            // shown again.
            const bool visible = window->TopVisible();
            window->ApplyFrame(style, exStyle);
            if (visible && !window->TopVisible())
                window->Frame() ? window->FrameWidget()->show() : window->show();
        }
    });
}

void SetTitle(HWND handle, const std::string& title) {
    Post([handle, title] {
        if (HostWindow* window = Find(handle))
            window->SetTopTitle(QString::fromStdString(title));
    });
}

void Raise(HWND handle, bool top) {
    Post([handle, top] {
        if (HostWindow* window = Find(handle))
            window->RaiseTop(top);
    });
}

void Activate(HWND handle) {
    Post([handle] {
        if (HostWindow* window = Find(handle)) {
            // Recorded before the request is made, so that focus changes caused by it are judged
            // against this window.
            g_pendingActivation = window;
            window->ActivateTop();
            // A platform that never confirms must not silence later changes.
            QTimer::singleShot(500, window, [] { g_pendingActivation.clear(); });
        }
    });
}

void Flush(HWND handle) {
    Post([handle] {
        if (HostWindow* window = Find(handle))
            window->FlushDirty();
    });
}

void SetMouseGrab(HWND handle, bool grab) {
    Post([handle, grab] {
        if (HostWindow* window = Find(handle))
            window->setMouseGrabEnabled(grab);
    });
}

void SetCursorShape(int shape) {
    Post([shape] {
        g_cursorShape = shape;
        if (g_pointerWindow)
            g_pointerWindow->setCursor(ShapeOf(shape));
    });
}

// Qt keeps override cursors on a stack: every hide pushes one and every show removes one, so the
// calls have to be balanced.
void SetCursorHidden(bool hidden) {
    Post([hidden] {
        if (hidden)
            QGuiApplication::setOverrideCursor(Qt::BlankCursor);
        else
            QGuiApplication::restoreOverrideCursor();
    });
}

void SetClip(const RECT* clip) {
    // Converted before posting, because the caller's RECT need not exist any more when the work
    // runs. {0, 0, 100, 50} becomes inclusive edges 99 and 49, the last pixels the pointer may
    // reach.
    std::optional<QRect> area;
    if (clip)
        area = QRect(QPoint(clip->left, clip->top), QPoint(clip->right - 1, clip->bottom - 1));
    Post([area] {
        g_clip = area;
        if (!area)
            return;
        // Brings a pointer that is already outside into the area at once; Mouse then keeps it
        // there on each move.
        const QPoint at = QCursor::pos();
        if (!area->contains(at))
            QCursor::setPos(std::clamp(at.x(), area->left(), area->right()),
                            std::clamp(at.y(), area->top(), area->bottom()));
    });
}

void SetInputMethodEnabled(HWND handle, bool enabled) {
    Post([handle, enabled] {
        if (HostWindow* window = Find(handle))
            window->SetInputMethodEnabled(enabled);
    });
}

void SetInputMethodCursor(HWND handle, const RECT& rectangle) {
    const QRect area(QPoint(rectangle.left, rectangle.top),
                     QPoint(rectangle.right - 1, rectangle.bottom - 1));
    Post([handle, area] {
        if (HostWindow* window = Find(handle))
            window->SetInputMethodCursor(area);
    });
}

// Asked as the platform's input method asks.
bool InputMethodCursor(HWND handle, RECT* rectangle) {
    RECT area{};
    const bool found = Call<bool>([handle, &area] {
        HostWindow* window = Find(handle);
        if (!window)
            return false;
        // Sent through event(), so the answer takes the same way as one given to the real input
        // method. sendEvent returns after delivery, which lets the query live on the stack.
        QInputMethodQueryEvent query(Qt::ImCursorRectangle);
        QCoreApplication::sendEvent(window, &query);
        const QRect answer = query.value(Qt::ImCursorRectangle).toRect();
        // An empty rectangle leaves the zeros in area and still counts as found. When the window
        // does not exist, the caller's rectangle is not touched.
        if (!answer.isEmpty())
            area = RECT{answer.left(), answer.top(), answer.right() + 1, answer.bottom() + 1};
        return true;
    });
    if (found)
        *rectangle = area;
    return found;
}

// In screen coordinates; {0, 0} when the GUI thread is not running.
POINT CursorPosition() {
    return Call<POINT>([] {
        const QPoint at = QCursor::pos();
        return POINT{at.x(), at.y()};
    });
}

void SetCursorPosition(POINT point) {
    Call<int>([point] {
        QCursor::setPos(point.x, point.y);
        return 0;
    });
}

// The primary screen's rectangle with exclusive right and bottom, all zeros when there is no
// screen.
RECT ScreenRect() {
    return Call<RECT>([] {
        QScreen* screen = QGuiApplication::primaryScreen();
        const QRect g = screen ? screen->geometry() : QRect();
        return RECT{g.x(), g.y(), g.x() + g.width(), g.y() + g.height()};
    });
}

bool GrabScreen(std::vector<std::uint32_t>& pixels, int& width, int& height) {
    QImage image = Call<QImage>([] {
        QScreen* screen = QGuiApplication::primaryScreen();
        return screen ? screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32)
                      : QImage();
    });
    // Covers a missing screen, a failed grab and a GUI thread that is not running; the caller's
    // outputs then stay as they were.
    if (image.isNull())
        return false;
    width = image.width();
    height = image.height();
    pixels.resize(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        // Each row is fetched by itself, as Qt may pad rows, while the output is packed. The mask
        // clears the unused top byte, so 0xFF336699 becomes 0x00336699.
        const auto* row = reinterpret_cast<const std::uint32_t*>(image.constScanLine(y));
        for (int x = 0; x < width; ++x)
            pixels[static_cast<std::size_t>(y) * width + x] = row[x] & 0xFFFFFF;
    }
    return true;
}

bool GrabWindow(HWND handle, std::vector<std::uint32_t>& pixels, int& width, int& height) {
    QImage image = Call<QImage>([handle] {
        HostWindow* window = Find(handle);
        // winId() would create a native window where there is none, so the existing one is checked
        // for first.
        if (!window || !window->handle() || !window->screen())
            return QImage();
        return window->screen()
            ->grabWindow(window->winId())
            .toImage()
            .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    });
    if (image.isNull())
        return false;
    width = image.width();
    height = image.height();
    pixels.resize(static_cast<std::size_t>(width) * height);
    // The rows are copied whole, so unlike GrabScreen the alpha byte is kept, with the colours
    // premultiplied by it.
    for (int y = 0; y < height; ++y)
        std::memcpy(pixels.data() + static_cast<std::size_t>(y) * width, image.constScanLine(y),
                    static_cast<std::size_t>(width) * 4);
    return true;
}

void SetMenuBar(HWND handle, std::shared_ptr<const MenuSnapshot> menu) {
    Post([handle, menu] {
        HostWindow* window = Find(handle);
        // Without a frame there is nothing to do when no menu is given, and a child window cannot
        // have a bar. Once there is a frame it stays: a null menu just hides the bar.
        if (!window || (!window->Frame() && (!menu || window->parent())))
            return;
        MenuFrame* frame = window->Frame();
        if (!frame) {
            // The window moves into a frame: the frame takes its place on the screen.
            const QRect client = window->ClientGeometry();
            const bool visible = window->isVisible();
            const Qt::WindowFlags flags = window->flags();
            window->hide();
            frame = new MenuFrame(window);
            frame->setWindowFlags(flags);
            frame->setWindowTitle(window->title());
            // The top edge goes up by the height of the bar, so the client area stays where it was
            // on the screen.
            frame->setGeometry(client.adjusted(0, -GetSystemMetrics(SM_CYMENU), 0, 0));
            if (visible)
                frame->show();
        }
        // Showing or hiding the bar also changes BarHeight, and with it the client area that
        // Report works out.
        frame->Bar().setVisible(menu != nullptr);
        FillMenuBar(frame->Bar(), handle, menu.get());
    });
}

void SetMenuBarEnabled(HWND handle, bool enabled) {
    Post([handle, enabled] {
        HostWindow* window = Find(handle);
        if (window && window->Frame())
            window->Frame()->Bar().setEnabled(enabled);
    });
}

void OpenMenuPopup(HWND handle, int position) {
    Post([handle, position] {
        HostWindow* window = Find(handle);
        if (!window || !window->Frame())
            return;
        QMenuBar& bar = window->Frame()->Bar();
        const QList<QAction*> actions = bar.actions();
        // The position counts the entries of the bar from 0. One out of range or without a submenu
        // is ignored; for the others setActiveAction opens the popup.
        if (position >= 0 && position < actions.size() && actions[position]->menu())
            bar.setActiveAction(actions[position]);
    });
}

// Returns false when the window has no frame or the item was not triggered. It waits, so the
// result is known when it returns.
bool ChooseMenuItem(HWND handle, UINT id) {
    return Call<bool>([handle, id] {
        HostWindow* window = Find(handle);
        return window && window->Frame() && TriggerMenuItem(window->Frame()->Bar(), id);
    });
}

void CloseMenus() {
    Call<int>([] {
        // Closing one popup can leave another active below it, as with submenus, so the active one
        // is asked for each time. The limit of 16 ends the loop if a popup refuses to close.
        for (int i = 0; i < 16 && QApplication::activePopupWidget(); ++i)
            QApplication::activePopupWidget()->close();
        return 0;
    });
}

ShownMenu LastShownMenu(HWND handle) {
    return Call<ShownMenu>([handle] { return LastShownMenuOf(handle); });
}

void TrackPopupMenu(HWND owner, std::shared_ptr<const MenuSnapshot> menu, POINT at,
                    unsigned serial) {
    Post([owner, menu, at, serial] {
        // The owner may have been destroyed between the call and this point, and then no menu
        // appears. The menu is dereferenced here, so it must not be null.
        if (Find(owner))
            ShowTrackedPopup(owner, *menu, QPoint(at.x, at.y), serial);
    });
}

void CloseTrackedMenu(HWND owner) {
    Post([owner] { CloseTrackedPopup(owner); });
}

bool TrackedMenuItemRect(HWND owner, UINT id, RECT* rectangle) {
    RECT area{};
    const bool found =
        Call<bool>([owner, id, &area] { return TrackedPopupItemRect(owner, id, &area); });
    if (found)
        *rectangle = area;
    return found;
}

std::vector<MenuSnapshot::Item> MenuBarItems(HWND handle) {
    return Call<std::vector<MenuSnapshot::Item>>([handle] {
        HostWindow* window = Find(handle);
        return window && window->Frame() ? ItemsOf(window->Frame()->Bar())
                                         : std::vector<MenuSnapshot::Item>();
    });
}

// The images are copied into the closure, as the icon is built later. Several sizes go into one
// QIcon, and Qt picks the one that fits.
void SetIcon(HWND handle, const std::vector<IconImage>& images) {
    Post([handle, images] {
        HostWindow* window = Find(handle);
        if (!window)
            return;
        QIcon icon;
        // The QImage only wraps the vector's memory, which ends with this closure; copy() gives
        // the pixmap pixels of its own.
        for (const IconImage& image : images)
            icon.addPixmap(QPixmap::fromImage(
                QImage(reinterpret_cast<const uchar*>(image.pixels.data()), image.width,
                       image.height, image.width * 4, QImage::Format_ARGB32)
                    .copy()));
        window->setIcon(icon);
        if (window->Frame())
            window->FrameWidget()->setWindowIcon(icon);
    });
}

// Plays a file drop at a screen position through the handlers that a real one uses. True means
// that the window exists, not that it took the files.
bool InjectDrop(HWND handle, POINT screen, const std::vector<std::string>& paths) {
    return Call<bool>([handle, screen, paths] {
        HostWindow* window = Find(handle);
        if (!window)
            return false;
        // With a menu bar the frame receives the drags, so the events go there and the position is
        // converted to its coordinates.
        QObject* target = window->Frame() ? static_cast<QObject*>(window->Frame()) : window;
        const QPoint global(screen.x, screen.y);
        const QPoint local = window->Frame() ? window->FrameWidget()->mapFromGlobal(global)
                                             : window->mapFromGlobal(global);
        QMimeData data;
        QList<QUrl> urls;
        for (const std::string& path : paths)
            urls.push_back(QUrl::fromLocalFile(QString::fromStdString(path)));
        data.setUrls(urls);
        QDropEvent drop(QPointF(local), Qt::CopyAction, &data, Qt::NoButton, Qt::NoModifier);
        // As a drag from a file manager: it enters, and what took it gets the drop.
        QDragEnterEvent enter(local, Qt::CopyAction, &data, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &enter);
        if (enter.isAccepted())
            QCoreApplication::sendEvent(target, &drop);
        return true;
    });
}

// Shows the box without waiting; the answer comes later through answered, on the GUI thread and at
// most once. The type packs three choices: bits 0 to 3 the buttons, 4 to 7 the icon and 8 to 11
// the default button.
void ShowMessageBox(const std::string& caption, const std::string& text, UINT type,
                    int presetAnswer, std::function<void(int)> answered) {
    Post([=] {
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        switch (type & 0xF0) {
        case MB_ICONHAND:
            icon = QMessageBox::Critical;
            break;
        case MB_ICONQUESTION:
            icon = QMessageBox::Question;
            break;
        case MB_ICONEXCLAMATION:
            icon = QMessageBox::Warning;
            break;
        case MB_ICONASTERISK:
            icon = QMessageBox::Information;
            break;
        default:
            break;
        }
        auto* box = new QMessageBox(icon, QString::fromStdString(caption),
                                    QString::fromStdString(text), QMessageBox::NoButton);
        box->setAttribute(Qt::WA_DeleteOnClose);
        if (type & (MB_TOPMOST | MB_SYSTEMMODAL))
            box->setWindowFlag(Qt::WindowStaysOnTopHint);
        struct Choice {
            int id;
            const char* label;
            QMessageBox::ButtonRole role;
        };
        std::vector<Choice> choices;
        switch (type & 0xF) {
        case MB_OKCANCEL:
            choices = {{IDOK, "OK", QMessageBox::AcceptRole},
                       {IDCANCEL, "キャンセル", QMessageBox::RejectRole}};
            break;
        case MB_ABORTRETRYIGNORE:
            choices = {{IDABORT, "中止(&A)", QMessageBox::RejectRole},
                       {IDRETRY, "再試行(&R)", QMessageBox::AcceptRole},
                       {IDIGNORE, "無視(&I)", QMessageBox::AcceptRole}};
            break;
        case MB_YESNOCANCEL:
            choices = {{IDYES, "はい(&Y)", QMessageBox::YesRole},
                       {IDNO, "いいえ(&N)", QMessageBox::NoRole},
                       {IDCANCEL, "キャンセル", QMessageBox::RejectRole}};
            break;
        case MB_YESNO:
            choices = {{IDYES, "はい(&Y)", QMessageBox::YesRole},
                       {IDNO, "いいえ(&N)", QMessageBox::NoRole}};
            break;
        case MB_RETRYCANCEL:
            choices = {{IDRETRY, "再試行(&R)", QMessageBox::AcceptRole},
                       {IDCANCEL, "キャンセル", QMessageBox::RejectRole}};
            break;
        default:
            choices = {{IDOK, "OK", QMessageBox::AcceptRole}};
            break;
        }
        auto ids = std::make_shared<std::vector<std::pair<QAbstractButton*, int>>>();
        // The answer when the box ends without one of its buttons being clicked: Cancel where
        // there is one, or the id of a single button.
        int fallback = IDOK;
        for (const Choice& choice : choices) {
            QPushButton* button = box->addButton(QString::fromUtf8(choice.label), choice.role);
            ids->emplace_back(button, choice.id);
            if (choice.id == IDCANCEL || (choices.size() == 1))
                box->setEscapeButton(button), fallback = choice.id;
        }
        // These two sets have no Cancel, so the last choice stands in: No or Ignore.
        if ((type & 0xF) == MB_YESNO || (type & 0xF) == MB_ABORTRETRYIGNORE)
            fallback = choices.back().id;
        // 0x100 selects index 1, the second button. An index past the end is cut to the last one:
        // 0x200 with two buttons also gives index 1.
        const std::size_t defaultIndex =
            std::min<std::size_t>((type >> 8) & 0xF, choices.size() - 1);
        box->setDefaultButton(static_cast<QPushButton*>((*ids)[defaultIndex].first));
        // Shared by the copies of give, so that whichever comes first, a click or the preset
        // answer, is the only one passed on.
        auto given = std::make_shared<bool>(false);
        auto give = [answered, given](int id) {
            if (*given)
                return;
            *given = true;
            answered(id);
        };
        QObject::connect(box, &QMessageBox::finished, box, [box, ids, fallback, give](int) {
            int id = fallback;
            for (auto& [button, value] : *ids)
                if (button == box->clickedButton())
                    id = value;
            give(id);
        });
        box->show();
        // Waits for the next turn of the event loop, after the box has been shown. The answer is
        // given before close(), because closing emits finished, whose fallback answer is then
        // ignored.
        if (presetAnswer)
            QTimer::singleShot(0, box, [box, give, presetAnswer] {
                give(presetAnswer);
                box->close();
            });
    });
}

// Blocks the calling thread until the dialog is closed; nullopt means cancelled or not possible.
// On the GUI thread it refuses, because the dialog needs that thread's loop while this function
// waits.
std::optional<std::string> ChooseFolder(HWND owner, const std::string& title,
                                        const std::string& start) {
    if (OnGuiThread() || !g_started.load() || g_stopping.load())
        return std::nullopt;
    // The choice is made long after the posted work has returned, so Call would not do. The
    // promise is shared because a std::function must be copyable and a promise is not.
    auto chosen = std::make_shared<std::promise<std::optional<std::string>>>();
    std::future<std::optional<std::string>> answer = chosen->get_future();
    Post([=] {
        auto* dialog = new QFileDialog(nullptr, QString::fromStdString(title),
                                       QString::fromStdString(start));
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly);
        dialog->setOption(QFileDialog::DontUseNativeDialog);
        dialog->setWindowModality(Qt::ApplicationModal);
        // Creates the native window now, since windowHandle() is null before that and the
        // transient parent could not be set.
        dialog->winId();
        if (HostWindow* window = owner ? Find(owner) : nullptr)
            dialog->windowHandle()->setTransientParent(window);
        QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, chosen](int result) {
            const QStringList files = dialog->selectedFiles();
            // Each way out sets the promise, cancelling included; otherwise the caller would stay
            // blocked in get().
            if (result == QDialog::Accepted && !files.isEmpty())
                chosen->set_value(files.front().toStdString());
            else
                chosen->set_value(std::nullopt);
        });
        dialog->show();
    });
    return answer.get();
}

} // namespace host::gui
