/*
 * Runs small bytecode programs, put together with Vintre2Emitter, on a Vintre2Processor and checks
 * where and how they stop. Machine supplies what the processor needs: a code buffer, a stack
 * window, two data blocks and a resolver that maps handles to those blocks. Tests derived from
 * Vintre2Dispatch run twice, once through Run and once through RunSwitch, against expected values
 * written by hand. The random test at the end has no expected values: it gives the same program to
 * two machines and requires both loops to end in the same state. A program that runs off its end
 * stops with v2StatusLeftNaked, so that status is the normal ending here.
 */
#include "script/runtime/machine/Vintre2Emitter.h"
#include "script/runtime/machine/Vintre2Processor.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using E = Vintre2Emitter;

// An address is a handle in the high 32 bits and an offset in the low 32. The stack's offsets
// start at STACK_BASE, the data blocks' at 0.
constexpr std::uint32_t STACK_HANDLE = 0x07000001;
constexpr std::uint32_t STACK_BASE = 0xFFF000;
constexpr std::uint32_t STACK_SIZE = 4096;
// Two data blocks whose handles fall in different cache entries (bit 0).
constexpr std::uint32_t DATA_HANDLE = 0x07000002;
constexpr std::uint32_t OTHER_HANDLE = 0x07000003;
constexpr std::uint32_t DATA_SIZE = 16;
// Adding to this moves inside the block: DATA + 8 addresses data[8].
constexpr std::uint64_t DATA = std::uint64_t(DATA_HANDLE) << 32;
constexpr std::uint64_t OTHER = std::uint64_t(OTHER_HANDLE) << 32;
// A code address has the segment word in its high half and the ip in its low half, so CODE_ADDRESS
// | 5 is what a call returning to ip 5 pushes.
constexpr std::uint64_t CODE_ADDRESS = std::uint64_t(ZUN_CODE_SEGMENT_WORD) << 32;
// One past the stack's last byte: 0xFFF000 + 0x1000 = 0x1000000. The stack grows down, so the
// first push fills stack[4088] to stack[4095].
constexpr std::uint64_t STACK_TOP = (std::uint64_t(STACK_HANDLE) << 32) + 0x1000000;
constexpr std::uint64_t INT64_LOWEST = std::uint64_t(1) << 63;

