/*
 * Keeps an ordered list of owned element objects, copying, assigning, growing and clearing it for
 * the script. Two copying paths run through it: AppendFrom makes fresh copies with CopyElement,
 * while AssignFrom passes each element to AssignElementValue, which keeps the type of the slot or
 * of the default element. Move picks between them by whether a default element is set. Failures
 * come back as message strings, null meaning success, or as a short count or null object. An
 * object belongs to its caller until the list has accepted it, so ownership is given up only after
 * the store succeeds.
 */
#include "script/runtime/values/ZUNArray.h"

#include "script/runtime/object/ZUNContextCore.h"
#include "script/runtime/values/ZUNHash.h"
#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/object/ZUNValueSlab.h"
#include "script/runtime/values/ZUNReal.h"
#include "script/runtime/values/ZUNReference.h"
#include "script/runtime/values/ZUNString.h"
#include "script/runtime/values/ZUNPointer.h"

#include <algorithm>

ZUNArray::ZUNArray() {
    typeCode = typeArray;
}

ZUNArray::~ZUNArray() {
    SetDefaultElement(nullptr);
    // From the last, as the list's own delete goes. Most elements of a long array are
    // Integers nothing refers to: their places go back to the slab a batch at a time
    // without their destructors' calls, which would do nothing, and they stay listed until
    // the end. Any other element is taken off the list with every one after it, whose
    // places have gone back first, before its destructor runs.
    constexpr unsigned kAhead = 8; // an element a few places on is asked for early
    // With 150 bare Integers and nothing else, FreeMany runs twice with 64 places in the loop and
    // once with the remaining 22 after it.
    constexpr unsigned kBatch = 64;
    ZUNValueSlab& slab = ZUNSlabPlaces<ZUNInteger>::Slab();
    void* bare[kBatch];
    unsigned pending = 0;
    for (unsigned i = elements.GetCount(); i > 0;) {
        --i;
        // The test also keeps the unsigned subtraction from wrapping for the first eight places.
        if (i >= kAhead)
            __builtin_prefetch(elements.GetAt(i - kAhead));
        ZUNObject* element = elements.GetAt(i);
        if (!element)
            continue;
        if (ZUNInteger::IsBare(element)) {
            bare[pending++] = element;
            if (pending == kBatch) {
                slab.FreeMany(bare, pending);
                pending = 0;
            }
            continue;
        }
        if (pending) {
            slab.FreeMany(bare, pending);
            pending = 0;
        }
        // Takes the slots off without deleting what they point to: with 10 listed and i at 6,
        // slots 6 to 9 go. Places 7 to 9 are already freed, so a destructor that looks at the list
        // must not find them.
        elements.RemoveAt(i, elements.GetCount() - i);
        delete element;
        // The destructor may itself have shortened the list, so the walk resumes from whichever is
        // lower, the old position or the new end.
        i = std::min(i, elements.GetCount());
    }
    if (pending)
        slab.FreeMany(bare, pending);
    // Only pointers to places already given back are left; dropping them here keeps the list's own
    // destructor from deleting them again.
    elements.RemoveAll();
}

const char16_t* ZUNArray::GetTypeName() const {
    return u"Array";
}

ZUNObject* ZUNArray::Duplicate() {
    ZUNHeld<ZUNArray> copy = Own(new ZUNArray);
    if (!copy)
        return nullptr;
    // AppendFrom answers the source index it stopped at, so anything other than the full count
    // means a copy failed.
    const bool whole = copy->AppendFrom(*this, 0, -1) == static_cast<int>(elements.GetCount());
    ZUNHeld<> prototype = Own(CloneObject(defaultElement));
    // A null clone is an error only when there was a default element that does have a value to
    // copy. On return the held copy is deleted with whatever it had taken.
    if (!whole || (defaultElement && !prototype && !CopiesAsNothing(defaultElement)))
        return nullptr;
    copy->SetDefaultElement(prototype.release());
    copy->limit = limit;
    return copy.release();
}

