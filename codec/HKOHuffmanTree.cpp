#include "codec/HKOHuffmanTree.h"

#include "runtime/QORHeap.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

constexpr std::int32_t ValueLeaf(std::uint32_t value) {
    return std::int32_t(value | HKOHuffmanTree::kValueLeaf);
}

} // namespace

void HKOHuffmanTree::Initialize() {
    ++Generation;
    ++Shape;
    ++Crown;
    std::fill(std::begin(CrownMarks), std::end(CrownMarks), 0);
    Nodes[kRoot] = {0, std::uint16_t(kNone), kNone};
    Nodes[kRoot + 1] = {0, std::uint16_t(kNone), kNone};
    std::fill(std::begin(LeafIndex), std::end(LeafIndex), kNone);
    std::fill(std::begin(LowByteLeaves), std::end(LowByteLeaves), 0);
    EscapeIndex = kNone;
    LowestIndex = kRoot;
}

void HKOHuffmanTree::Track(int position) {
    const std::int32_t child = Nodes[position].Child;
    if (child >= 0) {
        Nodes[child].Parent = std::uint16_t(position);
        Nodes[child + 1].Parent = std::uint16_t(position);
    } else if (child == kEscapeLeaf) {
        EscapeIndex = position;
    } else {
        LeafIndex[child & 0xFF] = position;
    }
}

void HKOHuffmanTree::Place(int position, std::uint16_t weight, std::int32_t child) {
    Nodes[position].Weight = weight;
    Nodes[position].Child = child;
    Track(position);
}

void HKOHuffmanTree::Exchange(int a, int b) {
    ++Shape;
    Crown += IsCrownMarked(a) | IsCrownMarked(b);
    std::swap(Nodes[a].Weight, Nodes[b].Weight);
    std::swap(Nodes[a].Child, Nodes[b].Child);
    Track(a);
    Track(b);
}

int HKOHuffmanTree::HighestLighter(int node) const {
    // Weights never decrease with the index, and the root weighs at least as much as any
    // node: the lighter ones above `node` are one run, found by galloping, then halving.
    const unsigned weight = Nodes[node].Weight;
    if (Nodes[node + 1].Weight >= weight)
        return node;
    int low = node + 1, step = 1;
    while (low + step < kRoot && Nodes[low + step].Weight < weight) {
        low += step;
        step *= 2;
    }
    int high = std::min(low + step, int(kRoot));
    while (high - low > 1) {
        const int middle = (low + high) / 2;
        (Nodes[middle].Weight < weight ? low : high) = middle;
    }
    return low;
}

int HKOHuffmanTree::CarryUp(int node) {
    if (node >= kRoot) {
        ResumeCarry(kRoot);
        return node;
    }
    int landed = node;
    if (Nodes[node + 1].Weight < Nodes[node].Weight) {
        landed = HighestLighter(node);
        Exchange(node, landed);
    }
    CarryAbove(landed);
    return landed;
}

void HKOHuffmanTree::CarryAbove(int node) {
    // The lighter nodes above are never ancestors: those weigh more. Most steps find the
    // node above at least as heavy and only add one to the parent's weight; the root always
    // ends the steps, its neighbour weighing nothing.
    for (;;) {
        unsigned weight;
        do {
            node = Nodes[node].Parent;
            weight = ++Nodes[node].Weight;
        } while (Nodes[node + 1].Weight >= weight);
        if (node >= kRoot)
            break;
        const int highest = HighestLighter(node);
        Exchange(node, highest);
        node = highest;
    }
    if (Nodes[kRoot].Weight >= kNormalizeWeight)
        Normalize();
}

void HKOHuffmanTree::ResumeCarry(int at) {
    if (at < kRoot) {
        const int highest = HighestLighter(at);
        Exchange(at, highest);
        CarryAbove(highest);
    } else if (Nodes[kRoot].Weight >= kNormalizeWeight) {
        Normalize();
    }
}

