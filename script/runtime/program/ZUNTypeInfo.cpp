/*
 * Describes value types as trees of prototype objects and copies, compares, names and measures
 * them, and rates the conversion of one into another. The free functions walk a tree through
 * TargetOf for References and Pointers and through GetDefaultElementOf for Arrays and Hashes. A
 * ZUNTypeInfo owns one such tree and adds flags and a register or address location; its deriving
 * methods clone what they need before SetPrototype deletes the old tree. GetConversionCost follows
 * References on both sides and then picks a rule by the kinds it finds. ZUNTypeInfoArray owns the
 * records in its slots.
 */
#include "script/runtime/program/ZUNTypeInfo.h"

#include "runtime/EWideString.h"
#include "script/runtime/values/ZUNArray.h"
#include "script/runtime/program/ZUNClassInfo.h"
#include "script/runtime/values/ZUNHash.h"
#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/values/ZUNPointer.h"
#include "script/runtime/values/ZUNReal.h"
#include "script/runtime/program/ZUNStructure.h"

#include <limits>

namespace {

bool Is(const ZUNObject* object, ZUNObjectType type) {
    return object && object->typeCode == type;
}

// The cast is unchecked, so the object must already be known to be a Reference or a Pointer. Null
// means that nothing is bound.
ZUNObject* TargetOf(ZUNObject* object) {
    return static_cast<ZUNReference*>(object)->referent;
}

bool SameText(const char16_t* a, const char16_t* b) {
    return WideStringCompare(a, b) == 0;
}

// A negative limit marks an open dimension: it is named [] and gives neither a naked layout nor an
// element count.
std::int32_t LimitOf(ZUNObject* array) {
    return static_cast<std::int32_t>(static_cast<ZUNArray*>(array)->limit);
}

bool HasClassInfo(ZUNObject* object) {
    return Is(object, typeObject) && object->classInfo;
}

bool IsNakedClass(const ZUNClassInfo* info) {
    return info && (info->flags & ZUNClassFlag::Naked);
}

// Arrays of the same shape: as many dimensions, each with the same limit.
bool SameDimensions(ZUNObject* a, ZUNObject* b) {
    while (Is(a, typeArray) && Is(b, typeArray)) {
        if (LimitOf(a) != LimitOf(b))
            return false;
        a = GetDefaultElementOf(a);
        b = GetDefaultElementOf(b);
    }
    // One side may run out of dimensions first: [2][3] against [2] leaves an Array on the left
    // only, so the shapes differ.
    return Is(a, typeArray) == Is(b, typeArray);
}

} // namespace

// ---- free functions on prototypes ----

int GetMaskWidth(std::uint64_t mask) {
    // Bit 63 is left out of the test because KindOfMask reads it as the sign: 0x80000000000000FF
    // has width 8, not 64. A mask with none of the bits 0 to 62 set gives 1.
    if (mask & 0x7FFFFFFF00000000ull)
        return 64;
    if (mask & 0xFFFF0000ull)
        return 32;
    if (mask & 0xFF00ull)
        return 16;
    if (mask & 0xFFull)
        return 8;
    return 1;
}

ZUNObject* GetDefaultElementOf(ZUNObject* prototype) {
    if (Is(prototype, typeArray))
        return static_cast<ZUNArray*>(prototype)->defaultElement;
    if (Is(prototype, typeHash))
        return static_cast<ZUNHash*>(prototype)->defaultElement;
    return nullptr;
}

// For [2][3] of Integer this gives the Integer. It gives null when the innermost Array is untyped,
// even though the outer ones have elements.
ZUNObject* GetInnermostElementOf(ZUNObject* array) {
    ZUNObject* element = GetDefaultElementOf(array);
    while (Is(element, typeArray))
        element = GetDefaultElementOf(element);
    return element;
}

// Makes a deep copy that the caller owns. Null comes back for a null object and also for a failed
// copy, so a caller who cares must compare with the source.
ZUNObject* CloneObject(ZUNObject* object) {
    if (!object)
        return nullptr;
    // Other kinds copy themselves. A Reference or Pointer is rebuilt here and its target cloned by
    // recursion; of a Pointer's own state only pointsToConst is carried over.
    if (!Is(object, typePointer) && !Is(object, typeReference))
        return object->Duplicate();
    ZUNReference* copy = Is(object, typePointer)
                             ? new ZUNPointer(0, 0, static_cast<ZUNPointer*>(object)->pointsToConst)
                             : new ZUNReference;
    if (!copy || !TargetOf(object))
        return copy;
    ZUNObject* target = CloneObject(TargetOf(object));
    // A pointer element whose buffer is gone copies as nothing, as it does in the
    // container's slots: the copied Reference is left without a target.
    if (!target && !CopiesAsNothing(TargetOf(object))) {
        // A failure deep in the tree gives up the whole copy, as a Reference left without its
        // target would read as a different, unbound type.
        delete copy;
        return nullptr;
    }
    if (target)
        copy->TakeOver(target);
    return copy;
}

