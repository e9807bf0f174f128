// A 10 MB Buffer saved into a save file (WriteObjectFile: its serialisation, the container
// and the context-model code) and read back (ReadContextObject), beside the context-model
// coder alone coding and decoding the same serialised bytes between memory files. xz at
// preset 1 on the same bytes is printed beside as the outside measure.
#include "codec/HKOMADecodeContext.h"
#include "codec/HKOMAEncodeContext.h"
#include "runtime/EMemoryFile.h"
#include "script/library/file/ZUNFile.h"
#include "script/runtime/environment/LibraryEnvironment.h"
#include "script/runtime/machine/ZUNContext.h"
#include "script/runtime/values/ZUNBuffer.h"
#include "support/BenchMain.h"

#include <lzma.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

namespace {

// Measures saving and loading one large object through the script File, with two bare coders timed
// on the same serialised bytes. GetSample builds everything once: the object, its plain bytes, and
// the coded, saved and xz forms. The saving benchmarks start from the object or the plain bytes,
// and the loading ones start from the finished forms, so no benchmark depends on another having
// run. Each fetches the sample before its timed loop, which keeps the preparation out of the
// figures.
constexpr std::size_t kObjectBytes = 10u << 20;

// The condition often contains the very call being measured, so this must go on evaluating it in
// every build.
void Require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "SaveFile bench: %s\n", what);
        std::abort();
    }
}

// Input shared by all six benchmarks; the loops read the byte vectors and leave them unchanged.
struct Sample {
    ZUNContext context;
    ZUNBuffer object;
    // The object as WriteObject writes it, and its coded form.
    std::vector<std::uint8_t> plain;
    std::vector<std::uint8_t> coded;
    // A whole save file of the object.
    std::vector<std::uint8_t> saved;
    std::vector<std::uint8_t> xz;
};

// The program's own machine code and data, repeated up to the size: the bytes of a large
// saved state are as mixed.
Sample& GetSample() {
    // Built on the first call and never deleted, so references to it stay valid for the rest of
    // the process.
    static Sample* sample = [] {
        InitializeLibraryEnvironment(0, nullptr);
        auto* made = new Sample;
        // The running executable, by way of Linux's /proc. Its bytes change with each build, so
        // coded sizes compare only within one build.
        std::ifstream self("/proc/self/exe", std::ios::binary);
        const std::vector<char> program(std::istreambuf_iterator<char>(self), {});
        // An empty program would also make the copy loop below advance by 0 and never end.
        Require(!program.empty(), "own program");
        Require(made->object.Create(std::int32_t(kObjectBytes), 0) == 0, "buffer");
        // The last copy is cut to fit: a 4 MiB program is copied whole at 0 and 4 MiB, then only
        // its first 2 MiB at 8 MiB.
        for (std::size_t at = 0; at < kObjectBytes; at += program.size())
            std::memcpy(made->object.data + at, program.data(),
                        std::min(program.size(), kObjectBytes - at));
        EMemoryFile plain;
        Require(plain.Create(0) == 0, "memory file");
        Require(!made->context.WriteObject(&plain, &made->object), "serialised");
        const auto* bytes = static_cast<const std::uint8_t*>(plain.GetBuffer());
        // Copied out because the memory file, and its buffer with it, ends with this function.
        made->plain.assign(bytes, bytes + plain.GetLength());

        EMemoryFile coded;
        Require(coded.Create(0) == 0, "memory file");
        // The same coder settings as in EncodeAlone, so the size kept here describes what that
        // benchmark produces.
        HKOMAEncodeContext encoder(65536);
        encoder.AttachOutputFile(&coded);
        encoder.PrepareToEncodeHKOMACode(HKOMA_SEARCH_COPIES);
        encoder.EncodeSymbolBytes(made->plain.data(), unsigned(made->plain.size()));
        // The code has to be finished before the buffer and its length are taken below.
        Require(encoder.FinishSymbolCode() == 0, "coded");
        bytes = static_cast<const std::uint8_t*>(coded.GetBuffer());
        made->coded.assign(bytes, bytes + coded.GetLength());

        ZUNFile file;
        Require(file.OpenMemory(0) == 0, "memory File");
        Require(file.WriteObjectFile(&made->object, nullptr, &made->context) == 0, "saved");
        // Taken after the write, so the copy spans the whole save file, container included.
        const auto length = unsigned(file.GetFileLength());
        bytes = static_cast<const std::uint8_t*>(file.LockMemory(0, length, 0));
        made->saved.assign(bytes, bytes + length);

        // Room for the worst case, since incompressible input grows slightly; the vector is
        // trimmed to the real size afterwards.
        made->xz.resize(lzma_stream_buffer_bound(made->plain.size()));
        std::size_t size = 0;
        Require(lzma_easy_buffer_encode(1, LZMA_CHECK_CRC64, nullptr, made->plain.data(),
                                        made->plain.size(), made->xz.data(), &size,
                                        made->xz.size()) == LZMA_OK,
                "xz");
        made->xz.resize(size);
        return made;
    }();
    return *sample;
}

