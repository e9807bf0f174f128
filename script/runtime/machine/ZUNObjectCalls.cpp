// The call instructions: obj.call (by name, on an object, as a tail call or a throw),
// obj.ex.call, obj.call.member, obj.call.pointer.pop and obj.call.native, with the argument
// popping and the jump into script code they share.
#include "runtime/EString.h"
#include "script/runtime/program/ZUNExecutionImage.h"
#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/machine/ZUNIntrinsics.h"
#include "script/runtime/object/ZUNMachineMessages.h"
#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/machine/ZUNObjectInstructions.h"
#include "script/runtime/values/ZUNArray.h"
#include "script/runtime/values/ZUNBuffer.h"
#include "script/runtime/values/ZUNHash.h"
#include "script/runtime/values/ZUNReal.h"
#include "script/runtime/values/ZUNString.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>
#include <typeinfo>

namespace {

// The high half of a script function's address as obj.call.pointer.pop takes it.
constexpr std::uint32_t kCodeAddressTag = 0x01000000u;

// The form of an obj.return right after the call being run, or -1 when none follows.
int FollowingReturnForm(const ZUNContext& c) {
    const std::uint64_t at = c.position;
    if (at + 1 >= c.image->codeSize || c.image->code[at] != opReturn)
        return -1;
    return c.image->code[at + 1];
}

std::string TypeNameOf(ZUNObject* object) {
    ZUNObject* target = ZUNReference::Follow(object);
    const char16_t* name = target ? target->GetTypeName() : nullptr;
    if (!name)
        return ZUNMachineText::UnknownTypeName;
    const EString narrow(name);
    return narrow.GetBuffer() ? narrow.GetBuffer() : "";
}

EObjArray<ZUNObject>& Arguments(ZUNContext& c) {
    return c.arguments.elements;
}

class IntrinsicBinder : public ZUNNativeBinder {
public:
    explicit IntrinsicBinder(int tag) : tag_(tag) {}
    const char* Call(ZUNContext* context, EPtrArray* arguments) override {
        return CallIntrinsicFunction(context, tag_, arguments);
    }

private:
    int tag_;
};

class ProgramBinder : public ZUNNativeBinder {
public:
    explicit ProgramBinder(ZUNProgramFunction function) : function_(function) {}
    const char* Call(ZUNContext* context, EPtrArray* arguments) override {
        return function_(context, arguments);
    }

private:
    ZUNProgramFunction function_;
};

class PluginBinder : public ZUNNativeBinder {
public:
    explicit PluginBinder(FARPROC function) : function_(function) {}
    const char* Call(ZUNContext* context, EPtrArray* arguments) override {
        return context->CallExternalFunction(function_, arguments);
    }

private:
    FARPROC function_;
};

// The binder for a native name: an intrinsic, a program function or a plug-in function;
// null for none.
std::unique_ptr<ZUNNativeBinder> BindNative(ZUNContext& c, const char16_t* name) {
    const int tag = FindIntrinsicFunction(name);
    if (tag >= 0)
        return std::make_unique<IntrinsicBinder>(tag);
    if (ZUNProgramFunction function = c.GetExternalFunction(name))
        return std::make_unique<ProgramBinder>(function);
    const EString narrow(name);
    if (FARPROC function = c.FindPluginFunction(narrow.GetBuffer()))
        return std::make_unique<PluginBinder>(function);
    return nullptr;
}

// The classes whose objects all answer a member name with the same index, numbered from 1
// (by their type code first, which answers most objects of other classes at once): the value
// classes, whose member tables are made once from fixed name lists. Plug-in objects,
// structures and script classes look their members up in tables that differ from object to
// object or change with the image, and have no number (0). The Array stays first:
// KeepsArrayPush counts on its number.
std::uint8_t FixedMemberClass(ZUNObject* object) {
    struct Fixed {
        ZUNObjectType code;
        const std::type_info* type;
    };
    static const Fixed kFixed[] = {
        {typeArray, &typeid(ZUNArray)},   {typeHash, &typeid(ZUNHash)},
        {typeString, &typeid(ZUNString)}, {typeInteger, &typeid(ZUNInteger)},
        {typeReal, &typeid(ZUNReal)},     {typeBuffer, &typeid(ZUNBuffer)}};
    for (std::uint8_t i = 0; i < std::size(kFixed); ++i)
        if (object->typeCode == kFixed[i].code)
            return typeid(*object) == *kFixed[i].type ? std::uint8_t(i + 1) : 0;
    return 0;
}

// The classes that decide the object's member lookup, as one number: its own class's, or for
// a plain reference (no pointer or other kind, whose own table comes first) 8 times its
// referent's. 0 for an object whose lookup a kept index cannot stand for.
std::uint8_t MemberClasses(ZUNObject* object) {
    if (object->typeCode != typeReference)
        return FixedMemberClass(object);
    if (typeid(*object) != typeid(ZUNReference))
        return 0;
    ZUNObject* target = static_cast<ZUNReference*>(object)->referent;
    return target ? std::uint8_t(8 * FixedMemberClass(target)) : 0;
}

} // namespace

