// Resource tables registered by the program, found by type and name.
#include "host/resources.h"

#include "../kernel/Utf8.h"

#include "host/kernel.h"

#include <cstring>
#include <mutex>
#include <vector>

namespace {

// Looks up resources in tables the program registers and serves them through the Win32 resource
// calls. FindResourceA gives out the address of the table's own entry as the handle, LoadResource
// passes it on, and LockResource and SizeofResource check that it lies in a registered table
// before reading it. Nothing is copied, so registered tables and their data must stay in place.
// One mutex guards the list of tables.
struct Table {
    const RESOURCE_ENTRY* entries;
    std::size_t count;
};

std::mutex g_lock;
std::vector<Table>& Tables() {
    // Built on first use and not destroyed, so tables can be registered during static
    // initialization and read during exit.
    static auto* tables = new std::vector<Table>;
    return *tables;
}

// The executable's module handle: where a Windows executable is placed by default.
const auto kModule = reinterpret_cast<HMODULE>(static_cast<std::uintptr_t>(0x400000));

// Folds ASCII letters only; other bytes must match exactly.
char Fold(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool SameName(LPCSTR a, LPCSTR b) {
    // A numeric name is a small integer in place of a pointer and must not be read as text. It
    // equals only the same number.
    if (IS_INTRESOURCE(a) || IS_INTRESOURCE(b))
        return a == b;
    for (; *a && *b; ++a, ++b)
        if (Fold(*a) != Fold(*b))
            return false;
    // True only if both ended together, so ICON does not match ICONS.
    return *a == *b;
}

// The entry a handle names, when it is one of ours.
const RESOURCE_ENTRY* EntryOf(const void* handle) {
    std::lock_guard guard(g_lock);
    for (const Table& table : Tables())
        if (handle >= table.entries && handle < table.entries + table.count)
            return static_cast<const RESOURCE_ENTRY*>(handle);
    return nullptr;
}

bool OurModule(HMODULE module) {
    if (module && module != kModule) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return false;
    }
    return true;
}

} // namespace

void HostRegisterResources(const RESOURCE_ENTRY* entries, std::size_t count) {
    if (!entries || !count)
        return;
    std::lock_guard guard(g_lock);
    Tables().push_back(Table{entries, count});
}

HMODULE GetModuleHandleA(LPCSTR name) {
    if (name) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return kModule;
}

HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type) {
    if (!OurModule(module))
        return nullptr;
    std::lock_guard guard(g_lock);
    bool typeSeen = false;
    // Searches the newest table first, so a later registration overrides an earlier entry with the
    // same type and name.
    for (auto table = Tables().rbegin(); table != Tables().rend(); ++table)
        for (std::size_t i = 0; i < table->count; ++i) {
            const RESOURCE_ENTRY& entry = table->entries[i];
            if (!SameName(entry.type, type))
                continue;
            typeSeen = true;
            if (SameName(entry.name, name))
                return reinterpret_cast<HRSRC>(const_cast<RESOURCE_ENTRY*>(&entry));
        }
    SetLastError(typeSeen ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
}

HGLOBAL LoadResource(HMODULE module, HRSRC resource) {
    // A null handle from a failed search lies in no table and ends here as well.
    if (!OurModule(module) || !EntryOf(resource)) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    return resource;
}

LPVOID LockResource(HGLOBAL resource) {
    const RESOURCE_ENTRY* entry = EntryOf(resource);
    return entry ? const_cast<void*>(entry->data) : nullptr;
}

DWORD SizeofResource(HMODULE module, HRSRC resource) {
    const RESOURCE_ENTRY* entry = OurModule(module) ? EntryOf(resource) : nullptr;
    return entry ? static_cast<DWORD>(entry->size) : 0;
}

// Each string is a resource of its own under its full id, unlike Windows string tables with their
// blocks of sixteen.
int LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int size) {
    if (!buffer || size <= 0 || id > 0xFFFF)
        return 0;
    buffer[0] = '\0';
    HRSRC resource = FindResourceA(instance, MAKEINTRESOURCEA(static_cast<WORD>(id)), RT_STRING);
    // A failed search passes through both calls as null, leaving the caller the empty string set
    // above.
    const auto* text = static_cast<const char*>(LockResource(LoadResource(instance, resource)));
    if (!text)
        return 0;
    const std::string_view whole(text, SizeofResource(instance, resource));
    // One byte is kept for the terminator: a size of 8 allows 7 bytes of text.
    const std::size_t count = host::CutUtf8(whole, static_cast<std::size_t>(size) - 1);
    std::memcpy(buffer, whole.data(), count);
    buffer[count] = '\0';
    return static_cast<int>(count);
}
