// Name spaces and returns: obj.enter with its declarations (each binds the next argument)
#include "script/runtime/machine/ZUNHotCode.h"
// and the try form, obj.leave, obj.return and obj.ex.return, and the unwinding they share
// with the calls.
#include "script/runtime/program/ZUNExecutionImage.h"
#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/object/ZUNMachineMessages.h"
#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/machine/ZUNObjectInstructions.h"
#include "script/runtime/values/ZUNReal.h"
#include "script/runtime/values/ZUNString.h"

#include <string>
#include <string_view>

namespace {

// Takes the first argument out of the list; null when there is none.
ZUNObject* TakeArgument(ZUNContext& c) {
    if (c.arguments.elements.GetCount() <= 1)
        return static_cast<ZUNObject*>(c.arguments.elements.PopLast());
    auto* first = static_cast<ZUNObject*>(c.arguments.elements.GetAt(0));
    c.arguments.elements.RemoveAt(0);
    return first;
}

bool IsThisName(const char16_t* name) {
    return name && std::u16string_view(name) == u"this";
}

// A declared variable of the same type as the argument's target takes the value itself, so
// that an Integer keeps its own width; false when the types differ.
bool CopySameType(ZUNObject* variable, ZUNObject* target) {
    if (variable->typeCode != target->typeCode)
        return false;
    switch (variable->typeCode) {
    case typeInteger: {
        auto* integer = static_cast<ZUNInteger*>(variable);
        integer->value =
            ZUNInteger::ApplyMask(static_cast<ZUNInteger*>(target)->value, integer->mask);
        return true;
    }
    case typeReal:
        static_cast<ZUNReal*>(variable)->value = static_cast<ZUNReal*>(target)->value;
        return true;
    case typeString:
        static_cast<ZUNString*>(variable)->text = static_cast<ZUNString*>(target)->text;
        return true;
    default:
        return false;
    }
}

// A value temporary that nothing else knows of: no referrer, no container, no class, no
// pending promotion. Bound to a variable of its own kind, it can be the variable itself.
bool IsBareValue(const ZUNObject* object, ZUNObjectType type) {
    return object && object->typeCode == type && !object->firstReferrer && !object->parent &&
           !object->classInfo && !object->promotedResult && !object->interfaceBlock;
}

// A temporary reference straight to an object that is not a reference, holding nothing
// else: no owned object, pending element, position or variable mark.
bool IsPlainReference(const ZUNObject* object) {
    const auto* reference = static_cast<const ZUNReference*>(object);
    return reference->referent && reference->referent->typeCode != typeReference &&
           !reference->ownedObject && !reference->variableMark && !reference->container &&
           !reference->subscript && !reference->containerHold &&
           reference->storageClass == storageNothing && reference->subscriptPath.GetCount() == 0;
}

// The argument itself as the declared variable, when the declaration would make a fresh
// Integer, Real or Reference and copy the argument into it: the same value (for a
// reference, the same referent and view) in the object the copy would have sent back to
// the pool. Null when the declaration needs the general binding.
ZUNObject* AdoptArgument(ZUNContext& c, const ZUNDecodedDeclaration& declaration) {
    if (c.arguments.elements.GetCount() == 0)
        return nullptr;
    auto* given = static_cast<ZUNObject*>(c.arguments.elements.GetAt(0));
    switch (declaration.type) {
    case typeInteger:
    case typeInt64:
        if (!IsBareValue(given, typeInteger))
            return nullptr;
        // What a declared Integer is made with; the value passes through it unchanged.
        static_cast<ZUNInteger*>(given)->mask = ZUNIntegerMask::Integer;
        break;
    case typeReal:
    case typeFloat:
    case typeDouble:
        if (!IsBareValue(given, typeReal))
            return nullptr;
        break;
    case typeReference:
        // A plain temporary reference to an object (a member call's "this"): what a fresh
        // reference would become by taking over its referent and its view words.
        if (!IsBareValue(given, typeReference) || !IsPlainReference(given))
            return nullptr;
        break;
    default:
        return nullptr;
    }
    return TakeArgument(c);
}

// Binds one argument to a fresh declared variable; *variable may be replaced by the
// argument itself ("this" given as an object).
const char* BindArgument(ZUNContext& c, ZUNHeld<>& variable, ZUNHeld<> argument, bool mayBeThis) {
    if (mayBeThis && variable->typeCode == typeReference && argument->typeCode != typeReference) {
        variable = std::move(argument);
        return nullptr;
    }
    ZUNObject* target = ZUNReference::Follow(argument.get());
    if (!target && variable->typeCode == typeReference) {
        static_cast<ZUNReference*>(variable.get())->SetReferent(nullptr, &c);
        return nullptr;
    }
    if (target && CopySameType(variable.get(), target))
        return nullptr;
    if (const char* error = variable->Move(&c, argument.get()))
        return error;
    argument.release(); // the variable took it
    return nullptr;
}

} // namespace

void ZUNObjectInstructions::UnwindToCaller(ZUNContext& c) {
    c.stack.ReturnToCaller(&c);
}

bool ZUNObjectInstructions::IsLocalObject(ZUNContext& c, ZUNObject* object) {
    for (unsigned i = c.stack.frames.GetCount(); i-- > 0;) {
        const ZUNStack::ENamespace* frame = c.stack.frames.GetAt(i);
        if (!frame->name || frame->name[0] == u'\0')
            continue;
        for (unsigned slot = unsigned(frame->base); slot < c.stack.elements.GetCount(); ++slot)
            if (c.stack.elements.GetAt(slot) == object)
                return true;
        return false;
    }
    return false;
}

