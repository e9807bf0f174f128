/*
 * Assembles short instruction listings, runs them on the script machine and checks the result, the
 * returned message and the state the run leaves behind. Tables of cases whose outcome is an
 * integer go through one shared loop, while tables of failing cases are walked inside their own
 * tests, because those also look at the payload of the script exception. The remaining tests step
 * through the code by hand or inspect the result object directly. A fresh script is built for each
 * table row, so nothing carries over between rows. Loading has to report an empty string before
 * the run means anything.
 */
#include "script/runtime/values/ZUNHash.h"
#include "script/runtime/object/ZUNMachineMessages.h"
#include "script/runtime/values/ZUNPointer.h"
#include "tests/script/ScriptAssembler.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using scripttest::AssembledScript;

// Building a std::string from a null pointer is undefined, so null becomes "(null)" here. The
// comparisons then look at the characters instead of at addresses, and a run or step without a
// failure is expected as "(null)".
std::string Text(const char* message) {
    return message ? message : "(null)";
}

// The cast is not checked at run time. Callers first assert how many arguments there are and rely
// on the payload order: the Integer at 0, the message at 1.
ZUNObject* Argument(ZUNContext& context, unsigned index) {
    return static_cast<ZUNObject*>(context.arguments.elements.GetAt(index));
}

// Each case runs as an outermost function whose return value is its result.
struct ResultCase {
    const char* name;
    // Holds only what follows the shared "obj.enter f()" line. A listing that needs variables
    // opens a second frame of its own inside that one.
    const char* listing;
    // Truth values are expected as -1, not 1: a ptr.eq that holds gives -1 and one that does not
    // gives 0.
    std::int64_t result;
};

// Takes the half-open range from begin up to end. A failed ASSERT leaves only this function: the
// rows after it are skipped, but the calling test goes on with its own statements.
void RunResultCases(const ResultCase* begin, const ResultCase* end) {
    for (const ResultCase* c = begin; c != end; ++c) {
        // All rows fail on the same source lines, so the trace is what tells which row a failure
        // belongs to.
        SCOPED_TRACE(c->name);
        AssembledScript script;
        // Inside a function's frame, as compiled code always is.
        ASSERT_EQ(script.Load(std::string("obj.enter f()\n") + c->listing), "");
        // An empty string means no difference was found. This is an EXPECT, so the row still runs
        // and shows its result when the comparison fails.
        EXPECT_EQ(script.assembler.CompareWithReverseAssembler(), "");
        EXPECT_EQ(Text(script.Run()), "(null)");
        EXPECT_EQ(script.ResultInteger(), c->result);
        EXPECT_EQ(script.context.state.load(), ZUN_STATE_STOPPED);
    }
}

// Covers both ends of the widening: signed kinds keep their sign, so Int8 -1 stays -1, while
// unsigned kinds fill with zeros, so Uint16 65535 stays 65535. The Uint32 operand is written in
// hexadecimal without a prefix.
TEST(ZUNObjectInstructionsTest, ImmediatesAreSixtyFourBitIntegers) {
    const ResultCase cases[] = {
        {"Boolean byte sign-extended", "obj.load {Boolean} -1\nobj.return 0", -1},
        {"Int8", "obj.load {Int8} -1\nobj.return 0", -1},
        {"Uint8", "obj.load {Uint8} 255\nobj.return 0", 255},
        {"Int16", "obj.load {Int16} -2\nobj.return 0", -2},
        {"Uint16", "obj.load {Uint16} 65535\nobj.return 0", 65535},
        {"Int32", "obj.load {Int32} -5\nobj.return 0", -5},
        {"Uint32", "obj.load {Uint32} FFFFFFFF\nobj.return 0", 0xFFFFFFFFll},
        {"Int64", "obj.load {Int64} -1099511627776\nobj.return 0", -1099511627776ll},
    };
    RunResultCases(std::begin(cases), std::end(cases));
    AssembledScript script;
    // 255 comes from an 8-bit operand, yet adding 1 gives 256; a sum kept to 8 bits would be 0.
    // This listing runs without an enclosing obj.enter.
    ASSERT_EQ(script.Load("obj.load {Uint8} 255\nobj.load {Int32} 1\nobj.operate.add.pop\n"
                          "obj.return 0"),
              "");
    script.Run();
    EXPECT_EQ(script.ResultInteger(), 256) << "the full mask: no wrap at 8 bits";
}

