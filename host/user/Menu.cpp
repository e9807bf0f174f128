// Menus and accelerator tables: records behind handles, guarded by the window lock, and
// copied for the GUI thread, which shows them natively.
#include "Window.h"

#include "../kernel/RecordTable.h"

#include "host/menus.h"
#include "host/resources.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <set>

namespace host {

namespace {

// Stores menus and accelerator tables behind handles and turns menu choices and key strokes into
// WM_COMMAND messages. Menu records are read and changed under UserLock, and the GUI receives
// MenuSnapshot copies, so it never walks a live record. Menu calls find a record or item through
// FindMenuLocked and FindItemLocked; SetMenu and DrawMenuBar hand the GUI a new snapshot of the
// bar. A tracked pop-up is also remembered by owner window until it is closed, chosen from or
// replaced. Accelerator tables do not change once made, and TranslateAcceleratorA matches key
// messages against them.
struct MenuItem {
    UINT flags = 0;
    UINT id = 0;
    std::string text;
    HMENU popup = nullptr;
};

struct MenuRecord {
    bool popup = false;
    std::vector<MenuItem> items;
};

// Flags an item remembers. Bits that only steer a call or a table, such as MF_BYPOSITION and
// MF_END, are dropped by AppendMenuA.
constexpr UINT kKeptFlags =
    MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_POPUP | MFT_RADIOCHECK | MF_SEPARATOR;

// Guarded by UserLock().
std::unordered_map<std::uintptr_t, std::shared_ptr<MenuRecord>>& Menus() {
    static auto* menus = new std::unordered_map<std::uintptr_t, std::shared_ptr<MenuRecord>>;
    return *menus;
}
// Guarded by UserLock(). Values grow by 4 and are not reused, so the handle of a destroyed menu
// stays unknown.
std::uintptr_t g_nextMenu = 0x20010;

// Sets the last error on a miss, so callers can simply return their failure value. The shared
// pointer keeps the record alive even if its handle is erased meanwhile.
std::shared_ptr<MenuRecord> FindMenuLocked(HMENU menu) {
    auto found = Menus().find(reinterpret_cast<std::uintptr_t>(menu));
    if (found == Menus().end()) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return nullptr;
    }
    return found->second;
}

HMENU NewMenu(bool popup) {
    std::lock_guard guard(UserLock());
    const std::uintptr_t value = g_nextMenu;
    g_nextMenu += 4;
    auto record = std::make_shared<MenuRecord>();
    record->popup = popup;
    Menus().emplace(value, record);
    return reinterpret_cast<HMENU>(value);
}

// The item that `item` names, by position or by identifier (searching the pop-ups too).
MenuItem* FindItemLocked(HMENU menu, UINT item, UINT flags, HMENU* owner = nullptr, int depth = 0) {
    auto record = FindMenuLocked(menu);
    // Pop-ups can contain each other, so the depth limit is what ends a search that would go round
    // in circles.
    if (!record || depth > 16)
        return nullptr;
    // A position counts within the given menu alone; pop-ups are not entered.
    if (flags & MF_BYPOSITION) {
        if (item >= record->items.size())
            return nullptr;
        if (owner)
            *owner = menu;
        // Points into the record's vector, so it holds only under the lock and until an item is
        // appended or the menu is destroyed.
        return &record->items[item];
    }
    for (MenuItem& each : record->items) {
        // Pop-up entries and separators carry no identifier of their own, and must not answer a
        // search for 0.
        if (!(each.flags & (MF_POPUP | MF_SEPARATOR)) && each.id == item) {
            if (owner)
                *owner = menu;
            return &each;
        }
        // Each pop-up is searched where it stands, before the items after it, so the first match
        // in reading order wins.
        if (each.popup)
            if (MenuItem* found = FindItemLocked(each.popup, item, flags, owner, depth + 1))
                return found;
    }
    return nullptr;
}

// Gives -1 when the item is missing or sits in a pop-up of the menu, as its index would then
// belong to another vector.
int PositionLocked(HMENU menu, UINT item, UINT flags) {
    HMENU owner = nullptr;
    MenuItem* found = FindItemLocked(menu, item, flags, &owner);
    if (!found || owner != menu)
        return -1;
    auto record = FindMenuLocked(menu);
    return static_cast<int>(found - record->items.data());
}

// Copies the menu and its pop-ups by value, so later changes to the records do not reach the copy.
// A pop-up that no longer exists, or lies too deep, becomes null while its item remains.
std::shared_ptr<const MenuSnapshot> SnapshotLocked(HMENU menu, int depth) {
    if (!menu)
        return nullptr;
    auto record = FindMenuLocked(menu);
    if (!record)
        return nullptr;
    auto snapshot = std::make_shared<MenuSnapshot>();
    snapshot->handle = menu;
    for (const MenuItem& item : record->items) {
        MenuSnapshot::Item copy{item.flags, item.id, item.text, nullptr};
        if (item.popup && depth < 16)
            copy.popup = SnapshotLocked(item.popup, depth + 1);
        snapshot->items.push_back(std::move(copy));
    }
    return snapshot;
}

void DestroyMenuRecursiveLocked(HMENU menu, std::set<HMENU>& seen) {
    // A menu can be reached by two paths; a second visit would fail the lookup and set the last
    // error.
    if (!seen.insert(menu).second)
        return;
    auto record = FindMenuLocked(menu);
    if (!record)
        return;
    // Erased before its pop-ups are visited; the local shared pointer keeps the items alive for
    // the loop.
    Menus().erase(reinterpret_cast<std::uintptr_t>(menu));
    for (const MenuItem& item : record->items)
        if (item.popup)
            DestroyMenuRecursiveLocked(item.popup, seen);
}

// The first character after a single '&', folded to lower case for ASCII.
char32_t MnemonicOf(const std::string& text) {
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '&')
            continue;
        // A doubled '&' stands for the character itself, so both are skipped: "R&&D &Go" yields
        // 'g'. Without a mnemonic the result is 0.
        if (text[i + 1] == '&') {
            ++i;
            continue;
        }
        const auto c = static_cast<unsigned char>(text[i + 1]);
        return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
    }
    return 0;
}