bool EqualPrototypes(ZUNObject* a, ZUNObject* b) {
    // Both trees are walked in step, one level for each pass, and any difference ends the walk.
    while (a) {
        if (!b || !SameText(a->GetTypeName(), b->GetTypeName()))
            return false;
        if (Is(a, typeReference)) {
            if (!Is(b, typeReference))
                return false;
        } else {
            if (!SameText(a->TypeOf(), b->TypeOf()))
                return false;
            if (Is(a, typeArray)) {
                if (!Is(b, typeArray) || !SameDimensions(a, b))
                    return false;
                // The dimensions are already compared, so both sides can jump to the innermost
                // element. Two untyped Arrays both become null here and end as equal.
                a = GetInnermostElementOf(a);
                b = GetInnermostElementOf(b);
                continue;
            }
            if (Is(a, typeHash)) {
                if (!Is(b, typeHash))
                    return false;
                a = GetDefaultElementOf(a);
                b = GetDefaultElementOf(b);
                continue;
            }
            // A kind with nothing below it is settled by the two names compared above.
            if (!Is(a, typePointer))
                return true;
            if (!Is(b, typePointer) || static_cast<ZUNPointer*>(a)->pointsToConst !=
                                           static_cast<ZUNPointer*>(b)->pointsToConst)
                return false;
        }
        a = TargetOf(a);
        b = TargetOf(b);
    }
    // The left side has ended, so the types are equal only if the right side ended at the same
    // level: a Pointer without target differs from a Pointer to Integer.
    return !b;
}

bool IsPrototypeOrElementOf(ZUNObject* type, ZUNObject* prototype) {
    if (EqualPrototypes(type, prototype))
        return true;
    // Each pass peels off one dimension: for [4][2] of Integer it tries [2] of Integer and then
    // Integer. Elements of a Hash are not tried.
    for (ZUNObject* element = prototype; Is(element, typeArray);) {
        element = GetDefaultElementOf(element);
        if (EqualPrototypes(type, element))
            return true;
    }
    return false;
}

namespace {

void AppendPointerName(EWideString* text, ZUNPointer* pointer) {
    ZUNObject* target = pointer->referent;
    if (!target) {
        *text = pointer->pointsToConst ? u"const void*" : u"void*";
        return;
    }
    GetPrototypeTypeName(text, target);
    // The const of a Pointer target is written after it and that of another target before it, so a
    // const void* level stays distinct: a Pointer to a const Pointer without target reads void*
    // const*, a Pointer to a const X reads const X*.
    if (Is(target, typePointer)) {
        if (pointer->pointsToConst)
            *text += u" const";
    } else if (pointer->pointsToConst) {
        *text = u"const " + *text;
    }
    *text += u"*";
}

void AppendArrayName(EWideString* text, ZUNObject* array) {
    EWideString dimensions;
    ZUNObject* element = array;
    // Dimensions are collected from the outermost inwards, so limits 2 and then -1 give [2][]. The
    // walk stops at an untyped Array, which has no element to name.
    while (Is(element, typeArray) && GetDefaultElementOf(element)) {
        dimensions += u"[";
        if (LimitOf(element) >= 0)
            dimensions += EWideString::FromInteger(LimitOf(element)).GetBuffer();
        dimensions += u"]";
        element = GetDefaultElementOf(element);
    }
    // An untyped Array has to be named here; handing it back to GetPrototypeTypeName would recurse
    // without end.
    if (element == array)
        *text = u"Array";
    else
        GetPrototypeTypeName(text, element);
    *text += dimensions.GetBuffer();
}

} // namespace

