// The script floating-point value: one class for Real, float and double. All three hold a
// double; the sub-code only changes what SizeOf and TypeOf report.
#pragma once

#include "script/runtime/object/ZUNContextCore.h"
#include "script/runtime/object/ZUNObject.h"
#include "script/runtime/object/ZUNObjectInterface.h"

#include <cstdint>

class EPtrArray;
class ZUNStrTagArray;

class ZUNReal : public ZUNObject {
public:
    explicit ZUNReal(double initialValue = 0.0);

    QOR_DECLARE_CLASS(ZUNReal, ZUNObject)

    // From the class's own slab (ZUNValueSlab.h): no heap block per value.
    static void* operator new(std::size_t size) noexcept;
    static void operator delete(void* block, std::size_t size) noexcept;
    static void* operator new(std::size_t, void* where) noexcept { return where; }
    static void operator delete(void*, void*) noexcept {}

    // The nearest 64-bit integer (ties to even), or the most negative one for NaN and
    // values outside the 64-bit range.
    static std::int64_t RoundToInteger(double value);
    // The largest integer not above the value, with the same rule outside the range.
    static std::int64_t FloorToInteger(double value);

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

    // add, sub, mul and div in double precision on an operand already followed through
    // references.
    const char* ApplyOperator(ZUNContextCore* context, int code, ZUNObject* operand);

    // typeReal, typeFloat or typeDouble: the type the object was declared as.
    ZUNObjectType subCode = typeReal;
    double value;
    // "ZUN_REAL_INTERFACE", filled on first request.
    ZUNValueInterfaceBlock<ZUN_REAL_INTERFACE> realInterface = {};
};

extern const char16_t* const g_RealMemberNames[];
extern ZUNStrTagArray* g_RealMemberTable;

struct ZUNRealPool {
    // The last Real of the pool as it was released (sub-code and value included), else a
    // new 0.0 of sub-code typeReal; empty when memory runs out.
    static ZUNHeld<ZUNReal> Allocate(ZUNContextCore* context) {
        return context->TakeFromPool<ZUNReal>(context->realPool);
    }
};

// True when the object, followed through references, is a Real or an element that loads
// as a real.
bool IsRealValue(ZUNObject* object);

// The object's DynamicCast to "ZUNReal"; null for a null object.
ZUNReal* DynamicCastToReal(ZUNObject* object);