// obj.store.pop drops the source and leaves the destination on top, which is why most listings
// follow it with obj.free. "store with an operator" uses that instead: x becomes 7 and stays on
// top, then 5 is subtracted from it, giving 2. Operators work on a copy: with x at 100, adding 200
// gives 300 without the Int8 mask, and x still reads 100 afterwards.
TEST(ZUNObjectInstructionsTest, VariablesStoreAndOperate) {
    const ResultCase cases[] = {
        {"store then load",
         "obj.enter f( Integer x )\nobj.load stack.x\nobj.load 7\nobj.store.pop\nobj.free\n"
         "obj.load stack.x\nobj.return 0",
         7},
        {"store with an operator",
         "obj.enter f( Integer x )\nobj.load stack[0]\nobj.load 7\nobj.store.pop\n"
         "obj.load 5\nobj.store.sub.pop\nobj.return 0",
         2},
        {"operate on an int8 copy",
         "obj.enter f( Int8 x )\nobj.load stack.x\nobj.load 100\nobj.store.pop\nobj.free\n"
         "obj.load stack.x\nobj.load 200\nobj.operate.add.pop\nobj.return 0",
         300},
        {"the int8 variable is unchanged",
         "obj.enter f( Int8 x )\nobj.load stack.x\nobj.load 100\nobj.store.pop\nobj.free\n"
         "obj.load stack.x\nobj.load 200\nobj.operate.add.pop\nobj.free\nobj.load stack.x\n"
         "obj.return 0",
         100},
        {"store keeps the variable's mask",
         "obj.enter f( Int8 x )\nobj.load stack.x\nobj.load 200\nobj.store.pop\nobj.return 0",
         ZUNInteger::ApplyMask(200, ZUNIntegerMask::Int8)},
        {"unary on a copy",
         "obj.enter f( Integer x )\nobj.load stack.x\nobj.load 4\nobj.store.pop\nobj.free\n"
         "obj.load stack.x\nobj.operate.negate\nobj.return 0",
         -4},
        {"global from its template",
         ".global Integer g 41\nobj.load gloabl.g\nobj.load 1\n"
         "obj.store.add.pop\nobj.free\nobj.load gloabl.g\nobj.return 0",
         42},
        {"sizeof", "obj.load 3\nobj.sizeof\nobj.return 0", 8},
        {"compare lt", "obj.load 3\nobj.load 4\nobj.compare.lt.pop\nobj.return 0", -1},
        {"swap", "obj.load 1\nobj.load 2\nobj.swap 0,1\nobj.free\nobj.return 0", 2},
    };
    RunResultCases(std::begin(cases), std::end(cases));
}

// Each conditional listing puts 9 at the bottom so that the result shows which path ran. A 9 means
// the jump was taken and the condition dropped; a 5 means execution fell through to the extra
// load. In the keeping case the result is -1 although 1 was loaded, so the condition stays behind
// as a truth value.
TEST(ZUNObjectInstructionsTest, ConditionalJumpFlagsDecideWhatStays) {
    const ResultCase cases[] = {
        // flags 3: jump on true and keep the value; the value is the only thing above 9.
        {"flags 3 keeps the condition",
         "obj.load 9\nobj.load 1\nobj.cjump.nz taken\nobj.load 0\ntaken: obj.return 0", -1},
        {"flags 1 drops it",
         "obj.load 9\nobj.load 1\nobj.cjump.nz.pop taken\nobj.load 0\n"
         "taken: obj.return 0",
         9},
        {"not taken falls through",
         "obj.load 9\nobj.load 0\nobj.cjump.nz.pop taken\nobj.load 5\ntaken: obj.return 0", 5},
        {"flags 0 jumps on false",
         "obj.load 9\nobj.load 0\nobj.cjump.z.pop taken\nobj.load 5\ntaken: obj.return 0", 9},
        {"a zero displacement goes on", "obj.jump next\nnext: obj.load 3\nobj.return 0", 3},
    };
    RunResultCases(std::begin(cases), std::end(cases));
}

