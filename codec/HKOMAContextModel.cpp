/*
 * Predicts each byte from up to four bytes before it, through a tree of frequency models that
 * deepens where contexts recur, and finds earlier text to copy. A literal takes FindNode, then
 * Append, then Grow, while copied bytes take Append alone and leave the tree as it is. FindCopy
 * and EstimateLiterals only read this state, so a caller can compare their results before
 * committing to either.
 */
#include "codec/HKOMAContextModel.h"

#include "runtime/QORHeap.h"

#include <algorithm>
#include <cstring>

namespace {

// Per level: how far its context byte is shifted to pick a bucket, and the count of a
// bucket at which a node grows below it.
constexpr unsigned kShift[HKOMAContextModel::kLevels] = {1, 3, 4, 5};
constexpr unsigned kGrowThreshold[HKOMAContextModel::kLevels] = {1, 8, 16, 32};
// A node copies the statistics of the node it grew from, divided by this.
constexpr unsigned kInheritDivisor = 16;

} // namespace

// No constructor runs on the block, so Prepare must come before any other use.
HKOMAContextModel* HKOMAContextModel::Create() {
    return static_cast<HKOMAContextModel*>(
        qorHeapAllocate(nullptr, sizeof(HKOMAContextModel), QOR_HEAP_NO_PROMPT));
}

void HKOMAContextModel::Destroy(HKOMAContextModel* model) {
    qorHeapFree(nullptr, model, 0);
}

void HKOMAContextModel::Prepare() {
    std::memset(context_, 0, sizeof context_);
    ring_ = 0;
    historyLength_ = 0;
    // The nodes themselves are not cleared: NewNode fills each one as it is handed out.
    nodeCount_ = 0;
    root_.Initialize();
    matchLength_.Initialize();
    index_.Initialize();
    repeatLength_.Initialize();
    std::memset(nextSlot_, 0, sizeof nextSlot_);
    std::memset(positions_, 0, sizeof positions_);
    // These zeros count as state: FindCopy can match against history not yet written, so both
    // sides must start alike.
    std::memset(history_, 0, sizeof history_);
}

const HKOProbabilityModel* HKOMAContextModel::NodeOf(const std::uint8_t context[kLevels],
                                                     unsigned ring, unsigned& depth) const {
    const HKOProbabilityModel* node = &root_;
    depth = 0;
    for (unsigned level = 0; level < kLevels; ++level) {
        // Level 0 takes the newest byte, level 1 the one before it, and so on. A newest byte of
        // 0x41 picks root bucket 0x41 >> 1 = 32, shared with 0x40.
        const int child = node->Buckets[ContextByte(context, ring, level) >> kShift[level]].Child;
        if (child < 0)
            break;
        node = &nodes_[child];
        depth = level + 1;
    }
    return node;
}

HKOProbabilityModel* HKOMAContextModel::FindNode(unsigned& depth) {
    return const_cast<HKOProbabilityModel*>(NodeOf(context_, ring_, depth));
}

void HKOMAContextModel::Append(std::uint8_t byte) {
    context_[ring_] = byte;
    ring_ = (ring_ + 1) & 3;
    // Stored before the history length advances, so it is the place of this byte itself. The 8-bit
    // slot and 16-bit length wrap at exactly the sizes of their arrays.
    positions_[byte][nextSlot_[byte]++] = historyLength_;
    history_[historyLength_++] = byte;
}

