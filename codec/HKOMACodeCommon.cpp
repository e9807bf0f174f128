/*
 * Keeps one process-wide default scramble key, stretches short keys to full length, and works out
 * gamma codes and their sizes. The default key's setter and getter share one string under one
 * lock, and lengthening reads it through the getter. The gamma functions keep no state.
 */
#include "codec/HKOMACodeCommon.h"

#include "runtime/QORCriticalSection.h"

#include <bit>
#include <string>

namespace {

QORCriticalSection& KeyLock() {
    static QORCriticalSection lock;
    return lock;
}

// Outlives any close of the library, so it is kept out of its heap.
std::string& DefaultKey() {
    static auto* key = new std::string(HKOMA_SCRAMBLE_DEFAULT_KEY);
    return *key;
}

// The magnitude of a signed byte: -128 counts 128.
unsigned Magnitude(std::uint8_t byte) {
    const int value = std::int8_t(byte);
    return unsigned(value < 0 ? -value : value);
}

} // namespace

void HKOMASetDefaultScrambleKey(const char* key) {
    QORScopedLock hold(KeyLock());
    DefaultKey() = key && *key ? key : HKOMA_SCRAMBLE_DEFAULT_KEY;
}

EString HKOMAGetDefaultScrambleKey() {
    QORScopedLock hold(KeyLock());
    // Built while the lock is held, since a setter on another thread may replace the text.
    return EString(DefaultKey().c_str());
}

EString HKOMALengthenScrambleKey(const char* key) {
    EString text = key && *key ? EString(key) : HKOMAGetDefaultScrambleKey();
    const unsigned given = text.GetLength();
    if (given >= HKOMA_SCRAMBLE_KEY_LENGTH)
        return text;
    char lengthened[HKOMA_SCRAMBLE_KEY_LENGTH];
    for (unsigned i = 0; i < given; ++i)
        lengthened[i] = text.GetBuffer()[i];
    // The key and this fill byte form a pattern of m bytes, added over and over to the previous
    // byte modulo 256. In hex, "AB" gives 41 42 5A, then 5A + 41 = 9B, then 9B + 42 = DD.
    lengthened[given] = char(HKOMA_SCRAMBLE_KEY_FILL);
    const unsigned m = given + 1;
    for (unsigned i = m; i < HKOMA_SCRAMBLE_KEY_LENGTH; ++i)
        lengthened[i] = char(std::uint8_t(lengthened[i - 1]) + std::uint8_t(lengthened[i % m]));
    // The length is passed because a sum can be a zero byte.
    return EString(lengthened, int(HKOMA_SCRAMBLE_KEY_LENGTH));
}

unsigned GetGammaCodeLength(std::uint32_t n) {
    return n ? 2 * unsigned(std::bit_width(n) - 1) + 1 : 0;
}

unsigned EstimateGammaCodeBytes(const void* bytes, unsigned count) {
    const auto* data = static_cast<const std::uint8_t*>(bytes);
    if (count == 0)
        return 0;
    // One bit for the kind of the first run; later runs alternate. Bytes 0, 0, 5 cost 1 + 3 + (1 +
    // 5) + 1 = 11 bits.
    unsigned bits = 1;
    for (unsigned i = 0; i < count;) {
        const bool nonZero = data[i] != 0;
        unsigned end = i;
        while (end < count && (data[end] != 0) == nonZero) {
            if (nonZero)
                bits += 1 + GetGammaCodeLength(Magnitude(data[end]));
            ++end;
        }
        bits += GetGammaCodeLength(end - i);
        i = end;
    }
    return bits;
}

HKOMAGammaBits HKOMAShortGammaCode(std::uint32_t n) {
    if (n <= 1)
        return {0, 1};
    const unsigned k = unsigned(std::bit_width(n) - 1);
    // This 1 announces a data bit; the top bit of n is implied. For 5, binary 101, the field grows
    // 1, 101, 10110.
    std::uint32_t bits = 1;
    // Each data bit, highest first, then 1 when another follows.
    for (unsigned i = k; i-- > 0;)
        bits = (bits << 2) | (((n >> i) & 1) << 1) | (i ? 1 : 0);
    return {bits, 2 * k + 1};
}
