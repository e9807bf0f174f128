// The adaptive frequency model behind the arithmetic coder: symbols kept in order of
// non-increasing frequency, so that the frequent ones are found first, and halved before
// the total outgrows the coder's 13-bit precision.
#pragma once

#include <cstdint>

struct HKOProbabilityEntry {
    std::uint16_t Frequency;
    std::int16_t Symbol;
};

struct HKOProbabilityBucket {
    std::uint16_t Count;
    std::int16_t Child;
};

// A flat block without pointers, so that a whole set is one allocation.
class HKOProbabilityModel {
public:
    static constexpr unsigned kFullEntries = 257;
    static constexpr unsigned kBuckets = 128;
    // The largest total the coder takes; one more halves the model.
    static constexpr std::uint32_t kTotalLimit = 8191;
    static constexpr std::int16_t kEscape = -1;

    // Every byte and the escape, each with frequency 1.
    void Initialize();
    // One more occurrence of entry `index`, which moves above every entry now less
    // frequent; the entry's new index.
    int IncreaseSymbol(int index);
    void Halve();
    // The entry index of `symbol`, or -1.
    int FindSymbol(int symbol) const;
    // Appends `symbol` with frequency 1: its index, or -1 when the model is full.
    int AddSymbol(int symbol);
    // Whole bits the coder spends on `symbol`: the smallest k with f * 2^k >= total.
    unsigned EstimateBits(int symbol) const;

    std::uint32_t Total;
    std::uint32_t Count;
    HKOProbabilityEntry Entries[kFullEntries];
    HKOProbabilityBucket Buckets[kBuckets];
};

// The models of an arithmetic coder: one after each byte, one after an escaped 16-bit
// value, and three for the pieces of escaped values and for zero runs.
class HKOProbabilityModelSet {
public:
    static constexpr unsigned kModels = 257;
    static constexpr unsigned kAfterEscape = 256;

    HKOProbabilityModelSet() = default;
    ~HKOProbabilityModelSet();
    HKOProbabilityModelSet(const HKOProbabilityModelSet&) = delete;
    HKOProbabilityModelSet& operator=(const HKOProbabilityModelSet&) = delete;

    // Allocates the set on first use and initialises every model; false when memory
    // is exhausted.
    bool Prepare();
    HKOProbabilityModel* Model(unsigned index) const { return table_[index]; }
    // Low byte and high byte of escaped values, zero-run counts.
    HKOProbabilityModel* LowByteModel() const { return block_ + kModels; }
    HKOProbabilityModel* HighByteModel() const { return block_ + kModels + 1; }
    HKOProbabilityModel* RunModel() const { return block_ + kModels + 2; }

private:
    HKOProbabilityModel* block_ = nullptr;
    HKOProbabilityModel* table_[kModels] = {};
};
