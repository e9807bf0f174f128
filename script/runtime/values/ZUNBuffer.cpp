/*
 * Keeps a block of raw bytes whose size counts the bytes in use and whose capacity counts those
 * allocated. Create and Resize set the size directly, while writers call Reserve, fill the room
 * and then Commit, or use Append for all three steps. Capacities pass through RoundedCapacity,
 * whose 0 also signals a size too large, and growth goes through Reallocate. LockMemory turns a
 * virtual address into a pointer by way of baseAddress. The script reaches Create, Free and Resize
 * through a name table and a handler table that share one order.
 */
#include "script/runtime/values/ZUNBuffer.h"

#include "runtime/EStreamBuffer.h"
#include "runtime/QORHeap.h"
#include "script/runtime/object/ZUNContainerSupport.h"
#include "script/runtime/object/ZUNContextCore.h"
#include "script/runtime/values/ZUNMemberDispatch.h"
#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/values/ZUNReference.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <iterator>
#include <string>

namespace {

constexpr std::uint64_t kGranule = 16;

// The capacity a size takes: a multiple of 16, or 0 when that passes what a Buffer can
// count.
std::uint64_t RoundedCapacity(std::uint64_t bytes) {
    // Adding 15 and clearing the low four bits rounds up: 0 stays 0, 1 gives 16 and 17 gives 32. A
    // size of 2147483640 would round to 2147483648, which passes INT_MAX and so gives 0.
    const std::uint64_t rounded = (bytes + kGranule - 1) & ~(kGranule - 1);
    return rounded > static_cast<std::uint64_t>(INT_MAX) ? 0 : rounded;
}

// The capacity must come from RoundedCapacity, which keeps it within INT_MAX, so the narrowing
// loses nothing. Create relies on the zero fill for its new bytes.
unsigned char* AllocateBlock(std::uint64_t capacity) {
    return static_cast<unsigned char*>(qorHeapAllocate(nullptr, static_cast<unsigned>(capacity),
                                                       QOR_HEAP_ZERO_FILL | QOR_HEAP_NO_PROMPT));
}

} // namespace

ZUNBuffer::ZUNBuffer() {
    typeCode = typeBuffer;
}

ZUNBuffer::~ZUNBuffer() {
    Free();
}

const char16_t* ZUNBuffer::GetTypeName() const {
    return u"Buffer";
}

bool ZUNBuffer::CopyFrom(const ZUNBuffer& other) {
    // The capacity follows the bytes in use, not the other Buffer's capacity: 20 bytes take a
    // 32-byte block even if the source had reserved more.
    const std::uint64_t newCapacity = RoundedCapacity(std::uint64_t(std::max(other.size, 0)));
    unsigned char* block = newCapacity ? AllocateBlock(newCapacity) : nullptr;
    // An empty source needs no block, so a null block is a failure only when a capacity was asked
    // for. Up to here this Buffer is untouched.
    if (newCapacity && !block)
        return false;
    if (block && other.data)
        std::memcpy(block, other.data, static_cast<std::size_t>(other.size));
    classInfo = other.classInfo;
    Free();
    data = block;
    size = block ? other.size : 0;
    capacity = static_cast<std::int32_t>(newCapacity);
    baseAddress = 0;
    return true;
}

ZUNObject* ZUNBuffer::Duplicate() {
    ZUNHeld<ZUNBuffer> copy = Own(new ZUNBuffer);
    // On failure the holder still owns the new Buffer and disposes of it.
    if (copy && !copy->CopyFrom(*this))
        return nullptr;
    return copy.release();
}

const char* ZUNBuffer::Move(ZUNContextCore* context, ZUNObject* source) {
    const char* refused = ZUNMessage(ZUNMessageId::BufferAssignment);
    // The lambda works on the object that source leads to. Anything other than a Buffer gets the
    // same refusal that is handed to ApplyToReached.
    return context->ApplyToReached(source, refused, [&](ZUNObject* reached) -> const char* {
        ZUNBuffer* from = DynamicCastToBuffer(reached);
        if (!from)
            return refused;
        return CopyFrom(*from) ? nullptr : ZUNMessage(ZUNMessageId::OutOfMemory);
    });
}

// Unary operators, binary operators and comparisons are refused for a Buffer whatever their code,
// and the operand is not looked at.
const char* ZUNBuffer::UnaryOperate(ZUNContextCore*, int) {
    return ZUNMessage(ZUNMessageId::UndefinedBufferUnary);
}

const char* ZUNBuffer::Operate(ZUNContextCore*, int, ZUNObject*) {
    return ZUNMessage(ZUNMessageId::UndefinedBufferOperation);
}

