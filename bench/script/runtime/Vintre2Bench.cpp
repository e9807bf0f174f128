// Naked code on the native processor, written as the compiler emits it (temporaries from
// r16, frames through bp), dispatched through the label table and through the switch,
// beside Lua 5.4 running the same programs.
#include "LuaAnchor.h"
#include "NakedRun.h"
#include "script/runtime/machine/Vintre2Emitter.h"
#include "script/runtime/program/ZUNExecutionImage.h"

#include <cstdlib>
#include <string>

namespace {

using E = Vintre2Emitter;

// The result follows from fib(0) = 0 and fib(1) = 1, and the Lua anchor is held to the same
// number.
constexpr std::int64_t FIB_ARGUMENT = 30;
constexpr std::int64_t FIB_RESULT = 832040;
constexpr std::int64_t LOOP_COUNT = 100000000;
constexpr unsigned ACC = v2Accumulator, SP = v2StackPointer, BP = v2FramePointer;

// Writes a 32-bit code address over an operand already emitted, low byte first: 0x1234 becomes 34
// 12 00 00.
void SetAbsolute(E& code, std::uint32_t at, std::uint32_t target) {
    for (unsigned i = 0; i < 4; ++i)
        code.bytes[at + i] = std::uint8_t(target >> (8 * i));
}

// fib(n) with its argument on the stack above the return address; the result in acc.
E FibProgram() {
    E code = E().Move(16, FIB_ARGUMENT).Op(v2Push, {16});
    // The call's operand starts one byte past its opcode. The address of fib is not known yet, so
    // the call is emitted with 0 and patched below.
    const std::uint32_t mainCall = code.Here() + 1;
    code.Call(0).Op(v2AddStack).Int32(8).Op(0x10);
    const std::uint32_t fib = code.Here();
    SetAbsolute(code, mainCall, fib);
    // After this prologue the saved bp lies at bp, the return address at bp + 8 and the argument
    // at bp + 16, with one 8-byte local at bp - 8.
    code.Op(v2Push, {BP}).Op(v2Move, {BP, SP}).Op(v2AddStack).Int32(-8);
    code.LoadFrame(width64, 16, 16).AddImmediate(17, 240, 2).Op(v2Move, {18, 16});
    code.Op(0xC2, {18, 17});
    const std::uint32_t small = code.JumpForward(v2JumpWhenSet, 18);
    code.AddImmediate(19, 16, -1).Op(v2Push, {19}).Call(fib).Op(v2AddStack).Int32(8);
    // The second call reuses the accumulator and the same temporaries, so fib(n - 1) waits in the
    // local and n is read again from the frame.
    code.StoreFrame(width64, ACC, -8).LoadFrame(width64, 16, 16).AddImmediate(19, 16, -2);
    code.Op(v2Push, {19}).Call(fib).Op(v2AddStack).Int32(8).LoadFrame(width64, 20, -8);
    code.Op(v2Add, {ACC, 20});
    const std::uint32_t leave = code.Here();
    code.Op(v2Move, {SP, BP}).Op(v2Pop, {BP}).Op(v2Return);
    // The small case returns n itself, which is right for 0 and 1, and jumps back to share the
    // epilogue at leave.
    code.Bind(small, code.Here());
    code.Op(v2Move, {ACC, 16}).JumpTo(v2Jump, leave);
    return code;
}

// s := s + i for i from 0 below n; s in acc.
E LoopProgram() {
    E code = E().Move(16, 0).Move(17, LOOP_COUNT).Move(ACC, 0);
    const std::uint32_t loop = code.Here();
    // The comparison overwrites its first operand with the flag the jump tests, so i is copied to
    // r18 first. The test comes after the add, so the body runs at least once and the count must
    // be above 0.
    code.Op(v2Add, {ACC, 16}).AddImmediate(16, 16, 1).Op(v2Move, {18, 16});
    code.Op(0xC2, {18, 17}).JumpTo(v2JumpWhenSet, loop, 18);
    code.Op(0x10);
    return code;
}

void RunNaked(benchmark::State& state, const E& program, std::int64_t expected, bool table,
              std::int64_t work) {
    ZUNExecutionImage image;
    image.InitSegments();
    if (image.SetCode(program.bytes.data(), program.Here()))
        std::abort();
    nakedrun::RunImage(state, image, table, expected, work);
}

void Register(const std::string& family, const char* chunk, lua_Integer n, std::int64_t expected,
              E (*program)()) {
    luaanchor::RegisterAnchor(family, chunk, n, expected);
    for (bool table : {true, false}) {
        const std::string subject = table ? "naked-label-table" : "naked-switch";
        // The lambda captures by value because it runs long after Register has returned; the
        // program is built anew for each run.
        benchmark::RegisterBenchmark(
            (family + "/" + subject).c_str(),
            [=](benchmark::State& state) { RunNaked(state, program(), expected, table, n); })
            ->Unit(benchmark::kMillisecond);
        benchsupport::SetTarget(family, subject, 1.5, "<= 1.50");
    }
}

const int kRegistered = [] {
    Register("NakedCode/fib-30", luaanchor::kFib, FIB_ARGUMENT, FIB_RESULT, &FibProgram);
    // The sum of 0 to n - 1: 100000000 * 99999999 / 2 = 4999999950000000, and the product before
    // halving still fits in 64 bits.
    Register("NakedCode/1e8-integer-adds", luaanchor::kIntegerAddLoop, LOOP_COUNT,
             LOOP_COUNT * (LOOP_COUNT - 1) / 2, &LoopProgram);
    return 0;
}();

} // namespace