const char* ZUNArray::Move(ZUNContextCore* context, ZUNObject* source) {
    return context->ApplyToReached(
        source, ZUNMessage(ZUNMessageId::NoSourceObject), [&](ZUNObject* reached) -> const char* {
            ZUNArray* from = reached->typeCode == typeArray ? DynamicCastToArray(reached) : nullptr;
            if (!from)
                return ZUNMessage(ZUNMessageId::ArrayConversion);
            if (from == this)
                return nullptr;
            if (defaultElement)
                return AssignFrom(context, *from);
            // The copies are made beside the old elements, so that a heap that refuses
            // leaves the Array as it was.
            const unsigned old = elements.GetCount();
            // With 3 old elements and a failure after 2 copies, DeleteAt(3, 2) removes the copies
            // and the 3 stay. On success DeleteAt(0, 3) drops the old ones and the copies move to
            // the front.
            if (AppendFrom(*from, 0, -1) != static_cast<int>(from->elements.GetCount())) {
                elements.DeleteAt(old, elements.GetCount() - old);
                return ZUNMessage(ZUNMessageId::OutOfMemory);
            }
            elements.DeleteAt(0, old);
            return nullptr;
        });
}

const char* ZUNArray::UnaryOperate(ZUNContextCore*, int) {
    return ZUNMessage(ZUNMessageId::UndefinedArrayUnary);
}

const char* ZUNArray::Operate(ZUNContextCore* context, int code, ZUNObject* operand) {
    if (code != binaryAdd)
        return ZUNMessage(ZUNMessageId::UndefinedArrayOperation);
    ZUNObject* value = ZUNReference::Follow(operand);
    // Only a reference that leads somewhere is copied through. The operand is released after the
    // copy is stored; on failure it stays with the caller.
    if (operand && operand->typeCode == typeReference && value) {
        ZUNObject* copy = value->Duplicate();
        if (!copy || elements.Add(copy) < 0) {
            delete copy;
            return ZUNMessage(ZUNMessageId::OutOfMemory);
        }
        context->ReleaseObject(operand);
        return nullptr;
    }
    // A plain value, or a reference without a target, is listed itself and not copied, so the
    // array owns the operand once Add succeeds.
    return elements.Add(operand) < 0 ? ZUNMessage(ZUNMessageId::OutOfMemory) : nullptr;
}

const char* ZUNArray::Compare(ZUNContextCore*, int*, int, ZUNObject*) {
    return ZUNMessage(ZUNMessageId::UndefinedArrayCompare);
}

const char* ZUNArray::GetElementIndexByName(int*, const char16_t*) {
    return ZUNMessage(ZUNMessageId::ArrayIndexNotInteger);
}

const char* ZUNArray::GetElementIndex(int* index, int subscript) {
    // The cast covers negative subscripts too: with limit 10, 0 to 9 pass, and -1 becomes
    // 4294967295 and fails. The element need not exist yet, since the current count plays no part.
    if (static_cast<std::uint32_t>(subscript) >= limit)
        return ZUNMessage(ZUNMessageId::ArrayBounds);
    *index = subscript;
    return nullptr;
}

bool ZUNArray::StoreAt(unsigned index, ZUNObject* object) {
    ZUNObject* old = elements.GetAt(index);
    if (elements.SetAt(index, object) != 0)
        return false;
    // The old element goes only after SetAt has succeeded, and storing the object a slot already
    // holds must not delete it.
    if (old != object)
        delete old;
    return true;
}

ZUNObject* ZUNArray::GetElementAt(int index) {
    if (index < 0)
        return nullptr;
    const auto at = static_cast<unsigned>(index);
    // An element already present is answered whatever the limit; the limit only decides whether a
    // missing one may be made.
    if (ZUNObject* element = elements.GetAt(at))
        return element;
    if (!defaultElement || at >= limit)
        return nullptr;
    ZUNHeld<> made = Own(CloneObject(defaultElement));
    if (!made || !StoreAt(at, made.get()))
        return nullptr;
    return made.release(); // the array holds it
}

ZUNObject* ZUNArray::SetElementAt(int index, ZUNObject* object) {
    // The separate sign test matters when a declared limit exceeds 2^31, where a negative index
    // cast to unsigned could still fall below it. On null the caller keeps the object.
    if (static_cast<std::uint32_t>(index) >= limit || index < 0)
        return nullptr;
    return StoreAt(static_cast<unsigned>(index), object) ? object : nullptr;
}

