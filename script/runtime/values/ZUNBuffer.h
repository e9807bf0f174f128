// The script's raw byte block, with the virtual address of its first byte (the base
// address) through which pointers and native memory access reach it. Also the growable
// byte store that code emitters and execution images write through Reserve, Commit and
// Append. Sizes are refused when negative and computed in 64 bits before anything is
// allocated.
#pragma once

#include "script/runtime/object/ZUNObject.h"

class ZUNStrTagArray;

// What Buffer operations answer for a refused size or a failed allocation: the standard
// runtime's failure code, not a message.
inline const char* ZUNBufferFailure() {
    return reinterpret_cast<const char*>(std::intptr_t{1});
}

class ZUNBuffer : public ZUNObject {
public:
    ZUNBuffer();
    ~ZUNBuffer() override;

    QOR_DECLARE_CLASS(ZUNBuffer, ZUNObject)

    const char16_t* GetTypeName() const override;
    // A copy of the bytes at base address 0, with the class info.
    ZUNObject* Duplicate() override;
    const char* Move(ZUNContextCore* context, ZUNObject* source) override;
    const char* UnaryOperate(ZUNContextCore* context, int code) override;
    const char* Operate(ZUNContextCore* context, int code, ZUNObject* operand) override;
    const char* Compare(ZUNContextCore* context, int* result, int code,
                        ZUNObject* operand) override;
    const char* QueryMemberFunction(ZUNContextCore* context, int* function,
                                    const char16_t* name) override;
    const char* CallMemberFunction(ZUNContextCore* context, int function,
                                   EPtrArray* arguments) override;
    const char* SizeOf(std::int64_t* out) override;
    // Bytes [address - base, + size) when they lie inside the size.
    void* LockMemory(std::int32_t address, std::uint32_t size, int write) override;
    ZUNMemoryBlock* GetMemoryBlock(ZUNMemoryBlock* out) override;
    // These two answer ZUNBufferFailure() for a short write or read.
    const char* Save(QORFileObject* file, ZUNContextCore* context) override;
    const char* Load(QORFileObject* file, ZUNContextCore* context) override;
    const char* DumpObject(EStreamBuffer* out, int depth, ZUNContextCore* context) override;
    void ClearContents(ZUNContextCore* context) override;

    // A zero-filled block of the size (capacity rounded up to 16). 0, or 1 for a negative
    // size (nothing changes) or a failed allocation (the Buffer is then empty).
    int Create(std::int32_t newSize, std::uint32_t newBase);
    // Bytes between the old and the new size read as 0. 0, or 1 for a negative size or a
    // failed allocation (nothing changes).
    int Resize(std::int32_t newSize, std::uint32_t newBase);
    // Frees the block; the base address stays.
    void Free();
    // Room for n more bytes after the size; answers their address, not yet counted, or
    // null when memory runs out (nothing changes).
    unsigned char* Reserve(std::uint32_t n);
    // Adds n to the size, never beyond the capacity.
    void Commit(std::uint32_t n);
    bool Append(const void* bytes, std::uint32_t n);
    void* LockForWrite(std::int32_t address, std::uint32_t size) {
        return LockMemory(address, size, 1);
    }

    unsigned char* data = nullptr;
    std::int32_t size = 0;
    std::uint32_t baseAddress = 0;
    std::int32_t capacity = 0;

private:
    // Takes a copy of the other Buffer's bytes at base address 0; false when memory runs
    // out (nothing changes).
    bool CopyFrom(const ZUNBuffer& other);
    // Moves the block to `newCapacity` bytes, keeping the content.
    bool Reallocate(std::uint64_t newCapacity);
};

// A Buffer whose bytes cannot be locked for writing.
class ZUNReadOnlyBuffer : public ZUNBuffer {
public:
    QOR_DECLARE_CLASS(ZUNReadOnlyBuffer, ZUNBuffer)

    // Null whenever the low byte of the write flag is set.
    void* LockMemory(std::int32_t address, std::uint32_t size, int write) override;
};

// The script names of the member functions, in handler order.
extern const char16_t* const g_BufferMemberNames[];
extern ZUNStrTagArray* g_BufferMemberTable;

// The object seen as a Buffer, else null.
ZUNBuffer* DynamicCastToBuffer(ZUNObject* object);