const char* ZUNObjectInstructions::QueryMember(ZUNContext& c, ZUNObject* object,
                                               const char16_t* name, int* index,
                                               ZUNMemberSiteCache* cache) {
    const std::uint8_t classes = cache ? MemberClasses(object) : 0;
    if (classes && classes == cache->classes) {
        *index = cache->index;
        return nullptr;
    }
    if (cache && !classes)
        cache->classes = ZUNMemberSiteCache::kNever;
    if (const char* error = object->QueryMemberFunction(&c, index, name))
        return error;
    if (classes) {
        cache->classes = classes;
        cache->index = *index;
    }
    return nullptr;
}

// Starts a cache line, as do the other functions every call runs (CallMember,
// BindMemberObject, ReleaseObject, the run loop): where they fell against 64-byte lines
// moved the member-call row by 7 % between builds that ran the same instructions.
[[gnu::aligned(64)]] const char* ZUNObjectInstructions::PopArguments(ZUNContext& c,
                                                                     std::int32_t count) {
    EmptyArguments(c);
    if (count <= 0)
        return nullptr;
    // As many as lie above the innermost frame's base, in one sized list filled from its
    // end (the first popped last); a count beyond them leaves those and fails.
    const ZUNStack::ENamespace* frame = c.stack.frames.PeekFromTop(0);
    const std::int64_t above =
        std::int64_t(c.stack.elements.GetCount()) - (frame ? std::int64_t(frame->base) : 0);
    const std::int64_t taken = std::max<std::int64_t>(0, std::min<std::int64_t>(count, above));
    constexpr std::int64_t kFew = 8;
    if (taken <= kFew) {
        // The usual few go through a buffer of their own and are appended in order.
        ZUNObject* popped[kFew];
        for (std::int64_t i = 0; i < taken; ++i)
            popped[i] = c.stack.PopObject();
        for (std::int64_t i = taken - 1; i >= 0; --i)
            if (Arguments(c).Add(popped[i]) < 0) {
                for (; i >= 0; --i)
                    c.ReleaseObject(popped[i]);
                return ZUNMessage(ZUNMessageId::OutOfMemory);
            }
    } else {
        if (Arguments(c).SetSize(unsigned(taken)) != 0)
            return ZUNMessage(ZUNMessageId::OutOfMemory);
        for (std::int64_t i = taken - 1; i >= 0; --i)
            Arguments(c).SetAt(unsigned(i), c.stack.PopObject());
    }
    return taken == count ? nullptr : ZUNMachineText::ArgumentsMissing;
}

const char* ZUNObjectInstructions::JumpToFunction(ZUNContext& c, std::uint32_t to) {
    if (const char* error = Push(c, NewInteger(c, c.position)))
        return error;
    c.position = to;
    c.FlagCurrentFrame();
    return nullptr;
}

