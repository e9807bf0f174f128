/*
 * Keeps symbol frequencies for an adaptive coder. Entries stay sorted by falling frequency and
 * Total stays their sum: IncreaseSymbol moves an entry up and calls Halve once the total passes
 * its limit. HKOProbabilityModelSet holds its models in one block, and Prepare must succeed before
 * they are used.
 */
#include "codec/HKOProbabilityModel.h"

#include "runtime/QORHeap.h"

void HKOProbabilityModel::Initialize() {
    Total = kFullEntries;
    Count = kFullEntries;
    for (unsigned i = 0; i < kFullEntries; ++i)
        Entries[i] = {1, std::int16_t(i)};
    // The escape takes the last slot, so bytes 0 to 255 start at their own index.
    Entries[kFullEntries - 1].Symbol = kEscape;
    for (HKOProbabilityBucket& bucket : Buckets)
        bucket = {0, -1};
}

int HKOProbabilityModel::IncreaseSymbol(int index) {
    const HKOProbabilityEntry entry = Entries[index];
    const unsigned frequency = entry.Frequency + 1u;
    int place = index;
    // Equal frequencies aren't passed: raising the last of 5, 3, 3, 3 makes it 4 and moves it to
    // index 1.
    while (place > 0 && Entries[place - 1].Frequency < frequency) {
        Entries[place] = Entries[place - 1];
        --place;
    }
    Entries[place] = {std::uint16_t(frequency), entry.Symbol};
    if (++Total > kTotalLimit)
        Halve();
    return place;
}

void HKOProbabilityModel::Halve() {
    std::uint32_t total = 0;
    for (unsigned i = 0; i < Count; ++i) {
        // Rounding up keeps a frequency of 1 from becoming 0, and is why the total is summed
        // afresh.
        Entries[i].Frequency = std::uint16_t((Entries[i].Frequency + 1u) / 2);
        total += Entries[i].Frequency;
    }
    Total = total;
    for (HKOProbabilityBucket& bucket : Buckets)
        bucket.Count /= 2;
}

int HKOProbabilityModel::FindSymbol(int symbol) const {
    for (unsigned i = 0; i < Count; ++i)
        if (Entries[i].Symbol == symbol)
            return int(i);
    return -1;
}

int HKOProbabilityModel::AddSymbol(int symbol) {
    if (Count >= kFullEntries)
        return -1;
    Entries[Count] = {1, std::int16_t(symbol)};
    ++Total;
    return int(Count++);
}

unsigned HKOProbabilityModel::EstimateBits(int symbol) const {
    const int index = FindSymbol(symbol);
    // A symbol the model lacks is costed as the rarest possible one.
    const std::uint64_t frequency = index < 0 ? 1 : Entries[index].Frequency;
    unsigned bits = 0;
    // With a total of 257, frequency 1 costs 9 bits, since 256 falls short and 512 doesn't.
    while ((frequency << bits) < Total)
        ++bits;
    return bits;
}

HKOProbabilityModelSet::~HKOProbabilityModelSet() {
    qorHeapFree(nullptr, block_, 0);
}

bool HKOProbabilityModelSet::Prepare() {
    constexpr unsigned kBlockModels = kModels + 3;
    if (!block_) {
        block_ = static_cast<HKOProbabilityModel*>(qorHeapAllocate(
            nullptr, sizeof(HKOProbabilityModel) * kBlockModels, QOR_HEAP_NO_PROMPT));
        if (!block_)
            return false;
        for (unsigned i = 0; i < kModels; ++i)
            table_[i] = block_ + i;
    }
    // Runs on every call, so a reused set forgets what it had learned.
    for (unsigned i = 0; i < kBlockModels; ++i)
        block_[i].Initialize();
    return true;
}
