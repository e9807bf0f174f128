// The object instructions that create, load, store and select values, the jumps, and the
#include "script/runtime/machine/ZUNHotCode.h"
// dispatch table over every object opcode.
#include "script/runtime/machine/ZUNObjectInstructions.h"

#include "runtime/EString.h"
#include "script/runtime/values/ZUNBuffer.h"
#include "script/runtime/program/ZUNExecutionImage.h"
#include "script/runtime/values/ZUNHash.h"
#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/object/ZUNMachineMessages.h"
#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/values/ZUNPointer.h"
#include "script/runtime/values/ZUNReal.h"
#include "script/runtime/values/ZUNString.h"
#include "script/runtime/program/ZUNStructure.h"

#include <bit>
#include <string>
#include <utility>

namespace {

// Carries out the object instructions of the script machine. Run picks a handler by opcode; the
// handler gets a reader from Operands, which also moves the position past the instruction, then
// pops its inputs and pushes its result on the context's stack. Jumps and constructor calls change
// the position after that step, so they work from the next instruction. Variables are loaded as
// references, which lets a later Store reach the variable itself. A ZUNHeld owns a popped object
// until a new owner takes it, and an error text, or null for success, goes back through Run.
std::string Narrow(const char16_t* text) {
    const EString narrow(text ? text : u"");
    // A null buffer becomes an empty text, because a std::string must not be built from a null
    // pointer.
    return narrow.GetBuffer() ? narrow.GetBuffer() : "";
}

} // namespace

// The opcode indexes the table directly, so it must be below ZUN_OBJECT_OPCODE_COUNT + 2.
ZUN_HOT_CODE("10") const char* ZUNObjectInstructions::Run(ZUNContext& c, std::uint8_t opcode) {
    static constexpr Handler kHandlers[ZUN_OBJECT_OPCODE_COUNT + 2] = {
#define ZUN_OBJECT_OPCODE_HANDLER(name, mnemonic, operands, handler, printer) &handler,
        ZUN_OBJECT_OPCODES(ZUN_OBJECT_OPCODE_HANDLER)
#undef ZUN_OBJECT_OPCODE_HANDLER
        &CallMemberSite, &AppendTextSite};
    // The two site handlers stand behind the regular opcodes. These checks tie their opcode
    // numbers to their places in the table, so a change in one without the other doesn't compile.
    static_assert(siteOpcodeCallMember == ZUN_OBJECT_OPCODE_COUNT);
    static_assert(siteOpcodeAppendText == ZUN_OBJECT_OPCODE_COUNT + 1);
    return kHandlers[opcode](c);
}

// Needs instructionEnd_ to be set for the current instruction. The reader is built from the old
// position before the position moves; in the other order it would start at its own end. Handlers
// without operands call this too, just to advance.
ZUNCodeReader ZUNObjectInstructions::Operands(ZUNContext& c) {
    ZUNCodeReader in(c.image->code, c.instructionEnd_, c.position);
    c.position = c.instructionEnd_;
    return in;
}

// The reader's result is dropped: the value starts at 0, so a read that stores nothing yields 0.
// Int32 and Int64 work the same way.
std::uint8_t ZUNObjectInstructions::Byte(ZUNCodeReader& in) {
    std::uint8_t value = 0;
    in.ReadByte(&value);
    return value;
}

std::int32_t ZUNObjectInstructions::Int32(ZUNCodeReader& in) {
    std::int32_t value = 0;
    in.ReadInt32(&value);
    return value;
}

std::int64_t ZUNObjectInstructions::Int64(ZUNCodeReader& in) {
    std::int64_t value = 0;
    in.ReadInt64(&value);
    return value;
}

// Never returns null, and the caller doesn't own the result: it points into a constant String, an
// interned string or an empty literal.
const char16_t* ZUNObjectInstructions::Text(ZUNContext& c, ZUNCodeReader& in) {
    const std::uint8_t* units = nullptr;
    std::uint32_t count = 0, index = 0;
    bool indexed = false;
    if (!in.ReadString(&units, &count, &indexed, &index))
        return u"";
    if (indexed) {
        auto* string = static_cast<ZUNString*>(c.image->constantStrings.GetAt(index));
        const char16_t* text = string ? string->text.GetBuffer() : nullptr;
        return text ? text : u"";
    }
    std::u16string text(count, u'\0');
    // Units are stored low byte first and put together byte by byte, which needs no alignment:
    // 0x41 0x30 gives 0x3041.
    for (std::uint32_t i = 0; i < count; ++i)
        text[i] = char16_t(units[2 * i] | (units[2 * i + 1] << 8));
    // The local text ends with this call, so the pointer handed out has to come from the interned
    // copy.
    const EWideString* interned = c.InternString(text.c_str());
    return interned && interned->GetBuffer() ? interned->GetBuffer() : u"";
}

