/*
 * Keeps references and the objects they stand for linked in both directions, and passes value
 * operations on to the object. SetReferent, TakeOver and the constructor enter a reference in its
 * referent's list, Unlink takes it out, and Release decides by ownedObject whether the object
 * merely loses a referrer, passes to another owner or is deleted. Assignment goes through Move,
 * which writes into a pending container, forwards to the referent or binds an empty reference. The
 * list helpers do not lock, so their callers take the environment lock first.
 */
#include "script/runtime/values/ZUNReference.h"

#include <utility>

#include "runtime/EWideString.h"
#include "runtime/EnvironmentLock.h"
#include "script/runtime/object/ZUNContextCore.h"
#include "script/runtime/object/ZUNMessages.h"

// The type code is what Follow and the other chain walks test before they cast an object to
// ZUNReference.
ZUNReference::ZUNReference() {
    typeCode = typeReference;
}

// Refers to the target without owning it. AttachToReferent may move the referent further down the
// chain, so it need not equal the target afterwards.
ZUNReference::ZUNReference(ZUNObject* target) : ZUNReference() {
    if (!target)
        return;
    EnvironmentLockGuard guard;
    referent = target;
    AttachToReferent();
}

// There is no context here, so an owned object and a container hold are deleted and not given back
// through one.
ZUNReference::~ZUNReference() {
    Empty(nullptr);
}

void ZUNReference::Empty(ZUNContextCore* context) {
    // A reference with nothing linked or owned skips the lock.
    if (firstReferrer || referent || ownedObject) {
        EnvironmentLockGuard guard;
        // Must precede Release, which clears the referent that the referrers are handed to. Say T
        // owns X and R refers to T: R is first linked to X, then Release finds R in the list of X
        // and makes it the owner, so X survives T.
        ForwardReferrers();
        Release(context);
    }
    offset = 0;
    // A length of -1 means no limit; SizeOf clips only from 0 upwards.
    length = -1;
    functionBase = 0;
    container = nullptr;
    subscript = 0;
    // After the referent: a held temporary container may hold the referent itself.
    DropContainerHold(context);
}

void ZUNReference::DropContainerHold(ZUNContextCore* context) {
    // Without a context the hold is deleted.
    ZUNHeld<ZUNReference>(std::exchange(containerHold, nullptr), ZUNRelease{context});
}

bool ZUNReference::HoldContainer(ZUNObject* object, bool owned, ZUNContextCore* context) {
    // An owned object is held from the first step, so the early return below deletes it. An
    // unowned one leaves this holder empty.
    ZUNHeld<> given = Own(owned ? object : nullptr);
    ZUNHeld<ZUNReference> hold =
        context ? ZUNReferencePool::Allocate(context) : Own(new ZUNReference);
    if (!hold)
        return false;
    if (owned)
        hold->TakeOver(given.release());
    else
        hold->SetReferent(object, nullptr);
    // The old hold goes only once the new one is filled; a failed allocation has returned by then
    // and left the reference as it was.
    DropContainerHold(context);
    containerHold = hold.release();
    container = object;
    return true;
}

// Accepts null. The walk ends only because chains have no loops, so code that binds one reference
// to another must not close one.
ZUNObject* ZUNReference::Follow(ZUNObject* object) {
    while (object && object->typeCode == typeReference)
        object = static_cast<ZUNReference*>(object)->referent;
    return object;
}

void ZUNReference::SetReferent(ZUNObject* target, ZUNContextCore* context, std::int32_t newOffset,
                               std::int32_t newLength, std::int32_t base,
                               ZUNObject* containerObject, std::int32_t subscriptWord) {
    EnvironmentLockGuard guard;
    // Has to run while referent still names the old object, because Unlink finds the list head
    // through it.
    Release(context);
    referent = target;
    offset = newOffset;
    length = newLength;
    functionBase = base;
    container = containerObject;
    subscript = subscriptWord;
    // With a null target the reference stays out of all lists, but the container and subscript
    // stored above remain: this is how a pending element is described.
    if (target)
        AttachToReferent();
}

// No previous referrer means either the head of the list or no list at all; comparing with
// firstReferrer tells the two apart, so a second call changes nothing. Call it before referent is
// cleared, or the head would go on pointing at this reference.
void ZUNReference::Unlink() {
    if (previousReferrer)
        previousReferrer->nextReferrer = nextReferrer;
    else if (referent && referent->firstReferrer == this)
        referent->firstReferrer = nextReferrer;
    if (nextReferrer)
        nextReferrer->previousReferrer = previousReferrer;
    nextReferrer = nullptr;
    previousReferrer = nullptr;
}

void ZUNReference::Detach() {
    Unlink();
    referent = nullptr;
}

