// Any bytes through the context-model decoder, straight from a file and through the
// scramble as the archive's "hkoma_crypt" entries read: it stops within its input and its
// output bound, asked in pieces of every size, and then stays ended.
#include "codec/HKOMADecodeContext.h"
#include "runtime/EMemoryFile.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

constexpr unsigned kMostOutput = 1u << 18;
// A small buffer, so that refills and their padding happen often.
constexpr unsigned kBufferSize = 68;

void Require(bool condition) {
    if (!condition)
        std::abort();
}

void DecodeAll(HKOMADecodeContext& context, unsigned firstPiece) {
    static std::uint8_t out[kMostOutput];
    unsigned total = 0;
    for (unsigned piece = firstPiece; total < kMostOutput; piece = piece * 3 + 1) {
        const unsigned ask = std::min(piece, kMostOutput - total);
        const unsigned got = context.DecodeSymbolBytes(out + total, ask);
        Require(got <= ask);
        total += got;
        if (got < ask) {
            Require(context.DecodeSymbolBytes(out, 7) == 0);
            return;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 0x100000)
        return 0;
    std::vector<std::uint8_t> bytes(data, data + size);
    const unsigned firstPiece = size ? 1 + data[0] % 64 : 1;
    {
        EMemoryFile file;
        file.Attach(bytes.data(), unsigned(bytes.size()));
        HKOMADecodeContext context(kBufferSize);
        context.AttachInputFile(&file);
        Require(context.PrepareToDecodeHKOMACode() == QOR_SUCCESS);
        DecodeAll(context, firstPiece);
    }
    EMemoryFile file;
    file.Attach(bytes.data(), unsigned(bytes.size()));
    HKOMADecodeContext scramble(kBufferSize), model(kBufferSize);
    scramble.AttachInputFile(&file);
    Require(scramble.PrepareToDecodeBSHFCode("fuzz") == QOR_SUCCESS);
    model.AttachInputContext(&scramble);
    Require(model.PrepareToDecodeHKOMACode() == QOR_SUCCESS);
    DecodeAll(model, firstPiece);
    return 0;
}