// x and y are both fresh Integers of equal value, yet ptr.eq gives 0 for them: identity counts,
// not content. Loading stack.x twice gives two operands with the same target, hence -1. Two
// references without a target count as equal.
TEST(ZUNObjectInstructionsTest, PointerComparisonsLookAtTargets) {
    const ResultCase cases[] = {
        {"ptr.eq same object",
         "obj.enter f( Integer x )\nobj.load stack.x\nobj.load stack.x\n"
         "obj.compare.ptr.eq.pop\nobj.return 0",
         -1},
        {"ptr.eq two null references",
         "obj.load Reference\nobj.load Reference\nobj.compare.ptr.eq.pop\nobj.return 0", -1},
        {"ptr.eq two objects",
         "obj.enter f( Integer x, Integer y )\nobj.load stack.x\n"
         "obj.load stack.y\nobj.compare.ptr.eq.pop\nobj.return 0",
         0},
        {"ptr.ne two objects",
         "obj.enter f( Integer x, Integer y )\nobj.load stack.x\n"
         "obj.load stack.y\nobj.compare.ptr.ne.pop\nobj.return 0",
         -1},
    };
    RunResultCases(std::begin(cases), std::end(cases));
}

// Selecting an element that does not exist yet succeeds and leaves a pending reference; the store
// that follows creates the element. The listings then free that reference and select the element
// again from the variable, so the result proves that the value reached the container. In the last
// row the 5 goes into a duplicate of the array, so element 0 of the variable still reads 1.
TEST(ZUNObjectInstructionsTest, ElementsAreSelectedByIndexNameAndValue) {
    const ResultCase cases[] = {
        {"pending element assigned through an Array",
         "obj.enter f( Array a )\nobj.load stack.a\nobj.element 2\nobj.load 7\nobj.store.pop\n"
         "obj.free\nobj.load stack.a\nobj.element 2\nobj.duplicate\nobj.return 0",
         7},
        {"pending element assigned through a Hash",
         "obj.enter f( Hash h )\nobj.load stack.h\nobj.element \"k\"\nobj.load 8\n"
         "obj.store.pop\nobj.free\nobj.load stack.h\nobj.element \"k\"\nobj.duplicate\n"
         "obj.return 0",
         8},
        {"element.pop with a Real index 2.0",
         "obj.enter f( Array a )\nobj.load stack.a\nobj.element 2\nobj.load 7\nobj.store.pop\n"
         "obj.free\nobj.load stack.a\nobj.load {Real} 2.\nobj.element.pop\nobj.duplicate\n"
         "obj.return 0",
         7},
        {"element.pop with a String index",
         "obj.enter f( Hash h )\nobj.load stack.h\nobj.element \"k\"\nobj.load 8\n"
         "obj.store.pop\nobj.free\nobj.load stack.h\nobj.load \"k\"\nobj.element.pop\n"
         "obj.duplicate\nobj.return 0",
         8},
        {"an element of a temporary is a copy",
         "obj.enter f( Array a )\nobj.load stack.a\nobj.element 0\nobj.load 1\nobj.store.pop\n"
         "obj.free\nobj.load stack.a\nobj.duplicate\nobj.element 0\nobj.load 5\nobj.store.pop\n"
         "obj.free\nobj.load stack.a\nobj.element 0\nobj.duplicate\nobj.return 0",
         1},
    };
    RunResultCases(std::begin(cases), std::end(cases));
}