// Replaces the whole text rather than adding to it, so each suffix is appended after the recursive
// call returns.
void GetPrototypeTypeName(EWideString* text, ZUNObject* prototype) {
    if (!prototype) {
        *text = u"void";
    } else if (Is(prototype, typeReference)) {
        if (ZUNObject* target = TargetOf(prototype)) {
            GetPrototypeTypeName(text, target);
            *text += u"&";
        } else {
            *text = u"Reference";
        }
    } else if (Is(prototype, typePointer)) {
        AppendPointerName(text, static_cast<ZUNPointer*>(prototype));
    } else if (Is(prototype, typeArray)) {
        AppendArrayName(text, prototype);
    } else if (Is(prototype, typeHash)) {
        *text = u"Hash";
        if (ZUNObject* element = GetDefaultElementOf(prototype)) {
            // The element needs a text of its own, because the recursive call would overwrite the
            // Hash already written.
            EWideString inner;
            GetPrototypeTypeName(&inner, element);
            *text += u"<";
            *text += inner.GetBuffer();
            *text += u">";
        }
    } else {
        *text = prototype->TypeOf();
    }
}

bool IsBooleanPrototype(ZUNObject* prototype) {
    return Is(prototype, typeInteger) &&
           static_cast<ZUNInteger*>(prototype)->mask == ZUNIntegerMask::Boolean;
}

bool IsBoundReference(ZUNObject* prototype) {
    return Is(prototype, typeReference) && TargetOf(prototype);
}

bool IsReferenceToBoundReference(ZUNObject* prototype) {
    return Is(prototype, typeReference) && IsBoundReference(TargetOf(prototype));
}

bool IsTypedArray(ZUNObject* prototype) {
    return Is(prototype, typeArray) && GetDefaultElementOf(prototype);
}

bool IsTypedHash(ZUNObject* prototype) {
    return Is(prototype, typeHash) && GetDefaultElementOf(prototype);
}

bool IsPrimitivePrototype(ZUNObject* prototype) {
    return Is(prototype, typeReference) || Is(prototype, typeInteger) || Is(prototype, typeReal) ||
           Is(prototype, typePointer);
}

namespace {

// Returns null on success and a message otherwise. It does not touch the object slots, which
// GetNakedLayoutOf has already set to 0.
const char* NakedLayoutOfClass(std::int32_t* size, ZUNObject* instance) {
    const ZUNClassInfo* info = instance->classInfo;
    if (!info)
        return ZUNMessage(ZUNMessageId::NakedNoClassInfo);
    if (IsNakedClass(info)) {
        *size = info->nakedSize;
        return nullptr;
    }
    // An integer enumeration is accepted without the Naked flag and takes 8 bytes, like a pointer.
    if (info->IsIntegerEnumeration()) {
        *size = 8;
        return nullptr;
    }
    return ZUNMessage(ZUNMessageId::NakedClassNotNaked);
}

const char* NakedLayoutOfArray(std::int32_t* size, std::int32_t* objectSlots, ZUNObject* array) {
    if (LimitOf(array) < 0)
        return ZUNMessage(ZUNMessageId::NakedArraySize);
    ZUNObject* element = GetDefaultElementOf(array);
    if (!element)
        return ZUNMessage(ZUNMessageId::NakedArrayElement);
    std::int32_t elementSize = 0, elementSlots = 0;
    if (const char* error = GetNakedLayoutOf(&elementSize, &elementSlots, element))
        return error;
    // The products are formed in 64 bits so that the limit check below sees the true size. For
    // [3][2] of a 16-bit Integer the inner Array gives 4 bytes and the outer one 12.
    const std::int64_t bytes = std::int64_t{LimitOf(array)} * elementSize;
    const std::int64_t slots = std::int64_t{LimitOf(array)} * elementSlots;
    // A layout has to fit the 32-bit offsets of the class and of the code.
    if (bytes > std::numeric_limits<std::int32_t>::max())
        return ZUNMessage(ZUNMessageId::ArrayBounds);
    *size = static_cast<std::int32_t>(bytes);
    *objectSlots = static_cast<std::int32_t>(slots);
    return nullptr;
}

} // namespace

// Null means success; otherwise the result is the message to report. Both outputs are cleared
// first, so the branches set only what differs from 0.
const char* GetNakedLayoutOf(std::int32_t* size, std::int32_t* objectSlots, ZUNObject* prototype) {
    *size = 0;
    *objectSlots = 0;
    if (!prototype)
        return ZUNMessage(ZUNMessageId::NakedVoid);
    switch (prototype->typeCode) {
    case typeObject:
        return NakedLayoutOfClass(size, prototype);
    case typeReference:
    case typePointer:
        *size = 8;
        return nullptr;
    case typeArray:
        return NakedLayoutOfArray(size, objectSlots, prototype);
    // Width 32 gives 4 bytes; width 1 divides to 0 and is raised to 1.
    case typeInteger:
        // A Boolean is one byte, which is what naked code reads and writes.
        *size = std::max(GetMaskWidth(static_cast<ZUNInteger*>(prototype)->mask) / 8, 1);
        return nullptr;
    case typeReal:
        *size = static_cast<ZUNReal*>(prototype)->subCode == typeFloat ? 4 : 8;
        return nullptr;
    // The outputs are filled although an error is returned, so a caller that gets the message can
    // still read one object slot of 8 bytes. NakedLayoutOfArray passes on only the message.
    default:
        *size = 8;
        *objectSlots = 1;
        return ZUNMessage(ZUNMessageId::NakedNotPlaceable);
    }
}

