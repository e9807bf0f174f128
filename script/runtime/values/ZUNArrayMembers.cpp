// The Array's script member functions and its native interface "ZUN_ARRAY_INTERFACE".
// Entry 0 of the argument list is the Array, script arguments follow; each result is
// pushed onto the object stack.
#include "runtime/EWideString.h"
#include "script/runtime/values/ZUNArray.h"
#include "script/runtime/values/ZUNMemberDispatch.h"
#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/values/ZUNReference.h"

#include <iterator>

// Runs the script calls on an Array and offers similar operations to native callers.
// QueryMemberFunction turns a name into an index, CallMemberFunction passes that index to
// CallMember along with kHandlers, and the chosen handler checks its arguments, works on elements
// and pushes one result. A null return means success; anything else is the error. Native callers
// get a function table from GetInterface, whose functions find their Array again through OwnerOf.
// Ownership runs through all of it: an object that becomes an element must leave the argument
// list, and MakeElement reports through taken when that is due.
const char16_t* const g_ArrayMemberNames[] = {
    u"GetLength", u"IsEmpty", u"Find",   u"Swap",  u"Push", u"Pop",
    u"Insert",    u"Remove",  u"Detach", u"Merge", nullptr,
};
ZUNStrTagArray* g_ArrayMemberTable = nullptr;

