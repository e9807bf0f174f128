// Input contexts: which windows take the input method, and whether it composes.
#include "Window.h"

#include "host/gdi.h"
#include "host/imm.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <mutex>

namespace host {

namespace {

// Keeps the process's input contexts as numbered handles in two tables, one for open status and
// one for composition data, both guarded by g_contextLock. A window names its context in
// inputContext; ImmAssociateContext and ImmSetOpenStatus turn that into switching the platform's
// input method on or off for the window, while the composition window and font setters move its
// cursor rectangle. HostCommitComposition stores finished text and sends the composition messages,
// during which ImmGetCompositionStringW can read it. g_contextLock is released before UserLock is
// taken, the GUI is called or a message is sent.
constexpr std::uintptr_t kDefaultContext = 0x1C0000;

// Not recursive: code that holds it must not call KnownContext, IsOpen or ShowCursorRectangle,
// which lock it themselves.
std::mutex g_contextLock;
// Open status by context; the default context always exists.
std::map<std::uintptr_t, bool>& Contexts() {
    // Allocated once and never destroyed, so calls made while the process exits still find a live
    // map.
    static auto* contexts = new std::map<std::uintptr_t, bool>{{kDefaultContext, false}};
    return *contexts;
}
// Guarded by g_contextLock. Handles step by 4, the first being 0x1C0004, and a destroyed one is
// not handed out again.
std::uintptr_t g_nextContext = kDefaultContext + 4;

bool KnownContext(HIMC context) {
    std::lock_guard guard(g_contextLock);
    return Contexts().count(reinterpret_cast<std::uintptr_t>(context)) != 0;
}

// An unknown or null context reads as closed.
bool IsOpen(HIMC context) {
    std::lock_guard guard(g_contextLock);
    auto found = Contexts().find(reinterpret_cast<std::uintptr_t>(context));
    return found != Contexts().end() && found->second;
}

// Keys go through the platform's input method while the window's context is open.
void Apply(HWND window, HIMC context) {
    if (gui::Started())
        gui::SetInputMethodEnabled(window, context && IsOpen(context));
}

// Returns a copy of the handles, so that callers reach the GUI after UserLock has been released.
std::vector<HWND> WindowsOf(HIMC context) {
    std::vector<HWND> windows;
    std::lock_guard guard(UserLock());
    for (const auto& window : AllWindowsLocked())
        if (window->inputContext == context)
            windows.push_back(window->handle);
    return windows;
}

} // namespace

HIMC DefaultInputContext() {
    return reinterpret_cast<HIMC>(kDefaultContext);
}

} // namespace host

using namespace host;

HIMC ImmGetContext(HWND handle) {
    return WithWindow(handle, static_cast<HIMC>(nullptr),
                      [](Window& window) { return window.inputContext; });
}

// Contexts are not counted per ImmGetContext, so there is nothing to give back; the result only
// tells whether the window exists.
BOOL ImmReleaseContext(HWND handle, HIMC) {
    return IsWindow(handle);
}

