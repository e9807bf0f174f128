// The run loop, written once over one list of handlers and compiled twice: dispatching
// through a table of label addresses and through a switch.
#include "script/runtime/machine/Vintre2Processor.h"
#include "script/runtime/machine/ZUNHotCode.h"
#include "script/runtime/program/ZUNInstructionSet.h"
#include "script/runtime/values/ZUNReal.h"

#include <cstring>

// clang-format off
// Every opcode 0x80-0xDF and the handler that runs it.
#define VINTRE2_OPCODES(X) \
    X(0x80, Load80) X(0x81, Load81) X(0x82, Load82) X(0x83, Load83) \
    X(0x84, Store84) X(0x85, Store85) X(0x86, Store86) X(0x87, Store87) \
    X(0x88, Load88) X(0x89, Load89) X(0x8A, Store8A) X(0x8B, Store8B) \
    X(0x8C, Undefined) X(0x8D, Undefined) X(0x8E, Undefined) X(0x8F, Undefined) \
    X(0x90, Move) X(0x91, Undefined) X(0x92, ToInteger) X(0x93, ToReal) \
    X(0x94, SrlBy) X(0x95, SraBy) X(0x96, SllBy) X(0x97, Undefined) \
    X(0x98, AddImmediate) X(0x99, MulImmediate) X(0x9A, AddStack) X(0x9B, MoveImmediate) \
    X(0x9C, Negate) X(0x9D, Not) X(0x9E, RealNegate) X(0x9F, Undefined) \
    X(0xA0, Add) X(0xA1, Sub) X(0xA2, Mul) X(0xA3, Div) \
    X(0xA4, Mod) X(0xA5, And) X(0xA6, Or) X(0xA7, Xor) \
    X(0xA8, Srl) X(0xA9, Sra) X(0xAA, Sll) X(0xAB, Undefined) \
    X(0xAC, Undefined) X(0xAD, Undefined) X(0xAE, Undefined) X(0xAF, Undefined) \
    X(0xB0, RealAdd) X(0xB1, RealSub) X(0xB2, RealMul) X(0xB3, RealDiv) \
    X(0xB4, Undefined) X(0xB5, Undefined) X(0xB6, Undefined) X(0xB7, Undefined) \
    X(0xB8, Undefined) X(0xB9, Undefined) X(0xBA, Undefined) X(0xBB, Undefined) \
    X(0xBC, Undefined) X(0xBD, Undefined) X(0xBE, Undefined) X(0xBF, Undefined) \
    X(0xC0, CmpNe) X(0xC1, CmpEq) X(0xC2, CmpLt) X(0xC3, CmpLe) \
    X(0xC4, CmpGt) X(0xC5, CmpGe) X(0xC6, Undefined) X(0xC7, Undefined) \
    X(0xC8, RealCmpNe) X(0xC9, RealCmpEq) X(0xCA, RealCmpLt) X(0xCB, RealCmpLe) \
    X(0xCC, RealCmpGt) X(0xCD, RealCmpGe) X(0xCE, Undefined) X(0xCF, Undefined) \
    X(0xD0, Jump) X(0xD1, JumpRegister) X(0xD2, JumpWhenClear) X(0xD3, JumpWhenSet) \
    X(0xD4, Call) X(0xD5, CallRegister) X(0xD6, SystemCall) X(0xD7, Undefined) \
    X(0xD8, Return) X(0xD9, Undefined) X(0xDA, Undefined) X(0xDB, Undefined) \
    X(0xDC, Push) X(0xDD, Pop) X(0xDE, PushRange) X(0xDF, PopRange)
// clang-format on

