/*
 * Keeps the tables of window classes and windows and carries out creation, messaging, property
 * access and destruction on them. A window is recorded first, then made on the GUI side, then told
 * of its creation; destruction sends its messages first, then drops the records, then the GUI
 * windows. Procedures are looked up under UserLock() but run after it is released, on the thread
 * that owns the window; calls from other threads travel through that thread's queue. Text stored
 * for a key press waits in a list of its own until the translate hook turns it into character
 * messages.
 */
#include "Window.h"

#include "host/kernel.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace host {

namespace {

// Allocated once and never freed, as are the tables below, so threads still ending while the
// process exits don't meet a destroyed map.
std::unordered_map<std::uintptr_t, std::shared_ptr<Window>>& Windows() {
    static auto* windows = new std::unordered_map<std::uintptr_t, std::shared_ptr<Window>>;
    return *windows;
}
std::unordered_map<std::string, std::shared_ptr<WindowClass>>& Classes() {
    static auto* classes = new std::unordered_map<std::string, std::shared_ptr<WindowClass>>;
    return *classes;
}
std::unordered_map<std::string, UINT>& RegisteredMessages() {
    static auto* messages = new std::unordered_map<std::string, UINT>;
    return *messages;
}

// Window handles sit apart from the kernel's and GDI's; never reused within a run.
std::uintptr_t g_nextWindow = 0x10010;
// Win32 keeps 0xC000 to 0xFFFF for string atoms and for registered messages, so both counters
// start there. They advance under UserLock().
ATOM g_nextAtom = 0xC000;
UINT g_nextMessage = 0xC000;

// Folds case, so "MyClass" and "MYCLASS" share the key "myclass". The cast to unsigned char
// matters: tolower is undefined for negative values. Registered message names go through here too.
std::string ClassKey(LPCSTR name) {
    std::string key = name;
    for (char& c : key)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return key;
}

// Win32 lets a small number stand in a name's place. Such a value must not be read as a string.
// Null passes this test as well, so callers rule it out first.
bool IsAtom(LPCSTR name) {
    return reinterpret_cast<std::uintptr_t>(name) < 0x10000;
}

// Needs UserLock() held. The table is keyed by name, so an atom is found by walking it.
std::shared_ptr<WindowClass> FindClassLocked(LPCSTR name) {
    if (!name)
        return nullptr;
    if (IsAtom(name)) {
        const auto atom = static_cast<ATOM>(reinterpret_cast<std::uintptr_t>(name));
        for (auto& [key, windowClass] : Classes())
            if (windowClass->atom == atom)
                return windowClass;
        return nullptr;
    }
    auto found = Classes().find(ClassKey(name));
    return found == Classes().end() ? nullptr : found->second;
}

// Text characters the translation of each key press produced, oldest first.
struct PendingText {
    HWND window;
    WPARAM key;
    bool system;
    std::u16string text;
};
// Apart from UserLock(): TranslateHook lets go of this lock before FindWindow takes the other, so
// it never holds both.
std::mutex g_textLock;
std::vector<PendingText>& PendingTexts() {
    static auto* texts = new std::vector<PendingText>;
    return *texts;
}

LRESULT DispatchHook(const MSG& message) {
    return CallProcedure(message.hwnd, message.message, message.wParam, message.lParam);
}

// Swaps the text remembered for a key press for WM_CHAR or WM_SYSCHAR messages. FALSE when the
// message is no key press, has no remembered text or its window is gone.
BOOL TranslateHook(const MSG& message) {
    if (message.message != WM_KEYDOWN && message.message != WM_SYSKEYDOWN)
        return FALSE;
    std::u16string text;
    bool system = false;
    {
        std::lock_guard guard(g_textLock);
        auto& pending = PendingTexts();
        auto found = std::find_if(pending.begin(), pending.end(), [&](const PendingText& p) {
            return p.window == message.hwnd && p.key == message.wParam;
        });
        if (found == pending.end())
            return FALSE;
        text = std::move(found->text);
        system = found->system;
        // Drops the match and all older entries, whatever their window or key: with A, B and C
        // waiting and B found, only C stays. The text is moved out before this, as the erase ends
        // the entry.
        pending.erase(pending.begin(), found + 1);
    }
    std::shared_ptr<Window> window = FindWindow(message.hwnd);
    if (!window)
        return FALSE;
    // One message for each UTF-16 unit, so a character outside the basic plane arrives as two.
    // Each takes the key press's lParam, time and point.
    std::vector<MSG> characters;
    for (char16_t unit : text)
        characters.push_back(MSG{message.hwnd, system ? WM_SYSCHAR : WM_CHAR, unit, message.lParam,
                                 message.time, message.pt});
    // Characters come before later key messages, as typing produces them.
    window->queue->PostFirst(characters);
    return TRUE;
}

void DestroyLocked(const std::shared_ptr<Window>& window, std::vector<HWND>& gone);

// Takes down what the ending thread still owns. The records go without WM_DESTROY or WM_NCDESTROY
// being sent.
void ThreadEndingHook() {
    const DWORD thread = GetCurrentThreadId();
    std::vector<HWND> gone;
    {
        std::lock_guard guard(UserLock());
        // Gathered before anything is destroyed, because DestroyLocked erases from the table being
        // walked.
        std::vector<std::shared_ptr<Window>> mine;
        for (auto& [value, window] : Windows())
            if (window->thread == thread && !window->parent)
                mine.push_back(window);
        // Children normally go with their parents; this picks up those whose parent has already
        // left the table.
        for (auto& [value, window] : Windows())
            if (window->thread == thread && window->parent && !FindWindowLocked(window->parent))
                mine.push_back(window);
        // Destroying an earlier entry may have taken this one along, so each is looked up again.
        for (auto& window : mine)
            if (FindWindowLocked(window->handle))
                DestroyLocked(window, gone);
    }
    // The GUI side is called only after UserLock() is released, since it may have to wait for the
    // GUI thread.
    for (HWND handle : gone)
        gui::DestroyWindow(handle);
    // The main thread ends only with the process.
    if (GetCurrentThreadId() == GetCurrentProcessId())
        gui::ParkAtExit();
}

// Removes the window and its descendants from the table.
void DestroyLocked(const std::shared_ptr<Window>& window, std::vector<HWND>& gone) {
    // Walks a copy, because each child erases itself from the parent's list as it goes. Children
    // are finished first, so they precede their parent in `gone`.
    for (HWND child : std::vector<HWND>(window->children))
        if (auto record = FindWindowLocked(child))
            DestroyLocked(record, gone);
    if (window->parent)
        if (auto parent = FindWindowLocked(window->parent))
            std::erase(parent->children, window->handle);
    window->queue->ForgetWindow(window->handle);
    if (window->menu)
        DestroyMenuLocked(window->menu);
    // Balances the count taken in CreateWindowExA; UnregisterClassA refuses a class while it is
    // above zero.
    window->windowClass->windows--;
    // The caller's shared_ptr keeps the record alive past this erase, and the handle is still read
    // below. Don't pass in a reference to the table's own entry.
    Windows().erase(reinterpret_cast<std::uintptr_t>(window->handle));
    gone.push_back(window->handle);
}

// Lists a window before its children: A with children B and D, and C inside B, gives A, B, C, D.
// DestroyWindow reads the list forward for one message and backward for the other.
void CollectSubtreeLocked(const Window& window, std::vector<HWND>& order) {
    order.push_back(window.handle);
    for (HWND child : window.children)
        if (auto record = FindWindowLocked(child))
            CollectSubtreeLocked(*record, order);
}

} // namespace

