// A saved context holding 10^5 global Integers, saved and loaded, beside copying the same
// bytes through the memory file: the ratio is what the records and objects cost over the
// bytes themselves.
#include "runtime/EMemoryFile.h"
#include "script/runtime/machine/ZUNContext.h"
#include "script/runtime/program/ZUNExecutionImage.h"
#include "script/runtime/values/ZUNInteger.h"
#include "support/BenchMain.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Times saving and loading one shared context against a plain write and read of the same number of
// bytes. The context is built once, on the first call of Shared(), and saved there to give the
// bytes that the copy and the load use. The same copy, a write followed by a read, serves as the
// anchor for both directions.
constexpr int kValues = 100000;
constexpr std::uint32_t kCodeSize = 64;

// The context points into image, so image is declared first and therefore destroyed last. A copy
// of this struct would still point at the first one's image.
struct SavedContext {
    ZUNExecutionImage image;
    ZUNContext context;
    std::string bytes;

    SavedContext() {
        image.InitSegments();
        const std::vector<std::uint8_t> code(kCodeSize, 0);
        if (image.SetCode(code.data(), kCodeSize) != 0)
            std::abort();
        context.image = &image;
        context.imageRoots = {&image.globals, &image.data, &image.handleTable};
        for (int i = 0; i < kValues; ++i) {
            const std::u16string name =
                u"v" + std::u16string(std::to_string(i).begin(), std::to_string(i).end());
            if (image.globals.AddVariable(name.c_str(), new ZUNInteger(i)) != 0)
                std::abort();
        }
        bytes = Save();
    }

    std::string Save() {
        EMemoryFile file;
        if (file.Create(0) || context.SaveContext(&file))
            std::abort();
        // The bytes are copied into a string before the file goes out of scope, so a timed save
        // includes this copy.
        return {static_cast<const char*>(file.GetBuffer()), file.GetLength()};
    }
};

SavedContext& Shared() {
    static SavedContext saved;
    return saved;
}

void CopyBytes(benchmark::State& state) {
    std::string& bytes = Shared().bytes;
    std::string back(bytes.size(), '\0');
    for (auto _ : state) {
        EMemoryFile file;
        if (file.Create(0) || file.Write(bytes.data(), unsigned(bytes.size())) != bytes.size())
            std::abort();
        // The write left the position at the end, so it has to go back to the start before
        // reading.
        file.Seek(0, QOR_SEEK_BEGIN);
        benchmark::DoNotOptimize(file.Read(back.data(), unsigned(back.size())));
    }
}

void SaveContext(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(Shared().Save());
}

void LoadContext(benchmark::State& state) {
    SavedContext& saved = Shared();
    for (auto _ : state) {
        EMemoryFile file;
        // The load goes into the same context that produced the bytes, with the file set directly
        // on the saved string and no write timed.
        if (file.Attach(saved.bytes.data(), unsigned(saved.bytes.size())) ||
            saved.context.LoadContext(&file))
            std::abort();
    }
}

// No target is set: the table prints the writer's and the reader's overhead as ratios.
const int kRegistered = [] {
    for (const char* kase : {"save", "load"}) {
        const std::string family = std::string("ContextFile/") + kase + "-100000-values";
        benchmark::RegisterBenchmark((family + "/anchor:memory-file-copy").c_str(), CopyBytes);
        // The first letter picks the function: 's' of "save" gives SaveContext, and "load" gives
        // LoadContext.
        benchmark::RegisterBenchmark((family + "/context").c_str(),
                                     kase[0] == 's' ? SaveContext : LoadContext);
    }
    return 0;
}();

} // namespace