void HKOHuffmanTree::ReplaceLowestLeaf(std::uint32_t value) {
    const int node = Nodes[0].Child == kEscapeLeaf ? 1 : 0;
    const std::int32_t old = Nodes[node].Child;
    Nodes[node].Child = ValueLeaf(value);
    LeafIndex[value & 0xFF] = node;
    ++LowByteLeaves[value & 0xFF];
    if (IsValueLeaf(old))
        --LowByteLeaves[old & 0xFF];
    // The old value's low byte keeps pointing at a leaf of its own kind, if any is left.
    if (IsValueLeaf(old) && (old & 0xFF) != std::int32_t(value & 0xFF) &&
        LeafIndex[old & 0xFF] == node) {
        LeafIndex[old & 0xFF] = kNone;
        if (LowByteLeaves[old & 0xFF])
            for (int i = kRoot - 1; i >= 0; --i)
                if (IsValueLeaf(Nodes[i].Child) && (Nodes[i].Child & 0xFF) == (old & 0xFF)) {
                    LeafIndex[old & 0xFF] = i;
                    break;
                }
    }
}

void HKOHuffmanTree::AddNewEntry(std::uint32_t value) {
    ++Generation;
    ++Shape;
    ++Crown;
    const int lowest = LowestIndex;
    if (lowest <= 0) {
        ReplaceLowestLeaf(value);
        return;
    }
    const int added = lowest - 2;
    LowestIndex = added;
    ++LowByteLeaves[value & 0xFF];
    if (IsEmpty()) {
        Nodes[added] = {1, kRoot, ValueLeaf(value)};
        Nodes[added + 1] = {1, kRoot, kEscapeLeaf};
        Place(kRoot, 2, added);
        Track(added);
        Track(added + 1);
        return;
    }
    // The lightest leaf moves down beside the new one, under a new parent in its place.
    Nodes[added + 1] = {Nodes[lowest].Weight, std::uint16_t(lowest), Nodes[lowest].Child};
    Track(added + 1);
    Nodes[added] = {1, std::uint16_t(lowest), ValueLeaf(value)};
    Track(added);
    Nodes[lowest].Weight = std::uint16_t(Nodes[added + 1].Weight + 1);
    Nodes[lowest].Child = added;
    CarryUp(lowest);
}

void HKOHuffmanTree::Normalize() {
    ++Generation;
    ++Shape;
    ++Crown;
    if (IsEmpty())
        return;
    // The halved leaves, lightest first (their order does not change).
    HKOHuffmanNode rest[kNodes / 2 + 1];
    int count = 0;
    for (int i = LowestIndex; i < kRoot; ++i)
        if (Nodes[i].Child < 0)
            rest[count++] = {std::uint16_t((Nodes[i].Weight + 1u) / 2), 0, Nodes[i].Child};
    int next = LowestIndex, first = 0;
    while (count - first > 2) {
        const HKOHuffmanNode a = rest[first], b = rest[first + 1];
        Place(next, a.Weight, a.Child);
        Place(next + 1, b.Weight, b.Child);
        const std::uint16_t sum = std::uint16_t(a.Weight + b.Weight);
        // The parent goes below the first node at least as heavy; lighter ones move down.
        int at = first + 2;
        while (at < count && rest[at].Weight < sum)
            ++at;
        first += 1;
        for (int k = first; k < at - 1; ++k)
            rest[k] = rest[k + 1];
        rest[at - 1] = {sum, 0, next};
        next += 2;
    }
    Place(next, rest[first].Weight, rest[first].Child);
    Place(next + 1, rest[first + 1].Weight, rest[first + 1].Child);
    Nodes[kRoot].Parent = std::uint16_t(kNone);
    Place(kRoot, std::uint16_t(rest[first].Weight + rest[first + 1].Weight), next);
}

int HKOHuffmanTree::FindLeaf(std::uint32_t value) const {
    const int node = LeafIndex[value & 0xFF];
    if (node == kNone || Nodes[node].Child == ValueLeaf(value))
        return node;
    // Another value with the same low byte holds the slot: only lengths get here.
    if (LowByteLeaves[value & 0xFF] < 2)
        return kNone;
    for (int i = kRoot - 1; i >= LowestIndex; --i)
        if (Nodes[i].Child == ValueLeaf(value))
            return i;
    return kNone;
}

HKOHuffmanTreeSet::~HKOHuffmanTreeSet() {
    qorHeapFree(nullptr, block_, 0);
}