const char* ZUNArray::SizeOf(std::int64_t* out) {
    *out = elements.GetCount();
    return nullptr;
}

void ZUNArray::RelinkChildren() {
    for (unsigned i = 0; i < elements.GetCount(); ++i) {
        if (ZUNObject* element = elements.GetAt(i)) {
            // Null slots are skipped but still counted, so indexInParent is the real list
            // position, and the recursion renumbers nested containers the same way.
            element->parent = this;
            element->indexInParent = static_cast<std::int32_t>(i);
            element->RelinkChildren();
        }
    }
}

void ZUNArray::ReleaseAllReference(ZUNContextCore* context) {
    for (unsigned i = 0; i < elements.GetCount(); ++i) {
        ZUNObject* element = elements.GetAt(i);
        // An Integer's release only drops its referrers: nothing to do without any.
        if (element && (element->typeCode != typeInteger || element->firstReferrer))
            element->ReleaseAllReference(context);
    }
    ZUNObject::ReleaseAllReference(context);
}

const char* ZUNArray::CommitAllReference(ZUNContextCore* context) {
    // The first error ends the walk, leaving later elements uncommitted. The default element is
    // not visited.
    for (unsigned i = 0; i < elements.GetCount(); ++i)
        if (ZUNObject* element = elements.GetAt(i))
            if (const char* error = element->CommitAllReference(context))
                return error;
    return nullptr;
}

void ZUNArray::ClearContents(ZUNContextCore* context) {
    RemoveElements(context, 0, -1);
}

int ZUNArray::AppendFrom(const ZUNArray& source, int start, int count) {
    const unsigned sourceCount = source.elements.GetCount();
    unsigned index = start < 0 ? 0 : static_cast<unsigned>(start);
    // The end is clamped to the source and fixed before copying: start 8, count 5 on 10 elements
    // copies 8 and 9 and answers 10. Because it is fixed, an Array can be appended to itself
    // without chasing its own growth.
    const unsigned end = count < 0 ? sourceCount
                                   : static_cast<unsigned>(std::min<std::uint64_t>(
                                         sourceCount, std::uint64_t(index) + unsigned(count)));
    // The comparison guards the subtraction when start lies past the end. Space is reserved once
    // up front, so a refusal answers the start index with nothing copied.
    const std::uint64_t room = std::uint64_t(elements.GetCount()) + (end > index ? end - index : 0);
    if (room > elements.GetCapacity() &&
        (room > ZUN_OPEN_ARRAY_LIMIT || elements.Reserve(static_cast<unsigned>(room)) != 0))
        return static_cast<int>(index);
    for (; index < end; ++index) {
        ZUNObject* element = source.elements.GetAt(index);
        ZUNObject* copy = nullptr;
        const bool copied = CopyElement(element, &copy);
        ZUNHeld<> held = Own(copy);
        // A null copy with `copied` true is a valid empty slot and is added like the rest; only a
        // memory failure stops the loop.
        if (!copied || elements.Add(copy) < 0)
            break;
        held.release(); // the array holds it
    }
    return static_cast<int>(index);
}

const char* ZUNArray::AssignFrom(ZUNContextCore* context, const ZUNArray& source) {
    const unsigned count = source.elements.GetCount();
    // Surplus elements are deleted first, so SetSize has only to grow the list or leave it as it
    // is.
    if (elements.GetCount() > count)
        elements.DeleteAt(count, elements.GetCount() - count);
    if (elements.SetSize(count) != 0)
        return ZUNMessage(ZUNMessageId::OutOfMemory);
    for (unsigned i = 0; i < count; ++i) {
        ZUNObject* from = source.elements.GetAt(i);
        ZUNObject* slot = elements.GetAt(i);
        // An empty source slot empties this one, and the slot is cleared before the delete so the
        // list never points to an object being destroyed.
        if (!from) {
            elements.SetAt(i, nullptr);
            delete slot;
            continue;
        }
        const char* error = AssignElementValue(context, &slot, from, defaultElement);
        // Written back before the error is looked at: AssignElementValue may have made a new
        // object for an empty slot and then failed, and the list must own it.
        elements.SetAt(i, slot);
        if (error)
            return error;
    }
    return nullptr;
}

