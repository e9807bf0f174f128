// The script integer: one class for Integer, boolean and the fixed-width types. Every
// object carries a 64-bit value and a 64-bit mask; the mask alone says which type the
// object is, and every store passes the value through it, so a typed variable keeps its
// type through assignment and arithmetic.
#pragma once

#include "script/runtime/object/ZUNContextCore.h"
#include "script/runtime/object/ZUNObject.h"
#include "script/runtime/object/ZUNObjectInterface.h"

#include <cstdint>

class EPtrArray;
class ZUNStrTagArray;

// The masks of the types. Bit 63 marks a signed type; the low bits are the magnitude bits
// kept, so a signed 8-bit value keeps 7 of them and the sign.
namespace ZUNIntegerMask {
constexpr std::uint64_t Integer = 0xFFFFFFFFFFFFFFFFull;
constexpr std::uint64_t Boolean = 0x8000000000000000ull;
constexpr std::uint64_t Int8 = 0x800000000000007Full;
constexpr std::uint64_t Uint8 = 0x00000000000000FFull;
constexpr std::uint64_t Int16 = 0x8000000000007FFFull;
constexpr std::uint64_t Uint16 = 0x000000000000FFFFull;
constexpr std::uint64_t Int32 = 0x800000007FFFFFFFull;
constexpr std::uint64_t Uint32 = 0x00000000FFFFFFFFull;
} // namespace ZUNIntegerMask

class ZUNInteger : public ZUNObject {
public:
    explicit ZUNInteger(std::int64_t initialValue = 0,
                        std::uint64_t initialMask = ZUNIntegerMask::Integer);

    QOR_DECLARE_CLASS(ZUNInteger, ZUNObject)

    // From the class's own slab (ZUNValueSlab.h): no heap block per value.
    static void* operator new(std::size_t size) noexcept;
    static void operator delete(void* block, std::size_t size) noexcept;
    static void* operator new(std::size_t, void* where) noexcept { return where; }
    static void operator delete(void*, void*) noexcept {}
    static bool IsBare(const ZUNObject* object) noexcept;

    // Keeps the bits under the mask and fills the others with the sign of what is kept.
    static std::int64_t ApplyMask(std::int64_t value, std::uint64_t mask);
    void Store(std::int64_t result) { value = ApplyMask(result, mask); }
    // Shifts over 64 bits by the low 8 bits of the count: 64 and more give 0, or the sign
    // fill for the arithmetic right shift.
    static std::int64_t ShiftLeft(std::int64_t value, std::int64_t count);
    static std::int64_t ShiftRight(std::int64_t value, std::int64_t count);
    // The arithmetic and bit operators on 64 bits with wrap-around (division truncates,
    // the smallest value divided by -1 is itself); false for a code they do not know.
    static bool ApplyCode(int code, std::int64_t v, std::int64_t x, std::int64_t* result);
    // The exact kind (typeInteger, typeBoolean, typeInt8 ...) by the mask.
    ZUNObjectType GetExactTypeCode() const;
    // 64, 32, 16, 8 or 1.
    int GetBitWidth() const;

    const char16_t* GetTypeName() const override;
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
    const char* ConvertToBoolean(int* out) override;
    const char* SizeOf(std::int64_t* out) override;
    const char16_t* TypeOf() const override;
    const char* ConvertToInteger(std::int64_t* out) override;
    const char* ConvertToReal(double* out) override;
    const char* ConvertToString(EWideString* out) override;
    void* LockMemory(std::int32_t address, std::uint32_t size, int write) override;
    ZUNMemoryBlock* GetMemoryBlock(ZUNMemoryBlock* out) override;
    const char* Save(QORFileObject* file, ZUNContextCore* context) override;
    const char* Load(QORFileObject* file, ZUNContextCore* context) override;
    const char* DumpObject(EStreamBuffer* out, int depth, ZUNContextCore* context) override;
    void* GetInterface(const char16_t* name) override;

    // The binary operators on an operand already followed through references.
    const char* ApplyOperator(ZUNContextCore* context, int code, ZUNObject* operand);
    // The text of Format: radix 1 or below is signed (its negation the radix, 10 when that
    // is 1 or below); a width from 1 to 256 fixes the length.
    // A pooled boolean Integer holding the truth (ZUN_TRUE or ZUN_FALSE); null when memory
    // runs out.
    static ZUNInteger* AllocateBoolean(ZUNContextCore* context, bool truth);
    static void FormatValue(EWideString* out, std::int64_t value, std::int32_t radix,
                            std::int32_t width);

    std::int64_t value;
    std::uint64_t mask;
    // "ZUN_INTEGER_INTERFACE", filled on first request and not copied by Duplicate.
    ZUNValueInterfaceSlot<ZUN_INTEGER_INTERFACE> integerInterface;

private:
    void PromoteTruth(ZUNContextCore* context, bool truth);
};

// Whether `object` is an Integer with no referrer and no plug-in table, for which the
// destructors have nothing to do: its place may go straight back to the class's slab.
inline bool ZUNInteger::IsBare(const ZUNObject* object) noexcept {
    return object->typeCode == typeInteger && !object->firstReferrer &&
           !object->interfaceBlock &&
           !static_cast<const ZUNInteger*>(object)->integerInterface.IsMade();
}

// The script names of the member functions, in handler order.
extern const char16_t* const g_IntegerMemberNames[];
extern ZUNStrTagArray* g_IntegerMemberTable;

struct ZUNIntegerPool {
    // The last Integer of the context's pool as it was released, else a new 0 with the full
    // mask; empty when memory runs out.
    static ZUNHeld<ZUNInteger> Allocate(ZUNContextCore* context) {
        return context->TakeFromPool<ZUNInteger>(context->integerPool);
    }
    // The same holding the value with the full mask.
    static ZUNHeld<ZUNInteger> Allocate(ZUNContextCore* context, std::int64_t value) {
        ZUNHeld<ZUNInteger> integer = Allocate(context);
        if (integer) {
            integer->value = value;
            integer->mask = ZUNIntegerMask::Integer;
        }
        return integer;
    }
};

// The object's DynamicCast to "ZUNInteger"; null for a null object.
ZUNInteger* DynamicCastToInteger(ZUNObject* object);