// A shared set needs two trees (the shared one, then the length tree), a set per context all
// 257. A larger block is had before the smaller one goes, so that no tree of the new block
// sits where one of the old block did (what was worked out from a tree is known by its
// address and generation).
bool HKOHuffmanTreeSet::Prepare(bool perContext) {
    const unsigned needed = perContext ? 257 : 2;
    if (capacity_ < needed) {
        auto* block = static_cast<HKOHuffmanTree*>(
            qorHeapAllocate(nullptr, sizeof(HKOHuffmanTree) * needed, QOR_HEAP_NO_PROMPT));
        if (!block)
            return false;
        // Every byte defined, the generations too: a tree compares and counts from a known start.
        std::memset(static_cast<void*>(block), 0, sizeof(HKOHuffmanTree) * needed);
        if (block_)
            qorHeapFree(nullptr, block_, 0);
        block_ = block;
        capacity_ = needed;
    }
    perContext_ = perContext;
    for (unsigned i = 0; i < 257; ++i)
        table_[i] = block_ + (perContext ? i : i == kLengthTree ? 1 : 0);
    for (unsigned i = 0; i < needed; ++i)
        block_[i].Initialize();
    return true;
}

void HKOHuffmanTreeSet::Update(HKOHuffmanTree* tree, int node) const {
    if (perContext_)
        tree->IncreaseOccurrence(node);
    else
        UpdateShared(tree, node);
}

bool HKOHuffmanTree::HoldsLowByte(int node, int lowByte) const {
    return node >= LowestIndex && node < kRoot && IsValueLeaf(Nodes[node].Child) &&
           (Nodes[node].Child & 0xFF) == lowByte;
}

const char* HKOHuffmanTree::CheckNode(int i) const {
    const HKOHuffmanNode& node = Nodes[i];
    if (node.Weight == 0)
        return "a node in use weighs nothing";
    if (node.Weight > Nodes[i + 1].Weight)
        return "a node weighs more than the one above it";
    const int parent = node.Parent;
    if (parent <= i || parent > kRoot)
        return "a parent lies below its child";
    // Children pairs start at even positions: the coder takes a node's branch from its
    // lowest bit.
    if (Nodes[parent].Child != (i & ~1))
        return "a parent does not name its child";
    if (node.Child >= 0) {
        if (node.Child < LowestIndex || node.Child + 1 >= i)
            return "children lie outside the nodes below their parent";
        if (node.Weight != Nodes[node.Child].Weight + Nodes[node.Child + 1].Weight)
            return "a node does not weigh what its children weigh";
    } else if (node.Child == kEscapeLeaf
                   ? EscapeIndex != i
                   : !HoldsLowByte(LeafIndex[node.Child & 0xFF], node.Child & 0xFF)) {
        return "a leaf's index does not lead to it";
    }
    return nullptr;
}

const char* HKOHuffmanTree::CheckLeaves() const {
    std::uint32_t values[kNodes];
    int count = 0, escapes = 0;
    unsigned lowBytes[256] = {};
    for (int i = LowestIndex; i < kRoot; ++i) {
        if (Nodes[i].Child == kEscapeLeaf)
            ++escapes;
        else if (Nodes[i].Child < 0) {
            values[count++] = ValueOf(Nodes[i].Child);
            ++lowBytes[Nodes[i].Child & 0xFF];
        }
    }
    if (escapes != 1)
        return "the tree has no single escape leaf";
    for (int b = 0; b < 256; ++b) {
        if (!lowBytes[b] && LeafIndex[b] != kNone)
            return "a value without a leaf has a leaf index";
        if (lowBytes[b] != LowByteLeaves[b])
            return "a low byte's count of leaves is wrong";
    }
    std::sort(values, values + count);
    if (std::adjacent_find(values, values + count) != values + count)
        return "a value has two leaves";
    return nullptr;
}

const char* HKOHuffmanTree::Check() const {
    const HKOHuffmanNode& root = Nodes[kRoot];
    if (IsEmpty()) {
        const bool clear = std::all_of(std::begin(LeafIndex), std::end(LeafIndex),
                                       [](std::int32_t n) { return n == kNone; });
        return root.Weight == 0 && LowestIndex == kRoot && EscapeIndex == kNone && clear
                   ? nullptr
                   : "an empty tree holds something";
    }
    if (LowestIndex < 0 || LowestIndex > kRoot - 2 || LowestIndex % 2 != 0)
        return "the lowest used index is out of place";
    if (root.Parent != kNone || root.Weight >= kNormalizeWeight)
        return "the root is out of shape";
    if (root.Child < LowestIndex || root.Child > kRoot - 2 ||
        root.Weight != Nodes[root.Child].Weight + Nodes[root.Child + 1].Weight)
        return "the root does not weigh what its children weigh";
    for (int i = LowestIndex; i < kRoot; ++i)
        if (const char* fault = CheckNode(i))
            return fault;
    return CheckLeaves();
}