// The reference leaves the list first, so that a remaining firstReferrer can only be somebody
// else.
void ZUNReference::DetachAndRelease(ZUNContextCore* context) {
    ZUNObject* owned = ownedObject;
    ownedObject = nullptr;
    Unlink();
    referent = nullptr;
    if (!owned)
        return;
    if (owned->firstReferrer) {
        // Another referrer keeps the object alive and becomes its owner.
        owned->firstReferrer->ownedObject = owned;
        return;
    }
    // With a context the contents are cleared through it before the object goes; without one that
    // is left to the destructor.
    if (context)
        owned->ClearContents(context);
    // Runs under the environment lock. If the object is itself a bound reference, its destructor
    // takes the lock again through Empty, so the lock must allow the same thread to enter twice.
    delete owned;
}

void ZUNReference::Release(ZUNContextCore* context) {
    if (ownedObject)
        DetachAndRelease(context);
    else
        Detach();
}

// Needs a referent that is not null and a reference that is in no list.
void ZUNReference::AttachToReferent() {
    // A temporary reference is passed by: the chain ends at a reference variable or at
    // the innermost reference before the plain object.
    while (referent->typeCode == typeReference) {
        auto* next = static_cast<ZUNReference*>(referent);
        // Example: this refers to temporary T1, T1 to temporary T2, T2 to an Integer. T1 is passed
        // by because a reference follows it; T2 is kept because the Integer follows, so this is
        // linked to T2.
        if (next->variableMark || !next->referent || next->referent->typeCode != typeReference)
            break;
        referent = next->referent;
    }
    LinkTo(referent);
}

// Overwrites both links, so the reference must have been unlinked before. The newest referrer
// comes first and is therefore the first choice when DetachAndRelease looks for a new owner.
void ZUNReference::LinkTo(ZUNObject* object) {
    nextReferrer = object->firstReferrer;
    previousReferrer = nullptr;
    if (nextReferrer)
        nextReferrer->previousReferrer = this;
    object->firstReferrer = this;
}

void ZUNReference::ForwardReferrers() {
    while (ZUNReference* referrer = firstReferrer) {
        // The head moves on before LinkTo reuses nextReferrer for the other list; afterwards the
        // rest of this list would be out of reach.
        firstReferrer = referrer->nextReferrer;
        referrer->nextReferrer = nullptr;
        referrer->previousReferrer = nullptr;
        referrer->referent = referent;
        referrer->container = nullptr;
        referrer->subscript = 0;
        // Without a referent the referrers end up unlinked and referring to nothing.
        if (referent)
            referrer->LinkTo(referent);
    }
}

void ZUNReference::TakeOver(ZUNObject* object) {
    EnvironmentLockGuard guard;
    Release(nullptr);
    referent = object;
    ownedObject = object;
    // Linked directly and not through AttachToReferent, which could move the referent past a
    // temporary reference and away from ownedObject.
    if (object)
        LinkTo(object);
}

// Detaches in either case; null says that the reference did not own its referent. Other referrers
// stay linked to the object.
ZUNObject* ZUNReference::TakeOwned() {
    EnvironmentLockGuard guard;
    ZUNObject* owned = ownedObject;
    Unlink();
    referent = nullptr;
    ownedObject = nullptr;
    container = nullptr;
    subscript = 0;
    return owned;
}

ZUNReference* FindOwningReference(ZUNObject* object) {
    if (!object)
        return nullptr;
    EnvironmentLockGuard guard;
    for (ZUNReference* referrer = object->firstReferrer; referrer;
         referrer = referrer->nextReferrer)
        if (referrer->ownedObject == object)
            return referrer;
    return nullptr;
}

const char16_t* ZUNReference::GetTypeName() const {
    return u"Reference";
}

ZUNObject* ZUNReference::Duplicate() {
    // A temporary stands for its value, so the value is copied. A variable gets a second reference
    // to the same referent, which does not own it.
    if (referent && !variableMark)
        return referent->Duplicate();
    if (referent)
        return new ZUNReference(referent);
    ZUNHeld<ZUNReference> copy = Own(new ZUNReference);
    if (copy) {
        // Asked through PendingContainer because a held container may have gone, while the plain
        // pointer would still be set.
        copy->container = PendingContainer();
        copy->subscript = subscript;
        // The copy only refers to the container. When the hold cannot be made, the holder deletes
        // the half-made copy.
        if (containerHold && copy->container && !copy->HoldContainer(copy->container, false))
            return nullptr;
    }
    return copy.release();
}

