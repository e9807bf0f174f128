// The image's virtual address space: the segment table, the handle table of segment 7
// and the translation of script addresses.
#include "runtime/DebugTrace.h"
#include "runtime/QORCriticalSection.h"
#include "script/runtime/object/ZUNScriptEngine.h"
#include "script/runtime/program/ZUNExecutionImage.h"

namespace {

// Entries of the handle table that InitSegments leaves, and that the first allocation
// makes in an empty table.
constexpr unsigned kInitialHandles = 16;

} // namespace

// Puts the address space back to its starting state: segments mapped since are forgotten and all
// handle objects are destroyed, so addresses handed out earlier must not be used afterwards.
void ZUNExecutionImage::InitSegments() {
    unmappedList.RemoveAll();
    // Each buffer is wrapped in a list of one, so that it is reached as object 0 of its segment,
    // like the objects of any other segment.
    const struct {
        EPtrArray* list;
        ZUNBuffer* buffer;
    } fixed[] = {{&codeList, &codeBuffer},
                 {&nakedGlobalList, &nakedGlobalBuffer},
                 {&nakedConstantList, &nakedConstantBuffer},
                 {&nakedSharedList, &nakedSharedBuffer}};
    for (const auto& segment : fixed) {
        segment.list->RemoveAll();
        segment.list->Add(segment.buffer);
    }
    // Comes before the assignments below, so that every segment they do not name counts as free.
    segments.fill(&unmappedList);
    segments[segmentCode] = &codeList;
    segments[segmentGlobal] = &globals.elements;
    segments[segmentData] = &data.elements;
    segments[segmentNakedGlobal] = &nakedGlobalList;
    segments[segmentNakedConstant] = &nakedConstantList;
    segments[segmentNakedShared] = &nakedSharedList;
    segments[segmentHandle] = &handleTable.elements;
    QORScopedLock lock(GetScriptEngineLock());
    // The old objects must go before the table gets its 16 entries, and the count and cursor are
    // reset with it because they describe its content.
    DestroyHandles();
    handleTable.elements.SetSize(kInitialHandles);
    liveHandles = 0;
    handleCursor = 0;
}

// Compares identity, not content; null gives false.
bool ZUNExecutionImage::IsSegmentBuffer(const ZUNObject* object) const {
    return object && (object == &codeBuffer || object == &nakedGlobalBuffer ||
                      object == &nakedConstantBuffer || object == &nakedSharedBuffer);
}

// Takes the lowest free segment; the address of unmappedList is the mark for "free". Zero means
// that none was left.
std::uint64_t ZUNExecutionImage::AllocateSegment(EPtrArray* list) {
    for (unsigned s = segmentFirstAllocated; s < ZUN_SEGMENT_COUNT; ++s) {
        if (segments[s] == &unmappedList) {
            segments[s] = list;
            return MakeScriptAddress(s, 0, 0);
        }
    }
    DebugTrace("overflow murlane virtual allocation");
    return 0;
}

std::uint64_t ZUNExecutionImage::MapSegment(std::uint64_t preferred, EPtrArray* list) {
    const unsigned s = SegmentOfAddress(preferred);
    // Mapping the same list again to its segment succeeds without change. Otherwise another
    // segment may be chosen, so the caller must go on with the returned address.
    if (s >= segmentFirstAllocated && (segments[s] == list || segments[s] == &unmappedList)) {
        segments[s] = list;
        return MakeScriptAddress(s, 0, 0);
    }
    return AllocateSegment(list);
}

void ZUNExecutionImage::UnmapSegment(std::uint64_t address, EPtrArray* list) {
    const unsigned s = SegmentOfAddress(address);
    // Checking the list keeps an outdated address from unmapping a segment that now belongs to
    // another list.
    if (segments[s] == list)
        segments[s] = &unmappedList;
}

// Leaves liveHandles and handleCursor alone; whoever goes on using the table has to reset them, as
// InitSegments does.
void ZUNExecutionImage::DestroyHandles() {
    nakedOwnedHandles.clear();
    handleTable.elements.DeleteAll();
}

int ZUNExecutionImage::FindFreeHandleFrom(unsigned start) const {
    const EObjArray<ZUNObject>& table = handleTable.elements;
    for (unsigned i = start; i < table.GetCount(); ++i) {
        if (!table.GetAt(i))
            return int(i);
    }
    return -1;
}