const char* ZUNObjectInstructions::Call(ZUNContext& c) {
    ZUNCodeReader in = Operands(c);
    const std::uint8_t kind = Byte(in);
    const std::int32_t count = Int32(in);
    const char16_t* name = Text(c, in);
    const int form = FollowingReturnForm(c);
    if (const char* error = PopArguments(c, count))
        return error;
    // The thrown values outlive the frames that unwinding leaves, as a tail call's do.
    if (form == returnThrow) {
        if (const char* error = CopyLocalArguments(c))
            return error;
        return c.ThrowException();
    }
    // A call on "this" runs as an ordinary call: the frames a tail call would drop hold
    // "this". The obj.return.leave after it then returns its value.
    if (form == returnLeave && kind != receiverThis)
        return TailCall(c, kind, name);
    return CallOnObject(c, kind, name);
}

// The callee takes over the caller's return address as it stands, so that a stopping
// address keeps its meaning and a loop of tail calls leaves the stack as it found it.
// Arguments that name locals of the frames about to go become copies of their values.
const char* ZUNObjectInstructions::CopyLocalArguments(ZUNContext& c) {
    for (unsigned i = 0; i < Arguments(c).GetCount(); ++i) {
        ZUNHeld<> argument = c.Hold(static_cast<ZUNObject*>(Arguments(c).GetAt(i)));
        const char* error = CopyLocal(c, argument);
        Arguments(c).SetAt(i, argument.release()); // back into its slot, copied or not
        if (error)
            return error;
    }
    return nullptr;
}

const char* ZUNObjectInstructions::TailCall(ZUNContext& c, std::uint8_t kind,
                                            const char16_t* name) {
    if (const char* error = CopyLocalArguments(c))
        return error;
    UnwindToCaller(c);
    ZUNObject* returnAddress = Top(c);
    if (returnAddress && returnAddress->typeCode != typeInteger) {
        Pop(c);
        return ZUNMachineText::InvalidReturnAddress;
    }
    // The frame that made the call is marked again for the callee's return; without one the
    // callee's value becomes the context's result.
    c.FlagCurrentFrame();
    const ZUNFunctionLocation* function =
        kind == receiverFirstArgument ? nullptr : c.image->FindFunction(name);
    if (!function)
        return CallOnObject(c, kind, name);
    c.position = function->address;
    return nullptr;
}

const char* ZUNObjectInstructions::CallOnObject(ZUNContext& c, std::uint8_t kind,
                                                const char16_t* name, ZUNMemberSiteCache* cache) {
    ZUNObject* object = nullptr;
    if (kind == receiverFirstArgument) {
        if (Arguments(c).GetCount() == 0)
            return Compose(c, ZUNMachineText::MemberCallHead, name,
                           ZUNMachineText::MemberCallWithoutThis);
        object = static_cast<ZUNObject*>(Arguments(c).GetAt(0));
    } else if (kind == receiverThis) {
        if (ZUNObject* self = ThisObject(c)) {
            ZUNHeld<> reference = c.Hold<ZUNObject>(NewReference(c, self));
            if (!reference || Arguments(c).InsertAt(0, reference.get()) < 0)
                return ZUNMessage(ZUNMessageId::OutOfMemory);
            object = reference.release(); // into the argument list
        }
    }
    if (!object)
        return c.FindFunction(name);
    int index = 0;
    if (QueryMember(c, object, name, &index, cache)) {
        if (kind == receiverFirstArgument)
            return Compose(c, (TypeNameOf(object) + "::").c_str(), name,
                           ZUNMachineText::MemberNotFound);
        Arguments(c).RemoveAt(0);
        c.ReleaseObject(object);
        return c.FindFunction(name);
    }
    const std::uint32_t before = c.position;
    if (const char* error = object->CallMemberFunction(&c, index, &Arguments(c)))
        return MemberCallFailed(c, object, name, error);
    // A member written in script moved the position and binds the arguments itself.
    if (c.position == before)
        EmptyArguments(c);
    return nullptr;
}

const char* ZUNObjectInstructions::MemberCallFailed(ZUNContext& c, ZUNObject* object,
                                                    const char16_t* name, const char* error) {
    const std::string tail = std::string(ZUNMachineText::MemberCallFailed) + error;
    return Compose(c, (TypeNameOf(object) + "::").c_str(), name, tail.c_str());
}