ZUNObject* ZUNObjectInstructions::Top(ZUNContext& c) {
    const unsigned count = c.stack.elements.GetCount();
    const ZUNStack::ENamespace* frame = c.stack.frames.PeekFromTop(0);
    // Elements below the innermost frame's base belong to outer frames. With a base of 5 and 5
    // elements, the frame has nothing of its own and the result is null.
    if (count == 0 || (frame && unsigned(frame->base) >= count))
        return nullptr;
    return c.stack.elements.GetAt(count - 1);
}

// Calls and element loads come here once a pass: the reference leaves the pool and goes
// straight to the caller, with no owner in between whose clean-up would keep this call out
// of line in its callers.
ZUN_HOT_CODE("11") ZUNReference* ZUNObjectInstructions::NewReference(ZUNContext& c, ZUNObject* target) {
    // The reference has no owner until the caller pushes, adds or holds it. A null from the pool
    // is passed on as null.
    ZUNReference* reference = ZUNReferencePool::Allocate(&c).release();
    if (reference)
        reference->SetReferent(target, &c);
    return reference;
}

ZUN_HOT_CODE("12") ZUNInteger* ZUNObjectInstructions::NewInteger(ZUNContext& c, std::int64_t value) {
    return ZUNIntegerPool::Allocate(&c, value).release();
}

// A member function is recognised by its frame's first variable being named "this"; that variable
// lies at the frame's base. The result is borrowed and may be a reference, which is why New
// follows it.
ZUNObject* ZUNObjectInstructions::ThisObject(ZUNContext& c) {
    const ZUNStack::ENamespace* frame = c.stack.currentFrame;
    if (!frame || frame->GetCount() == 0)
        return nullptr;
    // Compared unit by unit: member code asks at every access.
    const char16_t* first = frame->GetName(0);
    // The tests stop at the first difference, so a shorter name is not read past its end, and the
    // last one rejects longer names such as "thisX".
    if (!first || first[0] != u't' || first[1] != u'h' || first[2] != u'i' || first[3] != u's' ||
        first[4] != u'\0')
        return nullptr;
    return c.stack.elements.GetAt(unsigned(frame->base));
}

const char* ZUNObjectInstructions::Compose(ZUNContext& c, const char* head, const char16_t* name,
                                           const char* tail) {
    // The whole text is built before errorText changes, so the parts may point into the old
    // message. The returned pointer is good only until errorText is next set.
    const std::string text = head + Narrow(name) + tail;
    c.errorText = text.c_str();
    return c.errorText.GetBuffer();
}

// Only prepares the call: the constructor's code runs when the machine goes on from the new
// position.
const char* ZUNObjectInstructions::CallConstructor(ZUNContext& c, ZUNObject* object,
                                                   std::int32_t at) {
    // Must come before the position is overwritten: this is the return address that FinishReturn
    // pops, already past the current instruction because Operands has moved on.
    if (const char* error = Push(c, NewInteger(c, c.position)))
        return error;
    c.position = std::uint32_t(at);
    c.FlagCurrentFrame();
    // Leftover arguments go first, so that the reference to the new object becomes argument 0, the
    // one the constructor's first declaration binds.
    EmptyArguments(c);
    ZUNHeld<> self = c.Hold<ZUNObject>(NewReference(c, object));
    if (!self || c.arguments.elements.Add(self.get()) < 0)
        return ZUNMessage(ZUNMessageId::OutOfMemory);
    self.release(); // into the argument list
    return nullptr;
}