// Growing at three quarters full keeps the search short; the cursor remembers the lowest
// freed entry.
int ZUNExecutionImage::ChooseHandleIndex() {
    EObjArray<ZUNObject>& table = handleTable.elements;
    const std::uint64_t size = table.GetCount();
    // With 16 entries the limit is 12: the request made while 12 handles are live doubles the
    // table to 32. The 64-bit arithmetic keeps the products from overflowing.
    if (size == 0 || std::uint64_t(liveHandles) >= 3 * size / 4) {
        const std::uint64_t grown = size == 0 ? kInitialHandles : 2 * size;
        if (grown <= ZUN_OBJECT_INDEX_LIMIT && table.SetSize(unsigned(grown)) != 0)
            return -1;
        handleCursor = liveHandles;
    }
    // After the last entry was handed out the cursor points one past the end, so it wraps to the
    // start.
    if (handleCursor < 0 || unsigned(handleCursor) >= table.GetCount())
        handleCursor = 0;
    if (!table.GetAt(unsigned(handleCursor)))
        return handleCursor;
    // Looks behind the cursor first and then from the beginning, so entries freed anywhere are
    // found before the table is extended.
    int index = FindFreeHandleFrom(unsigned(handleCursor) + 1);
    if (index < 0)
        index = FindFreeHandleFrom(0);
    if (index >= 0)
        return index;
    // Reached when every entry is taken, as can happen once doubling would pass the index limit;
    // the table then grows by a single entry, whose index is the old count.
    const unsigned last = table.GetCount();
    if (last >= ZUN_OBJECT_INDEX_LIMIT || table.SetSize(last + 1) != 0)
        return -1;
    return int(last);
}

// Zero means failure, and the object then stays with the caller; after success FreeHandle deletes
// it.
std::uint64_t ZUNExecutionImage::AllocateHandle(ZUNObject* object, bool nakedOwned) {
    if (!object)
        return 0;
    QORScopedLock lock(GetScriptEngineLock());
    const int index = ChooseHandleIndex();
    if (index < 0)
        return 0;
    // Done before the entry is set, so a refusal here leaves the table and the count unchanged.
    if (nakedOwned && !nakedOwnedHandles.insert(std::uint32_t(index)).second)
        return 0;
    handleTable.elements.SetAt(unsigned(index), object);
    ++liveHandles;
    handleCursor = index + 1;
    return MakeScriptAddress(segmentHandle, std::uint32_t(index), 0);
}

void ZUNExecutionImage::FreeHandle(std::uint64_t address) {
    if (SegmentOfAddress(address) != segmentHandle)
        return;
    const std::uint32_t index = ObjectIndexOfAddress(address);
    ZUNObject* object = nullptr;
    {
        QORScopedLock lock(GetScriptEngineLock());
        object = handleTable.elements.GetAt(index);
        if (!object)
            return;
        ReleaseHandleIndex(index);
    }
    // The lock is already released, so the object's destructor does not run under it.
    delete object;
}

// Frees the entry without deleting the object, which passes to the caller. Handles not allocated
// as naked-owned are left in place and give null.
ZUNObject* ZUNExecutionImage::TakeNakedOwnedHandle(std::uint64_t address) {
    if (SegmentOfAddress(address) != segmentHandle)
        return nullptr;
    const std::uint32_t index = ObjectIndexOfAddress(address);
    QORScopedLock lock(GetScriptEngineLock());
    ZUNObject* object = handleTable.elements.GetAt(index);
    if (!object || !nakedOwnedHandles.count(index))
        return nullptr;
    ReleaseHandleIndex(index);
    return object;
}

// The caller must hold the lock and have checked that the entry is occupied, since the count drops
// unconditionally.
void ZUNExecutionImage::ReleaseHandleIndex(std::uint32_t index) {
    handleTable.elements.SetAt(index, nullptr);
    nakedOwnedHandles.erase(index);
    --liveHandles;
    // With the cursor at 9, freeing entry 4 moves it to 4, while freeing entry 12 leaves it.
    if (std::int64_t(index) < handleCursor)
        handleCursor = std::int32_t(index);
}

ZUNObject* ZUNExecutionImage::GetHandleObject(std::uint64_t address) {
    if (SegmentOfAddress(address) != segmentHandle)
        return nullptr;
    // The lock covers the lookup alone; the caller must see to it that the handle is not freed
    // while the object is in use.
    QORScopedLock lock(GetScriptEngineLock());
    return handleTable.elements.GetAt(ObjectIndexOfAddress(address));
}

// Splits the address into segment, object index and offset. The offset is returned as it stands,
// without a comparison with the object's size and even when no object was found.
ZUNResolvedAddress ZUNExecutionImage::ResolveAddress(std::uint64_t address) {
    QORScopedLock lock(GetScriptEngineLock());
    const EPtrArray* list = segments[SegmentOfAddress(address)];
    ZUNObject* object =
        list ? static_cast<ZUNObject*>(list->GetAt(ObjectIndexOfAddress(address))) : nullptr;
    return {object, OffsetOfAddress(address)};
}
