// The peephole optimiser's benchmarks.
//
// Run time: fib(30) and the 10^7-addition loop as naked functions, written statement by
// statement through the image compiler's encoders the way the code generator writes them
// (frame slots through the register cache, values copied into temporaries, results copied
// out), every statement optimised at its end; run on the native processor beside Lua 5.4.
// The unoptimised code runs too, for comparison.
//
// Compile time: naked modules of 10,000 and 50,000 statements written the same way, with the
// optimiser on beside the optimiser off, and the time per statement of the larger module
// beside the smaller one's (the optimiser works on one statement at a time, so its cost is
// linear in the module's size).
#include "script/compiler/ZUNExecutionImageCompiler.h"
#include "script/runtime/LuaAnchor.h"
#include "script/runtime/NakedRun.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

namespace {

constexpr std::int64_t FIB_ARGUMENT = 30;
constexpr std::int64_t FIB_RESULT = 832040;
constexpr std::int64_t LOOP_COUNT = 10000000;
constexpr int kEndOfTemporaries = 128;
constexpr int r16 = 16, r17 = 17, r18 = 18;
constexpr std::int32_t kWord = 8;

// With KMW_BENCH_IMAGE_DUMP naming a folder, the code is written there as <name>.code, so
// that two builds of the optimiser can be shown to write the same bytes.
void DumpCode(const std::string& name, const ZUNExecutionImageCompiler& image) {
    const char* folder = std::getenv("KMW_BENCH_IMAGE_DUMP");
    if (!folder)
        return;
    std::string file = name;
    std::replace(file.begin(), file.end(), '/', '-');
    std::ofstream out(std::string(folder) + "/" + file + ".code", std::ios::binary);
    out.write(reinterpret_cast<const char*>(image.codeBuffer.data), image.GetCodeLength());
}

// Writes statements as the code generator does: MarkStatementStart, the code,
// OptimizeStatement with the temporaries still taken.
class StatementWriter {
public:
    StatementWriter(ZUNExecutionImageCompiler& image, bool optimize) : image_(image) {
        image_.optimizerEnabled = optimize;
    }

    void Begin() { image_.optimizeStart = std::int32_t(image_.GetCodeLength()); }
    void End(int temporariesTaken) {
        if (image_.OptimizeCode(v2FirstTemporary + temporariesTaken, kEndOfTemporaries))
            std::abort();
    }
    // A 64-bit frame slot into a temporary: through the cache, then copied.
    void LoadSlot(int temporary, std::int32_t slot) { Frame(false, temporary, slot); }
    void StoreSlot(int temporary, std::int32_t slot) { Frame(true, temporary, slot); }
    void Check(const char* message) {
        if (message)
            std::abort();
    }
    std::uint32_t Here() const { return image_.GetCodeLength(); }
    void PatchTo(std::uint32_t field, std::uint32_t target) {
        image_.PatchInt32(field, std::int32_t(target - field - 4));
    }
    // The call's operand is the function's code position itself.
    void Call(std::uint32_t function) {
        image_.PatchInt32(image_.EmitCall(u"fib"), std::int32_t(function));
    }

