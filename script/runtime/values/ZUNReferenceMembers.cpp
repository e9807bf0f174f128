// The Reference's own script member functions, the dispatch that puts them in front of the
// referent's, and the native interface "ZUN_REFERENCE_INTERFACE".
#include "runtime/EnvironmentLock.h"
#include "script/runtime/object/ZUNContextCore.h"
#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/values/ZUNMemberDispatch.h"
#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/values/ZUNReference.h"
#include "script/runtime/object/ZUNStrTagArray.h"
#include "script/runtime/values/ZUNString.h"

#include <iterator>

// Positions are function numbers, in the order of kHandlers. These five take 0 to 4; the
// referent's functions are numbered from 5.
const char16_t* const g_ReferenceMemberNames[] = {
    u"GetType", u"SetReference", u"DetachReference", u"IsIdentity", u"Duplicate", nullptr,
};
ZUNStrTagArray* g_ReferenceMemberTable = nullptr;

namespace {

using Handler = const char* (*)(ZUNReference&, ZUNContextCore*, EPtrArray*);

// Callers can work with null: SetReference then unbinds, and IsIdentity compares with nothing.
ZUNObject* ArgumentOrNull(EPtrArray* arguments, unsigned index) {
    return static_cast<ZUNObject*>(arguments->GetAt(index));
}

// The reference a change lands on: temporaries in front of a reference are passed by,
// up to a reference variable.
ZUNReference& Innermost(ZUNReference& self) {
    // If self is a temporary in front of variable V, and V refers to an object, the answer is V,
    // so the script's variable changes and not the temporary. A variable answers itself.
    ZUNReference* reference = &self;
    while (!reference->variableMark && reference->referent &&
           reference->referent->typeCode == typeReference)
        reference = static_cast<ZUNReference*>(reference->referent);
    return *reference;
}

const char* PushEmptyReference(ZUNContextCore* context) {
    return context->PushResult(ZUNReferencePool::Allocate(context));
}

const char* NoArguments(EPtrArray* arguments) {
    return ZUNContextCore::VerifyArgumentCount(arguments, ZUN_NO_ARGUMENT, ZUN_EXACT_COUNT);
}

const char* OptionalArgument(EPtrArray* arguments) {
    return ZUNContextCore::VerifyArgumentCount(arguments, ZUN_NO_ARGUMENT, ZUN_ONE_ARGUMENT);
}

const char* GetType(ZUNReference& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = NoArguments(arguments))
        return error;
    ZUNReference* reference = &self;
    // Goes past variables as well, down to the last reference, because the type asked for is that
    // of the plain object. A chain that ends in nothing is not an error.
    while (reference->referent && reference->referent->typeCode == typeReference)
        reference = static_cast<ZUNReference*>(reference->referent);
    const char16_t* name = reference->referent ? reference->referent->GetTypeName() : u"";
    return context->PushResult(new ZUNString(name));
}

// True when the target's chain passes through the reference: pointing the reference there
// would close a loop that no walk along the chain ever leaves.
bool ChainReaches(const ZUNObject* target, const ZUNReference* reference) {
    // Example: A refers to B, and B is to be set to A. The walk from A meets B, so the change is
    // refused; otherwise Follow would circle between the two. A plain or null target ends the walk
    // at once.
    while (target && target->typeCode == typeReference) {
        if (target == reference)
            return true;
        target = static_cast<const ZUNReference*>(target)->referent;
    }
    return false;
}

const char* SetReference(ZUNReference& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = OptionalArgument(arguments))
        return error;
    // The loop test below uses this reference and not self, since it is the one whose referent
    // changes.
    ZUNReference& inner = Innermost(self);
    ZUNObject* target = ArgumentOrNull(arguments, 1);
    // Aimed back at itself: it already refers to where the target leads.
    if (!ChainReaches(target, &inner))
        inner.SetReferent(target, context);
    // The result is 0 whether or not the referent was changed.
    return PushPooledInteger(context, 0);
}

const char* DetachReference(ZUNReference& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = NoArguments(arguments))
        return error;
    // TakeOwned unbinds the reference even when it owned nothing. Only an owned object goes to the
    // script; otherwise the result is an empty reference and the object stays with its owner.
    if (ZUNObject* owned = Innermost(self).TakeOwned())
        return context->PushResult(owned);
    return PushEmptyReference(context);
}

const char* IsIdentity(ZUNReference& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = OptionalArgument(arguments))
        return error;
    // Only the ends of the chains count. Two chains that both end in nothing compare as identical.
    const bool same =
        ZUNReference::Follow(ArgumentOrNull(arguments, 1)) == ZUNReference::Follow(&self);
    return PushPooledInteger(context, same ? ZUN_TRUE : ZUN_FALSE);
}