bool ZUNObjectInstructions::PushInPlace(ZUNContext& c, ZUNObject* receiver, ZUNObject* argument,
                                        const char16_t* name, const ZUNMemberSiteCache& member,
                                        bool answer, const char** message) {
    if (!KeepsArrayPush(receiver, member))
        return false;
    EmptyArguments(c);
    const char* error = nullptr;
    if (!static_cast<ZUNArray*>(receiver)->PushCopy(&c, argument, answer, &error))
        return false;
    *message = error ? MemberCallFailed(c, receiver, name, error) : nullptr;
    return true;
}

const char* ZUNObjectInstructions::ExCall(ZUNContext& c) {
    ZUNCodeReader in = Operands(c);
    const std::int32_t count = Int32(in);
    const std::uint8_t operation = Byte(in);
    const std::uint8_t target = Byte(in);
    if (const char* error = PopArguments(c, count))
        return error;
    if (operation != 0)
        return ZUNMachineText::UnsupportedCall;
    if (target == exCallName)
        return c.FindFunction(Text(c, in));
    if (target == exCallAddress)
        return JumpToFunction(c, std::uint32_t(Int32(in)));
    return ZUNMachineText::UnsupportedCallTarget;
}

// The first argument is bound to the object the record names, as a reference carrying the
// record's view of it.
// Starts a cache line (see PopArguments).
[[gnu::aligned(64)]] const char*
ZUNObjectInstructions::BindMemberObject(ZUNContext& c, const ZUNFunctionReference& record) {
    auto* first = static_cast<ZUNObject*>(Arguments(c).GetAt(0));
    ZUNReference* self = nullptr;
    if (first->typeCode == typeReference) {
        self = static_cast<ZUNReference*>(first);
        if (self->referent != record.cast.object)
            self->SetReferent(record.cast.object, &c);
    } else {
        ZUNHeld<ZUNReference> made = ZUNReferencePool::Allocate(&c);
        if (!made)
            return ZUNMessage(ZUNMessageId::OutOfMemory);
        // A temporary that is the record's object itself lives on in the reference.
        if (record.cast.object == first) {
            made->TakeOver(first);
        } else {
            made->SetReferent(record.cast.object, &c);
            c.ReleaseObject(first);
        }
        self = made.release();
        Arguments(c).SetAt(0, self);
    }
    // Words of a reference in this context's argument list, which only this thread
    // reaches; referrer-list walks never read them, so they need no lock.
    self->offset = record.cast.variableBase;
    self->length = record.cast.variableCount;
    self->functionBase = record.cast.functionBase;
    return nullptr;
}

// Starts a cache line (see PopArguments).
[[gnu::aligned(64)]] const char* ZUNObjectInstructions::CallMember(ZUNContext& c) {
    ZUNCodeReader in = Operands(c);
    const std::int32_t count = Int32(in);
    Int32(in); // the class index: the object knows its class
    const std::int32_t member = Int32(in);
    if (const char* error = PopArguments(c, count))
        return error;
    if (Arguments(c).GetCount() == 0)
        return ZUNMachineText::ArgumentsMissing;
    ZUNFunctionReference record{};
    auto* first = static_cast<ZUNObject*>(Arguments(c).GetAt(0));
    if (const char* error = first->GetFunctionReference(&c, &record, member))
        return error;
    if (!record.cast.object)
        return ZUNMachineText::ThisNotFound;
    if (const char* error = BindMemberObject(c, record))
        return error;
    switch (record.kind) {
    case functionNative:
        return record.cast.object->CallMemberFunction(&c, record.function, &Arguments(c));
    case functionScript:
        return JumpToFunction(c, std::uint32_t(record.function));
    default:
        return nullptr;
    }
}