// ---- accelerators ----------------------------------------------------------------------------

struct AcceleratorTable {
    std::vector<ACCEL> entries;
    // Set for tables loaded from a resource, which DestroyAcceleratorTable leaves in place.
    bool shared = false;
};
RecordTable<std::shared_ptr<const AcceleratorTable>>& Accelerators() {
    static auto* tables = new RecordTable<std::shared_ptr<const AcceleratorTable>>(0x30010);
    return *tables;
}

// Copies the entries, so the caller's array may go away after the call.
HACCEL AddAccelerators(const ACCEL* entries, std::size_t count, bool shared) {
    return Accelerators().Add<HACCEL>(std::make_shared<const AcceleratorTable>(
        AcceleratorTable{std::vector<ACCEL>(entries, entries + count), shared}));
}

} // namespace

// For callers that already hold UserLock(); SnapshotMenu takes the lock itself.
std::shared_ptr<const MenuSnapshot> SnapshotMenuLocked(HMENU menu) {
    return SnapshotLocked(menu, 0);
}

std::shared_ptr<const MenuSnapshot> SnapshotMenu(HMENU menu) {
    std::lock_guard guard(UserLock());
    return SnapshotLocked(menu, 0);
}

void DestroyMenuLocked(HMENU menu) {
    std::set<HMENU> seen;
    DestroyMenuRecursiveLocked(menu, seen);
}

// Lets the window's procedure update a pop-up before it is shown: WM_INITMENUPOPUP is run through
// the queue of the window's thread, and the caller waits for it, but for no longer than a second.
void PlatformMenuOpening(HWND window, HMENU menu, int position) {
    const WindowThread owner = ThreadOfWindow(window);
    if (!owner.queue)
        return;
    struct Done {
        std::mutex lock;
        std::condition_variable changed;
        bool done = false;
    };
    // Shared with the queued call, which may run after the wait has timed out and this function
    // has returned.
    auto done = std::make_shared<Done>();
    const bool queued = owner.queue->Notify(
        [=] {
            CallProcedure(window, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu),
                          MAKELPARAM(static_cast<WORD>(position), FALSE));
            // Taken only after the window procedure has returned, so the procedure never runs with
            // this lock held.
            std::lock_guard guard(done->lock);
            done->done = true;
            done->changed.notify_all();
            return LRESULT{0};
        },
        true);
    if (!queued)
        return;
    std::unique_lock guard(done->lock);
    // The predicate covers a call that finished before the wait began. After a timeout the caller
    // goes on without the procedure's answer.
    done->changed.wait_for(guard, std::chrono::seconds(1), [&] { return done->done; });
}

