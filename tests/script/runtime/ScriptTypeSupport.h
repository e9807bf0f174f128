// Prototypes and type records to build script types from in tests.
#pragma once

#include "script/runtime/values/ZUNArray.h"
#include "script/runtime/program/ZUNClassInfo.h"
#include "script/runtime/values/ZUNHash.h"
#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/values/ZUNPointer.h"
#include "script/runtime/values/ZUNReal.h"
#include "script/runtime/values/ZUNReference.h"
#include "script/runtime/values/ZUNString.h"
#include "script/runtime/program/ZUNStructure.h"
#include "script/runtime/program/ZUNTypeInfo.h"

#include <memory>
#include <string>

namespace scripttest {

inline ZUNObject* IntegerOf(std::uint64_t mask = ZUNIntegerMask::Integer, std::int64_t value = 0) {
    return new ZUNInteger(value, mask);
}

inline ZUNObject* FloatReal() {
    auto* real = new ZUNReal;
    real->subCode = typeFloat;
    return real;
}

// An Array of `limit` elements (-1: open) of the element prototype, which it takes.
inline ZUNObject* ArrayOf(std::int32_t limit, ZUNObject* element) {
    auto* array = new ZUNArray;
    array->limit = static_cast<std::uint32_t>(limit);
    array->SetDefaultElement(element);
    return array;
}

// A Hash of the element prototype (none: an untyped Hash), which it takes.
inline ZUNObject* HashOf(ZUNObject* element) {
    auto* hash = new ZUNHash;
    hash->SetDefaultElement(element);
    return hash;
}

// A Reference or Pointer prototype that owns its target.
inline ZUNObject* ReferenceTo(ZUNObject* target) {
    auto* reference = new ZUNReference;
    if (target)
        reference->TakeOver(target);
    return reference;
}

inline ZUNObject* PointerTo(ZUNObject* target, bool toConst = false) {
    auto* pointer = new ZUNPointer(0, 0, toConst);
    if (target)
        pointer->TakeOver(target);
    return pointer;
}

// A type record holding the prototype.
inline ZUNTypeInfo TypeOf(ZUNObject* prototype, std::uint32_t flags = 0) {
    ZUNTypeInfo type;
    type.flags = flags;
    type.SetPrototype(prototype);
    return type;
}

inline ZUNTypeInfo* NewType(ZUNObject* prototype, std::uint32_t flags = 0) {
    auto* type = new ZUNTypeInfo;
    type->flags = flags;
    type->SetPrototype(prototype);
    return type;
}

// An Integer constant of the value.
inline ZUNTypeInfo ConstantOf(std::int64_t value) {
    return TypeOf(IntegerOf(ZUNIntegerMask::Integer, value), ZUNTypeFlag::Constant);
}

inline std::u16string TypeText(const ZUNTypeInfo& type) {
    EWideString text;
    type.GetTypeName(&text);
    return text.GetBuffer() ? std::u16string(text.GetBuffer(), text.GetLength()) : u"";
}

// A class with the given names and flags, no bases yet.
inline std::unique_ptr<ZUNClassInfo> MakeClass(const char16_t* name, std::uint32_t flags = 0) {
    auto info = std::make_unique<ZUNClassInfo>();
    info->name = name;
    info->fullName = name;
    info->flags = flags;
    return info;
}

// A prototype of a function `name` with the given argument types (the prototype takes
// them) and flags.
inline ZUNPrototypeInfo FunctionOf(const char16_t* name,
                                   std::initializer_list<ZUNTypeInfo*> arguments,
                                   std::uint32_t flags = ZUNFunctionFlag::Virtual) {
    ZUNPrototypeInfo prototype;
    prototype.flags = flags;
    prototype.SetName(name);
    prototype.SetQualifiedName(name);
    for (ZUNTypeInfo* argument : arguments)
        prototype.AddArgument(argument, nullptr);
    return prototype;
}

} // namespace scripttest