std::int64_t GetElementCountOf(ZUNObject* prototype) {
    if (!prototype)
        return 0;
    if (!Is(prototype, typeArray))
        return 1;
    ZUNObject* element = GetDefaultElementOf(prototype);
    if (LimitOf(prototype) < 0 || !element)
        return 0;
    // Limits multiply down to the first element that is no Array, which counts as 1: [2][3] gives
    // 2 * 3 * 1 = 6. An open or untyped dimension at any depth makes the product 0.
    return LimitOf(prototype) * GetElementCountOf(element);
}

std::int32_t GetExactTypeCodeOf(ZUNObject* prototype) {
    if (!prototype)
        return 0;
    switch (prototype->typeCode) {
    case typeReference:
    case typePointer:
        return typeInteger;
    case typeInteger:
        return static_cast<ZUNInteger*>(prototype)->GetExactTypeCode();
    case typeReal:
        return static_cast<ZUNReal*>(prototype)->subCode;
    default:
        return 0;
    }
}

// ---- the record ----

ZUNTypeInfo::ZUNTypeInfo(const ZUNTypeInfo& other) {
    *this = other;
}

ZUNTypeInfo::~ZUNTypeInfo() {
    delete prototype;
}

ZUNTypeInfo& ZUNTypeInfo::operator=(const ZUNTypeInfo& other) {
    if (this == &other)
        return *this;
    // The clone is complete before AssignFields runs, so the old prototype is still there while
    // the copy is made.
    AssignFields(other, CloneObject(other.prototype));
    return *this;
}

// Takes ownership of the object, which becomes this record's prototype; only flags and location
// are read from the other record.
void ZUNTypeInfo::AssignFields(const ZUNTypeInfo& other, ZUNObject* object) {
    flags = other.flags;
    SetPrototype(object);
    CopyLocation(other);
}

void ZUNTypeInfo::SetPrototype(ZUNObject* object) {
    // Without this test, setting the same object again would delete it and keep a dangling
    // pointer.
    if (object == prototype)
        return;
    delete prototype;
    prototype = object;
}

// Used after a type is derived from another, since the register or address belonged to the old
// value. Register numbers use -1 for none, because 0 is a number like any other.
void ZUNTypeInfo::ResetLocation() {
    inRegister = 0;
    hasAddress = 0;
    registerNumber = baseRegister = indexRegister = -1;
    scale = 0;
    displacement = 0;
}

void ZUNTypeInfo::CopyLocation(const ZUNTypeInfo& other) {
    inRegister = other.inRegister;
    hasAddress = other.hasAddress;
    registerNumber = other.registerNumber;
    baseRegister = other.baseRegister;
    indexRegister = other.indexRegister;
    scale = other.scale;
    displacement = other.displacement;
}

// Each new type is built before the old prototype goes: `other` may be this record.
void ZUNTypeInfo::MakeReference(const ZUNTypeInfo& other) {
    auto* reference = new ZUNReference;
    // The whole prototype is wrapped, so a Reference gives a Reference to a Reference. MakePointer
    // instead drops outer References first.
    if (reference && other.prototype)
        reference->TakeOver(CloneObject(other.prototype));
    flags = other.flags;
    SetPrototype(reference);
    ResetLocation();
}

void ZUNTypeInfo::MakePointer(const ZUNTypeInfo& other) {
    // The record's Const says that the value is const; once a Pointer leads to that value, the
    // fact moves into pointsToConst and is cleared from the flags below. The new Pointer itself is
    // not const.
    auto* pointer = new ZUNPointer(0, 0, other.flags & ZUNTypeFlag::Const);
    if (pointer && other.prototype)
        pointer->TakeOver(CloneObject(other.GetBaseType()));
    flags = other.flags & ~ZUNTypeFlag::Const;
    SetPrototype(pointer);
    ResetLocation();
}

void ZUNTypeInfo::SetBaseTypeOf(const ZUNTypeInfo& other) {
    ZUNObject* base = CloneObject(other.GetBaseType());
    flags = other.flags;
    SetPrototype(base);
    ResetLocation();
}