void ZUNArray::RemoveElements(ZUNContextCore* context, int index, int count) {
    const unsigned first = index < 0 ? 0 : static_cast<unsigned>(index);
    const unsigned total = elements.GetCount();
    if (first >= total)
        return;
    // With 5 elements, index 3 and count 10 are cut to 2 elements; count -1 gives the same 2.
    const unsigned n = count < 0 ? total - first : std::min(unsigned(count), total - first);
    for (unsigned i = first; i < first + n; ++i) {
        if (ZUNObject* element = elements.GetAt(i)) {
            // The slot is emptied before the context gets the object, so the list holds no pointer
            // to it during the release. The slots themselves are closed up in one step afterwards.
            elements.SetAt(i, nullptr);
            context->ReleaseObject(element);
        }
    }
    elements.RemoveAt(first, n);
}

void ZUNArray::SetDefaultElement(ZUNObject* object) {
    // Setting the object already held must stop here, or it would be deleted and then kept.
    if (object == defaultElement)
        return;
    delete defaultElement;
    defaultElement = object;
}

// For a[3][4] this array gets limit 3 and a default element that is an Array of limit 4, whose own
// default element is the prototype. The prototype is taken only at the innermost level, after
// every inner Array has been allocated, so on false, and for n <= 0, it still belongs to the
// caller.
bool ZUNArray::SetDimensions(const std::uint32_t* sizes, int n, ZUNObject* prototype) {
    if (n <= 0)
        return true;
    if (n == 1) {
        limit = sizes[0];
        SetDefaultElement(prototype);
        return true;
    }
    ZUNHeld<ZUNArray> inner = Own(new ZUNArray);
    if (!inner || !inner->SetDimensions(sizes + 1, n - 1, prototype))
        return false;
    limit = sizes[0];
    SetDefaultElement(inner.release());
    return true;
}

namespace {

// The default element as the next dimension, or null.
const ZUNArray* NextDimension(const ZUNArray* array) {
    ZUNObject* next = array->defaultElement;
    return next && next->typeCode == typeArray ? static_cast<const ZUNArray*>(next) : nullptr;
}

} // namespace

int ZUNArray::GetDimensionCount() const {
    int count = 1;
    for (const ZUNArray* level = NextDimension(this); level; level = NextDimension(level))
        ++count;
    return count;
}

// Counting goes on past max: a[3][4][5] with max 2 writes 3 and 4 and answers 3, so a caller can
// tell that its buffer was short.
int ZUNArray::GetDimensions(std::uint32_t* values, int max) const {
    int count = 0;
    for (const ZUNArray* level = this; level; level = NextDimension(level), ++count)
        if (count < max)
            values[count] = level->limit;
    return count;
}

ZUNObject* ZUNArray::GetBaseElement() const {
    const ZUNArray* level = this;
    while (const ZUNArray* next = NextDimension(level))
        level = next;
    return level->defaultElement;
}

namespace {

// Assignment between two objects of one type code, by value; false for a type that
// assigns through its Move.
bool AssignSameType(ZUNContextCore* context, ZUNObject* slot, ZUNObject* source,
                    const char** error) {
    *error = nullptr;
    switch (slot->typeCode) {
    case typeReference: {
        auto* from = static_cast<ZUNReference*>(source);
        // The slot takes over the whole view of the source reference, its offset, length and
        // container included, and not just the target.
        static_cast<ZUNReference*>(slot)->SetReferent(from->referent, context, from->offset,
                                                      from->length, from->functionBase,
                                                      from->container, from->subscript);
        return true;
    }
    case typeArray:
        if (!DynamicCastToArray(slot) || !DynamicCastToArray(source))
            return false;
        *error = static_cast<ZUNArray*>(slot)->AssignFrom(context, *static_cast<ZUNArray*>(source));
        return true;
    case typeHash:
        *error = static_cast<ZUNHash*>(slot)->AssignFrom(context, *static_cast<ZUNHash*>(source));
        return true;
    default:
        return CopyValueOfSameType(slot, source);
    }
}

// The copy an empty untyped slot takes.
ZUNObject* CopyForSlot(ZUNContextCore* context, ZUNObject* source) {
    if (source->typeCode != typeReference)
        return source->Duplicate();
    // Only the referent is passed on here, unlike the assignment between two references above. A
    // null answer becomes the caller's out-of-memory message.
    ZUNHeld<ZUNReference> copy = ZUNReferencePool::Allocate(context);
    if (copy)
        copy->SetReferent(static_cast<ZUNReference*>(source)->referent, context);
    return copy.release();
}

} // namespace