std::mutex& UserLock() {
    static auto* lock = new std::mutex;
    return *lock;
}

// Needs UserLock() held, and leaves the last error alone. The returned pointer keeps the record
// alive, but its fields still need the lock.
std::shared_ptr<Window> FindWindowLocked(HWND handle) {
    auto found = Windows().find(reinterpret_cast<std::uintptr_t>(handle));
    return found == Windows().end() ? nullptr : found->second;
}

// A copy that can be walked while windows leave the table. Its order means nothing, as it comes
// from a hash map.
std::vector<std::shared_ptr<Window>> AllWindowsLocked() {
    std::vector<std::shared_ptr<Window>> all;
    for (auto& [value, window] : Windows())
        all.push_back(window);
    return all;
}

// Takes UserLock() itself, and that mutex is not recursive: code already holding it must use
// FindWindowLocked or it deadlocks.
std::shared_ptr<Window> FindWindow(HWND handle) {
    std::lock_guard guard(UserLock());
    auto window = FindWindowLocked(handle);
    if (!window)
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return window;
}

// Both RegisterClassA and CreateWindowExA call this, so the hooks are in place before the first
// window exists.
void EnsureWindowSystem() {
    static std::once_flag once;
    std::call_once(once, [] {
        SetWindowMessageHooks(WindowMessageHooks{DispatchHook, TranslateHook, ThreadEndingHook});
    });
}

