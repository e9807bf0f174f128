// A script type as the compiler and the execution image describe it: a sample object of
// the type (the prototype) and a word of flags. Reference to Integer is a Reference whose
// target is an Integer; Integer[10] an Array with limit 10 and an Integer default element;
// Int16 an Integer with a 16-bit signed mask; a class type an instance of the class. No
// prototype is void. When the compiler describes an expression's value with the same
// record, the location fields say where the value sits in the register machine.
#pragma once

#include "runtime/EObjArray.h"
#include "script/runtime/object/ZUNObject.h"

#include <cstdint>

class EWideString;

// Bits of ZUNTypeInfo::flags.
namespace ZUNTypeFlag {
constexpr std::uint32_t Const = 0x00000001;
constexpr std::uint32_t AccessMask = 0x00000300;
constexpr std::uint32_t Protected = 0x00000100;
constexpr std::uint32_t Private = 0x00000200;
// A private member of a base class: not accessible.
constexpr std::uint32_t Inaccessible = 0x00000300;
// The value lives in naked memory; on a Pointer type, a raw address.
constexpr std::uint32_t Naked = 0x08000000;
// The prototype is the value itself (a literal or an evaluated constant).
constexpr std::uint32_t Constant = 0x40000000;
} // namespace ZUNTypeFlag

// How well a value passes to a type; overloads are ranked by it.
enum ZUNConversionCost : int {
    conversionExact = 0,
    conversionSafe = 1,
    conversionLossy = 2,
    conversionImpossible = 3,
};

// The mode of GetConversionCost that lets class conversion operators take part.
constexpr int ZUN_CONVERT_WITH_OPERATORS = 3;
constexpr int ZUN_CONVERT_PLAIN = 1;

class ZUNTypeInfo {
public:
    ZUNTypeInfo() = default;
    ZUNTypeInfo(const ZUNTypeInfo& other);
    ~ZUNTypeInfo();
    // Every field; the prototype cloned.
    ZUNTypeInfo& operator=(const ZUNTypeInfo& other);
    // Every field, the other's prototype lent rather than cloned (each clone is an
    // allocation): the record only reads it, and gives it back with ReturnLent before either
    // record goes or the other's type changes.
    void LendFrom(const ZUNTypeInfo& other) { AssignFields(other, other.prototype); }
    void ReturnLent() { prototype = nullptr; }

    // Replaces the prototype (the old one deleted); the record owns the new one.
    void SetPrototype(ZUNObject* object);

    // Each gives the record a new type and resets the location.
    void MakeReference(const ZUNTypeInfo& other);
    void MakePointer(const ZUNTypeInfo& other);
    void SetBaseTypeOf(const ZUNTypeInfo& other);
    void SetPointeeTypeOf(const ZUNTypeInfo& other);

    // Equal types: the const and naked bits and the prototypes' structure.
    bool IsEqual(const ZUNTypeInfo& other) const;
    // How a value of type `source` passes to this type (ZUNConversionCost).
    int GetConversionCost(const ZUNTypeInfo& source, int mode) const;
    void GetTypeName(EWideString* text) const;
    bool IsUnconstrained() const;
    std::int64_t GetIntegerConstant() const;
    bool IsNakedScalar() const;

    ZUNObject* GetBaseType() const;
    ZUNObject* GetPointeeType() const;
    ZUNObject* GetElementType() const;
    ZUNObject* GetInnermostType() const;
    ZUNClassInfo* GetClassInfo() const;
    const char* GetNakedLayout(std::int32_t* size, std::int32_t* objectSlots) const;
    std::int64_t GetElementCount() const;
    std::int32_t GetExactTypeCode() const;
    bool IsPrimitive() const;
    bool IsSingleSlot() const;
    ZUNClassInfo* GetNakedClassInfo() const;
    ZUNClassInfo* GetPlainClassInfo() const;

    std::uint32_t flags = 0;
    ZUNObject* prototype = nullptr;
    std::uint8_t inRegister = 0;
    std::uint8_t hasAddress = 0;
    std::int32_t registerNumber = -1;
    std::int32_t baseRegister = -1;
    std::int32_t indexRegister = -1;
    std::int32_t scale = 0;
    std::int32_t displacement = 0;

protected:
    // The expression values of the compiler share these.
    void ResetLocation();
    void CopyLocation(const ZUNTypeInfo& other);
    // The one list of fields every copy, loan and move goes through; `object` becomes the
    // prototype.
    void AssignFields(const ZUNTypeInfo& other, ZUNObject* object);

private:
    ZUNClassInfo* ClassInfoOfSlot(bool naked) const;
};

// Owns its records and deletes them last first.
class ZUNTypeInfoArray : public EPtrArray {
public:
    ZUNTypeInfoArray() = default;
    ~ZUNTypeInfoArray() override;

    QOR_DECLARE_CLASS(ZUNTypeInfoArray, EPtrArray)

    ZUNTypeInfo* GetAt(unsigned index) const {
        return static_cast<ZUNTypeInfo*>(EPtrArray::GetAt(index));
    }
    // The record at index, made with reset values when the slot is empty or past the end;
    // null when memory runs out.
    ZUNTypeInfo* GetAtOrCreate(unsigned index);
    // Deletes the records from `count` on and shortens the array to it.
    void Truncate(unsigned count);
    void DeleteAll() { Truncate(0); }
};

// Free functions on prototypes.
ZUNObject* CloneObject(ZUNObject* object);
bool EqualPrototypes(ZUNObject* a, ZUNObject* b);
bool IsPrototypeOrElementOf(ZUNObject* type, ZUNObject* prototype);
void GetPrototypeTypeName(EWideString* text, ZUNObject* prototype);
bool IsBooleanPrototype(ZUNObject* prototype);
bool IsBoundReference(ZUNObject* prototype);
bool IsReferenceToBoundReference(ZUNObject* prototype);
bool IsTypedArray(ZUNObject* prototype);
bool IsTypedHash(ZUNObject* prototype);
bool IsPrimitivePrototype(ZUNObject* prototype);
const char* GetNakedLayoutOf(std::int32_t* size, std::int32_t* objectSlots, ZUNObject* prototype);
std::int64_t GetElementCountOf(ZUNObject* prototype);
std::int32_t GetExactTypeCodeOf(ZUNObject* prototype);

// The width of an Integer mask: 64, 32, 16, 8, or 1 for the Boolean mask; the sign bit is
// not counted.
int GetMaskWidth(std::uint64_t mask);
// The default element of an Array or a Hash, else null.
ZUNObject* GetDefaultElementOf(ZUNObject* prototype);
// Below nested Array default elements: the first default element that is not an Array.
ZUNObject* GetInnermostElementOf(ZUNObject* array);