const char* ZUNObjectInstructions::CopyLocal(ZUNContext& c, ZUNHeld<>& value) {
    if (value->typeCode != typeReference)
        return nullptr;
    ZUNObject* referent = static_cast<ZUNReference*>(value.get())->referent;
    if (!referent || !IsLocalObject(c, referent))
        return nullptr;
    ZUNObject* copy = referent->Duplicate();
    if (!copy)
        return ZUNMessage(ZUNMessageId::OutOfMemory);
    value = c.Hold(copy);
    return nullptr;
}

void ZUNObjectInstructions::ReadDeclaration(ZUNContext& c, ZUNCodeReader& in,
                                            ZUNDecodedDeclaration* out) {
    out->type = Byte(in);
    if (out->type == typeClassIndex)
        out->classIndex = Int32(in);
    else if (out->type == typeObject)
        out->typeName = Text(c, in);
    out->name = Text(c, in);
}

const char* ZUNObjectInstructions::Enter(ZUNContext& c) {
    ZUNCodeReader in = Operands(c);
    const char16_t* name = Text(c, in);
    const std::int32_t count = Int32(in);
    if (count != ZUN_ENTER_TRY)
        return EnterFrame(c, name, count, nullptr, &in);
    if (const char* error = c.stack.PushNamespace(name))
        return error;
    ZUNStack::ENamespace* frame = c.stack.frames.PeekFromTop(0);
    if (Byte(in) != 0)
        return ZUNMachineText::UndefinedExtendedNamespace;
    frame->handlerAddress = std::int32_t(c.position + std::uint32_t(Int32(in)));
    frame->flags |= ZUNStack::ENamespace::kHandlerRegistered;
    return nullptr;
}

ZUN_HOT_CODE("20") const char* ZUNObjectInstructions::EnterFrame(ZUNContext& c, const char16_t* name,
                                              std::int32_t count,
                                              const ZUNDecodedDeclaration* decoded,
                                              ZUNCodeReader* in) {
    const bool function = name[0] != u'\0';
    if (const char* error =
            function ? c.stack.OpenFunctionFrame(name) : c.stack.PushNamespace(name))
        return error;
    for (std::int32_t i = 0; i < count; ++i) {
        ZUNDecodedDeclaration read;
        if (!decoded)
            ReadDeclaration(c, *in, &read);
        const ZUNDecodedDeclaration& declaration = decoded ? decoded[i] : read;
        if (ZUNObject* adopted = AdoptArgument(c, declaration)) {
            if (c.stack.AddNextVariable(declaration.name, adopted))
                continue;
            if (const char* error = c.stack.AddVariable(declaration.name, adopted)) {
                c.ReleaseObject(adopted);
                return error;
            }
            continue;
        }
        ZUNHeld<> variable;
        if (declaration.type == typeClassIndex) {
            ZUNClassInfo* info = c.image->GetClassInfo(declaration.classIndex);
            if (!info)
                return ZUNMachineText::InvalidClass;
            variable = c.Hold(c.CreateClassObject(info));
        } else {
            variable = c.Hold(c.CreateObject(declaration.type, declaration.typeName, nullptr));
        }
        if (!variable)
            return Compose(c, "", name, ZUNMachineText::ArgumentTypeMismatch);
        if (ZUNHeld<> argument = c.Hold(TakeArgument(c)))
            if (const char* error = BindArgument(c, variable, std::move(argument),
                                                 i == 0 && IsThisName(declaration.name)))
                return error;
        if (const char* error = c.stack.AddVariable(declaration.name, variable.get()))
            return error;
        variable.release(); // into the frame
    }
    if (function)
        EmptyArguments(c);
    return nullptr;
}

ZUN_HOT_CODE("21") const char* ZUNObjectInstructions::Leave(ZUNContext& c) {
    Operands(c);
    const char16_t* name = nullptr;
    const char* error = c.stack.PopNamespace(&name, &c);
    c.stack.UpdateFrameBase();
    return error;
}

ZUN_HOT_CODE("22") const char* ZUNObjectInstructions::FinishReturn(ZUNContext& c, ZUNHeld<> value) {
    UnwindToCaller(c);
    ZUNHeld<> returnAddress = Pop(c);
    if (!returnAddress) {
        // The outermost function: its value is the context's result.
        c.ReleaseObject(c.result);
        c.result = value.release();
        c.SetState(ZUN_STATE_STOPPED);
        return nullptr;
    }
    if (returnAddress->typeCode != typeInteger)
        return ZUNMachineText::InvalidReturnAddress;
    const std::int64_t to = static_cast<ZUNInteger*>(returnAddress.get())->value;
    returnAddress.reset();
    if (to < 0) {
        c.position = 0u - std::uint32_t(to);
        c.SetState(ZUN_STATE_STOPPED);
    } else {
        c.position = std::uint32_t(to);
    }
    return value ? Push(c, std::move(value)) : nullptr;
}

ZUN_HOT_CODE("23") const char* ZUNObjectInstructions::Return(ZUNContext& c) {
    ZUNCodeReader in = Operands(c);
    ZUNHeld<> value;
    if (Byte(in) != returnNoValue) {
        value = Pop(c);
        if (!value)
            return ZUNMachineText::ReturnValueMissing;
        if (const char* error = CopyLocal(c, value))
            return error;
    }
    return FinishReturn(c, std::move(value));
}

ZUN_HOT_CODE("24") const char* ZUNObjectInstructions::ExReturn(ZUNContext& c) {
    ZUNCodeReader in = Operands(c);
    ZUNHeld<> value;
    if (Byte(in) != 0) {
        value = Pop(c);
        if (!value)
            return ZUNMachineText::ReturnValueMissing;
    }
    return FinishReturn(c, std::move(value));
}
