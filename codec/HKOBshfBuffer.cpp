#include "codec/HKOBshfBuffer.h"

#include <cstring>

namespace {

// Bit p of a block: byte p / 8, counted from the byte's most significant bit.
constexpr std::uint8_t MaskOf(unsigned p) {
    return std::uint8_t(0x80u >> (p & 7));
}

bool IsSet(const std::uint8_t* block, unsigned p) {
    return block[p >> 3] & MaskOf(p);
}

void SetBit(std::uint8_t* block, unsigned p) {
    block[p >> 3] |= MaskOf(p);
}

} // namespace

void HKOBshfBuffer::SetKey(const char* key, int length) {
    key_ = EString(key, length);
    blockCounter_ = 0;
}

void HKOBshfBuffer::Walk(std::uint8_t picks[256]) {
    const unsigned length = key_.GetLength();
    const auto* key = reinterpret_cast<const std::uint8_t*>(key_.GetBuffer());
    unsigned k = blockCounter_;
    blockCounter_ = k + 1 < length ? k + 1 : 0;
    std::memset(taken_, 0, sizeof taken_);
    unsigned p = 0;
    for (unsigned i = 0; i < 256; ++i) {
        p = (p + key[k]) & 0xFF;
        k = k + 1 < length ? k + 1 : 0;
        // A full byte sends the walk to the same bit of the next byte.
        while (taken_[p >> 3] == 0xFF)
            p = (p + 8) & 0xFF;
        // Then on to the next free bit; past a byte's last bit it continues at the first
        // bit two bytes further on. The byte itself has a free bit, so this ends.
        while (IsSet(taken_, p))
            p = (p & 7) == 7 ? (p + 9) & 0xFF : p + 1;
        SetBit(taken_, p);
        picks[i] = std::uint8_t(p);
    }
}

QORRESULT HKOBshfBuffer::Shuffle(bool inverse) {
    if (key_.GetLength() == 0)
        return QOR_FAILURE;
    std::uint8_t picks[256];
    Walk(picks);
    std::memset(output_, 0, sizeof output_);
    for (unsigned i = 0; i < 256; ++i) {
        const unsigned from = inverse ? i : picks[i], to = inverse ? picks[i] : i;
        if (IsSet(source_, from))
            SetBit(output_, to);
    }
    return QOR_SUCCESS;
}
