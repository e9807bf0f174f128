/*
 * Provides the functions that naked code calls with raw 64-bit words instead of script objects. An
 * address word carries a handle in its upper half and an offset in its lower half, and the image
 * turns it into an object. Word results go into the accumulator register and objects go onto the
 * context's object stack; the return value is null or a message. Objects are resolved and used
 * under the script engine lock, while changes to the owned handles are made with the processors
 * suspended. Names and functions stand in two lists of the same order, joined by the lookup at the
 * end.
 */
#include "script/runtime/machine/ZUNNakedBuiltins.h"

#include "runtime/QORResult.h"
#include "script/runtime/object/ZUNScriptEngine.h"
#include "script/runtime/values/ZUNBuffer.h"
#include "script/runtime/machine/ZUNContext.h"
#include "script/runtime/program/ZUNExecutionImage.h"
#include "script/runtime/program/ZUNInstructionSet.h"
#include "script/runtime/values/ZUNMemberDispatch.h"
#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/values/ZUNPointer.h"
#include "script/runtime/values/ZUNReal.h"
#include "script/runtime/values/ZUNString.h"

#include <bit>
#include <cstring>
#include <iterator>
#include <string>

namespace {

// Address 0x0000000500000010 is handle 5, offset 16.
std::uint32_t HandleOf(std::uint64_t address) {
    return std::uint32_t(address >> 32);
}
// The offset is signed: a lower half of 0xFFFFFFFC means -4.
std::int32_t OffsetOf(std::uint64_t address) {
    return std::int32_t(std::uint32_t(address));
}
// The upper half of the word is ignored, so 0x100000010 reads as 16.
std::int32_t LowSigned(std::uint64_t word) {
    return std::int32_t(std::uint32_t(word));
}

// A function that ends with a message before it gets here leaves the accumulator as it was.
void SetResult(ZUNContext* context, std::uint64_t value) {
    context->processor.registers[v2Accumulator] = value;
}

// The object an address names; the caller holds the script engine lock for as long as it
// uses it, so that no other thread frees it meanwhile. Handle 0 names nothing.
ZUNObject* Resolve(ZUNContext* context, std::uint64_t address) {
    if (!context->image || !HandleOf(address))
        return nullptr;
    return context->image->ResolveAddress(address).object;
}

// A failed conversion's answer as a message text (a Buffer answers a bare failure code).
const char* AsMessage(const char* answer) {
    // The pointer value itself is the code when a Buffer answered, so it goes to GetErrorMessage
    // as a number and is not read as text here.
    return answer ? GetErrorMessage(reinterpret_cast<QORRESULT>(answer)) : nullptr;
}

// Registers the object as one naked code may free; its address, 0 when the table refused
// it (the object is then released).
std::uint64_t RegisterOwned(ZUNContext* context, ZUNObject* object) {
    // The handle is added while no processor runs naked code. No return may come between the two
    // calls, or the processors would stay suspended. The image has to exist; the callers check
    // that before they come here.
    SuspendAllVintre2Processors();
    const std::uint64_t address = context->image->AllocateHandle(object, true);
    ResumeAllVintre2Processors();
    if (!address)
        context->ReleaseObject(object);
    return address;
}

// Moves count bytes between two objects' memories; 0 when an object or a lock is missing.
const char* Memmove(ZUNContext* context, const std::uint64_t* arguments) {
    QORScopedLock lock(GetScriptEngineLock());
    // Set ahead of the checks, so each early return below answers 0 without doing so itself.
    SetResult(context, 0);
    ZUNObject* target = Resolve(context, arguments[0]);
    ZUNObject* source = Resolve(context, arguments[1]);
    const std::uint32_t count = std::uint32_t(arguments[2]);
    if (!target || !source)
        return nullptr;
    // Each side has its own offset, so a copy may start in the middle of either object.
    const std::int32_t from = OffsetOf(arguments[1]), to = OffsetOf(arguments[0]);
    void* read = source->LockMemory(from, count, 0);
    if (!read)
        return nullptr;
    if (void* write = target->LockMemory(to, count, 1)) {
        std::memmove(write, read, count);
        target->UnlockMemory(to, count, write, 1);
        // As in C, the answer is the destination address; it is given only once the bytes are
        // moved.
        SetResult(context, arguments[0]);
    }
    // Reached with or without a write lock, because the source is locked by now in both cases.
    source->UnlockMemory(from, count, read, 0);
    return nullptr;
}

const char* Memset(ZUNContext* context, const std::uint64_t* arguments) {
    QORScopedLock lock(GetScriptEngineLock());
    SetResult(context, 0);
    ZUNObject* target = Resolve(context, arguments[0]);
    const std::uint32_t count = std::uint32_t(arguments[2]);
    const std::int32_t at = OffsetOf(arguments[0]);
    // A missing object and a refused lock end the same way, with the 0 already set.
    void* write = target ? target->LockMemory(at, count, 1) : nullptr;
    if (!write)
        return nullptr;
    // Only the low byte of the value counts: 0x1FF fills with 0xFF.
    std::memset(write, int(arguments[1] & 0xFF), count);
    target->UnlockMemory(at, count, write, 1);
    SetResult(context, arguments[0]);
    return nullptr;
}

// A size whose 32-bit value is negative answers 0.
const char* Malloc(ZUNContext* context, const std::uint64_t* arguments) {
    SetResult(context, 0);
    const std::int32_t size = LowSigned(arguments[0]);
    if (size < 0 || !context->image)
        return nullptr;
    // The holder frees the block when Create fails. After release, RegisterOwned answers for it,
    // also when the handle table refuses it.
    ZUNHeld<ZUNBuffer> block = Own(new ZUNBuffer);
    if (!block || block->Create(size, 0) != 0)
        return nullptr;
    SetResult(context, RegisterOwned(context, block.release()));
    return nullptr;
}

// The bytes a resize uncovers read as 0. The image's own segments keep their size.
const char* Realloc(ZUNContext* context, const std::uint64_t* arguments) {
    SetResult(context, 0);
    const std::int32_t size = LowSigned(arguments[1]);
    if (size < 0)
        return nullptr;
    // The processors are suspended before the lock is taken, and the inner braces drop the lock
    // before they resume. Keep both ends in this order.
    SuspendAllVintre2Processors();
    {
        QORScopedLock lock(GetScriptEngineLock());
        ZUNObject* object = Resolve(context, arguments[0]);
        // A segment of the image, or an object that is no Buffer, gives null here and the call
        // answers 0.
        ZUNBuffer* block = object && !context->image->IsSegmentBuffer(object)
                               ? DynamicCastToBuffer(object)
                               : nullptr;
        // The handle stays the same, so the old address is also the new one. After a failure the
        // answer is 0 and the block remains registered, still to be freed by the caller.
        if (block && block->Resize(size, 0) == 0)
            SetResult(context, arguments[0]);
    }
    ResumeAllVintre2Processors();
    return nullptr;
}

// Only what malloc, object_new and object_pop_new made goes; any other handle (the naked
// stack block's among them) stays.
ZUNObject* TakeOwned(ZUNContext* context, std::uint64_t address) {
    // A null answer means there is nothing to delete, which both callers accept.
    if (!context->image)
        return nullptr;
    SuspendAllVintre2Processors();
    ZUNObject* object = context->image->TakeNakedOwnedHandle(address);
    ResumeAllVintre2Processors();
    return object;
}

const char* Free(ZUNContext* context, const std::uint64_t* arguments) {
    // Deletes the object without the clearing steps of ObjectDelete; a null from TakeOwned makes
    // this do nothing.
    delete TakeOwned(context, arguments[0]);
    return nullptr;
}

const char* ObjectDelete(ZUNContext* context, const std::uint64_t* arguments) {
    if (ZUNObject* object = TakeOwned(context, arguments[0])) {
        // Both steps need the context, which a destructor is not given, so they have to come
        // before the delete.
        object->ClearContents(context);
        object->ReleaseAllReference(context);
        delete object;
    }
    return nullptr;
}

// A new instance of the image's class of that index, or a message.
const char* NewClassObject(ZUNContext* context, std::uint64_t index, ZUNObject** out) {
    // A missing image and an index without a class end in the same message.
    ZUNClassInfo* info = context->image ? context->image->GetClassInfo(LowSigned(index)) : nullptr;
    if (!info)
        return ZUNMessage(ZUNMessageId::NakedClassInfoMissing);
    *out = context->CreateClassObject(info);
    return *out ? nullptr : ZUNMessage(ZUNMessageId::NakedClassNotCreated);
}

const char* ObjectNew(ZUNContext* context, const std::uint64_t* arguments) {
    ZUNObject* object = nullptr;
    if (const char* error = NewClassObject(context, arguments[0], &object))
        return error;
    // A refused handle is no error message here: the object is released and the result is 0.
    SetResult(context, RegisterOwned(context, object));
    return nullptr;
}

const char* ObjectPushNew(ZUNContext* context, const std::uint64_t* arguments) {
    ZUNObject* object = nullptr;
    if (const char* error = NewClassObject(context, arguments[0], &object))
        return error;
    // The object gets no handle and goes to the stack alone. Naked code that wants to own it takes
    // it off with object_pop_new.
    return context->PushResult(object);
}

const char* ObjectPushInt(ZUNContext* context, const std::uint64_t* arguments) {
    // The whole 64-bit word is the number, unlike the sizes and indexes, which use the lower half.
    return PushPooledInteger(context, std::int64_t(arguments[0]));
}

const char* ObjectPushDouble(ZUNContext* context, const std::uint64_t* arguments) {
    ZUNHeld<ZUNReal> real = ZUNRealPool::Allocate(context);
    if (real)
        real->value = std::bit_cast<double>(arguments[0]);
    return context->PushResult(std::move(real));
}

const char* ObjectPushString(ZUNContext* context, const std::uint64_t* arguments) {
    ZUNHeld<ZUNString> string = ZUNStringPool::Allocate(context);
    if (string) {
        // ReadWideStringFromBuffer leaves the text alone when the address names nothing, so it has
        // to be empty beforehand.
        string->text = u"";
        ReadWideStringFromBuffer(context->image, &string->text, std::uint32_t(arguments[0]),
                                 HandleOf(arguments[0]));
    }
    return context->PushResult(std::move(string));
}

const char* ObjectPushReference(ZUNContext* context, const std::uint64_t* arguments) {
    ZUNHeld<ZUNReference> reference = ZUNReferencePool::Allocate(context);
    if (reference) {
        // One lock covers both finding the object and storing it as the referent; between two
        // separate locks another thread could free it. The push comes after the lock is dropped.
        QORScopedLock lock(GetScriptEngineLock());
        reference->SetReferent(Resolve(context, arguments[0]), context);
    }
    return context->PushResult(std::move(reference));
}

const char* ObjectPushPointer(ZUNContext* context, const std::uint64_t* arguments) {
    ZUNHeld<ZUNPointer> pointer = context->AcquirePointerObject();
    if (pointer) {
        QORScopedLock lock(GetScriptEngineLock());
        pointer->SetReferent(Resolve(context, arguments[0]), context);
        // The pointer starts at the beginning of the object; the offset half of the address plays
        // no part in it.
        pointer->byteOffset = 0;
    }
    return context->PushResult(std::move(pointer));
}

const char* ObjectPushType(ZUNContext* context, const std::uint64_t* arguments) {
    // The lower half of the word is the type code handed to CreateObject.
    ZUNObject* object = context->CreateObject(LowSigned(arguments[0]), nullptr, nullptr);
    if (!object)
        return ZUNMessage(ZUNMessageId::NakedObjectNotCreated);
    return context->PushResult(object);
}

// The top object, converted and given back to the context; the frame's base is never
// crossed.
template <class Value>
const char* PopConverted(ZUNContext* context, const char* (ZUNObject::*convert)(Value*),
                         Value* out) {
    // The object has left the stack for good, even when the conversion fails; the holder gives it
    // back to the context on return.
    ZUNHeld<> object = context->Hold(context->stack.PopObject());
    if (!object)
        return ZUNMessage(ZUNMessageId::NakedNullFromStack);
    return AsMessage((object.get()->*convert)(out));
}

const char* ObjectPopInt(ZUNContext* context, const std::uint64_t*) {
    std::int64_t value = 0;
    if (const char* error = PopConverted(context, &ZUNObject::ConvertToInteger, &value))
        return error;
    // Only a successful conversion gets here, so after an error the accumulator keeps its former
    // value.
    SetResult(context, std::uint64_t(value));
    return nullptr;
}

const char* ObjectPopDouble(ZUNContext* context, const std::uint64_t*) {
    double value = 0;
    if (const char* error = PopConverted(context, &ZUNObject::ConvertToReal, &value))
        return error;
    SetResult(context, std::bit_cast<std::uint64_t>(value));
    return nullptr;
}

const char* ObjectPopNew(ZUNContext* context, const std::uint64_t*) {
    ZUNHeld<> object = context->Hold(context->stack.PopObject());
    // With an empty stack or no image the answer is 0 and no message. In the second case the
    // popped object stays in the holder and goes back to the context.
    SetResult(context, object && context->image ? RegisterOwned(context, object.release()) : 0);
    return nullptr;
}

const char* ObjectStackFree(ZUNContext* context, const std::uint64_t* arguments) {
    // A count of zero or less removes nothing. Each object goes back to the context as soon as its
    // test is done, and the loop stops early when no more can be popped.
    for (std::int32_t i = 0; i < LowSigned(arguments[0]); ++i) {
        if (!context->Hold(context->stack.PopObject()))
            break;
    }
    return nullptr;
}

// The stack segment's address of element `index`; 0 for an element the stack lacks.
std::uint64_t StackElementAddress(ZUNContext* context, std::int64_t index) {
    // Callers may pass a computed index without checking it: a negative one or one past the end
    // gives address 0.
    if (index < 0 || index >= std::int64_t(context->stack.elements.GetCount()))
        return 0;
    // The index goes into the upper half of the address: element 3 adds 0x300000000 to the stack
    // segment.
    return context->stackSegment | (std::uint64_t(index) << 32);
}

const char* ObjectGetStackAt(ZUNContext* context, const std::uint64_t* arguments) {
    const std::int32_t subscript = LowSigned(arguments[0]);
    int index = 0;
    // A subscript past the count names no element whatever the frame's base; the stack
    // need not add it.
    const bool found = subscript < std::int64_t(context->stack.elements.GetCount()) &&
                       !context->stack.GetElementIndex(&index, subscript);
    // GetElementIndex reports failure with a value other than zero, and found is then false.
    SetResult(context, found ? StackElementAddress(context, index) : 0);
    return nullptr;
}

const char* ObjectGetStackLast(ZUNContext* context, const std::uint64_t* arguments) {
    const std::int64_t count = context->stack.elements.GetCount();
    // Counts back from the end of the whole stack. With 5 elements, 0 gives index 4 and 4 gives
    // index 0, while 5 gives -1 and so address 0. The 64-bit sum cannot overflow.
    SetResult(context, StackElementAddress(context, count - LowSigned(arguments[0]) - 1));
    return nullptr;
}

// Reads the object at the address with `read`, which answers the result word or a message.
template <class Read>
const char* ReadObjectAt(ZUNContext* context, std::uint64_t address, Read read) {
    // Held until the function returns, so the object cannot be freed by another thread while read
    // works on it.
    QORScopedLock lock(GetScriptEngineLock());
    ZUNObject* object = Resolve(context, address);
    if (!object)
        return ZUNMessage(ZUNMessageId::NakedNullObjectRead);
    // The value is gathered here first and reaches the accumulator only when read reports no
    // error.
    std::uint64_t result = 0;
    if (const char* error = AsMessage(read(object, &result)))
        return error;
    SetResult(context, result);
    return nullptr;
}

// The truth value is widened with its sign, so a -1 fills all 64 bits.
const char* ObjectGetBoolean(ZUNContext* context, const std::uint64_t* arguments) {
    return ReadObjectAt(context, arguments[0], [](ZUNObject* object, std::uint64_t* out) {
        int value = 0;
        const char* error = object->ConvertToBoolean(&value);
        *out = std::uint64_t(std::int64_t(value));
        return error;
    });
}

// A 64-bit figure of the object: its integer value or its size.
const char* ReadFigure(ZUNContext* context, std::uint64_t address,
                       const char* (ZUNObject::*figure)(std::int64_t*)) {
    // The member function to call is captured by value, which lets integer value and size share
    // this one reader.
    return ReadObjectAt(context, address, [figure](ZUNObject* object, std::uint64_t* out) {
        std::int64_t value = 0;
        const char* error = (object->*figure)(&value);
        *out = std::uint64_t(value);
        return error;
    });
}

const char* ObjectGetInt(ZUNContext* context, const std::uint64_t* arguments) {
    return ReadFigure(context, arguments[0], &ZUNObject::ConvertToInteger);
}

const char* ObjectGetDouble(ZUNContext* context, const std::uint64_t* arguments) {
    // The result word carries the bits of the double, the form ObjectPushDouble takes back.
    return ReadObjectAt(context, arguments[0], [](ZUNObject* object, std::uint64_t* out) {
        double value = 0;
        const char* error = object->ConvertToReal(&value);
        *out = std::bit_cast<std::uint64_t>(value);
        return error;
    });
}

const char* ObjectSizeOf(ZUNContext* context, const std::uint64_t* arguments) {
    return ReadFigure(context, arguments[0], &ZUNObject::SizeOf);
}

// The position links a function to its name in g_NakedFunctionNames, so both lists have to be
// changed together.
const ZUNNakedFunction kBuiltins[] = {
    &Memmove,
    &Memset,
    &Malloc,
    &Realloc,
    &Free,
    &ObjectNew,
    &ObjectDelete,
    &ObjectPushInt,
    &ObjectPushDouble,
    &ObjectPushString,
    &ObjectPushReference,
    &ObjectPushPointer,
    &ObjectPushType,
    &ObjectPushNew,
    &ObjectPopInt,
    &ObjectPopDouble,
    &ObjectPopNew,
    &ObjectStackFree,
    &ObjectGetStackAt,
    &ObjectGetStackLast,
    &ObjectGetBoolean,
    &ObjectGetInt,
    &ObjectGetDouble,
    &ObjectSizeOf,
};

// Text read a unit at a time from an object that shows no memory block.
void ReadUnitsThroughLocks(ZUNObject* object, EWideString* text, std::uint32_t offset) {
    // Gathers the units up to a zero or to the first one that cannot be locked; what was read
    // before that is kept.
    std::u16string units;
    // Stops before the offset would wrap.
    for (std::uint64_t at = offset; at + sizeof(char16_t) <= 0x100000000ull;
         at += sizeof(char16_t)) {
        // Offsets from 0x80000000 up are handed on as negative numbers, the signed form LockMemory
        // takes.
        const auto address = std::int32_t(std::uint32_t(at));
        void* unit = object->LockMemory(address, sizeof(char16_t), 0);
        if (!unit)
            break;
        char16_t value = 0;
        // Copied bytewise, since the memory need not be aligned for a 16-bit read.
        std::memcpy(&value, unit, sizeof value);
        object->UnlockMemory(address, sizeof(char16_t), unit, 0);
        if (!value)
            break;
        units.push_back(value);
    }
    *text = units.c_str();
}

void ReadUnitsFromBlock(const ZUNMemoryBlock& block, EWideString* text, std::uint32_t offset) {
    // Offsets count from the block's base address. With base 0x1000, offset 0x1004 starts at byte
    // 4. The difference is 64-bit so that an offset below the base turns negative and is caught.
    const std::int64_t start = std::int64_t(offset) - block.baseAddress;
    if (start < 0 || start >= std::int64_t(block.size)) {
        *text = u"";
        return;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(block.data) + start;
    // Only whole units count: a 7-byte block read from byte 4 has 3 bytes left, which is one unit.
    const std::uint64_t available = (block.size - std::uint64_t(start)) / sizeof(char16_t);
    std::u16string units;
    for (std::uint64_t i = 0; i < available; ++i) {
        char16_t value = 0;
        std::memcpy(&value, bytes + i * sizeof(char16_t), sizeof value);
        if (!value) {
            *text = units.c_str();
            return;
        }
        units.push_back(value);
    }
}

} // namespace

const char16_t* const g_NakedFunctionNames[] = {
    u"memmove",
    u"memset",
    u"malloc",
    u"realloc",
    u"free",
    u"object_new",
    u"object_delete",
    u"object_push_int",
    u"object_push_double",
    u"object_push_string",
    u"object_push_reference",
    u"object_push_pointer",
    u"object_push_type",
    u"object_push_new",
    u"object_pop_int",
    u"object_pop_double",
    u"object_pop_new",
    u"object_stack_free",
    u"object_get_stack_at",
    u"object_get_stack_last",
    u"object_get_boolean",
    u"object_get_int",
    u"object_get_double",
    u"object_size_of",
    nullptr,
};
// Until the table is set, the lookup below finds no built-in.
ZUNStrTagArray* g_NakedFunctionTable = nullptr;

// Checks the number of entries, not their order; the extra name is the closing null.
static_assert(std::size(kBuiltins) + 1 == std::size(g_NakedFunctionNames), "one built-in per name");

ZUNNakedFunction FindBuiltinNakedFunction(const char16_t* name) {
    const int tag = g_NakedFunctionTable && name ? g_NakedFunctionTable->Find(name) : -1;
    // The bounds test also covers the -1 of a failed lookup, so the caller gets null for an
    // unknown name.
    return tag >= 0 && unsigned(tag) < std::size(kBuiltins) ? kBuiltins[tag] : nullptr;
}

void ReadWideStringFromBuffer(ZUNExecutionImage* image, EWideString* text, std::uint32_t offset,
                              std::uint32_t handle) {
    // Here, and when the handle leads to no object, the caller's text is left as it was.
    if (!image || !handle)
        return;
    QORScopedLock lock(GetScriptEngineLock());
    // Puts the two halves together again, the reverse of HandleOf and OffsetOf.
    ZUNObject* object = image->ResolveAddress((std::uint64_t(handle) << 32) | offset).object;
    if (!object)
        return;
    ZUNMemoryBlock block{};
    // A block is read directly; an object that shows none, or one without data, is read through a
    // lock for each unit.
    if (object->GetMemoryBlock(&block) && block.data)
        ReadUnitsFromBlock(block, text, offset);
    else
        ReadUnitsThroughLocks(object, text, offset);
}
