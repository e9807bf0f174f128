/*
 * Runs small hand-assembled programs in the naked mode of a script context and checks how each run
 * ends and what it leaves in the registers, the stack and handle memory. The emitter builds the
 * bytes, a NakedRun executes them, and a message or status comes back; the byte 0x10, an object
 * instruction, ends a run without a message. The later programs loop forever, so another thread
 * has to suspend them or change their state before they can be joined.
 */
#include "runtime/EStreamBuffer.h"
#include "script/runtime/machine/Vintre2Emitter.h"
#include "script/runtime/values/ZUNBuffer.h"
#include "script/runtime/machine/ZUNContext.h"
#include "script/runtime/program/ZUNExecutionImage.h"

#include "NakedRunSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using E = Vintre2Emitter;
using scripttest::NakedRun;

constexpr std::uint32_t STACK_TOP = 0x1000000;

// f(n): n == 0 returns, else pushes bp and calls f(n - 1).
E NestedCalls(std::uint64_t depth) {
    // The start is a ten-byte move, a five-byte call and the 0x10 that ends the run at position
    // 15, so the function begins at offset 16. That offset is not known yet when the call is
    // emitted, hence the target 0.
    E code = E().Move(16, depth);
    const std::uint32_t call = code.Here();
    code.Call(0).Op(0x10);
    const std::uint32_t function = code.Here();
    code.Op(v2Move, {17, 16}).Op(0xC1, {17, 240});
    const std::uint32_t done = code.JumpForward(v2JumpWhenSet, 17);
    code.Op(v2Push, {9}).AddImmediate(16, 16, -1).Call(function).Op(v2Pop, {9});
    code.Bind(done, code.Here());
    code.Op(v2Return);
    // Write the function's offset, low byte first, over the four operand bytes after the call's
    // opcode.
    for (unsigned i = 0; i < 4; ++i)
        code.bytes[call + 1 + i] = std::uint8_t(function >> (8 * i));
    return code;
}

TEST(ZUNContextNaked, NestedCallsGrowTheStack) {
    NakedRun run(NestedCalls(600));
    EXPECT_EQ(run.Run(), nullptr);
    EXPECT_EQ(run.context.position, 15u);
    EXPECT_EQ(run.context.processor.registers[16], 0u);
    // Depth 600 makes 601 calls and 600 pushes of eight bytes each, so 9608 bytes are in use at
    // the deepest point, just over 600 * 16.
    EXPECT_GT(run.context.nakedStack->size, 600 * 16);
    EXPECT_EQ(run.context.nakedStack->baseAddress + std::uint32_t(run.context.nakedStack->size),
              STACK_TOP);
    EXPECT_EQ(std::uint32_t(run.context.processor.registers[v2StackPointer]), STACK_TOP);
}

TEST(ZUNContextNaked, ARunDownToOffsetZeroOverflows) {
    E code;
    code.Op(v2Push, {16}).JumpTo(v2Jump, 0);
    NakedRun run(code);
    // Eight pushes of eight bytes take the pointer from offset 0x40 to 0, and the ninth has no
    // room left. The pointer is still at 0 afterwards, so the failing push does not wrap it round.
    run.context.processor.registers[v2StackPointer] = run.context.nakedStackAddress + 0x40;
    EXPECT_STREQ(run.Run(), "naked モードでスタックオーバーフロー例外が発生しました");
    EXPECT_EQ(std::uint32_t(run.context.processor.registers[v2StackPointer]), 0u);
    EXPECT_EQ(run.context.nakedStack->baseAddress, 0u);
}

