// The handle table inside a saved context. What the file says is checked against what the
// file holds before anything is allocated or skipped.
#include "runtime/QORFileObject.h"
#include "script/runtime/object/ZUNContextCore.h"
#include "script/runtime/program/ZUNExecutionImage.h"
#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/object/ZUNValueSupport.h"

namespace {

// The header this version writes: its size and then table size, live count and cursor.
constexpr std::uint32_t kHandleHeaderSize = 12;
// Every entry's record takes at least its type byte.
constexpr std::uint64_t kSmallestObjectRecord = 1;

// A word of the header; `fallback` when the file ends before it.
std::uint32_t ReadHeaderWord(QORFileObject* file, std::uint32_t fallback) {
    std::uint32_t word = fallback;
    return ReadWord32(file, &word) ? word : fallback;
}

} // namespace

const char* ZUNExecutionImage::SaveHandleTable(ZUNContextCore* context, QORFileObject* file) {
    const EObjArray<ZUNObject>& table = handleTable.elements;
    const std::uint32_t words[] = {kHandleHeaderSize, table.GetCount(), std::uint32_t(liveHandles),
                                   std::uint32_t(handleCursor)};
    for (std::uint32_t word : words) {
        if (!WriteWord32(file, word))
            return ZUNMessage(ZUNMessageId::ObjectSaveFailed);
    }
    for (unsigned i = 0; i < table.GetCount(); ++i) {
        if (const char* error = context->WriteObject(file, table.GetAt(i)))
            return error;
    }
    return nullptr;
}

// Later versions may add header words, which are skipped.
const char* ZUNExecutionImage::ReadHandleHeader(QORFileObject* file, std::uint32_t* tableSize) {
    const std::uint32_t headerSize = ReadHeaderWord(file, kHandleHeaderSize);
    *tableSize = ReadHeaderWord(file, 0);
    ReadHeaderWord(file, 0); // the live count, recounted from the entries
    const std::uint32_t cursor = ReadHeaderWord(file, 0);
    const std::uint64_t extra = headerSize > kHandleHeaderSize ? headerSize - kHandleHeaderSize : 0;
    if (extra > BytesLeft(file))
        return ZUNMessage(ZUNMessageId::ObjectLoadFailed);
    if (extra)
        file->SeekLarge(std::int64_t(extra), QOR_SEEK_CURRENT);
    if (std::uint64_t(*tableSize) * kSmallestObjectRecord > BytesLeft(file) ||
        *tableSize >= ZUN_OBJECT_INDEX_LIMIT)
        return ZUNMessage(ZUNMessageId::ObjectLoadFailed);
    handleCursor = std::int32_t(cursor);
    return nullptr;
}

const char* ZUNExecutionImage::ReadHandleEntries(ZUNContextCore* context, QORFileObject* file,
                                                 std::uint32_t tableSize) {
    DestroyHandles();
    liveHandles = 0;
    if (handleTable.elements.SetSize(tableSize) != 0)
        return ZUNMessage(ZUNMessageId::OutOfMemory);
    for (std::uint32_t i = 0; i < tableSize; ++i) {
        ZUNObject* object = nullptr;
        if (const char* error = context->ReadObject(file, &object))
            return error;
        handleTable.elements.SetAt(i, object);
        if (object)
            ++liveHandles;
    }
    return nullptr;
}

// The live count is what the entries hold, whatever the header said, and the cursor stays
// inside the table.
const char* ZUNExecutionImage::LoadHandleTable(ZUNContextCore* context, QORFileObject* file) {
    std::uint32_t tableSize = 0;
    if (const char* error = ReadHandleHeader(file, &tableSize))
        return error;
    const char* error = ReadHandleEntries(context, file, tableSize);
    const std::int64_t size = handleTable.elements.GetCount();
    if (handleCursor < 0)
        handleCursor = 0;
    else if (handleCursor > size)
        handleCursor = std::int32_t(size);
    return error;
}