// Copies the bit pattern, since registers hold doubles as raw 64-bit words; a cast would convert
// the value instead, turning 1.5 into 1.
std::uint64_t Bits(double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// A processor over a code vector, a 4 KB stack block and two 16-byte data blocks.
struct Machine {
    Vintre2Processor processor;
    // The processor is handed a raw pointer into this vector, so it must not be resized while a
    // program runs.
    std::vector<std::uint8_t> code;
    std::vector<std::uint8_t> stack = std::vector<std::uint8_t>(STACK_SIZE);
    std::uint8_t data[DATA_SIZE] = {};
    std::uint8_t other[DATA_SIZE] = {};
    // Counts calls of Resolve, which lets the cache tests tell a resolved access from a cached
    // one.
    int resolved = 0;

    // The processor keeps `this` as the resolver's owner, so a Machine must stay where it was
    // built; a copy's processor would still resolve into the first one's blocks.
    Machine() {
        processor.Initialize(ZUN_CODE_SEGMENT_WORD, STACK_TOP);
        processor.resolver = &Resolve;
        processor.resolverOwner = this;
        // Each byte tells its own offset, 0xA7 being data[7], and has its top bit set, so that
        // sign extension shows in a loaded value. The other block stays zero.
        for (unsigned i = 0; i < DATA_SIZE; ++i)
            data[i] = std::uint8_t(0xA0 + i);
    }

    // The processor's callback for a handle it has no window for. It fills the caller's window
    // with the base offset, size and bytes of the block, or answers null for a handle that is
    // neither data block. The stack is not known here, because its window goes in through Enter.
    static ZUNMemoryBlock* Resolve(void* owner, Vintre2Processor*, ZUNMemoryBlock* window,
                                   std::uint32_t, std::uint32_t handle) {
        auto* m = static_cast<Machine*>(owner);
        // Counted before the handle is looked at, so refused handles count too.
        ++m->resolved;
        if (handle != DATA_HANDLE && handle != OTHER_HANDLE)
            return nullptr;
        *window = {handle, 0, DATA_SIZE, handle == DATA_HANDLE ? m->data : m->other};
        return window;
    }

    // Runs from ip 0 (or `from`) until the machine stops; answers the status.
    std::uint32_t Run(const E& program, bool table, std::uint32_t from = 0) {
        // The padding keeps readable bytes behind the last instruction. The length given to Enter
        // is the program's own, without the padding, so a position in the padding is outside the
        // code.
        code = program.bytes;
        code.insert(code.end(), VINTRE2_CODE_PADDING, 0);
        // Maps offset STACK_BASE + n to stack[n].
        ZUNMemoryBlock window{STACK_HANDLE, std::int32_t(STACK_BASE), STACK_SIZE, stack.data()};
        processor.Enter(code.data(), std::uint32_t(program.bytes.size()), window);
        // Set on each run, so a machine used twice starts over. Registers are left as they are,
        // which lets a test set sp or bp before calling Run.
        processor.ip = from;
        return table ? processor.Run() : processor.RunSwitch();
    }
    // Continues where the last run stopped.
    std::uint32_t Resume(bool table) {
        processor.status.store(0);
        return table ? processor.Run() : processor.RunSwitch();
    }
    // Gives a reference, so tests both prepare registers before a run and read them afterwards.
    std::uint64_t& R(unsigned n) { return processor.registers[n]; }
};

// The framework builds a new fixture for each test and form, so m starts fresh. Tests that loop
// over a table of cases build a Machine per case instead, to keep registers and memory from
// carrying over.
class Vintre2Dispatch : public ::testing::TestWithParam<bool> {
protected:
    Machine m;
    bool Table() const { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(BothForms, Vintre2Dispatch, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Table" : "Switch"; });

// Code that runs to its end and the raw 64 bits one register must then hold. Real results are
// compared by their bits, so they must match exactly.
struct RegisterCase {
    const char* name;
    E code;
    unsigned reg;
    std::uint64_t expected;
};

// r16 and r17 hold the operands a and b.
E Binary(std::uint64_t a, std::uint64_t b, unsigned opcode) {
    // The first operand is also the destination, which is why the cases read r16: 5 in r16 and 7
    // in r17 leave -2 in r16 after a subtraction.
    return E().Move(16, a).Move(17, b).Op(opcode, {16, 17});
}

// The count is a byte of the instruction here, not a register, and the source r17 is apart from
// the destination r16.
E Shift(std::uint64_t a, unsigned opcode, unsigned count) {
    return E().Move(17, a).Op(opcode, {16, 17, count});
}

// The edge cases pin results that C++ leaves undefined or that differ between processors. The
// lowest integer divided by -1 overflows, yet must give itself. A shift takes the low byte of its
// count, so 0x104 shifts 0x100 by 4 to 0x10, and counts of 64 or more shift everything out instead
// of wrapping round. A conversion of NaN or 1e300, which no 64-bit integer can hold, gives the
// lowest integer.
std::vector<RegisterCase> RegisterCases() {
    const std::uint64_t nan = Bits(std::numeric_limits<double>::quiet_NaN());
    // More worked values: 2^40 times 2^30 is 2^70, whose low 64 bits are 0. A comparison gives -1
    // (all bits set) or 0. Ties round to even, so 2.5 becomes 2 and -3.5 becomes -4. Adding 16 to
    // the low half 0xFFFFFFF8 gives 8, and the carry must not reach the high half, where the
    // handle is.
    return {
        {"add wraps", Binary(~0ull, 2, v2Add), 16, 1},
        {"sub", Binary(5, 7, v2Subtract), 16, std::uint64_t(-2)},
        {"mul keeps low bits", Binary(1ull << 40, 1ull << 30, v2Multiply), 16, 0},
        {"div truncates", Binary(std::uint64_t(-7), 2, v2Divide), 16, std::uint64_t(-3)},
        {"mod takes the dividend's sign", Binary(std::uint64_t(-7), 2, v2Modulo), 16,
         std::uint64_t(-1)},
        {"lowest / -1 is itself", Binary(INT64_LOWEST, ~0ull, v2Divide), 16, INT64_LOWEST},
        {"lowest % -1 is 0", Binary(INT64_LOWEST, ~0ull, v2Modulo), 16, 0},
        {"and", Binary(0xF0F0, 0xFF00, v2And), 16, 0xF000},
        {"or", Binary(0xF0F0, 0xFF00, v2Or), 16, 0xFFF0},
        {"xor", Binary(0xF0F0, 0xFF00, v2Xor), 16, 0x0FF0},
        {"srl by 64 is 0", Binary(~0ull, 64, v2ShiftRightLogical), 16, 0},
        {"srl takes the low byte", Binary(0x100, 0x104, v2ShiftRightLogical), 16, 0x10},
        {"sra of -8 by 200 is -1", Binary(std::uint64_t(-8), 200, v2ShiftRight), 16, ~0ull},
        {"sll by 70 is 0", Binary(1, 70, v2ShiftLeft), 16, 0},
        {"srl immediate", Shift(INT64_LOWEST, v2ShiftRightLogicalBy, 63), 16, 1},
        {"sra immediate", Shift(INT64_LOWEST, v2ShiftRightBy, 62), 16, std::uint64_t(-2)},
        {"sll immediate by 64", Shift(1, v2ShiftLeftBy, 64), 16, 0},
        {"add immediate sign-extends", E().Move(17, 10).AddImmediate(16, 17, -11), 16, ~0ull},
        {"mul immediate", E().Move(17, 3).Op(v2MultiplyImmediate, {16, 17}).Int32(-4), 16,
         std::uint64_t(-12)},
        {"move", E().Move(17, 42).Op(v2Move, {16, 17}), 16, 42},
        {"neg", E().Move(16, 5).Op(v2Negate, {16}), 16, std::uint64_t(-5)},
        {"not", E().Move(16, 0).Op(v2Not, {16}), 16, ~0ull},
        {"fneg", E().Move(16, Bits(1.5)).Op(v2RealNegate, {16}), 16, Bits(-1.5)},
        {"fadd", Binary(Bits(1.5), Bits(2.25), v2RealAdd), 16, Bits(3.75)},
        {"fsub", Binary(Bits(1.5), Bits(2.25), v2RealSubtract), 16, Bits(-0.75)},
        {"fmul", Binary(Bits(1.5), Bits(-2.0), v2RealMultiply), 16, Bits(-3.0)},
        {"fdiv by zero is infinite", Binary(Bits(1.0), 0, v2RealDivide), 16,
         Bits(std::numeric_limits<double>::infinity())},
        {"cmp.gt of equals is 0", Binary(3, 3, 0xC4), 16, 0},
        {"cmp.ge of equals is -1", Binary(3, 3, 0xC5), 16, ~0ull},
        {"cmp.lt is signed", Binary(~0ull, 0, 0xC2), 16, ~0ull},
        {"cmp.ne", Binary(1, 2, 0xC0), 16, ~0ull},
        {"cmp.eq", Binary(1, 2, 0xC1), 16, 0},
        {"cmp.le", Binary(2, 2, 0xC3), 16, ~0ull},
        {"fcmp.ne of NaN holds", Binary(nan, nan, 0xC8), 16, ~0ull},
        {"fcmp.eq of NaN fails", Binary(nan, nan, 0xC9), 16, 0},
        {"fcmp.ge of NaN fails", Binary(nan, Bits(0.0), 0xCD), 16, 0},
        {"fcmp.lt", Binary(Bits(-1.0), Bits(0.5), 0xCA), 16, ~0ull},
        {"fcmp.le", Binary(Bits(0.5), Bits(0.5), 0xCB), 16, ~0ull},
        {"fcmp.gt", Binary(Bits(0.5), Bits(0.5), 0xCC), 16, 0},
        {"cvt.f2i ties to even", E().Move(17, Bits(2.5)).Op(v2ConvertToInteger, {16, 17}), 16, 2},
        {"cvt.f2i negative tie", E().Move(17, Bits(-3.5)).Op(v2ConvertToInteger, {16, 17}), 16,
         std::uint64_t(-4)},
        {"cvt.f2i of NaN", E().Move(17, nan).Op(v2ConvertToInteger, {16, 17}), 16, INT64_LOWEST},
        {"cvt.f2i out of range", E().Move(17, Bits(1e300)).Op(v2ConvertToInteger, {16, 17}), 16,
         INT64_LOWEST},
        {"cvt.i2f is signed", E().Move(17, std::uint64_t(-3)).Op(v2ConvertToReal, {16, 17}), 16,
         Bits(-3.0)},
        {"r241 can be written", E().Move(241, 7).Op(v2Move, {16, 241}), 16, 7},
        {"constant pi", E().Op(v2Move, {16, 250}), 16, 0x400921FB54442D18ull},
        {"add.sp changes the low half only",
         E().Move(8, 0x12345678FFFFFFF8ull).Op(v2AddStack).Int32(16), 8, 0x1234567800000008ull},
    };
}

TEST_P(Vintre2Dispatch, RegisterInstructionsComputeTheirTable) {
    for (const RegisterCase& c : RegisterCases()) {
        SCOPED_TRACE(c.name);
        Machine machine;
        EXPECT_EQ(machine.Run(c.code, Table()), v2StatusLeftNaked);
        EXPECT_EQ(machine.R(c.reg), c.expected);
        // Ending exactly behind the last byte shows that the lengths of the instructions were read
        // right, not just their results.
        EXPECT_EQ(machine.processor.ip, c.code.Here());
    }
}

// 0.5 lies halfway between 0 and 1 and must go to the even 0. With the thread's mode set to round
// upward, a conversion that followed that mode would give 1.
TEST_P(Vintre2Dispatch, ConversionRoundsToNearestWhateverTheRoundingMode) {
    const int mode = std::fegetround();
    std::fesetround(FE_UPWARD);
    EXPECT_EQ(m.Run(E().Move(17, Bits(0.5)).Op(v2ConvertToInteger, {16, 17}), Table()),
              v2StatusLeftNaked);
    // Put back before the next check, since the mode belongs to the thread and would change later
    // tests. EXPECT_EQ above does not leave the function when it fails, so this line is reached.
    std::fesetround(mode);
    EXPECT_EQ(m.R(16), 0u);
}

struct FaultCase {
    const char* name;
    E code;
    std::uint32_t status;
    // Where ip stays, and a register that must keep its value.
    std::uint32_t ip;
    // Either 16, which the setup loads with 99, or 8, the stack pointer, which must keep its
    // starting value.
    unsigned kept;
};

// Each case appends one faulting piece to a setup that puts 99 in r16 and 0 in r17; the 0 serves
// as the divisor.
std::vector<FaultCase> FaultCases() {
    const E setup = E().Move(16, 99).Move(17, 0);
    // Joins the raw bytes. This works because the jump operands in the tails are written as plain
    // numbers with Int32, so none was computed from a position in the tail.
    auto after = [&](E tail) {
        E code = setup;
        code.bytes.insert(code.bytes.end(), tail.bytes.begin(), tail.bytes.end());
        return code;
    };
    // Where the tail begins: two moves of 10 bytes each (opcode, register, 8-byte value), so 20.
    const std::uint32_t at = setup.Here();
    // Most faults leave ip on the instruction itself. Division by zero leaves it past the 3 bytes,
    // and a system call past its 5 (opcode and 4-byte index). The range cases go one register too
    // far: seven from r250 would end at r256. The last case has a move of 10 bytes before the
    // load, hence at + 10; bp stands at the lowest stack offset, so -8 falls below the block.
    return {
        {"div by zero leaves ip past it", after(E().Op(v2Divide, {16, 17})), v2StatusDivideByZero,
         at + 3, 16},
        {"mod by zero", after(E().Op(v2Modulo, {16, 17})), v2StatusDivideByZero, at + 3, 16},
        {"byte 0x91", after(E().Op(0x91, {16, 17})), v2StatusUndefined, at, 16},
        {"byte 0xE5", after(E().Op(0xE5)), v2StatusUndefined, at, 16},
        {"an object instruction", after(E().Op(0x10)), v2StatusLeftNaked, at, 16},
        {"push-range past r255", after(E().Op(v2PushRange, {250, 7})), v2StatusUndefined, at, 8},
        {"pop-range past r255", after(E().Op(v2PopRange, {16, 241})), v2StatusUndefined, at, 16},
        {"pop on the empty stack", after(E().Op(v2Pop, {16})), v2StatusReadFault, at, 16},
        {"ret on the empty stack", after(E().Op(v2Return)), v2StatusReadFault, at, 8},
        {"jump past the code", after(E().Op(v2Jump).Int32(1000)), v2StatusBadPosition, at, 16},
        {"jump before the code", after(E().Op(v2Jump).Int32(-1000)), v2StatusBadPosition, at, 16},
        {"cjump past the code", after(E().Op(v2JumpWhenSet, {241}).Int32(99)), v2StatusBadPosition,
         at, 16},
        {"jump through a register", after(E().Op(v2JumpRegister, {240 + 2})), v2StatusBadPosition,
         at, 16},
        {"call past the code", after(E().Op(v2Call).Int32(0x7FFFFFFF)), v2StatusBadPosition, at, 8},
        {"syscall", after(E().Op(v2SystemCall).Int32(3)), v2StatusSystemCall, at + 5, 16},
        {"load from handle 0", after(E().Op(v2Load, {E::Mode(width64, 0), 16})), v2StatusReadFault,
         at, 16},
        {"frame load below the block", after(E().Move(9, STACK_BASE).LoadFrame(width64, 16, -8)),
         v2StatusReadFault, at + 10, 16},
    };
}

TEST_P(Vintre2Dispatch, FaultsStopWithTheirStatusAndChangeNothing) {
    for (const FaultCase& c : FaultCases()) {
        SCOPED_TRACE(c.name);
        Machine machine;
        // Taken before the run, because a fault part way through a push, pop or call must not
        // leave sp moved.
        const std::uint64_t sp = machine.R(v2StackPointer);
        const std::uint32_t status = machine.Run(c.code, Table());
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(machine.processor.ip, c.ip);
        EXPECT_EQ(machine.R(c.kept), c.kept == v2StackPointer ? sp : 99u);
        EXPECT_EQ(machine.R(v2StackPointer), sp);
    }
}

TEST_P(Vintre2Dispatch, ReturnIntoAnotherSegmentChangesTheSegmentWord) {
    // A return address whose high half is not the current code segment. Pushed by hand, it is what
    // the return pops; the processor then stops and leaves the new segment word and ip 4 for its
    // caller.
    const std::uint64_t elsewhere = (std::uint64_t(0x05000000) << 32) | 4;
    E code = E().Move(16, elsewhere).Op(v2Push, {16}).Op(v2Return);
    EXPECT_EQ(m.Run(code, Table()), v2StatusSegmentChanged);
    EXPECT_EQ(m.processor.codeSegment, 0x05000000u);
    EXPECT_EQ(m.processor.ip, 4u);
    // The return has already popped its word by the time the run stops.
    EXPECT_EQ(m.R(v2StackPointer), STACK_TOP);
}

struct WidthCase {
    unsigned width;
    std::uint64_t loaded; // from the bytes A0 A1 A2 ...
    std::uint64_t stored; // the first 8 bytes after storing 0x8877665544332211
};

TEST_P(Vintre2Dispatch, EveryWidthLoadsAndStoresItsBytes) {
    // Bytes are little-endian: A0 A1 read as 16 bits give 0xA1A0, which becomes 0xFFFFFFFFFFFFA1A0
    // signed and 0xA1A0 unsigned. A store of that width writes 11 22 and must leave A2 to A7
    // alone. Signed and unsigned stores of one size write the same bytes.
    const WidthCase cases[] = {
        {width64, 0xA7A6A5A4A3A2A1A0ull, 0x8877665544332211ull},
        {widthInt32, 0xFFFFFFFFA3A2A1A0ull, 0xA7A6A5A444332211ull},
        {widthInt16, 0xFFFFFFFFFFFFA1A0ull, 0xA7A6A5A4A3A22211ull},
        {widthInt8, 0xFFFFFFFFFFFFFFA0ull, 0xA7A6A5A4A3A2A111ull},
        {widthUint32, 0xA3A2A1A0ull, 0xA7A6A5A444332211ull},
        {widthUint16, 0xA1A0ull, 0xA7A6A5A4A3A22211ull},
        {widthUint8, 0xA0ull, 0xA7A6A5A4A3A2A111ull},
    };
    for (const WidthCase& c : cases) {
        SCOPED_TRACE(c.width);
        Machine machine;
        // The load comes first, while the block still holds its starting pattern.
        E code = E().Move(1, DATA).Op(v2Load, {E::Mode(c.width, 1), 16});
        code.Move(17, 0x8877665544332211ull).Op(v2Store, {E::Mode(c.width, 1), 17});
        EXPECT_EQ(machine.Run(code, Table()), v2StatusLeftNaked);
        EXPECT_EQ(machine.R(16), c.loaded);
        std::uint64_t first;
        std::memcpy(&first, machine.data, sizeof first);
        EXPECT_EQ(first, c.stored);
    }
}

TEST_P(Vintre2Dispatch, FloatWidthWidensAndNarrows) {
    E code =
        E().Move(1, DATA).Move(17, Bits(-2.5)).Op(v2StoreDisplaced, {E::Mode(widthFloat, 1), 17});
    // The Int32 here completes the store begun above, since the displacement follows the mode and
    // register bytes. Both instructions address data[4].
    code.Int32(4).Op(v2LoadDisplaced, {E::Mode(widthFloat, 1), 16}).Int32(4);
    EXPECT_EQ(m.Run(code, Table()), v2StatusLeftNaked);
    float stored;
    std::memcpy(&stored, m.data + 4, sizeof stored);
    // -2.5 is exact as a float, so narrowing and widening it lose nothing and the bits can be
    // compared.
    EXPECT_EQ(stored, -2.5f);
    EXPECT_EQ(m.R(16), Bits(-2.5));
}

// Eight bytes from offset 8 end at 16, exactly the block's size. A bounds check that is one too
// strict would refuse them.
TEST_P(Vintre2Dispatch, LoadEndingOnTheLastByteSucceedsResolvedAndCached) {
    // The first load resolves the window, the second finds it cached.
    E code = E().Move(1, DATA + 8).Op(v2Load, {E::Mode(width64, 1), 16});
    code.Op(v2Load, {E::Mode(width64, 1), 17});
    EXPECT_EQ(m.Run(code, Table()), v2StatusLeftNaked);
    EXPECT_EQ(m.R(16), 0xAFAEADACABAAA9A8ull);
    EXPECT_EQ(m.R(17), m.R(16));
    EXPECT_EQ(m.resolved, 1);
}

TEST_P(Vintre2Dispatch, AccessOneBytePastTheBlockFaults) {
    // Offset 9 plus 8 bytes reaches 17 in a block of 16. The 5 put in r16 beforehand shows that a
    // failed load writes nothing to its register.
    E load = E().Move(16, 5).Move(1, DATA + 9).Op(v2Load, {E::Mode(width64, 1), 16});
    EXPECT_EQ(m.Run(load, Table()), v2StatusReadFault);
    EXPECT_EQ(m.R(16), 5u);
    // A separate machine, so that the store does not start from the state the faulted load left.
    Machine other;
    E store = E().Move(1, DATA + 16).Op(v2Store, {E::Mode(widthUint8, 1), 16});
    EXPECT_EQ(other.Run(store, Table()), v2StatusWriteFault);
}

TEST_P(Vintre2Dispatch, WindowsOfBothHandlesStayCached) {
    E code = E().Move(1, DATA).Move(2, OTHER).Move(16, 0x55);
    // The first round resolves both handles and the second must find both cached. If one window
    // drove the other out, the four alternating stores would resolve four times instead of twice.
    for (int i = 0; i < 2; ++i)
        code.Op(v2Store, {E::Mode(widthUint8, 1), 16}).Op(v2Store, {E::Mode(widthUint8, 2), 16});
    EXPECT_EQ(m.Run(code, Table()), v2StatusLeftNaked);
    EXPECT_EQ(m.resolved, 2);
    EXPECT_EQ(m.data[0], 0x55);
    EXPECT_EQ(m.other[0], 0x55);
}

TEST_P(Vintre2Dispatch, IndexedFormsScaleTheIndex) {
    // Scale code 3 (bit 7 of the mode and of the index byte) multiplies by 8.
    E code = E().Move(1, DATA).Move(20, 1);
    // With 1 in r20 the four accesses land on different bytes: 1 * 8 reads data[8] to data[15], 1
    // * 4 + 3 reads data[7], 1 * 2 writes data[2], and 1 - 1 writes data[0]. Both Mode and Index
    // get the scale code, because each carries one bit of it. The stores write r240, which holds
    // 0.
    code.Op(v2LoadIndexed, {E::Mode(width64, 1, 3), E::Index(20, 3), 16});
    code.Op(v2LoadIndexedDisplaced, {E::Mode(widthUint8, 1, 2), E::Index(20, 2), 17}).Int32(3);
    code.Op(v2StoreIndexed, {E::Mode(widthUint8, 1, 1), E::Index(20, 1), 240});
    code.Op(v2StoreIndexedDisplaced, {E::Mode(widthUint8, 1, 0), E::Index(20, 0), 240}).Int32(-1);
    EXPECT_EQ(m.Run(code, Table()), v2StatusLeftNaked);
    EXPECT_EQ(m.R(16), 0xAFAEADACABAAA9A8ull);
    EXPECT_EQ(m.R(17), 0xA7u);
    EXPECT_EQ(m.data[2], 0);
    EXPECT_EQ(m.data[0], 0);
}

TEST_P(Vintre2Dispatch, FrameFormsUseTheStackWindow) {
    // bp points at stack[64], so the displacement -8 is stack[56]. The indexed forms scale r20 = 3
    // by 2 and reach stack[70].
    E code = E().Move(9, (std::uint64_t(STACK_HANDLE) << 32) | (STACK_BASE + 64)).Move(16, 77);
    code.StoreFrame(width64, 16, -8).LoadFrame(width64, 17, -8).Move(20, 3);
    code.Op(v2StoreFrameIndexed, {E::Frame(widthUint16, 1), 20, 16}).Int32(0);
    code.Op(v2LoadFrameIndexed, {E::Frame(widthUint16, 1), 20, 18}).Int32(0);
    EXPECT_EQ(m.Run(code, Table()), v2StatusLeftNaked);
    EXPECT_EQ(m.R(17), 77u);
    EXPECT_EQ(m.R(18), 77u);
    EXPECT_EQ(m.stack[56], 77);
    EXPECT_EQ(m.stack[70], 77);
}

// The call is at 0, a jump over the function at 5 and the function at 10. The return comes back to
// 5, and the jump then skips the function, which would otherwise run a second time with nothing to
// return to.
TEST_P(Vintre2Dispatch, CallsReturnAndRangesRestoreRegisters) {
    E code;
    const std::uint32_t call = code.JumpForward(v2Call);
    const std::uint32_t skip = code.JumpForward(v2Jump);
    const std::uint32_t function = code.Here();
    // The registers are cleared between push and pop, so finding 1 and 2 in them afterwards shows
    // that the pop put each value back in its own register.
    code.Move(20, 1).Move(21, 2).Op(v2PushRange, {20, 2}).Move(20, 0).Move(21, 0);
    code.Op(v2PopRange, {20, 2}).Op(v2Return);
    code.Bind(skip, code.Here());
    code.Move(16, 5);
    // call's operand is absolute: write it over the relative form.
    code.Bind(call, function);
    // The operand is stored low byte first.
    for (unsigned i = 0; i < 4; ++i)
        code.bytes[call + i] = std::uint8_t(function >> (8 * i));
    EXPECT_EQ(m.Run(code, Table()), v2StatusLeftNaked);
    EXPECT_EQ(m.R(20), 1u);
    EXPECT_EQ(m.R(21), 2u);
    EXPECT_EQ(m.R(16), 5u);
    EXPECT_EQ(m.R(v2StackPointer), STACK_TOP);
    // Popping does not erase, so the call's return address can still be read from the stack's top
    // 8 bytes.
    std::uint64_t returnAddress;
    std::memcpy(&returnAddress, m.stack.data() + STACK_SIZE - 8, sizeof returnAddress);
    EXPECT_EQ(returnAddress, CODE_ADDRESS | 5);
}

// Sum(n) of the integers below n with its two locals in the frame, written as the compiler
// writes it (entry, cached locals, the loop's condition, the write-back before the jump back,
// exit), called with 10 and with 0.
TEST_P(Vintre2Dispatch, AFunctionAsTheCompilerWritesItRuns) {
    constexpr unsigned r1 = 1, r2 = 2, r16 = 16, bp = v2FramePointer, sp = v2StackPointer;
    constexpr unsigned zero = v2ConstantZero;
    // With 10 the sum is 45. With 0 the condition fails at once and the loop body never runs; the
    // expected value is still 0, as the wrapped n - 1 is multiplied by 0.
    for (const std::uint64_t n : {10u, 0u}) {
        SCOPED_TRACE(n);
        E code;
        code.Move(r16, n).Op(v2PushRange, {r16, 1});
        // The operand starts one byte after the opcode. It is filled in below, once the function's
        // position is known.
        const std::uint32_t call = code.Here() + 1;
        // The caller drops its 8-byte argument, and the object instruction 0x10 then stops the run
        // before it can fall into the function.
        code.Call(0).Op(v2AddStack).Int32(8).Op(0x10);
        const std::uint32_t sum = code.Here();
        for (unsigned i = 0; i < 4; ++i)
            code.bytes[call + i] = std::uint8_t(sum >> (8 * i));
        // After this entry bp points at the caller's saved bp, with the return address at +8, the
        // argument n at +16, the sum at -8 and the counter at -16.
        code.Op(v2Push, {bp}).Op(v2Move, {bp, sp}).Op(v2AddStack).Int32(-16);
        code.Op(v2Move, {r1, zero}).Op(v2Move, {r2, zero});
        code.StoreFrame(width64, r1, -8).StoreFrame(width64, r2, -16);
        const std::uint32_t loop = code.Here();
        // The counter is copied to r16 because the comparison overwrites its first operand.
        code.LoadFrame(width64, r1, -16).Op(v2Move, {r16, r1}).LoadFrame(width64, r2, 16);
        code.Op(0xC2, {r16, r2}); // less than
        const std::uint32_t exit = code.JumpForward(v2JumpWhenClear, r16);
        code.LoadFrame(width64, r16, -8).LoadFrame(width64, r2, -16);
        code.Op(v2Add, {r16, r2}).Op(v2Move, {r1, r16}).AddImmediate(r2, r2, 1);
        // The locals must be back in the frame before the jump, since the top of the loop loads
        // them from there again.
        code.StoreFrame(width64, r1, -8).StoreFrame(width64, r2, -16).JumpTo(v2Jump, loop);
        code.Bind(exit, code.Here());
        code.LoadFrame(width64, r1, -8).Op(v2Move, {r16, r1}).Op(v2Move, {v2Accumulator, r16});
        // Setting sp to bp drops both locals at once, so the pop finds the saved bp and the return
        // finds its address.
        code.Op(v2Move, {sp, bp}).Op(v2Pop, {bp}).Op(v2Return);
        Machine machine;
        // A value the function cannot produce by chance, to show that its exit restores the
        // caller's bp.
        machine.R(bp) = 77;
        EXPECT_EQ(machine.Run(code, Table()), v2StatusLeftNaked);
        EXPECT_EQ(machine.R(v2Accumulator), n * (n - 1) / 2);
        EXPECT_EQ(machine.R(sp), STACK_TOP);
        EXPECT_EQ(machine.R(bp), 77u);
        // The call's 4 operand bytes and the 5-byte stack adjustment lie between, so this is the
        // position of the object instruction.
        EXPECT_EQ(machine.processor.ip, call + 4 + 5);
    }
}

TEST_P(Vintre2Dispatch, CallThroughARegisterIntoTheCode) {
    // The call skips the object instruction at 12.
    E code = E().Move(16, CODE_ADDRESS | 13).Op(v2CallRegister, {16});
    code.Op(0x10).Move(17, 9);
    EXPECT_EQ(m.Run(code, Table()), v2StatusLeftNaked);
    EXPECT_EQ(m.R(17), 9u);
    // The code called does not return, so the return address stays on the stack.
    EXPECT_EQ(m.R(v2StackPointer), STACK_TOP - 8);
}

TEST_P(Vintre2Dispatch, AFullStackAsksForRoomWithNothingChanged) {
    // sp at the lowest offset of the window leaves no room for even one word.
    m.R(v2StackPointer) = (std::uint64_t(STACK_HANDLE) << 32) | STACK_BASE;
    for (const E& code :
         {E().Op(v2Push, {16}), E().Op(v2Call).Int32(0), E().Op(v2PushRange, {16, 2})}) {
        // The same machine is used for the three programs, so the status of the previous stop is
        // cleared first.
        m.processor.status.store(0);
        EXPECT_EQ(m.Run(code, Table()), v2StatusStackFull);
        EXPECT_EQ(m.processor.ip, 0u);
        EXPECT_EQ(std::uint32_t(m.R(v2StackPointer)), STACK_BASE);
    }
}

TEST_P(Vintre2Dispatch, ConditionalJumpsTestBitZero) {
    // r16 counts down from 5; r17 counts the rounds.
    E code = E().Move(16, 5).Move(17, 0);
    const std::uint32_t loop = code.Here();
    // The comparison replaces its operand with -1 or 0, so it works on a copy in r18 and r16 stays
    // the counter. r16 goes 4, 3, 2, 1, 0, and the fifth round gives 0 and ends the loop.
    code.AddImmediate(17, 17, 1).AddImmediate(16, 16, -1).Op(v2Move, {18, 16});
    code.Op(v2CompareNotEqual, {18, 240}).JumpTo(v2JumpWhenSet, loop, 18);
    // r241 holds 1, so bit 0 is set and this jump must not be taken; taking it would start the
    // program over without end.
    code.Op(v2Move, {19, 241}).JumpTo(v2JumpWhenClear, 0, 19);
    EXPECT_EQ(m.Run(code, Table()), v2StatusLeftNaked);
    EXPECT_EQ(m.R(17), 5u);
}

TEST_P(Vintre2Dispatch, BranchesLookAtTheAttentionWords) {
    E code;
    // A jump to itself, which ends only if a branch looks at something besides the code.
    code.JumpTo(v2Jump, 0);
    // A nonzero attention word stops the run and comes back as the status.
    m.processor.attention.store(Vintre2StateChanged);
    EXPECT_EQ(m.Run(code, Table()), std::uint32_t(Vintre2StateChanged));
    m.processor.attention.store(0);
    // With attention clear, the budget of branches is what ends the loop.
    m.processor.branchBudget = 1000;
    EXPECT_EQ(m.Run(code, Table()), v2StatusBudgetSpent);
    EXPECT_EQ(m.processor.ip, 0u);
}

TEST(Vintre2Processor, InitializeSetsTheConstants) {
    Vintre2Processor processor;
    // Registers are spoiled first, so that the checks below show Initialize writing them, both the
    // constants and the ordinary r30.
    processor.registers[241] = 5;
    processor.registers[30] = 5;
    processor.Initialize(ZUN_CODE_SEGMENT_WORD, STACK_TOP);
    EXPECT_EQ(processor.registers[241], 1u);
    EXPECT_EQ(processor.registers[242], ~0ull);
    EXPECT_EQ(processor.registers[249], Bits(1.0));
    EXPECT_EQ(processor.registers[30], 0u);
    EXPECT_EQ(processor.registers[v2StackPointer], STACK_TOP);
}

// Random programs of well-formed instructions (loops, calls, stack ranges, every memory
// form, faults) run through the decoded label-table loop and the switch over the code
// bytes: both end with the same status, position, registers and memory. Jumps may land
// inside an instruction, so both also agree on code read from any offset.
// The short runs of instructions the compiler writes together (a function's entry and
// exit, two locals loaded or stored, an operation copied out, a loop's condition and its
// closing jump, two pushes), with their operands as random as the rest.
// r1 or r2 set to an address in its data block again (random code may have changed it);
// answers which.
template <class Pick> unsigned DataPointer(E& code, Pick pick) {
    // The offset of 0 to 7 leaves room for a full 8-byte access without a displacement, as 7 + 8
    // is still inside 16.
    const unsigned reg = 1 + pick(2);
    code.Move(reg, (reg == 1 ? DATA : OTHER) + pick(8));
    return reg;
}

// `starts` must not be empty, as back() takes a remainder by its size; RandomProgram adds the
// current position before calling. The callables are copied, but both draw from the caller's one
// generator.
template <class Pick, class Reg>
void CompilerIdiom(E& code, Pick pick, Reg reg, const std::vector<std::uint32_t>& starts) {
    // Mostly one of six slots from bp down to bp - 40. One time in eight 4096 is added, which is
    // beyond the stack block while bp is in its middle, so that frame accesses fault as well.
    const auto slot = [&] { return -8 * std::int32_t(pick(6)) + (pick(8) == 0 ? 4096 : 0); };
    const auto back = [&] { return starts[pick(unsigned(starts.size()))]; };
    // Mostly r1 or r2, which start in the data blocks, and now and then r0.
    const auto pointerRegister = [&] { return unsigned(pick(2) ? 1 + pick(2) : pick(3)); };
    // a compared with b and jumped on, or a := a op b.
    const auto compareOrCombine = [&](unsigned a, unsigned b) {
        // Comparing writes the result into a, so the jump tests a. The list of operations leaves
        // out 0xA3 and 0xA4, which RandomProgram draws in its own arithmetic case.
        if (pick(2)) {
            code.Op(0xC0 + pick(6), {a, b});
            code.JumpTo(v2JumpWhenClear, back(), int(a));
        } else {
            const unsigned opcodes[] = {0xA0, 0xA1, 0xA2, 0xA5, 0xA6, 0xA7};
            code.Op(opcodes[pick(6)], {a, b});
        }
    };
    // 6 and 7 have no label and go to the default, and 1 and 10 share a body, so these two idioms
    // come up twice as often as the others.
    switch (pick(24)) {
    case 23: {
        // A local loaded and copied, a constant or a copy set, and the copy compared with it
        // and jumped on or combined with it; now and then with registers shared.
        const unsigned loaded = reg(), copy = pick(8) ? 16 + pick(2) : reg(), set = pick(8) ? 18 : reg();
        code.LoadFrame(width64, loaded, slot()).Op(v2Move, {copy, pick(8) ? loaded : reg()});
        const unsigned from = pick(3) ? unsigned(v2ConstantZero) : reg();
        if (pick(2))
            code.Op(v2Move, {set, from});
        else
            code.AddImmediate(set, from, std::int32_t(pick(9)) - 4);
        const unsigned a = pick(8) ? copy : reg(), b = pick(8) ? set : reg();
        compareOrCombine(a, b);
        break;
    }
    case 13: {
        // A constant or a copy, then compared and jumped on, or combined.
        const unsigned set = reg();
        if (pick(2))
            code.Op(v2Move, {set, reg()});
        else
            code.AddImmediate(set, pick(2) ? unsigned(v2ConstantZero) : reg(),
                              std::int32_t(pick(9)) - 4);
        const unsigned a = pick(2) ? reg() : set, b = pick(3) ? set : reg();
        compareOrCombine(a, b);
        break;
    }
    case 14:
        // Two pushes and a call.
        code.Op(v2Push, {pick(6) == 0 ? v2StackPointer : reg()});
        code.Op(v2PushRange, {reg(), 1});
        // One call in four has a target far past the code. It stops after both pushes have taken
        // effect, and the two loops must agree on that.
        code.Call(pick(4) == 0 ? 0x7FFFFFFF : back());
        break;
    case 15:
        // Below words pushed, so that the pop mostly finds one.
        code.Op(v2PushRange, {16, 2});
        // Moves sp by -8, 0, 8 or 16 after two words were pushed: 8 leaves one of them for the
        // pop, 16 drops both, and -8 makes the pop read the word below them.
        code.Op(v2AddStack).Int32(8 * (std::int32_t(pick(4)) - 1));
        if (pick(2))
            code.Op(v2Pop, {pick(6) == 0 ? v2StackPointer : reg()});
        else
            code.Op(v2PopRange, {reg(), 1});
        break;
    case 16:
        code.Op(v2Move, {reg(), reg()}).Op(v2Move, {pick(2) ? unsigned(v2Accumulator) : reg(), reg()});
        code.Op(v2Move, {v2StackPointer, v2FramePointer}).Op(v2PopRange, {v2FramePointer, 1 + pick(2)});
        code.Op(v2Return);
        break;
    case 17: {
        // A pointer kept in a local and a word read through it.
        const unsigned pointer = pointerRegister();
        const std::int32_t at = slot();
        // DataPointer emits its move while the argument is being evaluated, so the address is in
        // the register before the store that uses it.
        if (pick(2))
            code.StoreFrame(width64, DataPointer(code, pick), at);
        code.LoadFrame(width64, pointer, pick(4) ? at : slot());
        code.Op(pick(2) ? 0x81 : 0x80, {E::Mode(pick(4) ? width64 : pick(8), pointer), reg()});
        // The opcode was drawn inside the call, so it is read back from the code, 3 bytes from the
        // end (opcode, mode, register). The displaced form needs its 4-byte displacement, or the
        // next instruction's bytes would be taken for it.
        if (code.bytes[code.Here() - 3] == 0x81)
            code.Int32(8 * std::int32_t(pick(3)) - 4);
        break;
    }
    case 18: {
        // A word stored and read back.
        const unsigned base = pick(3) ? 1 + pick(2) : unsigned(v2FramePointer), data = reg();
        const bool displaced = pick(2);
        const std::int32_t displacement = 4 * std::int32_t(pick(4)) - 4;
        // First the store (0x84), then the load (0x80), each plus 1 when displaced. The width is
        // drawn separately for both, so a word may be read back with another width than it was
        // written.
        for (int i = 0; i < 2; ++i) {
            code.Op((i == 0 ? 0x84 : 0x80) + displaced, {E::Mode(pick(5) ? width64 : pick(8), base),
                                                         i == 1 && pick(5) == 0 ? reg() : data});
            if (displaced)
                code.Int32(displacement);
        }
        break;
    }
    case 19: {
        // A pointer read from a table, then a word read through it.
        // Half the time the table is the frame, whose word holds a data block's address.
        const unsigned pointer = pointerRegister();
        if (pick(2)) {
            const std::int32_t at = slot();
            // The index r19 is 0, so whatever scale is drawn, the load below reads the slot just
            // written.
            code.Move(19, 0).StoreFrame(width64, DataPointer(code, pick), at);
            code.Op(0x83, {E::Mode(width64, v2FramePointer, pick(4)), E::Index(19, pick(2)), pointer});
            code.Int32(at);
        } else {
            code.Op(0x82 + pick(2), {E::Mode(pick(5) ? width64 : pick(8), 1 + pick(2), pick(4)),
                                     E::Index(16, pick(2)), pointer});
            // An indexed instruction has one more byte, the index, so its opcode is 4 bytes from
            // the end.
            if (code.bytes[code.Here() - 4] == 0x83)
                code.Int32(std::int32_t(pick(8)));
        }
        code.Op(0x80 + pick(2), {E::Mode(width64, pick(5) ? pointer : pointerRegister()), reg()});
        if (code.bytes[code.Here() - 3] == 0x81)
            code.Int32(std::int32_t(pick(8)) - 4);
        break;
    }
    case 20: {
        // A loop's condition on two locals.
        const unsigned loaded = reg(), copy = reg(), other = reg();
        code.LoadFrame(width64, loaded, slot()).Op(v2Move, {copy, pick(4) ? loaded : reg()});
        // 40000 is far outside the 4 KB stack, so the second load can fault after the first load
        // and the copy have been done.
        code.LoadFrame(width64, other, pick(8) == 0 ? 40000 : slot());
        const unsigned a = pick(4) ? copy : reg();
        code.Op(0xC0 + pick(6), {a, pick(4) ? other : reg()});
        code.JumpTo(v2JumpWhenClear, back(), int(a));
        break;
    }
    case 21: {
        // A local loaded, combined and copied to its variable.
        const unsigned loaded = reg();
        const unsigned opcodes[] = {0xA0, 0xA1, 0xA2, 0xA5, 0xA6, 0xA7};
        code.LoadFrame(width64, loaded, slot());
        code.Op(opcodes[pick(6)], {loaded, pick(4) ? reg() : loaded}).Op(v2Move, {reg(), loaded});
        break;
    }
    case 22: {
        // A counter stepped, one or two locals written back, and the loop's jump.
        const unsigned counter = pick(8) == 0 ? unsigned(v2FramePointer) : reg();
        // When the counter is bp itself, the stores that follow must use the changed bp.
        code.AddImmediate(counter, pick(4) ? counter : reg(), std::int32_t(pick(9)) - 4);
        code.StoreFrame(width64, pick(2) ? counter : reg(), slot());
        if (pick(2))
            code.StoreFrame(width64, reg(), slot());
        code.JumpTo(v2Jump, back());
        break;
    }
    // A function's entry: bp saved by either push form, bp set to sp, and at times room for up to
    // three locals.
    case 0:
        if (pick(2))
            code.Op(v2Push, {v2FramePointer});
        else
            code.Op(v2PushRange, {v2FramePointer, 1 + pick(2)});
        code.Op(v2Move, {v2FramePointer, v2StackPointer});
        if (pick(2))
            code.Op(v2AddStack).Int32(-8 * std::int32_t(pick(4)));
        break;
    case 1:
    case 10:
        // The exit, after the result's move into acc (or elsewhere) half the time.
        if (pick(2))
            code.Op(v2Move, {pick(2) ? unsigned(v2Accumulator) : reg(), reg()});
        code.Op(v2Move, {v2StackPointer, v2FramePointer});
        if (pick(2))
            code.Op(v2Pop, {v2FramePointer});
        else
            code.Op(v2PopRange, {v2FramePointer, 1 + pick(2)});
        code.Op(v2Return);
        break;
    // What follows a call: up to two arguments dropped, then a jump or a copy that often takes the
    // result from the accumulator.
    case 8:
        code.Op(v2AddStack).Int32(8 * std::int32_t(pick(3)));
        if (pick(2))
            code.JumpTo(v2Jump, back());
        else
            code.Op(v2Move, {reg(), pick(2) ? unsigned(v2Accumulator) : reg()});
        break;
    case 11: {
        const unsigned loaded = reg();
        // Both slots are drawn separately, so the load sometimes reads what was just stored and
        // sometimes another local.
        code.StoreFrame(width64, reg(), slot()).LoadFrame(width64, loaded, slot());
        code.Op(v2Move, {reg(), pick(2) ? loaded : reg()});
        break;
    }
    case 12: {
        const unsigned loaded = reg();
        code.LoadFrame(width64, loaded, slot());
        code.AddImmediate(reg(), pick(2) ? loaded : reg(), std::int32_t(pick(9)) - 4);
        break;
    }
    case 9:
        // sp is sometimes the pushed register, where it matters whether the value is read before
        // or after the push moves it.
        code.Op(v2Push, {pick(5) == 0 ? v2StackPointer : reg()});
        if (pick(2))
            code.Op(v2CallRegister, {reg()});
        else
            code.Call(pick(4) == 0 ? 0x7FFFFFFF : back());
        break;
    case 2:
        code.LoadFrame(width64, reg(), slot()).LoadFrame(width64, reg(), slot());
        break;
    case 3:
        code.StoreFrame(width64, reg(), slot());
        if (pick(2))
            code.StoreFrame(width64, reg(), slot());
        if (pick(3))
            code.JumpTo(v2Jump, back());
        break;
    case 4: {
        const unsigned a = reg();
        const unsigned opcodes[] = {0xA0, 0xA1, 0xA2, 0xA5, 0xA6, 0xA7};
        code.Op(opcodes[pick(6)], {a, reg()}).Op(v2Move, {reg(), a});
        break;
    }
    case 5: {
        const unsigned a = reg();
        code.LoadFrame(width64, reg(), slot()).Op(0xC0 + pick(6), {a, reg()});
        code.JumpTo(v2JumpWhenClear, back(), int(a));
        break;
    }
    default: {
        const unsigned first = pick(5) == 0 ? v2StackPointer : reg();
        code.Op(v2Push, {first});
        code.Op(v2PushRange, {reg(), 1});
        break;
    }
    }
}

// With `frameOperands`, sp and bp now and then stand among the operands of any instruction.
E RandomProgram(std::mt19937& random, bool frameOperands = false) {
    const auto pick = [&](unsigned n) { return unsigned(random() % n); };
    // A small set, so that instructions often share registers and depend on each other. It
    // includes r240 and r241, so programs also overwrite the constants 0 and 1.
    const unsigned regs[] = {16, 17, 18, 19, 20, 0, 1, 2, 240, 241};
    const auto reg = [&] {
        // One operand in twenty is then bp or sp, bp twice as often.
        if (frameOperands && pick(20) == 0)
            return unsigned(pick(3) ? v2FramePointer : v2StackPointer);
        return regs[pick(10)];
    };
    E code;
    // bp in the stack block, r1 and r2 into the data blocks.
    code.Move(9, (std::uint64_t(STACK_HANDLE) << 32) | (STACK_BASE + 2048));
    // r16 starts between 0 and 4 because the indexed forms use it as their index.
    code.Move(1, DATA + pick(8)).Move(2, OTHER + pick(8)).Move(16, pick(5));
    std::vector<std::uint32_t> starts;
    const unsigned count = 8 + pick(40);
    for (unsigned i = 0; i < count; ++i) {
        // Recorded before the instruction is emitted, so a jump may also go to itself, and the
        // list has an entry from the first round on.
        starts.push_back(code.Here());
        switch (pick(18)) {
        case 0:
            code.Op(0xA0 + pick(8), {reg(), reg()});
            break;
        case 1:
            code.Op(0xC0 + pick(6), {reg(), reg()});
            break;
        case 2:
            code.AddImmediate(reg(), reg(), std::int32_t(pick(9)) - 4);
            break;
        case 3:
            code.Op(v2Move, {reg(), reg()});
            break;
        case 4:
            code.LoadFrame(pick(8), reg(), -8 * std::int32_t(pick(6)));
            break;
        case 5:
            code.StoreFrame(pick(8), reg(), -8 * std::int32_t(pick(6)));
            break;
        case 6: {
            // The low bits choose the form: bit 0 adds a displacement, bit 1 an index, bit 2 makes
            // it a store. The bytes must follow in the order mode, index, register, displacement.
            const unsigned opcode = 0x80 + pick(8);
            const unsigned bases[] = {1, 2, v2FramePointer};
            code.Op(opcode, {E::Mode(pick(8), bases[pick(3)], pick(4))});
            if (opcode & 2)
                code.Byte(E::Index(16, pick(2)));
            code.Byte(reg());
            if (opcode & 1)
                code.Int32(pick(8));
            break;
        }
        case 7:
            code.Op(pick(2) ? v2Push : v2Pop, {reg()});
            break;
        case 8:
            // The count runs from 0 to 3, so empty ranges are tried too.
            code.Op(pick(2) ? v2PushRange : v2PopRange, {16 + pick(4), pick(4)});
            break;
        case 9:
        case 10: {
            // Back or forth over a few instructions, often into the middle of one.
            const std::uint32_t target =
                starts[pick(unsigned(starts.size()))] + (pick(4) == 0 ? pick(3) : 0);
            const unsigned opcode = pick(3) == 0 ? v2Jump : v2JumpWhenClear + pick(2);
            // One time in five the present position is added, giving a forward target that may lie
            // past the end of the code. v2Jump tests no register, hence the -1.
            code.JumpTo(opcode, target + (pick(5) == 0 ? code.Here() : 0),
                        opcode == v2Jump ? -1 : int(reg()));
            break;
        }
        case 11: {
            const std::uint32_t target = starts[pick(unsigned(starts.size()))];
            code.Op(v2Call).Int32(target);
            break;
        }
        case 12:
            code.Op(v2Return);
            break;
        case 13:
            // Half the values are addresses of instructions in this program, so that calls through
            // a register and returns from a pushed word sometimes have somewhere to go.
            code.Move(reg(), pick(2) ? CODE_ADDRESS | starts[pick(unsigned(starts.size()))]
                                     : std::uint64_t(random()) << 32 | random());
            break;
        case 14:
            code.Op(v2CallRegister, {reg()});
            break;
        case 15:
        case 16:
            CompilerIdiom(code, pick, reg, starts);
            break;
        default:
            code.Op(v2AddStack).Int32(8 * (std::int32_t(pick(5)) - 2));
            break;
        }
    }
    return code;
}

TEST(Vintre2Processor, DecodedAndByteDispatchAgreeOnRandomPrograms) {
    // A fixed seed, so a failing round named by the trace comes back when the same build runs
    // again.
    std::mt19937 random(20261215);
    int ranFar = 0;
    // The later rounds also write sp and bp through ordinary operands.
    for (int round = 0; round < 800; ++round) {
        SCOPED_TRACE(round);
        const E program = RandomProgram(random, round >= 400);
        Machine table, bytes;
        // Random jumps can loop without end, and the budget stops them. It must be equal on both
        // machines for the comparison to mean anything.
        for (Machine* m : {&table, &bytes})
            m->processor.branchBudget = 300;
        const std::uint32_t a = table.Run(program, true);
        const std::uint32_t b = bytes.Run(program, false);
        // ASSERT stops at the first difference, since after one the remaining state would differ
        // as well.
        ASSERT_EQ(a, b);
        ASSERT_EQ(table.processor.ip, bytes.processor.ip);
        ASSERT_EQ(table.processor.codeSegment, bytes.processor.codeSegment);
        // An equal remainder shows that both loops counted the same number of branches, even where
        // the results agree.
        ASSERT_EQ(table.processor.branchBudget, bytes.processor.branchBudget);
        ASSERT_EQ(table.processor.syscallIndex, bytes.processor.syscallIndex);
        for (unsigned i = 0; i < VINTRE2_REGISTER_COUNT; ++i)
            ASSERT_EQ(table.R(i), bytes.R(i)) << "r" << i;
        ASSERT_EQ(table.stack, bytes.stack);
        ASSERT_EQ(0, std::memcmp(table.data, bytes.data, DATA_SIZE));
        ASSERT_EQ(0, std::memcmp(table.other, bytes.other, DATA_SIZE));
        // Counts the rounds that stopped in the second half of their program. Agreement would
        // prove little if nearly all programs faulted at once.
        ranFar += table.processor.ip > program.Here() / 2;
    }
    // The programs are not all stopped at their first instructions.
    EXPECT_GT(ranFar, 40);
}

} // namespace
