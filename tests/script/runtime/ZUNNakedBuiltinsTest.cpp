/*
 * Checks the built-in functions that naked code reaches by system call, by assembling short
 * programs, running them and looking at what they leave behind. Sys pushes the arguments, makes
 * the call and keeps the result in a register; Start wraps the code in a NakedRun whose image
 * lists the built-in names, and Run starts it as well. Tests that need values on the object stack,
 * or a class in the image, add them between Start and the run. Results are then read from the
 * registers, the handles and the object stack of that run. The wide string reader at the end is
 * called directly.
 */
#include "script/runtime/environment/LibraryEnvironment.h"
#include "script/runtime/machine/Vintre2Emitter.h"
#include "script/runtime/values/ZUNBuffer.h"
#include "script/runtime/machine/ZUNContext.h"
#include "script/runtime/program/ZUNExecutionImage.h"
#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/machine/ZUNNakedBuiltins.h"
#include "script/runtime/values/ZUNReal.h"
#include "script/runtime/values/ZUNString.h"
#include "script/runtime/program/ZUNStructure.h"

#include "NakedRunSupport.h"
#include "ScriptTypeSupport.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using E = Vintre2Emitter;
using scripttest::NakedRun;

// Syscall indices: the image names every built-in at its tag, then an unknown name.
enum Tag : unsigned {
    // The order has to match g_NakedFunctionNames, because Start adds the names in the order of
    // that array and a tag is used as the index into them. A built-in inserted in the middle of
    // the array has to be inserted here at the same place.
    tMemmove,
    tMemset,
    tMalloc,
    tRealloc,
    tFree,
    tObjectNew,
    tObjectDelete,
    tPushInt,
    tPushDouble,
    tPushString,
    tPushReference,
    tPushPointer,
    tPushType,
    tPushNew,
    tPopInt,
    tPopDouble,
    tPopNew,
    tStackFree,
    tStackAt,
    tStackLast,
    tGetBoolean,
    tGetInt,
    tGetDouble,
    tSizeOf,
    // Has the value 24, so it meets the name no_such only while the array holds exactly 24 names
    // before its closing null.
    tUnknown,
};

// An argument: a register's value or an immediate.
struct Arg {
    bool isRegister;
    // The register's number when isRegister is set, otherwise the 64-bit immediate itself.
    std::uint64_t value;
};
Arg R(unsigned reg) {
    return {true, reg};
}
Arg I(std::uint64_t value) {
    return {false, value};
}

constexpr unsigned ACC = v2Accumulator;
// Sys and StoreByte overwrite this register to load immediates, so tests keep values they need
// later in other registers.
constexpr unsigned SCRATCH = 16;
constexpr std::uint64_t CODE_ADDRESS = std::uint64_t(ZUN_CODE_SEGMENT_WORD) << 32;

// Pushes the arguments (the first lowest), calls the built-in, drops them and copies the
// result into `into` when given.
E& Sys(E& code, unsigned tag, std::vector<Arg> args = {}, int into = -1) {
    // Goes from the last argument to the first, so that the first is pushed last and lies lowest.
    // For memset with {R(1), I(0x77), I(4)} the pushes are 4, 0x77 and then register 1.
    for (auto it = args.rbegin(); it != args.rend(); ++it) {
        if (it->isRegister) {
            code.Op(v2Push, {unsigned(it->value)});
        } else {
            code.Move(SCRATCH, it->value).Op(v2Push, {SCRATCH});
        }
    }
    code.SystemCall(tag);
    // The caller drops the arguments, 8 bytes for each: three arguments move the stack by 24. This
    // comes before the result is copied, so it relies on the accumulator surviving the stack
    // adjustment.
    if (!args.empty())
        code.Op(v2AddStack).Int32(std::int64_t(8 * args.size()));
    if (into >= 0)
        code.Op(v2Move, {unsigned(into), ACC});
    return code;
}

E& StoreByte(E& code, unsigned base, std::int32_t offset, std::uint64_t value) {
    return code.Move(SCRATCH, value)
        .Op(v2StoreDisplaced, {E::Mode(widthUint8, base), SCRATCH})
        .Int32(offset);
}