namespace {

constexpr std::uint32_t WIDTH_SIZE[8] = {8, 4, 2, 1, 4, 4, 2, 1};
constexpr std::uint64_t LOW_HALF = 0xFFFFFFFFull;
constexpr unsigned STACK_WORD = 8;

void WriteWord(std::uint8_t* at, std::uint64_t value) {
    std::memcpy(at, &value, sizeof value);
}

double AsReal(std::uint64_t bits) {
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

std::uint64_t RealBits(double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

template <class T> std::uint64_t ReadAs(const std::uint8_t* at) {
    return std::uint64_t(std::int64_t(ReadCodeValue<T>(at)));
}

std::uint64_t LoadWidth(const std::uint8_t* at, unsigned width) {
    switch (width) {
    case width64:
        return ReadCodeValue<std::uint64_t>(at);
    case widthInt32:
        return ReadAs<std::int32_t>(at);
    case widthInt16:
        return ReadAs<std::int16_t>(at);
    case widthInt8:
        return ReadAs<std::int8_t>(at);
    case widthFloat: {
        float value;
        std::memcpy(&value, at, sizeof value);
        return RealBits(value);
    }
    case widthUint32:
        return ReadAs<std::uint32_t>(at);
    case widthUint16:
        return ReadAs<std::uint16_t>(at);
    default:
        return at[0];
    }
}

void StoreWidth(std::uint8_t* at, unsigned width, std::uint64_t value) {
    if (width == widthFloat) {
        const float narrow = float(AsReal(value));
        std::memcpy(at, &narrow, sizeof narrow);
        return;
    }
    // Little-endian: the low bytes of the word are the value of every integer width. Fixed
    // sizes, so each copy is one move.
    switch (WIDTH_SIZE[width]) {
    case 8:
        std::memcpy(at, &value, 8);
        break;
    case 4:
        std::memcpy(at, &value, 4);
        break;
    case 2:
        std::memcpy(at, &value, 2);
        break;
    default:
        at[0] = std::uint8_t(value);
    }
}

// The bytes [offset, + size) of a window, null when they leave it.
std::uint8_t* InWindow(const ZUNMemoryBlock& window, std::uint32_t offset, std::uint32_t size) {
    const std::uint32_t o = offset - std::uint32_t(window.baseAddress);
    if (std::uint64_t(o) + size > window.size)
        return nullptr;
    return static_cast<std::uint8_t*>(window.data) + o;
}

// A load or store of the register forms: operands and the address they name.
struct MemoryForm {
    std::uint64_t address;
    std::uint8_t reg;
    std::uint8_t width;
    std::uint8_t length;
};

template <unsigned Opcode>
MemoryForm DecodeRegisterForm(const std::uint8_t* at, const std::uint64_t* r) {
    constexpr bool displaced = Opcode & 1;
    constexpr bool indexed = Opcode & 2;
    const Vintre2MemoryOperand o = DecodeModeByte(at[1], indexed ? at[2] : 0);
    const unsigned k = 2 + indexed;
    std::uint64_t address = r[o.base];
    if (indexed)
        address += r[o.index] << o.scaleExponent;
    if (displaced)
        address += std::uint64_t(std::int64_t(ReadCodeValue<std::int32_t>(at + k + 1)));
    return {address, at[k], o.width, std::uint8_t(k + 1 + (displaced ? 4 : 0))};
}

template <unsigned Opcode>
MemoryForm DecodeFrameForm(const std::uint8_t* at, const std::uint64_t* r) {
    constexpr bool indexed = Opcode & 1;
    const Vintre2MemoryOperand o = DecodeFrameByte(at[1], indexed ? at[2] : 0);
    const unsigned k = 2 + indexed;
    std::uint32_t offset = std::uint32_t(r[v2FramePointer]);
    if (indexed)
        offset += std::uint32_t(r[o.index]) << o.scaleExponent;
    offset += std::uint32_t(ReadCodeValue<std::int32_t>(at + k + 1));
    return {offset, at[k], o.width, std::uint8_t(k + 5)};
}

std::uint64_t ShiftRightLogical(std::uint64_t value, unsigned count) {
    return count >= 64 ? 0 : value >> count;
}

std::uint64_t ShiftRightArithmetic(std::uint64_t value, unsigned count) {
    return std::uint64_t(std::int64_t(value) >> (count >= 64 ? 63 : count));
}

std::uint64_t ShiftLeft(std::uint64_t value, unsigned count) {
    return count >= 64 ? 0 : value << count;
}

std::uint64_t Truth(bool holds) {
    return holds ? ~std::uint64_t(0) : 0;
}

std::uint64_t WithLowHalf(std::uint64_t word, std::uint32_t low) {
    std::uint64_t value = (word & ~LOW_HALF) | low;
    // Stored whole: a 32-bit store of the low half would stall the 64-bit load of the
    // register that follows (sp is read again by nearly every next instruction).
    __asm__("" : "+r"(value));
    return value;
}

} // namespace

// A translation window that missed: the resolver fills it, null when nothing answers.
static __attribute__((noinline)) ZUNMemoryBlock*
Resolve(Vintre2Processor* p, ZUNMemoryBlock& window, std::uint64_t address) {
    const std::uint32_t handle = std::uint32_t(address >> 32);
    if (!handle || !p->resolver ||
        !p->resolver(p->resolverOwner, p, &window, std::uint32_t(address), handle)) {
        window = {};
        return nullptr;
    }
    window.handle = handle;
    return &window;
}

// The window of the handle for the bytes [offset, + size), asking the resolver on a miss.
// The stack block's handle reads the stack window, which is what the resolver would give:
// a frame and a vtable elsewhere then do not evict each other from one cache entry.
static inline std::uint8_t* Translate(Vintre2Processor* p, ZUNMemoryBlock* windows,
                                      const ZUNMemoryBlock& stack, std::uint64_t address,
                                      std::uint32_t size) {
    const std::uint32_t handle = std::uint32_t(address >> 32);
    if (handle == stack.handle && handle)
        return InWindow(stack, std::uint32_t(address), size);
    ZUNMemoryBlock& window = windows[handle & 1];
    if (__builtin_expect(window.handle != handle || !handle, 0) && !Resolve(p, window, address))
        return nullptr;
    return InWindow(window, std::uint32_t(address), size);
}

namespace {

// Where the dispatch-ready handlers of the label-table loop start, in the order of
// Vintre2Fast.
enum Vintre2Fast : unsigned {
    fastMove,
    fastAdd,
    fastSub,
    fastMul,
    fastAnd,
    fastOr,
    fastXor,
    fastCmpNe,
    fastCmpEq,
    fastCmpLt,
    fastCmpLe,
    fastCmpGt,
    fastCmpGe,
    fastAddImmediate,
    fastFrameLoad64,
    fastFrameStore64,
    fastLoadBased,
    fastLoadIndexed,
    fastStoreBased,
    fastStoreIndexed,
    fastJump,
    fastJumpWhenClear,
    fastJumpWhenSet,
    fastCall,
    fastPush,
    fastPop,
    fastAddStack,
    fastPushOne,
    fastPopOne,
    fastReturn,
    fastCallRegister,
    fastFrameLoad64Move,
    fastCmpNeJumpClear,
    fastCmpEqJumpClear,
    fastCmpLtJumpClear,
    fastCmpLeJumpClear,
    fastCmpGtJumpClear,
    fastCmpGeJumpClear,
    // Runs of instructions as the compiler writes them, one slot each.
    fastFrameLoad64Pair,
    fastFrameStore64Pair,
    fastFrameStore64Jump,
    fastFrameStore64PairJump,
    fastAddMove,
    fastSubMove,
    fastMulMove,
    fastAndMove,
    fastOrMove,
    fastXorMove,
    fastLoadCmpNeJumpClear,
    fastLoadCmpEqJumpClear,
    fastLoadCmpLtJumpClear,
    fastLoadCmpLeJumpClear,
    fastLoadCmpGtJumpClear,
    fastLoadCmpGeJumpClear,
    fastEnter,
    fastLeaveReturn,
    fastPushTwo,
    fastLoadPairAddMove,
    fastLoadPairSubMove,
    fastLoadPairMulMove,
    fastLoadPairAndMove,
    fastLoadPairOrMove,
    fastLoadPairXorMove,
    fastAddStackJump,
    fastPushCallRegister,
    // The register-form accesses of 64 bits, in the order of the general ones.
    fastLoadBased64,
    fastLoadIndexed64,
    fastStoreBased64,
    fastStoreIndexed64,
    fastMoveLeaveReturn,
    fastFrameStoreLoadMove,
    fastFrameLoadAddImmediate,
    fastPushCall,
    fastAddStackMove,
    // A constant or a copy set, then compared with and jumped on (in the order of the
    // compares), or combined (in the order of the integer operations).
    fastSetCmpNeJumpClear,
    fastSetCmpEqJumpClear,
    fastSetCmpLtJumpClear,
    fastSetCmpLeJumpClear,
    fastSetCmpGtJumpClear,
    fastSetCmpGeJumpClear,
    fastSetAdd,
    fastSetSub,
    fastSetMul,
    fastSetAnd,
    fastSetOr,
    fastSetXor,
    fastPushTwoCall,
    fastAddStackPop,
    fastMoveMoveLeaveReturn,
    fastFrameLoadLoad64,
    fastStore64Reload,
    fastLoadIndexedLoad64,
    fastFrameLoadMoveLoadCmpNeJumpClear,
    fastFrameLoadMoveLoadCmpEqJumpClear,
    fastFrameLoadMoveLoadCmpLtJumpClear,
    fastFrameLoadMoveLoadCmpLeJumpClear,
    fastFrameLoadMoveLoadCmpGtJumpClear,
    fastFrameLoadMoveLoadCmpGeJumpClear,
    fastFrameLoadAddMove,
    fastFrameLoadSubMove,
    fastFrameLoadMulMove,
    fastFrameLoadAndMove,
    fastFrameLoadOrMove,
    fastFrameLoadXorMove,
    fastAddImmediateStoreJump,
    fastAddImmediateStorePairJump,
    // A local loaded and copied, then a constant or a copy set and the copy compared with
    // it and jumped on (in the order of the compares), or combined with it (in the order of
    // the operations): a call's argument read for a condition or for an argument.
    fastFrameLoadCopyLoadCmpNeJumpClear,
    fastFrameLoadCopyLoadCmpEqJumpClear,
    fastFrameLoadCopyLoadCmpLtJumpClear,
    fastFrameLoadCopyLoadCmpLeJumpClear,
    fastFrameLoadCopyLoadCmpGtJumpClear,
    fastFrameLoadCopyLoadCmpGeJumpClear,
    fastFrameLoadCopySetCmpNeJumpClear,
    fastFrameLoadCopySetCmpEqJumpClear,
    fastFrameLoadCopySetCmpLtJumpClear,
    fastFrameLoadCopySetCmpLeJumpClear,
    fastFrameLoadCopySetCmpGtJumpClear,
    fastFrameLoadCopySetCmpGeJumpClear,
    fastFrameLoadCopySetAdd,
    fastFrameLoadCopySetSub,
    fastFrameLoadCopySetMul,
    fastFrameLoadCopySetAnd,
    fastFrameLoadCopySetOr,
    fastFrameLoadCopySetXor,
    fastCount
};

constexpr unsigned FRAME_ACCESS_LENGTH = 7;
// Function entries and exits save and restore bp, or bp and tp.
constexpr unsigned MOST_FRAME_REGISTERS = 2;

// The place of an integer operation among add, sub, mul, and, or, xor; -1 for others.
int BinaryIndex(std::uint8_t opcode) {
    if (opcode >= 0xA0 && opcode <= 0xA2)
        return opcode - 0xA0;
    if (opcode >= 0xA5 && opcode <= 0xA7)
        return opcode - 0xA5 + 3;
    return -1;
}
constexpr unsigned COMPARE_JUMP_LENGTH = 9;

// A 64-bit frame load or store without index at `at`.
bool IsFrame64(const std::uint8_t* at, std::uint8_t opcode) {
    return at[0] == opcode && (at[1] & 7) == width64;
}

// The registers a function's exit at `at` restores (move sp,bp; pop bp or pop bp,n; ret),
// 0 when the instructions there are no exit.
unsigned LeaveCount(const std::uint8_t* at) {
    if (at[0] != v2Move || at[1] != v2StackPointer || at[2] != v2FramePointer ||
        at[4] != v2FramePointer)
        return 0;
    if (at[3] == v2Pop && at[5] == v2Return)
        return 1;
    if (at[3] == v2PopRange && at[5] >= 1 && at[5] <= MOST_FRAME_REGISTERS && at[6] == v2Return)
        return at[5];
    return 0;
}

// sp, bp or tp, which a function's exit sets.
bool IsFrameRegister(std::uint8_t reg) {
    return reg == v2StackPointer || reg == v2FramePointer || reg == v2FramePointer + 1;
}

// The length of a push of one register at `at` (either form), 0 for anything else.
unsigned PushOneLength(const std::uint8_t* at) {
    if (at[0] == v2Push)
        return 2;
    return at[0] == v2PushRange && at[2] == 1 ? 3 : 0;
}

// A compare at `at` whose result the cnjump behind it tests: its target, or -1 when the
// instructions are not that pair or the target lies outside the code.
std::int64_t CompareJumpTarget(const std::uint8_t* at, std::uint32_t ip, std::uint32_t codeSize) {
    if (at[0] < 0xC0 || at[0] > 0xC5 || at[3] != v2JumpWhenClear || at[4] != at[1])
        return -1;
    const std::uint32_t to =
        ip + COMPARE_JUMP_LENGTH + std::uint32_t(ReadCodeValue<std::int32_t>(at + 5));
    return to < codeSize ? std::int64_t(to) : -1;
}

// The target of an unconditional jump at `at` (position ip), or -1.
std::int64_t JumpTarget(const std::uint8_t* at, std::uint32_t ip, std::uint32_t codeSize) {
    if (at[0] != v2Jump)
        return -1;
    const std::uint32_t to = ip + 5 + std::uint32_t(ReadCodeValue<std::int32_t>(at + 1));
    return to < codeSize ? std::int64_t(to) : -1;
}

// A register set at `at` (a copy, length 3, or add immediate, length 7) and then compared
// and jumped on or combined, as a constant operand compiles: the slot for both, else false.
bool DecodeSetAndUse(Vintre2Slot& slot, const std::uint8_t* at, std::uint32_t ip,
                     std::uint32_t codeSize, void* const* fast) {
    const bool copy = at[0] == v2Move;
    const std::uint32_t length = copy ? 3 : 7;
    const std::uint8_t* next = at + length;
    const std::int32_t imm = copy ? 0 : ReadCodeValue<std::int32_t>(at + 3);
    if (const std::int64_t to = CompareJumpTarget(next, ip + length, codeSize); to >= 0) {
        slot = {fast[fastSetCmpNeJumpClear + (next[0] - 0xC0)], at[1], at[2], next[1], next[2],
                imm, std::int32_t(to), std::int32_t(length)};
        return true;
    }
    if (const int k = BinaryIndex(next[0]); k >= 0) {
        slot = {fast[fastSetAdd + k], at[1], at[2], next[1], next[2], imm, 0, std::int32_t(length)};
        return true;
    }
    return false;
}

// Whether a slot's handler writes sp or bp through one of its register operands. The
// dispatch-ready handlers keep both in host copies, which only the general handlers bring
// back up to date, so such a slot runs its instruction the general way.
bool WritesFrameRegister(const Vintre2Slot& slot, void* const* fast) {
    unsigned kind = 0;
    while (kind < fastCount && fast[kind] != slot.handler)
        ++kind;
    const auto frame = [](unsigned reg) {
        return reg == v2StackPointer || reg == v2FramePointer;
    };
    const auto among = [](Vintre2Fast k, Vintre2Fast first, unsigned count) {
        return k >= first && k < first + count;
    };
    const Vintre2Fast k = Vintre2Fast(kind);
    if (k == fastPop)
        return slot.a <= v2FramePointer && slot.a + slot.b > v2StackPointer;
    if (among(k, fastLoadPairAddMove, 6))
        return frame(slot.a) || frame(slot.b) || frame(slot.c);
    if (among(k, fastFrameLoadMoveLoadCmpNeJumpClear, 6))
        return frame(slot.a) || frame(slot.b) || frame(slot.d) || frame(slot.imm3 & 0xFF);
    if (among(k, fastFrameLoadCopySetCmpNeJumpClear, 12) ||
        among(k, fastFrameLoadCopyLoadCmpNeJumpClear, 6))
        return frame(slot.a) || frame(slot.b) || frame(slot.d);
    if (k == fastLoadIndexedLoad64)
        return frame(slot.a) || frame(slot.imm3 & 0xFF);
    if (k == fastMoveMoveLeaveReturn)
        return frame(slot.a) || frame(slot.imm & 0xFF);
    if (k == fastFrameStoreLoadMove)
        return frame(slot.b) || frame(slot.c);
    if (k == fastFrameLoad64Move || k == fastFrameLoad64Pair || k == fastFrameLoadAddImmediate ||
        k == fastFrameLoadLoad64)
        return frame(slot.a) || frame(slot.b);
    if (among(k, fastAddMove, 6) || among(k, fastLoadCmpNeJumpClear, 6) ||
        among(k, fastSetCmpNeJumpClear, 12) || among(k, fastFrameLoadAddMove, 6))
        return frame(slot.a) || frame(slot.c);
    if (k == fastMove || among(k, fastAdd, 6) || among(k, fastCmpNe, 6) ||
        k == fastAddImmediate || k == fastFrameLoad64 || k == fastLoadBased ||
        k == fastLoadIndexed || k == fastLoadBased64 || k == fastLoadIndexed64 ||
        k == fastPopOne || among(k, fastCmpNeJumpClear, 6) || k == fastMoveLeaveReturn ||
        k == fastAddStackMove || k == fastAddStackPop || k == fastAddImmediateStoreJump ||
        k == fastAddImmediateStorePairJump)
        return frame(slot.a);
    // The rest write no register through an operand, or only sp and bp themselves as
    // their own code does (entry, exit, pushes, calls, returns, stores, jumps).
    return false;
}

// The slot of the instruction at `ip`: its handler and its operands taken apart once.
// Instructions without a dispatch-ready form keep their general handler, which reads the
// code bytes as they stand.
void DecodeSlot(Vintre2Slot& slot, const std::uint8_t* code, std::uint32_t ip,
                std::uint32_t codeSize, void* general, void* const* fast) {
    const std::uint8_t* at = code + ip;
    const std::uint8_t opcode = at[0];
    slot = {general, 0, 0, 0, 0, 0, 0, 0};
    const auto use = [&](Vintre2Fast kind, unsigned a, unsigned b, std::int32_t imm = 0) {
        slot = {fast[kind], std::uint8_t(a), std::uint8_t(b), 0, 0, imm, 0, 0};
    };
    const auto target = [&](std::uint32_t length, std::int32_t displacement, Vintre2Fast kind,
                            unsigned reg) {
        // A target outside the code keeps the general handler, which faults on it.
        const std::uint32_t to = ip + length + std::uint32_t(displacement);
        if (to < codeSize)
            use(kind, reg, 0, std::int32_t(to));
    };
    switch (opcode) {
    case 0xA0:
    case 0xA1:
    case 0xA2:
    case 0xA5:
    case 0xA6:
    case 0xA7: {
        const int k = BinaryIndex(opcode);
        use(Vintre2Fast(fastAdd + k), at[1], at[2]);
        // The result copied out at once, as an expression's value goes to its variable.
        if (at[3] == v2Move && at[5] == at[1]) {
            slot.handler = fast[fastAddMove + k];
            slot.c = at[4];
        }
        break;
    }
    case 0xC0:
    case 0xC1:
    case 0xC2:
    case 0xC3:
    case 0xC4:
    case 0xC5:
        use(Vintre2Fast(fastCmpNe + (opcode - 0xC0)), at[1], at[2]);
        // A compare whose result the next instruction jumps on, as conditions compile:
        // one slot does both (the jump keeps its own slot for branches into it).
        if (const std::int64_t to = CompareJumpTarget(at, ip, codeSize); to >= 0)
            use(Vintre2Fast(fastCmpNeJumpClear + (opcode - 0xC0)), at[1], at[2],
                std::int32_t(to));
        break;
    case v2AddImmediate:
        use(fastAddImmediate, at[1], at[2], ReadCodeValue<std::int32_t>(at + 3));
        if (!DecodeSetAndUse(slot, at, ip, codeSize, fast) && IsFrame64(at + 7, v2StoreFrame)) {
            // A counter stepped, then the cached locals written back (one or two) before the
            // jump that closes a loop. The displacements go in half a word each.
            const std::uint8_t* store = at + 7;
            const std::int32_t first = ReadCodeValue<std::int32_t>(store + 3);
            const bool pair = IsFrame64(store + FRAME_ACCESS_LENGTH, v2StoreFrame);
            const std::int32_t second =
                pair ? ReadCodeValue<std::int32_t>(store + FRAME_ACCESS_LENGTH + 3) : 0;
            const std::uint32_t jump = 7 + FRAME_ACCESS_LENGTH * (pair ? 2 : 1);
            const std::int64_t to = JumpTarget(at + jump, ip + jump, codeSize);
            if (to >= 0 && first == std::int16_t(first) && second == std::int16_t(second)) {
                slot.handler = fast[pair ? fastAddImmediateStorePairJump : fastAddImmediateStoreJump];
                slot.c = store[2];
                slot.d = pair ? store[FRAME_ACCESS_LENGTH + 2] : 0;
                slot.imm2 = std::int32_t(std::uint16_t(first) | std::uint32_t(second) << 16);
                slot.imm3 = std::int32_t(std::uint32_t(to) | (pair ? 0x80000000u : 0));
            }
        }
        break;
    case v2LoadFrame:
        if ((at[1] & 7) == width64) {
            use(fastFrameLoad64, at[2], 0, ReadCodeValue<std::int32_t>(at + 3));
            const std::uint8_t* next = at + FRAME_ACCESS_LENGTH;
            // A local loaded and copied into a temporary, as expressions compile.
            if (next[0] == v2Move) {
                slot.handler = fast[fastFrameLoad64Move];
                slot.b = next[1];
                slot.c = next[2];
                // A loop's condition: a local copied to a temporary, the other side loaded,
                // compared and jumped on. The displacements go in half a word each.
                // Each look further on starts from a byte of the instruction before, so it
                // stays inside the padding behind the code.
                const std::uint8_t* load = next + 3;
                const std::int64_t to =
                    IsFrame64(load, v2LoadFrame)
                        ? CompareJumpTarget(load + FRAME_ACCESS_LENGTH,
                                            ip + 10 + FRAME_ACCESS_LENGTH, codeSize)
                        : -1;
                const std::int32_t first = slot.imm;
                const std::uint8_t* set = next + 3;
                Vintre2Slot setSlot = {};
                const unsigned loaded = at[2], copy = next[1];
                if (to < 0 && next[2] == loaded && copy != loaded &&
                    (set[0] == v2Move || set[0] == v2AddImmediate) &&
                    first == std::int16_t(first) &&
                    DecodeSetAndUse(setSlot, set, ip + FRAME_ACCESS_LENGTH + 3, codeSize, fast) &&
                    setSlot.imm == std::int16_t(setSlot.imm) && setSlot.c == copy &&
                    setSlot.d == setSlot.a && setSlot.a != loaded && setSlot.a != copy &&
                    setSlot.b != loaded && setSlot.b != copy) {
                    // ... then a constant or a copy set and the copy compared with it and
                    // jumped on, or combined with it.
                    const std::uint8_t* used = set + setSlot.imm3;
                    slot.handler = fast[used[0] >= 0xC0
                                            ? fastFrameLoadCopySetCmpNeJumpClear + (used[0] - 0xC0)
                                            : fastFrameLoadCopySetAdd + BinaryIndex(used[0])];
                    slot.b = std::uint8_t(copy);
                    slot.c = setSlot.b;
                    slot.d = setSlot.a;
                    slot.imm = std::int32_t(std::uint16_t(first) | std::uint32_t(setSlot.imm) << 16);
                    slot.imm2 = setSlot.imm2;
                    slot.imm3 = setSlot.imm3;
                } else if (to >= 0 && at[2] != v2FramePointer && next[1] != v2FramePointer &&
                    first == std::int16_t(first)) {
                    const std::int32_t second = ReadCodeValue<std::int32_t>(load + 3);
                    const std::uint8_t* compare = load + FRAME_ACCESS_LENGTH;
                    if (second == std::int16_t(second)) {
                        slot.handler = fast[fastFrameLoadMoveLoadCmpNeJumpClear + (compare[0] - 0xC0)];
                        slot.d = load[2];
                        slot.imm = std::int32_t(std::uint16_t(first) | std::uint32_t(second) << 16);
                        slot.imm2 = std::int32_t(to);
                        slot.imm3 = compare[1] | compare[2] << 8;
                        // The usual shape (the copy of the loaded local compared with the
                        // other, three registers) needs none of the general form's checks.
                        if (next[2] == at[2] && compare[1] == next[1] && compare[2] == load[2] &&
                            at[2] != next[1] && at[2] != load[2] && next[1] != load[2])
                            slot.handler =
                                fast[fastFrameLoadCopyLoadCmpNeJumpClear + (compare[0] - 0xC0)];
                    }
                }
            } else if (const int k = BinaryIndex(next[0]);
                       k >= 0 && next[1] == at[2] && next[3] == v2Move && next[5] == next[1]) {
                // A local loaded, combined and the result copied to its variable's register.
                slot.handler = fast[fastFrameLoadAddMove + k];
                slot.b = next[2];
                slot.c = next[4];
            } else if ((next[0] == 0x80 || next[0] == 0x81) &&
                       DecodeModeByte(next[1], 0).width == width64 &&
                       DecodeModeByte(next[1], 0).base == at[2]) {
                // A pointer loaded from a local and a word read through it.
                slot.handler = fast[fastFrameLoadLoad64];
                slot.b = next[2];
                slot.imm2 = next[0] == 0x81 ? ReadCodeValue<std::int32_t>(next + 3) : 0;
                slot.d = next[0] == 0x81 ? 7 : 3;
            } else if (next[0] == v2AddImmediate) {
                // A local loaded and offset, as an address or a count is.
                slot.handler = fast[fastFrameLoadAddImmediate];
                slot.b = next[1];
                slot.c = next[2];
                slot.imm2 = ReadCodeValue<std::int32_t>(next + 3);
            } else if (IsFrame64(next, v2LoadFrame) && at[2] != v2FramePointer) {
                // Two locals, an expression's operands, often combined at once and the
                // result copied to its variable's register.
                slot.handler = fast[fastFrameLoad64Pair];
                slot.b = next[2];
                slot.imm2 = ReadCodeValue<std::int32_t>(next + 3);
                const std::uint8_t* op = next + FRAME_ACCESS_LENGTH;
                const int k = BinaryIndex(op[0]);
                if (k >= 0 && op[1] == slot.a && op[2] == slot.b && slot.a != slot.b &&
                    op[3] == v2Move && op[5] == op[1]) {
                    slot.handler = fast[fastLoadPairAddMove + k];
                    slot.c = op[4];
                }
            } else if (const std::int64_t to =
                           CompareJumpTarget(next, ip + FRAME_ACCESS_LENGTH, codeSize);
                       to >= 0) {
                // The right side of a loop's condition loaded, compared and jumped on.
                slot.handler = fast[fastLoadCmpNeJumpClear + (next[0] - 0xC0)];
                slot.c = at[2];
                slot.a = next[1];
                slot.b = next[2];
                slot.imm2 = std::int32_t(to);
            }
        }
        break;
    case v2StoreFrame:
        if ((at[1] & 7) == width64) {
            use(fastFrameStore64, at[2], 0, ReadCodeValue<std::int32_t>(at + 3));
            // Cached locals written back, often before the jump that closes a loop.
            const std::uint8_t* next = at + FRAME_ACCESS_LENGTH;
            std::uint32_t after = ip + FRAME_ACCESS_LENGTH;
            if (IsFrame64(next, v2StoreFrame)) {
                slot.handler = fast[fastFrameStore64Pair];
                slot.b = next[2];
                slot.imm2 = ReadCodeValue<std::int32_t>(next + 3);
                next += FRAME_ACCESS_LENGTH;
                after += FRAME_ACCESS_LENGTH;
                if (const std::int64_t to = JumpTarget(next, after, codeSize); to >= 0) {
                    slot.handler = fast[fastFrameStore64PairJump];
                    slot.c = 1;
                    slot.imm3 = std::int32_t(to);
                }
            } else if (const std::int64_t to = JumpTarget(next, after, codeSize); to >= 0) {
                slot.handler = fast[fastFrameStore64Jump];
                slot.imm2 = std::int32_t(to);
            } else if (IsFrame64(next, v2LoadFrame) && next[7] == v2Move &&
                       next[2] != v2FramePointer) {
                // A variable written back and read again by the next statement.
                slot.handler = fast[fastFrameStoreLoadMove];
                slot.b = next[2];
                slot.imm2 = ReadCodeValue<std::int32_t>(next + 3);
                slot.c = next[8];
                slot.d = next[9];
            }
        }
        break;
    case 0x80:
    case 0x81:
    case 0x82:
    case 0x83:
    case 0x84:
    case 0x85:
    case 0x86:
    case 0x87: {
        const bool displaced = opcode & 1, indexed = opcode & 2, store = opcode & 4;
        const Vintre2MemoryOperand o = DecodeModeByte(at[1], indexed ? at[2] : 0);
        const unsigned k = 2 + indexed;
        Vintre2Fast kind = store ? (indexed ? fastStoreIndexed : fastStoreBased)
                                 : (indexed ? fastLoadIndexed : fastLoadBased);
        if (o.width == width64)
            kind = Vintre2Fast(fastLoadBased64 + (kind - fastLoadBased));
        use(kind, at[k], o.base, displaced ? ReadCodeValue<std::int32_t>(at + k + 1) : 0);
        slot.c = o.index;
        slot.d = std::uint8_t(o.width | (o.scaleExponent << 3) | (displaced ? 0x20 : 0));
        const unsigned length = k + 1 + (displaced ? 4 : 0);
        const std::uint8_t* next = at + length;
        if (o.width != width64)
            break;
        if (store && !indexed && next[0] == opcode - 4 && next[1] == at[1] && next[2] == at[2] &&
            (!displaced || std::memcmp(next + 3, at + 3, 4) == 0)) {
            // A word stored and read back into the same register.
            slot.handler = fast[fastStore64Reload];
            slot.d = std::uint8_t(length);
        } else if (!store && indexed && (next[0] == 0x80 || next[0] == 0x81) &&
                   DecodeModeByte(next[1], 0).width == width64 &&
                   DecodeModeByte(next[1], 0).base == at[k]) {
            // A pointer loaded from a table and a word read through it, as a virtual
            // function's address is found.
            slot.handler = fast[fastLoadIndexedLoad64];
            slot.imm2 = next[0] == 0x81 ? ReadCodeValue<std::int32_t>(next + 3) : 0;
            slot.imm3 = next[2] | (next[0] == 0x81 ? 7 : 3) << 8;
        }
        break;
    }
    case v2Jump:
        target(5, ReadCodeValue<std::int32_t>(at + 1), fastJump, 0);
        break;
    case v2JumpWhenClear:
        target(6, ReadCodeValue<std::int32_t>(at + 2), fastJumpWhenClear, at[1]);
        break;
    case v2JumpWhenSet:
        target(6, ReadCodeValue<std::int32_t>(at + 2), fastJumpWhenSet, at[1]);
        break;
    case v2Call:
        if (std::uint32_t(ReadCodeValue<std::int32_t>(at + 1)) < codeSize)
            use(fastCall, 0, 0, ReadCodeValue<std::int32_t>(at + 1));
        break;
    case v2Push:
    case v2PushRange: {
        const unsigned length = opcode == v2Push ? 2 : 3;
        use(length == 3 && at[2] != 1 ? fastPush : fastPushOne, at[1], length == 3 ? at[2] : 1);
        slot.d = std::uint8_t(length);
        const std::uint8_t* next = at + length;
        const unsigned count = slot.b;
        if (at[1] == v2FramePointer && count >= 1 && count <= MOST_FRAME_REGISTERS &&
            next[0] == v2Move && next[1] == v2FramePointer && next[2] == v2StackPointer) {
            // A function's entry: bp (and tp) saved, bp set, and the frame made below it.
            use(fastEnter, 0, count);
            slot.d = std::uint8_t(length + 3);
            if (next[3] == v2AddStack) {
                slot.imm = ReadCodeValue<std::int32_t>(next + 4);
                slot.c = 1;
                slot.d = std::uint8_t(length + 8);
            }
            break;
        }
        if (count != 1)
            break;
        if (next[0] == v2CallRegister && at[1] != v2StackPointer && next[1] != v2StackPointer) {
            // A call's argument and the call through a register.
            use(fastPushCallRegister, at[1], next[1]);
            slot.d = std::uint8_t(length);
        } else if (next[0] == v2Call && at[1] != v2StackPointer &&
                   std::uint32_t(ReadCodeValue<std::int32_t>(next + 1)) < codeSize) {
            // A call's one argument and the call.
            use(fastPushCall, at[1], 0, ReadCodeValue<std::int32_t>(next + 1));
            slot.d = std::uint8_t(length);
        } else if (const unsigned second = PushOneLength(next);
                   second && at[1] != v2StackPointer && next[1] != v2StackPointer) {
            // A call's saved temporaries and its argument.
            use(fastPushTwo, at[1], next[1]);
            slot.d = std::uint8_t(length + second);
            const std::uint8_t* call = next + second;
            if (call[0] == v2Call && std::uint32_t(ReadCodeValue<std::int32_t>(call + 1)) < codeSize) {
                // ... and the call.
                slot.handler = fast[fastPushTwoCall];
                slot.imm = ReadCodeValue<std::int32_t>(call + 1);
            }
        }
        break;
    }
    case v2Pop:
        use(fastPopOne, at[1], 1);
        slot.d = 2;
        break;
    case v2PopRange:
        use(at[2] == 1 ? fastPopOne : fastPop, at[1], at[2]);
        slot.d = 3;
        break;
    case v2AddStack:
        use(fastAddStack, 0, 0, ReadCodeValue<std::int32_t>(at + 1));
        // A call's arguments dropped at the end of a loop's body, or before its result is
        // taken from acc.
        if (const std::int64_t to = JumpTarget(at + 5, ip + 5, codeSize); to >= 0) {
            slot.handler = fast[fastAddStackJump];
            slot.imm2 = std::int32_t(to);
        } else if (at[5] == v2Move && at[6] != v2StackPointer) {
            slot.handler = fast[fastAddStackMove];
            slot.a = at[6];
            slot.b = at[7];
        } else if (at[5] == v2Pop || (at[5] == v2PopRange && at[7] == 1)) {
            // A call's arguments dropped and a saved temporary taken back.
            slot.handler = fast[fastAddStackPop];
            slot.a = at[6];
            slot.d = at[5] == v2Pop ? 2 : 3;
        }
        break;
    case v2Return:
        use(fastReturn, 0, 0);
        break;
    case v2Move:
        use(fastMove, at[1], at[2]);
        // A function's exit: sp back to bp, bp (and tp) restored, return; often after the
        // result's move into acc.
        if (const unsigned count = LeaveCount(at)) {
            use(fastLeaveReturn, 0, count);
            slot.d = std::uint8_t(count == 1 && at[3] == v2Pop ? 2 : 3);
        } else if (const unsigned after = LeaveCount(at + 3);
                   after && !IsFrameRegister(at[1])) {
            use(fastMoveLeaveReturn, at[1], after);
            slot.c = at[2];
            slot.d = std::uint8_t(after == 1 && at[6] == v2Pop ? 2 : 3);
        } else if (const unsigned last = at[3] == v2Move ? LeaveCount(at + 6) : 0;
                   last && !IsFrameRegister(at[1]) && !IsFrameRegister(at[4])) {
            // A result copied twice on its way into acc, then the exit.
            use(fastMoveMoveLeaveReturn, at[4], last, at[1]);
            slot.c = at[5];
            slot.d = std::uint8_t(last == 1 && at[9] == v2Pop ? 2 : 3);
            slot.imm2 = at[2];
        } else {
            DecodeSetAndUse(slot, at, ip, codeSize, fast);
        }
        break;
    case v2CallRegister:
        use(fastCallRegister, at[1], 0);
        break;
    default:
        break;
    }
    if (slot.handler != general && WritesFrameRegister(slot, fast))
        slot.handler = general;
}

} // namespace

#define V2_LABEL(code, name) &&op##name,
#define V2_CASE(code, name)                                                                        \
    case code:                                                                                     \
        goto op##name;
#define V2_FOUR(label) &&label, &&label, &&label, &&label,
#define V2_SIXTEEN(label) V2_FOUR(label) V2_FOUR(label) V2_FOUR(label) V2_FOUR(label)
#define V2_NEXT                                                                                    \
    do {                                                                                           \
        if constexpr (Table) {                                                                     \
            sp = r[v2StackPointer];                                                                \
            bp = r[v2FramePointer];                                                                \
            cur = slots + ip;                                                                      \
            goto * cur->handler;                                                                   \
        } else                                                                                     \
            goto dispatch;                                                                         \
    } while (0)
// Taken jumps, calls and returns look at the status, the global flags and the
// processor's own attention word; straight-line code ends by itself.
#define V2_BRANCHED                                                                                \
    do {                                                                                           \
        if (--budget == 0 ||                                                                       \
            (status.load(std::memory_order_relaxed) | std::uint32_t(ReadVintre2Flags()) |          \
             attention.load(std::memory_order_relaxed)))                                           \
            goto leave;                                                                            \
        V2_NEXT;                                                                                   \
    } while (0)
#define V2_FAULT(bits)                                                                             \
    do {                                                                                           \
        Raise(bits);                                                                               \
        goto leave;                                                                                \
    } while (0)
#define V2_BINARY(name, expression)                                                                \
    op##name : {                                                                                   \
        std::uint64_t& a = r[code[ip + 1]];                                                        \
        const std::uint64_t b = r[code[ip + 2]];                                                   \
        ip += 3;                                                                                   \
        a = (expression);                                                                          \
        V2_NEXT;                                                                                   \
    }
#define V2_REAL_BINARY(name, op) V2_BINARY(name, RealBits(AsReal(a) op AsReal(b)))
#define V2_COMPARE(name, op) V2_BINARY(name, Truth(std::int64_t(a) op std::int64_t(b)))
#define V2_REAL_COMPARE(name, op) V2_BINARY(name, Truth(AsReal(a) op AsReal(b)))
#define V2_SHIFT_BY(name, shift)                                                                   \
    op##name : r[code[ip + 1]] = shift(r[code[ip + 2]], code[ip + 3]);                             \
    ip += 4;                                                                                       \
    V2_NEXT;
#define V2_UNARY(name, expression)                                                                 \
    op##name : {                                                                                   \
        std::uint64_t& a = r[code[ip + 1]];                                                        \
        a = (expression);                                                                          \
        ip += 2;                                                                                   \
        V2_NEXT;                                                                                   \
    }