// Undoes MakePointer: a Pointer to a const Integer yields an Integer record with Const set. A base
// that is no Pointer is taken as it is.
void ZUNTypeInfo::SetPointeeTypeOf(const ZUNTypeInfo& other) {
    ZUNObject* base = other.GetBaseType();
    // Flags and pointee are gathered in locals because the other record may be this one, whose
    // prototype SetPrototype deletes.
    std::uint32_t newFlags = other.flags;
    ZUNObject* pointee = nullptr;
    if (Is(base, typePointer)) {
        pointee = CloneObject(TargetOf(base));
        if (static_cast<ZUNPointer*>(base)->pointsToConst)
            newFlags |= ZUNTypeFlag::Const;
    } else {
        pointee = CloneObject(base);
    }
    flags = newFlags;
    SetPrototype(pointee);
    ResetLocation();
}

bool ZUNTypeInfo::IsEqual(const ZUNTypeInfo& other) const {
    // Only Const and Naked are part of the type. Constant and the location may differ between
    // equal records.
    if ((flags ^ other.flags) & (ZUNTypeFlag::Const | ZUNTypeFlag::Naked))
        return false;
    return EqualPrototypes(prototype, other.prototype);
}

void ZUNTypeInfo::GetTypeName(EWideString* text) const {
    GetPrototypeTypeName(text, prototype);
    // Qualifiers follow a pointer type and precede others. With both flags set, X* becomes X*const
    // naked, while a plain X becomes naked const X.
    const bool pointer = Is(GetBaseType(), typePointer);
    auto qualify = [&](const char16_t* word, const char16_t* prefix) {
        if (pointer) {
            // A space is left out only straight after a star; behind a Reference to a Pointer the
            // result is X*& const.
            const unsigned length = text->GetLength();
            if (length == 0 || text->GetBuffer()[length - 1] != u'*')
                *text += u" ";
            *text += word;
        } else {
            *text = prefix + *text;
        }
    };
    if (flags & ZUNTypeFlag::Const)
        qualify(u"const", u"const ");
    if (flags & ZUNTypeFlag::Naked)
        qualify(u"naked", u"naked ");
}

// True where the prototype names no inner type that a value would have to match. A Pointer counts
// as constrained even without a target, while Integers, Reals, Strings and class instances fall to
// the default.
bool ZUNTypeInfo::IsUnconstrained() const {
    if (!prototype)
        return true;
    switch (prototype->typeCode) {
    case typeReference:
        return !TargetOf(prototype);
    case typeArray:
    case typeHash:
        return !GetDefaultElementOf(prototype);
    case typePointer:
        return false;
    default:
        return true;
    }
}

// Does not look at the Constant flag, and 0 is also the answer for other kinds, so callers have to
// check both before trusting a 0.
std::int64_t ZUNTypeInfo::GetIntegerConstant() const {
    return Is(prototype, typeInteger) ? static_cast<ZUNInteger*>(prototype)->value : 0;
}

bool ZUNTypeInfo::IsNakedScalar() const {
    // The Pointer is looked for behind References, but the enumeration below must be the prototype
    // itself.
    if (Is(GetBaseType(), typePointer) && (flags & ZUNTypeFlag::Naked))
        return true;
    return HasClassInfo(prototype) && prototype->classInfo->IsIntegerEnumeration();
}

// Follows bound References only. An unbound Reference is returned itself, so the result is null
// only when the record has no prototype. The object still belongs to the record.
ZUNObject* ZUNTypeInfo::GetBaseType() const {
    ZUNObject* object = prototype;
    while (Is(object, typeReference) && TargetOf(object))
        object = TargetOf(object);
    return object;
}

ZUNObject* ZUNTypeInfo::GetPointeeType() const {
    ZUNObject* base = GetBaseType();
    return Is(base, typePointer) ? TargetOf(base) : base;
}

ZUNObject* ZUNTypeInfo::GetElementType() const {
    ZUNObject* base = GetBaseType();
    if (Is(base, typeArray))
        return GetInnermostElementOf(base);
    if (Is(base, typeHash))
        return GetDefaultElementOf(base);
    return nullptr;
}

// Alternates between following References and entering containers, so a Hash of References to an
// Array of X ends at X. Pointers are not entered, and an untyped container is itself the answer.
ZUNObject* ZUNTypeInfo::GetInnermostType() const {
    ZUNObject* object = prototype;
    for (;;) {
        while (Is(object, typeReference) && TargetOf(object))
            object = TargetOf(object);
        ZUNObject* next =
            Is(object, typeArray) ? GetInnermostElementOf(object) : GetDefaultElementOf(object);
        if (!next)
            return object;
        object = next;
    }
}