class NakedBuiltins : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(BuildMemberNameTables(g_MemberNameRegistry), 0); }

    // Runs the code (an object instruction is appended) with every built-in named.
    NakedRun& Start(E code) {
        // The code needs an end: without this instruction execution would run on past the last one
        // the test emitted.
        code.Op(0x10);
        // Replaces the previous run, so objects and addresses taken from an earlier Start must not
        // be used after this point. In the table-driven tests it also gives each case a fresh
        // image and context.
        run = std::make_unique<NakedRun>(code);
        for (const char16_t* const* name = g_NakedFunctionNames; *name; ++name)
            run->image.nakedNames.AddTagCopy(*name);
        run->image.nakedNames.AddTagCopy(u"no_such");
        // Gives the object stack a segment, so that its elements have addresses which naked code
        // can hold; the addresses that tStackAt and tStackLast return are built on it.
        run->context.stackSegment = run->image.AllocateSegment(&run->context.stack.elements);
        return *run;
    }
    // Returns null when the run ends normally and the error message otherwise.
    const char* Run(E code) { return Start(std::move(code)).Run(); }
    std::uint64_t Register(unsigned reg) const { return run->context.processor.registers[reg]; }
    ZUNObject* Object(std::uint64_t address) const {
        return run->image.ResolveAddress(address).object;
    }
    ZUNBuffer* Block(std::uint64_t address) const { return DynamicCastToBuffer(Object(address)); }
    // Index 0 is the bottom of the stack, the value pushed first. The pointers are borrowed from
    // the run and last no longer than it does.
    std::vector<ZUNObject*> Stack() const {
        std::vector<ZUNObject*> objects;
        for (unsigned i = 0; i < run->context.stack.elements.GetCount(); ++i)
            objects.push_back(run->context.stack.elements.GetAt(i));
        return objects;
    }

    std::unique_ptr<NakedRun> run;
};

TEST_F(NakedBuiltins, AnUnknownNativeEndsTheRunWithItsName) {
    E code;
    EXPECT_STREQ(Run(Sys(code, tUnknown)), "naked ネイティブ関数 'no_such' が見つかりません");
}

TEST_F(NakedBuiltins, MallocGivesZeroedBytesThatEndAtTheSize) {
    E code;
    Sys(code, tMalloc, {I(16)}, 1);
    StoreByte(code, 1, 0, 0xA1);
    StoreByte(code, 1, 15, 0xAF);
    // Offset 16 is the first byte past a block of 16, so this store ends the run with the write
    // error. The two stores before it have taken effect, and register 1 can still be read.
    StoreByte(code, 1, 16, 0xB0);
    EXPECT_STREQ(Run(code), "naked モードでメモリ書き出し例外が発生しました");
    ZUNBuffer* block = Block(Register(1));
    ASSERT_NE(block, nullptr);
    ASSERT_EQ(block->size, 16);
    EXPECT_EQ(block->data[0], 0xA1);
    // No store touched byte 7, so it shows the zero fill.
    EXPECT_EQ(block->data[7], 0);
    EXPECT_EQ(block->data[15], 0xAF);
    EXPECT_EQ(OffsetOfAddress(Register(1)), 0u);
}

TEST_F(NakedBuiltins, RefusedRequestsAnswerZero) {
    // The sizes are read as signed 32-bit numbers: 0xFFFFFFFF is -1, and 0x80000000 is one more
    // than the largest positive value, 0x7FFFFFFF.
    const struct {
        const char* name;
        unsigned tag;
        std::vector<Arg> args;
    } cases[] = {
        {"malloc of a negative size", tMalloc, {I(0xFFFFFFFF)}},
        {"malloc of 2 GB", tMalloc, {I(0x80000000)}},
        {"realloc of code", tRealloc, {I(CODE_ADDRESS), I(16)}},
        {"memmove without objects", tMemmove, {I(0), I(CODE_ADDRESS), I(4)}},
        {"memset of code", tMemset, {I(CODE_ADDRESS), I(0), I(4)}},
        {"stack element past the end", tStackLast, {I(0)}},
        {"stack element below the frame", tStackAt, {I(0x7FFFFFFF)}},
        {"pop for naked code from an empty stack", tPopNew},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts a non-zero value in the accumulator first, so that the 0 found afterwards must have
        // been written by the call. The null message shows that a refused request does not stop
        // the run.
        E code = E().Move(ACC, 0x1234);
        EXPECT_EQ(Run(Sys(code, c.tag, c.args)), nullptr);
        EXPECT_EQ(Register(ACC), 0u);
    }
}