const char* ZUNReference::Move(ZUNContextCore* context, ZUNObject* source) {
    // Comes first, since a pending element has no referent and would otherwise be bound to the
    // source instead of stored in its container.
    if (!referent && PendingContainer())
        return MoveIntoContainer(context, source);
    // The value changes inside the referent, so every reference to that object sees the
    // assignment.
    if (referent)
        return referent->Move(context, source);
    // An empty reference becomes the owner of a plain object; a null source leaves it empty.
    if (!source || source->typeCode != typeReference) {
        TakeOver(source);
        return nullptr;
    }
    auto* from = static_cast<ZUNReference*>(source);
    // Binds to the object at the end of the chain, because the source reference is released below.
    // If the chain ends in nothing, the pending container and subscript are carried over instead.
    if (ZUNObject* reached = Follow(from))
        SetReferent(reached, context, from->offset, from->length, from->functionBase);
    else
        SetReferent(from->referent, context, from->offset, from->length, from->functionBase,
                    from->container, from->subscript);
    // Only after SetReferent: if the source owned the object, this reference is already in the
    // object's list and can become its owner.
    context->ReleaseObject(source);
    return nullptr;
}

namespace {

// The reference that owns the object the source leads to: the first owner along the
// chain, else an owner among the referrers of the plain object reached.
ZUNReference* OwnerAlong(ZUNObject* source) {
    ZUNObject* walk = source;
    while (walk && walk->typeCode == typeReference) {
        auto* reference = static_cast<ZUNReference*>(walk);
        // An owner in the chain is preferred; the list of the plain object is searched only when
        // none was met.
        if (reference->ownedObject)
            return reference;
        walk = reference->referent;
    }
    return FindOwningReference(walk);
}

} // namespace

// The element is asked for again: it may exist by now. Otherwise it is made from the
// source: an owned value moves into the container (its owner keeps referring to it), an
// unowned one is copied, a plain object is stored itself.
const char* ZUNReference::MoveIntoContainer(ZUNContextCore* context, ZUNObject* source) {
    // Move has checked that there is a container, so it is used without a test.
    ZUNObject* const into = PendingContainer();
    const std::int32_t at = subscript;
    if (ZUNObject* element = into->GetElementAt(at)) {
        SetReferent(element, context);
        return element->Move(context, source);
    }
    ZUNObject* store = source;
    ZUNReference* owner = nullptr;
    ZUNHeld<> copy = Own<ZUNObject>(nullptr);
    // Only a bound reference is looked through. A plain object, null or an empty reference is
    // handed to the container as it is.
    if (source && source->typeCode == typeReference &&
        static_cast<ZUNReference*>(source)->referent) {
        owner = OwnerAlong(source);
        if (owner) {
            // Ownership is taken away before SetReferent, whose Release would otherwise find the
            // value still owned and could delete it.
            store = owner->TakeOwned();
            owner->SetReferent(store, context);
        } else {
            copy = Own(static_cast<ZUNReference*>(source)->referent->Duplicate());
            store = copy.get();
            if (!store)
                return ZUNMessage(ZUNMessageId::OutOfMemory);
        }
    }
    // The answer, not the object offered, becomes the new referent below.
    ZUNObject* stored = into->SetElementAt(at, store);
    if (!stored) {
        // Nothing was stored: the value goes back to where it came from.
        if (owner)
            owner->TakeOver(store);
        return ZUNMessage(ZUNMessageId::NoReferentElement);
    }
    copy.release(); // the container holds it
    // A source that was stored itself is now the element and must not be released; a reference it
    // was read from has done its work.
    if (store != source)
        context->ReleaseObject(source);
    SetReferent(stored, context);
    return nullptr;
}

// Needs a referent. Its pointer is cleared, so that one object at a time carries the result;
// through nested references it climbs one step per call.
void ZUNReference::TakePromotedResult() {
    if (ZUNObject* promoted = referent->promotedResult) {
        referent->promotedResult = nullptr;
        promotedResult = promoted;
    }
}

const char* ZUNReference::UnaryOperate(ZUNContextCore* context, int code) {
    if (!referent)
        return ZUNMessage(ZUNMessageId::NoReferentUnary);
    const char* error = referent->UnaryOperate(context, code);
    if (!error)
        TakePromotedResult();
    return error;
}

const char* ZUNReference::Operate(ZUNContextCore* context, int code, ZUNObject* operand) {
    if (!referent)
        return ZUNMessage(ZUNMessageId::NoReferentBinary);
    const char* error = referent->Operate(context, code, operand);
    if (!error)
        TakePromotedResult();
    return error;
}

const char* ZUNReference::Compare(ZUNContextCore* context, int* result, int code,
                                  ZUNObject* operand) {
    if (!referent)
        return ZUNMessage(ZUNMessageId::NoReferentCompare);
    // Identity is settled here by the ends of both chains, so references of different depth to one
    // object count as the same.
    if (code == compareNotSameObject || code == compareSameObject) {
        // With different objects and compareNotSameObject, same is false and the code test is
        // false; the two agree, so the result is ZUN_TRUE.
        const bool same = Follow(this) == Follow(operand);
        *result = same == (code == compareSameObject) ? ZUN_TRUE : ZUN_FALSE;
        return nullptr;
    }
    return referent->Compare(context, result, code, operand);
}