const char* ZUNBuffer::Compare(ZUNContextCore*, int*, int, ZUNObject*) {
    return ZUNMessage(ZUNMessageId::UndefinedBufferCompare);
}

const char* ZUNBuffer::SizeOf(std::int64_t* out) {
    *out = size;
    return nullptr;
}

void* ZUNBuffer::LockMemory(std::int32_t address, std::uint32_t bytes, int) {
    // The subtraction is done unsigned and the result read as signed, so an address below the base
    // gives a negative offset and is refused.
    const auto offset =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(address) - baseAddress);
    // The end is computed in 64 bits so that a large byte count cannot wrap. With base 4096, size
    // 32 and address 4112 the offset is 16: 16 bytes fit, 17 do not.
    if (!data || offset < 0 || std::uint64_t(offset) + bytes > std::uint64_t(std::max(size, 0)))
        return nullptr;
    return data + offset;
}

ZUNMemoryBlock* ZUNBuffer::GetMemoryBlock(ZUNMemoryBlock* out) {
    out->baseAddress = static_cast<std::int32_t>(baseAddress);
    out->size = static_cast<std::uint32_t>(size);
    // This is the block itself, not a copy, so the pointer goes stale once the Buffer is freed,
    // created anew or grown.
    out->data = data;
    return out;
}

const char* ZUNBuffer::Save(QORFileObject* file, ZUNContextCore*) {
    const auto bytes = static_cast<unsigned>(std::max(size, 0));
    // The base address comes first, then the size, then the bytes; Load reads them in this order.
    // An empty Buffer writes only the two words.
    const bool written = WriteWord32(file, baseAddress) &&
                         WriteWord32(file, static_cast<std::uint32_t>(size)) &&
                         (!bytes || file->Write(data, bytes) == bytes);
    return written ? nullptr : ZUNBufferFailure();
}

// The size is checked against the bytes left in the record before the block is made.
const char* ZUNBuffer::Load(QORFileObject* file, ZUNContextCore*) {
    std::uint32_t base = 0, stored = 0;
    if (!ReadWord32(file, &base) || !ReadWord32(file, &stored))
        return ZUNBufferFailure();
    const auto newSize = static_cast<std::int32_t>(stored);
    if (newSize <= 0)
        return nullptr;
    if (!RecordHolds(file, stored, 1) || Create(newSize, base) != 0)
        return ZUNBufferFailure();
    if (file->Read(data, stored) != stored) {
        // A short read frees the block, so partly read content is never left behind as if it were
        // whole.
        Free();
        return ZUNBufferFailure();
    }
    return nullptr;
}

const char* ZUNBuffer::DumpObject(EStreamBuffer* out, int, ZUNContextCore*) {
    WriteDumpText(out, std::to_string(size) + " [bytes]");
    return nullptr;
}

void ZUNBuffer::ClearContents(ZUNContextCore*) {
    Free();
}

int ZUNBuffer::Create(std::int32_t newSize, std::uint32_t newBase) {
    if (newSize < 0)
        return 1;
    // The old content goes before the new block is requested, so it is lost even if the allocation
    // then fails.
    Free();
    baseAddress = newBase;
    const std::uint64_t newCapacity = RoundedCapacity(std::uint64_t(newSize));
    // A size other than 0 with a capacity of 0 is one RoundedCapacity refused. Size 0 itself
    // succeeds and leaves no block.
    if (newSize && !newCapacity)
        return 1;
    if (newCapacity && !(data = AllocateBlock(newCapacity)))
        return 1;
    size = newSize;
    capacity = static_cast<std::int32_t>(newCapacity);
    return 0;
}

bool ZUNBuffer::Reallocate(std::uint64_t newCapacity) {
    // The 0 that RoundedCapacity gives for an excessive size ends here as a failure, so callers
    // can pass its result straight in.
    if (!newCapacity)
        return false;
    // No zero fill is requested, so added bytes are undefined until the caller writes or clears
    // them. The old block stays in data until the call has succeeded.
    void* block =
        qorHeapReallocate(nullptr, data, static_cast<unsigned>(newCapacity), QOR_HEAP_NO_PROMPT);
    if (!block)
        return false;
    data = static_cast<unsigned char*>(block);
    capacity = static_cast<std::int32_t>(newCapacity);
    return true;
}

int ZUNBuffer::Resize(std::int32_t newSize, std::uint32_t newBase) {
    if (newSize < 0)
        return 1;
    // Shrinking, or growing within the capacity, keeps the block where it is.
    if (newSize > capacity && !Reallocate(RoundedCapacity(std::uint64_t(newSize))))
        return 1;
    // The block past the old size may hold bytes of an earlier, larger size.
    if (newSize > size)
        std::memset(data + std::max(size, 0), 0, static_cast<std::size_t>(newSize - size));
    size = newSize;
    baseAddress = newBase;
    return 0;
}