// Assigning to a pending element of a temporary container: the reference keeps the
// container alive and the assignment lands in it.
TEST(ZUNObjectInstructionsTest, PendingElementOfATemporaryKeepsItsContainer) {
    AssembledScript script;
    ASSERT_EQ(script.Load("obj.load Array\nobj.element 2\nobj.load 5\nobj.store.pop\n"
                          "obj.return 0"),
              "");
    EXPECT_EQ(Text(script.Run()), "(null)");
    EXPECT_EQ(script.ResultInteger(), 5);
}

// A variable's container that ends before the assignment leaves the pending reference
// without container: the assignment then takes the value over.
TEST(ZUNObjectInstructionsTest, PendingElementOutlivingItsContainerHasNoTarget) {
    AssembledScript script;
    ASSERT_EQ(script.Load(".global Array g\nobj.load gloabl.g\nobj.element 1\nobj.load 5\n"
                          "obj.store.pop\nobj.return 0"),
              "");
    // Step is called directly in this test, so the start position and the running state are set by
    // hand.
    script.context.position = 0;
    script.context.SetState(ZUN_STATE_RUNNING);
    // The three steps load the global, select element 1 and load 5. The stack then holds the
    // pending reference at index 0 and the value above it, just before the store.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(Text(script.context.Step()), "(null)");
    // Ends the array while the pending reference to its element is still on the stack. This has to
    // happen between the element selection and the store, or the store would find its container.
    script.image.globals.ReleaseAllReference(&script.context);
    script.image.globals.DeleteAll();
    // Executes obj.store.pop, which must succeed although the container is gone.
    ASSERT_EQ(Text(script.context.Step()), "(null)");
    auto* pending = static_cast<ZUNReference*>(script.context.stack.elements.GetAt(0));
    // The cast above is unchecked, so the type code is confirmed before any member of the
    // reference is used.
    ASSERT_EQ(pending->typeCode, typeReference);
    EXPECT_EQ(pending->PendingContainer(), nullptr);
    // No obj.return has run yet, and INT64_MIN is what the result reads as until then. The next
    // step is the return, after which it reads 5.
    EXPECT_EQ(script.ResultInteger(), INT64_MIN);
    ASSERT_EQ(Text(script.context.Step()), "(null)");
    EXPECT_EQ(script.ResultInteger(), 5);
}

// The references that keep pending elements' containers come back to the pool and serve
// the next pending elements whole: a temporary's pending element, then a variable's array
// filled one element after another, after which nothing holds the array.
TEST(ZUNObjectInstructionsTest, PendingElementsOneAfterAnotherLandInTheirContainers) {
    AssembledScript script;
    // Every store is followed by obj.free, because a reference left on the stack would still be
    // there when the array is inspected. The closing obj.load 0 gives the return a value that has
    // nothing to do with the array.
    ASSERT_EQ(script.Load(".global Array g\n"
                          "obj.load Array\nobj.element 2\nobj.load 9\nobj.store.pop\nobj.free\n"
                          "obj.load gloabl.g\nobj.element 0\nobj.load 5\nobj.store.pop\nobj.free\n"
                          "obj.load gloabl.g\nobj.element 1\nobj.load 7\nobj.store.pop\nobj.free\n"
                          "obj.load 0\nobj.return 0"),
              "");
    EXPECT_EQ(Text(script.Run()), "(null)");
    auto* g = dynamic_cast<ZUNArray*>(script.image.GetGlobalObject(u"g"));
    ASSERT_NE(g, nullptr);
    // The 9 was stored at index 2 of the temporary array. Had a reused reference still pointed at
    // the wrong container, the values or this count would differ; only indexes 0 and 1 of g were
    // assigned.
    ASSERT_EQ(g->elements.GetCount(), 2u);
    for (int i = 0; i < 2; ++i) {
        auto* element = dynamic_cast<ZUNInteger*>(g->GetElementAt(i));
        ASSERT_NE(element, nullptr);
        EXPECT_EQ(element->value, i == 0 ? 5 : 7);
    }
    EXPECT_EQ(g->firstReferrer, nullptr) << "no hold is left on the array";
}