HIMC ImmAssociateContext(HWND handle, HIMC context) {
    // Null is accepted and detaches the window from input contexts, which makes Apply switch the
    // input method off.
    if (context && !KnownContext(context)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // A null previous context is also a valid answer, so a separate flag tells whether the window
    // was there at all.
    bool found = false;
    const HIMC previous = WithWindow(handle, static_cast<HIMC>(nullptr), [&](Window& window) {
        found = true;
        const HIMC old = window.inputContext;
        window.inputContext = context;
        return old;
    });
    if (found)
        Apply(handle, context);
    return previous;
}

HIMC ImmCreateContext() {
    std::lock_guard guard(g_contextLock);
    const std::uintptr_t value = g_nextContext;
    g_nextContext += 4;
    Contexts()[value] = false;
    return reinterpret_cast<HIMC>(value);
}

BOOL ImmDestroyContext(HIMC context) {
    const auto value = reinterpret_cast<std::uintptr_t>(context);
    std::lock_guard guard(g_contextLock);
    // The default context must outlive all others; erase returns 0 for an unknown or already
    // destroyed handle, which fails the same way.
    if (value == kDefaultContext || !Contexts().erase(value)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

BOOL ImmSetOpenStatus(HIMC context, BOOL open) {
    {
        std::lock_guard guard(g_contextLock);
        auto found = Contexts().find(reinterpret_cast<std::uintptr_t>(context));
        if (found == Contexts().end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        found->second = open != FALSE;
    }
    // Runs after the lock's scope has ended, because Apply calls IsOpen, which takes g_contextLock
    // again and would deadlock.
    for (HWND window : WindowsOf(context))
        Apply(window, context);
    return TRUE;
}

BOOL ImmGetOpenStatus(HIMC context) {
    return IsOpen(context);
}

// ---- composition -------------------------------------------------------------------------------

namespace {

// What a context holds for composing. An entry springs up with these defaults when Compositions()
// is first indexed by a context.
struct Composition {
    std::u16string result;
    COMPOSITIONFORM form{CFS_DEFAULT, {0, 0}, {0, 0, 0, 0}};
    std::string fontFace;
    LONG fontHeight = 0;
};

// By context; guarded by g_contextLock.
std::map<std::uintptr_t, Composition>& Compositions() {
    static auto* compositions = new std::map<std::uintptr_t, Composition>;
    return *compositions;
}

// The platform's input method places its window by a cursor rectangle in client
// coordinates: one pixel wide at the composition's point, as tall as its font.
RECT CursorRectangleOf(const Composition& composition) {
    if (composition.form.dwStyle == CFS_DEFAULT)
        return RECT{0, 0, 0, 0};
    const POINT at = composition.form.ptCurrentPos;
    // With the point (20, 30) and a font height of 16 this gives {20, 30, 21, 46}; before a font
    // is set the height is 1, so the rectangle is not empty.
    return RECT{at.x, at.y, at.x + 1, at.y + std::max<LONG>(1, composition.fontHeight)};
}

// The context's windows take the rectangle for the platform's input method.
void ShowCursorRectangle(HIMC context) {
    RECT rectangle{};
    {
        std::lock_guard guard(g_contextLock);
        rectangle = CursorRectangleOf(Compositions()[reinterpret_cast<std::uintptr_t>(context)]);
    }
    if (!gui::Started())
        return;
    for (HWND window : WindowsOf(context))
        gui::SetInputMethodCursor(window, rectangle);
}

} // namespace

// Sizes are in bytes and no terminator is written. A three-character result reports 6 for a null
// buffer; a buffer of 4 bytes receives two characters and the call returns 4.
LONG ImmGetCompositionStringW(HIMC context, DWORD index, LPVOID buffer, DWORD bufferBytes) {
    if (index != GCS_RESULTSTR || !KnownContext(context))
        return IMM_ERROR_NODATA;
    std::lock_guard guard(g_contextLock);
    const std::u16string& text = Compositions()[reinterpret_cast<std::uintptr_t>(context)].result;
    const std::size_t bytes = text.size() * sizeof(char16_t);
    if (!buffer)
        return static_cast<LONG>(bytes);
    const std::size_t copied = std::min<std::size_t>(bytes, bufferBytes);
    std::memcpy(buffer, text.data(), copied);
    return static_cast<LONG>(copied);
}

BOOL ImmSetCompositionWindow(HIMC context, const COMPOSITIONFORM* form) {
    if (!form || !KnownContext(context))
        return FALSE;
    {
        std::lock_guard guard(g_contextLock);
        Compositions()[reinterpret_cast<std::uintptr_t>(context)].form = *form;
    }
    // Must follow the inner scope, since ShowCursorRectangle locks g_contextLock again.
    ShowCursorRectangle(context);
    return TRUE;
}

BOOL ImmGetCompositionWindow(HIMC context, COMPOSITIONFORM* form) {
    if (!form || !KnownContext(context))
        return FALSE;
    std::lock_guard guard(g_contextLock);
    *form = Compositions()[reinterpret_cast<std::uintptr_t>(context)].form;
    return TRUE;
}

BOOL ImmSetCompositionFontA(HIMC context, const LOGFONTA* font) {
    if (!font || !KnownContext(context))
        return FALSE;
    {
        std::lock_guard guard(g_contextLock);
        Composition& composition = Compositions()[reinterpret_cast<std::uintptr_t>(context)];
        // A face name that fills the whole array may have no terminator, so the length is bounded
        // by the array size.
        composition.fontFace =
            std::string(font->lfFaceName, strnlen(font->lfFaceName, sizeof font->lfFaceName));
        // A LOGFONT height may be negative to mean character height; the rectangle needs only the
        // magnitude, so -16 is kept as 16.
        composition.fontHeight = std::abs(font->lfHeight);
    }
    ShowCursorRectangle(context);
    return TRUE;
}

BOOL HostGetInputMethodCursorRect(HWND window, RECT* rectangle) {
    return rectangle && IsWindow(window) && gui::Started() &&
           gui::InputMethodCursor(window, rectangle);
}

BOOL HostGetCompositionFontFace(HIMC context, char* face, int size) {
    if (!face || size <= 0 || !KnownContext(context))
        return FALSE;
    std::lock_guard guard(g_contextLock);
    const std::string& name = Compositions()[reinterpret_cast<std::uintptr_t>(context)].fontFace;
    // One byte is reserved for the terminator: "Arial" with a size of 4 becomes "Ari".
    const std::size_t copied =
        std::min<std::size_t>(name.size(), static_cast<std::size_t>(size - 1));
    std::memcpy(face, name.data(), copied);
    face[copied] = '\0';
    return TRUE;
}

// Plays the part of an input method finishing a text. The result can be read only while the three
// messages are being handled, and is cleared afterwards.
BOOL HostCommitComposition(HWND window, const char16_t* text) {
    HIMC context = ImmGetContext(window);
    if (!context || !text)
        return FALSE;
    {
        std::lock_guard guard(g_contextLock);
        Compositions()[reinterpret_cast<std::uintptr_t>(context)].result = text;
    }
    // Sent, not posted, so each handler returns before the text is cleared, and sent without the
    // lock, because a handler that reads the text takes it.
    SendMessageA(window, WM_IME_STARTCOMPOSITION, 0, 0);
    SendMessageA(window, WM_IME_COMPOSITION, 0, GCS_RESULTSTR);
    SendMessageA(window, WM_IME_ENDCOMPOSITION, 0, 0);
    std::lock_guard guard(g_contextLock);
    Compositions()[reinterpret_cast<std::uintptr_t>(context)].result.clear();
    return TRUE;
}
