// The object factory's built-in types: objects by type code or by a type name of the
// built-in table (with an Integer's mask), then the other sources (ZUNLibraryClasses.cpp),
// then a structure for a name that has a script constructor; and the variables declared
// types stand for.
#include "script/runtime/program/ZUNExecutionImage.h"
#include "script/runtime/values/ZUNHash.h"
#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/object/ZUNMachineMessages.h"
#include "script/runtime/object/ZUNNameTableSearch.h"
#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/machine/ZUNObjectInstructions.h"
#include "script/runtime/values/ZUNPointer.h"
#include "script/runtime/values/ZUNReal.h"
#include "script/runtime/values/ZUNString.h"
#include "script/runtime/program/ZUNStructure.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>

namespace {

// Makes objects from a type code, a type name or a prototype object. CreateObject first turns a
// built-in name into a code and mask, then switches on the code; what the switch doesn't cover
// goes to CreateExtendedObject and finally to a search for a script constructor. It only reports
// that constructor's address, so its caller has to start the call, while CreateFromPrototype runs
// the constructor itself before returning. CreateObject answers failure with null;
// CreateFromPrototype returns an error text, null meaning success.
struct BuiltInType {
    std::u16string_view name;
    ZUNObjectType type;
    // Read only for rows of typeInteger; the 0 in the other rows never reaches an Integer.
    std::uint64_t mask;
};

// Sorted by name, ignoring case.
constexpr BuiltInType kBuiltInTypes[] = {
    {u"Array", typeArray, 0},
    {u"Boolean", typeInteger, ZUNIntegerMask::Boolean},
    {u"Hash", typeHash, 0},
    {u"Int", typeInteger, ZUNIntegerMask::Integer},
    {u"Int16", typeInteger, ZUNIntegerMask::Int16},
    {u"Int32", typeInteger, ZUNIntegerMask::Int32},
    {u"Int64", typeInteger, ZUNIntegerMask::Integer},
    {u"Int8", typeInteger, ZUNIntegerMask::Int8},
    {u"Integer", typeInteger, ZUNIntegerMask::Integer},
    {u"Object", typeReference, 0},
    {u"Pointer", typePointer, 0},
    {u"PointerReference", typePointerReference, 0},
    {u"Real", typeReal, 0},
    {u"Reference", typeReference, 0},
    {u"String", typeString, 0},
    {u"Uint16", typeInteger, ZUNIntegerMask::Uint16},
    {u"Uint32", typeInteger, ZUNIntegerMask::Uint32},
    {u"Uint8", typeInteger, ZUNIntegerMask::Uint8},
};

// Null tells CreateObject that the name is not built in, and typeObject then stays in force. Case
// is ignored, so "int8" finds the row of "Int8".
const BuiltInType* FindBuiltInType(const char16_t* name) {
    return FindNameIgnoringCase(kBuiltInTypes, name);
}

// The mask of an exact Integer code (10 to 16).
std::uint64_t MaskOfExactType(std::int32_t type) {
    switch (type) {
    case typeBoolean:
        return ZUNIntegerMask::Boolean;
    case typeInt8:
        return ZUNIntegerMask::Int8;
    case typeUint8:
        return ZUNIntegerMask::Uint8;
    case typeInt16:
        return ZUNIntegerMask::Int16;
    case typeUint16:
        return ZUNIntegerMask::Uint16;
    case typeInt32:
        return ZUNIntegerMask::Int32;
    // Stands for typeUint32, the one remaining code that CreateObject sends here. An exact type
    // added to that case list without a case in this switch would silently become a Uint32.
    default:
        return ZUNIntegerMask::Uint32;
    }
}

// The mask is set first and the value is then cut to it, so the two agree whatever state the
// pool's object was in. Returns null when the pool gives nothing; otherwise the caller owns the
// Integer.
ZUNInteger* MakeInteger(ZUNContext* c, std::int64_t value, std::uint64_t mask) {
    ZUNHeld<ZUNInteger> integer = ZUNIntegerPool::Allocate(c, 0);
    if (integer) {
        integer->mask = mask;
        integer->value = ZUNInteger::ApplyMask(value, mask);
    }
    return integer.release();
}

} // namespace