const char* ZUNObjectInstructions::New(ZUNContext& c) {
    ZUNCodeReader in = Operands(c);
    // The declarators run left to right, so the storage byte is read before the type byte. What
    // follows depends on the type: a class index and a name, a type name and a name, or a name
    // alone.
    const std::uint8_t storage = Byte(in), type = Byte(in);
    ZUNHeld<> held;
    std::int32_t constructor = ZUN_NO_CONSTRUCTOR;
    const char16_t* name = nullptr;
    if (type == typeClassIndex) {
        ZUNClassInfo* info = c.image->GetClassInfo(Int32(in));
        if (!info)
            return ZUNMachineText::InvalidClass;
        // This branch leaves constructor at ZUN_NO_CONSTRUCTOR, so CallConstructor is not reached
        // for a class object.
        held = c.Hold(c.CreateClassObject(info));
        if (!held)
            return ZUNMachineText::ClassCreationFailed;
        name = Text(c, in);
    } else {
        const char16_t* typeName = type == typeObject ? Text(c, in) : nullptr;
        name = Text(c, in);
        held = c.Hold(c.CreateObject(type, typeName, &constructor));
        if (!held)
            return ZUNMachineText::VariableCreationFailed;
    }
    // Stays as the error when the storage is neither the stack nor "this"; both branches below
    // replace it.
    const char* error = ZUNMachineText::NewStorageClass;
    if (storage == storageStack) {
        error = c.stack.AddVariable(name, held.get());
    } else if (storage == storageThis) {
        ZUNStructure* self = DynamicCastToStructure(ZUNReference::Follow(ThisObject(c)));
        error = self ? self->AddMember(name, held.get()) : ZUNMachineText::ThisNotFound;
    }
    // The object is still owned by held here, so a failed add gives it back on return.
    if (error)
        return error;
    ZUNObject* object = held.release(); // into the stack or the structure
    // Marks the reference as a declared variable. AdoptArgument refuses marked references, which
    // keeps it from taking a variable for a temporary.
    if (object->typeCode == typeReference)
        static_cast<ZUNReference*>(object)->variableMark = true;
    return constructor != ZUN_NO_CONSTRUCTOR ? CallConstructor(c, object, constructor) : nullptr;
}

ZUN_HOT_CODE("13") const char* ZUNObjectInstructions::Free(ZUNContext& c) {
    // The returned holder ends with this statement and lets the object go. An empty result is not
    // reported as an error.
    Pop(c);
    return nullptr;
}

ZUN_HOT_CODE("14") const char* ZUNObjectInstructions::Load(ZUNContext& c) {
    ZUNCodeReader in = Operands(c);
    // With storageNothing the second byte is the type of an immediate value; otherwise it tells
    // how the variable is selected.
    const std::uint8_t storage = Byte(in), kind = Byte(in);
    if (storage == storageNothing)
        return LoadImmediate(c, in, kind);
    return LoadVariable(c, in, storage, kind);
}

namespace {

// The immediate Integer of an obj.load kind, read from the operand.
bool ReadImmediateInteger(ZUNCodeReader& in, std::uint8_t kind, std::int64_t* out) {
    // A false result means that nothing was read, so LoadImmediate can go on with the same reader
    // for the other kinds.
    std::uint8_t low = 0, high = 0;
    switch (kind) {
    // A typeInteger immediate takes only 32 bits in the code; a wider constant has to come as
    // typeInt64.
    case typeInteger:
    case typeInt32:
        *out = ZUNObjectInstructions::Int32(in);
        return true;
    case typeInt64:
        *out = ZUNObjectInstructions::Int64(in);
        return true;
    // Both are sign-extended: the byte 0xFF gives -1 here but 255 as typeUint8.
    case typeBoolean:
    case typeInt8:
        *out = std::int8_t(ZUNObjectInstructions::Byte(in));
        return true;
    case typeUint8:
        *out = ZUNObjectInstructions::Byte(in);
        return true;
    case typeInt16:
    case typeUint16:
        // Two statements fix the order, low byte first. The bytes FE FF make 0xFFFE, which is -2
        // as Int16 and 65534 as Uint16.
        low = ZUNObjectInstructions::Byte(in);
        high = ZUNObjectInstructions::Byte(in);
        *out = kind == typeInt16 ? std::int64_t(std::int16_t(low | (high << 8)))
                                 : std::int64_t(low | (high << 8));
        return true;
    // Going through the unsigned type prevents sign extension: 0xFFFFFFFF gives 4294967295, not
    // -1.
    case typeUint32:
        *out = std::uint32_t(ZUNObjectInstructions::Int32(in));
        return true;
    default:
        return false;
    }
}

// A constant's text in a String fresh from the pool: the buffer a released String kept
// takes it when it has room, else the text is copied as an assignment copies it (with
// room to grow).
void SetConstantText(ZUNSourceStream& out, const char16_t* text) {
    const std::size_t length = std::char_traits<char16_t>::length(text);
    if (length <= out.GetCapacity())
        out.AssignUnits(text, unsigned(length));
    else
        out = text;
}

} // namespace