ZUNClassInfo* ZUNTypeInfo::GetClassInfo() const {
    ZUNObject* innermost = GetInnermostType();
    return innermost ? innermost->classInfo : nullptr;
}

const char* ZUNTypeInfo::GetNakedLayout(std::int32_t* size, std::int32_t* objectSlots) const {
    return GetNakedLayoutOf(size, objectSlots, prototype);
}

std::int64_t ZUNTypeInfo::GetElementCount() const {
    return GetElementCountOf(prototype);
}

std::int32_t ZUNTypeInfo::GetExactTypeCode() const {
    return GetExactTypeCodeOf(prototype);
}

bool ZUNTypeInfo::IsPrimitive() const {
    return IsPrimitivePrototype(prototype);
}

bool ZUNTypeInfo::IsSingleSlot() const {
    return IsPrimitivePrototype(prototype) || (prototype && IsNakedClass(prototype->classInfo));
}

// Enters Arrays but not References: a Reference to an instance is a primitive slot and gives null.
// As nakedness must match the argument, at most one of GetNakedClassInfo and GetPlainClassInfo
// answers for a record.
ZUNClassInfo* ZUNTypeInfo::ClassInfoOfSlot(bool naked) const {
    ZUNObject* object = Is(prototype, typeArray) ? GetInnermostElementOf(prototype) : prototype;
    if (!object || IsPrimitivePrototype(object) || !object->classInfo)
        return nullptr;
    return IsNakedClass(object->classInfo) == naked ? object->classInfo : nullptr;
}

ZUNClassInfo* ZUNTypeInfo::GetNakedClassInfo() const {
    return ClassInfoOfSlot(true);
}

ZUNClassInfo* ZUNTypeInfo::GetPlainClassInfo() const {
    return ClassInfoOfSlot(false);
}

// ---- conversion cost ----

