// What the decode and encode contexts share: their failure values, the gamma code's
// lengths and the keys of the scramble mode.
#pragma once

#include "runtime/EString.h"

#include <cstdint>

// The buffer size callers give contexts.
constexpr unsigned HKOMA_BUFFER_SIZE = 0x10000;

// GetABit: a 1 bit (every bit set), a 0 bit, the end of input.
constexpr int HKOMA_BIT_ONE = -1;
constexpr int HKOMA_BIT_ZERO = 0;
constexpr int HKOMA_BIT_END = 1;
// GetGammaCode and the arithmetic decoders at the end of input or on a bad code.
constexpr int HKOMA_GAMMA_END = -1;
constexpr int HKOMA_ARITHMETIC_ERROR = -1;
// The Huffman decoders at the end of input or on a bad code.
constexpr int HKOMA_HUFFMAN_END = 0x7FFFFFFF;

// The thread message that asks a decode-ahead thread for more bytes (the count in lParam).
constexpr unsigned HKOMA_DECODE_AHEAD_MESSAGE = 0x0400;

// The context-model encoder's search flags: copies of earlier bytes, repeats of the last
// byte. The archive and the save files search for copies only.
constexpr unsigned HKOMA_SEARCH_COPIES = 0x01;
constexpr unsigned HKOMA_SEARCH_REPEATS = 0x02;

// Scramble keys are lengthened to this many characters.
constexpr unsigned HKOMA_SCRAMBLE_KEY_LENGTH = 32;
// Appended to every shorter key before it is lengthened. Stored archives depend on it:
// never change it.
constexpr std::uint8_t HKOMA_SCRAMBLE_KEY_FILL = 0x5A;
// The key that a null or empty key stands for until a caller chooses another
// (HKOMASetDefaultScrambleKey). Stored archives made without a key depend on it: never
// change it.
constexpr char HKOMA_SCRAMBLE_DEFAULT_KEY[] = "K";

// Sets the key that stands for a null or empty key in every context from now on; a null
// or empty key restores HKOMA_SCRAMBLE_DEFAULT_KEY.
void HKOMASetDefaultScrambleKey(const char* key);
EString HKOMAGetDefaultScrambleKey();
// The key a context gives its scramble buffer: the default for a null or empty key, and
// a key shorter than HKOMA_SCRAMBLE_KEY_LENGTH lengthened to exactly that.
EString HKOMALengthenScrambleKey(const char* key);

// The number of bits of n's gamma code (n >= 1).
unsigned GetGammaCodeLength(std::uint32_t n);
// The bits the gamma run-length code writes for `count` signed bytes.
unsigned EstimateGammaCodeBytes(const void* bytes, unsigned count);

// The gamma code of n (1 <= n < 2^16) as one field of `length` bits, first bit highest.
struct HKOMAGammaBits {
    std::uint32_t bits;
    unsigned length;
};
HKOMAGammaBits HKOMAShortGammaCode(std::uint32_t n);