ZUN_HOT_CODE("15") const char* ZUNObjectInstructions::LoadImmediate(ZUNContext& c, ZUNCodeReader& in,
                                                 std::uint8_t kind) {
    std::int64_t integer = 0;
    // The kind only decides how the operand is read; it is not passed on to NewInteger.
    if (ReadImmediateInteger(in, kind, &integer))
        return Push(c, NewInteger(c, integer));
    switch (kind) {
    case typeObject: {
        std::int32_t constructor = ZUN_NO_CONSTRUCTOR;
        ZUNObject* object = c.CreateObject(typeObject, Text(c, in), &constructor);
        if (!object)
            return ZUNMachineText::ImmediateNotLoaded;
        if (const char* error = Push(c, object)) // the stack owns it from here
            return error;
        // The object lies on the stack below the return address, so it is on top again once a
        // constructor returns without a value.
        return constructor != ZUN_NO_CONSTRUCTOR ? CallConstructor(c, object, constructor)
                                                 : nullptr;
    }
    case typeReference:
    case typeArray:
    case typeHash:
    case typePointer:
        return Push(c, c.CreateObject(kind, nullptr, nullptr));
    case typeReal: {
        // The operand holds the bit pattern of the double, not a whole number to convert:
        // 0x3FF0000000000000 gives 1.0.
        const double value = std::bit_cast<double>(Int64(in));
        ZUNObject* real = c.CreateObject(typeReal, nullptr, nullptr);
        if (real)
            static_cast<ZUNReal*>(real)->value = value;
        return Push(c, real);
    }
    case typeString: {
        const char16_t* text = Text(c, in);
        ZUNObject* string = c.CreateObject(typeString, nullptr, nullptr);
        if (string)
            SetConstantText(static_cast<ZUNString*>(string)->text, text);
        return Push(c, string);
    }
    case typeClassIndex: {
        ZUNClassInfo* info = c.image->GetClassInfo(Int32(in));
        if (!info)
            return ZUNMachineText::ClassInfoNotFound;
        ZUNObject* object = c.CreateClassObject(info);
        return object ? Push(c, object) : ZUNMachineText::ClassNotMade;
    }
    default:
        return ZUNMachineText::InvalidTypeInfo;
    }
}

// Chooses a space by storage class, then an element in it by index or by name, and pushes a
// reference so that a later store changes the variable and not a copy.
ZUN_HOT_CODE("16") const char* ZUNObjectInstructions::LoadVariable(ZUNContext& c, ZUNCodeReader& in,
                                                std::uint8_t storage, std::uint8_t selector) {
    ZUNObject* space = nullptr;
    switch (storage) {
    case storageStack:
        space = &c.stack;
        break;
    case storageThis:
        space = ThisObject(c);
        if (!space)
            return ZUNMachineText::ThisNotFound;
        break;
    case storageGlobal:
        space = &c.image->globals;
        break;
    case storageData:
        space = &c.image->data;
        break;
    case storageAuto:
        return ZUNMachineText::InvalidElementReference;
    default:
        return ZUNMachineText::InvalidStorageClass;
    }
    // Remains the result for accessStorage, where the reference goes to the space as a whole.
    ZUNObject* element = space;
    int index = 0;
    if (selector == accessIndex) {
        if (const char* error = space->GetElementIndex(&index, Int32(in)))
            return error;
        element = space->GetElementAt(index);
    } else if (selector == accessName) {
        const char16_t* name = Text(c, in);
        if (const char* error = space->GetElementIndexByName(&index, name)) {
            // Puts the reason for the failure on a second line, below the variable's name.
            const std::string tail = std::string("\n") + error;
            return Compose(c, ZUNMachineText::VariableReference, name, tail.c_str());
        }
        element = space->GetElementAt(index);
    } else if (selector != accessStorage) {
        return ZUNMachineText::InvalidElementReference;
    }
    if (!element)
        return ZUNMachineText::VariableNotFound;
    return Push(c, NewReference(c, element));
}