// A branch target inside the code, else the fault with ip on the branch.
#define V2_GO(target)                                                                              \
    do {                                                                                           \
        const std::uint32_t to = (target);                                                         \
        if (to >= codeSize)                                                                        \
            V2_FAULT(v2StatusBadPosition);                                                         \
        ip = to;                                                                                   \
        V2_BRANCHED;                                                                               \
    } while (0)

// The dispatch-ready handlers work on `cur`, the slot of their instruction; ip is brought
// up to date only where they leave the loop. They read sp and bp from host copies and write
// them through to the register file, so the general handlers, faults and whoever reads the
// registers after a run see them as they stand; a general handler's writes are read back
// into the copies before the next slot runs, and no slot writes either through an operand
// (DecodeSlot leaves such instructions to the general handlers).
#define V2_SET_SP(value)                                                                           \
    do {                                                                                           \
        sp = (value);                                                                              \
        r[v2StackPointer] = sp;                                                                    \
    } while (0)
#define V2_SET_BP(value)                                                                           \
    do {                                                                                           \
        bp = (value);                                                                              \
        r[v2FramePointer] = bp;                                                                    \
    } while (0)
#define V2_FAST_NEXT(length)                                                                       \
    do {                                                                                           \
        cur += (length);                                                                           \
        goto * cur->handler;                                                                       \
    } while (0)