namespace {

struct IntegerKind {
    int width;
    bool isSigned;
};

IntegerKind KindOfMask(std::uint64_t mask) {
    return {GetMaskWidth(mask), (mask >> 63) != 0};
}

// A constant's own width: the least that holds its value. Negative constants make
// unsigned targets lossy at once (answered by a width of 0 here).
IntegerKind KindOfConstant(std::int64_t v, std::uint64_t mask, bool targetSigned) {
    // Width 0 cannot come from KindOfMask, so IntegerCost can take it as the sign of a negative
    // constant meeting an unsigned target.
    if (v < 0 && !targetSigned)
        return {0, true};
    // Both values fit in one bit, and taking over the target's sign lets a target of width 1 match
    // exactly.
    if (v == -1 || v == 0)
        return {1, targetSigned};
    if (v < 0) {
        const int width = v >= -128        ? 8
                          : v >= -32768    ? 16
                          : v >= INT32_MIN ? 32
                                           : GetMaskWidth(mask);
        return {width, true};
    }
    // Widths 7, 15 and 31 mark values that fit a signed target as well as an unsigned one. So 100
    // has width 7 and is safe for either 8-bit kind, while 200 has width 8, which is exact for the
    // unsigned kind and lossy for the signed one.
    const int width = v <= 127          ? 7
                      : v <= 255        ? 8
                      : v <= 32767      ? 15
                      : v <= 65535      ? 16
                      : v <= INT32_MAX  ? 31
                      : v <= UINT32_MAX ? 32
                                        : GetMaskWidth(mask);
    return {width, false};
}

int IntegerCost(ZUNInteger* target, ZUNInteger* source, bool constant) {
    const IntegerKind t = KindOfMask(target->mask);
    const IntegerKind s = constant ? KindOfConstant(source->value, source->mask, t.isSigned)
                                   : KindOfMask(source->mask);
    if (s.width == 0)
        return conversionLossy;
    // A wider target is safe whatever the signs, so a signed 8-bit source to an unsigned 16-bit
    // target passes here.
    if (t.width > s.width)
        return conversionSafe;
    if (t.width < s.width)
        return conversionLossy;
    // At equal widths a change of sign is lossy, except at 64 bits, where it counts as exact.
    return t.isSigned == s.isSigned || t.width == 64 ? conversionExact : conversionLossy;
}

// A Reference without target, or whose target is a Reference without target.
bool IsUnboundReference(ZUNObject* object) {
    if (!Is(object, typeReference))
        return false;
    ZUNObject* target = TargetOf(object);
    return !target || (Is(target, typeReference) && !TargetOf(target));
}

int PointerCost(const ZUNTypeInfo& target, const ZUNTypeInfo& source, ZUNObject* t, ZUNObject* s) {
    auto* to = static_cast<ZUNPointer*>(t);
    auto* from = static_cast<ZUNPointer*>(s);
    // The two refusals come first, so that not even a target Pointer without a referent, which
    // otherwise accepts every Pointer, can drop const or take a plain Pointer as naked.
    if ((target.flags & ZUNTypeFlag::Naked) && !(source.flags & ZUNTypeFlag::Naked))
        return conversionImpossible;
    if (!to->pointsToConst && from->pointsToConst)
        return conversionImpossible;
    if (!to->referent)
        return conversionExact;
    if (!from->referent)
        return conversionLossy;
    // A Pointer to an Array also serves as a Pointer to its element: [4] of Integer matches a
    // target of Integer.
    if (IsPrototypeOrElementOf(to->referent, from->referent))
        return conversionExact;
    const ZUNClassInfo* sourceClass =
        HasClassInfo(from->referent) ? from->referent->classInfo : nullptr;
    if (!sourceClass)
        return conversionLossy;
    // The cast entry is looked up by the target's type text. Without a usable entry the classes
    // count as unrelated, which is lossy; with one, both classes must agree on being naked, or the
    // conversion is impossible.
    const ZUNCastEntry* entry = sourceClass->FindCastEntry(to->referent->TypeOf());
    if (!entry || !entry->classInfo)
        return conversionLossy;
    return IsNakedClass(entry->classInfo) == IsNakedClass(sourceClass) ? conversionSafe
                                                                       : conversionImpossible;
}

int ToPointerCost(const ZUNTypeInfo& target, const ZUNTypeInfo& source, ZUNObject* t,
                  ZUNObject* s) {
    if (Is(s, typePointer))
        return PointerCost(target, source, t, s);
    if (Is(s, typeInteger)) {
        // A constant 0 fits any Pointer. Other integers are accepted only by a Naked target, and
        // then as lossy.
        if ((source.flags & ZUNTypeFlag::Constant) && static_cast<ZUNInteger*>(s)->value == 0)
            return conversionExact;
        return target.flags & ZUNTypeFlag::Naked ? conversionLossy : conversionImpossible;
    }
    return conversionImpossible;
}

int ToIntegerCost(const ZUNTypeInfo& source, ZUNObject* t, ZUNObject* s) {
    switch (s->typeCode) {
    case typeInteger:
        // The Constant flag lets the value decide instead of the mask: a constant 5 held in a
        // 64-bit Integer is safe for an 8-bit target, a variable of the same mask is lossy.
        return IntegerCost(static_cast<ZUNInteger*>(t), static_cast<ZUNInteger*>(s),
                           source.flags & ZUNTypeFlag::Constant);
    case typeReal:
    case typeString:
    case typeArray:
        return conversionLossy;
    case typePointer:
        return source.flags & ZUNTypeFlag::Naked ? conversionLossy : conversionImpossible;
    default:
        return conversionImpossible;
    }
}

int ToArrayCost(ZUNObject* t, ZUNObject* s) {
    if (!Is(s, typeArray))
        return conversionImpossible;
    ZUNObject* targetElement = GetInnermostElementOf(t);
    ZUNObject* sourceElement = GetInnermostElementOf(s);
    // Different shapes rule out a typed source, whereas an untyped one stays possible as lossy.
    if (!SameDimensions(t, s))
        return sourceElement ? conversionImpossible : conversionLossy;
    if (!targetElement)
        return conversionExact;
    if (!sourceElement)
        return conversionLossy;
    return EqualPrototypes(targetElement, sourceElement) ? conversionExact : conversionImpossible;
}

int ToHashCost(ZUNObject* t, ZUNObject* s) {
    if (!Is(s, typeHash))
        return conversionImpossible;
    ZUNObject* sourceElement = GetDefaultElementOf(s);
    // Two untyped Hashes compare as null against null and are exact. An untyped source for a typed
    // target is lossy; any other mismatch is impossible.
    if (EqualPrototypes(GetDefaultElementOf(t), sourceElement))
        return conversionExact;
    return sourceElement ? conversionImpossible : conversionLossy;
}

// A class instance (or any type the kinds above do not name) as the target.
int ToClassCost(ZUNObject* t, ZUNObject* s, int mode) {
    // The source is no class instance here, as GetConversionCost sends those to FromClassCost
    // first. A target with class info can then be reached only through a move operator, and only
    // when the mode allows operators.
    ZUNStructure* structure = DynamicCastToStructure(t);
    if (structure && structure->classInfo) {
        if (mode != ZUN_CONVERT_WITH_OPERATORS)
            return conversionImpossible;
        return structure->classInfo->HasMoveOperatorFrom(s) ? conversionSafe : conversionImpossible;
    }
    return SameText(s->TypeOf(), t->TypeOf()) ? conversionExact : conversionImpossible;
}

// The operator lookup gets the target before its References are followed, while the comparison of
// type texts uses the followed one.
int FromClassCost(ZUNObject* targetPrototype, ZUNObject* t, ZUNObject* s, int mode) {
    ZUNStructure* structure = DynamicCastToStructure(s);
    if (structure && structure->classInfo) {
        if (mode != ZUN_CONVERT_WITH_OPERATORS)
            return conversionImpossible;
        return structure->classInfo->CanConvertTo(targetPrototype) ? conversionExact
                                                                   : conversionImpossible;
    }
    return SameText(s->TypeOf(), t->TypeOf()) ? conversionExact : conversionImpossible;
}

} // namespace