TEST_F(NakedBuiltins, ArgumentsThatTheStackDoesNotHoldReadAsZero) {
    E code;
    // Calls without Sys so that nothing is pushed. The missing size counts as 0, and the answer is
    // the address of an empty block, not the 0 of a refusal.
    code.SystemCall(tMalloc).Op(v2Move, {1, ACC});
    EXPECT_EQ(Run(code), nullptr);
    ZUNBuffer* block = Block(Register(1));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->size, 0);
}

TEST_F(NakedBuiltins, ReallocKeepsTheBytesAndZeroesTheNewOnes) {
    E code;
    Sys(code, tMalloc, {I(4)}, 1);
    Sys(code, tMemset, {R(1), I(0x77), I(4)});
    Sys(code, tRealloc, {R(1), I(8)}, 2);
    // 0x80000001 is negative as a signed 32-bit number. The refusal leaves the old block alone:
    // the checks below still find 8 bytes at the address in register 1.
    Sys(code, tRealloc, {R(1), I(0x80000001)}, 3);
    EXPECT_EQ(Run(code), nullptr);
    // The block grows from 4 to 8 bytes and keeps its address, so copies of that address held by
    // the naked code stay valid.
    EXPECT_EQ(Register(2), Register(1));
    EXPECT_EQ(Register(3), 0u) << "a negative size";
    ZUNBuffer* block = Block(Register(1));
    ASSERT_NE(block, nullptr);
    ASSERT_EQ(block->size, 8);
    EXPECT_EQ(std::vector<std::uint8_t>(block->data, block->data + 8),
              (std::vector<std::uint8_t>{0x77, 0x77, 0x77, 0x77, 0, 0, 0, 0}));
}

TEST_F(NakedBuiltins, FreeActsOnlyOnWhatNakedCodeMade) {
    // The run is started with empty code because the real program contains addresses, of the naked
    // stack and of the host object, that exist only once the image and context do. SetCode puts
    // the program in afterwards.
    NakedRun& naked = Start(E());
    auto* hostObject = new ZUNInteger(5);
    // This handle comes from the image and not from a built-in, so tFree must leave the object in
    // place.
    const std::uint64_t hostHandle = naked.image.AllocateHandle(hostObject);
    E code;
    Sys(code, tMalloc, {I(8)}, 1);
    Sys(code, tFree, {I(naked.context.nakedStackAddress)});
    Sys(code, tFree, {I(CODE_ADDRESS)});
    Sys(code, tFree, {I(hostHandle)});
    Sys(code, tFree, {R(1)});
    // A push and a pop after the calls show that the naked stack survived the attempt to free it.
    // The ending instruction is added by hand, since this code does not pass through Start.
    code.Op(v2Push, {1}).Op(v2Pop, {4}).Op(0x10);
    ASSERT_EQ(naked.image.SetCode(code.bytes.data(), code.Here()), 0);
    EXPECT_EQ(naked.Run(), nullptr);
    EXPECT_EQ(naked.image.GetHandleObject(naked.context.nakedStackAddress),
              naked.context.nakedStack);
    EXPECT_EQ(naked.image.GetHandleObject(hostHandle), hostObject);
    EXPECT_EQ(naked.image.codeSize, code.Here());
    // Freeing does not change the register; the address stays there but no longer leads to an
    // object.
    EXPECT_NE(Register(1), 0u);
    EXPECT_EQ(naked.image.GetHandleObject(Register(1)), nullptr) << "malloc's block is freed";
    EXPECT_EQ(Register(4), Register(1)) << "the stack still works";
}