// Shared by two tables. The position is compared only where a script exception is expected; its
// default of 0 fits listings whose very first instruction fails.
struct FailureCase {
    const char* name;
    const char* listing;
    const char* message;
    // Where the failing instruction starts.
    std::uint32_t at = 0;
};

// A failing instruction without a try frame ends the run with its own message, leaving the
// payload: an Integer 0x80000000 and the message with the position.
TEST(ZUNObjectInstructionsTest, FailuresEndTheRunWithTheirOwnMessage) {
    // The positions add up the sizes of the instructions before the failing one. Loading an
    // integer such as 1 takes 7 bytes and loading Array or Reference takes 3. Two integer loads
    // therefore put the failure at 14, and a Reference followed by an integer puts it at 10.
    const FailureCase cases[] = {
        {"store without destination", "obj.load 1\nobj.store.pop",
         ZUNMachineText::StoreWithoutDestination, 7},
        {"store without source", "obj.store.pop", ZUNMachineText::StoreWithoutSource},
        {"element of another selector", "obj.load Array\nobj.element {1}",
         ZUNMachineText::ElementByInvalidType, 3},
        {"missing element of a null reference", "obj.load Reference\nobj.element 3",
         "参照先のないオブジェクトに対してメンバ変数を参照しようとしています。", 3},
        {"undefined comparison", "obj.load 1\nobj.load 1\n.bytes 0E 08",
         ZUNMachineText::UndefinedComparison, 14},
        {"undefined special operator", "obj.load 1\nobj.load 1\nobj.ex.operator.??? {9}",
         ZUNMachineText::UndefinedSpecial, 14},
        {"an undefined immediate kind", ".bytes 02 00 11", ZUNMachineText::InvalidTypeInfo},
        {"operate on a null reference", "obj.load Reference\nobj.load 1\nobj.operate.add.pop",
         ZUNMachineText::OperandNotCopied, 10},
        {"division by zero", "obj.load 1\nobj.load 0\nobj.operate.div.pop", "零除算エラー。\n", 14},
        {"jump without condition", "obj.cjump.nz.pop #00000000",
         ZUNMachineText::JumpWithoutCondition},
        {"a variable not there", "obj.enter f()\nobj.load stack.nothing",
         "変数参照：nothing\nスタック上に変数が見つかりませんでした。", 11},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        AssembledScript script;
        // Loaded without the obj.enter line that the result cases get. With it, every expected
        // position would move up by 11, the size of obj.enter f().
        ASSERT_EQ(script.Load(c.listing), "");
        EXPECT_EQ(Text(script.Run()), c.message);
        // An ASSERT, because the lines below index both arguments and cast them without a check.
        ASSERT_EQ(script.context.arguments.elements.GetCount(), 2u);
        EXPECT_EQ(static_cast<ZUNInteger*>(Argument(script.context, 0))->value, 0x80000000ll);
        char position[16];
        // Eight upper-case hexadecimal digits padded with zeros, so 14 becomes 0000000E; with the
        // terminator this needs 9 of the 16 characters.
        std::snprintf(position, sizeof position, "%08X", c.at);
        const std::string text = scripttest::Narrow(
            static_cast<ZUNString*>(Argument(script.context, 1))->text.GetBuffer());
        // Only the payload text carries the position. The message returned by the run is the same
        // text without the " (ip=...)" part.
        EXPECT_EQ(text, std::string(c.message) + " (ip=" + position + ")");
        EXPECT_EQ(script.context.state.load(), ZUN_STATE_STOPPED);
    }
}

