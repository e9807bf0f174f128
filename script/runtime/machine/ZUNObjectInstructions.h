// The handlers of the object instructions, one function each over the context, and what
// they share: operand reading (Step has checked the whole instruction against the code's
// end, and operands are read no further than that end), the stack's top above the
// innermost frame, new references and Integers from the pools.
#pragma once

#include "script/runtime/machine/ZUNContext.h"
#include "script/runtime/program/ZUNInstructionSet.h"
#include "script/runtime/values/ZUNArray.h"
#include "script/runtime/values/ZUNReference.h"

#include <cstdint>
#include <typeinfo>

class ZUNInteger;

// An obj.new, obj.load or obj.enter type byte: a class of the image by index follows.
constexpr std::uint8_t typeClassIndex = 9;

// What a call by name on an object found at its site: the member index the receiver's lookup
// answered for receivers of the classes `classes` names (its own class and, for a plain
// reference, its referent's). Kept only for classes whose member tables are fixed, so the
// same classes always answer the same index; `classes` 0 while nothing is kept, kNever once
// a receiver of another class came (its site then runs as the plain instruction).
struct ZUNMemberSiteCache {
    static constexpr std::uint8_t kNever = 0xFF;
    std::uint8_t classes = 0;
    std::int32_t index = 0;
};

// The opcode a decoded site runs its obj.call on the first argument by (after the two
// variable loads of its receiver and argument, when the site took them), beyond the
// instruction set's: its site keeps the member found in `flags` (the receiver's classes) and
// `foundIndex`. Run takes it to CallMemberSite; code never holds it.
constexpr std::uint8_t siteOpcodeCallMember = ZUN_OBJECT_OPCODE_COUNT;
// The opcode of a decoded site that appends a String immediate to a String variable (its
// load, the immediate's load, obj.store add and obj.free): `d` the variable, `target` and
// `comparison` the immediate's load's start and end. Run takes it to AppendTextSite.
constexpr std::uint8_t siteOpcodeAppendText = ZUN_OBJECT_OPCODE_COUNT + 1;

struct ZUNObjectInstructions {
    using Handler = const char* (*)(ZUNContext&);

    // Runs the instruction of that opcode (or a site's own opcode) at c.position - 1.
    static const char* Run(ZUNContext& c, std::uint8_t opcode);

    // The operands of the instruction being run; the position moves past it at once, so
    // that displacements and return addresses count from its end.
    static ZUNCodeReader Operands(ZUNContext& c);
    static std::uint8_t Byte(ZUNCodeReader& in);
    static std::int32_t Int32(ZUNCodeReader& in);
    static std::int64_t Int64(ZUNCodeReader& in);
    // A string operand as a text that lives as long as the context (interned), or the
    // image's constant string; the empty text for an index past the table.
    static const char16_t* Text(ZUNContext& c, ZUNCodeReader& in);

    // The top object above the innermost frame's base, off the stack; empty when there is none.
    static ZUNHeld<> Pop(ZUNContext& c) { return c.Hold(c.stack.PopObject()); }
    // The top object when it lies above the innermost frame's base, else null.
    static ZUNObject* Top(ZUNContext& c);
    // Onto the stack at once while it has room; the context's push otherwise.
    static const char* Push(ZUNContext& c, ZUNObject* object) {
        if (object && c.stack.elements.Add(object) >= 0)
            return nullptr;
        return c.PushResult(object);
    }
    static const char* Push(ZUNContext& c, ZUNHeld<> object) { return Push(c, object.release()); }
    static ZUNReference* NewReference(ZUNContext& c, ZUNObject* target);
    // Lets the arguments go, last first, and keeps the list's memory for the next call. A
    // reference goes back to the context's pool, where the next load or call takes it
    // instead of a new one; anything else is deleted.
    static void EmptyArguments(ZUNContext& c) {
        EPtrArray& list = c.arguments.elements;
        while (list.GetCount() > 0) {
            auto* last = static_cast<ZUNObject*>(list.PopLast());
            if (last && last->typeCode == typeReference)
                c.ReleaseObject(last);
            else
                delete last;
        }
    }
    static ZUNInteger* NewInteger(ZUNContext& c, std::int64_t value);
    // The function's "this" object: the slot at the current frame's base when its first
    // name is "this"; null otherwise.
    static ZUNObject* ThisObject(ZUNContext& c);
    // Composes a message in the context's error text.
    static const char* Compose(ZUNContext& c, const char* head, const char16_t* name,
                               const char* tail);
    // When CreateObject reported a constructor: its call with the object as the argument.
    static const char* CallConstructor(ZUNContext& c, ZUNObject* object, std::int32_t at);

