// The bit-shuffle scramble: each 32-byte block has its 256 bits moved to positions chosen
// by walking a key, each block starting one key character later than the one before.
#pragma once

#include "runtime/EString.h"
#include "runtime/QORObject.h"
#include "runtime/QORResult.h"

#include <cstdint>

class HKOBshfBuffer : public QORObject {
public:
    static constexpr unsigned kBlockBytes = 32;

    HKOBshfBuffer() = default;

    QOR_DECLARE_CLASS(HKOBshfBuffer, QORObject)

    // The key's bytes are taken unsigned (length -1: up to the terminator); the next
    // block starts at its first character.
    void SetKey(const char* key, int length = -1);
    const EString& GetKey() const { return key_; }
    // Where in the key the next block's walk starts.
    unsigned GetBlockCounter() const { return blockCounter_; }

    // The caller fills the source block and takes the output block.
    std::uint8_t* GetSourceBlock() { return source_; }
    const std::uint8_t* GetOutputBlock() const { return output_; }

    // Scrambles the source block into the output block; 0, or 1 with an empty key
    // (nothing is written and the counter stays).
    QORRESULT EncodeBuffer() { return Shuffle(false); }
    // The inverse: a block scrambled at the same counter comes back unchanged.
    QORRESULT DecodeBuffer() { return Shuffle(true); }

private:
    // Output bit i is source bit pick i (the inverse: output bit pick i is source bit i).
    QORRESULT Shuffle(bool inverse);
    // The positions of the next block's 256 picks, in pick order; advances the counter.
    void Walk(std::uint8_t picks[256]);

    EString key_;
    unsigned blockCounter_ = 0;
    std::uint8_t output_[kBlockBytes] = {};
    std::uint8_t source_[kBlockBytes] = {};
    std::uint8_t taken_[kBlockBytes] = {};
};