// Code is outside input: a run that leaves the code or meets an instruction cut short or a
// byte that starts none ends with the invalid-instruction message and no script exception.
TEST(ZUNObjectInstructionsTest, CodeOutsideTheInstructionSetEndsTheRun) {
    // The .bytes values are hexadecimal, so 1E is the byte 30 of the first row. The backward jump
    // of FFFFFFF0 is -16 when read as signed, which lands before the start of the code. The last
    // three rows give counts that are negative or reach past the end, and these must be refused
    // instead of followed.
    const FailureCase cases[] = {
        {"byte 30", ".bytes 1E", ZUNMachineText::InvalidOpcode},
        {"byte 127", "obj.load 1\n.bytes 7F", ZUNMachineText::InvalidOpcode},
        {"runs off its end", "obj.load 1\nobj.free", ZUNMachineText::InvalidOpcode},
        {"jumps outside", "obj.jump #00001000", ZUNMachineText::InvalidOpcode},
        {"jumps backwards past 0", "obj.jump #FFFFFFF0", ZUNMachineText::InvalidOpcode},
        {"operand cut by the end", ".bytes 06 01 00", ZUNMachineText::InvalidOpcode},
        {"string count negative", ".bytes 02 00 06 FE FF FF FF 41 00",
         ZUNMachineText::InvalidOpcode},
        {"string longer than the code", ".bytes 0A 06 10 00 00 00 41 00",
         ZUNMachineText::InvalidOpcode},
        {"array.dim count past the code", ".bytes 0F 00 FF FF FF 7F",
         ZUNMachineText::InvalidOpcode},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        AssembledScript script;
        ASSERT_EQ(script.Load(c.listing), "");
        EXPECT_EQ(Text(script.Run()), c.message);
        // This is what separates these failures from the ones a script can catch, which leave two
        // arguments.
        EXPECT_EQ(script.context.arguments.elements.GetCount(), 0u) << "no script exception";
    }
}

TEST(ZUNObjectInstructionsTest, StepLeavesTheBadByteWhereItIs) {
    AssembledScript script;
    ASSERT_EQ(script.Load("obj.load 1\n.bytes 1E"), "");
    EXPECT_EQ(Text(script.context.Step()), "(null)");
    // Taken after the good instruction, so it is the start of the bad byte. The refused step must
    // leave the position there and not move past it.
    const std::uint32_t at = script.context.position;
    EXPECT_EQ(Text(script.context.Step()), ZUNMachineText::InvalidOpcode);
    EXPECT_EQ(script.context.position, at);
}

// The first 1 is a spare value still on the stack when 1 is divided by 0. Control then goes to the
// handler, which returns 77; the obj.return right after the division is not reached. A caught
// exception does not end the run, so no message comes back.
TEST(ZUNObjectInstructionsTest, TryFrameTakesTheException) {
    AssembledScript script;
    ASSERT_EQ(script.Load(R"(
        obj.enter f( Integer x )
        obj.enter t try handler
        obj.load 1
        obj.load 1
        obj.load 0
        obj.operate.div.pop
        obj.return 0
    handler:
        obj.load 77
        obj.return 0
    )"),
              "");
    EXPECT_EQ(Text(script.Run()), "(null)");
    EXPECT_EQ(script.ResultInteger(), 77);
    EXPECT_EQ(script.context.arguments.elements.GetCount(), 2u) << "the payload for the handler";
}

// In the move.ref.pop row x is 6, r is bound to x, and adding 1 through r makes x read 7, so r
// shares the target and holds no copy. In the array.dim row the size stays 0: setting a limit of 3
// creates no elements.
TEST(ZUNObjectInstructionsTest, SpecialOperatorsConvertAndCopy) {
    const ResultCase cases[] = {
        {"boolean", "obj.load 5\nobj.boolean\nobj.return 0", -1},
        {"duplicate keeps the mask",
         "obj.enter f( Int8 x )\nobj.load stack.x\nobj.duplicate\n"
         "obj.load 200\nobj.store.pop\nobj.return 0",
         ZUNInteger::ApplyMask(200, ZUNIntegerMask::Int8)},
        {"duplicate is a copy",
         "obj.enter f( Integer x )\nobj.load stack.x\nobj.duplicate\n"
         "obj.load 3\nobj.store.pop\nobj.free\nobj.load stack.x\n"
         "obj.return 0",
         0},
        {"static_cast wraps a value", "obj.load 4\nobj.static_cast 0,-1,0\nobj.return 0", 4},
        {"move.ref.pop binds a reference variable",
         "obj.enter f( Reference r, Integer x )\nobj.load stack.x\nobj.load 6\nobj.store.pop\n"
         "obj.free\nobj.load stack.r\nobj.load stack.x\nobj.move.ref.pop\nobj.free\n"
         "obj.load stack.r\nobj.load 1\nobj.store.add.pop\nobj.free\nobj.load stack.x\n"
         "obj.return 0",
         7},
        {"array.dim sets the limit",
         "obj.enter f( Array a )\nobj.load stack.a\nobj.load 0\n"
         "obj.array.dim 3\nobj.free\nobj.load stack.a\nobj.sizeof\n"
         "obj.return 0",
         0},
    };
    RunResultCases(std::begin(cases), std::end(cases));
    AssembledScript script;
    // Kept apart from the table because the result is a String and the table compares integers
    // only.
    ASSERT_EQ(script.Load("obj.load 5\nobj.typeof\nobj.return 0"), "");
    script.Run();
    auto* type = static_cast<ZUNString*>(script.context.result);
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(scripttest::Narrow(type->text.GetBuffer()), "Integer");
}