const char* Duplicate(ZUNReference& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = NoArguments(arguments))
        return error;
    // Copies the plain object even behind a variable, where ZUNReference::Duplicate would make
    // another reference to it.
    if (ZUNObject* target = ZUNReference::Follow(&self))
        return context->PushResult(target->Duplicate());
    return PushEmptyReference(context);
}

constexpr Handler kHandlers[] = {&GetType, &SetReference, &DetachReference, &IsIdentity,
                                 &Duplicate};
static_assert(std::size(kHandlers) + 1 == std::size(g_ReferenceMemberNames),
              "one handler per member name");
// QueryMemberFunction adds this count and CallMemberFunction subtracts it. A handler added without
// raising it would fall into the numbers of the referent's functions.
static_assert(std::size(kHandlers) == ZUNReference::kOwnFunctionCount);

ZUNReference* OwnerOf(ZUN_REFERENCE_INTERFACE* table) {
    return static_cast<ZUNReference*>(GetValueInterfaceOwner(table));
}

// Answers null both when the chain ends in nothing and when the object has no interface block.
ZUN_OBJECT* InterfaceGetReferent(ZUN_REFERENCE_INTERFACE* table) {
    ZUNObject* target = ZUNReference::Follow(OwnerOf(table));
    ZUNInterfaceBlock* block = target ? target->GetObjectInterface() : nullptr;
    return block ? &block->table : nullptr;
}

// The object that stands two words in front of a host table, as ZUNInterfaceBlock
// places it.
template <class Owner> Owner* OwnerInFrontOf(void* table) {
    if (!table)
        return nullptr;
    // Steps back from the table to the start of its block and reads the owner pointer stored
    // there. This holds only for a table inside a ZUNInterfaceBlock, and the type of the owner is
    // taken on trust from the caller.
    return *reinterpret_cast<Owner**>(static_cast<char*>(table) -
                                      offsetof(ZUNInterfaceBlock, table));
}

void InterfaceSetReferent(ZUN_REFERENCE_INTERFACE* table, ZUN_OBJECT* target, void* contextTable) {
    // A null target unbinds the reference. With a null context, an object it owned is deleted
    // without being cleared through a context first.
    OwnerOf(table)->SetReferent(OwnerInFrontOf<ZUNObject>(target),
                                OwnerInFrontOf<ZUNContextCore>(contextTable));
}

} // namespace

const char* ZUNReference::QueryMemberFunction(ZUNContextCore* context, int* function,
                                              const char16_t* name) {
    // Own names are looked up first, so they hide equal names of the referent and are found even
    // when there is none.
    const int own = g_ReferenceMemberTable ? g_ReferenceMemberTable->Find(name) : -1;
    if (own >= 0) {
        *function = own;
        return nullptr;
    }
    if (!referent)
        return ZUNMessage(ZUNMessageId::NoReferentFunction);
    const char* error = referent->QueryMemberFunction(context, function, name);
    // The referent's function 2 becomes 7 here. Each further reference in the chain adds 5 again,
    // giving 12, and CallMemberFunction takes the 5 off at each step on the way down.
    if (!error)
        *function += kOwnFunctionCount;
    return error;
}

const char* ZUNReference::GetFunctionReference(ZUNContextCore* context, ZUNFunctionReference* out,
                                               int function) {
    if (!referent)
        return ZUNMessage(ZUNMessageId::NoReferentFunction);
    // Shifted by the base that SetReferent stored: with functionBase 4, function 1 asks the
    // referent for 5. The count of own functions plays no part here.
    return referent->GetFunctionReference(context, out, function + functionBase);
}

const char* ZUNReference::GetFunctionReferenceByName(ZUNContextCore* context,
                                                     ZUNFunctionReference* out,
                                                     const char16_t* name) {
    if (!referent)
        return ZUNMessage(ZUNMessageId::NoReferentFunction);
    // A name needs no shift, so functionBase is not used.
    return referent->GetFunctionReferenceByName(context, out, name);
}

const char* ZUNReference::CallMemberFunction(ZUNContextCore* context, int function,
                                             EPtrArray* arguments) {
    // Own functions run without a referent, which is what lets SetReference bind an empty
    // reference.
    if (function >= 0 && function < kOwnFunctionCount)
        return kHandlers[function](*this, context, arguments);
    if (!referent)
        return ZUNMessage(ZUNMessageId::NoReferentFunction);
    return referent->CallMemberFunction(context, function - kOwnFunctionCount, arguments);
}

void* ZUNReference::GetInterface(const char16_t* name) {
    // The name is compared without regard to case; other names go to the base class.
    if (WideStringCompareNoCase(name, u"ZUN_REFERENCE_INTERFACE") != 0)
        return ZUNObject::GetInterface(name);
    // The owner is how the table functions find their way back to this reference. The block is a
    // member, so the returned table lives only as long as the reference does; filling it again on
    // a later request writes the same values.
    referenceInterface.owner = this;
    referenceInterface.table = {&InterfaceGetReferent, &InterfaceSetReferent};
    return &referenceInterface.table;
}
