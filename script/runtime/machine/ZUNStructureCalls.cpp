// A dynamic structure's member functions and operators are the image's script functions
// named after its type; calls to them go through the context.
#include "runtime/EString.h"
#include "runtime/EWideString.h"
#include "script/runtime/program/ZUNClassInfo.h"
#include "script/runtime/machine/ZUNContext.h"
#include "script/runtime/program/ZUNExecutionImage.h"
#include "script/runtime/program/ZUNInstructionSet.h"
#include "script/runtime/object/ZUNScriptEngine.h"
#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/values/ZUNString.h"
#include "script/runtime/program/ZUNStructure.h"

#include <mutex>

namespace {

struct OverloadName {
    const char16_t* suffix;
    ZUNMessageId failed;
};

OverloadName NameOf(ZUNOverload which) {
    switch (which) {
    case ZUNOverload::move:
        return {u"@Move", ZUNMessageId::MoveOverloadFailed};
    case ZUNOverload::unary:
        return {u"@UnaryOperate", ZUNMessageId::UnaryOverloadFailed};
    case ZUNOverload::operate:
        return {u"@Operate", ZUNMessageId::OperateOverloadFailed};
    default:
        return {u"@Compare", ZUNMessageId::CompareOverloadFailed};
    }
}

// A Reference from the pool to the whole object (none for a null object).
ZUNObject* ReferenceFor(ZUNContext* context, ZUNObject* object) {
    ZUNHeld<ZUNReference> reference = ZUNReferencePool::Allocate(context);
    if (reference)
        reference->SetReferent(object, context);
    return reference.release();
}

// Appends the object, or reports the allocation that failed.
bool Append(EPtrArray& list, ZUNHeld<> object) {
    if (!object || list.Add(object.get()) < 0)
        return false;
    object.release(); // into the list
    return true;
}

} // namespace

const ZUNFunctionLocation* ZUNStructure::FindTypeFunction(ZUNContextCore* context,
                                                          const char16_t* name) const {
    if (!context || !context->image)
        return nullptr;
    const EWideString key = EWideString(GetTypeName()) + EWideString(u"::") + EWideString(name);
    return context->image->FindFunction(key.GetBuffer());
}

const char* ZUNStructure::QueryMemberFunction(ZUNContextCore* context, int* function,
                                              const char16_t* name) {
    const ZUNFunctionLocation* found = FindTypeFunction(context, name);
    if (!found)
        return ZUNMessage(ZUNMessageId::StructureFunction);
    *function = static_cast<int>(found->address);
    return nullptr;
}

const char* ZUNStructure::CallMemberFunction(ZUNContextCore* core, int function, EPtrArray*) {
    ZUNContext* context = MachineOf(core);
    return EnterMemberFunction(context, function);
}

const char* EnterMemberFunction(ZUNContextCore* core, int function) {
    ZUNContext* context = MachineOf(core);
    if (const char* error =
            context->PushResult(ZUNIntegerPool::Allocate(context, context->position)))
        return error;
    context->position = static_cast<std::uint32_t>(function);
    const ZUNExecutionImage* image = context->image;
    if (!image || function < 0 || static_cast<std::uint32_t>(function) >= image->codeSize ||
        image->code[function] != opEnter)
        return ZUNMessage(ZUNMessageId::InvalidFunctionEntry);
    context->FlagCurrentFrame();
    return nullptr;
}

const char* ZUNStructure::CallOverload(ZUNContextCore* core, ZUNOverload which, int code,
                                       ZUNObject* other, int* result, bool* handled) {
    ZUNContext* context = MachineOf(core);
    *handled = false;
    const OverloadName name = NameOf(which);
    const ZUNFunctionLocation* found = classInfo ? nullptr : FindTypeFunction(context, name.suffix);
    if (!found)
        return nullptr;
    *handled = true;
    EObjArray<ZUNObject> arguments;
    ZUNInteger* compared = nullptr;
    bool built = Append(arguments, context->Hold(ReferenceFor(context, this)));
    if (which == ZUNOverload::compare) {
        ZUNHeld<ZUNInteger> made = ZUNIntegerPool::Allocate(context, 0);
        compared = made.get();
        built = built && compared && context->PushResult(std::move(made)) == nullptr &&
                Append(arguments, context->Hold(ReferenceFor(context, compared)));
    }
    if (which != ZUNOverload::move)
        built = built && Append(arguments, ZUNHeld<>(ZUNIntegerPool::Allocate(context, code)));
    if (which != ZUNOverload::unary)
        built = built && Append(arguments, context->Hold(ReferenceFor(context, other)));
    if (!built)
        return ZUNMessage(ZUNMessageId::OutOfMemory);
    if (const char* error = CallBackToHere(context, found->address, &arguments))
        return error;
    ZUNHeld<> returned = context->Hold(context->stack.PopObject());
    if (which == ZUNOverload::compare) {
        ZUNHeld<> back = context->Hold(context->stack.PopObject());
        if (back && back->typeCode == typeInteger)
            *result = static_cast<std::int32_t>(static_cast<ZUNInteger*>(back.get())->value);
    }
    return ExamineOverloadResult(context, which, returned.get(), other);
}