TEST_F(NakedBuiltins, MemsetAndMemmoveWorkOnTheAddressedBytes) {
    E code;
    Sys(code, tMalloc, {I(8)}, 1);
    Sys(code, tMalloc, {I(12)}, 2);
    // Only the low byte of the value is stored, so 0x1FF fills the block with 0xFF.
    Sys(code, tMemset, {R(1), I(0x1FF), I(8)}, 3);
    // Register 4 points 4 bytes into the 12-byte block, so the move of 8 bytes fills bytes 4 to 11
    // and ends exactly at the block's end.
    code.AddImmediate(4, 2, 4);
    Sys(code, tMemmove, {R(4), R(1), I(8)}, 5);
    // Register 6 is 4 + 6 = 10 bytes into the block. Two of the four bytes would still fit, but
    // the request is refused as a whole, and bytes 10 and 11 keep their 0xFF.
    code.AddImmediate(6, 4, 6);
    Sys(code, tMemset, {R(6), I(0), I(4)}, 7);
    EXPECT_EQ(Run(code), nullptr);
    EXPECT_EQ(Register(3), Register(1));
    EXPECT_EQ(Register(5), Register(4)) << "the destination, offset included";
    EXPECT_EQ(Register(7), 0u) << "bytes 10 to 13 of 12 are refused";
    ZUNBuffer* target = Block(Register(2));
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(
        std::vector<std::uint8_t>(target->data, target->data + 12),
        (std::vector<std::uint8_t>{0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST_F(NakedBuiltins, MemmoveWithAMissingSourceCopiesNothing) {
    E code;
    Sys(code, tMalloc, {I(4)}, 1);
    Sys(code, tMemset, {R(1), I(0x11), I(4)});
    // The source has the form of a handle address, but no object lies behind it. The result is 0
    // and the target keeps its 0x11 bytes.
    Sys(code, tMemmove, {R(1), I(MakeScriptAddress(segmentHandle, 0xFFFFFF, 0)), I(4)}, 2);
    EXPECT_EQ(Run(code), nullptr);
    EXPECT_EQ(Register(2), 0u);
    ZUNBuffer* block = Block(Register(1));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->data[3], 0x11);
}

TEST_F(NakedBuiltins, NakedCodePushesValuesForObjectCode) {
    E code;
    Sys(code, tMalloc, {I(8)}, 1);
    // Stored with the low byte first, the value becomes the units 0x41, 0x42, 0x43 and 0: the text
    // ABC with its terminator, filling the 8 bytes exactly.
    code.Move(SCRATCH, 0x0000004300420041ull).Op(v2Store, {E::Mode(width64, 1), SCRATCH});
    Sys(code, tPushInt, {I(std::uint64_t(-5))});
    // Reals travel through the integer registers as their raw 64 bits, here and when tPopDouble
    // returns one.
    Sys(code, tPushDouble, {I(std::bit_cast<std::uint64_t>(2.5))});
    Sys(code, tPushString, {R(1)});
    Sys(code, tPushReference, {R(1)});
    Sys(code, tPushPointer, {R(1)});
    Sys(code, tPushType, {I(typeUint8)});
    EXPECT_EQ(Run(code), nullptr);
    const std::vector<ZUNObject*> stack = Stack();
    ASSERT_EQ(stack.size(), 6u);
    auto* integer = DynamicCastToInteger(stack[0]);
    ASSERT_NE(integer, nullptr);
    EXPECT_EQ(integer->value, -5);
    EXPECT_EQ(integer->mask, ZUNIntegerMask::Integer);
    ASSERT_EQ(stack[1]->typeCode, typeReal);
    EXPECT_EQ(static_cast<ZUNReal*>(stack[1])->value, 2.5);
    auto* string = DynamicCastToString(stack[2]);
    ASSERT_NE(string, nullptr);
    EXPECT_EQ(std::u16string(string->text.GetBuffer()), u"ABC");
    ASSERT_EQ(stack[3]->typeCode, typeReference);
    // The reference leads to the malloc block itself and not to a copy. A pointer, checked next,
    // uses the same ZUNReference class and differs in its type code.
    EXPECT_EQ(static_cast<ZUNReference*>(stack[3])->referent, Object(Register(1)));
    ASSERT_EQ(stack[4]->typeCode, typePointer);
    EXPECT_EQ(static_cast<ZUNReference*>(stack[4])->referent, Object(Register(1)));
    auto* byte = DynamicCastToInteger(stack[5]);
    ASSERT_NE(byte, nullptr);
    EXPECT_EQ(byte->mask, ZUNIntegerMask::Uint8);
}

TEST_F(NakedBuiltins, NakedCodePopsValuesObjectCodePushed) {
    E code;
    // Pops take the top first, so the results come in reverse of the order in which the values are
    // added below: 1.5, then 42, then the string.
    Sys(code, tPopDouble, {}, 1);
    Sys(code, tPopInt, {}, 2);
    Sys(code, tPopInt, {}, 3);
    NakedRun& naked = Start(code);
    naked.context.stack.elements.Add(new ZUNString(u"12"));
    naked.context.stack.elements.Add(new ZUNInteger(42));
    naked.context.stack.elements.Add(new ZUNReal(1.5));
    EXPECT_EQ(naked.Run(), nullptr);
    EXPECT_EQ(std::bit_cast<double>(Register(1)), 1.5);
    EXPECT_EQ(Register(2), 42u);
    // The string "12" is converted to the number 12 when it is popped as an integer.
    EXPECT_EQ(Register(3), 12u);
    EXPECT_EQ(naked.context.stack.elements.GetCount(), 0u);
}

TEST_F(NakedBuiltins, PopsStopAtTheInnermostFramesBase) {
    E code;
    Sys(code, tStackFree, {I(5)});
    Sys(code, tPopInt);
    NakedRun& naked = Start(code);
    naked.context.stack.elements.Add(new ZUNInteger(1));
    // Opens a frame on top of one element, so its base is 1. Of the three elements the test adds,
    // only the 2 and the 3 lie above it.
    ASSERT_EQ(naked.context.stack.PushNamespace(u"f"), nullptr);
    naked.context.stack.elements.Add(new ZUNInteger(2));
    naked.context.stack.elements.Add(new ZUNInteger(3));
    // tStackFree asks for 5 elements but stops at the base after removing two. tPopInt then finds
    // nothing in the frame and ends the run, and the outer element 1 stays.
    EXPECT_STREQ(naked.Run(), "object スタックからヌルを取得しました");
    ASSERT_EQ(naked.context.stack.elements.GetCount(), 1u);
    EXPECT_EQ(DynamicCastToInteger(Stack()[0])->value, 1);
}

TEST_F(NakedBuiltins, ReadsThroughAnAddressAnswerTheObjectsValue) {
    E code;
    Sys(code, tStackLast, {I(0)}, 1);
    Sys(code, tStackAt, {I(0)}, 2);
    Sys(code, tStackAt, {I(0xFFFFFFFF)}, 3);
    Sys(code, tGetInt, {R(1)}, 4);
    Sys(code, tGetBoolean, {R(2)}, 5);
    Sys(code, tGetDouble, {R(3)}, 6);
    Sys(code, tSizeOf, {R(2)}, 7);
    NakedRun& naked = Start(code);
    naked.context.stack.elements.Add(new ZUNInteger(0));
    naked.context.stack.elements.Add(new ZUNReal(7.25));
    EXPECT_EQ(naked.Run(), nullptr);
    // The element's index is counted in the upper 32 bits of the address, so the top of two
    // elements is the segment plus 1 << 32.
    EXPECT_EQ(Register(1), naked.context.stackSegment | (std::uint64_t(1) << 32));
    EXPECT_EQ(Register(2), naked.context.stackSegment);
    EXPECT_EQ(Register(3), Register(1)) << "-1 counts from the top";
    // Register 1 addresses the real 7.25, which reads as the integer 7; register 2 addresses the
    // integer 0, which reads as false and has a size of 8.
    EXPECT_EQ(Register(4), 7u);
    EXPECT_EQ(Register(5), 0u);
    EXPECT_EQ(std::bit_cast<double>(Register(6)), 7.25);
    EXPECT_EQ(Register(7), 8u);
}

TEST_F(NakedBuiltins, ReadsThatFailAnswerTheirMessages) {
    const struct {
        const char* name;
        unsigned tag;
        bool ofBlock;
        const char* message;
    } cases[] = {
        {"integer of null", tGetInt, false, "null object からの読み込みです"},
        {"boolean of null", tGetBoolean, false, "null object からの読み込みです"},
        {"real of null", tGetDouble, false, "null object からの読み込みです"},
        {"size of null", tSizeOf, false, "null object からの読み込みです"},
        {"integer of a Buffer", tGetInt, true, "定義されていない整数への型変換です"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        E code;
        Sys(code, tMalloc, {I(4)}, 1);
        // Comes after the malloc call, which leaves its own result in the accumulator. Finding
        // 0x99 after the run shows that the failed read wrote no result.
        code.Move(ACC, 0x99);
        Sys(code, c.tag, {c.ofBlock ? R(1) : I(0)});
        EXPECT_STREQ(Run(code), c.message);
        EXPECT_EQ(Register(ACC), 0x99u) << "no result";
    }
}

TEST_F(NakedBuiltins, ObjectsGivenToNakedCodeAreItsToDelete) {
    E code;
    Sys(code, tPopNew, {}, 1);
    // The argument is the index of a class in the image, and 0 is Point, the one class the test
    // adds before the run.
    Sys(code, tObjectNew, {I(0)}, 2);
    Sys(code, tPushNew, {I(0)});
    Sys(code, tObjectDelete, {R(1)});
    NakedRun& naked = Start(code);
    auto point = scripttest::MakeClass(u"Point");
    point->AddMemberVariable(u"x", scripttest::NewType(scripttest::IntegerOf()));
    ASSERT_EQ(naked.image.AddClassInfo(point.release()), 0);
    naked.context.stack.elements.Add(new ZUNString(u"mine"));
    EXPECT_EQ(naked.Run(), nullptr);
    EXPECT_EQ(naked.image.GetHandleObject(Register(1)), nullptr) << "deleted";
    auto* made = DynamicCastToStructure(naked.image.GetHandleObject(Register(2)));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(std::u16string(made->GetTypeName()), u"Point");
    EXPECT_EQ(made->GetInteger(u"x", -1), 0);
    // tPopNew took the string off and tPushNew added one structure, so a single element is left.
    // The object made by tObjectNew is reached through its handle and does not appear here.
    ASSERT_EQ(naked.context.stack.elements.GetCount(), 1u);
    EXPECT_NE(DynamicCastToStructure(Stack()[0]), nullptr);
}

TEST_F(NakedBuiltins, ObjectsThatCannotBeMadeAnswerTheirMessages) {
    // The test adds no class to the image, so neither class index finds one, and type codes 0 and
    // 9 yield no object.
    const struct {
        unsigned tag;
        std::uint64_t argument;
        const char* message;
    } cases[] = {
        {tObjectNew, 3, "クラス情報が見つかりません"},
        {tPushNew, 0xFFFFFFFF, "クラス情報が見つかりません"},
        {tPushType, 0, "オブジェクトの生成に失敗しました"},
        {tPushType, 9, "オブジェクトの生成に失敗しました"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        E code;
        EXPECT_STREQ(Run(Sys(code, c.tag, {I(c.argument)})), c.message);
        EXPECT_EQ(run->context.stack.elements.GetCount(), 0u);
    }
}

TEST(ReadWideStringFromBuffer, ReadsUpToTheTerminatorInsideTheBlock) {
    ZUNExecutionImage image;
    image.InitSegments();
    auto* block = new ZUNBuffer;
    // A block of 10 bytes whose offsets start at 0x100. The units below therefore lie at 0x100 for
    // x, 0x102 for A, 0x104 for B, 0x106 for the terminator and 0x108 for C; 0x10A is the end.
    ASSERT_EQ(block->Create(10, 0x100), 0);
    const char16_t units[] = {u'x', u'A', u'B', 0, u'C'};
    std::memcpy(block->data, units, sizeof units);
    // The reader takes offset and handle as separate 32-bit values, and the handle is the upper
    // half of the address.
    const std::uint32_t handle = std::uint32_t(image.AllocateHandle(block) >> 32);
    const struct {
        const char* name;
        std::uint32_t offset;
        std::uint32_t handle;
        const char16_t* expected;
    } cases[] = {
        {"terminated", 0x102, handle, u"AB"},
        {"at the terminator", 0x106, handle, u""},
        {"no terminator before the end", 0x108, handle, u"kept"},
        {"at the end", 0x10A, handle, u""},
        {"below the block", 0xFE, handle, u""},
        {"no object", 0x102, handle + 1, u"kept"},
        {"handle 0", 0x102, 0, u"kept"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The starting text separates two outcomes. An offset outside the block empties the text,
        // while a missing object, or a string with no terminator before the end, leaves it as it
        // was.
        EWideString text(u"kept");
        ReadWideStringFromBuffer(&image, &text, c.offset, c.handle);
        EXPECT_EQ(std::u16string(text.GetBuffer()), c.expected);
    }
}

} // namespace