void PlatformMenuCommand(HWND window, UINT id) {
    // A disabled window (under a modal box) gives no commands.
    if (!IsWindowEnabled(window))
        return;
    // Posted, so the caller does not wait for the handler. The high word 0 marks a menu command,
    // where an accelerator gives 1.
    PostMessageA(window, WM_COMMAND, MAKELPARAM(static_cast<WORD>(id), 0), 0);
}

// Takes the first enabled item of the window's bar with this mnemonic. For a bar of "&File" and
// "&Edit", 'E' is folded to 'e' and opens position 1; an item without a pop-up gives its command
// at once.
bool OpenMenuByMnemonic(HWND window, char32_t character) {
    if (character >= 'A' && character <= 'Z')
        character += 'a' - 'A';
    std::shared_ptr<const MenuSnapshot> bar;
    // The callback reads menu records, so it relies on WithWindow holding the window lock. The
    // empty `bar` is returned when there is no such window.
    bar = WithWindow(window, bar, [](Window& record) { return SnapshotLocked(record.menu, 0); });
    if (!bar)
        return false;
    for (std::size_t i = 0; i < bar->items.size(); ++i) {
        const MenuSnapshot::Item& item = bar->items[i];
        // A disabled item does not end the search, so a later item with the same mnemonic can
        // still be chosen.
        if (MnemonicOf(item.text) != character || (item.flags & (MF_GRAYED | MF_DISABLED)))
            continue;
        if (item.popup)
            gui::OpenMenuPopup(window, static_cast<int>(i));
        else
            PlatformMenuCommand(window, item.id);
        return true;
    }
    return false;
}

} // namespace host

using namespace host;

HMENU CreateMenu() {
    return NewMenu(false);
}

HMENU CreatePopupMenu() {
    return NewMenu(true);
}

BOOL DestroyMenu(HMENU menu) {
    std::lock_guard guard(UserLock());
    // Checked first because DestroyMenuLocked reports nothing; the failed lookup has already set
    // the last error.
    if (!FindMenuLocked(menu))
        return FALSE;
    DestroyMenuLocked(menu);
    return TRUE;
}

BOOL IsMenu(HMENU menu) {
    std::lock_guard guard(UserLock());
    return Menus().count(reinterpret_cast<std::uintptr_t>(menu)) != 0;
}

BOOL AppendMenuA(HMENU menu, UINT flags, UINT_PTR idOrPopup, LPCSTR text) {
    std::lock_guard guard(UserLock());
    auto record = FindMenuLocked(menu);
    if (!record)
        return FALSE;
    MenuItem item;
    item.flags = flags & kKeptFlags;
    if (flags & MF_POPUP) {
        item.popup = reinterpret_cast<HMENU>(idOrPopup);
        // A menu cannot be its own pop-up, and the pop-up must exist. The item is appended only
        // after these checks, so a refused call leaves the menu as it was.
        if (item.popup == menu || !FindMenuLocked(item.popup))
            return FALSE;
    } else if (!(flags & MF_SEPARATOR)) {
        item.id = static_cast<UINT>(idOrPopup);
    }
    // A null text leaves the item's text empty.
    if (!(flags & MF_SEPARATOR) && text)
        item.text = text;
    record->items.push_back(std::move(item));
    return TRUE;
}