// Tries three ways in order: a copy for an empty untyped slot, a direct value assignment when the
// type codes match, and the slot's Move for the rest. An empty slot with an Integer default and a
// Real source gets an Integer clone first, then goes through that Integer's Move.
const char* AssignElementValue(ZUNContextCore* context, ZUNObject** slot, ZUNObject* source,
                               ZUNObject* prototype) {
    if (!*slot && !prototype) {
        *slot = CopyForSlot(context, source);
        return *slot ? nullptr : ZUNMessage(ZUNMessageId::OutOfMemory);
    }
    if (!*slot && !(*slot = CloneObject(prototype)))
        return ZUNMessage(ZUNMessageId::OutOfMemory);
    const char* error = nullptr;
    // When AssignSameType answers false it has changed nothing and left the error null, so falling
    // through to Move is sound.
    if ((*slot)->typeCode == source->typeCode && AssignSameType(context, *slot, source, &error))
        return error;
    // Move is given a reference to the source, which therefore stays in its own container. The
    // reference remains held here until Move succeeds, so a failure drops it.
    ZUNHeld<ZUNReference> reference = ZUNReferencePool::Allocate(context);
    if (!reference)
        return ZUNMessage(ZUNMessageId::OutOfMemory);
    reference->SetReferent(source, context);
    error = (*slot)->Move(context, reference.get());
    if (!error)
        reference.release(); // the slot holds it now
    return error;
}

bool CopyValueOfSameType(ZUNObject* slot, ZUNObject* source) {
    if (slot->typeCode != source->typeCode)
        return false;
    switch (slot->typeCode) {
    case typeInteger:
        static_cast<ZUNInteger*>(slot)->Store(static_cast<ZUNInteger*>(source)->value);
        return true;
    case typeReal:
        static_cast<ZUNReal*>(slot)->value = static_cast<ZUNReal*>(source)->value;
        return true;
    case typeString:
        static_cast<ZUNString*>(slot)->text = static_cast<ZUNString*>(source)->text;
        return true;
    default:
        return false;
    }
}

namespace {

// Readability is found by trying the load and discarding the value. The caller must have checked
// the type code, because the cast does not.
bool PointerElementReadable(ZUNObject* element) {
    auto* pointer = static_cast<ZUNPointerReference*>(element);
    switch (GetPointerElementClass(pointer->elementType)) {
    case ZUNElementClass::integer: {
        std::int64_t value = 0;
        return pointer->LoadInteger(&value);
    }
    case ZUNElementClass::real: {
        double value = 0.0;
        return pointer->LoadReal(&value);
    }
    default:
        return false;
    }
}

} // namespace

bool CopiesAsNothing(ZUNObject* element) {
    return element && element->typeCode == typePointerReference && !PointerElementReadable(element);
}

bool CopyElement(ZUNObject* element, ZUNObject** copy) {
    *copy = nullptr;
    if (!element)
        return true;
    // A reference is never duplicated by value: the new one points to the same target, so both
    // lists see later changes to it.
    if (element->typeCode == typeReference) {
        *copy = new ZUNReference(static_cast<ZUNReference*>(element)->referent);
        return *copy != nullptr;
    }
    *copy = element->Duplicate();
    // Duplicate answers null both when memory runs out and when there is nothing to read;
    // CopiesAsNothing tells the two apart, so only the first counts as failure.
    return *copy || CopiesAsNothing(element);
}

ZUNArray* DynamicCastToArray(ZUNObject* object) {
    return DynamicCastObject<ZUNArray>(object, "ZUNArray");
}