TEST(ZUNObjectInstructionsTest, PointersAndBuffers) {
    AssembledScript script;
    // The pointer moves 4 into a buffer of 16, and the Int32 reference is made from it there. The
    // store leaves that reference on top, so the run returns the reference and not a plain
    // Integer.
    ASSERT_EQ(script.Load(R"(
        obj.enter f( Integer x )
        obj.buffer 16
        obj.pointer.offset 4
        obj.reference.Int32
        obj.load 9
        obj.store.pop
        obj.return 0
    )"),
              "");
    EXPECT_EQ(Text(script.Run()), "(null)");
    auto* element = static_cast<ZUNPointerReference*>(script.context.result);
    ASSERT_NE(element, nullptr);
    // Confirms the unchecked cast before the members of the reference are read.
    ASSERT_EQ(element->typeCode, typePointerReference);
    std::int64_t value = 0;
    // The return value reports whether the load worked and the number arrives through the pointer,
    // so both are checked. Reading 9 back shows that the store went through the reference into the
    // buffer.
    EXPECT_TRUE(element->LoadInteger(&value));
    EXPECT_EQ(value, 9);
    EXPECT_EQ(element->byteOffset, 4);
}

// The operand is 0x01000000 times 2 to the 32nd, which is 72057594037927936, plus the offset 3.
TEST(ZUNObjectInstructionsTest, AddressPopTakesTheNakedAddressForm) {
    AssembledScript script;
    // 0x01000000 in the high half: the code block; offset 3 in the low half.
    ASSERT_EQ(script.Load("obj.load {Int64} 72057594037927939\nobj.pointer.address.pop\n"
                          "obj.return 0"),
              "");
    EXPECT_EQ(Text(script.Run()), "(null)");
    auto* pointer = static_cast<ZUNPointer*>(script.context.result);
    ASSERT_NE(pointer, nullptr);
    // Compares addresses: the pointer has to refer to the image's own code buffer, not to a copy
    // with the same content.
    EXPECT_EQ(pointer->referent, &script.image.codeBuffer);
    EXPECT_EQ(pointer->byteOffset, 3);
}

TEST(ZUNObjectInstructionsTest, BuffersAndElementsBeyondTheLimitsAreRefused) {
    AssembledScript script;
    ASSERT_EQ(script.Load("obj.buffer 1048576"), "");
    // Limits belong to the context and are lowered before the run. The request for 1048576 is far
    // above 4096 and must end with a message.
    script.context.bufferSizeLimit = 4096;
    EXPECT_EQ(Text(script.Run()), ZUNMachineText::BufferNotMade);
    AssembledScript elements;
    ASSERT_EQ(elements.Load("obj.load Array\nobj.element 4097"), "");
    // Index 4097 lies just beyond the limit of 4096. No store follows in the listing, so the
    // refusal comes from selecting the element, before anything is assigned.
    elements.context.pendingElementLimit = 4096;
    EXPECT_EQ(Text(elements.Run()), "配列の境界を越えています。");
}

} // namespace