ZUN_HOT_CODE("17") const char* ZUNObjectInstructions::Store(ZUNContext& c) {
    ZUNCodeReader in = Operands(c);
    const std::uint8_t code = Byte(in);
    ZUNHeld<> source = Pop(c);
    if (!source)
        return ZUNMachineText::StoreWithoutSource;
    // The destination is only looked at, not popped, so it remains on the stack as the result of
    // the store.
    ZUNObject* destination = Top(c);
    if (!destination)
        return ZUNMachineText::StoreWithoutDestination;
    // Any code other than ZUN_STORE_PLAIN is an operator applied to the destination in place.
    // After an error, source still owns its object and releases it.
    if (const char* error = code == ZUN_STORE_PLAIN ? destination->Move(&c, source.get())
                                                    : destination->Operate(&c, code, source.get()))
        return error;
    source.release(); // the destination took it
    // An operation can leave its result in promotedResult, and the destination then takes it with
    // a second Move. Clearing the field in the same step gives the result a single owner and hides
    // it from the next Store.
    ZUNHeld<> promoted = c.Hold(std::exchange(destination->promotedResult, nullptr));
    if (!promoted)
        return nullptr;
    if (const char* error = destination->Move(&c, promoted.get()))
        return error;
    promoted.release();
    return nullptr;
}

const char* ZUNObjectInstructions::Jump(ZUNContext& c) {
    ZUNCodeReader in = Operands(c);
    // Counts from the end of this instruction: if it ends at 100, a displacement of -20 continues
    // at 80. The unsigned addition wraps, which makes negative displacements work.
    c.position += std::uint32_t(Int32(in));
    return nullptr;
}

const char* ZUNObjectInstructions::ConditionalJump(ZUNContext& c) {
    ZUNCodeReader in = Operands(c);
    const std::uint8_t flags = Byte(in);
    const std::int32_t displacement = Int32(in);
    ZUNHeld<> condition = Pop(c);
    ZUNObject* target = ZUNReference::Follow(condition.get());
    if (!target)
        return ZUNMachineText::JumpWithoutCondition;
    int value = 0;
    if (const char* error = target->ConvertToBoolean(&value))
        return error;
    // The target may belong to the condition, so it must not be used after this line.
    condition.reset();
    const bool taken = (flags & ZUN_JUMP_WHEN_TRUE) ? value != 0 : value == 0;
    if (!taken)
        return nullptr;
    c.position += std::uint32_t(displacement);
    // The value returns to the stack only when the jump is taken, as a short-circuit "and" or "or"
    // needs; falling through leaves the place free for the second operand. It comes back as an
    // Integer of the converted value, not as the original object.
    return (flags & ZUN_JUMP_KEEPS_VALUE) ? Push(c, NewInteger(c, value)) : nullptr;
}

const char* ZUNObjectInstructions::Element(ZUNContext& c) {
    ZUNCodeReader in = Operands(c);
    ZUNHeld<> container = Pop(c);
    if (!container)
        return ZUNMachineText::ElementWithoutOperand;
    const std::uint8_t selector = Byte(in);
    int index = 0;
    // Stays in place for a selector that is neither an index nor a name.
    const char* error = ZUNMachineText::ElementByInvalidType;
    if (selector == accessIndex) {
        error = container->GetElementIndex(&index, Int32(in));
    } else if (selector == accessName) {
        const char16_t* name = Text(c, in);
        if ((error = container->GetElementIndexByName(&index, name))) {
            const std::string tail = std::string("\n") + error;
            error = Compose(c, ZUNMachineText::MemberReference, name, tail.c_str());
        }
    }
    if (error)
        return error;
    return PushElement(c, std::move(container), index, false);
}

const char* ZUNObjectInstructions::ElementPop(ZUNContext& c) {
    Operands(c);
    // The subscript was pushed after the container, so it comes off first.
    ZUNHeld<> subscript = Pop(c);
    ZUNObject* target = ZUNReference::Follow(subscript.get());
    if (!target)
        return ZUNMachineText::IndirectWithoutIndex;
    ZUNHeld<> container = Pop(c);
    if (!container)
        return ZUNMachineText::IndirectWithoutOperand;
    int index = 0;
    const char* error = nullptr;
    std::int64_t number = 0;
    if (target->typeCode == typeInteger) {
        error = container->GetElementIndex(&index, int(static_cast<ZUNInteger*>(target)->value));
    } else if (target->typeCode == typeString) {
        const char16_t* name = static_cast<ZUNString*>(target)->text.GetBuffer();
        if ((error = container->GetElementIndexByName(&index, name ? name : u""))) {
            const std::string tail = std::string("\n") + error;
            error = Compose(c, ZUNMachineText::IndirectMemberReference, name, tail.c_str());
        }
    } else if (target->ConvertToInteger(&number)) {
        error = ZUNMachineText::IndexNeitherIntegerNorString;
    } else {
        error = container->GetElementIndex(&index, int(number));
    }
    if (error)
        return error;
    subscript.reset();
    return PushElement(c, std::move(container), index, true);
}