// The pop faults because nothing was pushed and the pointer is still at the stack's end. The
// return fails because the upper half of the pushed value names a segment other than the code's.
// The last row is no fault and expects no message.
TEST(ZUNContextNaked, StatusMessagesNameTheFault) {
    const struct {
        const char* name;
        E code;
        const char* message;
    } cases[] = {
        {"undefined byte", E().Op(0x91, {0, 0}), "naked モードで不正な命令が実行されました"},
        {"division by zero", E().Op(v2Divide, {16, 17}),
         "naked モードでゼロ除算例外が発生しました"},
        {"read fault", E().Op(v2Pop, {16}), "naked モードでメモリ読み込み例外が発生しました"},
        {"return into another segment",
         E().Move(16, 0x0500000000000000ull).Op(v2Push, {16}).Op(v2Return),
         "命令ポインタが不正です"},
        {"jump out of the code", E().Op(v2Jump).Int32(100), "命令ポインタが不正です"},
        {"syscall without functions", E().Op(v2SystemCall).Int32(0),
         "naked ネイティブ関数 '' が見つかりません"},
        {"object instruction", E().Op(0x10), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NakedRun run(c.code);
        const char* message = run.Run();
        if (c.message)
            EXPECT_STREQ(message, c.message);
        else
            EXPECT_EQ(message, nullptr);
    }
}

// The handle's address is an immediate in the code, so the run starts with empty code, the handle
// is allocated in its image, and the real code is set afterwards.
TEST(ZUNContextNaked, NakedCodeReachesHandleMemory) {
    auto* block = new ZUNBuffer;
    ASSERT_EQ(block->Create(16, 0), 0);
    E code;
    NakedRun run(code);
    const std::uint64_t address = run.image.AllocateHandle(block);
    // In the 16-byte block the two-byte store at offset 14 just fits and the eight-byte store
    // fills offsets 0 to 7. The one-byte store at offset 16 is the first past the end and must
    // fault.
    code =
        E().Move(1, address).Move(16, 0x1122).Op(v2StoreDisplaced, {E::Mode(widthUint16, 1), 16});
    code.Int32(14)
        .Op(v2Store, {E::Mode(width64, 1), 16})
        .Op(v2StoreDisplaced, {E::Mode(widthUint8, 1), 16})
        .Int32(16);
    ASSERT_EQ(run.image.SetCode(code.bytes.data(), code.Here()), 0);
    EXPECT_STREQ(run.Run(), "naked モードでメモリ書き出し例外が発生しました");
    EXPECT_EQ(block->data[14], 0x22);
    EXPECT_EQ(block->data[0], 0x22);
}

TEST(ZUNContextNaked, AContextWithoutTheStackBlockPreparesIt) {
    E code = E().Op(v2Push, {16}).Op(v2Pop, {17}).Op(0x10);
    // False leaves the stack block out, so the run itself has to create it before the push can
    // work.
    NakedRun run(code, false);
    EXPECT_EQ(run.context.nakedStack, nullptr);
    EXPECT_EQ(run.Run(), nullptr);
    ASSERT_NE(run.context.nakedStack, nullptr);
    EXPECT_EQ(run.context.position, 4u);
}

TEST(ZUNContextNaked, DumpShowsPositionAndRegisters) {
    NakedRun run(E().Op(0x10));
    run.context.position = 0x1234;
    run.context.processor.registers[5] = 0x0123456789ABCDEFull;
    EStreamBuffer out;
    run.context.DumpContext(&out);
    std::string text(out.GetLength(), '\0');
    out.Read(text.data(), static_cast<unsigned>(text.size()));
    EXPECT_NE(text.find("\n[stack]\n"), std::string::npos);
    EXPECT_NE(text.find("\n[Vintre2 processor context]\nip = 01000000:00001234\n"),
              std::string::npos);
    // Registers are printed four to a line, so the line holding register 5 begins at r4.
    EXPECT_NE(text.find("r4=0000000000000000 r5=0123456789ABCDEF r6=0000000000000000 "
                        "r7=0000000000000000\n"),
              std::string::npos);
    EXPECT_NE(text.find("r124="), std::string::npos);
    EXPECT_EQ(text.find("r128="), std::string::npos);
}

TEST(ZUNContextNaked, AStateChangeStopsItsOwnContext) {
    E code;
    code.AddImmediate(16, 16, 1).JumpTo(v2Jump, 0);
    NakedRun run(code);
    // The loop never ends by itself, so a second thread changes the state while this one is inside
    // RunNakedCode. The pause gives the run time to begin.
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        run.context.SetState(0);
    });
    const std::uint32_t status = run.context.RunNakedCode();
    stopper.join();
    EXPECT_EQ(status, std::uint32_t(Vintre2StateChanged));
    EXPECT_EQ(run.context.GetNakedStatusMessage(status), nullptr);
}