// An Integer other than 0 fails with the operator's text, a String that is not empty with
// its own text; anything else is success, and the operand is the callee's.
const char* ZUNStructure::ExamineOverloadResult(ZUNContextCore* core, ZUNOverload which,
                                                ZUNObject* returned, ZUNObject* other) {
    ZUNContext* context = MachineOf(core);
    if (returned && returned->typeCode == typeInteger && static_cast<ZUNInteger*>(returned)->value)
        return ZUNMessage(NameOf(which).failed);
    if (returned && returned->typeCode == typeString) {
        const EWideString& text = static_cast<ZUNString*>(returned)->text;
        if (text.GetLength() > 0) {
            context->errorText = EString(text.GetBuffer());
            if (context->errorText.GetLength() > 0)
                return context->errorText.GetBuffer();
        }
    }
    context->SetState(ZUN_STATE_RUNNING);
    if (which == ZUNOverload::move || which == ZUNOverload::operate)
        context->ReleaseObject(other);
    return nullptr;
}

const char* CallBackToHere(ZUNContextCore* core, std::uint32_t address, EPtrArray* arguments) {
    ZUNContext* context = MachineOf(core);
    // What the instruction still holds in the argument list (the values being thrown while
    // unwinding releases a frame's locals) waits beside the call, which empties the list.
    EObjArray<ZUNObject>& held = context->arguments.elements;
    EObjArray<ZUNObject> pending;
    if (pending.Copy(held) < 0)
        return ZUNMessage(ZUNMessageId::OutOfMemory);
    held.RemoveAll();
    // A negative return address stops the nested run where the function returns.
    const char* error = context->PushResult(ZUNIntegerPool::Allocate(
        context, -static_cast<std::int64_t>(context->position)));
    if (!error)
        error = context->CallFunction(address, arguments);
    held.DeleteAll();
    if (held.Copy(pending) < 0)
        return ZUNMessage(ZUNMessageId::OutOfMemory);
    pending.RemoveAll();
    return error;
}

ZUNContextCore* ZUNExecutionImage::GetContext() {
    auto* own = static_cast<ZUNContext*>(ownContext);
    if (!own) {
        own = new ZUNContext;
        if (ZUNContext* global = GetGlobalContext())
            own->environment = global->environment;
        own->Initialize(this, false);
        ownContext = own;
    }
    // A context that initialised with the image since laid the segments out again: the
    // own stack takes its segment back (the same one while it is still free).
    own->stackSegment = MapSegment(own->stackSegment, &own->stack.elements);
    return own;
}

// Destructors run on the image's own context when the releasing context has an image, so
// that they neither depend on nor disturb the state of the context that let go. The own
// context serves one thread at a time: while another thread's destructors run on it, the
// releasing context runs its own.
void RunClassDestructors(ZUNContextCore* core, ZUNObject* object, const ZUNClassInfo& classInfo,
                         ZUNReference* (*makeSelf)(ZUNContextCore*, const ZUNFunctionInfo&)) {
    std::unique_lock<std::recursive_mutex> own;
    if (core->image)
        own = std::unique_lock<std::recursive_mutex>(core->image->ownContextLock, std::try_to_lock);
    ZUNContext* context = MachineOf(own.owns_lock() ? core->image->GetContext() : core);
    const unsigned count = classInfo.destructors.GetCount();
    for (unsigned i = 0; i < count; ++i) {
        const auto* destructor = static_cast<ZUNFunctionInfo*>(classInfo.destructors.GetAt(i));
        ZUNHeld<ZUNReference> self = Own(makeSelf(context, *destructor));
        if (!self)
            break;
        const ZUNCastReference& cast = destructor->entryBlock.cast;
        self->SetReferent(object, context, cast.variableBase, cast.variableCount,
                          cast.functionBase);
        ZUNArray call;
        if (call.elements.Add(self.get()) < 0)
            break;
        self.release(); // the call's list holds it
        // Inside a run the destructor comes back to the releasing instruction; outside one (a
        // reset clearing the namespaces) it is the outermost call and simply ends.
        const auto address = static_cast<std::uint32_t>(destructor->entryBlock.function);
        if (context->state.load() == ZUN_STATE_RUNNING)
            CallBackToHere(context, address, &call.elements);
        else
            context->CallFunction(address, &call.elements);
        call.RemoveElements(context, 0, -1);
    }
}

void ZUNStructure::ClearContents(ZUNContextCore* core) {
    ZUNContext* context = MachineOf(core);
    if (classInfo && context)
        RunClassDestructors(context, this, *classInfo,
                            [](ZUNContextCore* c, const ZUNFunctionInfo&) {
                                return ZUNReferencePool::Allocate(c).release();
                            });
    ZUNArray::ClearContents(context);
}