#define V2_FAST_FAULT(bits)                                                                        \
    do {                                                                                           \
        ip = std::uint32_t(cur - slots);                                                           \
        V2_FAULT(bits);                                                                            \
    } while (0)
#define V2_FAST_BRANCHED(target)                                                                   \
    do {                                                                                           \
        cur = slots + (target);                                                                    \
        if (__builtin_expect(--budget == 0 || (status.load(std::memory_order_relaxed) |            \
                                               std::uint32_t(ReadVintre2Flags()) |                 \
                                               attention.load(std::memory_order_relaxed)),         \
                             0)) {                                                                 \
            ip = std::uint32_t(cur - slots);                                                       \
            goto leave;                                                                            \
        }                                                                                          \
        goto * cur->handler;                                                                       \
    } while (0)
// A jump forward spends budget but looks at no attention word: code without a backward
// jump or a call ends by itself, so suspensions and state changes wait at most for the
// next backward jump, call or return.
#define V2_FAST_JUMP(target)                                                                       \
    do {                                                                                           \
        Vintre2Slot* const to = slots + (target);                                                  \
        if (to > cur) {                                                                            \
            cur = to;                                                                              \
            if (__builtin_expect(--budget == 0, 0)) {                                              \
                ip = std::uint32_t(cur - slots);                                                   \
                goto leave;                                                                        \
            }                                                                                      \
            goto * cur->handler;                                                                   \
        }                                                                                          \
        V2_FAST_BRANCHED(target);                                                                  \
    } while (0)
// A compare and the cnjump on its result, cur on the compare: the result is written as the
// compare writes it.
#define V2_COMPARE_AND_JUMP(op, x, y, target)                                                      \
    do {                                                                                           \
        const bool holds = std::int64_t(r[x]) op std::int64_t(r[y]);                               \
        r[x] = Truth(holds);                                                                       \
        if (!holds)                                                                                \
            V2_FAST_JUMP(target);                                                                  \
        V2_FAST_NEXT(COMPARE_JUMP_LENGTH);                                                         \
    } while (0)
// A 64-bit frame access at cur's displacement `disp`: `o` the offset into the stack block.
#define V2_FRAME_OFFSET(o, disp, bits)                                                             \
    const std::uint32_t o = std::uint32_t(bp) + std::uint32_t(disp) - stackBase;   \
    if (__builtin_expect(std::uint64_t(o) + STACK_WORD > stackSize, 0))                            \
        V2_FAST_FAULT(bits);
#define V2_FAST_BINARY(label, expression)                                                          \
    label : {                                                                                      \
        std::uint64_t& a = r[cur->a];                                                              \
        const std::uint64_t b = r[cur->b];                                                         \
        a = (expression);                                                                          \
        V2_FAST_NEXT(3);                                                                           \
    }
#define V2_FAST_COMPARE_JUMP(label, op)                                                            \
    label : {                                                                                      \
        const Vintre2Slot& s = *cur;                                                               \
        V2_COMPARE_AND_JUMP(op, s.a, s.b, std::uint32_t(s.imm));                                   \
    }
// A local loaded (into c), then compared and jumped on as above.
#define V2_FAST_LOAD_COMPARE_JUMP(label, op)                                                       \
    label : {                                                                                      \
        const Vintre2Slot& s = *cur;                                                               \
        V2_FRAME_OFFSET(o, s.imm, v2StatusReadFault)                                               \
        const std::uint64_t value = ReadCodeValue<std::uint64_t>(stackData + o);                   \
        r[s.c] = value;                                                                            \
        cur += FRAME_ACCESS_LENGTH;                                                                \
        const std::uint64_t x = s.a == s.c ? value : r[s.a];                                       \
        const std::uint64_t y = s.b == s.c ? value : r[s.b];                                       \
        const bool holds = std::int64_t(x) op std::int64_t(y);                                     \
        r[s.a] = Truth(holds);                                                                     \
        if (!holds)                                                                                \
            V2_FAST_JUMP(std::uint32_t(s.imm2));                                                   \
        V2_FAST_NEXT(COMPARE_JUMP_LENGTH);                                                         \
    }
// Two locals loaded into a and b, a := a op b, and a copied to c: the values stay in host
// registers throughout.
#define V2_FAST_LOAD_PAIR_BINARY_MOVE(label, expression)                                           \
    label : {                                                                                      \
        const Vintre2Slot& s = *cur;                                                               \
        const std::uint32_t frame = std::uint32_t(bp) - stackBase;                  \
        const std::uint32_t first = frame + std::uint32_t(s.imm);                                  \
        if (__builtin_expect(std::uint64_t(first) + STACK_WORD > stackSize, 0))                    \
            V2_FAST_FAULT(v2StatusReadFault);                                                      \
        const std::uint64_t a = ReadCodeValue<std::uint64_t>(stackData + first);                   \
        r[s.a] = a;                                                                                \
        const std::uint32_t second = frame + std::uint32_t(s.imm2);                                \
        if (__builtin_expect(std::uint64_t(second) + STACK_WORD > stackSize, 0)) {                 \
            cur += FRAME_ACCESS_LENGTH;                                                            \
            V2_FAST_FAULT(v2StatusReadFault);                                                      \
        }                                                                                          \
        const std::uint64_t b = ReadCodeValue<std::uint64_t>(stackData + second);                  \
        r[s.b] = b;                                                                                \
        const std::uint64_t result = (expression);                                                 \
        r[s.a] = result;                                                                           \
        r[s.c] = result;                                                                           \
        V2_FAST_NEXT(2 * FRAME_ACCESS_LENGTH + 6);                                                 \
    }
// The integer operations with slot forms of their own, in the order of Vintre2Fast, and
// their handlers alone, copied out, and after two locals are loaded.
#define V2_INTEGER_OPERATIONS(X)                                                                   \
    X(Add, a + b) X(Sub, a - b) X(Mul, a * b) X(And, a & b) X(Or, a | b) X(Xor, a ^ b)
#define V2_FAST_OPERATION(name, expression) V2_FAST_BINARY(fast##name##At, expression)
#define V2_FAST_OPERATION_MOVE(name, expression)                                                   \
    V2_FAST_BINARY_MOVE(fast##name##MoveAt, expression)
#define V2_FAST_LOAD_PAIR_OPERATION_MOVE(name, expression)                                         \
    V2_FAST_LOAD_PAIR_BINARY_MOVE(fastLoadPair##name##MoveAt, expression)
// Two words pushed, the first above the second; without room the instruction at cur goes
// the general way, which asks for the stack to grow.
#define V2_PUSH_TWO(first, second)                                                                 \
    do {                                                                                           \
        const std::uint32_t top = std::uint32_t(sp) - 2 * STACK_WORD;               \
        const std::uint32_t o = top - stackBase;                                                   \
        if (__builtin_expect(std::uint64_t(o) + 2 * STACK_WORD > stackSize, 0))                    \
            goto opGeneral;                                                                        \
        WriteWord(stackData + o + STACK_WORD, (first));                                            \
        WriteWord(stackData + o, (second));                                                        \
        V2_SET_SP(WithLowHalf(sp, top));                                   \
    } while (0)
// `count` words from the stack into the registers from `first` up, sp moved past them.
#define V2_POP_REGISTERS(first, count)                                                             \
    do {                                                                                           \
        const std::uint32_t top = std::uint32_t(sp);                                \
        const std::uint32_t o = top - stackBase;                                                   \
        if (__builtin_expect(std::uint64_t(o) + STACK_WORD * (count) > stackSize, 0))              \
            V2_FAST_FAULT(v2StatusReadFault);                                                      \
        for (unsigned i = 0; i < (count); ++i)                                                     \
            r[(first) + i] = ReadCodeValue<std::uint64_t>(stackData + o + STACK_WORD * i);         \
        V2_SET_SP(WithLowHalf(sp, top + STACK_WORD * (count)));            \
    } while (0)
// A binary operation whose result is copied to c.
#define V2_FAST_BINARY_MOVE(label, expression)                                                     \
    label : {                                                                                      \
        std::uint64_t& a = r[cur->a];                                                              \
        const std::uint64_t b = r[cur->b];                                                         \
        a = (expression);                                                                          \
        r[cur->c] = a;                                                                             \
        V2_FAST_NEXT(6);                                                                           \
    }
// A register-form load or store from its slot: a the data register, b the base, c the
// index, d the width (bits 0-2), scale (3-4) and a displacement (bit 5), which makes the
// instruction 4 bytes longer than `length`. A fixed width (not -1) is known when decoded.
#define V2_FAST_MEMORY(label, index, store, length, fixedWidth)                                    \
    label : {                                                                                      \
        const Vintre2Slot& d = *cur;                                                               \
        const unsigned width = (fixedWidth) >= 0 ? unsigned(fixedWidth) : d.d & 7u;                \
        const std::uint64_t address = r[d.b] + (index) + std::uint64_t(std::int64_t(d.imm));       \
        if constexpr (store) {                                                                     \
            std::uint8_t* bytes =                                                                  \
                Translate(this, writeWindows, stack, address, WIDTH_SIZE[width]);                  \
            if (!bytes)                                                                            \
                V2_FAST_FAULT(v2StatusWriteFault);                                                 \
            StoreWidth(bytes, width, r[d.a]);                                                      \
        } else {                                                                                   \
            const std::uint8_t* bytes =                                                            \
                Translate(this, readWindows, stack, address, WIDTH_SIZE[width]);                   \
            if (!bytes)                                                                            \
                V2_FAST_FAULT(v2StatusReadFault);                                                  \
            r[d.a] = LoadWidth(bytes, width);                                                      \
        }                                                                                          \
        V2_FAST_NEXT((length) + ((d.d >> 3) & 4));                                                 \
    }
#define V2_TRANSLATE_READ(m) Translate(this, readWindows, stack, m.address, WIDTH_SIZE[m.width])
#define V2_TRANSLATE_WRITE(m) Translate(this, writeWindows, stack, m.address, WIDTH_SIZE[m.width])
#define V2_IN_STACK(m) InWindow(stack, std::uint32_t(m.address), WIDTH_SIZE[m.width])
#define V2_LOAD(name, decode, locate)                                                              \
    op##name : {                                                                                   \
        const MemoryForm m = decode(code + ip, r);                                                 \
        const std::uint8_t* at = locate(m);                                                        \
        if (!at)                                                                                   \
            V2_FAULT(v2StatusReadFault);                                                           \
        r[m.reg] = LoadWidth(at, m.width);                                                         \
        ip += m.length;                                                                            \
        V2_NEXT;                                                                                   \
    }
#define V2_STORE(name, decode, locate)                                                             \
    op##name : {                                                                                   \
        const MemoryForm m = decode(code + ip, r);                                                 \
        std::uint8_t* at = locate(m);                                                              \
        if (!at)                                                                                   \
            V2_FAULT(v2StatusWriteFault);                                                          \
        StoreWidth(at, m.width, r[m.reg]);                                                         \
        ip += m.length;                                                                            \
        V2_NEXT;                                                                                   \
    }

