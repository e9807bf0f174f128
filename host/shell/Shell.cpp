/*
 * Keeps what a drop of files carried in a table keyed by handle and answers the drag-and-drop
 * queries from it. NewDropHandle stores an immutable record, the two query calls look it up
 * through FindDrop, and DragFinish drops it from the table. DragAcceptFiles stands apart and sets
 * or clears an extended style bit on the window.
 */
#include "DropHandles.h"

#include "../kernel/RecordTable.h"
#include "../kernel/Utf8.h"

#include "host/kernel.h"

#include <cstring>
#include <memory>

namespace {

struct DropRecord {
    std::vector<std::string> paths;
    POINT point{};
    bool inClient = false;
};

host::RecordTable<std::shared_ptr<const DropRecord>>& Drops() {
    static auto* drops = new host::RecordTable<std::shared_ptr<const DropRecord>>(0x60010);
    return *drops;
}

std::shared_ptr<const DropRecord> FindDrop(HDROP drop) {
    auto found = Drops().Find(drop);
    if (!found) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // Copies the shared pointer, so a query can go on reading its record even if DragFinish
    // removes the entry meanwhile.
    return *found;
}

} // namespace

namespace host {

HDROP NewDropHandle(std::vector<std::string> paths, POINT point, bool inClient) {
    return Drops().Add<HDROP>(
        std::make_shared<const DropRecord>(DropRecord{std::move(paths), point, inClient}));
}

void FreeDropHandle(HDROP drop) {
    Drops().Remove(drop);
}

} // namespace host

void DragAcceptFiles(HWND window, BOOL accept) {
    const LONG_PTR style = GetWindowLongPtrA(window, GWL_EXSTYLE);
    if (IsWindow(window))
        SetWindowLongPtrA(window, GWL_EXSTYLE,
                          accept ? style | WS_EX_ACCEPTFILES
                                 : style & ~LONG_PTR(WS_EX_ACCEPTFILES));
}

UINT DragQueryFileA(HDROP drop, UINT file, LPSTR buffer, UINT size) {
    auto record = FindDrop(drop);
    if (!record)
        return 0;
    const std::vector<std::string>& paths = record->paths;
    if (file == 0xFFFFFFFFu)
        return static_cast<UINT>(paths.size());
    if (file >= paths.size())
        return 0;
    const std::string& path = paths[file];
    if (!buffer)
        return static_cast<UINT>(path.size());
    // Without this, size - 1 would wrap round to a huge count.
    if (size == 0)
        return 0;
    const std::size_t count = host::CutUtf8(path, size - 1);
    std::memcpy(buffer, path.data(), count);
    buffer[count] = '\0';
    return static_cast<UINT>(count);
}

BOOL DragQueryPoint(HDROP drop, LPPOINT point) {
    auto record = FindDrop(drop);
    if (!record || !point)
        return FALSE;
    *point = record->point;
    // The point is filled in even when this is FALSE.
    return record->inClient;
}

void DragFinish(HDROP drop) {
    host::FreeDropHandle(drop);
}