// Only the procedure's address is read under the lock. The call comes after, since a procedure is
// free to call functions here that take the lock again. A bad handle or a null procedure gives 0.
LRESULT CallProcedure(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
    WNDPROC procedure = nullptr;
    {
        std::lock_guard guard(UserLock());
        auto window = FindWindowLocked(handle);
        if (!window) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        procedure = window->procedure;
    }
    return procedure ? procedure(handle, message, wParam, lParam) : 0;
}

// A bad handle gives an empty result, so callers test for a null queue.
WindowThread ThreadOfWindow(HWND handle) {
    return WithWindow(handle, WindowThread{}, [](Window& window) {
        return WindowThread{window.thread, window.queue};
    });
}

void NotifyWindow(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
    const WindowThread owner = ThreadOfWindow(handle);
    if (!owner.queue)
        return;
    if (owner.thread == GetCurrentThreadId()) {
        CallProcedure(handle, message, wParam, lParam);
        return;
    }
    // Nobody waits here, so the arguments are captured by value. The procedure is looked up when
    // the call runs; if the window is gone by then, CallProcedure just returns 0.
    owner.queue->Notify([=] { return CallProcedure(handle, message, wParam, lParam); });
}

void RememberKeyText(HWND window, WPARAM key, bool system, const std::u16string& text) {
    std::lock_guard guard(g_textLock);
    auto& pending = PendingTexts();
    // Presses that are never translated would pile up, so the list holds at most 64 entries and
    // the oldest makes room.
    if (pending.size() >= 64)
        pending.erase(pending.begin());
    pending.push_back(PendingText{window, key, system, text});
}

} // namespace host

using namespace host;

UINT RegisterWindowMessageA(LPCSTR name) {
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::lock_guard guard(UserLock());
    // The same name, in any case, gets the same number each time; a new number is used up only
    // when the name was added.
    auto [it, added] = RegisteredMessages().try_emplace(ClassKey(name), g_nextMessage);
    if (added)
        ++g_nextMessage;
    return it->second;
}

LRESULT SendMessageA(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
    const WindowThread owner = ThreadOfWindow(handle);
    if (!owner.queue)
        return 0;
    if (owner.thread == GetCurrentThreadId())
        return CallProcedure(handle, message, wParam, lParam);
    LRESULT result = 0;
    // The procedure has to run on the thread that owns the window. No lock is held while waiting:
    // the other thread needs UserLock() to look the procedure up.
    owner.queue->Send([=] { return CallProcedure(handle, message, wParam, lParam); }, &result);
    return result;
}

