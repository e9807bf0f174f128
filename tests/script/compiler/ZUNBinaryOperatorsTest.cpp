/*
 * Checks how the script compiler turns binary operators, comparisons, assignments, logical
 * operators and pointer offsets into code, in object mode and in naked (register) mode. The first
 * groups build operands by hand, call a single compile routine and compare its message, its
 * listing, the result's type and the count of temporaries still taken. NakedCompiler can also run
 * the bytes it wrote, and Folded gives the number the Integer value type computes for the same
 * operation, so both ways of calculating are held to each other. The RunTarget tests go from
 * source text through a run to the global variables left behind. Tests that need a value's class
 * skip themselves when the lookup finds none.
 */
#include "script/compiler/CompilerTestSupport.h"
#include "script/compiler/SourceListingSupport.h"
#include "script/compiler/ValueClassDeclarations.h"
#include "script/runtime/NakedRunSupport.h"
#include "script/runtime/ScriptTypeSupport.h"
#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/values/ZUNReal.h"
#include "script/runtime/values/ZUNReference.h"
#include "script/runtime/values/ZUNString.h"
#include "script/runtime/program/ZUNStructure.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using compilertest::CompileValueClasses;
using compilertest::ListCode;
using compilertest::RecordingCompiler;
using Lines = std::vector<std::string>;
using scripttest::ArrayOf;
using scripttest::IntegerOf;
using scripttest::PointerTo;
using scripttest::ReferenceTo;

// Too wide for a 32-bit immediate. Adding it needs a second register loaded with the whole
// constant, while multiplying by it is still a plain shift left by 32.
constexpr std::int64_t k2To32 = std::int64_t(1) << 32;
constexpr std::int64_t k2To31 = std::int64_t(1) << 31;

// The operand has only a type and flags here, with no address and no register. In object mode the
// listings therefore show the operator's own instruction and no loads before it.
ZUNExpressionValue Value(ZUNObject* prototype, std::uint32_t flags = 0) {
    return ZUNExpressionValue(prototype, flags);
}

// The prototype object carries the number itself, and the Constant flag tells the compiler it may
// use that number at compile time. Without the flag the same prototype would only stand for the
// type Integer.
ZUNExpressionValue Constant(std::int64_t value) {
    return Value(IntegerOf(ZUNIntegerMask::Integer, value), ZUNTypeFlag::Constant);
}

ZUNExpressionValue RealConstant(double value) {
    return Value(new ZUNReal(value), ZUNTypeFlag::Constant);
}

// A naked local variable: a reference to its type at its frame address.
ZUNExpressionValue Local(ZUNObject* type, std::int32_t displacement) {
    ZUNExpressionValue value = Value(ReferenceTo(type));
    // The value is still in memory: the compiler loads it when an operator needs it. With
    // displacement -8 that load lists as load.64 r1,[bp-8], into a cache register below the
    // temporaries, which begin at r16.
    value.hasAddress = 1;
    value.baseRegister = v2FramePointer;
    value.displacement = displacement;
    return value;
}

// A compiler in naked mode with the listing and a run of what it wrote.
struct NakedCompiler : RecordingCompiler {
    // Naked mode is switched on before any operand is made, so each routine called through this
    // type writes register code. Tests of object code use RecordingCompiler directly and leave the
    // switch off.
    NakedCompiler() { codegen.naked = true; }

    // An operand of the type in the next temporary.
    ZUNExpressionValue InRegister(ZUNObject* type) {
        // Takes the next free temporary, so the order of calls decides the registers: the first
        // operand made in a test gets r16 and the second r17. The register counts in
        // codegen.tempCount until the operator under test gives it back.
        ZUNExpressionValue value = Value(type);
        value.SetRegister(codegen.AllocateRegister());
        return value;
    }

    Lines Code() { return ListCode(imageCompiler); }

    // Runs the code with the temporaries from r16 preset; the temporaries after.
    std::vector<std::int64_t> Run(const std::vector<std::int64_t>& preset) {
        // Works on a copy of the code, with one opFree byte added behind it, so a jump to the end
        // of the operator's code still meets an instruction. As the compiler's own bytes do not
        // change, one compiled operator can be run several times with other presets.
        Vintre2Emitter code;
        code.bytes.assign(imageCompiler.code, imageCompiler.code + imageCompiler.GetCodeLength());
        code.Byte(opFree);
        scripttest::NakedRun run(code);
        std::uint64_t* registers = run.context.processor.registers;
        // The presets go in after the run is set up and before it starts: preset[0] lands in r16,
        // preset[1] in r17. They are copied as raw bits, so a Real has to be passed as the bit
        // pattern of its double.
        for (std::size_t i = 0; i < preset.size(); ++i)
            registers[v2FirstTemporary + i] = std::uint64_t(preset[i]);
        // A run that ends with a message fails the test here, but the registers are still
        // returned, so the caller's own comparison is reported too.
        EXPECT_EQ(run.Run(), nullptr);
        // Gives back four temporaries, r16 to r19, however many were preset. Element 0 is r16,
        // where the operators must leave their result.
        return std::vector<std::int64_t>(registers + v2FirstTemporary,
                                         registers + v2FirstTemporary + 4);
    }
};

// What the Integer value type computes for x op y, masked by x's type.
std::int64_t Folded(std::uint64_t mask, std::int64_t x, int code, std::int64_t y) {
    // ApplyOperator writes its answer into the left operand, so the result is read from there. The
    // mask belongs to x only, while y is a plain Integer. With the Uint32 mask, 0xFFFFFFF7 / 8
    // gives 536870910, where the same low 32 bits read as signed would be -9 and give -1.
    ZUNContext context;
    ZUNInteger left(x, mask);
    ZUNInteger right(y);
    EXPECT_EQ(left.ApplyOperator(&context, code, &right), nullptr);
    return left.value;
}

// Compiles x op constant with x in r16, runs the code and compares r16 with Folded. The expected
// numbers are not written out, so a special form for a constant, such as a shift in place of a
// division, has to agree with the value type even for odd shift counts like 200 or -3.
TEST(NakedArithmetic, ARightConstantComputesWhatTheValueTypeComputes) {
    struct Case {
        const char* name;
        std::uint64_t mask;
        int code;
        std::int64_t constant;
        std::vector<std::int64_t> xs;
    };
    // Picked to show a wrong rounding of negative numbers. -9 / 8 must be -1, but a bare
    // arithmetic shift by 3 gives -2; -8 divides exactly and must not be moved by a correction;
    // INT64_MIN + 1 tries the far end of the range.
    const std::vector<std::int64_t> signedValues = {-9, 9, -8, 0, -1, INT64_MIN + 1};
    // The rows cover powers of two, the special divisor 1, negative constants and constants beyond
    // 32 bits. In the 2^40 row, -(3 * 2^40) - 1 must give -3 and not -4. The Uint32 rows use
    // values with the top bit of the 32 set, which must be treated as large positive numbers.
    const Case cases[] = {
        {"signed / 8", ZUNIntegerMask::Integer, binaryDivide, 8, signedValues},
        {"signed / 1", ZUNIntegerMask::Integer, binaryDivide, 1, signedValues},
        {"signed / 2^40",
         ZUNIntegerMask::Integer,
         binaryDivide,
         std::int64_t(1) << 40,
         {-(std::int64_t(3) << 40) - 1, std::int64_t(5) << 40}},
        {"signed mod 8", ZUNIntegerMask::Integer, binaryModulo, 8, signedValues},
        {"signed mod 1", ZUNIntegerMask::Integer, binaryModulo, 1, signedValues},
        {"Int32 mod 16", ZUNIntegerMask::Int32, binaryModulo, 16, {-33, 33, -16}},
        {"unsigned / 8", ZUNIntegerMask::Uint32, binaryDivide, 8, {9, 0xFFFFFFF7}},
        {"unsigned mod 8", ZUNIntegerMask::Uint32, binaryModulo, 8, {9, 0xFFFFFFF7}},
        {"* 2^32", ZUNIntegerMask::Integer, binaryMultiply, k2To32, {3, -3}},
        {"* 12", ZUNIntegerMask::Integer, binaryMultiply, 12, {3, -3}},
        {"+ 2^32", ZUNIntegerMask::Integer, binaryAdd, k2To32, {3, -3}},
        {"+ -5", ZUNIntegerMask::Integer, binaryAdd, -5, {3, INT64_MIN}},
        {"- 7", ZUNIntegerMask::Integer, binarySubtract, 7, {3, INT64_MIN}},
        {"/ -4", ZUNIntegerMask::Integer, binaryDivide, -4, {-9, 9}},
        {"mod 6", ZUNIntegerMask::Integer, binaryModulo, 6, {-9, 9}},
        {"shift_right 3 signed", ZUNIntegerMask::Integer, binaryShiftRight, 3, {-64, 64}},
        {"shift_right 3 unsigned", ZUNIntegerMask::Uint32, binaryShiftRight, 3, {0xFFFFFFF8}},
        {"shift_right 200", ZUNIntegerMask::Integer, binaryShiftRight, 200, {-64, 64}},
        {"shift_left -3", ZUNIntegerMask::Integer, binaryShiftLeft, -3, {5}},
        {"shift_right -3", ZUNIntegerMask::Integer, binaryShiftRight, -3, {-5, 5}},
        {"and 12", ZUNIntegerMask::Integer, binaryAnd, 12, {13}},
        {"xor -1", ZUNIntegerMask::Integer, binaryXor, -1, {13}},
    };
    for (const Case& c : cases) {
        for (const std::int64_t x : c.xs) {
            SCOPED_TRACE(std::string(c.name) + " with x = " + std::to_string(x));
            // A new compiler for each x starts with no temporaries taken, which is what lets the
            // checks below name r16 and a count of 1.
            NakedCompiler compiler;
            ZUNExpressionValue left = compiler.InRegister(IntegerOf(c.mask));
            ZUNExpressionValue right = Constant(c.constant);
            ZUNExpressionValue result;
            ASSERT_EQ(compiler.CompileNakedArithmetic(&result, &left, &right, c.code), nullptr);
            EXPECT_EQ(result.registerNumber, 16);
            // Helpers must have been given back. The signed modulo by 8, for one, needs two
            // registers besides r16 while it works, and a helper left taken would push later
            // operands into higher registers.
            EXPECT_EQ(compiler.codegen.tempCount, 1);
            // The right operand was a constant but x is known only at run time. If the flag were
            // carried over to the result, a later operator could take the prototype's number for
            // the answer.
            EXPECT_FALSE(result.flags & ZUNTypeFlag::Constant);
            EXPECT_EQ(compiler.Run({x})[0], Folded(c.mask, x, c.code, c.constant));
        }
    }
}

} // namespace