    ZUNExecutionImageCompiler& image_;

private:
    void Frame(bool store, int temporary, std::int32_t slot) {
        std::int32_t reg = temporary;
        ZUNLoadStoreRequest request;
        request.isStore = store;
        request.dataRegister = &reg;
        request.displacement = slot;
        Check(image_.EmitFrameLoadStore(request));
        if (!store && reg != temporary)
            Check(image_.EmitMove(temporary, reg));
    }
};

// fib(k): If k < 2 Then Return k; Return fib(k - 1) + fib(k - 2). The argument lies above
// the return position and the saved bp; the result goes in acc.
std::uint32_t WriteFib(StatementWriter& w) {
    ZUNExecutionImageCompiler& image = w.image_;
    constexpr std::int32_t kArgument = 2 * kWord;
    const std::uint32_t fib = w.Here();
    w.Check(image.EmitPush(v2FramePointer));
    w.Check(image.EmitMove(v2FramePointer, v2StackPointer));
    w.Begin();
    w.LoadSlot(r16, kArgument);
    w.Check(image.EmitAddImmediate(r17, v2ConstantZero, 2));
    w.Check(image.EmitCompareLess(r16, r17));
    w.End(1);
    const std::uint32_t toElse = image.EmitJumpIfFalse(r16, 0);
    w.Begin();
    w.LoadSlot(r16, kArgument);
    w.Check(image.EmitMove(v2Accumulator, r16));
    w.End(0);
    const std::uint32_t toLeave = image.EmitJump(0);
    image.FlushRegisterCache();
    w.PatchTo(toElse, w.Here());
    w.Begin();
    // fib(k + delta) into a temporary.
    const auto call = [&](int temporary, std::int32_t delta) {
        w.LoadSlot(temporary, kArgument);
        w.Check(image.EmitAddImmediate(temporary, temporary, delta));
        w.Check(image.EmitPush(temporary));
        w.Call(fib);
        image.EmitAdjustStack(kWord);
        w.Check(image.EmitMove(temporary, v2Accumulator));
    };
    call(r16, -1);
    // The temporary taken lives on the stack across the second call.
    w.Check(image.EmitPush(r16));
    call(r17, -2);
    w.Check(image.EmitPop(r16));
    w.Check(image.EmitAdd(r16, r17));
    w.Check(image.EmitMove(v2Accumulator, r16));
    w.End(0);
    image.FlushRegisterCache();
    w.PatchTo(toLeave, w.Here());
    w.Check(image.EmitMove(v2StackPointer, v2FramePointer));
    w.Check(image.EmitPop(v2FramePointer));
    image.EmitReturn();
    return fib;
}

// Calls fib(30) and leaves naked code with the result in acc.
void WriteFibProgram(StatementWriter& w) {
    ZUNExecutionImageCompiler& image = w.image_;
    w.Begin();
    image.EmitLoadImmediate(r16, FIB_ARGUMENT);
    w.Check(image.EmitPush(r16));
    const std::uint32_t call = image.EmitCall(u"fib");
    image.EmitAdjustStack(kWord);
    w.End(0);
    image.BeginInstruction(opLeave);
    image.PatchInt32(call, std::int32_t(WriteFib(w)));
}

// s = 0; i = 0; While i < n: s = s + i; i = i + 1; Wend; then s in acc.
void WriteLoopProgram(StatementWriter& w) {
    ZUNExecutionImageCompiler& image = w.image_;
    constexpr std::int32_t s = -kWord, i = -2 * kWord, n = -3 * kWord;
    w.Check(image.EmitMove(v2FramePointer, v2StackPointer));
    image.EmitAdjustStack(n);
    const std::pair<std::int32_t, std::int64_t> starts[] = {{n, LOOP_COUNT}, {s, 0}, {i, 0}};
    for (const auto& [slot, value] : starts) {
        w.Begin();
        if (value)
            image.EmitLoadImmediate(r16, value);
        else
            w.Check(image.EmitMove(r16, v2ConstantZero));
        w.StoreSlot(r16, slot);
        w.End(0);
    }
    image.FlushRegisterCache();
    const std::uint32_t head = w.Here();
    w.Begin();
    w.LoadSlot(r16, i);
    w.LoadSlot(r17, n);
    w.Check(image.EmitCompareLess(r16, r17));
    w.End(1);
    ZUNRegisterCacheState atExit;
    image.SaveRegisterCache(&atExit);
    const std::uint32_t toExit = image.EmitJumpIfFalse(r16, 0);
    w.Begin();
    w.LoadSlot(r16, s);
    w.LoadSlot(r17, i);
    w.Check(image.EmitAdd(r16, r17));
    w.StoreSlot(r16, s);
    w.End(0);
    w.Begin();
    w.LoadSlot(r16, i);
    w.Check(image.EmitAddImmediate(r16, r16, 1));
    w.StoreSlot(r16, i);
    w.End(0);
    w.PatchTo(image.EmitJump(0), head);
    image.RestoreRegisterCache(atExit);
    w.PatchTo(toExit, w.Here());
    w.Begin();
    w.LoadSlot(r16, s);
    w.Check(image.EmitMove(v2Accumulator, r16));
    w.End(0);
    image.BeginInstruction(opLeave);
}

void RunProgram(benchmark::State& state, const std::string& name,
                void (*write)(StatementWriter&), bool optimize, std::int64_t expected,
                std::int64_t work) {
    ZUNExecutionImageCompiler image;
    StatementWriter writer(image, optimize);
    write(writer);
    image.InitSegments();
    image.FinishCode();
    DumpCode(name, image);
    nakedrun::RunImage(state, image, true, expected, work);
    state.counters["code-bytes"] = double(image.codeSize);
}

void RegisterRun(const std::string& family, const char* chunk, std::int64_t n,
                 std::int64_t expected, void (*write)(StatementWriter&)) {
    luaanchor::RegisterAnchor(family, chunk, n, expected);
    for (bool optimize : {true, false}) {
        const std::string subject = optimize ? "naked-optimised" : "naked-unoptimised";
        benchmark::RegisterBenchmark(
            (family + "/" + subject).c_str(),
            [=](benchmark::State& state) {
                RunProgram(state, family + "/" + subject, write, optimize, expected, n);
            })
            ->Unit(benchmark::kMillisecond);
    }
    benchsupport::SetTarget(family, "naked-optimised", 1.5, "<= 1.50");
}

// One statement of a naked function with eight 64-bit locals, of the kinds expressions
// compile to: a sum, a scaled offset, a store through a pointer, a narrow copy. Every
// sixteenth statement starts at a label, where the cache is flushed.
void WriteStatement(StatementWriter& w, int line) {
    ZUNExecutionImageCompiler& image = w.image_;
    auto slot = [line](int k) { return -kWord * (1 + (line * 3 + k * 5) % 8); };
    if (line % 16 == 0)
        image.FlushRegisterCache();
    w.Begin();
    switch (line % 4) {
    case 0:
        w.LoadSlot(r16, slot(1));
        w.LoadSlot(r17, slot(2));
        w.Check(image.EmitAdd(r16, r17));
        w.StoreSlot(r16, slot(0));
        break;
    case 1:
        w.LoadSlot(r16, slot(1));
        w.Check(image.EmitMultiplyImmediate(r16, r16, 4));
        w.Check(image.EmitAddImmediate(r16, r16, line));
        w.StoreSlot(r16, slot(0));
        break;
    case 2: {
        w.LoadSlot(r16, slot(0));
        w.LoadSlot(r17, slot(1));
        w.Check(image.EmitShiftLeft(r17, r17, 3));
        w.Check(image.EmitAdd(r16, r17));
        w.LoadSlot(r18, slot(2));
        std::int32_t value = r18;
        ZUNLoadStoreRequest store;
        store.isStore = 1;
        store.dataRegister = &value;
        store.base = r16;
        w.Check(image.EmitLoadStore(store));
        break;
    }
    default: {
        std::int32_t value = r16;
        ZUNLoadStoreRequest access;
        access.width = widthInt32;
        access.dataRegister = &value;
        access.displacement = slot(1);
        w.Check(image.EmitFrameLoadStore(access));
        w.Check(image.EmitMove(r17, r16));
        access.isStore = 1;
        value = r17;
        access.displacement = slot(0);
        w.Check(image.EmitFrameLoadStore(access));
        break;
    }
    }
    w.End(0);
}

// Each iteration writes `modules` modules of `lines` statements. One module is written
// untimed first: the first subject of the process would otherwise pay alone for the pages
// its code vectors first touch, which made the optimiser look cheaper than none.
void CompileModules(benchmark::State& state, int lines, int modules, bool optimize) {
    std::uint32_t length = 0;
    bool dumped = false;
    const auto writeModule = [&] {
        auto image = std::make_unique<ZUNExecutionImageCompiler>();
        StatementWriter writer(*image, optimize);
        for (int line = 0; line < lines; ++line)
            WriteStatement(writer, line);
        length = image->GetCodeLength();
        if (!dumped) {
            DumpCode("NakedCompile/" + std::to_string(modules) + "x" + std::to_string(lines) +
                         (optimize ? "-on" : "-off"),
                     *image);
            dumped = true;
        }
    };
    writeModule();
    for (auto _ : state)
        for (int module = 0; module < modules; ++module)
            writeModule();
    state.SetItemsProcessed(state.iterations() * lines * modules);
    state.counters["code-bytes"] = double(length);
}

void RegisterCompile(int lines, const std::string& size) {
    const std::string family = "NakedCompile/" + size + "-statements";
    for (bool optimize : {false, true})
        benchmark::RegisterBenchmark(
            (family + (optimize ? "/optimiser-on" : "/anchor:optimiser-off")).c_str(),
            [=](benchmark::State& state) { CompileModules(state, lines, 1, optimize); })
            ->Unit(benchmark::kMillisecond);
    benchsupport::SetTarget(family, "optimiser-on", 1.3, "<= 1.30");
}

const int kRegistered = [] {
    RegisterRun("NakedCompiled/fib-30", luaanchor::kFib, FIB_ARGUMENT, FIB_RESULT,
                &WriteFibProgram);
    RegisterRun("NakedCompiled/1e7-integer-adds", luaanchor::kIntegerAddLoop, LOOP_COUNT,
                LOOP_COUNT * (LOOP_COUNT - 1) / 2, &WriteLoopProgram);
    RegisterCompile(10000, "10k");
    RegisterCompile(50000, "50k");
    // The same 50,000 statements as one module and as five: linear when they cost the same.
    const std::string linear = "NakedCompile/50k-statements-one-module-or-five";
    benchmark::RegisterBenchmark(
        (linear + "/anchor:five-10k-modules").c_str(),
        [](benchmark::State& state) { CompileModules(state, 10000, 5, true); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((linear + "/one-50k-module").c_str(), [](benchmark::State& state) {
        CompileModules(state, 50000, 1, true);
    })->Unit(benchmark::kMillisecond);
    benchsupport::SetTarget(linear, "one-50k-module", 1.3, "<= 1.30 (linear)");
    return 0;
}();

} // namespace