// A register set (b + imm into a, the set imm3 bytes long), then the compare of c with d and
// the cnjump on c, or c := c op d.
#define V2_FAST_SET_COMPARE_JUMP(label, op)                                                        \
    label : {                                                                                      \
        const Vintre2Slot& s = *cur;                                                               \
        const std::uint64_t value = r[s.b] + std::uint64_t(std::int64_t(s.imm));                   \
        r[s.a] = value;                                                                            \
        cur += s.imm3;                                                                             \
        const std::uint64_t x = s.c == s.a ? value : r[s.c];                                       \
        const std::uint64_t y = s.d == s.a ? value : r[s.d];                                       \
        const bool holds = std::int64_t(x) op std::int64_t(y);                                     \
        r[s.c] = Truth(holds);                                                                     \
        if (!holds)                                                                                \
            V2_FAST_JUMP(std::uint32_t(s.imm2));                                                   \
        V2_FAST_NEXT(COMPARE_JUMP_LENGTH);                                                         \
    }
// load.64 a,[bp+imm low half]; move b,a; d := c + imm's high half (a copy or an add
// immediate, imm3 bytes long); then b compared with d, or b := b op d. a, b and d are
// distinct and c is neither a nor b (DecodeSlot sees to it), so each value is known here.
#define V2_LOAD_COPY_SET                                                                           \
    const Vintre2Slot& s = *cur;                                                                   \
    std::uint64_t value;                                                                           \
    {                                                                                              \
        V2_FRAME_OFFSET(o, std::int16_t(s.imm & 0xFFFF), v2StatusReadFault)                         \
        value = ReadCodeValue<std::uint64_t>(stackData + o);                                       \
    }                                                                                              \
    const std::uint64_t set = r[s.c] + std::uint64_t(std::int64_t(s.imm >> 16));                   \
    r[s.a] = value;                                                                                \
    r[s.d] = set;                                                                                  \
    cur += FRAME_ACCESS_LENGTH + 3 + s.imm3;
// A loop's condition's two locals: the first loaded into a (displacement in imm's low half)
// and copied to b (`copied`: the copy's value), the other loaded into d (the high half).
#define V2_LOAD_CONDITION_LOCALS(copied)                                                           \
    const Vintre2Slot& s = *cur;                                                                   \
    std::uint64_t value, copy, other;                                                              \
    {                                                                                              \
        V2_FRAME_OFFSET(o, std::int16_t(s.imm & 0xFFFF), v2StatusReadFault)                         \
        value = ReadCodeValue<std::uint64_t>(stackData + o);                                       \
    }                                                                                              \
    r[s.a] = value;                                                                                \
    copy = (copied);                                                                               \
    r[s.b] = copy;                                                                                 \
    cur += FRAME_ACCESS_LENGTH + 3;                                                                \
    {                                                                                              \
        V2_FRAME_OFFSET(o, std::int16_t(s.imm >> 16), v2StatusReadFault)                            \
        other = ReadCodeValue<std::uint64_t>(stackData + o);                                       \
    }                                                                                              \
    r[s.d] = other;                                                                                \
    cur += FRAME_ACCESS_LENGTH;
// A loop's condition in its usual shape: load.64 a; move b,a; load.64 d; compare b with d
// and cnjump on b, with a, b and d distinct (V2_FAST_LOAD_MOVE_LOAD_COMPARE_JUMP is the
// general form).
#define V2_FAST_LOAD_COPY_LOAD_COMPARE_JUMP(label, op)                                             \
    label : {                                                                                      \
        V2_LOAD_CONDITION_LOCALS(value)                                                            \
        const bool holds = std::int64_t(copy) op std::int64_t(other);                              \
        r[s.b] = Truth(holds);                                                                     \
        if (!holds)                                                                                \
            V2_FAST_JUMP(std::uint32_t(s.imm2));                                                   \
        V2_FAST_NEXT(COMPARE_JUMP_LENGTH);                                                         \
    }
#define V2_FAST_LOAD_COPY_SET_COMPARE_JUMP(label, op)                                              \
    label : {                                                                                      \
        V2_LOAD_COPY_SET                                                                           \
        const bool holds = std::int64_t(value) op std::int64_t(set);                               \
        r[s.b] = Truth(holds);                                                                     \
        if (!holds)                                                                                \
            V2_FAST_JUMP(std::uint32_t(s.imm2));                                                   \
        V2_FAST_NEXT(COMPARE_JUMP_LENGTH);                                                         \
    }
#define V2_FAST_LOAD_COPY_SET_OPERATION(name, expression)                                          \
    fastFrameLoadCopySet##name##At : {                                                             \
        V2_LOAD_COPY_SET                                                                           \
        const std::uint64_t a = value, b = set;                                                    \
        r[s.b] = (expression);                                                                     \
        V2_FAST_NEXT(3);                                                                           \
    }
#define V2_FAST_SET_OPERATION(name, expression)                                                    \
    fastSet##name##At : {                                                                          \
        const Vintre2Slot& s = *cur;                                                               \
        const std::uint64_t value = r[s.b] + std::uint64_t(std::int64_t(s.imm));                   \
        r[s.a] = value;                                                                            \
        const std::uint64_t a = s.c == s.a ? value : r[s.c];                                       \
        const std::uint64_t b = s.d == s.a ? value : r[s.d];                                       \
        r[s.c] = (expression);                                                                     \
        V2_FAST_NEXT(s.imm3 + 3);                                                                  \
    }
// A local loaded into a and copied from c to b, the other local loaded into d, then the
// compare (registers in imm3's low bytes) and the cnjump on its result. imm holds both
// displacements, half a word each.
#define V2_FAST_LOAD_MOVE_LOAD_COMPARE_JUMP(label, op)                                             \
    label : {                                                                                      \
        V2_LOAD_CONDITION_LOCALS(s.c == s.a ? value : r[s.c])                                      \
        const unsigned left = s.imm3 & 0xFF, right = (s.imm3 >> 8) & 0xFF;                         \
        const std::uint64_t x = left == s.d ? other : left == s.b ? copy : r[left];                 \
        const std::uint64_t y = right == s.d ? other : right == s.b ? copy : r[right];              \
        const bool holds = std::int64_t(x) op std::int64_t(y);                                     \
        r[left] = Truth(holds);                                                                    \
        if (!holds)                                                                                \
            V2_FAST_JUMP(std::uint32_t(s.imm2));                                                   \
        V2_FAST_NEXT(COMPARE_JUMP_LENGTH);                                                         \
    }

// A local loaded into a, a := a op b, and a copied to c.
#define V2_FAST_FRAME_LOAD_OPERATION_MOVE(name, expression)                                        \
    fastFrameLoad##name##MoveAt : {                                                                \
        const Vintre2Slot& s = *cur;                                                               \
        V2_FRAME_OFFSET(o, s.imm, v2StatusReadFault)                                               \
        const std::uint64_t a = ReadCodeValue<std::uint64_t>(stackData + o);                       \
        r[s.a] = a;                                                                                \
        const std::uint64_t b = s.b == s.a ? a : r[s.b];                                           \
        const std::uint64_t result = (expression);                                                 \
        r[s.a] = result;                                                                           \
        r[s.c] = result;                                                                           \
        V2_FAST_NEXT(FRAME_ACCESS_LENGTH + 6);                                                     \
    }

// Both loops sit in the machine's pinned group (placed by the explicit instantiations at the
// end of this file: the compiler takes no section on the template itself), the switch loop
// after a 32-byte filler that starts a 64-byte line, so it starts half way into a line.
// Where it starts against the line moves its dispatch jumps and handlers across line
// boundaries: measured, half way in is about 20 % faster on the integer-add loop than at the
// start of a line or 16 bytes past the middle, with the same instructions. The filler is
// never run.
asm(".pushsection .text.sorted.zunhot.60,\"ax\",@progbits\n"
    ".p2align 6\n"
    ".skip 32, 0xcc\n"
    ".popsection\n");

