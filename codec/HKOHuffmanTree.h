// The adaptive Huffman tree: 513 nodes kept in order of non-decreasing weight, so that a
// leaf that becomes heavier swaps upward and the codes follow what has been seen. Values
// not yet seen are coded through the escape leaf and then given a leaf of their own.
#pragma once

#include <cstdint>

struct HKOHuffmanNode {
    std::uint16_t Weight;
    std::uint16_t Parent;
    // The first of two children (the second is Child + 1; Child is always even), or a leaf:
    // kValueLeaf | value, or kEscapeLeaf.
    std::int32_t Child;
};

// A flat block without pointers, so that a whole set is one allocation.
class HKOHuffmanTree {
public:
    static constexpr int kNodes = 513;
    static constexpr int kRoot = 512;
    // No node: an empty tree's root child, a value without a leaf, the root's parent.
    static constexpr std::int32_t kNone = 0x8000;
    static constexpr std::int32_t kEscapeLeaf = -1;
    static constexpr std::uint32_t kValueLeaf = 0x80000000u;
    // The root weight at which the tree is halved.
    static constexpr unsigned kNormalizeWeight = 0x4000;

    void Initialize();
    // One more occurrence of the leaf at `node`; normalises when the root reaches
    // kNormalizeWeight. Where the node's content ended before any normalisation.
    int IncreaseOccurrence(int node) {
        ++Generation;
        const unsigned weight = ++Nodes[node].Weight;
        if (Nodes[node + 1].Weight < weight)
            return CarryUp(node);
        // Most updates move nothing: each ancestor gains one and stays below the next node
        // up, until the root, whose weightless neighbour stops the walk.
        int at = node;
        unsigned grown;
        do {
            at = Nodes[at].Parent;
            grown = ++Nodes[at].Weight;
        } while (Nodes[at + 1].Weight >= grown);
        if (at < kRoot || grown >= kNormalizeWeight)
            ResumeCarry(at);
        return node;
    }
    // Gives `value` (below 2^31 - 1, whose leaf would read as the escape) a leaf of weight 1.
    void AddNewEntry(std::uint32_t value);
    // Halves every leaf and rebuilds the tree above them.
    void Normalize();

    bool IsEmpty() const { return Nodes[kRoot].Child == kNone; }
    // The leaf holding `value`, or kNone.
    int FindLeaf(std::uint32_t value) const;
    static bool IsValueLeaf(std::int32_t child) { return child < 0 && child != kEscapeLeaf; }
    static std::uint32_t ValueOf(std::int32_t child) { return std::uint32_t(child) & ~kValueLeaf; }

    // Checks order, links, weights and the leaf and escape indices: null when the tree is
    // consistent, else the first fault found.
    const char* Check() const;

    // One node past the root that always weighs nothing: no node that grows stays below it.
    HKOHuffmanNode Nodes[kNodes + 1];
    // By value & 0xFF: a leaf holding a value with that low byte, or kNone when none has one.
    std::int32_t LeafIndex[256];
    // By value & 0xFF: how many leaves hold a value with that low byte, so that a value whose
    // low byte's leaf holds another is known to have none without a search when that is the
    // only one.
    std::uint16_t LowByteLeaves[256];
    std::int32_t EscapeIndex;
    std::int32_t LowestIndex;
    // Counts the changes of shape and weight, so that what was worked out from the tree
    // can tell it still holds.
    std::uint32_t Generation;
    // Counts the changes of shape alone (links and leaf places, not weights): a leaf's path
    // holds while this stays.
    std::uint32_t Shape;
    // Counts the exchanges that move a node marked in CrownMarks and every other change of
    // shape: the walk's first steps, through the marked nodes, hold while this stays.
    std::uint32_t Crown;
    std::uint64_t CrownMarks[(kNodes + 63) / 64];
    bool IsCrownMarked(int node) const { return (CrownMarks[node >> 6] >> (node & 63)) & 1; }

private:
    // Carries node's new weight up to the root, swapping heavier nodes above lighter ones;
    // where the node's content ended.
    int CarryUp(int node);
    // Carries the growth of `node`, which stays where it is, on up from its parent.
    void CarryAbove(int node);
    // Goes on from `at`, which has just grown: past the node above it when it now
    // outweighs that, else (the root) to normalising.
    void ResumeCarry(int at);
    // The highest node above `node` that is lighter than it, or `node` itself.
    int HighestLighter(int node) const;
    void Exchange(int a, int b);
    // Points the references to what lies at `position` (its children's parent links, or
    // its leaf or escape index) there.
    void Track(int position);
    void Place(int position, std::uint16_t weight, std::int32_t child);
    void ReplaceLowestLeaf(std::uint32_t value);
    bool HoldsLowByte(int node, int lowByte) const;
    const char* CheckNode(int i) const;
    const char* CheckLeaves() const;
};

// The trees of a Huffman coder: one after each byte (all one shared tree unless each
// previous byte has its own) and the tree of zero-run lengths.
class HKOHuffmanTreeSet {
public:
    static constexpr unsigned kLengthTree = 256;
    // A shared tree stops adapting at this root weight; new values still get leaves.
    static constexpr unsigned kSharedFreezeWeight = 0x3FFF;

    HKOHuffmanTreeSet() = default;
    ~HKOHuffmanTreeSet();
    HKOHuffmanTreeSet(const HKOHuffmanTreeSet&) = delete;
    HKOHuffmanTreeSet& operator=(const HKOHuffmanTreeSet&) = delete;

    // Allocates the trees the mode needs (two shared, or 257) when it has fewer, and empties
    // the trees in use; false when memory is exhausted.
    bool Prepare(bool perContext);
    HKOHuffmanTree* Tree(unsigned index) const { return table_[index]; }
    bool IsPerContext() const { return perContext_; }
    // After a leaf of `tree` was coded: its weight grows unless a shared tree is frozen.
    void Update(HKOHuffmanTree* tree, int node) const;
    // Whether a tree of a shared set has stopped adapting: only a new value changes it then.
    static bool IsFrozen(const HKOHuffmanTree& tree) {
        return tree.Nodes[HKOHuffmanTree::kRoot].Weight >= kSharedFreezeWeight;
    }
    // The same for a tree of a shared set, in line for the coders' loops.
    static void UpdateShared(HKOHuffmanTree* tree, int node) {
        if (!IsFrozen(*tree))
            tree->IncreaseOccurrence(node);
    }

private:
    HKOHuffmanTree* block_ = nullptr;
    unsigned capacity_ = 0; // trees in block_
    HKOHuffmanTree* table_[257] = {};
    bool perContext_ = false;
};
