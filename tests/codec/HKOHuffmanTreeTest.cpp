// The adaptive tree under long skewed streams, checked after every update, and its
// rebuild and freezing rules on trees small enough to lay out by hand.
#include "CodecStreams.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <random>
#include <vector>

namespace {

using codectest::MemoryDecodeContext;
using codectest::MemoryEncodeContext;

struct Stream {
    const char* name;
    bool perContext;
    bool lengths;
    int symbols;
    // Geometric: most symbols small, a long tail (lengths run past 255, filling the tree).
    double spread;
    int atLeastNormalizations;
};

void PrintTo(const Stream& stream, std::ostream* out) {
    *out << stream.name;
}

// What a leaf's path follows: the links and leaf places, not the weights.
std::vector<std::int32_t> Links(const HKOHuffmanTree& tree) {
    std::vector<std::int32_t> links;
    for (const HKOHuffmanNode& node : tree.Nodes) {
        links.push_back(node.Parent);
        links.push_back(node.Child);
    }
    links.insert(links.end(), std::begin(tree.LeafIndex), std::end(tree.LeafIndex));
    links.push_back(tree.EscapeIndex);
    links.push_back(tree.LowestIndex);
    return links;
}

void CodeAndCheck(const Stream& s) {
    SCOPED_TRACE(s.name);
    MemoryEncodeContext encoder;
    ASSERT_EQ(encoder.PrepareToEncodeHuffmanCode(s.perContext), QOR_SUCCESS);
    HKOHuffmanTree* tree = encoder.GetHuffmanTrees().Tree(s.lengths ? 256 : 0);
    std::mt19937 random(110);
    std::geometric_distribution<std::uint32_t> pick(1.0 / s.spread);
    std::vector<std::uint32_t> values;
    int normalizations = 0;
    unsigned lastRoot = 0;
    // The encoder keeps paths while the shape count stays: links compared every eighth symbol.
    std::uint32_t shape = tree->Shape;
    std::vector<std::int32_t> links = Links(*tree);
    int sameShape = 0;
    for (int i = 0; i < s.symbols; ++i) {
        const std::uint32_t value = s.lengths ? 1 + pick(random) % 4000 : pick(random) % 256;
        values.push_back(value);
        ASSERT_EQ(s.lengths ? encoder.PutHuffmanLength(tree, value)
                            : encoder.PutHuffmanCode(tree, value),
                  QOR_SUCCESS);
        const char* fault = tree->Check();
        ASSERT_EQ(fault, nullptr) << fault << " after symbol " << i;
        if (tree->Shape != shape) {
            shape = tree->Shape;
            links = Links(*tree);
        } else if (i % 8 == 0) {
            ASSERT_TRUE(Links(*tree) == links) << "links moved, shape kept, by symbol " << i;
            ++sameShape;
        }
        const unsigned root = tree->Nodes[HKOHuffmanTree::kRoot].Weight;
        normalizations += root < lastRoot;
        lastRoot = root;
    }
    EXPECT_GE(normalizations, s.atLeastNormalizations);
    EXPECT_GT(sameShape, 0);
    if (s.lengths) {
        EXPECT_EQ(tree->LowestIndex, 0) << "every node in use";
    }
    encoder.Flush();
    // The decoder learns the same tree from the bits alone.
    MemoryDecodeContext decoder(encoder.written);
    ASSERT_EQ(decoder.PrepareToDecodeHuffmanCode(s.perContext), QOR_SUCCESS);
    HKOHuffmanTree* mirror = decoder.GetHuffmanTrees().Tree(s.lengths ? 256 : 0);
    for (std::size_t i = 0; i < values.size(); ++i)
        ASSERT_EQ(s.lengths ? decoder.GetHuffmanLength(mirror) : decoder.GetHuffmanCode(mirror),
                  int(values[i]))
            << "symbol " << i;
    EXPECT_EQ(std::memcmp(tree, mirror, sizeof *tree), 0);
}

// A million symbols in all, the tree checked after each: slow under the sanitizers.
class HKOHuffmanTreeSlow : public testing::TestWithParam<Stream> {};

TEST_P(HKOHuffmanTreeSlow, StaysConsistentAfterEveryUpdateOfALongSkewedStream) {
    CodeAndCheck(GetParam());
}

const Stream kStreams[] = {
    {"a per-context tree of bytes", true, false, 500000, 12, 30},
    {"a shared tree of bytes: frozen at 0x3FFF, normalised by values still new", false, false,
     100000, 12, 3},
    {"per-context lengths above 255 filling all 513 nodes", true, true, 200000, 400, 10},
    {"shared lengths filling all 513 nodes", false, true, 200000, 400, 0},
};
INSTANTIATE_TEST_SUITE_P(Streams, HKOHuffmanTreeSlow, testing::ValuesIn(kStreams));

TEST(HKOHuffmanTree, ASharedTreeCodesTheSameOnceItsRootReaches0x3FFF) {
    MemoryEncodeContext encoder;
    encoder.PrepareToEncodeHuffmanCode(false);
    HKOHuffmanTree* tree = encoder.GetHuffmanTrees().Tree(0);
    std::mt19937 random(3);
    while (tree->Nodes[HKOHuffmanTree::kRoot].Weight < HKOHuffmanTreeSet::kSharedFreezeWeight)
        encoder.PutHuffmanCode(tree, random() % 40);
    const HKOHuffmanTree frozen = *tree;
    for (int i = 0; i < 5000; ++i)
        encoder.PutHuffmanCode(tree, random() % 40);
    EXPECT_EQ(std::memcmp(&frozen, tree, sizeof frozen), 0);
    // A new value still gets its leaf.
    encoder.PutHuffmanCode(tree, 200);
    EXPECT_NE(tree->FindLeaf(200), HKOHuffmanTree::kNone);
    EXPECT_EQ(tree->Check(), nullptr);
}

TEST(HKOHuffmanTree, ANewParentGoesBelowNodesOfItsOwnWeight) {
    HKOHuffmanTree tree;
    tree.Initialize();
    tree.AddNewEntry('A');
    tree.AddNewEntry('B');
    for (int i = 0; i < 3; ++i)
        tree.IncreaseOccurrence(tree.FindLeaf('B'));
    ASSERT_EQ(tree.Check(), nullptr);
    // Halved: the escape 1, A 1, B 2; the parent of the first two weighs 2 as B does.
    tree.Normalize();
    ASSERT_EQ(tree.Check(), nullptr);
    EXPECT_EQ(tree.Nodes[HKOHuffmanTree::kRoot].Weight, 4);
    EXPECT_EQ(tree.FindLeaf('B'), 511);
    EXPECT_GE(tree.Nodes[510].Child, 0);
    EXPECT_EQ(tree.Nodes[510].Weight, 2);
}

TEST(HKOHuffmanTree, AnEmptyTreeTakesItsFirstValueWithTheEscapeBesideIt) {
    HKOHuffmanTree tree;
    tree.Initialize();
    EXPECT_TRUE(tree.IsEmpty());
    EXPECT_EQ(tree.Check(), nullptr);
    tree.AddNewEntry(9);
    EXPECT_EQ(tree.FindLeaf(9), 510);
    EXPECT_EQ(tree.EscapeIndex, 511);
    EXPECT_EQ(tree.Nodes[HKOHuffmanTree::kRoot].Weight, 2);
    EXPECT_EQ(tree.FindLeaf(10), HKOHuffmanTree::kNone);
}

} // namespace