namespace {

// Reads a menu table of at most `count` items, each level ended by MF_END.
HMENU LoadMenuTable(const MENU_RESOURCE_ITEM* items, std::size_t count) {
    std::size_t at = 0;
    // Reads one level, its pop-ups within it; `at` moves past what was read.
    std::function<bool(HMENU, int)> level = [&](HMENU menu, int depth) {
        if (depth > 16)
            return false;
        while (at < count) {
            const MENU_RESOURCE_ITEM& item = items[at++];
            if (item.flags & MF_POPUP) {
                HMENU popup = CreatePopupMenu();
                if (!level(popup, depth + 1) ||
                    !AppendMenuA(menu, item.flags, reinterpret_cast<UINT_PTR>(popup), item.text)) {
                    // The pop-up has not joined its parent at this point, so destroying the parent
                    // would not reach it.
                    DestroyMenu(popup);
                    return false;
                }
            } else if (!AppendMenuA(menu, item.flags, item.id, item.text)) {
                return false;
            }
            // `item` still names this level's entry although `at` has moved past its pop-up's
            // items, so the flag tested ends the right level.
            if (item.flags & MF_END)
                return true;
        }
        // Running out of items before MF_END fails the whole load.
        return false;
    };
    HMENU menu = CreateMenu();
    if (!level(menu, 0)) {
        // Also frees the pop-ups already appended.
        DestroyMenu(menu);
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return menu;
}

} // namespace

HMENU LoadMenuIndirectA(const MENU_RESOURCE_ITEM* items) {
    if (!items) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // The table's length is unknown here, so it must end its levels with MF_END; nothing else
    // stops the reading.
    return LoadMenuTable(items, SIZE_MAX);
}

HMENU LoadMenuA(HINSTANCE instance, LPCSTR name) {
    HRSRC resource = FindResourceA(instance, name, RT_MENU);
    if (!resource)
        return nullptr;
    // The count comes from the resource's size, so reading ends there even if MF_END is absent.
    return LoadMenuTable(
        static_cast<const MENU_RESOURCE_ITEM*>(LockResource(LoadResource(instance, resource))),
        SizeofResource(instance, resource) / sizeof(MENU_RESOURCE_ITEM));
}

int GetMenuItemCount(HMENU menu) {
    std::lock_guard guard(UserLock());
    auto record = FindMenuLocked(menu);
    return record ? static_cast<int>(record->items.size()) : -1;
}

UINT GetMenuItemID(HMENU menu, int position) {
    std::lock_guard guard(UserLock());
    MenuItem* item = FindItemLocked(menu, static_cast<UINT>(position), MF_BYPOSITION);
    // A pop-up item gives -1, as does a position out of range.
    if (!item || position < 0 || item->popup)
        return static_cast<UINT>(-1);
    return item->id;
}

HMENU GetSubMenu(HMENU menu, int position) {
    std::lock_guard guard(UserLock());
    MenuItem* item =
        position < 0 ? nullptr : FindItemLocked(menu, static_cast<UINT>(position), MF_BYPOSITION);
    return item ? item->popup : nullptr;
}

UINT GetMenuState(HMENU menu, UINT item, UINT flags) {
    std::lock_guard guard(UserLock());
    MenuItem* found = FindItemLocked(menu, item, flags);
    if (!found)
        return static_cast<UINT>(-1);
    UINT state = found->flags;
    if (found->popup)
        if (auto popup = FindMenuLocked(found->popup))
            state = (state & 0xFF) |
                    static_cast<UINT>(std::min<std::size_t>(popup->items.size(), 0xFF)) << 8;
    return state;
}

int GetMenuStringA(HMENU menu, UINT item, LPSTR text, int size, UINT flags) {
    std::lock_guard guard(UserLock());
    MenuItem* found = FindItemLocked(menu, item, flags);
    if (!found)
        return 0;
    // Without a buffer the answer is the text's length, the terminator not counted.
    if (!text || size <= 0)
        return static_cast<int>(found->text.size());
    // Room is left for the terminator: "&Open" with a size of 4 is cut to "&Op" and returns 3.
    const int count = static_cast<int>(std::min<std::size_t>(found->text.size(), size - 1));
    std::memcpy(text, found->text.data(), count);
    text[count] = '\0';
    return count;
}

DWORD CheckMenuItem(HMENU menu, UINT item, UINT check) {
    std::lock_guard guard(UserLock());
    // `check` carries both the way of finding the item and the new state; the old MF_CHECKED bit
    // is returned, or -1 if there is no such item.
    MenuItem* found = FindItemLocked(menu, item, check);
    if (!found)
        return static_cast<DWORD>(-1);
    const DWORD previous = found->flags & MF_CHECKED;
    found->flags = (found->flags & ~MF_CHECKED) | (check & MF_CHECKED);
    return previous;
}

BOOL EnableMenuItem(HMENU menu, UINT item, UINT enable) {
    std::lock_guard guard(UserLock());
    MenuItem* found = FindItemLocked(menu, item, enable);
    if (!found)
        return -1;
    const UINT previous = found->flags & (MF_GRAYED | MF_DISABLED);
    // Both bits are replaced together, so enabling clears whichever was set.
    found->flags =
        (found->flags & ~(MF_GRAYED | MF_DISABLED)) | (enable & (MF_GRAYED | MF_DISABLED));
    return static_cast<BOOL>(previous);
}

BOOL CheckMenuRadioItem(HMENU menu, UINT first, UINT last, UINT check, UINT flags) {
    std::lock_guard guard(UserLock());
    const UINT by = flags & MF_BYPOSITION;
    // Identifiers name positions of the one menu that holds them.
    HMENU owner = nullptr;
    if (!FindItemLocked(menu, first, by, &owner))
        return FALSE;
    // From here on the owner is searched, not the menu passed in. For identifiers 10 to 12 in a
    // pop-up, with 11 chosen, these become 0, 2 and 1.
    const int from = PositionLocked(owner, first, by), to = PositionLocked(owner, last, by),
              chosen = PositionLocked(owner, check, by);
    // Also catches a last or chosen item that is missing or lies in another menu, since its
    // position is then -1.
    if (from < 0 || to < from || chosen < from || chosen > to)
        return FALSE;
    auto record = FindMenuLocked(owner);
    for (int i = from; i <= to; ++i) {
        MenuItem& item = record->items[static_cast<std::size_t>(i)];
        if (i == chosen)
            item.flags |= MF_CHECKED | MFT_RADIOCHECK;
        else
            item.flags &= ~MF_CHECKED;
    }
    return TRUE;
}

// Only a window without a parent takes a menu bar. A null menu removes it: the snapshot is then
// null as well. The record is changed under the window lock, and the GUI is called after
// WithWindow has returned.
BOOL SetMenu(HWND handle, HMENU menu) {
    std::shared_ptr<const MenuSnapshot> snapshot;
    if (!WithWindow(handle, false, [&](Window& window) {
            if (window.parent || (menu && !FindMenuLocked(menu)))
                return false;
            window.menu = menu;
            window.hasMenu = menu != nullptr;
            snapshot = SnapshotLocked(menu, 0);
            return true;
        }))
        return FALSE;
    gui::SetMenuBar(handle, snapshot);
    // The window rectangle stays; the client area follows the bar.
    SetWindowPos(handle, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    return TRUE;
}

HMENU GetMenu(HWND handle) {
    return WithWindow(handle, HMENU{}, [](Window& window) { return window.menu; });
}

// Sends the bar's present records to the GUI again, which is how changes made since SetMenu get
// into its copy.
BOOL DrawMenuBar(HWND handle) {
    auto snapshot = WithWindow(handle, std::shared_ptr<const MenuSnapshot>(),
                               [](Window& window) { return SnapshotLocked(window.menu, 0); });
    if (!snapshot)
        return FALSE;
    gui::SetMenuBar(handle, snapshot);
    return TRUE;
}

HACCEL CreateAcceleratorTableA(const ACCEL* entries, int count) {
    if (!entries || count <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return AddAccelerators(entries, static_cast<std::size_t>(count), false);
}

BOOL DestroyAcceleratorTable(HACCEL table) {
    auto found = Accelerators().Find(table);
    if (!found)
        return FALSE;
    // A shared table stays because LoadAcceleratorsA keeps giving out its handle; the call still
    // succeeds.
    if (!(*found)->shared)
        Accelerators().Remove(table);
    return TRUE;
}

HACCEL LoadAcceleratorsA(HINSTANCE instance, LPCSTR name) {
    HRSRC resource = FindResourceA(instance, name, RT_ACCELERATOR);
    if (!resource)
        return nullptr;
    const void* data = LockResource(LoadResource(instance, resource));
    const std::size_t count = SizeofResource(instance, resource) / sizeof(ACCEL);
    if (!data || count == 0)
        return nullptr;
    // One shared table for each resource.
    static std::mutex lock;
    static auto* loaded = new std::unordered_map<const void*, HACCEL>;
    std::lock_guard guard(lock);
    // Keyed by the address of the resource's data; a new entry starts as null and is filled in
    // below, under the lock.
    HACCEL& shared = (*loaded)[data];
    if (!shared)
        shared = AddAccelerators(static_cast<const ACCEL*>(data), count, true);
    return shared;
}

int TranslateAcceleratorA(HWND window, HACCEL table, LPMSG message) {
    if (!message || !window)
        return 0;
    const UINT kind = message->message;
    const bool key = kind == WM_KEYDOWN || kind == WM_SYSKEYDOWN;
    const bool character = kind == WM_CHAR || kind == WM_SYSCHAR;
    if (!key && !character)
        return 0;
    auto found = Accelerators().Find(table);
    if (!found) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    // Holds the table while SendMessageA runs, even if the command's handler destroys the handle.
    const std::shared_ptr<const AcceleratorTable> entries = *found;
    // Bit 29 of a key message's lParam tells whether Alt was down.
    const bool alt = (message->lParam & (1 << 29)) != 0;
    const bool shift = GetKeyState(VK_SHIFT) < 0, control = GetKeyState(VK_CONTROL) < 0;
    for (const ACCEL& entry : entries->entries) {
        bool match = false;
        // Modifiers must match exactly, down or up: an entry for S with FVIRTKEY and FCONTROL
        // takes Ctrl+S but not Ctrl+Shift+S.
        if (entry.fVirt & FVIRTKEY)
            match = key && entry.key == message->wParam && ((entry.fVirt & FSHIFT) != 0) == shift &&
                    ((entry.fVirt & FCONTROL) != 0) == control &&
                    ((entry.fVirt & FALT) != 0) == alt;
        else
            match = character && entry.key == message->wParam && ((entry.fVirt & FALT) != 0) == alt;
        if (match) {
            // The high word 1 marks an accelerator: command 100 arrives as 0x10064. The message is
            // sent, so the command has been handled on return.
            SendMessageA(window, WM_COMMAND, MAKELPARAM(entry.cmd, 1), 0);
            return 1;
        }
    }
    return 0;
}

BOOL HostOpenMenuPopup(HWND window, int position) {
    if (!GetMenu(window) || !gui::Started())
        return FALSE;
    gui::OpenMenuPopup(window, position);
    return TRUE;
}

BOOL HostChooseMenuItem(HWND window, UINT id) {
    return GetMenu(window) && gui::Started() && gui::ChooseMenuItem(window, id);
}

void HostCloseMenus() {
    if (gui::Started())
        gui::CloseMenus();
}

namespace {

HOST_MENU_ITEM Describe(const MenuSnapshot::Item& item) {
    HOST_MENU_ITEM out{};
    out.id = item.id;
    // A longer text is cut to fit, and the result is terminated.
    std::snprintf(out.text, sizeof out.text, "%s", item.text.c_str());
    out.separator = (item.flags & MF_SEPARATOR) != 0;
    out.popup = (item.flags & MF_POPUP) != 0;
    out.enabled = !(item.flags & (MF_GRAYED | MF_DISABLED));
    out.checked = (item.flags & MF_CHECKED) != 0;
    out.radio = (item.flags & MFT_RADIOCHECK) != 0;
    return out;
}

// Writes at most `count` items but returns how many there are: with five items and a count of 3,
// three are written and 5 is returned. A caller can pass a count of 0 to learn the size.
int CopyItems(const std::vector<MenuSnapshot::Item>& items, HOST_MENU_ITEM* out, int count) {
    for (int i = 0; i < count && i < static_cast<int>(items.size()); ++i)
        out[i] = Describe(items[static_cast<std::size_t>(i)]);
    return static_cast<int>(items.size());
}

} // namespace

// Returns -1 when no menu has been shown for the window, which differs from 0 for a menu without
// items.
int HostGetShownMenuItems(HWND window, HOST_MENU_ITEM* items, int count, BOOL* open) {
    if (open)
        *open = FALSE;
    if (!gui::Started())
        return -1;
    const gui::ShownMenu shown = gui::LastShownMenu(window);
    if (!shown.any)
        return -1;
    if (open)
        *open = shown.open;
    return CopyItems(shown.items, items, items ? count : 0);
}

int HostGetMenuBarItems(HWND window, HOST_MENU_ITEM* items, int count) {
    if (!gui::Started())
        return 0;
    return CopyItems(gui::MenuBarItems(window), items, items ? count : 0);
}

namespace {

// The snapshot is kept, so changes to the menu after TrackPopupMenu do not alter what is listed or
// chosen.
struct TrackedMenu {
    std::shared_ptr<const MenuSnapshot> menu;
    POINT at;
    unsigned serial;
};

// By owner; guarded by UserLock().
std::map<HWND, TrackedMenu>& TrackedMenus() {
    static auto* menus = new std::map<HWND, TrackedMenu>;
    return *menus;
}
// Guarded by UserLock().
unsigned g_trackSerial = 0;

} // namespace

void host::PlatformTrackedMenuClosed(HWND owner, unsigned serial) {
    std::lock_guard guard(UserLock());
    auto found = TrackedMenus().find(owner);
    // A late report about an earlier menu must not remove its successor: if serial 4 was replaced
    // by 5 for the same owner, closing 4 changes nothing.
    if (found != TrackedMenus().end() && found->second.serial == serial)
        TrackedMenus().erase(found);
}

// Does not wait for a choice: it records the menu, hands it to the GUI if that has started, and
// returns.
BOOL TrackPopupMenu(HMENU menu, UINT, int x, int y, int, HWND owner, const RECT*) {
    if (!IsWindow(owner)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    std::shared_ptr<const MenuSnapshot> snapshot;
    unsigned serial = 0;
    {
        std::lock_guard guard(UserLock());
        snapshot = SnapshotMenuLocked(menu);
        if (!snapshot) {
            SetLastError(ERROR_INVALID_MENU_HANDLE);
            return FALSE;
        }
        serial = ++g_trackSerial;
        // Recorded before the GUI is told, so that a close report finds the entry. It replaces the
        // owner's earlier one.
        TrackedMenus()[owner] = TrackedMenu{snapshot, POINT{x, y}, serial};
    }
    if (gui::Started())
        gui::TrackPopupMenu(owner, std::move(snapshot), POINT{x, y}, serial);
    return TRUE;
}

int HostGetTrackedMenuItems(HWND owner, HOST_MENU_ITEM* items, int count, POINT* at) {
    std::lock_guard guard(UserLock());
    auto found = TrackedMenus().find(owner);
    if (found == TrackedMenus().end())
        return -1;
    if (at)
        *at = found->second.at;
    return CopyItems(found->second.menu->items, items, items ? count : 0);
}

BOOL HostGetTrackedMenuItemRect(HWND owner, UINT id, RECT* rectangle) {
    return rectangle && gui::Started() && gui::TrackedMenuItemRect(owner, id, rectangle);
}

BOOL HostChooseTrackedMenuItem(HWND owner, UINT id) {
    {
        std::lock_guard guard(UserLock());
        auto found = TrackedMenus().find(owner);
        if (found == TrackedMenus().end())
            return FALSE;
        const auto& items = found->second.menu->items;
        // Only the top level is searched, and the item must be enabled and neither a separator nor
        // a pop-up.
        const bool enabled = std::any_of(items.begin(), items.end(), [&](const auto& item) {
            return item.id == id && !(item.flags & (MF_GRAYED | MF_DISABLED | MF_SEPARATOR)) &&
                   !(item.flags & MF_POPUP);
        });
        if (!enabled)
            return FALSE;
        // Removed before the GUI closes the menu, so a close report that follows finds nothing,
        // and a second choice fails.
        TrackedMenus().erase(found);
    }
    if (gui::Started())
        gui::CloseTrackedMenu(owner);
    return PostMessageA(owner, WM_COMMAND, id, 0);
}