ZUNObject* ZUNContext::CreateObject(std::int32_t type, const char16_t* typeName,
                                    std::int32_t* constructor) {
    // Set before any return, so that a caller can test it whichever source made the object.
    if (constructor)
        *constructor = ZUN_NO_CONSTRUCTOR;
    // Applies when the code itself is typeInteger or typeInt64. A name brings its own mask: "Int8"
    // becomes typeInteger with the Int8 mask and is made by the typeInteger case, not by the
    // typeInt8 one.
    std::uint64_t mask = ZUNIntegerMask::Integer;
    if (type == typeObject)
        if (const BuiltInType* row = FindBuiltInType(typeName)) {
            type = row->type;
            mask = row->mask;
        }
    switch (type) {
    case typeReference:
        return ZUNReferencePool::Allocate(this).release();
    case typeArray:
        return new ZUNArray;
    case typeHash:
        return new ZUNHash;
    case typeInteger:
    case typeInt64:
        return MakeInteger(this, 0, mask);
    case typeReal:
    case typeFloat:
    case typeDouble: {
        ZUNHeld<ZUNReal> real = ZUNRealPool::Allocate(this);
        if (real)
            real->value = 0.0;
        return real.release();
    }
    case typeString:
        return ZUNStringPool::Allocate(this).release();
    case typePointer: {
        ZUNHeld<ZUNPointer> pointer = AcquirePointerObject();
        if (pointer)
            pointer->byteOffset = 0;
        return pointer.release();
    }
    case typeBoolean:
    case typeInt8:
    case typeUint8:
    case typeInt16:
    case typeUint16:
    case typeInt32:
    case typeUint32:
        return MakeInteger(this, 0, MaskOfExactType(type));
    case typePointerReference: {
        ZUNHeld<ZUNPointerReference> element = TakeFromPool<ZUNPointerReference>(pointerReferencePool);
        // Both fields are cleared, so nothing from an earlier use of the pooled object remains.
        if (element) {
            element->byteOffset = 0;
            element->elementType = 0;
        }
        return element.release();
    }
    default:
        break;
    }
    // Reached with typeObject for a name outside the table, or with a code the switch doesn't
    // list. In the second case typeName may be null, hence the test below.
    if (ZUNObject* object = CreateExtendedObject(type, typeName, constructor))
        return object;
    // A name with a script constructor is a structure of that name.
    if (!image || !typeName)
        return nullptr;
    // For the type name "Stage" the function searched for is "Stage::Stage".
    const std::u16string constructorName = std::u16string(typeName) + u"::" + typeName;
    const ZUNFunctionLocation* found = image->FindFunction(constructorName.c_str());
    if (!found)
        return nullptr;
    // A caller that passes null here, as EnterFrame does, gets the structure without learning that
    // a constructor is waiting to be run.
    if (constructor)
        *constructor = std::int32_t(found->address);
    return CreateStructureObject(typeName);
}

const char* ZUNContext::CreateFromPrototype(ZUNObject** out, ZUNObject* prototype) {
    *out = nullptr;
    if (!prototype)
        return ZUNMachineText::VoidObject;
    ZUNObject* made = nullptr;
    switch (prototype->typeCode) {
    case typeObject: {
        const char16_t* name = prototype->GetTypeName();
        // A script class is made from its class info; a native class, or an object without class
        // info, is made by its type name through CreateObject.
        if (prototype->classInfo && !prototype->classInfo->IsNative()) {
            made = CreateClassObject(prototype->classInfo);
            *out = made;
            return made ? nullptr
                        : ZUNObjectInstructions::Compose(*this, "", name,
                                                         ZUNMachineText::ClassObjectNotMade);
        }
        std::int32_t constructor = ZUN_NO_CONSTRUCTOR;
        made = CreateObject(typeObject, name, &constructor);
        if (!made)
            return ZUNObjectInstructions::Compose(*this, "", name, ZUNMachineText::ObjectNotMade);
        *out = made;
        if (constructor == ZUN_NO_CONSTRUCTOR)
            return nullptr;
        // The constructor gets one argument, a reference to the new object, which it sees as its
        // first variable. The reference is released once the call is back.
        EPtrArray self;
        ZUNReference* reference = ZUNObjectInstructions::NewReference(*this, made);
        self.Add(reference);
        const char* error = CallFunction(std::uint32_t(constructor), &self);
        ReleaseObject(reference);
        return error;
    }
    case typeReference:
        made = new ZUNReference;
        break;
    case typeArray:
    case typeHash: {
        // Works from the inside out: for an Array whose default element is a Hash of Integers, the
        // calls nest three deep and the Integer is made first. No container exists yet if its
        // element fails.
        ZUNObject* element = prototype->typeCode == typeArray
                                 ? static_cast<ZUNArray*>(prototype)->defaultElement
                                 : static_cast<ZUNHash*>(prototype)->defaultElement;
        ZUNObject* madeElement = nullptr;
        if (element)
            if (const char* error = CreateFromPrototype(&madeElement, element))
                return error;
        // Only the default element carries over, and it may be null; elements the prototype holds
        // at the moment are not copied.
        if (prototype->typeCode == typeArray) {
            auto* array = new ZUNArray;
            array->SetDefaultElement(madeElement);
            made = array;
        } else {
            auto* hash = new ZUNHash;
            hash->SetDefaultElement(madeElement);
            made = hash;
        }
        break;
    }
    case typeInteger: {
        auto* from = static_cast<ZUNInteger*>(prototype);
        // Value and mask both come from the prototype, so a declared width is kept.
        made = new ZUNInteger(from->value, from->mask);
        break;
    }
    case typeReal:
        made = new ZUNReal(static_cast<ZUNReal*>(prototype)->value);
        break;
    case typeString:
        made = new ZUNString(static_cast<ZUNString*>(prototype)->text.GetBuffer());
        break;
    case typePointer:
        // Starts fresh, like the Reference above: what the prototype points to is not taken over.
        made = new ZUNPointer;
        break;
    default:
        return ZUNMachineText::InvalidTypeInfo;
    }
    *out = made;
    return made ? nullptr : ZUNMessage(ZUNMessageId::OutOfMemory);
}