void ZUNBuffer::Free() {
    qorHeapFree(nullptr, data, 0);
    data = nullptr;
    // Size and capacity are reset with the pointer, so that a later Reserve sees no room and
    // allocates again.
    size = 0;
    capacity = 0;
}

unsigned char* ZUNBuffer::Reserve(std::uint32_t n) {
    const std::uint64_t needed = std::uint64_t(std::max(size, 0)) + n;
    if (needed > std::uint64_t(std::max(capacity, 0))) {
        // Growing by at least a quarter keeps many small appends from reallocating each time. With
        // capacity 160, size 150 and n 20, 170 bytes are needed and 200 proposed, which rounds to
        // 208; if that fails, 176 is tried.
        const std::uint64_t grown = std::uint64_t(capacity) + std::uint64_t(capacity) / 4;
        if (!Reallocate(RoundedCapacity(std::max(needed, grown))) &&
            !Reallocate(RoundedCapacity(needed)))
            return nullptr;
    }
    return data + size;
}

void ZUNBuffer::Commit(std::uint32_t n) {
    // Call it after Reserve with no more than was reserved. The cap holds the size within the
    // block: size 10 plus 20 at capacity 16 gives 16.
    size = static_cast<std::int32_t>(
        std::min<std::uint64_t>(std::uint64_t(size) + n, std::uint64_t(capacity)));
}

bool ZUNBuffer::Append(const void* bytes, std::uint32_t n) {
    // The block may move here, so bytes must not point into this Buffer, and room is valid only
    // until the next growth.
    unsigned char* room = Reserve(n);
    if (!room)
        return false;
    // With n 0 the source pointer is not used.
    if (n)
        std::memcpy(room, bytes, n);
    Commit(n);
    return true;
}

void* ZUNReadOnlyBuffer::LockMemory(std::int32_t address, std::uint32_t bytes, int write) {
    // Only the low byte decides, so a flag of 256 still counts as reading. LockForWrite passes 1
    // and therefore gets null from this class.
    if (write & 0xFF)
        return nullptr;
    return ZUNBuffer::LockMemory(address, bytes, write);
}

const char16_t* const g_BufferMemberNames[] = {
    u"CreateBuffer",
    u"FreeBuffer",
    u"ResizeBuffer",
    nullptr,
};
ZUNStrTagArray* g_BufferMemberTable = nullptr;

namespace {

using Handler = const char* (*)(ZUNBuffer&, ZUNContextCore*, EPtrArray*);

// The one size argument, then the operation's answer as a pooled Integer.
template <int (ZUNBuffer::*Sizing)(std::int32_t, std::uint32_t)>
const char* SizeBuffer(ZUNBuffer& self, ZUNContextCore* context, EPtrArray* arguments) {
    std::int32_t newSize = 0;
    if (const char* error =
            ZUNContextCore::VerifyArgumentCount(arguments, ZUN_ONE_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    if (const char* error = ZUNContextCore::GetIntegerArgument(&newSize, arguments, 1, 0))
        return error;
    // Create or Resize runs with base address 0, so a script call also resets the base. Their 0 or
    // 1 becomes the script's result; a 1 is not raised as an error.
    return PushPooledInteger(context, (self.*Sizing)(newSize, 0));
}

const char* FreeBuffer(ZUNBuffer& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error =
            ZUNContextCore::VerifyArgumentCount(arguments, ZUN_NO_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    self.Free();
    return PushPooledInteger(context, 0);
}

// The order must match g_BufferMemberNames, since the position is the function index. The
// assertion checks only the number: three handlers against three names and the closing null.
constexpr Handler kHandlers[] = {
    &SizeBuffer<&ZUNBuffer::Create>,
    &FreeBuffer,
    &SizeBuffer<&ZUNBuffer::Resize>,
};
static_assert(std::size(kHandlers) + 1 == std::size(g_BufferMemberNames),
              "one handler per member name");

} // namespace

const char* ZUNBuffer::QueryMemberFunction(ZUNContextCore*, int* function, const char16_t* name) {
    return QueryMember(g_BufferMemberTable, function, name,
                       ZUNMessage(ZUNMessageId::UnknownMemberFunction));
}

const char* ZUNBuffer::CallMemberFunction(ZUNContextCore* context, int function,
                                          EPtrArray* arguments) {
    return CallMember(g_BufferMemberTable, kHandlers, *this, context, function, arguments,
                      ZUNMessage(ZUNMessageId::InvalidMemberCalled));
}

ZUNBuffer* DynamicCastToBuffer(ZUNObject* object) {
    return DynamicCastObject<ZUNBuffer>(object, "ZUNBuffer");
}