TEST(ZUNContextNaked, SuspendingAllStopsEveryRunningProcessor) {
    E code;
    code.AddImmediate(16, 16, 1).JumpTo(v2Jump, 0);
    constexpr int CONTEXTS = 4;
    std::vector<std::unique_ptr<NakedRun>> runs;
    for (int i = 0; i < CONTEXTS; ++i)
        runs.push_back(std::make_unique<NakedRun>(code));
    std::atomic<int> stopped = 0;
    std::vector<std::thread> threads;
    // Each thread copies the plain pointer, because the loop variable may be gone when the thread
    // comes to use it.
    for (auto& run : runs)
        threads.emplace_back([&, r = run.get()] {
            r->context.RunNakedCode();
            ++stopped;
        });
    for (int round = 0; round < 20; ++round) {
        SuspendAllVintre2Processors();
        EXPECT_EQ(__atomic_load_n(&g_Vintre2Globals.running, __ATOMIC_ACQUIRE), 0);
        std::vector<std::uint64_t> counts;
        for (auto& run : runs)
            counts.push_back(run->context.processor.registers[16]);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        for (int i = 0; i < CONTEXTS; ++i)
            EXPECT_EQ(runs[i]->context.processor.registers[16], counts[i]);
        ResumeAllVintre2Processors();
    }
    // Change every state before the first join, since a loop not told to stop would keep its join
    // waiting.
    for (auto& run : runs)
        run->context.SetState(0);
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(stopped, CONTEXTS);
}

// Naked loops shaped as the compiler writes them (locals in the frame, a backward jump
// per pass; the second calls a function every pass) never end by themselves. A host
// thread's suspension of all processors returns within the 100 ms a paused context
// sleeps between looks at its state, and nothing runs until the resume.
TEST(ZUNContextNaked, SuspensionIsHonouredWithinTheBoundWhileANakedLoopRuns) {
    constexpr auto BOUND = std::chrono::milliseconds(100);
    constexpr std::int32_t COUNTER = -8;
    // Reserves 16 bytes below the frame pointer and keeps the count at frame offset -8; register
    // 16 carries it through each pass.
    const auto frameLoop = [] {
        E code;
        code.Op(v2Move, {v2FramePointer, v2StackPointer}).Op(v2AddStack).Int32(-16);
        code.Op(v2Move, {16, 240}).StoreFrame(width64, 16, COUNTER);
        const std::uint32_t head = code.Here();
        code.LoadFrame(width64, 16, COUNTER).AddImmediate(16, 16, 1);
        code.StoreFrame(width64, 16, COUNTER).JumpTo(v2Jump, head);
        return code;
    };
    const auto callLoop = [] {
        E code;
        code.Op(v2Move, {v2FramePointer, v2StackPointer}).Op(v2AddStack).Int32(-16);
        code.Op(v2Move, {16, 240}).StoreFrame(width64, 16, COUNTER);
        const std::uint32_t head = code.Here();
        const std::uint32_t call = code.Here() + 1;
        code.Call(0).JumpTo(v2Jump, head);
        // The function lies behind the backward jump, so only the call enters it. It sets up no
        // frame of its own and reaches the counter through the caller's frame pointer.
        const std::uint32_t function = code.Here();
        code.LoadFrame(width64, 16, COUNTER).AddImmediate(16, 16, 1);
        code.StoreFrame(width64, 16, COUNTER).Op(v2Return);
        for (unsigned i = 0; i < 4; ++i)
            code.bytes[call + i] = std::uint8_t(function >> (8 * i));
        return code;
    };
    const struct {
        const char* name;
        E code;
    } cases[] = {{"a loop of frame loads and stores", frameLoop()},
                 {"a loop that calls a function", callLoop()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NakedRun run(c.code);
        std::uint32_t status = 0;
        std::thread runner([&] { status = run.context.RunNakedCode(); });
        // The registers are read only while every processor is suspended.
        const std::uint64_t& passes = run.context.processor.registers[16];
        std::uint64_t before = 0;
        auto slowest = std::chrono::steady_clock::duration::zero();
        int advancedRounds = 0;
        for (int round = 0; round < 40 && advancedRounds < 10; ++round) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const auto asked = std::chrono::steady_clock::now();
            SuspendAllVintre2Processors();
            slowest = std::max(slowest, std::chrono::steady_clock::now() - asked);
            // The count can be compared between rounds because the reload brings back the value
            // register 16 already holds; only the add changes it, so it never falls.
            const std::uint64_t held = passes;
            // A busy machine may not have run the loop since the last round.
            advancedRounds += held > before;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            EXPECT_EQ(passes, held) << "a pass ran while suspended";
            before = held;
            ResumeAllVintre2Processors();
        }
        EXPECT_GT(advancedRounds, 0) << "the loop never ran";
        // This follows the last resume, and status, which the runner thread writes, is read only
        // after the join.
        run.context.SetState(0);
        runner.join();
        EXPECT_LT(slowest, BOUND);
        EXPECT_EQ(status, std::uint32_t(Vintre2StateChanged));
    }
}

} // namespace
