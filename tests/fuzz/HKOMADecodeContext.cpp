// Any bytes through every decoding mode of a decode context: raw bits and gamma codes, the
// gamma run-length code, both Huffman byte codes and Huffman lengths, the arithmetic bytes
// and values, and the scramble. Each stops within the input or the output bound, and every
// Huffman tree stays consistent.
#include "codec/HKOMADecodeContext.h"
#include "runtime/EMemoryFile.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

constexpr unsigned kMostOutput = 1u << 16;
constexpr unsigned kPiece = 4099;
// A small buffer, so that refills and their padding happen often.
constexpr unsigned kBufferSize = 68;

void Require(bool condition) {
    if (!condition)
        std::abort();
}

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : bytes_(data, data + size) {
        file_.Attach(bytes_.data(), unsigned(bytes_.size()));
        context_.AttachInputFile(&file_);
    }
    HKOMADecodeContext& Context() { return context_; }

private:
    std::vector<std::uint8_t> bytes_;
    EMemoryFile file_;
    HKOMADecodeContext context_{kBufferSize};
};

void DecodeBytes(HKOMADecodeContext& context) {
    static std::uint8_t out[kPiece];
    for (unsigned total = 0; total < kMostOutput;) {
        const unsigned got = context.DecodeSymbolBytes(out, kPiece);
        Require(got <= kPiece);
        total += got;
        if (got < kPiece)
            return;
    }
}

void CheckTrees(HKOMADecodeContext& context) {
    for (unsigned i = 0; i < 257; ++i)
        Require(context.GetHuffmanTrees().Tree(i)->Check() == nullptr);
}

void RawBits(const std::uint8_t* data, std::size_t size) {
    Input input(data, size);
    HKOMADecodeContext& c = input.Context();
    c.GetNBits(13);
    // Each code takes at least one bit, so this ends with the input.
    while (c.GetGammaCode() != HKOMA_GAMMA_END)
        c.GetABit();
}

void GammaRuns(const std::uint8_t* data, std::size_t size) {
    Input input(data, size);
    HKOMADecodeContext& c = input.Context();
    c.PrepareToDecodeGammaCode();
    for (int section = 0; section < 2; ++section) {
        c.InitGammaCode();
        DecodeBytes(c);
    }
}

void Huffman(const std::uint8_t* data, std::size_t size, bool perContext) {
    Input input(data, size);
    HKOMADecodeContext& c = input.Context();
    Require(c.PrepareToDecodeHuffmanCode(perContext) == QOR_SUCCESS);
    DecodeBytes(c);
    CheckTrees(c);
}

void HuffmanLengths(const std::uint8_t* data, std::size_t size) {
    Input input(data, size);
    HKOMADecodeContext& c = input.Context();
    Require(c.PrepareToDecodeHuffmanCode(true) == QOR_SUCCESS);
    HKOHuffmanTree* tree = c.GetHuffmanTrees().Tree(HKOHuffmanTreeSet::kLengthTree);
    while (c.GetHuffmanLength(tree) != HKOMA_HUFFMAN_END)
        Require(tree->Check() == nullptr);
    Require(tree->Check() == nullptr);
}

void Arithmetic(const std::uint8_t* data, std::size_t size, bool values) {
    Input input(data, size);
    HKOMADecodeContext& c = input.Context();
    Require(c.PrepareToDecodeArithmeticCode() == QOR_SUCCESS);
    if (!values) {
        DecodeBytes(c);
        return;
    }
    static std::int16_t out[kPiece];
    for (unsigned total = 0; total < kMostOutput; total += kPiece)
        if (c.DecodeArithmeticValues(out, kPiece) < kPiece)
            return;
}

void Scramble(const std::uint8_t* data, std::size_t size) {
    Input input(data, size);
    HKOMADecodeContext& c = input.Context();
    Require(c.PrepareToDecodeBSHFCode("fuzz") == QOR_SUCCESS);
    DecodeBytes(c);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 0x100000)
        return 0;
    RawBits(data, size);
    GammaRuns(data, size);
    Huffman(data, size, false);
    Huffman(data, size, true);
    HuffmanLengths(data, size);
    Arithmetic(data, size, false);
    Arithmetic(data, size, true);
    Scramble(data, size);
    return 0;
}