// Ends in one of three ways: a reference to or copy of an existing element, an error, or a pending
// reference to an element that is yet to be made.
const char* ZUNObjectInstructions::PushElement(ZUNContext& c, ZUNHeld<> container, int index,
                                               bool indirect) {
    if (ZUNObject* element = container->GetElementAt(index)) {
        // A container reached through a reference has another owner, so a reference to its element
        // will do. A container that was itself on the stack may go with the reset below, so its
        // element has to be duplicated before that.
        ZUNObject* pushed = container->typeCode == typeReference
                                ? static_cast<ZUNObject*>(NewReference(c, element))
                                : element->Duplicate();
        container.reset();
        return Push(c, pushed);
    }
    ZUNObject* target = ZUNReference::Follow(container.get());
    if (!target) {
        // Copied because the name may belong to the container, which is released before the
        // message is composed.
        const std::u16string type = container->GetTypeName();
        container.reset();
        if (indirect)
            return Compose(c, "", type.c_str(), ZUNMachineText::IndirectElementNotFound);
        const std::string tail =
            ZUNMachineText::ElementOfType + std::to_string(index) + ZUNMachineText::ElementNotFound;
        return Compose(c, "", type.c_str(), tail.c_str());
    }
    // An index equal to the limit is still accepted.
    if (index > c.pendingElementLimit)
        return ZUNMessage(ZUNMessageId::ArrayBounds);
    // An element not made yet: the reference makes it when it is assigned to, and keeps its
    // container until then.
    ZUNHeld<ZUNReference> pending = ZUNReferencePool::Allocate(&c);
    if (!pending)
        return ZUNMessage(ZUNMessageId::OutOfMemory);
    // With no referent to give, the reference records the container and the index where the
    // element belongs.
    pending->SetReferent(nullptr, &c, 0, -1, 0, target, index);
    // A temporary container is handed over for good; one reached by reference is only held, since
    // it has its own owner. Without the hold it could be gone before the assignment.
    if (container->typeCode != typeReference) {
        // The pending reference takes the temporary container, even when it fails.
        if (!pending->HoldContainer(container.release(), true, &c))
            return ZUNMessage(ZUNMessageId::OutOfMemory);
    } else if (!pending->HoldContainer(target, false, &c)) {
        return ZUNMessage(ZUNMessageId::OutOfMemory);
    }
    return Push(c, std::move(pending));
}

const char* ZUNObjectInstructions::Swap(ZUNContext& c) {
    ZUNCodeReader in = Operands(c);
    // Read only to get to the two positions behind it.
    Byte(in);
    const std::int32_t a = Int32(in), b = Int32(in);
    return c.stack.Swap(a, b) == ZUN_SWAP_DONE ? nullptr : ZUNMachineText::SwapFailed;
}

const char* ZUNObjectInstructions::MakeBuffer(ZUNContext& c, std::int32_t size) {
    auto* buffer = new ZUNBuffer;
    // The stack owns the buffer before its memory is requested, so the errors below need no
    // clean-up of their own.
    if (const char* error = Push(c, buffer))
        return error;
    // The limit is tested first, so a size above it never reaches Create.
    if (size > c.bufferSizeLimit || buffer->Create(size, 0) != 0)
        return ZUNMachineText::BufferNotMade;
    return nullptr;
}

const char* ZUNObjectInstructions::Buffer(ZUNContext& c) {
    ZUNCodeReader in = Operands(c);
    return MakeBuffer(c, Int32(in));
}

const char* ZUNObjectInstructions::BufferPop(ZUNContext& c) {
    Operands(c);
    ZUNHeld<> sizeObject = Pop(c);
    if (!sizeObject)
        return ZUNMachineText::BufferSizeMissing;
    std::int64_t size = 0;
    // Any object that converts to an Integer can give the size. The conversion's own text only
    // serves as a sign of failure and is replaced below.
    const char* error = sizeObject->ConvertToInteger(&size);
    sizeObject.reset();
    if (error)
        return ZUNMachineText::BufferSizeUnreadable;
    return MakeBuffer(c, std::int32_t(std::uint32_t(size)));
}
