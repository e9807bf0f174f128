// Runs files through a fuzz target's entry point without libFuzzer, so that every input a
// fuzzer once failed on is tried again by `make test` on any machine. Every target is linked
// into this one executable under a name of its own (the build's registry, ReplayTargets.h);
// the first argument names the target, the others are files or folders (read recursively,
// in name order).
#include "ReplayTargets.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

namespace fs = std::filesystem;

namespace {

kmwreplay::EntryPoint FindTarget(const char* name) {
    for (const kmwreplay::Target& target : kmwreplay::kTargets)
        if (std::strcmp(target.name, name) == 0)
            return target.entry;
    return nullptr;
}

void ListTargets() {
    std::fprintf(stderr, "targets:");
    for (const kmwreplay::Target& target : kmwreplay::kTargets)
        std::fprintf(stderr, " %s", target.name);
    std::fprintf(stderr, "\n");
}

std::vector<fs::path> ListInputs(int count, char** arguments) {
    std::vector<fs::path> inputs;
    for (int i = 0; i < count; ++i) {
        const fs::path path(arguments[i]);
        if (!fs::is_directory(path)) {
            inputs.push_back(path);
            continue;
        }
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(path))
            if (entry.is_regular_file())
                inputs.push_back(entry.path());
    }
    std::sort(inputs.begin(), inputs.end());
    return inputs;
}

bool Replay(kmwreplay::EntryPoint entry, const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
    if (!in.good() && !in.eof()) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return false;
    }
    std::fprintf(stderr, "%s\n", path.c_str());
    // A block of exactly the input's size, so that a read past its end is caught.
    auto data = std::make_unique<std::uint8_t[]>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), data.get());
    entry(data.get(), bytes.size());
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s TARGET FILE-OR-FOLDER...\n", argv[0]);
        ListTargets();
        return 1;
    }
    const kmwreplay::EntryPoint entry = FindTarget(argv[1]);
    if (entry == nullptr) {
        std::fprintf(stderr, "no fuzz target %s\n", argv[1]);
        ListTargets();
        return 1;
    }
    const std::vector<fs::path> inputs = ListInputs(argc - 2, argv + 2);
    if (inputs.empty()) {
        std::fprintf(stderr, "no inputs: name a corpus folder or files\n");
        return 1;
    }
    for (const fs::path& path : inputs)
        if (!Replay(entry, path))
            return 1;
    std::printf("replayed %zu inputs\n", inputs.size());
    return 0;
}
