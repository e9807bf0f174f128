// The memmove and memset built-in naked functions on 1 MB, called from naked code through
// syscall (resolving, locking and unlocking both blocks), beside glibc's memmove and memset
// called directly on the same bytes.
#include "script/runtime/environment/LibraryEnvironment.h"
#include "script/runtime/machine/Vintre2Emitter.h"
#include "script/runtime/values/ZUNBuffer.h"
#include "script/runtime/machine/ZUNContext.h"
#include "script/runtime/program/ZUNExecutionImage.h"
#include "script/runtime/machine/ZUNNakedBuiltins.h"
#include "support/BenchMain.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using E = Vintre2Emitter;

constexpr std::int32_t BLOCK_BYTES = 1 << 20;
constexpr unsigned SCRATCH = 16;
// Numbers given to SystemCall to choose the built-in. The constructor fills the image's nakedNames
// in the order of g_NakedFunctionNames, so a change of that order has to be matched here.
constexpr unsigned TAG_MEMMOVE = 0, TAG_MEMSET = 1;
constexpr int FILL = 0x5A;

// Two 1 MB blocks in the handle table and a program that calls one built-in on them.
struct NakedCopy {
    ZUNExecutionImage image;
    ZUNContext context;
    ZUNBuffer* source = new ZUNBuffer;
    ZUNBuffer* target = new ZUNBuffer;
    // The stack pointer as PrepareNakedMode left it; Run goes back to it before each call.
    std::uint64_t sp = 0;

    explicit NakedCopy(unsigned tag) {
        InitializeVintre2Globals();
        if (BuildMemberNameTables(g_MemberNameRegistry) != 0)
            std::abort();
        image.InitSegments();
        // The name table ends with a null entry.
        for (const char16_t* const* name = g_NakedFunctionNames; *name; ++name)
            image.nakedNames.AddTagCopy(*name);
        if (source->Create(BLOCK_BYTES, 0) || target->Create(BLOCK_BYTES, 0))
            std::abort();
        const std::uint64_t from = image.AllocateHandle(source);
        const std::uint64_t to = image.AllocateHandle(target);
        // The middle argument is the source's handle for memmove and the fill value for memset;
        // the other two are the same for both.
        const std::uint64_t second = tag == TAG_MEMMOVE ? from : std::uint64_t(FILL);
        E code;
        // Arguments are pushed last to first: byte count, then source or fill value, then target,
        // which ends on top of the stack.
        for (std::uint64_t word : {std::uint64_t(BLOCK_BYTES), second, to})
            code.Move(SCRATCH, word).Op(v2Push, {SCRATCH});
        // Three pushed words of 8 bytes each make the 24 that are taken off the stack after the
        // call.
        code.SystemCall(tag).Op(v2AddStack).Int32(24).Op(0x10);
        context.image = &image;
        // The chain stops at the first failure: a zero handle, then a nonzero result from SetCode
        // or PrepareNakedMode. The context is prepared only once its image has the code.
        if (!from || !to || image.SetCode(code.bytes.data(), code.Here()) ||
            context.PrepareNakedMode())
            std::abort();
        sp = context.processor.registers[v2StackPointer];
    }
    // The same program runs every iteration, so position and stack pointer are rewound first. A
    // run that ends with another status, or with zero in the accumulator, aborts the benchmark, so
    // a failed call is never timed as a fast one.
    void Run() {
        context.position = 0;
        context.processor.registers[v2StackPointer] = sp;
        if (context.RunNakedCode() != v2StatusLeftNaked ||
            context.processor.registers[v2Accumulator] == 0)
            std::abort();
    }
};

// Buffers, handles and code are made once, before the timed loop, so only the run of the naked
// program is measured.
void Builtin(benchmark::State& state, unsigned tag) {
    NakedCopy copy(tag);
    for (auto _ : state)
        copy.Run();
    state.SetBytesProcessed(state.iterations() * BLOCK_BYTES);
}

void Glibc(benchmark::State& state, unsigned tag) {
    auto* source = static_cast<unsigned char*>(std::calloc(BLOCK_BYTES, 1));
    auto* target = static_cast<unsigned char*>(std::calloc(BLOCK_BYTES, 1));
    for (auto _ : state) {
        if (tag == TAG_MEMMOVE)
            std::memmove(target, source, BLOCK_BYTES);
        else
            std::memset(target, FILL, BLOCK_BYTES);
        // Nothing reads the target block, so without these two barriers the compiler could drop
        // the copy or fill.
        benchmark::DoNotOptimize(target);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * BLOCK_BYTES);
    std::free(source);
    std::free(target);
}

// The lambdas capture the tag by value because they run long after this function has returned.
void Register(const std::string& name, unsigned tag) {
    const std::string family = "NakedBuiltins/" + name + "-1MB";
    benchmark::RegisterBenchmark((family + "/anchor:glibc").c_str(),
                                 [tag](benchmark::State& state) { Glibc(state, tag); });
    benchmark::RegisterBenchmark((family + "/builtin").c_str(),
                                 [tag](benchmark::State& state) { Builtin(state, tag); });
    benchsupport::SetTarget(family, "builtin", 1.1, "<= 1.10");
}

// The comma expression makes both registrations in order and leaves 0 as the constant's value.
const int kRegistered = (Register("memmove", TAG_MEMMOVE), Register("memset", TAG_MEMSET), 0);

} // namespace
