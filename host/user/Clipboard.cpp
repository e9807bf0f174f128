// The clipboard: a process-wide store of text blocks, mirrored to and from Qt's clipboard
// while the GUI thread runs.
#include "host/clipboard.h"

#include "Gui.h"

#include <QClipboard>
#include <QGuiApplication>

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace {

// The lock guards every other field, and opener means something only while open is true. The
// handles in blocks belong to the store, which frees them when they are replaced or emptied.
struct Clipboard {
    std::mutex lock;
    bool open = false;
    std::thread::id opener;
    // Set by the calls that empty or fill the store, cleared on opening. A thread that only reads
    // therefore publishes nothing when it closes.
    bool changed = false;
    std::map<UINT, HGLOBAL> blocks;
};

Clipboard& Store() {
    static auto* clipboard = new Clipboard;
    return *clipboard;
}

// Needs the lock held. Being open for another thread counts as not open here, with the same last
// error.
bool OpenedHere(Clipboard& store) {
    if (store.open && store.opener == std::this_thread::get_id())
        return true;
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return false;
}

void FreeBlocks(Clipboard& store) {
    for (auto& [format, block] : store.blocks)
        GlobalFree(block);
    store.blocks.clear();
}

// The new block belongs to the caller; null means that the allocation failed. A movable block has
// an address only while locked, hence the lock around the copy.
HGLOBAL BlockOf(const void* bytes, std::size_t size) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
    if (!block)
        return nullptr;
    std::memcpy(GlobalLock(block), bytes, size);
    GlobalUnlock(block);
    return block;
}

// The text of a block up to its terminator (or its end).
template <class C> std::basic_string<C> TextOf(HGLOBAL block) {
    // Counted in whole units, so a 7-byte block read as char16_t has 3. The scan stops there even
    // if no terminator was stored.
    const SIZE_T size = GlobalSize(block) / sizeof(C);
    const auto* units = static_cast<const C*>(GlobalLock(block));
    std::basic_string<C> text;
    if (units) {
        SIZE_T length = 0;
        while (length < size && units[length])
            ++length;
        text.assign(units, length);
    }
    GlobalUnlock(block);
    return text;
}

std::u16string PlatformText() {
    std::u16string text;
    // The lambda writes to a local of this function, which relies on RunOnGuiThread returning only
    // once it has run.
    host::gui::RunOnGuiThread([&] {
        const QString value = QGuiApplication::clipboard()->text();
        text.assign(reinterpret_cast<const char16_t*>(value.utf16()),
                    static_cast<std::size_t>(value.size()));
    });
    return text;
}

void SetPlatformText(const std::u16string& text) {
    host::gui::RunOnGuiThread([&] {
        QGuiApplication::clipboard()->setText(
            QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())));
    });
}

// Text another program put on the platform's clipboard replaces ours, in both formats.
void TakePlatformTextLocked(Clipboard& store) {
    if (!host::gui::Started())
        return;
    const std::u16string text = PlatformText();
    auto ours = store.blocks.find(CF_UNICODETEXT);
    // Equal text keeps the blocks, so what was published at the last close does not cost the other
    // formats or the handles already given out. A store holding only CF_TEXT has nothing to
    // compare and is refilled in both formats.
    if (text.empty() || (ours != store.blocks.end() && TextOf<char16_t>(ours->second) == text))
        return;
    FreeBlocks(store);
    const QByteArray utf8 =
        QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())).toUtf8();
    // The extra unit copies the terminator: "ab" takes 6 bytes here and 3 as CF_TEXT, which holds
    // UTF-8.
    store.blocks[CF_UNICODETEXT] = BlockOf(text.c_str(), (text.size() + 1) * sizeof(char16_t));
    store.blocks[CF_TEXT] = BlockOf(utf8.constData(), static_cast<std::size_t>(utf8.size()) + 1);
}

} // namespace

BOOL OpenClipboard(HWND) {
    Clipboard& store = Store();
    std::lock_guard guard(store.lock);
    // The thread that has it open may open it again; others get FALSE until it is closed.
    if (store.open && store.opener != std::this_thread::get_id())
        return FALSE;
    store.open = true;
    store.opener = std::this_thread::get_id();
    store.changed = false;
    TakePlatformTextLocked(store);
    return TRUE;
}

BOOL CloseClipboard() {
    Clipboard& store = Store();
    std::u16string text;
    bool publish = false;
    {
        std::lock_guard guard(store.lock);
        if (!OpenedHere(store))
            return FALSE;
        store.open = false;
        auto unicode = store.blocks.find(CF_UNICODETEXT);
        auto narrow = store.blocks.find(CF_TEXT);
        // Without any text block the text stays empty, so emptying the store also replaces the
        // platform's text with an empty one.
        publish = store.changed && host::gui::Started();
        if (unicode != store.blocks.end())
            text = TextOf<char16_t>(unicode->second);
        else if (narrow != store.blocks.end()) {
            const std::string utf8 = TextOf<char>(narrow->second);
            const QString value =
                QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
            text.assign(reinterpret_cast<const char16_t*>(value.utf16()),
                        static_cast<std::size_t>(value.size()));
        }
    }
    // The text was copied out under the lock, so publishing needs neither the lock nor the blocks.
    if (publish)
        SetPlatformText(text);
    return TRUE;
}

BOOL EmptyClipboard() {
    Clipboard& store = Store();
    std::lock_guard guard(store.lock);
    if (!OpenedHere(store))
        return FALSE;
    FreeBlocks(store);
    store.changed = true;
    return TRUE;
}

HANDLE SetClipboardData(UINT format, HANDLE data) {
    Clipboard& store = Store();
    std::lock_guard guard(store.lock);
    if (!OpenedHere(store) || !data)
        return nullptr;
    auto old = store.blocks.find(format);
    // Setting the same handle again must not free it, as it is stored once more below. On success
    // the store owns the handle; after a null return it is still the caller's.
    if (old != store.blocks.end() && old->second != data)
        GlobalFree(old->second);
    store.blocks[format] = data;
    store.changed = true;
    return data;
}

HANDLE GetClipboardData(UINT format) {
    Clipboard& store = Store();
    std::lock_guard guard(store.lock);
    if (!OpenedHere(store))
        return nullptr;
    auto found = store.blocks.find(format);
    // The handle stays the store's: the caller must not free it, and it is good only until the
    // format is replaced or the store emptied.
    return found == store.blocks.end() ? nullptr : found->second;
}

BOOL IsClipboardFormatAvailable(UINT format) {
    Clipboard& store = Store();
    std::lock_guard guard(store.lock);
    // Refreshing may free blocks, so it is left out while a thread has the clipboard open and may
    // be using their handles.
    if (!store.open)
        TakePlatformTextLocked(store);
    return store.blocks.count(format) != 0;
}