const char* ZUNReference::GetElementIndexByName(int* index, const char16_t* name) {
    if (!referent)
        return ZUNMessage(ZUNMessageId::NoReferentElement);
    return referent->GetElementIndexByName(index, name);
}

const char* ZUNReference::GetElementIndex(int* index, int elementSubscript) {
    if (!referent)
        return ZUNMessage(ZUNMessageId::NoReferentElement);
    // With offset 3, subscript 2 asks the referent for 5.
    return referent->GetElementIndex(index, elementSubscript + offset);
}

// The offset is not added here, as GetElementIndex has already put it into the index.
ZUNObject* ZUNReference::GetElementAt(int index) {
    return referent ? referent->GetElementAt(index) : nullptr;
}

ZUNObject* ZUNReference::SetElementAt(int index, ZUNObject* object) {
    return referent ? referent->SetElementAt(index, object) : nullptr;
}

const char* ZUNReference::ConvertToBoolean(int* out) {
    return referent ? referent->ConvertToBoolean(out) : ZUNObject::ConvertToBoolean(out);
}

const char* ZUNReference::SizeOf(std::int64_t* out) {
    if (!referent)
        return ZUNObject::SizeOf(out);
    std::int64_t size = 0;
    if (const char* error = referent->SizeOf(&size))
        return error;
    // A size of 10 with offset 3 leaves 7; a length of 4 then cuts it to 4, while -1 keeps the 7.
    size -= offset;
    if (length >= 0 && size > length)
        size = length;
    *out = size;
    return nullptr;
}

const char16_t* ZUNReference::TypeOf() const {
    return referent ? referent->TypeOf() : nullptr;
}

const char* ZUNReference::GetCastReference(ZUNCastReference* out, const char16_t* typeName) {
    return referent ? referent->GetCastReference(out, typeName)
                    : ZUNObject::GetCastReference(out, typeName);
}

const char* ZUNReference::ConvertToInteger(std::int64_t* out) {
    return referent ? referent->ConvertToInteger(out) : ZUNMessage(ZUNMessageId::NoReferentInteger);
}

const char* ZUNReference::ConvertToReal(double* out) {
    return referent ? referent->ConvertToReal(out) : ZUNMessage(ZUNMessageId::NoReferentReal);
}

const char* ZUNReference::ConvertToString(EWideString* out) {
    return referent ? referent->ConvertToString(out) : ZUNMessage(ZUNMessageId::NoReferentString);
}

void* ZUNReference::LockMemory(std::int32_t address, std::uint32_t size, int write) {
    return referent ? referent->LockMemory(address, size, write) : nullptr;
}

void ZUNReference::UnlockMemory(std::int32_t address, std::uint32_t size, void* pointer,
                                int write) {
    if (referent)
        referent->UnlockMemory(address, size, pointer, write);
}

ZUNMemoryBlock* ZUNReference::GetMemoryBlock(ZUNMemoryBlock* out) {
    return referent ? referent->GetMemoryBlock(out) : nullptr;
}

void ZUNReference::RelinkChildren() {
    // An object that is merely referred to has its parent elsewhere and is left alone.
    if (!ownedObject)
        return;
    ownedObject->RelinkChildren();
    ownedObject->parent = this;
    ownedObject->indexInParent = -1;
}

void ZUNReference::ReleaseAllReference(ZUNContextCore* context) {
    {
        // The block ends the lock before the base class goes on with its own release.
        EnvironmentLockGuard guard;
        ForwardReferrers();
        Release(context);
    }
    container = nullptr;
    subscript = 0;
    ZUNObject::ReleaseAllReference(context);
}

void ZUNReference::DetachReferrers(ZUNObject* object) {
    ZUNReference* reference = this;
    while (reference && reference->referent == object) {
        // Read before Unlink, which clears nextReferrer.
        ZUNReference* next = reference->nextReferrer;
        reference->Unlink();
        reference->referent = nullptr;
        reference->container = nullptr;
        reference->subscript = 0;
        reference = next;
    }
}

void ZUNReference::ClearContents(ZUNContextCore* context) {
    Empty(context);
    // The mark goes too, so that a reference used again starts as a temporary, which the chain
    // walks may pass by.
    variableMark = false;
}

// The base object's, here beside the references it hands the object's list to.
void ZUNObject::DetachReferrers(ZUNObject* object) {
    if (firstReferrer)
        firstReferrer->DetachReferrers(object);
    firstReferrer = nullptr;
}