// The caller must have checked that a node is free. A frequency of 40 is inherited as 2, one below
// 16 is dropped, and the escape starts afresh at 1 so that missing bytes can still be coded.
HKOProbabilityModel* HKOMAContextModel::NewNode(const HKOProbabilityModel* from) {
    HKOProbabilityModel* node = &nodes_[nodeCount_++];
    node->Count = 0;
    node->Total = 0;
    for (unsigned i = 0; i < from->Count; ++i) {
        const HKOProbabilityEntry entry = from->Entries[i];
        if (entry.Symbol == HKOProbabilityModel::kEscape || entry.Frequency < kInheritDivisor)
            continue;
        const auto frequency = std::uint16_t(entry.Frequency / kInheritDivisor);
        node->Entries[node->Count++] = {frequency, entry.Symbol};
        node->Total += frequency;
    }
    node->Entries[node->Count++] = {1, HKOProbabilityModel::kEscape};
    node->Total += 1;
    for (HKOProbabilityBucket& bucket : node->Buckets)
        bucket = {0, -1};
    return node;
}

// Must follow Append, because the walk expects the new byte as the newest context. The new node
// fills the first gap on that path, which may lie higher than just below `node`, but it inherits
// from `node`.
void HKOMAContextModel::Grow(HKOProbabilityModel* node, unsigned depth, std::uint8_t byte) {
    if (nodeCount_ >= kMostNodes || depth >= kLevels)
        return;
    // Only the node being coded with counts here; the walk below takes the new context.
    auto& counter = node->Buckets[byte >> kShift[depth]].Count;
    // Only a count equal to the threshold goes on, so a bucket past it does not try again at each
    // byte.
    if (++counter != kGrowThreshold[depth])
        return;
    HKOProbabilityModel* walk = &root_;
    for (unsigned level = 0; level <= depth; ++level) {
        HKOProbabilityBucket& bucket =
            walk->Buckets[ContextByte(context_, ring_, level) >> kShift[level]];
        if (bucket.Child < 0) {
            // The index is taken before NewNode advances the count.
            bucket.Child = std::int16_t(nodeCount_);
            NewNode(node);
            return;
        }
        walk = &nodes_[bucket.Child];
    }
}

unsigned HKOMAContextModel::CopySource(unsigned k) const {
    const std::uint8_t last = LastByte();
    // The cast wraps the slot: with the next slot at 0, k = 1 reads slot 255.
    return (positions_[last][std::uint8_t(nextSlot_[last] - k)] + 1u) & (kHistory - 1);
}

HKOMAContextModel::Copy HKOMAContextModel::FindCopy(const std::uint8_t* bytes,
                                                    unsigned limit) const {
    Copy best{0, 0};
    const std::uint8_t last = LastByte();
    limit = std::min(limit, kLongestCopy);
    for (unsigned k = 1; k <= kLongestCopy && best.length < limit; ++k) {
        const unsigned place = positions_[last][std::uint8_t(nextSlot_[last] - k)];
        // Older places of the byte have been written over since.
        if (history_[place] != last)
            break;
        const unsigned from = (place + 1) & (kHistory - 1);
        // Only bytes already in the history are copied.
        const unsigned room = (historyLength_ - from) & (kHistory - 1);
        const unsigned most = std::min(limit, room);
        unsigned length = 0;
        while (length < most && bytes[length] == history_[(from + length) & (kHistory - 1)])
            ++length;
        if (length > best.length)
            best = {length, int(k)};
    }
    return best;
}

unsigned HKOMAContextModel::EstimateLiterals(const std::uint8_t* bytes, unsigned count,
                                             unsigned limit) const {
    std::uint8_t context[kLevels];
    std::memcpy(context, context_, sizeof context);
    unsigned ring = ring_, bits = 0;
    // The limit is tested before each byte, so the sum may pass it by the cost of the last one.
    for (unsigned i = 0; i < count && bits < limit; ++i) {
        unsigned depth;
        const HKOProbabilityModel* node = NodeOf(context, ring, depth);
        if (node->FindSymbol(bytes[i]) >= 0)
            bits += node->EstimateBits(bytes[i]);
        else
            bits += node->EstimateBits(HKOProbabilityModel::kEscape) + root_.EstimateBits(bytes[i]);
        // Moves the local context as Append would, while frequencies and tree stay as they were at
        // the start of the run.
        context[ring] = bytes[i];
        ring = (ring + 1) & 3;
    }
    return bits;
}