namespace {

using Handler = const char* (*)(ZUNArray&, ZUNContextCore*, EPtrArray*);

// A count in range passes here without the call; the reader composes the refusal.
const char* Arguments(EPtrArray* arguments, unsigned min, unsigned max) {
    // The count includes entry 0, the Array itself, and is compared with the bounds as it stands.
    // With ZUN_EXACT_COUNT as max, only a count equal to min passes.
    const unsigned count = arguments->GetCount();
    if (count >= min && count <= (max == ZUN_EXACT_COUNT ? min : max))
        return nullptr;
    return ZUNContextCore::VerifyArgumentCount(arguments, min, max);
}

const char* GetLength(ZUNArray& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Arguments(arguments, ZUN_NO_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    return PushNewInteger(context, self.elements.GetCount());
}

const char* IsEmpty(ZUNArray& self, ZUNContextCore* context, EPtrArray* arguments) {
    std::int32_t index = 0;
    if (const char* error = Arguments(arguments, ZUN_ONE_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    if (const char* error = ZUNContextCore::GetIntegerArgument(&index, arguments, 1, 0))
        return error;
    // Empty means a null slot at this index, not an Array without elements.
    const bool empty = !self.elements.GetAt(static_cast<unsigned>(index));
    return PushNewInteger(context, empty ? ZUN_TRUE : ZUN_FALSE);
}

// An element whose comparison fails is passed over.
const char* Find(ZUNArray& self, ZUNContextCore* context, EPtrArray* arguments) {
    std::int32_t start = 0;
    if (const char* error = Arguments(arguments, ZUN_ONE_ARGUMENT, ZUN_TWO_ARGUMENTS))
        return error;
    if (const char* error = ZUNContextCore::GetIntegerArgument(&start, arguments, 2, 0))
        return error;
    ZUNObject* value = RawArgument(arguments, 1);
    std::int64_t found = -1;
    // A value that leads to no object matches nothing, so the answer stays -1 and no element is
    // compared.
    if (ZUNReference::Follow(value)) {
        // A negative start turns into a huge unsigned number, so the loop does not run and -1 is
        // answered. With the elements 5, 7, 5, a search for 5 from index 1 answers 2.
        for (unsigned i = static_cast<unsigned>(start); i < self.elements.GetCount(); ++i) {
            ZUNObject* element = self.elements.GetAt(i);
            int truth = ZUN_FALSE;
            // Compare returns null on success and leaves its verdict in truth, so both are tested.
            // Null slots are skipped before the call.
            if (element && !element->Compare(context, &truth, compareEqual, value) && truth) {
                found = i;
                break;
            }
        }
    }
    return PushPooledInteger(context, found);
}

// Indices at or past the count are refused and nothing changes.
const char* Swap(ZUNArray& self, ZUNContextCore* context, EPtrArray* arguments) {
    std::int32_t a = 0, b = 0;
    if (const char* error = Arguments(arguments, ZUN_TWO_ARGUMENTS, ZUN_EXACT_COUNT))
        return error;
    if (const char* error = ZUNContextCore::GetIntegerArgument(&a, arguments, 1, 0))
        return error;
    if (const char* error = ZUNContextCore::GetIntegerArgument(&b, arguments, 2, 0))
        return error;
    // Negative indices need no test of their own: -1 becomes 4294967295, which lies past the
    // count.
    self.elements.Exchange(static_cast<unsigned>(a), static_cast<unsigned>(b));
    return PushNewInteger(context, 0);
}

// Whether the elements are references to their values (the default element is one).
bool ElementsAreReferences(const ZUNArray& self) {
    return self.defaultElement && self.defaultElement->typeCode == typeReference;
}

// Whether MakeElement takes the argument itself as the element.
bool TakesAsElement(const ZUNArray& self, const ZUNObject* value) {
    return value->typeCode != typeReference && !ElementsAreReferences(self);
}

// The element made from the argument at `index` goes to `at`; one that cannot be stored
// goes back to the context.
const char* StoreMadeElement(ZUNArray& self, ZUNContextCore* context, EPtrArray* arguments,
                             unsigned index, unsigned at) {
    // taken must be acted on before anything else can fail. Once the argument has become the
    // element, or is owned by it, leaving it in the list would give it two owners.
    bool taken = false;
    ZUNObject* element = self.MakeElement(context, RawArgument(arguments, index), &taken);
    if (taken)
        arguments->SetAt(index, nullptr);
    if (!element)
        return ZUNMessage(ZUNMessageId::OutOfMemory);
    // A push at the end takes the buffer's inline path.
    const unsigned count = self.elements.GetCount();
    // InsertAt shifts the later elements up, Add appends, and SetAt serves a position past the
    // end. Add reports failure with a negative number while the other two use nonzero, so its
    // answer is converted to 0 or 1.
    const int stored = at < count    ? self.elements.InsertAt(at, element)
                       : at == count ? (self.elements.Add(element) < 0 ? 1 : 0)
                                     : self.elements.SetAt(at, element);
    if (stored != 0) {
        context->ReleaseObject(element);
        return ZUNMessage(ZUNMessageId::OutOfMemory);
    }
    return nullptr;
}

const char* Push(ZUNArray& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Arguments(arguments, ZUN_ONE_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    ZUNObject* value = RawArgument(arguments, 1);
    // The null test must come first, since TakesAsElement and MakeElement both read the value's
    // type code.
    if (!value)
        return ZUNMessage(ZUNMessageId::FirstArgumentMissing);
    const unsigned at = self.elements.GetCount();
    // The new element's index is the present count, so a limit of 3 admits indices 0 to 2 and
    // refuses the push once three elements are there.
    if (at >= self.limit)
        return ZUNMessage(ZUNMessageId::ArrayLimit);
    if (TakesAsElement(self, value)) {
        // The argument itself becomes the element, as MakeElement would make it, and its
        // entry, the list's last, is emptied in place.
        arguments->PopLast();
        // The null keeps the list at its former length while the object itself now belongs to this
        // function.
        arguments->Add(nullptr);
        if (self.elements.Add(value) < 0) {
            // The list gave the value up above, so nobody else would release it after a failed
            // Add.
            context->ReleaseObject(value);
            return ZUNMessage(ZUNMessageId::OutOfMemory);
        }
    } else if (const char* error = StoreMadeElement(self, context, arguments, 1, at)) {
        return error;
    }
    // The script receives the index of the new element, not the new length.
    return PushPooledInteger(context, at);
}

const char* Pop(ZUNArray& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Arguments(arguments, ZUN_NO_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    // The object leaves the Array here and passes to the result. When there is none to hand over,
    // a pooled reference is pushed in its place, so the script still gets a value.
    auto* last = static_cast<ZUNObject*>(self.elements.PopLast());
    return context->PushResult(last ? context->Hold(last)
                                    : ZUNHeld<>(ZUNReferencePool::Allocate(context)));
}

const char* Insert(ZUNArray& self, ZUNContextCore* context, EPtrArray* arguments) {
    std::int32_t index = 0;
    if (const char* error = Arguments(arguments, ZUN_TWO_ARGUMENTS, ZUN_EXACT_COUNT))
        return error;
    if (const char* error = ZUNContextCore::GetIntegerArgument(&index, arguments, 1, 0))
        return error;
    if (!RawArgument(arguments, 2))
        return ZUNMessage(ZUNMessageId::SecondArgumentMissing);
    // A negative index inserts at the front. With a limit of 10 and 4 elements, index -3 gives
    // position 0, index 7 is stored past the end through SetAt, and index 10 is refused.
    const unsigned at = index < 0 ? 0 : static_cast<unsigned>(index);
    // Two tests are needed: the first bounds a position past the end, the second bounds the growth
    // by one when inserting among existing elements.
    if (at >= self.limit || self.elements.GetCount() >= self.limit)
        return ZUNMessage(ZUNMessageId::ArrayLimit);
    if (const char* error = StoreMadeElement(self, context, arguments, 2, at))
        return error;
    return PushNewInteger(context, 0);
}

const char* Remove(ZUNArray& self, ZUNContextCore* context, EPtrArray* arguments) {
    std::int32_t index = 0, count = -1;
    if (const char* error = Arguments(arguments, ZUN_NO_ARGUMENT, ZUN_TWO_ARGUMENTS))
        return error;
    if (const char* error = ZUNContextCore::GetIntegerArgument(&index, arguments, 1, 0))
        return error;
    if (const char* error = ZUNContextCore::GetIntegerArgument(&count, arguments, 2, -1))
        return error;
    // Neither value is clamped here, so negative ones reach RemoveElements as given. The count
    // starts as -1, the same value that is passed as the last argument when it is read.
    self.RemoveElements(context, index, count);
    return PushNewInteger(context, 0);
}

// A reference that owns its target gives it up and goes back to the context; the first
// object that is not such a reference is the one detached.
ZUNObject* Unwrap(ZUNContextCore* context, ZUNObject* object) {
    // A reference without an owned object ends the loop and is returned as it is, because its
    // target belongs to someone else. Null comes back as null.
    while (object && object->typeCode == typeReference &&
           static_cast<ZUNReference*>(object)->ownedObject) {
        auto* reference = static_cast<ZUNReference*>(object);
        // The target is taken out before the reference is released, so that the release no longer
        // concerns it.
        object = reference->TakeOwned();
        context->ReleaseObject(reference);
    }
    return object;
}

const char* Detach(ZUNArray& self, ZUNContextCore* context, EPtrArray* arguments) {
    std::int32_t index = 0;
    if (const char* error = Arguments(arguments, ZUN_ONE_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    if (const char* error = ZUNContextCore::GetIntegerArgument(&index, arguments, 1, 0))
        return error;
    ZUNObject* taken = nullptr;
    const auto at = static_cast<unsigned>(index);
    // A negative index becomes a large unsigned one and fails this test. In that case, and for a
    // null slot, taken stays null and the script gets a new reference.
    if (at < self.elements.GetCount()) {
        taken = self.elements.GetAt(at);
        // RemoveAt only takes out the slot; the object has to outlive it, since it is unwrapped
        // and pushed next.
        self.elements.RemoveAt(at);
    }
    taken = Unwrap(context, taken);
    return context->PushResult(taken ? taken : new ZUNReference);
}

const char* Merge(ZUNArray& self, ZUNContextCore* context, EPtrArray* arguments) {
    if (const char* error = Arguments(arguments, ZUN_ONE_ARGUMENT, ZUN_EXACT_COUNT))
        return error;
    // The argument may be a reference to an Array, so it is followed first and the type is judged
    // on the object reached.
    ZUNObject* reached = ZUNReference::Follow(RawArgument(arguments, 1));
    ZUNArray* other =
        reached && reached->typeCode == typeArray ? DynamicCastToArray(reached) : nullptr;
    if (!other)
        return ZUNMessage(ZUNMessageId::ArgumentMissing);
    // Both counts are read before anything is appended: count marks where the rollback starts, and
    // added is what a complete append must report.
    const unsigned count = self.elements.GetCount(), added = other->elements.GetCount();
    // The sum is made in 64 bits because in 32 bits it could wrap: 3000000000 + 2000000000 would
    // become 705032704 and might pass the limit.
    if (std::uint64_t(count) + added > self.limit)
        return ZUNMessage(ZUNMessageId::ArrayLimit);
    // A partial append is undone. If 1 of 3 elements was added to an Array of 4, the rollback
    // deletes one element from index 4 and leaves the original four.
    if (self.AppendFrom(*other, 0, -1) != static_cast<int>(added)) {
        self.elements.DeleteAt(count, self.elements.GetCount() - count);
        return ZUNMessage(ZUNMessageId::OutOfMemory);
    }
    return PushNewInteger(context, 0);
}

// The position here is the function index, so the order must match g_ArrayMemberNames. The
// assertion below compares only the sizes, where the extra 1 stands for the closing null; two
// swapped entries would go unnoticed.
constexpr Handler kHandlers[] = {
    &GetLength, &IsEmpty, &Find, &Swap, &Push, &Pop, &Insert, &Remove, &Detach, &Merge,
};
static_assert(std::size(kHandlers) + 1 == std::size(g_ArrayMemberNames),
              "one handler per member name");
// Code that relies on kPushMember breaks the build here, rather than calling another handler, if
// Push is moved.
static_assert(kHandlers[ZUNArray::kPushMember] == &Push, "Push's index");

// Works only for a table handed out by GetInterface, which stores the owner beside it; the cast
// relies on that owner being a ZUNArray.
ZUNArray& OwnerOf(ZUN_ARRAY_INTERFACE* table) {
    return *static_cast<ZUNArray*>(GetValueInterfaceOwner(table));
}

std::int32_t InterfaceGetLength(ZUN_ARRAY_INTERFACE* table) {
    return static_cast<std::int32_t>(OwnerOf(table).elements.GetCount());
}

std::int32_t InterfaceIsEmptyAt(ZUN_ARRAY_INTERFACE* table, std::int32_t index) {
    return OwnerOf(table).elements.GetAt(static_cast<unsigned>(index)) ? 0 : 1;
}

void InterfaceExchange(ZUN_ARRAY_INTERFACE* table, std::int32_t a, std::int32_t b) {
    OwnerOf(table).elements.Exchange(static_cast<unsigned>(a), static_cast<unsigned>(b));
}

void InterfaceInsertAt(ZUN_ARRAY_INTERFACE* table, std::int32_t index, ZUN_OBJECT* object) {
    ZUNArray& self = OwnerOf(table);
    // The function takes over the object from the caller. The holder keeps it until the store has
    // succeeded and is then told to let go, so a failed store does not leave it without an owner.
    ZUNHeld<> element = Own(GetTableOwner(object));
    const unsigned at = index < 0 ? 0 : static_cast<unsigned>(index);
    const int stored = at < self.elements.GetCount() ? self.elements.InsertAt(at, element.get())
                                                     : self.elements.SetAt(at, element.get());
    if (stored == 0)
        element.release(); // the array holds it
}

void InterfaceRemoveRange(ZUN_ARRAY_INTERFACE* table, std::int32_t index, std::int32_t count) {
    ZUNArray& self = OwnerOf(table);
    const unsigned first = index < 0 ? 0 : static_cast<unsigned>(index);
    // A negative count asks for as many elements as the Array holds, which reaches the end from
    // any first index.
    self.elements.DeleteAt(first, count < 0 ? self.elements.GetCount() : unsigned(count));
}

ZUN_OBJECT* InterfaceDetach(ZUN_ARRAY_INTERFACE* table, std::int32_t index) {
    ZUNArray& self = OwnerOf(table);
    const auto at = static_cast<unsigned>(index);
    ZUNObject* element = self.elements.GetAt(at);
    ZUN_OBJECT* answer = GetObjectTable(element);
    // The element leaves the Array only if there is a table to answer with; otherwise the Array
    // stays as it was. Unlike the script's Detach, a reference is not unwrapped.
    if (answer)
        self.elements.RemoveAt(at);
    return answer;
}

} // namespace

// Makes the object to be stored for a value, which must not be null. When *taken comes back true,
// the value is now the element or owned by it, and the caller must drop its own hold; when false,
// the caller still has the value. Null means no element could be made, and then *taken is false.
ZUNObject* ZUNArray::MakeElement(ZUNContextCore* context, ZUNObject* value, bool* taken) {
    *taken = false;
    const bool isReference = value->typeCode == typeReference;
    if (ElementsAreReferences(*this)) {
        ZUNHeld<ZUNReference> element = ZUNReferencePool::Allocate(context);
        if (!element)
            return nullptr;
        if (isReference) {
            auto* from = static_cast<ZUNReference*>(value);
            // The new reference points at the same referent with the same range and container
            // details, so the argument itself stays with the caller.
            element->SetReferent(from->referent, context, from->offset, from->length,
                                 from->functionBase, from->container, from->subscript);
        } else {
            // A plain value gets wrapped: the new reference becomes its owner, hence taken.
            element->TakeOver(value);
            *taken = true;
        }
        return element.release();
    }
    // A reference is not stored directly in an Array of plain values; its duplicate is, and the
    // original stays in the argument list.
    if (isReference)
        return value->Duplicate();
    *taken = true;
    return value;
}

// False means the copy could not be appended, and *error is then left unset. After true, *error
// must still be checked, because pushing the index can fail although the element is already in the
// Array.
bool ZUNArray::PushCopy(ZUNContextCore* context, ZUNObject* value, bool answer,
                        const char** error) {
    // Read before the append, as the old count is the new element's index.
    const unsigned at = elements.GetCount();
    if (!AppendCopy(context, value))
        return false;
    *error = answer ? PushPooledInteger(context, at) : nullptr;
    return true;
}

void ZUNArray::DropCopy(ZUNContextCore* context, ZUNObject* copy) {
    context->ReleaseObject(copy);
}

const char* ZUNArray::QueryMemberFunction(ZUNContextCore*, int* function, const char16_t* name) {
    return QueryMember(g_ArrayMemberTable, function, name,
                       ZUNMessage(ZUNMessageId::UnknownFunction));
}

const char* ZUNArray::CallMemberFunction(ZUNContextCore* context, int function,
                                         EPtrArray* arguments) {
    return CallMember(g_ArrayMemberTable, kHandlers, *this, context, function, arguments,
                      ZUNMessage(ZUNMessageId::InvalidFunctionCalled));
}

void* ZUNArray::GetInterface(const char16_t* name) {
    if (WideStringCompare(name, u"ZUN_ARRAY_INTERFACE") != 0)
        return ZUNObject::GetInterface(name);
    // The owner and the table are filled in on each request. The pointer returned leads into
    // arrayInterface, so it must not be used after the Array is gone.
    arrayInterface.owner = this;
    arrayInterface.table = {&InterfaceGetLength, &InterfaceIsEmptyAt,   &InterfaceExchange,
                            &InterfaceInsertAt,  &InterfaceRemoveRange, &InterfaceDetach};
    return &arrayInterface.table;
}