// Rates a conversion from the source to this type. The early returns deal with References and
// absent types in a fixed order; after them both sides are followed and non-null.
int ZUNTypeInfo::GetConversionCost(const ZUNTypeInfo& source, int mode) const {
    ZUNObject* T = prototype;
    ZUNObject* S = source.prototype;
    const bool constant = source.flags & ZUNTypeFlag::Constant;
    // Stands before the const check, so a constant unbound Reference is accepted even when the
    // source is also marked Const.
    if (IsBoundReference(T) && IsUnboundReference(S) && constant)
        return conversionExact;
    if ((source.flags & ZUNTypeFlag::Const) && !(flags & ZUNTypeFlag::Const) && IsBoundReference(T))
        return conversionImpossible;
    // Stands before the test for a missing source type, so an unbound Reference target accepts
    // even that.
    if (IsUnboundReference(T))
        return conversionExact;
    if (!S)
        return conversionImpossible;
    // Nothing is known about the type behind the source, so the cost is lossy; only a constant
    // going to a Pointer counts as safe.
    if (IsUnboundReference(S))
        return constant && Is(GetBaseType(), typePointer) ? conversionSafe : conversionLossy;
    ZUNObject* t = ZUNReference::Follow(T);
    if (!t)
        return conversionExact;
    ZUNObject* s = ZUNReference::Follow(S);
    if (!s)
        return conversionLossy;
    // The source kind decides before the target kind, so an instance offered to an Integer or a
    // String is judged by its conversion operators and not by the cases below.
    if (Is(s, typeObject))
        return FromClassCost(T, t, s, mode);
    switch (t->typeCode) {
    case typePointer:
        return ToPointerCost(*this, source, t, s);
    case typeInteger:
        return ToIntegerCost(source, t, s);
    case typeReal:
        return Is(s, typeInteger) ? conversionSafe
               : Is(s, typeReal)  ? conversionExact
                                  : conversionImpossible;
    case typeString:
        return Is(s, typeString) ? conversionExact : conversionImpossible;
    case typeArray:
        return ToArrayCost(t, s);
    case typeHash:
        return ToHashCost(t, s);
    default:
        return ToClassCost(t, s, mode);
    }
}

// ---- the array of records ----

ZUNTypeInfoArray::~ZUNTypeInfoArray() {
    Truncate(0);
}

// Deletes the records from the end down to count and then drops their slots, as the array owns
// what it points to. A count at or above the current size changes nothing.
void ZUNTypeInfoArray::Truncate(unsigned count) {
    // The counter stays one above the slot it deletes, so the unsigned value does not wrap when
    // count is 0.
    for (unsigned i = GetCount(); i > count; --i)
        delete GetAt(i - 1);
    if (count < GetCount())
        RemoveAt(count, GetCount() - count);
}

// The record stays owned by the array, so callers must not delete it. Null means that memory ran
// out or the slot could not be set.
ZUNTypeInfo* ZUNTypeInfoArray::GetAtOrCreate(unsigned index) {
    if (ZUNTypeInfo* record = GetAt(index))
        return record;
    auto* record = new (std::nothrow) ZUNTypeInfo;
    // A nonzero result from SetAt means that the array did not take the record, so it is deleted
    // here or it would leak.
    if (!record || SetAt(index, record) != 0) {
        delete record;
        return nullptr;
    }
    return record;
}