template <bool Table> std::uint32_t Vintre2Processor::RunLoop() {
    static void* const labels[256] = {
        V2_SIXTEEN(opLeftNaked) V2_SIXTEEN(opLeftNaked) V2_SIXTEEN(opLeftNaked)
            V2_SIXTEEN(opLeftNaked) V2_SIXTEEN(opLeftNaked) V2_SIXTEEN(opLeftNaked)
                V2_SIXTEEN(opLeftNaked) V2_SIXTEEN(opLeftNaked) VINTRE2_OPCODES(V2_LABEL)
                    V2_SIXTEEN(opUndefined) V2_SIXTEEN(opUndefined)};
    const std::uint8_t* const code = codeBase;
    std::uint64_t* const r = registers;
    std::uint32_t ip = this->ip;
    std::uint64_t budget = branchBudget;
    std::uint64_t sp = r[v2StackPointer], bp = r[v2FramePointer];
    static void* const fast[fastCount] = {&&fastMoveAt,
                                          &&fastAddAt,
                                          &&fastSubAt,
                                          &&fastMulAt,
                                          &&fastAndAt,
                                          &&fastOrAt,
                                          &&fastXorAt,
                                          &&fastCmpNeAt,
                                          &&fastCmpEqAt,
                                          &&fastCmpLtAt,
                                          &&fastCmpLeAt,
                                          &&fastCmpGtAt,
                                          &&fastCmpGeAt,
                                          &&fastAddImmediateAt,
                                          &&fastFrameLoad64At,
                                          &&fastFrameStore64At,
                                          &&fastLoadBasedAt,
                                          &&fastLoadIndexedAt,
                                          &&fastStoreBasedAt,
                                          &&fastStoreIndexedAt,
                                          &&fastJumpAt,
                                          &&fastJumpClearAt,
                                          &&fastJumpSetAt,
                                          &&fastCallAt,
                                          &&fastPushAt,
                                          &&fastPopAt,
                                          &&fastAddStackAt,
                                          &&fastPushOneAt,
                                          &&fastPopOneAt,
                                          &&fastReturnAt,
                                          &&fastCallRegisterAt,
                                          &&fastFrameLoad64MoveAt,
                                          &&fastCmpNeJumpClearAt,
                                          &&fastCmpEqJumpClearAt,
                                          &&fastCmpLtJumpClearAt,
                                          &&fastCmpLeJumpClearAt,
                                          &&fastCmpGtJumpClearAt,
                                          &&fastCmpGeJumpClearAt,
                                          &&fastFrameLoad64PairAt,
                                          &&fastFrameStore64PairAt,
                                          &&fastFrameStore64JumpAt,
                                          &&fastFrameStore64PairJumpAt,
                                          &&fastAddMoveAt,
                                          &&fastSubMoveAt,
                                          &&fastMulMoveAt,
                                          &&fastAndMoveAt,
                                          &&fastOrMoveAt,
                                          &&fastXorMoveAt,
                                          &&fastLoadCmpNeJumpClearAt,
                                          &&fastLoadCmpEqJumpClearAt,
                                          &&fastLoadCmpLtJumpClearAt,
                                          &&fastLoadCmpLeJumpClearAt,
                                          &&fastLoadCmpGtJumpClearAt,
                                          &&fastLoadCmpGeJumpClearAt,
                                          &&fastEnterAt,
                                          &&fastLeaveReturnAt,
                                          &&fastPushTwoAt,
                                          &&fastLoadPairAddMoveAt,
                                          &&fastLoadPairSubMoveAt,
                                          &&fastLoadPairMulMoveAt,
                                          &&fastLoadPairAndMoveAt,
                                          &&fastLoadPairOrMoveAt,
                                          &&fastLoadPairXorMoveAt,
                                          &&fastAddStackJumpAt,
                                          &&fastPushCallRegisterAt,
                                          &&fastLoadBased64At,
                                          &&fastLoadIndexed64At,
                                          &&fastStoreBased64At,
                                          &&fastStoreIndexed64At,
                                          &&fastMoveLeaveReturnAt,
                                          &&fastFrameStoreLoadMoveAt,
                                          &&fastFrameLoadAddImmediateAt,
                                          &&fastPushCallAt,
                                          &&fastAddStackMoveAt,
                                          &&fastSetCmpNeJumpClearAt,
                                          &&fastSetCmpEqJumpClearAt,
                                          &&fastSetCmpLtJumpClearAt,
                                          &&fastSetCmpLeJumpClearAt,
                                          &&fastSetCmpGtJumpClearAt,
                                          &&fastSetCmpGeJumpClearAt,
                                          &&fastSetAddAt,
                                          &&fastSetSubAt,
                                          &&fastSetMulAt,
                                          &&fastSetAndAt,
                                          &&fastSetOrAt,
                                          &&fastSetXorAt,
                                          &&fastPushTwoCallAt,
                                          &&fastAddStackPopAt,
                                          &&fastMoveMoveLeaveReturnAt,
                                          &&fastFrameLoadLoad64At,
                                          &&fastStore64ReloadAt,
                                          &&fastLoadIndexedLoad64At,
                                          &&fastFrameLoadMoveLoadCmpNeJumpClearAt,
                                          &&fastFrameLoadMoveLoadCmpEqJumpClearAt,
                                          &&fastFrameLoadMoveLoadCmpLtJumpClearAt,
                                          &&fastFrameLoadMoveLoadCmpLeJumpClearAt,
                                          &&fastFrameLoadMoveLoadCmpGtJumpClearAt,
                                          &&fastFrameLoadMoveLoadCmpGeJumpClearAt,
                                          &&fastFrameLoadAddMoveAt,
                                          &&fastFrameLoadSubMoveAt,
                                          &&fastFrameLoadMulMoveAt,
                                          &&fastFrameLoadAndMoveAt,
                                          &&fastFrameLoadOrMoveAt,
                                          &&fastFrameLoadXorMoveAt,
                                          &&fastAddImmediateStoreJumpAt,
                                          &&fastAddImmediateStorePairJumpAt,
                                          &&fastFrameLoadCopyLoadCmpNeJumpClearAt,
                                          &&fastFrameLoadCopyLoadCmpEqJumpClearAt,
                                          &&fastFrameLoadCopyLoadCmpLtJumpClearAt,
                                          &&fastFrameLoadCopyLoadCmpLeJumpClearAt,
                                          &&fastFrameLoadCopyLoadCmpGtJumpClearAt,
                                          &&fastFrameLoadCopyLoadCmpGeJumpClearAt,
                                          &&fastFrameLoadCopySetCmpNeJumpClearAt,
                                          &&fastFrameLoadCopySetCmpEqJumpClearAt,
                                          &&fastFrameLoadCopySetCmpLtJumpClearAt,
                                          &&fastFrameLoadCopySetCmpLeJumpClearAt,
                                          &&fastFrameLoadCopySetCmpGtJumpClearAt,
                                          &&fastFrameLoadCopySetCmpGeJumpClearAt,
                                          &&fastFrameLoadCopySetAddAt,
                                          &&fastFrameLoadCopySetSubAt,
                                          &&fastFrameLoadCopySetMulAt,
                                          &&fastFrameLoadCopySetAndAt,
                                          &&fastFrameLoadCopySetOrAt,
                                          &&fastFrameLoadCopySetXorAt};
    // The stack block moves only while no run loop runs.
    const ZUNMemoryBlock stack = stackWindow;
    const std::uint32_t stackBase = std::uint32_t(stack.baseAddress);
    const std::uint64_t stackSize = stack.size;
    std::uint8_t* const stackData = static_cast<std::uint8_t*>(stack.data);
    Vintre2Slot* slots = nullptr;
    Vintre2Slot* cur = nullptr;
    // A function exit's registers and the length of its pop, for the shared exit.
    unsigned exitRegisters = 0, exitPopLength = 0;
    // A push-and-call's target and the length of its call, for the shared tail.
    std::uint32_t callTarget = 0, callLength = 0;
    if (!code || ip >= codeSize)
        V2_FAULT(v2StatusBadPosition);
    if constexpr (Table) {
        // One slot per code byte (and the padding behind), each decoded when first reached.
        const std::size_t count = std::size_t(codeSize) + VINTRE2_CODE_PADDING;
        if (decoded.size() != count)
            decoded.assign(count, Vintre2Slot{&&opDecode, 0, 0, 0, 0, 0, 0, 0});
        slots = decoded.data();
        cur = slots + ip;
        goto * cur->handler;
    }

dispatch:
    __attribute__((unused));
    switch (code[ip]) {
        VINTRE2_OPCODES(V2_CASE)
    default:
        if (code[ip] < 0x80)
            goto opLeftNaked;
        goto opUndefined;
    }

opLeftNaked:
    V2_FAULT(v2StatusLeftNaked);
opUndefined:
    V2_FAULT(v2StatusUndefined);

    V2_LOAD(Load80, DecodeRegisterForm<0x80>, V2_TRANSLATE_READ)
    V2_LOAD(Load81, DecodeRegisterForm<0x81>, V2_TRANSLATE_READ)
    V2_LOAD(Load82, DecodeRegisterForm<0x82>, V2_TRANSLATE_READ)
    V2_LOAD(Load83, DecodeRegisterForm<0x83>, V2_TRANSLATE_READ)
    V2_STORE(Store84, DecodeRegisterForm<0x84>, V2_TRANSLATE_WRITE)
    V2_STORE(Store85, DecodeRegisterForm<0x85>, V2_TRANSLATE_WRITE)
    V2_STORE(Store86, DecodeRegisterForm<0x86>, V2_TRANSLATE_WRITE)
    V2_STORE(Store87, DecodeRegisterForm<0x87>, V2_TRANSLATE_WRITE)
    V2_LOAD(Load88, DecodeFrameForm<0x88>, V2_IN_STACK)
    V2_LOAD(Load89, DecodeFrameForm<0x89>, V2_IN_STACK)
    V2_STORE(Store8A, DecodeFrameForm<0x8A>, V2_IN_STACK)
    V2_STORE(Store8B, DecodeFrameForm<0x8B>, V2_IN_STACK)

opMove:
    r[code[ip + 1]] = r[code[ip + 2]];
    ip += 3;
    V2_NEXT;
opToInteger:
    r[code[ip + 1]] = std::uint64_t(ZUNReal::RoundToInteger(AsReal(r[code[ip + 2]])));
    ip += 3;
    V2_NEXT;
opToReal:
    r[code[ip + 1]] = RealBits(double(std::int64_t(r[code[ip + 2]])));
    ip += 3;
    V2_NEXT;
    V2_SHIFT_BY(SrlBy, ShiftRightLogical)
    V2_SHIFT_BY(SraBy, ShiftRightArithmetic)
    V2_SHIFT_BY(SllBy, ShiftLeft)
opAddImmediate:
    r[code[ip + 1]] =
        r[code[ip + 2]] + std::uint64_t(std::int64_t(ReadCodeValue<std::int32_t>(code + ip + 3)));
    ip += 7;
    V2_NEXT;
opMulImmediate:
    r[code[ip + 1]] =
        r[code[ip + 2]] * std::uint64_t(std::int64_t(ReadCodeValue<std::int32_t>(code + ip + 3)));
    ip += 7;
    V2_NEXT;
opAddStack:
    r[v2StackPointer] = WithLowHalf(r[v2StackPointer],
                                    std::uint32_t(r[v2StackPointer]) +
                                        std::uint32_t(ReadCodeValue<std::int32_t>(code + ip + 1)));
    ip += 5;
    V2_NEXT;
opMoveImmediate:
    r[code[ip + 1]] = ReadCodeValue<std::uint64_t>(code + ip + 2);
    ip += 10;
    V2_NEXT;
    V2_UNARY(Negate, 0 - a)
    V2_UNARY(Not, ~a)
    V2_UNARY(RealNegate, a ^ (std::uint64_t(1) << 63))

    V2_BINARY(Add, a + b)
    V2_BINARY(Sub, a - b)
    V2_BINARY(Mul, a * b)
opDiv:
opMod : {
    const bool remainder = code[ip] == v2Modulo;
    std::uint64_t& a = r[code[ip + 1]];
    const std::int64_t b = std::int64_t(r[code[ip + 2]]);
    ip += 3;
    if (b == 0)
        V2_FAULT(v2StatusDivideByZero);
    // The most negative value over -1 is itself, its remainder 0.
    if (b == -1)
        a = remainder ? 0 : 0 - a;
    else
        a = std::uint64_t(remainder ? std::int64_t(a) % b : std::int64_t(a) / b);
    V2_NEXT;
}
    V2_BINARY(And, a & b)
    V2_BINARY(Or, a | b)
    V2_BINARY(Xor, a ^ b)
    V2_BINARY(Srl, ShiftRightLogical(a, unsigned(b & 0xFF)))
    V2_BINARY(Sra, ShiftRightArithmetic(a, unsigned(b & 0xFF)))
    V2_BINARY(Sll, ShiftLeft(a, unsigned(b & 0xFF)))
    V2_REAL_BINARY(RealAdd, +)
    V2_REAL_BINARY(RealSub, -)
    V2_REAL_BINARY(RealMul, *)
    V2_REAL_BINARY(RealDiv, /)
    V2_COMPARE(CmpNe, !=)
    V2_COMPARE(CmpEq, ==)
    V2_COMPARE(CmpLt, <)
    V2_COMPARE(CmpLe, <=)
    V2_COMPARE(CmpGt, >)
    V2_COMPARE(CmpGe, >=)
    V2_REAL_COMPARE(RealCmpNe, !=)
    V2_REAL_COMPARE(RealCmpEq, ==)
    V2_REAL_COMPARE(RealCmpLt, <)
    V2_REAL_COMPARE(RealCmpLe, <=)
    V2_REAL_COMPARE(RealCmpGt, >)
    V2_REAL_COMPARE(RealCmpGe, >=)

opJump:
    V2_GO(ip + 5 + std::uint32_t(ReadCodeValue<std::int32_t>(code + ip + 1)));
opJumpRegister:
    V2_GO(std::uint32_t(r[code[ip + 1]]));
opJumpWhenClear:
opJumpWhenSet : {
    const bool set = r[code[ip + 1]] & 1;
    if (set == (code[ip] == v2JumpWhenSet))
        V2_GO(ip + 6 + std::uint32_t(ReadCodeValue<std::int32_t>(code + ip + 2)));
    ip += 6;
    V2_NEXT;
}
opCall:
opCallRegister : {
    const bool viaRegister = code[ip] == v2CallRegister;
    const std::uint64_t target =
        viaRegister ? r[code[ip + 1]]
                    : (std::uint64_t(codeSegment) << 32) |
                          std::uint32_t(ReadCodeValue<std::int32_t>(code + ip + 1));
    const std::uint32_t segment = std::uint32_t(target >> 32);
    if (segment == codeSegment && std::uint32_t(target) >= codeSize)
        V2_FAULT(v2StatusBadPosition);
    const std::uint32_t top = std::uint32_t(r[v2StackPointer]) - STACK_WORD;
    std::uint8_t* at = InWindow(stack, top, STACK_WORD);
    if (!at)
        V2_FAULT(v2StatusStackFull);
    WriteWord(at, (std::uint64_t(codeSegment) << 32) | (ip + (viaRegister ? 2 : 5)));
    r[v2StackPointer] = WithLowHalf(r[v2StackPointer], top);
    ip = std::uint32_t(target);
    if (segment != codeSegment) {
        codeSegment = segment;
        V2_FAULT(v2StatusSegmentChanged);
    }
    V2_BRANCHED;
}
opSystemCall:
    syscallIndex = std::uint32_t(ReadCodeValue<std::int32_t>(code + ip + 1));
    ip += 5;
    V2_FAULT(v2StatusSystemCall);
opReturn : {
    const std::uint32_t top = std::uint32_t(r[v2StackPointer]);
    const std::uint8_t* at = InWindow(stack, top, STACK_WORD);
    if (!at)
        V2_FAULT(v2StatusReadFault);
    const std::uint64_t target = ReadCodeValue<std::uint64_t>(at);
    const std::uint32_t segment = std::uint32_t(target >> 32);
    if (segment == codeSegment && std::uint32_t(target) >= codeSize)
        V2_FAULT(v2StatusBadPosition);
    r[v2StackPointer] = WithLowHalf(r[v2StackPointer], top + STACK_WORD);
    ip = std::uint32_t(target);
    if (segment != codeSegment) {
        codeSegment = segment;
        V2_FAULT(v2StatusSegmentChanged);
    }
    V2_BRANCHED;
}
opPush:
opPushRange : {
    const bool range = code[ip] == v2PushRange;
    const unsigned first = code[ip + 1];
    const unsigned count = range ? code[ip + 2] : 1;
    if (first + count > VINTRE2_REGISTER_COUNT)
        V2_FAULT(v2StatusUndefined);
    const std::uint32_t top = std::uint32_t(r[v2StackPointer]) - STACK_WORD * count;
    std::uint8_t* at = InWindow(stack, top, STACK_WORD * count);
    if (!at)
        V2_FAULT(v2StatusStackFull);
    for (unsigned i = 0; i < count; ++i)
        WriteWord(at + STACK_WORD * i, r[first + i]);
    r[v2StackPointer] = WithLowHalf(r[v2StackPointer], top);
    ip += range ? 3 : 2;
    V2_NEXT;
}
opPop:
opPopRange : {
    const bool range = code[ip] == v2PopRange;
    const unsigned first = code[ip + 1];
    const unsigned count = range ? code[ip + 2] : 1;
    if (first + count > VINTRE2_REGISTER_COUNT)
        V2_FAULT(v2StatusUndefined);
    const std::uint32_t top = std::uint32_t(r[v2StackPointer]);
    const std::uint8_t* at = InWindow(stack, top, STACK_WORD * count);
    if (!at)
        V2_FAULT(v2StatusReadFault);
    for (unsigned i = 0; i < count; ++i)
        r[first + i] = ReadCodeValue<std::uint64_t>(at + STACK_WORD * i);
    r[v2StackPointer] = WithLowHalf(r[v2StackPointer], top + STACK_WORD * count);
    ip += range ? 3 : 2;
    V2_NEXT;
}

opDecode:
    __attribute__((unused));
    ip = std::uint32_t(cur - slots);
    DecodeSlot(*cur, code, ip, codeSize, &&opGeneral, fast);
    goto * cur->handler;

    // The dispatch-ready forms: operands from the slot, lengths known.
fastMoveAt:
    r[cur->a] = r[cur->b];
    V2_FAST_NEXT(3);
    V2_INTEGER_OPERATIONS(V2_FAST_OPERATION)
    V2_FAST_BINARY(fastCmpNeAt, Truth(std::int64_t(a) != std::int64_t(b)))
    V2_FAST_BINARY(fastCmpEqAt, Truth(std::int64_t(a) == std::int64_t(b)))
    V2_FAST_BINARY(fastCmpLtAt, Truth(std::int64_t(a) < std::int64_t(b)))
    V2_FAST_BINARY(fastCmpLeAt, Truth(std::int64_t(a) <= std::int64_t(b)))
    V2_FAST_BINARY(fastCmpGtAt, Truth(std::int64_t(a) > std::int64_t(b)))
    V2_FAST_BINARY(fastCmpGeAt, Truth(std::int64_t(a) >= std::int64_t(b)))
fastAddImmediateAt:
    r[cur->a] = r[cur->b] + std::uint64_t(std::int64_t(cur->imm));
    V2_FAST_NEXT(7);
fastFrameLoad64At : {
    const std::uint32_t o = std::uint32_t(bp) + std::uint32_t(cur->imm) - stackBase;
    if (__builtin_expect(std::uint64_t(o) + STACK_WORD > stackSize, 0))
        V2_FAST_FAULT(v2StatusReadFault);
    r[cur->a] = ReadCodeValue<std::uint64_t>(stackData + o);
    V2_FAST_NEXT(7);
}
fastFrameLoad64MoveAt : {
    const std::uint32_t o = std::uint32_t(bp) + std::uint32_t(cur->imm) - stackBase;
    if (__builtin_expect(std::uint64_t(o) + STACK_WORD > stackSize, 0))
        V2_FAST_FAULT(v2StatusReadFault);
    // The value copied straight on when the copy reads it, not through the register file.
    const std::uint64_t value = ReadCodeValue<std::uint64_t>(stackData + o);
    r[cur->a] = value;
    r[cur->b] = cur->c == cur->a ? value : r[cur->c];
    V2_FAST_NEXT(10);
}
    V2_FAST_COMPARE_JUMP(fastCmpNeJumpClearAt, !=)
    V2_FAST_COMPARE_JUMP(fastCmpEqJumpClearAt, ==)
    V2_FAST_COMPARE_JUMP(fastCmpLtJumpClearAt, <)
    V2_FAST_COMPARE_JUMP(fastCmpLeJumpClearAt, <=)
    V2_FAST_COMPARE_JUMP(fastCmpGtJumpClearAt, >)
    V2_FAST_COMPARE_JUMP(fastCmpGeJumpClearAt, >=)
    V2_FAST_LOAD_COMPARE_JUMP(fastLoadCmpNeJumpClearAt, !=)
    V2_FAST_LOAD_COMPARE_JUMP(fastLoadCmpEqJumpClearAt, ==)
    V2_FAST_LOAD_COMPARE_JUMP(fastLoadCmpLtJumpClearAt, <)
    V2_FAST_LOAD_COMPARE_JUMP(fastLoadCmpLeJumpClearAt, <=)
    V2_FAST_LOAD_COMPARE_JUMP(fastLoadCmpGtJumpClearAt, >)
    V2_FAST_LOAD_COMPARE_JUMP(fastLoadCmpGeJumpClearAt, >=)
    V2_INTEGER_OPERATIONS(V2_FAST_LOAD_PAIR_OPERATION_MOVE)
    V2_INTEGER_OPERATIONS(V2_FAST_OPERATION_MOVE)
fastFrameLoad64PairAt : {
    const Vintre2Slot& s = *cur;
    {
        V2_FRAME_OFFSET(o, s.imm, v2StatusReadFault)
        r[s.a] = ReadCodeValue<std::uint64_t>(stackData + o);
    }
    cur += FRAME_ACCESS_LENGTH;
    V2_FRAME_OFFSET(o, s.imm2, v2StatusReadFault)
    r[s.b] = ReadCodeValue<std::uint64_t>(stackData + o);
    V2_FAST_NEXT(FRAME_ACCESS_LENGTH);
}
fastFrameStore64PairAt:
fastFrameStore64PairJumpAt : {
    const Vintre2Slot& s = *cur;
    {
        V2_FRAME_OFFSET(o, s.imm, v2StatusWriteFault)
        WriteWord(stackData + o, r[s.a]);
    }
    cur += FRAME_ACCESS_LENGTH;
    V2_FRAME_OFFSET(o, s.imm2, v2StatusWriteFault)
    WriteWord(stackData + o, r[s.b]);
    cur += FRAME_ACCESS_LENGTH;
    // c marks the jump behind (the two labels may share an address).
    if (s.c)
        V2_FAST_JUMP(std::uint32_t(s.imm3));
    goto * cur->handler;
}
fastFrameStore64JumpAt : {
    const Vintre2Slot& s = *cur;
    V2_FRAME_OFFSET(o, s.imm, v2StatusWriteFault)
    WriteWord(stackData + o, r[s.a]);
    cur += FRAME_ACCESS_LENGTH;
    V2_FAST_JUMP(std::uint32_t(s.imm2));
}
fastEnterAt : {
    // push bp (b registers from bp); move bp,sp; add.sp imm when c is set.
    const Vintre2Slot& s = *cur;
    const std::uint32_t top = std::uint32_t(sp) - STACK_WORD * s.b;
    const std::uint32_t o = top - stackBase;
    if (__builtin_expect(std::uint64_t(o) + STACK_WORD * s.b > stackSize, 0))
        V2_FAST_FAULT(v2StatusStackFull);
    WriteWord(stackData + o, bp);
    if (s.b > 1)
        WriteWord(stackData + o + STACK_WORD, r[v2FramePointer + 1]);
    V2_SET_SP(WithLowHalf(sp, top));
    V2_SET_BP(sp);
    if (s.c)
        V2_SET_SP(WithLowHalf(sp, std::uint32_t(sp) + std::uint32_t(s.imm)));
    V2_FAST_NEXT(s.d);
}
fastLeaveReturnAt:
    // move sp,bp; pop bp (b registers from bp, the pop d bytes long); then the return.
    exitRegisters = cur->b;
    exitPopLength = cur->d;
    goto exitFrame;
fastMoveLeaveReturnAt:
    // move a,c; then the exit as above.
    r[cur->a] = r[cur->c];
    exitRegisters = cur->b;
    exitPopLength = cur->d;
    cur += 3;
exitFrame : {
    V2_SET_SP(bp);
    cur += 3;
    {
        // bp (and tp) popped, bp straight into its host copy.
        const std::uint32_t top = std::uint32_t(sp);
        const std::uint32_t o = top - stackBase;
        if (__builtin_expect(std::uint64_t(o) + STACK_WORD * exitRegisters > stackSize, 0))
            V2_FAST_FAULT(v2StatusReadFault);
        const std::uint64_t saved = ReadCodeValue<std::uint64_t>(stackData + o);
        if (exitRegisters > 1)
            r[v2FramePointer + 1] = ReadCodeValue<std::uint64_t>(stackData + o + STACK_WORD);
        V2_SET_BP(saved);
        V2_SET_SP(WithLowHalf(sp, top + STACK_WORD * exitRegisters));
    }
    cur += exitPopLength;
    goto fastReturnAt;
}
fastFrameStoreLoadMoveAt : {
    // store.64 [bp+imm],a; load.64 b,[bp+imm2]; move c,d.
    const Vintre2Slot& s = *cur;
    const std::uint64_t stored = r[s.a];
    {
        V2_FRAME_OFFSET(o, s.imm, v2StatusWriteFault)
        WriteWord(stackData + o, stored);
    }
    cur += FRAME_ACCESS_LENGTH;
    V2_FRAME_OFFSET(o, s.imm2, v2StatusReadFault)
    const std::uint64_t value = ReadCodeValue<std::uint64_t>(stackData + o);
    r[s.b] = value;
    r[s.c] = s.d == s.b ? value : r[s.d];
    V2_FAST_NEXT(FRAME_ACCESS_LENGTH + 3);
}
fastFrameLoadAddImmediateAt : {
    // load.64 a,[bp+imm]; add b,c,imm2.
    const Vintre2Slot& s = *cur;
    V2_FRAME_OFFSET(o, s.imm, v2StatusReadFault)
    const std::uint64_t value = ReadCodeValue<std::uint64_t>(stackData + o);
    r[s.a] = value;
    r[s.b] = (s.c == s.a ? value : r[s.c]) + std::uint64_t(std::int64_t(s.imm2));
    V2_FAST_NEXT(FRAME_ACCESS_LENGTH + 7);
}
fastAddStackMoveAt:
    V2_SET_SP(WithLowHalf(sp, std::uint32_t(sp) + std::uint32_t(cur->imm)));
    r[cur->a] = r[cur->b];
    V2_FAST_NEXT(5 + 3);
fastPushCallAt:
    // push a; call imm (a position in the code, checked when decoded).
    callTarget = std::uint32_t(cur->imm);
    callLength = 5;
    goto pushAndCall;
fastAddStackJumpAt : {
    const Vintre2Slot& s = *cur;
    V2_SET_SP(WithLowHalf(sp, std::uint32_t(sp) + std::uint32_t(s.imm)));
    cur += 5;
    V2_FAST_JUMP(std::uint32_t(s.imm2));
}
fastPushCallRegisterAt : {
    // push a; call b, when b holds a position in the code; anything else goes the general way.
    const std::uint64_t target = r[cur->b];
    if (__builtin_expect(
            std::uint32_t(target >> 32) != codeSegment || std::uint32_t(target) >= codeSize, 0))
        goto opGeneral;
    callTarget = std::uint32_t(target);
    callLength = 2;
    goto pushAndCall;
}
pushAndCall : {
    // The push of a and the call of callTarget, whose instruction is callLength bytes long.
    const Vintre2Slot& s = *cur;
    const std::uint32_t call = std::uint32_t(cur - slots) + s.d;
    V2_PUSH_TWO(r[s.a], (std::uint64_t(codeSegment) << 32) | (call + callLength));
    cur = slots + call;
    V2_FAST_BRANCHED(callTarget);
}
fastPushTwoAt : {
    const Vintre2Slot& s = *cur;
    V2_PUSH_TWO(r[s.a], r[s.b]);
    V2_FAST_NEXT(s.d);
}
fastFrameStore64At : {
    const std::uint32_t o = std::uint32_t(bp) + std::uint32_t(cur->imm) - stackBase;
    if (__builtin_expect(std::uint64_t(o) + STACK_WORD > stackSize, 0))
        V2_FAST_FAULT(v2StatusWriteFault);
    WriteWord(stackData + o, r[cur->a]);
    V2_FAST_NEXT(7);
}
    V2_FAST_MEMORY(fastLoadBasedAt, 0, false, 3, -1)
    V2_FAST_MEMORY(fastLoadIndexedAt, r[d.c] << ((d.d >> 3) & 3), false, 4, -1)
    V2_FAST_MEMORY(fastStoreBasedAt, 0, true, 3, -1)
    V2_FAST_MEMORY(fastStoreIndexedAt, r[d.c] << ((d.d >> 3) & 3), true, 4, -1)
    V2_FAST_MEMORY(fastLoadBased64At, 0, false, 3, int(width64))
    V2_FAST_MEMORY(fastLoadIndexed64At, r[d.c] << ((d.d >> 3) & 3), false, 4, int(width64))
    V2_FAST_MEMORY(fastStoreBased64At, 0, true, 3, int(width64))
    V2_FAST_MEMORY(fastStoreIndexed64At, r[d.c] << ((d.d >> 3) & 3), true, 4, int(width64))
fastJumpAt:
    V2_FAST_JUMP(std::uint32_t(cur->imm));
fastJumpClearAt:
    if (!(r[cur->a] & 1))
        V2_FAST_JUMP(std::uint32_t(cur->imm));
    V2_FAST_NEXT(6);
fastJumpSetAt:
    if (r[cur->a] & 1)
        V2_FAST_JUMP(std::uint32_t(cur->imm));
    V2_FAST_NEXT(6);
fastCallAt : {
    const std::uint32_t top = std::uint32_t(sp) - STACK_WORD;
    const std::uint32_t o = top - stackBase;
    if (__builtin_expect(std::uint64_t(o) + STACK_WORD > stackSize, 0))
        V2_FAST_FAULT(v2StatusStackFull);
    WriteWord(stackData + o, (std::uint64_t(codeSegment) << 32) | (std::uint32_t(cur - slots) + 5));
    V2_SET_SP(WithLowHalf(sp, top));
    V2_FAST_BRANCHED(std::uint32_t(cur->imm));
}
fastPushAt : {
    const unsigned first = cur->a, count = cur->b;
    if (first + count > VINTRE2_REGISTER_COUNT)
        V2_FAST_FAULT(v2StatusUndefined);
    const std::uint32_t top = std::uint32_t(sp) - STACK_WORD * count;
    const std::uint32_t o = top - stackBase;
    if (__builtin_expect(std::uint64_t(o) + STACK_WORD * count > stackSize, 0))
        V2_FAST_FAULT(v2StatusStackFull);
    for (unsigned i = 0; i < count; ++i)
        WriteWord(stackData + o + STACK_WORD * i, r[first + i]);
    V2_SET_SP(WithLowHalf(sp, top));
    V2_FAST_NEXT(cur->d);
}
fastPopAt : {
    const unsigned first = cur->a, count = cur->b;
    if (first + count > VINTRE2_REGISTER_COUNT)
        V2_FAST_FAULT(v2StatusUndefined);
    V2_POP_REGISTERS(first, count);
    V2_FAST_NEXT(cur->d);
}
fastAddStackAt:
    V2_SET_SP(WithLowHalf(sp, std::uint32_t(sp) + std::uint32_t(cur->imm)));
    V2_FAST_NEXT(5);
fastPushOneAt : {
    const std::uint32_t top = std::uint32_t(sp) - STACK_WORD;
    const std::uint32_t o = top - stackBase;
    if (__builtin_expect(std::uint64_t(o) + STACK_WORD > stackSize, 0))
        V2_FAST_FAULT(v2StatusStackFull);
    WriteWord(stackData + o, r[cur->a]);
    V2_SET_SP(WithLowHalf(sp, top));
    V2_FAST_NEXT(cur->d);
}
fastPopOneAt : {
    const std::uint32_t top = std::uint32_t(sp);
    const std::uint32_t o = top - stackBase;
    if (__builtin_expect(std::uint64_t(o) + STACK_WORD > stackSize, 0))
        V2_FAST_FAULT(v2StatusReadFault);
    // The register first, then sp's low half, as the range form does.
    r[cur->a] = ReadCodeValue<std::uint64_t>(stackData + o);
    V2_SET_SP(WithLowHalf(sp, top + STACK_WORD));
    V2_FAST_NEXT(cur->d);
}
fastReturnAt : {
    // A return within the code segment; anything else goes the general way.
    const std::uint32_t top = std::uint32_t(sp);
    const std::uint32_t o = top - stackBase;
    if (__builtin_expect(std::uint64_t(o) + STACK_WORD > stackSize, 0))
        goto opGeneral;
    const std::uint64_t target = ReadCodeValue<std::uint64_t>(stackData + o);
    if (__builtin_expect(
            std::uint32_t(target >> 32) != codeSegment || std::uint32_t(target) >= codeSize, 0))
        goto opGeneral;
    V2_SET_SP(WithLowHalf(sp, top + STACK_WORD));
    V2_FAST_BRANCHED(std::uint32_t(target));
}
fastCallRegisterAt : {
    // A call within the code segment; anything else goes the general way.
    const std::uint64_t target = r[cur->a];
    if (__builtin_expect(
            std::uint32_t(target >> 32) != codeSegment || std::uint32_t(target) >= codeSize, 0))
        goto opGeneral;
    const std::uint32_t top = std::uint32_t(sp) - STACK_WORD;
    const std::uint32_t o = top - stackBase;
    if (__builtin_expect(std::uint64_t(o) + STACK_WORD > stackSize, 0))
        V2_FAST_FAULT(v2StatusStackFull);
    WriteWord(stackData + o, (std::uint64_t(codeSegment) << 32) | (std::uint32_t(cur - slots) + 2));
    V2_SET_SP(WithLowHalf(sp, top));
    V2_FAST_BRANCHED(std::uint32_t(target));
}
    V2_FAST_SET_COMPARE_JUMP(fastSetCmpNeJumpClearAt, !=)
    V2_FAST_SET_COMPARE_JUMP(fastSetCmpEqJumpClearAt, ==)
    V2_FAST_SET_COMPARE_JUMP(fastSetCmpLtJumpClearAt, <)
    V2_FAST_SET_COMPARE_JUMP(fastSetCmpLeJumpClearAt, <=)
    V2_FAST_SET_COMPARE_JUMP(fastSetCmpGtJumpClearAt, >)
    V2_FAST_SET_COMPARE_JUMP(fastSetCmpGeJumpClearAt, >=)
    V2_INTEGER_OPERATIONS(V2_FAST_SET_OPERATION)
    V2_FAST_LOAD_COPY_LOAD_COMPARE_JUMP(fastFrameLoadCopyLoadCmpNeJumpClearAt, !=)
    V2_FAST_LOAD_COPY_LOAD_COMPARE_JUMP(fastFrameLoadCopyLoadCmpEqJumpClearAt, ==)
    V2_FAST_LOAD_COPY_LOAD_COMPARE_JUMP(fastFrameLoadCopyLoadCmpLtJumpClearAt, <)
    V2_FAST_LOAD_COPY_LOAD_COMPARE_JUMP(fastFrameLoadCopyLoadCmpLeJumpClearAt, <=)
    V2_FAST_LOAD_COPY_LOAD_COMPARE_JUMP(fastFrameLoadCopyLoadCmpGtJumpClearAt, >)
    V2_FAST_LOAD_COPY_LOAD_COMPARE_JUMP(fastFrameLoadCopyLoadCmpGeJumpClearAt, >=)
    V2_FAST_LOAD_COPY_SET_COMPARE_JUMP(fastFrameLoadCopySetCmpNeJumpClearAt, !=)
    V2_FAST_LOAD_COPY_SET_COMPARE_JUMP(fastFrameLoadCopySetCmpEqJumpClearAt, ==)
    V2_FAST_LOAD_COPY_SET_COMPARE_JUMP(fastFrameLoadCopySetCmpLtJumpClearAt, <)
    V2_FAST_LOAD_COPY_SET_COMPARE_JUMP(fastFrameLoadCopySetCmpLeJumpClearAt, <=)
    V2_FAST_LOAD_COPY_SET_COMPARE_JUMP(fastFrameLoadCopySetCmpGtJumpClearAt, >)
    V2_FAST_LOAD_COPY_SET_COMPARE_JUMP(fastFrameLoadCopySetCmpGeJumpClearAt, >=)
    V2_INTEGER_OPERATIONS(V2_FAST_LOAD_COPY_SET_OPERATION)
    V2_FAST_LOAD_MOVE_LOAD_COMPARE_JUMP(fastFrameLoadMoveLoadCmpNeJumpClearAt, !=)
    V2_FAST_LOAD_MOVE_LOAD_COMPARE_JUMP(fastFrameLoadMoveLoadCmpEqJumpClearAt, ==)
    V2_FAST_LOAD_MOVE_LOAD_COMPARE_JUMP(fastFrameLoadMoveLoadCmpLtJumpClearAt, <)
    V2_FAST_LOAD_MOVE_LOAD_COMPARE_JUMP(fastFrameLoadMoveLoadCmpLeJumpClearAt, <=)
    V2_FAST_LOAD_MOVE_LOAD_COMPARE_JUMP(fastFrameLoadMoveLoadCmpGtJumpClearAt, >)
    V2_FAST_LOAD_MOVE_LOAD_COMPARE_JUMP(fastFrameLoadMoveLoadCmpGeJumpClearAt, >=)
fastPushTwoCallAt : {
    // push a; push b; call imm: two words and the return position, sp moved once. Without
    // room for all three the first push goes the general way.
    const Vintre2Slot& s = *cur;
    const std::uint32_t call = std::uint32_t(cur - slots) + s.d;
    const std::uint32_t top = std::uint32_t(sp) - 3 * STACK_WORD;
    const std::uint32_t o = top - stackBase;
    if (__builtin_expect(std::uint64_t(o) + 3 * STACK_WORD > stackSize, 0))
        goto opGeneral;
    WriteWord(stackData + o + 2 * STACK_WORD, r[s.a]);
    WriteWord(stackData + o + STACK_WORD, r[s.b]);
    WriteWord(stackData + o, (std::uint64_t(codeSegment) << 32) | (call + 5));
    V2_SET_SP(WithLowHalf(sp, top));
    cur = slots + call;
    V2_FAST_BRANCHED(std::uint32_t(s.imm));
}
fastAddStackPopAt : {
    // add.sp imm; pop a (d bytes long).
    const Vintre2Slot& s = *cur;
    const std::uint32_t top = std::uint32_t(sp) + std::uint32_t(s.imm);
    V2_SET_SP(WithLowHalf(sp, top));
    cur += 5;
    const std::uint32_t o = top - stackBase;
    if (__builtin_expect(std::uint64_t(o) + STACK_WORD > stackSize, 0))
        V2_FAST_FAULT(v2StatusReadFault);
    r[s.a] = ReadCodeValue<std::uint64_t>(stackData + o);
    V2_SET_SP(WithLowHalf(sp, top + STACK_WORD));
    V2_FAST_NEXT(s.d);
}
fastMoveMoveLeaveReturnAt:
    // move imm,imm2; move a,c; then the exit.
    r[std::uint8_t(cur->imm)] = r[std::uint8_t(cur->imm2)];
    r[cur->a] = r[cur->c];
    exitRegisters = cur->b;
    exitPopLength = cur->d;
    cur += 6;
    goto exitFrame;
fastFrameLoadLoad64At : {
    // load.64 a,[bp+imm]; load.64 b,[a+imm2], the second d bytes long.
    const Vintre2Slot& s = *cur;
    V2_FRAME_OFFSET(o, s.imm, v2StatusReadFault)
    const std::uint64_t pointer = ReadCodeValue<std::uint64_t>(stackData + o);
    r[s.a] = pointer;
    cur += FRAME_ACCESS_LENGTH;
    const std::uint8_t* bytes = Translate(this, readWindows, stack,
                                          pointer + std::uint64_t(std::int64_t(s.imm2)), STACK_WORD);
    if (!bytes)
        V2_FAST_FAULT(v2StatusReadFault);
    r[s.b] = ReadCodeValue<std::uint64_t>(bytes);
    V2_FAST_NEXT(s.d);
}
fastStore64ReloadAt : {
    // store.64 [b+imm],a; load.64 a,[b+imm], each d bytes long: the load finds the word
    // just stored, so a keeps its value.
    const Vintre2Slot& s = *cur;
    const std::uint64_t address = r[s.b] + std::uint64_t(std::int64_t(s.imm));
    std::uint8_t* bytes = Translate(this, writeWindows, stack, address, STACK_WORD);
    if (!bytes)
        V2_FAST_FAULT(v2StatusWriteFault);
    WriteWord(bytes, r[s.a]);
    cur += s.d;
    if (!Translate(this, readWindows, stack, address, STACK_WORD))
        V2_FAST_FAULT(v2StatusReadFault);
    V2_FAST_NEXT(s.d);
}
fastLoadIndexedLoad64At : {
    // load.64 a,[b+c*scale(+imm)]; load.64 (imm3 & 0xFF),[a+imm2], imm3 >> 8 bytes long.
    const Vintre2Slot& d = *cur;
    const std::uint64_t address =
        r[d.b] + (r[d.c] << ((d.d >> 3) & 3)) + std::uint64_t(std::int64_t(d.imm));
    const std::uint8_t* bytes = Translate(this, readWindows, stack, address, STACK_WORD);
    if (!bytes)
        V2_FAST_FAULT(v2StatusReadFault);
    const std::uint64_t pointer = ReadCodeValue<std::uint64_t>(bytes);
    r[d.a] = pointer;
    cur += 4 + ((d.d >> 3) & 4);
    const std::uint8_t* word = Translate(this, readWindows, stack,
                                         pointer + std::uint64_t(std::int64_t(d.imm2)), STACK_WORD);
    if (!word)
        V2_FAST_FAULT(v2StatusReadFault);
    r[d.imm3 & 0xFF] = ReadCodeValue<std::uint64_t>(word);
    V2_FAST_NEXT(std::uint32_t(d.imm3) >> 8);
}
    V2_INTEGER_OPERATIONS(V2_FAST_FRAME_LOAD_OPERATION_MOVE)
fastAddImmediateStoreJumpAt:
fastAddImmediateStorePairJumpAt : {
    // add a,b,imm; store.64 [bp+imm2 low half],c; with the pair store.64 [bp+imm2 high
    // half],d; jump to imm3's low 31 bits.
    const Vintre2Slot& s = *cur;
    r[s.a] = r[s.b] + std::uint64_t(std::int64_t(s.imm));
    cur += 7;
    {
        V2_FRAME_OFFSET(o, std::int16_t(s.imm2 & 0xFFFF), v2StatusWriteFault)
        WriteWord(stackData + o, r[s.c]);
    }
    cur += FRAME_ACCESS_LENGTH;
    // imm3's top bit marks the pair (the two labels may share an address).
    if (s.imm3 < 0) {
        V2_FRAME_OFFSET(o, std::int16_t(s.imm2 >> 16), v2StatusWriteFault)
        WriteWord(stackData + o, r[s.d]);
        cur += FRAME_ACCESS_LENGTH;
    }
    V2_FAST_JUMP(std::uint32_t(s.imm3) & 0x7FFFFFFFu);
}
// The general handlers of instructions without a dispatch-ready form read the code bytes.
opGeneral:
    ip = std::uint32_t(cur - slots);
    goto* labels[code[ip]];

leave:
    this->ip = ip;
    branchBudget = budget;
    return status.load(std::memory_order_relaxed) | std::uint32_t(ReadVintre2Flags()) |
           attention.load(std::memory_order_relaxed) |
           (budget == 0 ? std::uint32_t(v2StatusBudgetSpent) : 0u);
}

std::uint32_t Vintre2Processor::Guarded(std::uint32_t (Vintre2Processor::*loop)()) {
    try {
        return (this->*loop)();
    } catch (...) {
        Raise(v2StatusUndefined);
        return status.load(std::memory_order_relaxed) | std::uint32_t(ReadVintre2Flags());
    }
}

std::uint32_t Vintre2Processor::Run() {
    return Guarded(&Vintre2Processor::RunLoop<true>);
}

std::uint32_t Vintre2Processor::RunSwitch() {
    return Guarded(&Vintre2Processor::RunLoop<false>);
}

template ZUN_HOT_INSTANCE("61", 32) std::uint32_t Vintre2Processor::RunLoop<false>();
template ZUN_HOT_INSTANCE("62", 64) std::uint32_t Vintre2Processor::RunLoop<true>();