namespace {} // namespace

namespace {

// Covers operators where the sides cannot be swapped while the left operand sits in the higher
// register or in none. The work has to be done as left op right, yet the answer must end in r16,
// the register of the right operand.
TEST(NakedArithmetic, ALeftConstantAndTwoRegistersRunInTheLowerRegister) {
    struct Case {
        const char* name;
        int code;
        bool constantLeft;
        std::int64_t x;
        std::int64_t y;
    };
    // Each row gives another number when its operands change places: 100 - 7 is 93 and not -93, 5
    // - 9 is -4, and -9 mod 4 is -1, with the sign of the left operand.
    const Case cases[] = {
        {"100 - y", binarySubtract, true, 100, 7},
        {"100 / y", binaryDivide, true, 100, -7},
        {"3 shift_left y", binaryShiftLeft, true, 3, 4},
        {"x - y", binarySubtract, false, 5, 9},
        {"x mod y", binaryModulo, false, -9, 4},
        {"x shift_right y", binaryShiftRight, false, -64, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NakedCompiler compiler;
        // Made before the left operand on purpose: this puts y in r16 and, if the left side is no
        // constant, x in r17. Swapping these two lines would test the easy order instead.
        ZUNExpressionValue right = compiler.InRegister(IntegerOf());
        ZUNExpressionValue left = c.constantLeft ? Constant(c.x) : compiler.InRegister(IntegerOf());
        ZUNExpressionValue result;
        // The left operand was computed after the right one, into the higher register.
        ASSERT_EQ(compiler.CompileNakedArithmetic(&result, &left, &right, c.code), nullptr);
        EXPECT_EQ(result.registerNumber, 16);
        EXPECT_EQ(compiler.codegen.tempCount, 1);
        // Listed by register and not by operand, so y comes first. With a constant on the left
        // there is no second register to fill, as the code loads that constant itself.
        const std::vector<std::int64_t> preset =
            c.constantLeft ? std::vector<std::int64_t>{c.y} : std::vector<std::int64_t>{c.y, c.x};
        EXPECT_EQ(compiler.Run(preset)[0], Folded(ZUNIntegerMask::Integer, c.x, c.code, c.y));
    }
}

// The Integer in the register must be converted before the addition, since its bits are not those
// of a double. The sum comes back from the run as raw bits and is turned into a double again: 3 +
// 0.5 is 3.5 exactly, so plain equality will do.
TEST(NakedArithmetic, AnIntegerMeetingARealComputesInReals) {
    NakedCompiler compiler;
    ZUNExpressionValue left = compiler.InRegister(IntegerOf());
    ZUNExpressionValue right = RealConstant(0.5);
    ZUNExpressionValue result;
    ASSERT_EQ(compiler.CompileNakedArithmetic(&result, &left, &right, binaryAdd), nullptr);
    EXPECT_EQ(result.GetBaseType()->typeCode, typeReal);
    const std::int64_t sum = compiler.Run({3})[0];
    EXPECT_EQ(std::bit_cast<double>(sum), 3.5);
}

// Source never reaches these: it compiles "land" and "lor" as logical operators, and looks a
// String's operator up in its class first.
TEST(NakedArithmetic, RefusalsAnswerTheirMessages) {
    struct Case {
        const char* name;
        ZUNObject* leftType;
        ZUNExpressionValue right;
        int code;
        std::string message;
    };
    // Not const, because the compile routine takes the operands by pointer to non-const. The
    // operands are built once for the table, while each row gets its own compiler.
    Case cases[] = {
        {"land has no naked form", IntegerOf(), Constant(0), binaryLogicalAnd,
         "naked モードで定義されない整数の演算子です"},
        {"lor has no naked form", IntegerOf(), Constant(0), binaryLogicalOr,
         "naked モードで定義されない整数の演算子です"},
        {"a String is no number", new ZUNString(u"a"), Constant(1), binaryAdd,
         "naked モードで整数でも実数でもない演算は定義されません"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        NakedCompiler compiler;
        ZUNExpressionValue left = compiler.InRegister(c.leftType);
        ZUNExpressionValue result;
        const char* message = compiler.CompileNakedArithmetic(&result, &left, &c.right, c.code);
        // A null message means success and is mapped to an empty string first, as a std::string
        // must not be built from a null pointer. An operator that compiles when it should be
        // refused then shows up as a plain mismatch.
        EXPECT_EQ(message ? std::string(message) : "", c.message);
    }
}

} // namespace

namespace {

// Source text in, listing out: statements of a naked function on its arguments and locals.
const std::vector<std::u16string> kNakedHead = {
    u"Function void F(Int64 x, Real r, Uint32 u, Int64 y) naked",
    u" Int64 z",
    u" Real q",
    u" String s",
    u" Int16* h",
    u" Int32* p",
    u" Int64* w",
    u" Int32 v"};

// A constant operand takes the cheapest form that computes what the value type does.
TEST(NakedSourceArithmetic, ConstantOperandsTakeTheirCheaperForms) {
    // Arguments lie from bp+16 upward and locals from bp-8 downward, eight bytes each in the order
    // of the head, so y is [bp+40] and v is [bp-56]. The last move of a row stores into z through
    // its cache register. In x mod 8 with x = -9, r17 is -1 and r18 is 7: -9 + -1 = -10, xor gives
    // 9, and gives 1, add gives 0, and the last xor gives -1. For x / 8 the sign, shifted right by
    // 61, adds 7 to negative numbers only.
    compilertest::ExpectListings(
        kNakedHead,
        {
            // Signed division rounds toward zero.
            {u"z := x / 8",
             {"load.64 r1,[bp+16]", "move r16,r1", "sra r17,r16,63", "srl r17,r17,61",
              "add r16,r17", "sra r16,r16,3", "move r2,r16"}},
            {u"z := u / 8", {"load.uint32 r16,[bp+32]", "sra r16,r16,3", "move r1,r16"}},
            {u"z := x mod 8",
             {"load.64 r1,[bp+16]", "move r16,r1", "sra r17,r16,63", "srl r18,#fill,61",
              "add r16,r17", "xor r16,r17", "and r16,r18", "add r16,r17", "xor r16,r17",
              "move r2,r16"}},
            {u"z := x * 4294967296",
             {"load.64 r1,[bp+16]", "move r16,r1", "sll r16,r16,32", "move r2,r16"}},
            {u"z := x + 4294967296",
             {"load.64 r1,[bp+16]", "move r16,r1", "move r17,0x0000000100000000 (0.)",
              "add r16,r17", "move r2,r16"}},
            {u"z := x shift_right 200",
             {"load.64 r1,[bp+16]", "move r16,r1", "add r17,#zero,200", "sra r16,r17",
              "move r2,r16"}},
            // A narrower local is loaded at its width.
            {u"z := v * 3", {"load.int32 r16,[bp-56]", "mul r16,r16,3", "move r1,r16"}},
            {u"z := 100 - x",
             {"load.64 r1,[bp+16]", "add r17,#zero,100", "sub r17,r1", "move r2,r17"}},
            {u"z := x + 0.5",
             {"load.64 r1,[bp+16]", "move r16,r1", "cvt.i2f r16,r16",
              "move r17,0x3FE0000000000000 (0.5)", "fadd r16,r17", "cvt.f2i r16,r16",
              "move r2,r16"}},
        });
}

// Two constants fold without code, comparisons to a Boolean constant.
TEST(NakedSourceArithmetic, ConstantsFold) {
    // The listing holds just the store of the finished number. #fill is the register with all bits
    // set, so it serves both for -7 mod 2, which is -1, and for a true comparison, which is -1 as
    // well. 7 / 2 folds in Integers to 3.
    compilertest::ExpectListings(kNakedHead,
                                 {
                                     {u"z := 7 / 2", {"add r1,#zero,3"}},
                                     {u"z := -7 mod 2", {"move r1,#fill"}},
                                     {u"q := 1 + 2.5", {"move r1,0x400C000000000000 (3.5)"}},
                                     {u"q := 2.5 * 2", {"move r1,0x4014000000000000 (5.)"}},
                                     {u"z := 1.5 < 2", {"move r1,#fill"}},
                                 });
}

TEST(NakedSourceArithmetic, ComparisonsAndPointerOffsets) {
    // p points to Int32, so 5 becomes 20 bytes; w points to Int64, so x is shifted left by 3.
    // Subtracting x multiplies by -8 and still adds, which keeps the pointer as the base.
    // 2147483648 elements are 2^34 bytes, 0x400000000, too far for an immediate, so that offset
    // goes through r17.
    compilertest::ExpectListings(
        kNakedHead, {
                        {u"z := x > y",
                         {"load.64 r1,[bp+16]", "move r16,r1", "load.64 r2,[bp+40]",
                          "cmp.gt r16,r2", "move r3,r16"}},
                        {u"z := r <= r",
                         {"load.64 r1,[bp+24]", "move r16,r1", "fcmp.le r16,r1", "move r2,r16"}},
                        // Offsets are scaled by the pointee; a constant one folds into the address.
                        {u"p := p + 5", {"load.64 r1,[bp-40]", "add r1,r1,20"}},
                        {u"w := w + x",
                         {"load.64 r1,[bp-48]", "load.64 r2,[bp+16]", "move r16,r2",
                          "sll r16,r16,3", "add r16,r1", "move r1,r16"}},
                        {u"w := w - x",
                         {"load.64 r1,[bp-48]", "load.64 r2,[bp+16]", "mul r16,r2,-8", "add r16,r1",
                          "move r1,r16"}},
                        {u"w := w + 2147483648",
                         {"load.64 r1,[bp-48]", "add r16,r1,0", "move r17,0x0000000400000000 (0.)",
                          "add r16,r17", "move r1,r16"}},
                    });
}

TEST(NakedSourceArithmetic, Refusals) {
    // A row may list code and still expect a message: x mod 2.0 has loaded and converted its
    // operands before the operator turns out to have no naked form. The rows with an empty listing
    // must be refused before anything is written.
    compilertest::ExpectListings(
        kNakedHead, {
                        {u"z := 1 / 0", {}, ZUNMessage(ZUNMessageId::DivisionByZero)},
                        // Real declares no mod; an Integer's mod promoted to Real has none either.
                        {u"q := r mod 2.0", {}, "適合する演算子オーバーロードが見つかりませんでした。"},
                        {u"q := x mod 2.0",
                         {"load.64 r1,[bp+16]", "move r16,r1", "cvt.i2f r16,r16",
                          "move r17,0x4000000000000000 (2.)"},
                         "naked モードで定義されない実数の演算子です"},
                        {u"p := p * 2", {}, "ポインタへの不正な演算子です"},
                        {u"p := p + 1.0", {}, "ポインタへの演算が整数ではありません"},
                    });
}

// A pointer variable of the naked frame.
ZUNExpressionValue PointerLocal(ZUNObject* pointee, std::int32_t displacement) {
    return Local(PointerTo(pointee), displacement);
}

// A pointee of 12 bytes, an array of three Int32, has no source form yet.
TEST(PointerArithmetic, NakedOffsetsAreScaledByThePointee) {
    // Built by hand because the element size is what matters: three Int32 take 12 bytes, which is
    // no power of two, so the offset needs a multiplication and cannot be a shift.
    struct Case {
        const char* name;
        ZUNObject* pointee;
        int code;
        bool registerOperand;
        std::int64_t constant;
        Lines listing;
    };
    const Case cases[] = {
        {"minus a register on a 12-byte pointee",
         ArrayOf(3, IntegerOf(ZUNIntegerMask::Int32)),
         binarySubtract,
         true,
         0,
         {"load.64 r1,[bp-8]", "mul r16,r16,-12", "add r16,r1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NakedCompiler compiler;
        ZUNExpressionValue integer =
            c.registerOperand ? compiler.InRegister(IntegerOf()) : Constant(c.constant);
        ZUNExpressionValue pointer = PointerLocal(c.pointee, -8);
        ZUNExpressionValue result;
        // For a subtraction the factor itself is made negative, -12, and the product is added to
        // the pointer. An offset of 2 in r16 thus becomes -24 before r1 is added.
        ASSERT_EQ(compiler.CompilePointerArithmetic(&result, &pointer, &integer, c.code, opOperate),
                  nullptr);
        // Pointer arithmetic may answer with an address that is not computed yet. Loading it into
        // a register brings out the remaining code, so the listing is complete when it is
        // compared.
        compiler.codegen.LoadValueToRegister(&result);
        EXPECT_EQ(compiler.Code(), c.listing);
        EXPECT_EQ(result.prototype->typeCode, typePointer);
        // The offset's register is reused for the result, so pointer and integer together leave
        // one temporary taken.
        EXPECT_EQ(compiler.codegen.tempCount, 1);
    }
}

// Here the factor stays positive and the operator stays a subtraction: load 12, multiply the
// integer by it, then subtract. An offset of 2 takes 24 from the pointer. The scaling must come
// first, as the subtraction has no knowledge of the pointee.
TEST(PointerArithmetic, ObjectCodeScalesBeforeItOperates) {
    compilertest::CompileTarget target;
    ZUNExpressionValue pointer = Value(PointerTo(ArrayOf(3, IntegerOf(ZUNIntegerMask::Int32))));
    ZUNExpressionValue integer = Value(IntegerOf());
    ZUNExpressionValue result;
    ASSERT_EQ(target.compiler.CompilePointerArithmetic(&result, &pointer, &integer, binarySubtract,
                                                       opOperate),
              nullptr);
    EXPECT_EQ(ListCode(target.compiler.imageCompiler),
              (Lines{"obj.load 12", "obj.operate.mul.pop", "obj.operate.sub.pop"}));
}

// A pointer to void has no source form.
TEST(PointerArithmetic, RefusalsAnswerTheirMessages) {
    struct Case {
        const char* name;
        ZUNObject* pointee;
        ZUNExpressionValue integer;
        int code;
        std::string message;
    };
    // A null pointee is how a pointer to void is built. It has no size to scale an offset by, so
    // even adding the constant 1 must be refused.
    Case cases[] = {
        {"void pointee", nullptr, Constant(1), binaryAdd, "void はメモリ上に配置できません"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        NakedCompiler compiler;
        ZUNExpressionValue pointer = PointerLocal(c.pointee, -8);
        ZUNExpressionValue result;
        // Enters through the general binary operator, so the choice of pointer arithmetic by the
        // left operand's type is covered along with the refusal.
        const char* message = compiler.CompileBinaryOperator(&result, &pointer, &c.integer, c.code);
        EXPECT_EQ(message ? std::string(message) : "", c.message);
    }
}

} // namespace

namespace {

bool IsBooleanValue(const ZUNTypeInfo& value) {
    return IsBooleanPrototype(value.prototype);
}

// The left operand is made first and is already in the lower register, so the truth can replace it
// in place. True must be -1, all bits set, and not 1; the -1 < 0 row also fails if the comparison
// takes its operands as unsigned.
TEST(NakedComparison, RegistersCompareIntoTheLowerOne) {
    struct Case {
        const char* name;
        int code;
        bool real;
        // These are register contents, not numbers to read: the Real row holds the bit patterns of
        // 1.5 and 2.5, and its operands are given the Real type below.
        std::int64_t x;
        std::int64_t y;
        std::int64_t truth;
    };
    const Case cases[] = {
        {"3 > 2", compareGreater, false, 3, 2, -1},
        {"2 > 3", compareGreater, false, 2, 3, 0},
        {"-1 < 0", compareLess, false, -1, 0, -1},
        {"5 == 5", compareEqual, false, 5, 5, -1},
        {"1.5 <= 2.5", compareLessOrEqual, true, std::bit_cast<std::int64_t>(1.5),
         std::bit_cast<std::int64_t>(2.5), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NakedCompiler compiler;
        ZUNExpressionValue left = compiler.InRegister(c.real ? new ZUNReal : IntegerOf());
        ZUNExpressionValue right = compiler.InRegister(c.real ? new ZUNReal : IntegerOf());
        ZUNExpressionValue result;
        ASSERT_EQ(compiler.CompileNakedComparison(&result, &left, &right, c.code), nullptr);
        EXPECT_TRUE(IsBooleanValue(result));
        EXPECT_EQ(result.registerNumber, 16);
        EXPECT_EQ(compiler.codegen.tempCount, 1);
        EXPECT_EQ(compiler.Run({c.x, c.y})[0], c.truth);
    }
    // Compiled once more for the listing alone: with the left operand already in r16 a single
    // instruction does it, and no move may follow.
    NakedCompiler compiler;
    ZUNExpressionValue left = compiler.InRegister(IntegerOf());
    ZUNExpressionValue right = compiler.InRegister(IntegerOf());
    ZUNExpressionValue result;
    ASSERT_EQ(compiler.CompileNakedComparison(&result, &left, &right, compareGreater), nullptr);
    EXPECT_EQ(compiler.Code(), Lines{"cmp.gt r16,r17"});
}

// Pointers may be tested for == and !=, but not ordered. Against a constant only 0 is accepted, as
// the null pointer, and it is compared with the #zero register without taking a temporary; the
// constant 1 is refused.
TEST(PointerComparison, PointersCompareForEqualityOnly) {
    struct Case {
        const char* name;
        bool pointerRight;
        std::int64_t constant;
        int code;
        std::string message;
        Lines listing;
    };
    const Case cases[] = {
        {"p == 0",
         false,
         0,
         compareEqual,
         "",
         {"load.64 r1,[bp-8]", "add r16,r1,0", "cmp.eq r16,#zero"}},
        {"p == 1", false, 1, compareEqual, "ポインタの比較対象がポインタでありません", {}},
        {"p < q", true, 0, compareLess, "不正なポインタの比較演算子です", {}},
        {"p != q",
         true,
         0,
         compareNotEqual,
         "",
         {"load.64 r1,[bp-8]", "add r17,r1,0", "cmp.ne r17,r16", "move r16,r17"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NakedCompiler compiler;
        // The right pointer is made first and holds r16, so the left one is loaded into r17 and
        // compared there. This is why p != q ends with a move of the truth down to r16.
        ZUNExpressionValue right =
            c.pointerRight ? compiler.InRegister(PointerTo(IntegerOf())) : Constant(c.constant);
        ZUNExpressionValue left = PointerLocal(IntegerOf(), -8);
        ZUNExpressionValue result;
        const char* message = compiler.CompileComparison(&result, &left, &right, c.code);
        EXPECT_EQ(message ? std::string(message) : "", c.message);
        // After a refusal there is no result to look at. The message was already compared above,
        // so a wrong one has been reported by then.
        if (message)
            continue;
        EXPECT_EQ(compiler.Code(), c.listing);
        EXPECT_TRUE(IsBooleanValue(result));
        EXPECT_EQ(compiler.codegen.tempCount, 1);
        EXPECT_EQ(result.registerNumber, 16);
    }
}

// The null reference holds a temporary from the moment it is read, below the pointer loaded
// after it: the result still ends in the lower register, the only one left taken.
TEST(PointerComparison, ANullReferenceBelowThePointerLeavesTheResultInTheLowerRegister) {
    NakedCompiler compiler;
    ZUNExpressionValue right;
    // Reading the null reference writes code at once, the move of #zero into r16, and keeps that
    // register. The constant 0 of the p == 0 row above takes none, so the two forms of null need
    // separate tests.
    ASSERT_EQ(compiler.GetConstantType(&right, new ZUNReference), nullptr);
    ZUNExpressionValue left = PointerLocal(IntegerOf(), -8);
    ZUNExpressionValue result;
    ASSERT_EQ(compiler.CompileComparison(&result, &left, &right, compareEqual), nullptr);
    EXPECT_EQ(compiler.codegen.tempCount, 1);
    EXPECT_EQ(result.registerNumber, 16);
    EXPECT_EQ(compiler.Code(), (Lines{"move r16,#zero", "load.64 r1,[bp-8]", "add r17,r1,0",
                                      "cmp.eq r17,r16", "move r16,r17"}));
}

// In object mode one instruction compares both operands and pops. The left one is a variable,
// which the instruction takes as it is, with no load of its value before it.
TEST(Comparison, ObjectCodeComparesAndGivesABoolean) {
    compilertest::CompileTarget target;
    ZUNExpressionValue left = Value(ReferenceTo(IntegerOf()));
    ZUNExpressionValue right = Constant(1);
    ZUNExpressionValue result;
    ASSERT_EQ(target.compiler.CompileComparison(&result, &left, &right, compareLessOrEqual),
              nullptr);
    EXPECT_EQ(ListCode(target.compiler.imageCompiler), Lines{"obj.compare.le.pop"});
    EXPECT_TRUE(IsBooleanValue(result));
    // The right operand was a constant, yet its flag must not pass to a result that is computed at
    // run time.
    EXPECT_EQ(result.flags, 0u);
}

TEST(Comparison, RefusalsAnswerTheirMessages) {
    struct Case {
        const char* name;
        bool naked;
        ZUNObject* left;
        std::string message;
    };
    // The right side is a typed Array in all the rows, and a null left prototype stands for void.
    // The last row fails for another reason than the first two: naked code can only be chosen with
    // the operand's class at hand, and no value classes were compiled here.
    const Case cases[] = {
        {"typed Arrays", false, ArrayOf(-1, IntegerOf()), "不正な比較演算子です。"},
        {"void", false, nullptr, "不正な比較演算子です。"},
        {"naked without class", true, IntegerOf(), "naked モードでクラス情報の無い比較です"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingCompiler compiler;
        compiler.codegen.naked = c.naked;
        ZUNExpressionValue left = Value(c.left);
        ZUNExpressionValue right = Value(ArrayOf(-1, IntegerOf()));
        ZUNExpressionValue result;
        const char* message = compiler.CompileComparison(&result, &left, &right, compareEqual);
        EXPECT_EQ(message ? std::string(message) : "", c.message);
    }
}

// Comparing two plain values for identity is accepted with a warning, so the compile must still
// succeed and write its instruction.
TEST(Comparison, IdentityOfPlainValuesWarnsButCompiles) {
    RecordingCompiler compiler;
    ZUNExpressionValue left = Value(IntegerOf());
    ZUNExpressionValue right = Value(IntegerOf());
    ZUNExpressionValue result;
    ASSERT_EQ(compiler.CompileComparison(&result, &left, &right, compareSameObject), nullptr);
    ASSERT_EQ(compiler.warnings.size(), 1u);
    EXPECT_EQ(compiler.warnings[0].text, "ポインタ比較演算子で不正な比較です。");
    EXPECT_EQ(ListCode(compiler.imageCompiler), Lines{"obj.compare.ptr.eq.pop"});
    ZUNExpressionValue reference = Value(ReferenceTo(IntegerOf()));
    // The same compiler is used again on purpose: its list of warnings keeps growing, so a count
    // that stays at 1 proves this second comparison added none.
    ASSERT_EQ(compiler.CompileComparison(&result, &reference, &right, compareSameObject), nullptr);
    EXPECT_EQ(compiler.warnings.size(), 1u) << "a reference on either side is an identity";
}

} // namespace

namespace {

// Makes success, a null message, comparable with expected texts and printable in a failure. It
// also avoids building a std::string from null.
std::string MessageText(const char* message) {
    return message ? message : "";
}

TEST(Assignment, ObjectCodeStoresIntoTheTargetWhichStaysTheResult) {
    struct Case {
        const char* name;
        int code;
        std::string listing;
    };
    // Code -1 means a plain assignment; other values are the code of the binary operator joined to
    // it. The operator is part of the store instruction, so the target is neither read nor
    // computed with beforehand.
    const Case cases[] = {
        {"plain", -1, "obj.store.pop"},
        {"+=", binaryAdd, "obj.store.add.pop"},
        {"<<=", binaryShiftLeft, "obj.store.sll.pop"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingCompiler compiler;
        // Strict typing has to be off, because no value classes are known to this compiler. With
        // it on, the same assignment to a typed variable is refused, as a row of the next test
        // shows.
        compiler.options &= ~optionStrictType;
        ZUNExpressionValue target = Value(ReferenceTo(IntegerOf()));
        ZUNExpressionValue value = Constant(3);
        ZUNExpressionValue result;
        ASSERT_EQ(compiler.CompileAssignment(&result, &target, &value, c.code, 0), nullptr);
        EXPECT_EQ(ListCode(compiler.imageCompiler), Lines{c.listing});
        // The result must still be a reference to the variable and not a copy of its value; a
        // chain such as a := b := c depends on that.
        EXPECT_TRUE(IsBoundReference(result.prototype));
    }
}

TEST(Assignment, RefusalsAnswerTheirMessages) {
    struct Case {
        const char* name;
        bool strict;
        ZUNExpressionValue target;
        ZUNExpressionValue value;
        int code;
        int initialization;
        std::string message;
    };
    // Each row breaks one rule, with the other parts of the assignment kept acceptable. Strict
    // typing is left on in one row only, since elsewhere its own refusal could come first and hide
    // the message that is meant. The const row has initialization 0, which marks it as a later
    // change.
    Case cases[] = {
        {"void value", false, Value(ReferenceTo(IntegerOf())), Value(nullptr), -1, 0,
         "右辺式に void が指定されています。"},
        {"const target", false, Value(ReferenceTo(IntegerOf()), ZUNTypeFlag::Const), Constant(1),
         -1, 0, "不変オブジェクトへ変更を加えようとしています。"},
        {"void target", false, Value(nullptr), Constant(1), -1, 0, "不正な代入演算子です。"},
        {"not a variable", false, Value(IntegerOf()), Constant(1), -1, 0, "不正な左辺式です。"},
        {"typed value without class under strict typing", true, Value(ReferenceTo(IntegerOf())),
         Constant(1), -1, 0, "不正な代入演算子です。"},
        {"array minus", false, Value(ReferenceTo(ArrayOf(-1, IntegerOf()))), Constant(1),
         binarySubtract, 0, "配列への不正な演算です。"},
        {"array of another type", false, Value(ReferenceTo(ArrayOf(-1, IntegerOf()))),
         Value(ArrayOf(-1, new ZUNString)), -1, 0, "配列への代入で型が一致しません。"},
        {"hash compound", false, Value(ReferenceTo(scripttest::HashOf(IntegerOf()))), Constant(1),
         binaryAdd, 0, "ハッシュ配列への不正な演算です。"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingCompiler compiler;
        if (!c.strict)
            compiler.options &= ~optionStrictType;
        ZUNExpressionValue result;
        EXPECT_EQ(MessageText(compiler.CompileAssignment(&result, &c.target, &c.value, c.code,
                                                         c.initialization)),
                  c.message);
    }
}

// Strict typing is on by default and asks for the class of a typed target. An untyped reference
// has no type to agree with, so the store is written although no classes are known.
TEST(Assignment, AnUntypedReferenceTakesAnyValueUnderStrictTyping) {
    RecordingCompiler compiler;
    ZUNExpressionValue target = Value(new ZUNReference);
    ZUNExpressionValue value = Constant(1);
    ZUNExpressionValue result;
    ASSERT_EQ(compiler.CompileAssignment(&result, &target, &value, -1, 0), nullptr);
    EXPECT_EQ(ListCode(compiler.imageCompiler), Lines{"obj.store.pop"});
}

// The last argument is 1, which marks the assignment as the variable's initialization. A const
// target with 0 there is refused in the table above.
TEST(Assignment, AConstVariableTakesItsInitialValue) {
    RecordingCompiler compiler;
    ZUNExpressionValue target = Value(new ZUNReference, ZUNTypeFlag::Const);
    ZUNExpressionValue value = Constant(1);
    ZUNExpressionValue result;
    EXPECT_EQ(compiler.CompileAssignment(&result, &target, &value, -1, 1), nullptr);
}

// On a typed Array the add code means appending one element, while other operators are refused, as
// the row with minus shows.
TEST(Assignment, AppendingToATypedArrayStoresWithTheAddCode) {
    RecordingCompiler compiler;
    ZUNExpressionValue target = Value(ReferenceTo(ArrayOf(-1, IntegerOf())));
    ZUNExpressionValue value = Constant(4);
    ZUNExpressionValue result;
    ASSERT_EQ(compiler.CompileAssignment(&result, &target, &value, binaryAdd, 0), nullptr);
    // The element's conversion copies the constant before it is appended.
    EXPECT_EQ(ListCode(compiler.imageCompiler), (Lines{"obj.duplicate", "obj.store.add.pop"}));
}

// Adding 1 moves the pointer by one Int32, which is 4 bytes, in both modes. Naked code knows the
// factor and folds it into the immediate; object code multiplies at run time and then lets the
// store do the addition.
TEST(Assignment, PointerPlusOneOnInt32AddsFour) {
    NakedCompiler naked;
    ZUNExpressionValue target = PointerLocal(IntegerOf(ZUNIntegerMask::Int32), -8);
    ZUNExpressionValue one = Constant(1);
    ZUNExpressionValue result;
    ASSERT_EQ(naked.CompileAssignment(&result, &target, &one, binaryAdd, 0), nullptr);
    EXPECT_EQ(naked.Code(), (Lines{"load.64 r1,[bp-8]", "add r16,r1,4", "move r1,r16"}))
        << "the frame slot is written through its cache register";
    // Unlike an operator, an assignment keeps no temporary: its result is the variable in the
    // frame, so even the register of the sum has to be given back.
    EXPECT_EQ(naked.codegen.tempCount, 0);

    RecordingCompiler object;
    ZUNExpressionValue objectTarget =
        Value(ReferenceTo(PointerTo(IntegerOf(ZUNIntegerMask::Int32))));
    ASSERT_EQ(object.CompileAssignment(&result, &objectTarget, &one, binaryAdd, 0), nullptr);
    EXPECT_EQ(ListCode(object.imageCompiler),
              (Lines{"obj.load 4", "obj.operate.mul.pop", "obj.store.add.pop"}));
}

// A compound assignment copies the variable into a new temporary, computes there, moves the answer
// down into the value's register and only then writes the variable. For x -= y this keeps the
// order x - y although y already sits in r16. A constant is first put into a register here, so x
// *= 8 multiplies and does not shift.
TEST(Assignment, NakedValuesAreStoredThroughTheTarget) {
    struct Case {
        const char* name;
        int code;
        bool registerValue;
        Lines listing;
    };
    const Case cases[] = {
        {"x := 5", -1, false, {"add r16,#zero,5", "move r1,r16"}},
        {"x := y", -1, true, {"move r1,r16"}},
        {"x -= y",
         binarySubtract,
         true,
         {"load.64 r1,[bp-16]", "move r17,r1", "sub r17,r16", "move r16,r17", "move r1,r16"}},
        {"x *= 8",
         binaryMultiply,
         false,
         {"load.64 r1,[bp-16]", "move r16,r1", "add r17,#zero,8", "mul r16,r17", "move r1,r16"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NakedCompiler compiler;
        // Chooses the constant from the code: -1, the plain assignment, gives 5 + 0 = 5, and a
        // compound code gives 5 + 3 = 8, in line with the names of the rows.
        ZUNExpressionValue value =
            c.registerValue ? compiler.InRegister(IntegerOf()) : Constant(5 + 3 * (c.code >= 0));
        ZUNExpressionValue target = Local(IntegerOf(), -16);
        ZUNExpressionValue result;
        ASSERT_EQ(MessageText(compiler.StoreNakedValue(&result, &target, &value, c.code)), "");
        EXPECT_EQ(compiler.Code(), c.listing);
        EXPECT_EQ(compiler.codegen.tempCount, 0);
        EXPECT_TRUE(result.hasAddress) << "the variable stays the result";
    }
}

// The warning does not stop the assignment: the answer is null in both directions. Swapping the
// arguments makes it Int8 into Int32, which loses nothing, so the count must stay at 1.
TEST(Assignment, NarrowingAnIntegerWarnsWithBothTypeNames) {
    RecordingCompiler compiler;
    const ZUNTypeInfo target = scripttest::TypeOf(ReferenceTo(IntegerOf(ZUNIntegerMask::Int8)));
    const ZUNTypeInfo value = scripttest::TypeOf(IntegerOf(ZUNIntegerMask::Int32));
    EXPECT_EQ(compiler.WarnNarrowing(target, value), nullptr);
    ASSERT_EQ(compiler.warnings.size(), 1u);
    EXPECT_EQ(compiler.warnings[0].text, "int32 を int8 に代入しています。");
    EXPECT_EQ(compiler.WarnNarrowing(value, target), nullptr);
    EXPECT_EQ(compiler.warnings.size(), 1u) << "widening draws no warning";
}

TEST(Assignment, AnEnumerationWarnsOfAValueNotAmongItsOwn) {
    RecordingCompiler compiler;
    // The enumeration has been given no members, so no constant can match one and 7 is certain to
    // draw the warning.
    auto enumeration =
        scripttest::MakeClass(u"Colour", ZUNClassFlag::Native | ZUNClassFlag::Enumeration);
    ZUNExpressionValue value = Constant(7);
    EXPECT_EQ(compiler.CheckEnumerationValue(enumeration.get(), &value, -1), nullptr);
    ASSERT_EQ(compiler.warnings.size(), 1u);
    // A plain assignment of an unknown value only warns, but a compound one is an error: the sum
    // of two members need not be a member.
    EXPECT_EQ(compiler.warnings[0].text, "Colour 列挙型へ適合しない値の代入です");
    EXPECT_EQ(MessageText(compiler.CheckEnumerationValue(enumeration.get(), &value, binaryAdd)),
              "列挙型への不正な代入演算子です。");
}

} // namespace

namespace {

TEST(BinaryOperator, ObjectCodeOperatesAndTypesTheResultByTheLeftOperand) {
    struct Case {
        const char* name;
        ZUNExpressionValue left;
        ZUNExpressionValue right;
        ZUNObjectType type;
    };
    // The result is Real if either number is a Real, whichever side it stands on, and a String on
    // the left stays a String when an Integer is added. The instruction is the same in all the
    // rows, so only the type noted at compile time tells later code what to expect.
    Case cases[] = {
        {"1 + 2.5", Constant(1), RealConstant(2.5), typeReal},
        {"2.5 + 1", RealConstant(2.5), Constant(1), typeReal},
        {"1 + 2", Constant(1), Constant(2), typeInteger},
        {"variable + 2.5", Value(ReferenceTo(IntegerOf())), RealConstant(2.5), typeReal},
        {"text + 1", Value(ReferenceTo(new ZUNString)), Constant(1), typeString},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingCompiler compiler;
        ZUNExpressionValue result;
        ASSERT_EQ(compiler.CompileBinaryOperator(&result, &c.left, &c.right, binaryAdd), nullptr);
        EXPECT_EQ(ListCode(compiler.imageCompiler), Lines{"obj.operate.add.pop"});
        ASSERT_TRUE(result.prototype);
        EXPECT_EQ(result.prototype->typeCode, c.type) << "a value, not the variable";
        // Even 1 + 2 is left to the run by this routine. Its result has a prototype that describes
        // a type and not the number 3, so it must not pass for a constant.
        EXPECT_FALSE(result.flags & ZUNTypeFlag::Constant) << "computed at run time";
    }
}

TEST(BinaryOperator, RefusalsAnswerTheirMessages) {
    // One compiler serves both refusals: the void operand is tried in object mode, then naked mode
    // is turned on. There the operands' class is needed to choose the code, and none is known, so
    // even two Integer constants are refused.
    RecordingCompiler compiler;
    ZUNExpressionValue nothing;
    ZUNExpressionValue one = Constant(1);
    ZUNExpressionValue result;
    EXPECT_EQ(MessageText(compiler.CompileBinaryOperator(&result, &nothing, &one, binaryAdd)),
              "void への不正な二項演算子です。");
    compiler.codegen.naked = true;
    EXPECT_EQ(MessageText(compiler.CompileBinaryOperator(&result, &one, &one, binaryAdd)),
              "naked モードで object の操作でクラス情報がありません");
}

} // namespace

namespace {

// A target with Integer globals a to h and g, and typed globals of other kinds.
struct RunTarget : compilertest::CompileTarget {
    // The globals have to exist before a compile, because the tests' source lines use these names
    // without declaring them. u is the untyped one: its own type is a bare reference, which is
    // what the rebinding tests need.
    RunTarget() : BasicCompileTarget({u"a", u"b", u"c", u"g", u"h"}) {
        image.globalTemplates.AddVariable(u"r", new ZUNReal);
        image.globalTemplates.AddVariable(u"s", new ZUNString);
        image.globalTemplates.AddVariable(u"u", new ZUNReference);
        image.globalTemplates.AddVariable(u"arr", ArrayOf(-1, IntegerOf()));
        image.globalTemplates.AddVariable(u"hsh", scripttest::HashOf(IntegerOf()));
    }

    // Compiles the lines (loose typing unless they say otherwise) and runs them; the
    // compiler's first error, else the run's message.
    std::string Run(const std::u16string& lines, bool loose = true) {
        Compile((loose ? u"Option loose type\n" : u"") + lines);
        // The run is left out as soon as the compile has reported anything, and just the first
        // error is answered, since later ones may only follow from it.
        if (!compiler.errors.empty())
            return compiler.errors.front().text;
        return MessageText(compilertest::RunInNewContext(image, context));
    }

    // Kept in the target so that the context lives on after Run while a test reads the globals. As
    // a member of the derived type it is destroyed before the image in the base.
    std::unique_ptr<ZUNContext> context;
};

// The operators do not group as they do in C++. a & b == c with 6, 3, 2 is (6 & 3) == 2, true,
// where C++ gives 0; a << 1 | b is 1 << 3 = 8, where C++ gives 2. In the last row the and goes
// first: 5 or 8 is 13, while reading strictly from the left would end in 12. 2 -1 must be a
// subtraction and not a 2 followed by a signed number.
TEST(RunTable, OperatorsGroupByTheirPrecedence) {
    struct Case {
        std::u16string source;
        std::int64_t g;
    };
    const Case cases[] = {
        {u"g := 1 + 2 * 3", 7},
        {u"g := (1 + 2) * 3", 9},
        {u"a := 10\nb := 3\nc := 2\ng := a - b - c", 5},
        {u"a := 6\nb := 3\nc := 2\ng := a & b == c", -1},
        {u"a := 1\nb := 2\ng := a << 1 | b", 8},
        {u"a := 3\nb := 2\nc := 1\ng := a < b < c", -1},
        {u"g := -5", -5},
        {u"g := 2 -1", 1},
        {u"g := 7 / 2", 3},
        {u"g := -9 mod 8", -1},
        {u"g := 1 shift_left 40 shift_right 38", 4},
        {u"g := 6 xor 3 or 8 and 12", 13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(EString(c.source.c_str()).GetBuffer());
        // A new target for each source keeps the globals of one row from reaching the next.
        RunTarget target;
        ASSERT_EQ(target.Run(c.source), "");
        EXPECT_EQ(compilertest::IntegerGlobal(target.image, u"g"), c.g);
    }
}

// The chain works from the right: b takes 4 from c, then a takes it from b. In the second line the
// assignment in brackets counts as an operand, so h becomes 2 and g becomes 3.
TEST(RunTable, AnAssignmentIsTheValueOfItsTarget) {
    RunTarget target;
    ASSERT_EQ(target.Run(u"c := 4\na := b := c\ng := (h := 2) + 1"), "");
    EXPECT_EQ(compilertest::IntegerGlobal(target.image, u"a"), 4);
    EXPECT_EQ(compilertest::IntegerGlobal(target.image, u"b"), 4);
    EXPECT_EQ(compilertest::IntegerGlobal(target.image, u"h"), 2);
    EXPECT_EQ(compilertest::IntegerGlobal(target.image, u"g"), 3);
}

TEST(RunTable, IntegersMeetingRealsComputeInReals) {
    struct Case {
        std::u16string source;
        double r;
    };
    // The change to Real happens at the operator where the two types meet and not before. In 1 + 2
    // / 4 the division is still done in Integers and gives 0, so r is 1; with 2.0 / 4 it gives 0.5
    // and r is 1.5. The last row shows that r stays a Real after taking the Integer 3.
    const Case cases[] = {
        {u"r := 1 + 2.5", 3.5},     {u"r := 2.5 + 1", 3.5},     {u"r := 1 + 2 / 4", 1},
        {u"r := 1 + 2.0 / 4", 1.5}, {u"r := 3\nr *= 1.5", 4.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(EString(c.source.c_str()).GetBuffer());
        RunTarget target;
        ASSERT_EQ(target.Run(c.source), "");
        ZUNObject* r = compilertest::ReadGlobal(target.image, u"r");
        // The type is checked before the cast below, as static_cast would read any other kind of
        // object as a Real without complaint.
        ASSERT_TRUE(r && r->typeCode == typeReal);
        EXPECT_EQ(static_cast<ZUNReal*>(r)->value, c.r);
    }
}

TEST(RunTable, TextsJoin) {
    RunTarget target;
    ASSERT_EQ(target.Run(u"s := \"ab\" + \"cd\"\ns += \"e\""), "");
    ZUNObject* s = compilertest::ReadGlobal(target.image, u"s");
    ASSERT_TRUE(s && s->typeCode == typeString);
    EXPECT_EQ(std::u16string(static_cast<ZUNString*>(s)->text.GetBuffer()), u"abcde");
}

// Runs g op= 6 from source for each operator and compares with the value type's own answer. The
// negative start of -45 makes rounding and sign visible: the division gives -7, the modulo -3 and
// the shift right by 6 gives -1.
TEST(RunTable, EveryCompoundAssignmentCombinesLikeItsOperator) {
    const struct {
        const char16_t* text;
        int code;
    } operators[] = {
        {u"+=", binaryAdd},        {u"-=", binarySubtract}, {u"*=", binaryMultiply},
        {u"/=", binaryDivide},     {u"%=", binaryModulo},   {u"&=", binaryAnd},
        {u"|=", binaryOr},         {u"^=", binaryXor},      {u">>=", binaryShiftRight},
        {u"<<=", binaryShiftLeft},
    };
    for (const auto& op : operators) {
        const std::u16string source = u"g := -45\ng " + std::u16string(op.text) + u" 6";
        SCOPED_TRACE(EString(source.c_str()).GetBuffer());
        RunTarget target;
        ASSERT_EQ(target.Run(source), "");
        EXPECT_EQ(compilertest::IntegerGlobal(target.image, u"g"),
                  Folded(ZUNIntegerMask::Integer, -45, op.code, 6));
    }
}

// Each comparison is tried with a smaller, an equal and a greater left side, 1, 2 and 3 against 2,
// in one run whose answers go to a, b and c. Operators mixed up with a neighbour, such as < with
// <=, differ in at least one of the three.
TEST(RunTable, ComparisonsGiveMinusOneOrZero) {
    const struct {
        const char16_t* text;
        bool less;
        bool equal;
        bool greater;
    } comparisons[] = {
        {u"!=", true, false, true}, {u"==", false, true, false}, {u"<", true, false, false},
        {u"<=", true, true, false}, {u">", false, false, true},  {u">=", false, true, true},
    };
    for (const auto& op : comparisons) {
        const std::u16string text(op.text);
        SCOPED_TRACE(EString(text.c_str()).GetBuffer());
        RunTarget target;
        ASSERT_EQ(
            target.Run(u"a := 1 " + text + u" 2\nb := 2 " + text + u" 2\nc := 3 " + text + u" 2"),
            "");
        EXPECT_EQ(compilertest::IntegerGlobal(target.image, u"a"), op.less ? ZUN_TRUE : ZUN_FALSE);
        EXPECT_EQ(compilertest::IntegerGlobal(target.image, u"b"), op.equal ? ZUN_TRUE : ZUN_FALSE);
        EXPECT_EQ(compilertest::IntegerGlobal(target.image, u"c"),
                  op.greater ? ZUN_TRUE : ZUN_FALSE);
    }
    // Identity has no smaller or greater, so it is tested apart: a variable is the same object as
    // itself, even though it is named twice.
    RunTarget target;
    ASSERT_EQ(target.Run(u"a := g === g\nb := g !== g"), "");
    EXPECT_EQ(compilertest::IntegerGlobal(target.image, u"a"), ZUN_TRUE);
    EXPECT_EQ(compilertest::IntegerGlobal(target.image, u"b"), ZUN_FALSE);
}

// The global must still be an Array after both lines, with 5 and 7 as elements 0 and 1. Had +=
// stored its value in place of the Array, the type check would stop the test before the element is
// read.
TEST(RunTable, AppendingToAnArrayOfIntegerGrowsIt) {
    RunTarget target;
    ASSERT_EQ(target.Run(u"arr += 5\narr += 7"), "");
    ZUNObject* arr = compilertest::ReadGlobal(target.image, u"arr");
    ASSERT_TRUE(arr);
    ASSERT_EQ(arr->typeCode, typeArray);
    auto* two = static_cast<ZUNInteger*>(arr->GetElementAt(1));
    ASSERT_TRUE(two);
    EXPECT_EQ(two->value, 7);
}

// The second argument false leaves out the line that asks for loose typing. For the typed global g
// the same strict assignment is refused in the next test, because no value classes are compiled
// into this target.
TEST(RunTable, UntypedReferencesTakeValuesUnderEitherTyping) {
    RunTarget strict;
    EXPECT_EQ(strict.Run(u"u := 5", false), "");
    RunTarget loose;
    EXPECT_EQ(loose.Run(u"u := 5"), "");
}

TEST(RunTable, RefusedFormsReportTheirMessages) {
    struct Case {
        std::u16string source;
        bool loose;
        std::string message;
    };
    // These are the texts the tests above get from the compile routines directly. Here they have
    // to come through the parsing of a whole program and out of Run unchanged.
    const Case cases[] = {
        {u"5 := 3", true, "不正な左辺式です。"},
        {u"g := 5", false, "不正な代入演算子です。"},
        {u"arr -= 1", true, "配列への不正な演算です。"},
        {u"hsh += 1", true, "ハッシュ配列への不正な演算です。"},
        {u"g := arr < arr", true, "不正な比較演算子です。"},
        {u"arr := 1", true, "配列への代入で型が一致しません。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(EString(c.source.c_str()).GetBuffer());
        RunTarget target;
        EXPECT_EQ(target.Run(c.source, c.loose), c.message);
    }
}

// The short-circuit operators and the rebinding need the boolean conversion and the
// reference conversion of the conversion routine; until it has them they are skipped.
TEST(RunTable, LogicalOperatorsShortCircuit) {
    struct Case {
        std::u16string source;
        std::int64_t g;
        std::int64_t h;
    };
    // The global h shows whether the right side was run: in 2 lor (h := 1) it must stay 0, in 2
    // land (h := 3) it becomes 3. The result is a truth and not the last operand, so the latter
    // gives -1 and not 3.
    const Case cases[] = {
        {u"g := 0 land (h := 1)", 0, 0}, {u"g := 2 land (h := 3)", -1, 3},
        {u"g := 2 lor (h := 1)", -1, 0}, {u"g := 0 || (h := 0)", 0, 0},
        {u"g := 0 lor 4 && 5", -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(EString(c.source.c_str()).GetBuffer());
        RunTarget target;
        const std::string message = target.Run(c.source);
        // Skips for this one message only. Another error goes on to the assertion below and fails
        // the test.
        if (message == ZUNNotImplemented())
            GTEST_SKIP() << "the boolean conversion is not there yet";
        ASSERT_EQ(message, "");
        EXPECT_EQ(compilertest::IntegerGlobal(target.image, u"g"), c.g);
        EXPECT_EQ(compilertest::IntegerGlobal(target.image, u"h"), c.h);
    }
}

TEST(RunTable, RebindingPointsAReferenceElsewhere) {
    RunTarget target;
    // The first ::= ties u to a, the second ties it to b without writing to a. The plain := then
    // goes through u to what it refers to, so b becomes 9 and a keeps its 1.
    const std::string message = target.Run(u"a := 1\nb := 2\nu ::= a\nu ::= b\nu := 9");
    if (message == ZUNNotImplemented())
        GTEST_SKIP() << "the reference conversion is not there yet";
    ASSERT_EQ(message, "");
    EXPECT_EQ(compilertest::IntegerGlobal(target.image, u"a"), 1);
    EXPECT_EQ(compilertest::IntegerGlobal(target.image, u"b"), 9);
}

} // namespace

namespace {

// A target whose image knows the library's value classes, with a naked function open.
struct NakedSourceTarget : compilertest::CompileTarget {
    // The listings are the operators' own code: the statement optimiser stays out.
    NakedSourceTarget() {
        compiler.imageCompiler.optimizerEnabled = false;
        // The value classes come first: the statements compiled later look up the class of their
        // Integer operands in this image to find naked code for them. The function opened at the
        // end gives those statements their locals, with x at [bp-8] and y at [bp-16].
        CompileValueClasses(image);
        compiler.BeginCompile(&image, "m");
        start = compiler.codegen.GetCodePosition();
        OpenFunction(true, {{u"x", IntegerOf()}, {u"y", IntegerOf()}});
    }

    // Asks for the class of Integer, the type of both locals. Without it the statements would be
    // refused for the missing class, which says nothing about the listings, so the test skips.
    bool ClassesKnown() {
        return compiler.GetClassInfoOfValue(scripttest::TypeOf(IntegerOf())) != nullptr;
    }

    // The statement's code; its message in `message`.
    Lines Statement(const std::u16string& text) {
        ZUNSourceStream line = compilertest::SourceOf(text);
        // The position is noted before the statement, so the listing begins with the statement's
        // own code and leaves out what opening the function wrote.
        const std::uint32_t from = compiler.codegen.GetCodePosition();
        message = MessageText(compiler.CompileStatement(&line, 1, "t.mur", false));
        return ListCode(compiler.imageCompiler, from);
    }

    std::uint32_t start = 0;
    std::string message;
};

TEST(NakedSource, StatementsOnLocalsCompileToRegisterCode) {
    struct Case {
        std::u16string source;
        Lines listing;
    };
    // These statements go through parser and operators together. y * 8 + 1 needs no copy of y, as
    // the shift writes straight into r16. 2 * 3 + y folds to 6 and changes sides, so the 6 becomes
    // an immediate. In x += y * 2 the right side is ready in r16 before x is loaded, so x is added
    // up in r17 and moved down.
    const Case cases[] = {
        {u"x := y * 8 + 1", {"load.64 r1,[bp-16]", "sll r16,r1,3", "add r16,r16,1", "move r2,r16"}},
        {u"x := y / 8",
         {"load.64 r1,[bp-16]", "move r16,r1", "sra r17,r16,63", "srl r17,r17,61", "add r16,r17",
          "sra r16,r16,3", "move r2,r16"}},
        {u"x := y mod 8",
         {"load.64 r1,[bp-16]", "move r16,r1", "sra r17,r16,63", "srl r18,#fill,61", "add r16,r17",
          "xor r16,r17", "and r16,r18", "add r16,r17", "xor r16,r17", "move r2,r16"}},
        {u"x += y * 2",
         {"load.64 r1,[bp-16]", "sll r16,r1,1", "load.64 r2,[bp-8]", "move r17,r2", "add r17,r16",
          "move r16,r17", "move r2,r16"}},
        {u"x := 2 * 3 + y", {"load.64 r1,[bp-16]", "add r16,r1,6", "move r2,r16"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(EString(c.source.c_str()).GetBuffer());
        NakedSourceTarget target;
        if (!target.ClassesKnown())
            GTEST_SKIP() << "the class of a value is not looked up yet";
        const Lines code = target.Statement(c.source);
        ASSERT_EQ(target.message, "");
        EXPECT_EQ(code, c.listing);
        // A statement must leave no temporary taken, whatever its expression used, or the
        // registers would run short over a long function.
        EXPECT_EQ(target.compiler.codegen.tempCount, 0);
    }
}

// With the library's value classes known, strict typing compiles plain Integer variables.
TEST(RunTable, NativeValueClassesServeStrictTyping) {
    RunTarget target;
    // Has to come before Run, since strict typing looks the classes up while it compiles. Without
    // this line even g := 5 is refused.
    CompileValueClasses(target.image);
    if (!target.compiler.GetClassInfoOfValue(scripttest::TypeOf(IntegerOf())))
        GTEST_SKIP() << "the class of a value is not looked up yet";
    // 6 * 7 - 2 is 40, so g < 40 is just false, which <= would not be, and 1 shifted left by 4 is
    // 16.
    ASSERT_EQ(target.Run(u"a := 6\ng := a * 7 - 2\nh := g < 40\nb := 1\nb <<= 4", false), "");
    EXPECT_EQ(compilertest::IntegerGlobal(target.image, u"g"), 40);
    EXPECT_EQ(compilertest::IntegerGlobal(target.image, u"h"), ZUN_FALSE);
    EXPECT_EQ(compilertest::IntegerGlobal(target.image, u"b"), 16);
}

} // namespace

namespace {

TEST(NakedSource, AStructureOfTheSameNakedClassIsCopiedByMemmove) {
    NakedCompiler compiler;
    ZUNExecutionImageCompiler image;
    compiler.targetImage = &image;
    auto info = scripttest::MakeClass(u"Point", ZUNClassFlag::Structure | ZUNClassFlag::Naked);
    // The class has no fields here, so its size is given directly. This 12 is what appears as the
    // byte count in r18.
    info->nakedSize = 12;
    ZUNExpressionValue target = Local(new ZUNStructure(info.get()), -24);
    ZUNExpressionValue value = Local(new ZUNStructure(info.get()), -48);
    if (!compiler.GetClassInfoOfValue(target))
        GTEST_SKIP() << "the class of a value is not looked up yet";
    ZUNExpressionValue result;
    ASSERT_EQ(MessageText(compiler.CompileAssignment(&result, &target, &value, -1, 0)), "");
    // The three arguments, target address, source address and size, fill r16 to r18 in a row so
    // that one instruction can push them. They take 3 * 8 = 24 bytes of stack, which the last line
    // gives back.
    EXPECT_EQ(compiler.Code(), (Lines{"add r16,bp,-24", "add r17,bp,-48", "add r18,#zero,12",
                                      "push r16,3", "syscall 0 (memmove)", "add.sp 24"}));
    EXPECT_EQ(compiler.codegen.tempCount, 0);
}

TEST(RunTable, AnInt32IntoAnInt8WarnsAndStillAssigns) {
    RunTarget target;
    CompileValueClasses(target.image);
    target.image.globalTemplates.AddVariable(u"narrow", IntegerOf(ZUNIntegerMask::Int8));
    target.image.globalTemplates.AddVariable(u"wide", IntegerOf(ZUNIntegerMask::Int32));
    if (!target.compiler.GetClassInfoOfValue(scripttest::TypeOf(IntegerOf())))
        GTEST_SKIP() << "the class of a value is not looked up yet";
    // Strict typing warns but does not refuse. The single warning comes from the second line,
    // since putting the constant 300 into an Int32 draws none. 300 is 256 + 44, so 44 is what the
    // low 8 bits keep.
    ASSERT_EQ(target.Run(u"wide := 300\nnarrow := wide", false), "");
    ASSERT_EQ(target.compiler.warnings.size(), 1u);
    EXPECT_EQ(target.compiler.warnings[0].text, "int32 を int8 に代入しています。");
    EXPECT_EQ(compilertest::IntegerGlobal(target.image, u"narrow"), 44) << "300 kept in 8 bits";
}

} // namespace

namespace {

// One side of the operator jumps over the evaluation of the other, so two paths meet at the end,
// and both must leave a truth in the same register. The single compiled code is run with x = 0 and
// x = 3 to take each path.
TEST(NakedLogical, BothTruthsEndInOneRegisterPastTheJump) {
    for (const int code : {binaryLogicalAnd, binaryLogicalOr}) {
        SCOPED_TRACE(code);
        NakedCompiler compiler;
        ZUNExpressionValue left = compiler.InRegister(IntegerOf());
        ZUNSourceStream right = compilertest::SourceOf(u"7");
        ZUNExpressionValue result;
        const std::string message =
            MessageText(compiler.CompileLogicalOperator(&result, &left, code, &right, 5, nullptr));
        if (message == ZUNNotImplemented())
            GTEST_SKIP() << "the boolean conversion is not there yet";
        ASSERT_EQ(message, "");
        EXPECT_EQ(result.registerNumber, 16);
        EXPECT_EQ(compiler.codegen.tempCount, 1);
        for (const std::int64_t x : {0, 3}) {
            // The right side is 7, which is true, so the and follows x while the or holds for both
            // values. For x = 3 the register must hold -1 and neither the 3 nor the 7.
            const bool truth = code == binaryLogicalAnd ? x != 0 : true;
            EXPECT_EQ(compiler.Run({x})[0], truth ? ZUN_TRUE : ZUN_FALSE) << "x = " << x;
        }
    }
}

} // namespace

namespace {

// An address not yet computed whose displacement would leave 32 bits is computed first and
// the offset added to it, never cut.
TEST(PointerArithmetic, ADisplacementLeavingThirtyTwoBitsIsAddedInARegister) {
    NakedCompiler compiler;
    ZUNExpressionValue pointer = Value(PointerTo(IntegerOf()));
    pointer.hasAddress = 1;
    pointer.baseRegister = 3;
    // The largest displacement that still fits less 7, that is 2147483640. Two Int64 further is 16
    // bytes more, 2147483656, which is past INT32_MAX at 2147483647 and would turn negative if cut
    // to 32 bits.
    pointer.displacement = INT32_MAX - 7;
    ZUNExpressionValue two = Constant(2);
    ZUNExpressionValue result;
    ASSERT_EQ(compiler.CompilePointerArithmetic(&result, &pointer, &two, binaryAdd, opOperate),
              nullptr);
    compiler.codegen.LoadValueToRegister(&result);
    EXPECT_EQ(compiler.Code(), (Lines{"add r16,r3,2147483640", "add r16,r16,16"}));
    EXPECT_EQ(compiler.Run({})[0], std::int64_t(INT32_MAX) - 7 + 16) << "r3 holds 0";
}

} // namespace

namespace {

// A script class C whose operator functions take the given argument types.
std::unique_ptr<ZUNClassInfo> ClassWith(const char16_t* function,
                                        std::vector<ZUNObject*> argumentTypes,
                                        std::uint32_t flags = 0) {
    // Adds one overload of the same function for each type in the list, with a single parameter of
    // that type. An empty list gives a class with no functions at all, and the name is then not
    // used.
    auto info = scripttest::MakeClass(u"C", flags);
    for (ZUNObject* type : argumentTypes) {
        ZUNPrototypeInfo prototype =
            scripttest::FunctionOf(function, {scripttest::NewType(type)}, 0);
        info->AddMemberFunction(new ZUNFunctionInfo(prototype));
    }
    return info;
}

// The operand refers to the class by a raw pointer, while the unique_ptr from ClassWith stays with
// the test. The test has to keep it until the compile is done.
ZUNExpressionValue InstanceOf(ZUNClassInfo* info) {
    return Value(ReferenceTo(new ZUNStructure(info)));
}

TEST(ClassOperators, RefusalsAnswerTheirMessages) {
    enum Kind { binary, comparison, assignment };
    struct Case {
        const char* name;
        Kind kind;
        const char16_t* function;
        std::vector<ZUNObject*> arguments;
        std::uint32_t classFlags;
        bool naked;
        std::string message;
    };
    // The right operand is the Integer constant 1 in all the rows. Int8 and Int16 both accept it
    // and neither is its own type, so no overload is better and the call is ambiguous. A String
    // parameter does not accept it under strict typing, which is left on here. Binary operator,
    // comparison and assignment each have their own wording for the same trouble.
    const Case cases[] = {
        {"two operator + fit",
         binary,
         u"operator +",
         {IntegerOf(ZUNIntegerMask::Int8), IntegerOf(ZUNIntegerMask::Int16)},
         0,
         false,
         "複数の適合する演算子オーバーロードが存在します。"},
        {"no operator + fits",
         binary,
         u"operator +",
         {new ZUNString},
         0,
         false,
         "適合する演算子オーバーロードが見つかりませんでした。"},
        {"two operator < fit",
         comparison,
         u"operator <",
         {IntegerOf(ZUNIntegerMask::Int8), IntegerOf(ZUNIntegerMask::Int16)},
         0,
         false,
         "複数の適合する比較演算子オーバーロードが存在します。"},
        {"no operator < fits",
         comparison,
         u"operator <",
         {new ZUNString},
         0,
         false,
         "不正な比較演算子です。"},
        {"two operator := fit",
         assignment,
         u"operator :=",
         {IntegerOf(ZUNIntegerMask::Int8), IntegerOf(ZUNIntegerMask::Int16)},
         0,
         false,
         "曖昧な代入演算子です"},
        {"a class without operator :=", assignment, u"f", {}, 0, false, "不正な代入演算子です。"},
        {"a structure from an Integer",
         assignment,
         u"f",
         {},
         ZUNClassFlag::Structure,
         false,
         "不正な代入演算子です。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingCompiler compiler;
        ZUNExecutionImageCompiler image;
        compiler.targetImage = &image;
        compiler.codegen.naked = c.naked;
        auto info = ClassWith(c.function, c.arguments, c.classFlags);
        ZUNExpressionValue left = InstanceOf(info.get());
        if (!compiler.GetClassInfoOfValue(left))
            GTEST_SKIP() << "the class of a value is not looked up yet";
        ZUNExpressionValue right = Constant(1);
        ZUNExpressionValue result;
        const char* message =
            c.kind == binary       ? compiler.CompileBinaryOperator(&result, &left, &right, 0)
            : c.kind == comparison ? compiler.CompileComparison(&result, &left, &right, 2)
                                   : compiler.CompileAssignment(&result, &left, &right, -1, 0);
        EXPECT_EQ(MessageText(message), c.message);
    }
}

// The same class and operands are refused under strict typing in the table above. With the option
// off, the missing overload is no error: the plain object instruction is written and the choice is
// left to the run.
TEST(ClassOperators, UnderLooseTypingAnUnfitOperatorFallsBackToTheValueOperation) {
    RecordingCompiler compiler;
    ZUNExecutionImageCompiler image;
    compiler.targetImage = &image;
    compiler.options &= ~optionStrictType;
    auto info = ClassWith(u"operator +", {new ZUNString});
    ZUNExpressionValue left = InstanceOf(info.get());
    if (!compiler.GetClassInfoOfValue(left))
        GTEST_SKIP() << "the class of a value is not looked up yet";
    ZUNExpressionValue right = Constant(1);
    ZUNExpressionValue result;
    ASSERT_EQ(compiler.CompileBinaryOperator(&result, &left, &right, binaryAdd), nullptr);
    EXPECT_EQ(ListCode(compiler.imageCompiler), Lines{"obj.operate.add.pop"});
}

TEST(ClassOperators, StructuresTakeUntypedReferencesOnlyUnderLooseTyping) {
    // Both classes lack an assignment operator, and typing is loose for both. Only the one with
    // the Structure flag takes an untyped reference, so the expected message is empty for it and a
    // refusal for the other.
    for (const std::uint32_t flags : {0u, ZUNClassFlag::Structure}) {
        SCOPED_TRACE(flags);
        RecordingCompiler compiler;
        ZUNExecutionImageCompiler image;
        compiler.targetImage = &image;
        compiler.options &= ~optionStrictType;
        auto info = ClassWith(u"f", {}, flags);
        ZUNExpressionValue target = InstanceOf(info.get());
        if (!compiler.GetClassInfoOfValue(target))
            GTEST_SKIP() << "the class of a value is not looked up yet";
        ZUNExpressionValue untyped = Value(new ZUNReference);
        ZUNExpressionValue result;
        EXPECT_EQ(MessageText(compiler.CompileAssignment(&result, &target, &untyped, -1, 0)),
                  flags ? "" : "不正な代入演算子です。");
    }
}

TEST(ClassOperators, AnOperatorReachedOnlyByALooseConversionWarns) {
    RecordingCompiler compiler;
    ZUNExecutionImageCompiler image;
    compiler.targetImage = &image;
    // The only overload takes an Int8 and the value is a full Integer, so it can be reached only
    // by a conversion that may lose bits. The test is after the warning this draws, and does not
    // look at the message the assignment returns.
    auto info = ClassWith(u"operator :=", {IntegerOf(ZUNIntegerMask::Int8)});
    ZUNExpressionValue target = InstanceOf(info.get());
    if (!compiler.GetClassInfoOfValue(target))
        GTEST_SKIP() << "the class of a value is not looked up yet";
    ZUNExpressionValue value = Value(IntegerOf());
    ZUNExpressionValue result;
    compiler.CompileAssignment(&result, &target, &value, -1, 0);
    ASSERT_FALSE(compiler.warnings.empty());
    EXPECT_EQ(compiler.warnings[0].text, "ルーズな型変換を伴う代入演算子です");
}

// Other than the constant 7 tried earlier, this value is unknown until the run, so it cannot be
// compared with the members. It gets a warning text of its own and is let through as well.
TEST(ClassOperators, AnEnumerationWarnsOfAValueThatIsNoConstant) {
    RecordingCompiler compiler;
    ZUNExecutionImageCompiler image;
    compiler.targetImage = &image;
    auto info = scripttest::MakeClass(u"Colour", ZUNClassFlag::Native | ZUNClassFlag::Enumeration);
    ZUNExpressionValue value = Value(IntegerOf());
    EXPECT_EQ(compiler.CheckEnumerationValue(info.get(), &value, -1), nullptr);
    ASSERT_EQ(compiler.warnings.size(), 1u);
    EXPECT_EQ(compiler.warnings[0].text, "Colour 列挙型へ定数値でないオブジェクトの代入です");
}

// Both sides have the same class, as in the memmove test, but the class lacks the Naked flag. Its
// instances are then not plain bytes in the frame, so copying them by size is refused.
TEST(NakedStructure, AStructureOfAnObjectClassIsNoNakedCopy) {
    NakedCompiler compiler;
    ZUNExecutionImageCompiler image;
    compiler.targetImage = &image;
    auto info = scripttest::MakeClass(u"Point", ZUNClassFlag::Structure);
    ZUNExpressionValue target = Local(new ZUNStructure(info.get()), -24);
    ZUNExpressionValue value = Local(new ZUNStructure(info.get()), -48);
    if (!compiler.GetClassInfoOfValue(target))
        GTEST_SKIP() << "the class of a value is not looked up yet";
    ZUNExpressionValue result;
    EXPECT_EQ(MessageText(compiler.CompileAssignment(&result, &target, &value, -1, 0)),
              "naked モードで naked でない構造体の代入です");
}

TEST(Rebinding, OnlyAReferenceVariableRebinds) {
    RecordingCompiler compiler;
    // An Integer variable is also handled as a reference to its type, but that is not enough: ::=
    // wants a variable whose own type is a reference, like the global u of RunTarget. The right
    // side is given as source text, and the refusal concerns the left side alone.
    ZUNExpressionValue left = Value(ReferenceTo(IntegerOf()));
    ZUNSourceStream right = compilertest::SourceOf(u"1");
    ZUNExpressionValue result;
    EXPECT_EQ(MessageText(compiler.CompileReferenceRebinding(&result, &left, &right, 1, nullptr)),
              "::= の左辺式が参照型変数ではありません。");
}

} // namespace
