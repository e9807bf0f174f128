// Typed pointers into naked memory. A PointerReference is an l-value: one typed element
// inside another object's memory (a Buffer, a buffer structure, an image's naked data),
// reached through the Reference part's target. A Pointer is a pointer value with the same
// target and position. The compiler also uses Pointers as the prototypes of pointer types,
// where the target is the pointee's prototype.
#pragma once

#include "script/runtime/ZUNReference.h"

#include <cstdint>

// The size of a naked element of a type code (0 for codes that are no element), and
// whether it loads as an integer or as a real.
enum class ZUNElementClass : std::int8_t { none, integer, real };
std::int32_t GetPointerElementSize(std::int32_t elementType);
ZUNElementClass GetPointerElementClass(std::int32_t elementType);

class ZUNPointerReference : public ZUNReference {
public:
    ZUNPointerReference(std::int32_t offset = 0, std::int32_t type = 0, bool toConst = false);

    QOR_DECLARE_CLASS(ZUNPointerReference, ZUNReference)

    const char16_t* GetTypeName() const override;
    // The element's value as a new Integer or Real; null when it cannot be read.
    ZUNObject* Duplicate() override;
    void ClearContents(ZUNContext* context) override;

    // Reads the element as its class says; false when there is no memory to read.
    bool LoadInteger(std::int64_t* out);
    bool LoadReal(double* out);

    // The element's place in the target's memory, as the target's LockMemory takes it.
    std::int32_t byteOffset = 0;
    // A type code of a naked element (ZUNObjectType); 0 for an untyped pointer.
    std::int32_t elementType = 0;
    bool pointsToConst = false;

private:
    template <class Value, class Reader> bool LoadElement(Value* out, Reader read);
};

class ZUNPointer : public ZUNPointerReference {
public:
    ZUNPointer(std::int32_t offset = 0, std::int32_t type = 0, bool toConst = false);

    QOR_DECLARE_CLASS(ZUNPointer, ZUNPointerReference)

    const char16_t* GetTypeName() const override;
    // A pointer to the same place, linked to the same target.
    ZUNObject* Duplicate() override;
};

ZUNPointerReference* DynamicCastToPointerReference(ZUNObject* object);
ZUNPointer* DynamicCastToPointer(ZUNObject* object);