// Every iteration saves into a new memory File, so nothing is appended to an earlier save, and
// opening and closing the File count in the time.
void SaveWithFile(benchmark::State& state) {
    Sample& sample = GetSample();
    for (auto _ : state) {
        ZUNFile file;
        file.OpenMemory(0);
        Require(file.WriteObjectFile(&sample.object, nullptr, &sample.context) == 0, "save");
    }
    state.counters["bytes"] = double(sample.saved.size());
}

// Starts from bytes already serialised, so the gap between this and SaveWithFile is the cost of
// serialising and of the container.
void EncodeAlone(benchmark::State& state) {
    Sample& sample = GetSample();
    for (auto _ : state) {
        EMemoryFile coded;
        coded.Create(65536);
        HKOMAEncodeContext encoder(65536);
        encoder.AttachOutputFile(&coded);
        encoder.PrepareToEncodeHKOMACode(HKOMA_SEARCH_COPIES);
        encoder.EncodeSymbolBytes(sample.plain.data(), unsigned(sample.plain.size()));
        Require(encoder.FinishSymbolCode() == 0, "encode");
    }
    state.counters["bytes"] = double(sample.coded.size());
}

void EncodeXz(benchmark::State& state) {
    Sample& sample = GetSample();
    std::vector<std::uint8_t> out(lzma_stream_buffer_bound(sample.plain.size()));
    for (auto _ : state) {
        // An in-out position in the output: starting again from 0 overwrites the last result,
        // where a carried-over value would append and run out of room.
        std::size_t size = 0;
        Require(lzma_easy_buffer_encode(1, LZMA_CHECK_CRC64, nullptr, sample.plain.data(),
                                        sample.plain.size(), out.data(), &size,
                                        out.size()) == LZMA_OK,
                "xz encode");
    }
    state.counters["bytes"] = double(sample.xz.size());
}

void LoadWithFile(benchmark::State& state) {
    Sample& sample = GetSample();
    // The save file is at hand, as the anchor's coded bytes are; every read leaves the File
    // where it stood.
    ZUNFile file;
    file.OpenMemory(0);
    // Puts the finished save file in as raw bytes through the underlying file, without wrapping it
    // in a container again.
    file.GetCurrentFile()->Write(sample.saved.data(), unsigned(sample.saved.size()));
    // Writing left the position at the end, so the first read needs it moved back to the start.
    file.SeekFile(0, QOR_SEEK_BEGIN);
    for (auto _ : state) {
        ZUNObject* loaded = nullptr;
        Require(file.ReadContextObject(&loaded, &sample.context) == 0 && loaded, "load");
        // Freed inside the loop, so the time includes destroying the object, and only one loaded
        // copy exists at a time.
        delete loaded;
    }
}

void DecodeAlone(benchmark::State& state) {
    Sample& sample = GetSample();
    // Sized from the known plain length and reused, so the loop allocates no output buffer.
    std::vector<std::uint8_t> plain(sample.plain.size());
    for (auto _ : state) {
        EMemoryFile coded;
        coded.Attach(sample.coded.data(), unsigned(sample.coded.size()));
        HKOMADecodeContext decoder(65536);
        decoder.AttachInputFile(&coded);
        decoder.PrepareToDecodeHKOMACode();
        // The decoder returns how many bytes it produced; a short count means the code ended early
        // or failed.
        Require(decoder.DecodeSymbolBytes(plain.data(), unsigned(plain.size())) == plain.size(),
                "decode");
    }
}

void DecodeXz(benchmark::State& state) {
    Sample& sample = GetSample();
    std::vector<std::uint8_t> plain(sample.plain.size());
    for (auto _ : state) {
        // The largest value lifts liblzma's memory limit. It and both positions are passed by
        // pointer and updated, so they are set afresh each time.
        std::uint64_t memory = UINT64_MAX;
        std::size_t in = 0, out = 0;
        Require(lzma_stream_buffer_decode(&memory, 0, nullptr, sample.xz.data(), &in,
                                          sample.xz.size(), plain.data(), &out,
                                          plain.size()) == LZMA_OK &&
                    out == plain.size(),
                "xz decode");
    }
}

// Runs while the program's statics are initialised, ahead of main. Iteration counts are fixed at
// three, so the library does not search for its own.
const int kRegistered = [] {
    const std::string save = "SaveFile/save-10MB-object";
    benchmark::RegisterBenchmark((save + "/anchor:context-model-encode").c_str(), &EncodeAlone)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    benchmark::RegisterBenchmark((save + "/WriteObjectFile").c_str(), &SaveWithFile)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    benchmark::RegisterBenchmark((save + "/xz-preset-1").c_str(), &EncodeXz)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    // Allows a fifth over the anchor: if coding alone takes 1000 ms, the whole save may take 1200
    // ms.
    benchsupport::SetTarget(save, "WriteObjectFile", 1.2, "<= 1.20");
    const std::string load = "SaveFile/load-10MB-object";
    benchmark::RegisterBenchmark((load + "/anchor:context-model-decode").c_str(), &DecodeAlone)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    benchmark::RegisterBenchmark((load + "/ReadContextObject").c_str(), &LoadWithFile)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    benchmark::RegisterBenchmark((load + "/xz-preset-1").c_str(), &DecodeXz)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    benchsupport::SetTarget(load, "ReadContextObject", 1.2, "<= 1.20");
    return 0;
}();

} // namespace
