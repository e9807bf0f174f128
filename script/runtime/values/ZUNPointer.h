// Typed pointers into naked memory. A PointerReference is an l-value: one typed element
// inside another object's memory (a Buffer, a buffer structure, an image's naked data),
// reached through the Reference part's target; reading, assigning and operating on it read
// and write the bytes there. A Pointer is a pointer value with the same target and
// position, whose own operators move the position, compare positions and test for null.
// The compiler also uses Pointers as the prototypes of pointer types, where the target is
// the pointee's prototype.
#pragma once

#include "script/runtime/values/ZUNReference.h"

#include <cstdint>

// Naked elements by type code (ZUNObjectType, 0 to 21): size in bytes (0 for codes that
// are no element) and whether the element loads as an integer or as a real.
enum class ZUNElementClass : std::int8_t { none, integer, real };
std::int32_t GetPointerElementSize(std::int32_t elementType);
ZUNElementClass GetPointerElementClass(std::int32_t elementType);
// The accessors over the element's first byte. A store answers 0, or 1 when the element
// refuses the value (nothing is written then).
std::int64_t PointerLoadInteger(std::int32_t elementType, const void* element);
double PointerLoadReal(std::int32_t elementType, const void* element);
int PointerStoreInteger(std::int32_t elementType, void* element, std::int64_t value);
int PointerStoreReal(std::int32_t elementType, void* element, double value);
// Toward zero; NaN and values outside the 64-bit range give the smallest 64-bit value.
std::int64_t TruncateToInteger(double value);

class ZUNPointerReference : public ZUNReference {
public:
    ZUNPointerReference(std::int32_t offset = 0, std::int32_t type = 0, bool toConst = false);

    QOR_DECLARE_CLASS(ZUNPointerReference, ZUNReference)

    const char16_t* GetTypeName() const override;
    // The element's value as a new Integer or Real; null when it cannot be read.
    ZUNObject* Duplicate() override;
    const char* Move(ZUNContextCore* context, ZUNObject* source) override;
    const char* UnaryOperate(ZUNContextCore* context, int code) override;
    const char* Operate(ZUNContextCore* context, int code, ZUNObject* operand) override;
    const char* Compare(ZUNContextCore* context, int* result, int code,
                        ZUNObject* operand) override;
    const char* GetElementIndexByName(int* index, const char16_t* name) override;
    const char* GetElementIndex(int* index, int subscript) override;
    ZUNObject* GetElementAt(int index) override;
    // Deletes the object and stores nothing.
    ZUNObject* SetElementAt(int index, ZUNObject* object) override;
    const char* ConvertToBoolean(int* out) override;
    const char* SizeOf(std::int64_t* out) override;
    const char* ConvertToInteger(std::int64_t* out) override;
    const char* ConvertToReal(double* out) override;
    const char* ConvertToString(EWideString* out) override;
    void* LockMemory(std::int32_t address, std::uint32_t size, int write) override;
    void UnlockMemory(std::int32_t address, std::uint32_t size, void* pointer, int write) override;
    ZUNMemoryBlock* GetMemoryBlock(ZUNMemoryBlock* out) override;
    const char* Save(QORFileObject* file, ZUNContextCore* context) override;
    const char* Load(QORFileObject* file, ZUNContextCore* context) override;
    const char* DumpObject(EStreamBuffer* out, int depth, ZUNContextCore* context) override;
    void ClearContents(ZUNContextCore* context) override;

    // Read and write the element as the class of the path says; false when there is no
    // memory there or the element refuses the value.
    bool LoadInteger(std::int64_t* out);
    bool LoadReal(double* out);
    bool StoreInteger(std::int64_t value);
    bool StoreReal(double value);

    // The element's place in the target's memory, as the target's LockMemory takes it.
    std::int32_t byteOffset = 0;
    // A type code of a naked element (ZUNObjectType); 0 for an untyped pointer.
    std::int32_t elementType = 0;
    bool pointsToConst = false;

private:
    template <class Value, class Access> bool AccessElement(int write, Value value, Access access);
    const char* OperateInteger(ZUNContextCore* context, int code, ZUNObject* operand);
    const char* OperateReal(ZUNContextCore* context, int code, ZUNObject* operand);
};

class ZUNPointer : public ZUNPointerReference {
public:
    ZUNPointer(std::int32_t offset = 0, std::int32_t type = 0, bool toConst = false);

    QOR_DECLARE_CLASS(ZUNPointer, ZUNPointerReference)

    const char16_t* GetTypeName() const override;
    // A pointer to the same place, linked to the same target.
    ZUNObject* Duplicate() override;
    const char* Move(ZUNContextCore* context, ZUNObject* source) override;
    const char* UnaryOperate(ZUNContextCore* context, int code) override;
    const char* Operate(ZUNContextCore* context, int code, ZUNObject* operand) override;
    const char* Compare(ZUNContextCore* context, int* result, int code,
                        ZUNObject* operand) override;
    const char* ConvertToBoolean(int* out) override;
    const char* SizeOf(std::int64_t* out) override;

    // Points where the other pointer points: target, cast words, offset and element type.
    void CopyPosition(const ZUNPointer& other);

private:
    // The object a script address names in the context's image, or null.
    static ZUNObject* ObjectAtAddress(ZUNContextCore* context, std::uint64_t address);
};

ZUNPointerReference* DynamicCastToPointerReference(ZUNObject* object);
ZUNPointer* DynamicCastToPointer(ZUNObject* object);