BOOL PostMessageA(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
    // Without a window the message goes to the calling thread's own queue.
    if (!handle)
        return PostThreadMessageA(GetCurrentThreadId(), message, wParam, lParam);
    const WindowThread owner = ThreadOfWindow(handle);
    if (!owner.queue)
        return FALSE;
    if (!owner.queue->Post(MSG{handle, message, wParam, lParam, GetTickCount(), {0, 0}})) {
        SetLastError(ERROR_NOT_ENOUGH_QUOTA);
        return FALSE;
    }
    return TRUE;
}

ATOM RegisterClassA(const WNDCLASSA* windowClass) {
    // The atom test stands before the read of the name's first character, because a small number
    // is no readable pointer. A negative cbWndExtra would become a huge size when CreateWindowExA
    // allocates the extra bytes.
    if (!windowClass || !windowClass->lpszClassName || IsAtom(windowClass->lpszClassName) ||
        !*windowClass->lpszClassName || windowClass->cbWndExtra < 0 ||
        windowClass->cbWndExtra > 40 || windowClass->cbClsExtra < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    EnsureWindowSystem();
    std::lock_guard guard(UserLock());
    auto& classes = Classes();
    const std::string key = ClassKey(windowClass->lpszClassName);
    if (classes.count(key)) {
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    auto record = std::make_shared<WindowClass>();
    record->name = windowClass->lpszClassName;
    record->info = *windowClass;
    // The caller's menu name may not outlive this call, so it isn't kept.
    record->info.lpszMenuName = nullptr;
    record->atom = g_nextAtom++;
    classes.emplace(key, record);
    // The copied info still points at the caller's string; this moves it to the record's own name,
    // which lives as long as the record.
    record->info.lpszClassName = record->name.c_str();
    return record->atom;
}

BOOL UnregisterClassA(LPCSTR className, HINSTANCE) {
    std::lock_guard guard(UserLock());
    auto windowClass = FindClassLocked(className);
    if (!windowClass) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    if (windowClass->windows > 0) {
        SetLastError(ERROR_CLASS_HAS_WINDOWS);
        return FALSE;
    }
    // The key is rebuilt from the stored name, since className may have been an atom.
    Classes().erase(ClassKey(windowClass->name.c_str()));
    return TRUE;
}

BOOL GetClassInfoA(HINSTANCE, LPCSTR className, WNDCLASSA* out) {
    std::lock_guard guard(UserLock());
    auto windowClass = FindClassLocked(className);
    if (!windowClass || !out) {
        // An unknown class is reported ahead of a missing output pointer.
        SetLastError(windowClass ? ERROR_INVALID_PARAMETER : ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    *out = windowClass->info;
    return TRUE;
}

namespace {

// Points at the class field an index names, or null.
template <class F> bool WithClassField(WNDCLASSA& info, int index, F&& use) {
    switch (index) {
    case GCL_STYLE:
        return use(info.style);
    case GCL_CBWNDEXTRA:
        return use(info.cbWndExtra);
    case GCL_CBCLSEXTRA:
        return use(info.cbClsExtra);
    case GCLP_HBRBACKGROUND:
        return use(info.hbrBackground);
    case GCLP_HCURSOR:
        return use(info.hCursor);
    case GCLP_HICON:
    case GCLP_HICONSM:
        return use(info.hIcon);
    case GCLP_WNDPROC:
        return use(info.lpfnWndProc);
    default:
        return false;
    }
}

// This and FromWord choose the cast at compile time, because pointers need reinterpret_cast and
// integers static_cast, and the branch not taken would not compile.
template <class T> ULONG_PTR AsWord(T value) {
    if constexpr (std::is_pointer_v<T>)
        return reinterpret_cast<ULONG_PTR>(value);
    else
        return static_cast<ULONG_PTR>(value);
}
template <class T> T FromWord(LONG_PTR value) {
    if constexpr (std::is_pointer_v<T>)
        return reinterpret_cast<T>(value);
    else
        return static_cast<T>(value);
}

} // namespace

ULONG_PTR GetClassLongPtrA(HWND handle, int index) {
    std::lock_guard guard(UserLock());
    auto window = FindWindowLocked(handle);
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    ULONG_PTR result = 0;
    // A field may well hold 0, so an unknown index is told apart by the last error.
    if (!WithClassField(window->windowClass->info, index, [&](auto& field) {
            result = AsWord(field);
            return true;
        }))
        SetLastError(ERROR_INVALID_INDEX);
    return result;
}

ULONG_PTR SetClassLongPtrA(HWND handle, int index, LONG_PTR value) {
    std::lock_guard guard(UserLock());
    auto window = FindWindowLocked(handle);
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    ULONG_PTR previous = 0;
    // The two sizes can be read but not set. Anything else changes the class for all its windows,
    // except that a new procedure reaches only windows created later: each window copies it at
    // creation.
    if (index == GCL_CBWNDEXTRA || index == GCL_CBCLSEXTRA ||
        !WithClassField(window->windowClass->info, index, [&](auto& field) {
            previous = AsWord(field);
            field = FromWord<std::remove_reference_t<decltype(field)>>(value);
            return true;
        })) {
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
    return previous;
}

// Builds the record under the lock, makes the GUI window without it, then runs the creation
// messages on the calling thread. Those messages can run any code, so the handle is checked again
// before it is returned.
HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR title, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                     LPVOID parameter) {
    EnsureWindowSystem();
    if ((style & WS_CHILD) && !parent) {
        SetLastError(ERROR_TLW_WITH_WSCHILD);
        return nullptr;
    }
    auto window = std::make_shared<Window>();
    {
        std::lock_guard guard(UserLock());
        window->windowClass = FindClassLocked(className);
        if (!window->windowClass) {
            SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        std::shared_ptr<Window> parentWindow;
        if (parent) {
            parentWindow = FindWindowLocked(parent);
            if (!parentWindow) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return nullptr;
            }
        }
        if (!(style & WS_CHILD))
            parent = nullptr; // an owner, which this layer does not keep
        // Default placement: a cascade from the top left of the screen.
        if (x == CW_USEDEFAULT) {
            // Eight places, then over again: 40, 64 and so on to 208, then 40. A default x
            // overrides y too. The counter is guarded by UserLock().
            static int cascade = 0;
            x = y = 40 + 24 * (cascade++ % 8);
        }
        // A default width replaces the height as well, whatever was passed.
        if (width == CW_USEDEFAULT) {
            width = 640;
            height = 480;
        }
        // A running number, not an address: 0x10010, then 0x10014.
        window->handle = reinterpret_cast<HWND>(g_nextWindow);
        g_nextWindow += 4;
        window->procedure = window->windowClass->info.lpfnWndProc;
        // Visibility is kept in a field of its own; a window asked to be visible is shown by
        // ShowWindow at the end.
        window->style = style & ~WS_VISIBLE;
        window->exStyle = exStyle;
        // For a child the menu argument carries its number. For a top-level window it is a real
        // menu, kept only when it can be found in the menu table.
        window->id = parent ? reinterpret_cast<LONG_PTR>(menu) : 0;
        if (!parent && menu && SnapshotMenuLocked(menu))
            window->menu = menu;
        window->hasMenu = window->menu != nullptr;
        window->parent = parent;
        window->instance = instance;
        // Sized once, here, and zero-filled; GetWindowLongPtrA and StoreWindowLong check their
        // indexes against this size.
        window->extra.assign(static_cast<std::size_t>(window->windowClass->info.cbWndExtra), 0);
        window->title = title ? title : "";
        window->thread = GetCurrentThreadId();
        // Ties the window to the creating thread, the one its procedure runs on and the only one
        // allowed to destroy it.
        window->queue = CurrentThreadQueue();
        // Negative sizes count as 0, so right and bottom never lie before left and top.
        window->rect = RECT{x, y, x + std::max(width, 0), y + std::max(height, 0)};
        window->normal = window->rect;
        window->announced = PlatformClientLocked(*window);
        window->windowClass->windows++;
        if (parentWindow)
            parentWindow->children.push_back(window->handle);
        Windows().emplace(reinterpret_cast<std::uintptr_t>(window->handle), window);
    }
    // The lock is free here because starting may wait for the GUI thread. On failure the finished
    // record is taken back out; `gone` is ignored, as no GUI window was made yet.
    if (!gui::Start()) {
        std::lock_guard guard(UserLock());
        std::vector<HWND> gone;
        DestroyLocked(window, gone);
        SetLastError(ERROR_GEN_FAILURE);
        return nullptr;
    }
    {
        // The spec copies what the GUI side needs, so the lock can be dropped before
        // gui::CreateWindow is called.
        std::unique_lock guard(UserLock());
        NativeWindowSpec spec{window->handle,
                              window->parent,
                              PlatformClientLocked(*window),
                              window->style,
                              window->exStyle,
                              window->title,
                              window->presenter,
                              SnapshotMenuLocked(window->menu)};
        guard.unlock();
        gui::CreateWindow(spec);
    }
    const HWND handle = window->handle;
    // CREATESTRUCTA lists height before width and y before x. The placement given is the one
    // chosen above, not CW_USEDEFAULT.
    CREATESTRUCTA create{
        parameter, instance,  menu,   parent, height, width, y, x, static_cast<LONG>(style),
        title,     className, exStyle};
    // A 0 from WM_NCCREATE or a -1 from WM_CREATE cancels the creation. The procedure may also
    // have destroyed the window itself, so WM_CREATE and the cleanup both ask whether it still
    // exists.
    if (!CallProcedure(handle, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&create)) ||
        (IsWindow(handle) &&
         CallProcedure(handle, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1)) {
        if (IsWindow(handle))
            DestroyWindow(handle);
        return nullptr;
    }
    if (!IsWindow(handle))
        return nullptr;
    RECT client{};
    POINT origin{};
    GetClientRect(handle, &client);
    {
        std::lock_guard guard(UserLock());
        const RECT platform = PlatformClientLocked(*window);
        origin = POINT{platform.left, platform.top};
    }
    // The width goes in the low word and the height in the high one: 640 by 480 is 0x01E00280.
    CallProcedure(handle, WM_SIZE, SIZE_RESTORED,
                  MAKELPARAM(static_cast<WORD>(client.right), static_cast<WORD>(client.bottom)));
    // The position is packed the same way; a negative coordinate keeps its low 16 bits, so -8
    // travels as 0xFFF8.
    CallProcedure(handle, WM_MOVE, 0,
                  MAKELPARAM(static_cast<WORD>(origin.x), static_cast<WORD>(origin.y)));
    // With both WS_MAXIMIZE and WS_MINIMIZE set, maximized wins.
    if (style & WS_VISIBLE)
        ShowWindow(handle, (style & WS_MAXIMIZE)   ? SW_SHOWMAXIMIZED
                           : (style & WS_MINIMIZE) ? SW_SHOWMINIMIZED
                                                   : SW_SHOW);
    return IsWindow(handle) ? handle : nullptr;
}

// Refuses a window of another thread. Messages go out while the records still exist, so handlers
// can still use the handles; only then do the records and the GUI windows go.
BOOL DestroyWindow(HWND handle) {
    std::vector<HWND> order;
    {
        std::lock_guard guard(UserLock());
        auto window = FindWindowLocked(handle);
        if (!window) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        if (window->thread != GetCurrentThreadId()) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        // A handler that calls DestroyWindow again on the same window gets TRUE at once instead of
        // starting a second round.
        if (window->destroying)
            return TRUE;
        window->destroying = true;
        // The list is fixed before any message is sent, so both passes below cover the same
        // windows.
        CollectSubtreeLocked(*window, order);
    }
    if (GetCapture() && std::find(order.begin(), order.end(), GetCapture()) != order.end())
        ReleaseCapture();
    ShowWindow(handle, SW_HIDE);
    // Parents hear WM_DESTROY before their children, and WM_NCDESTROY after them.
    for (HWND each : order)
        SendMessageA(each, WM_DESTROY, 0, 0);
    for (auto it = order.rbegin(); it != order.rend(); ++it)
        SendMessageA(*it, WM_NCDESTROY, 0, 0);
    std::vector<HWND> gone;
    {
        std::lock_guard guard(UserLock());
        // Looked up again, because the handlers ran without the lock and the record may have left
        // the table.
        if (auto window = FindWindowLocked(handle))
            DestroyLocked(window, gone);
    }
    // Runs once the records are gone and the lock is free, with every handle removed, children
    // included.
    ForgetWindowState(gone);
    for (HWND each : gone)
        gui::DestroyWindow(each);
    return TRUE;
}

BOOL IsWindow(HWND handle) {
    std::lock_guard guard(UserLock());
    return FindWindowLocked(handle) != nullptr;
}

HWND GetParent(HWND handle) {
    auto window = FindWindow(handle);
    return window ? window->parent : nullptr;
}

BOOL IsChild(HWND parent, HWND handle) {
    std::lock_guard guard(UserLock());
    // Climbs from the window's parent upward under one lock, so the chain can't change midway.
    // Descendants at any depth count; a window is not its own child.
    for (auto window = FindWindowLocked(handle); window && window->parent;
         window = FindWindowLocked(window->parent))
        if (window->parent == parent)
            return TRUE;
    return FALSE;
}

DWORD GetWindowThreadProcessId(HWND handle, LPDWORD processId) {
    auto window = FindWindow(handle);
    if (!window)
        return 0;
    // All windows in the table belong to this process, so its own id is the answer.
    if (processId)
        *processId = GetCurrentProcessId();
    return window->thread;
}

BOOL SetWindowTextA(HWND handle, LPCSTR text) {
    std::string title = text ? text : "";
    {
        std::lock_guard guard(UserLock());
        auto window = FindWindowLocked(handle);
        if (!window) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        window->title = title;
    }
    // The title was copied first, so the GUI side is told without the lock. Null text counts as an
    // empty title.
    gui::SetTitle(handle, title);
    return TRUE;
}

int GetWindowTextA(HWND handle, LPSTR text, int size) {
    auto window = FindWindow(handle);
    if (!window || !text || size <= 0)
        return 0;
    std::lock_guard guard(UserLock());
    // One byte is left for the terminator: a size of 5 on "Notepad" copies "Note" and returns 4.
    const int count = static_cast<int>(std::min<std::size_t>(window->title.size(), size - 1));
    std::memcpy(text, window->title.data(), count);
    text[count] = '\0';
    return count;
}

LONG_PTR GetWindowLongPtrA(HWND handle, int index) {
    std::lock_guard guard(UserLock());
    auto window = FindWindowLocked(handle);
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (index >= 0) {
        // The whole value has to fit, not just its first byte: with 16 extra bytes and 8-byte
        // values, index 8 is the last accepted.
        if (static_cast<std::size_t>(index) + sizeof(LONG_PTR) > window->extra.size()) {
            SetLastError(ERROR_INVALID_INDEX);
            return 0;
        }
        LONG_PTR value = 0;
        // Copied byte by byte, since an index need not be aligned.
        std::memcpy(&value, window->extra.data() + index, sizeof value);
        return value;
    }
    switch (index) {
    case GWL_STYLE:
        // The stored style lacks the visible and disabled bits; they are added from the live
        // fields.
        return static_cast<LONG>(window->style | (window->visible ? WS_VISIBLE : 0) |
                                 (window->enabled ? 0 : WS_DISABLED));
    case GWL_EXSTYLE:
        return static_cast<LONG>(window->exStyle);
    case GWL_ID:
        return window->id;
    case GWLP_WNDPROC:
        return reinterpret_cast<LONG_PTR>(window->procedure);
    case GWLP_HINSTANCE:
        return reinterpret_cast<LONG_PTR>(window->instance);
    case GWLP_HWNDPARENT:
        return reinterpret_cast<LONG_PTR>(window->parent);
    case GWLP_USERDATA:
        return window->userData;
    default:
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
}

// Swaps one value under the lock and returns the old one. A 0 may be a true old value or a
// failure, for which the last error is set. Telling the GUI side is left to SetWindowLongPtrA,
// outside the lock.
static LONG_PTR StoreWindowLong(HWND handle, int index, LONG_PTR value) {
    std::lock_guard guard(UserLock());
    auto window = FindWindowLocked(handle);
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    LONG_PTR previous = 0;
    if (index >= 0) {
        if (static_cast<std::size_t>(index) + sizeof(LONG_PTR) > window->extra.size()) {
            SetLastError(ERROR_INVALID_INDEX);
            return 0;
        }
        std::memcpy(&previous, window->extra.data() + index, sizeof previous);
        std::memcpy(window->extra.data() + index, &value, sizeof value);
        return previous;
    }
    switch (index) {
    case GWL_STYLE:
        previous = static_cast<LONG>(window->style | (window->visible ? WS_VISIBLE : 0));
        // Visibility and enabling have calls of their own; the style keeps the rest.
        window->style = static_cast<DWORD>(value) & ~(WS_VISIBLE | WS_DISABLED);
        return previous;
    case GWL_EXSTYLE:
        previous = static_cast<LONG>(window->exStyle);
        window->exStyle = static_cast<DWORD>(value);
        return previous;
    case GWL_ID:
        previous = window->id;
        window->id = value;
        return previous;
    case GWLP_WNDPROC:
        previous = reinterpret_cast<LONG_PTR>(window->procedure);
        // Takes effect from the next message: CallProcedure reads this field anew each time.
        // Callers keep the old address to pass to CallWindowProcA.
        window->procedure = reinterpret_cast<WNDPROC>(value);
        return previous;
    case GWLP_USERDATA:
        previous = window->userData;
        window->userData = value;
        return previous;
    case GWLP_HINSTANCE:
        previous = reinterpret_cast<LONG_PTR>(window->instance);
        window->instance = reinterpret_cast<HINSTANCE>(value);
        return previous;
    default:
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
}

LONG_PTR SetWindowLongPtrA(HWND handle, int index, LONG_PTR value) {
    const LONG_PTR previous = StoreWindowLong(handle, index, value);
    // The exclusive or leaves the layered bit set only when old and new differ, so a repeated
    // setting does nothing further. IsWindow rules out the 0 returned for a bad handle.
    if (index == GWL_EXSTYLE && ((previous ^ value) & WS_EX_LAYERED) && IsWindow(handle)) {
        const bool layered = (value & WS_EX_LAYERED) != 0;
        if (auto window = FindWindow(handle)) {
            // The presenter has a lock of its own; FindWindow has already released UserLock() by
            // now.
            std::lock_guard guard(window->presenter->lock);
            window->presenter->alpha = layered;
        }
        if (gui::Started())
            gui::SetLayered(handle, layered);
    }
    return previous;
}

// Keeps the low 32 bits, so procedures and other pointers need the LONG_PTR form.
LONG GetWindowLongA(HWND handle, int index) {
    return static_cast<LONG>(GetWindowLongPtrA(handle, index));
}

LONG SetWindowLongA(HWND handle, int index, LONG value) {
    return static_cast<LONG>(SetWindowLongPtrA(handle, index, value));
}

// Calls exactly the procedure given, on the calling thread and without a look at the window table,
// so a replaced procedure can still be reached.
LRESULT CallWindowProcA(WNDPROC procedure, HWND handle, UINT message, WPARAM wParam,
                        LPARAM lParam) {
    return procedure ? procedure(handle, message, wParam, lParam) : 0;
}