    // ZUNObjectInstructions.cpp
    static const char* New(ZUNContext& c);
    static const char* Free(ZUNContext& c);
    static const char* Load(ZUNContext& c);
    static const char* Store(ZUNContext& c);
    static const char* Jump(ZUNContext& c);
    static const char* ConditionalJump(ZUNContext& c);
    static const char* Element(ZUNContext& c);
    static const char* ElementPop(ZUNContext& c);
    static const char* Swap(ZUNContext& c);
    static const char* Buffer(ZUNContext& c);
    static const char* BufferPop(ZUNContext& c);
    // ZUNObjectInstructionsOperate.cpp
    static const char* Operate(ZUNContext& c);
    static const char* UnaryOperate(ZUNContext& c);
    static const char* Compare(ZUNContext& c);
    static const char* ExOperator(ZUNContext& c);
    static const char* ExOperate(ZUNContext& c);
    static const char* PointerOffset(ZUNContext& c);
    static const char* PointerAddressPop(ZUNContext& c);
    static const char* Reference(ZUNContext& c);
    static const char* ReferenceObject(ZUNContext& c);
    // ZUNObjectFrames.cpp
    static const char* Enter(ZUNContext& c);
    // One declaration of an obj.enter, read from its operands.
    static void ReadDeclaration(ZUNContext& c, ZUNCodeReader& in, ZUNDecodedDeclaration* out);
    // Opens the frame and makes its `count` variables, each bound to the next argument:
    // from `decoded` when given, else read one by one from `in`.
    static const char* EnterFrame(ZUNContext& c, const char16_t* name, std::int32_t count,
                                  const ZUNDecodedDeclaration* decoded, ZUNCodeReader* in);
    static const char* Leave(ZUNContext& c);
    static const char* Return(ZUNContext& c);
    static const char* ExReturn(ZUNContext& c);
    // Pops the frames of the running function down to the one that made the call, whose
    // call mark it clears.
    static void UnwindToCaller(ZUNContext& c);
    // Whether the object is a slot of the running function: from the base of the innermost
    // named frame to the top.
    static bool IsLocalObject(ZUNContext& c, ZUNObject* object);
    // A reference to a local that leaves the function goes as a copy of the local.
    static const char* CopyLocal(ZUNContext& c, ZUNHeld<>& value);
    static const char* CopyLocalArguments(ZUNContext& c);
    // ZUNObjectCalls.cpp
    static const char* Call(ZUNContext& c);
    static const char* ExCall(ZUNContext& c);
    static const char* CallMember(ZUNContext& c);
    static const char* CallPointerPop(ZUNContext& c);
    static const char* CallNative(ZUNContext& c);
    static const char* CallNativeMember(ZUNContext& c);
    // Empties the argument list and pops n arguments into it, the first popped last.
    static const char* PopArguments(ZUNContext& c, std::int32_t count);
    // An obj.call of `name` on its first argument, not followed by a tail call's or a throw's
    // return, once its arguments are in the list: calls the member, the index found kept in
    // `cache` for the next receiver of the same classes.
    static const char* CallOnFirstArgument(ZUNContext& c, const char16_t* name,
                                           ZUNMemberSiteCache* cache) {
        return CallOnObject(c, receiverFirstArgument, name, cache);
    }
    // A member call site's obj.call of Push on an Array variable with a variable argument,
    // the member kept in `member`: run with the receiver and argument read in place, as the
    // call through references to them runs it (no references, no argument list), the index
    // it answers pushed when `answer` (else dropped unmade, for an obj.free that follows).
    // True with *message the call's answer when it ran; false, changing nothing, when the
    // call must go the ordinary way.
    static bool PushInPlace(ZUNContext& c, ZUNObject* receiver, ZUNObject* argument,
                            const char16_t* name, const ZUNMemberSiteCache& member, bool answer,
                            const char** message);
    // Whether the kept member is Push on a plain reference to an Array, and the receiver is
    // one: the classes a member lookup numbers such a reference by are 8 times the Array's
    // own, the first of the classes whose members are fixed (1), for an object that is an
    // Array itself and not a class built on it (0).
    static bool KeepsArrayPush(ZUNObject* receiver, const ZUNMemberSiteCache& member) {
        return member.index == ZUNReference::kOwnFunctionCount + ZUNArray::kPushMember &&
               receiver->typeCode == typeArray &&
               member.classes == (typeid(*receiver) == typeid(ZUNArray) ? 8 : 0);
    }
    // The exception of a member call that failed with `error`.
    static const char* MemberCallFailed(ZUNContext& c, ZUNObject* object, const char16_t* name,
                                        const char* error);
    // The member call site at c.position - 1, reached as its first instruction would be (a
    // site's opcode is the first instruction's, or siteOpcodeCallMember for this one).
    static const char* CallMemberSite(ZUNContext& c);
    // The append site at c.position - 1, reached the same way: the immediate's units are
    // appended to the variable's text in place, without the String and the reference the
    // instructions one by one would make; any other variable, too little budget or a failed
    // append runs the first instruction alone.
    static const char* AppendTextSite(ZUNContext& c);
    // Where the exception a failed handler raises is reported: `at`, the start of what the
    // run loop ran, or the failing call inside a member call site that ran more.
    static std::uint32_t TakeFailedAt(std::uint32_t at);
    // Pushes a return address to the current position, jumps and marks the calling frame.
    static const char* JumpToFunction(ZUNContext& c, std::uint32_t to);

private:
    static const char* LoadImmediate(ZUNContext& c, ZUNCodeReader& in, std::uint8_t kind);
    static const char* LoadVariable(ZUNContext& c, ZUNCodeReader& in, std::uint8_t storage,
                                    std::uint8_t selector);
    // The element, or a pending element, of a popped container (which this disposes of).
    static const char* PushElement(ZUNContext& c, ZUNHeld<> container, int index, bool indirect);
    static const char* MakeBuffer(ZUNContext& c, std::int32_t size);
    static const char* FinishReturn(ZUNContext& c, ZUNHeld<> value);
    static const char* TailCall(ZUNContext& c, std::uint8_t kind, const char16_t* name);
    static const char* BindMemberObject(ZUNContext& c, const ZUNFunctionReference& record);
    static const char* NativeMemberClass(ZUNContext& c, ZUNObject* object, std::int32_t classIndex,
                                         ZUNClassInfo** out);
    static const char* CallOnObject(ZUNContext& c, std::uint8_t kind, const char16_t* name,
                                    ZUNMemberSiteCache* cache = nullptr);
    // The object's member function of that name, as its QueryMemberFunction answers it;
    // taken from `cache` (when given) for a receiver of the classes it was found for.
    static const char* QueryMember(ZUNContext& c, ZUNObject* object, const char16_t* name,
                                   int* index, ZUNMemberSiteCache* cache);
};