// The class whose function table a native member call indexes: the object's own, else the
// image's class by index, or the class of the object's type when that one derives from it.
const char* ZUNObjectInstructions::NativeMemberClass(ZUNContext& c, ZUNObject* object,
                                                     std::int32_t classIndex, ZUNClassInfo** out) {
    if (object->classInfo) {
        *out = object->classInfo;
        return nullptr;
    }
    ZUNClassInfo* info = c.image->GetClassInfo(classIndex);
    if (!info)
        return ZUNMachineText::NativeMemberWithoutClass;
    const char16_t* typeName = object->GetTypeName();
    if (typeName && info->fullName.GetBuffer() &&
        std::u16string_view(typeName) != info->fullName.GetBuffer()) {
        ZUNClassInfo* derived = c.image->FindClassInfo(typeName);
        if (!derived)
            return ZUNMachineText::NativeMemberWithoutDerived;
        if (!derived->FindCastEntry(info->fullName.GetBuffer()))
            return ZUNMachineText::NativeMemberNotDerived;
        info = derived;
    }
    object->classInfo = info;
    *out = info;
    return nullptr;
}

const char* ZUNObjectInstructions::CallNativeMember(ZUNContext& c) {
    ZUNCodeReader in = Operands(c);
    const std::int32_t count = Int32(in);
    const std::int32_t classIndex = Int32(in);
    const std::int32_t number = Int32(in);
    if (const char* error = PopArguments(c, count))
        return error;
    ZUNObject* object = Arguments(c).GetCount()
                            ? ZUNReference::Follow(static_cast<ZUNObject*>(Arguments(c).GetAt(0)))
                            : nullptr;
    if (!object)
        return ZUNMachineText::NativeMemberWithoutThis;
    ZUNClassInfo* info = nullptr;
    if (const char* error = NativeMemberClass(c, object, classIndex, &info))
        return error;
    const ZUNFunctionInfo* function =
        number >= 0 ? info->memberFunctions.GetAt(unsigned(number)) : nullptr;
    if (!function)
        return ZUNMachineText::FunctionInfoNotFound;
    // Native entries were bound to member indices when the image was attached.
    if (function->entryBlock.kind != functionNative)
        return ZUNMachineText::InvalidNativeMemberCall;
    return object->CallMemberFunction(&c, function->entryBlock.function, &Arguments(c));
}

const char* ZUNObjectInstructions::CallPointerPop(ZUNContext& c) {
    ZUNCodeReader in = Operands(c);
    ZUNHeld<> pointer = Pop(c);
    ZUNObject* target = ZUNReference::Follow(pointer.get());
    if (!target)
        return ZUNMachineText::FunctionPointerNotFound;
    if (const char* error = PopArguments(c, Int32(in)))
        return error;
    if (target->typeCode == typeString) {
        const EWideString* text = &static_cast<ZUNString*>(target)->text;
        const std::u16string name(text->GetBuffer() ? text->GetBuffer() : u"");
        pointer.reset();
        return c.FindFunction(name.c_str());
    }
    std::int64_t value = 0;
    if (const char* error = target->ConvertToInteger(&value))
        return error;
    pointer.reset();
    if (std::uint32_t(std::uint64_t(value) >> 32) != kCodeAddressTag)
        return ZUNMachineText::InvalidCallAddress;
    return JumpToFunction(c, std::uint32_t(value));
}

const char* ZUNObjectInstructions::CallNative(ZUNContext& c) {
    ZUNCodeReader in = Operands(c);
    const std::int32_t count = Int32(in);
    const std::int32_t number = Int32(in);
    if (const char* error = PopArguments(c, count))
        return error;
    if (number < 0)
        return ZUNMachineText::InvalidNativeCall;
    const auto index = std::size_t(number);
    if (index < c.nativeBinders.size() && c.nativeBinders[index])
        return c.nativeBinders[index]->Call(&c, &Arguments(c));
    const char16_t* name = index < c.image->nativeNames.GetCount()
                               ? c.image->nativeNames.GetName(unsigned(index))
                               : nullptr;
    if (!name)
        return ZUNMachineText::InvalidNativeCall;
    std::unique_ptr<ZUNNativeBinder> binder = BindNative(c, name);
    if (!binder)
        return ZUNMachineText::NativeNotFound;
    // Names come from the image's table, so the array stays as small as that table.
    if (c.nativeBinders.size() <= index)
        c.nativeBinders.resize(index + 1);
    c.nativeBinders[index] = std::move(binder);
    return c.nativeBinders[index]->Call(&c, &Arguments(c));
}
