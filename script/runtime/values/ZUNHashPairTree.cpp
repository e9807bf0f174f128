#include "script/runtime/values/ZUNHashPairTree.h"

#include "script/runtime/object/ZUNObject.h"
#include "script/runtime/object/ZUNValueSlab.h"
#include "runtime/QORHeap.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstddef>
#include <cstring>
#include <emmintrin.h>
#include <immintrin.h>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>

namespace {

// Entries of a node: wide enough that a million pairs are four levels deep.
constexpr unsigned kFanout = 64;
// A node below this after a removal takes entries from a neighbour or joins it.
constexpr unsigned kMinFill = kFanout / 4;
// Splits keep every node but the root at kMinFill entries or more, so no tree that memory
// can hold is deeper than this.
constexpr unsigned kMaxDepth = 16;
// Units of a node's common prefix kept in the node itself.
constexpr unsigned kInlinePrefix = 8;
// The largest tag record: a tag as long as a script String can be.
constexpr std::uint64_t kMaxTagBytes = 0x80000000u;
// The word of the places past a node's count.
constexpr std::uint64_t kNoWord = ~std::uint64_t(0);

} // namespace

namespace {

// Short tags, the most a Hash holds, take places from slabs of their rounded size
// (ZUNValueSlab.h): a pop from a free list instead of a heap search, and no block header.
constexpr std::size_t kSlabStep = 8;
constexpr std::size_t kLargestSlabTag = 56;

std::size_t SlabTagBytes(std::size_t length) {
    return (sizeof(ZUNHashTag) + length * sizeof(char16_t) + kSlabStep - 1) / kSlabStep *
           kSlabStep;
}

// The slab for tags of that many bytes, or null when they take a heap block.
ZUNValueSlab* TagSlab(std::size_t bytes) {
    constexpr std::size_t kClasses = kLargestSlabTag / kSlabStep + 1;
    if (bytes > kLargestSlabTag)
        return nullptr;
    // Never destroyed: a Hash may be deleted after main returns.
    static ZUNValueSlab* const* const slabs = [] {
        auto** made = new ZUNValueSlab*[kClasses]();
        for (std::size_t size = sizeof(ZUNHashTag); size <= kLargestSlabTag; size += kSlabStep)
            made[size / kSlabStep] = new ZUNValueSlab(size);
        return made;
    }();
    return slabs[bytes / kSlabStep];
}

} // namespace

ZUNHashTag* ZUNHashTag::Create(std::u16string_view text) {
    const std::uint64_t bytes = sizeof(ZUNHashTag) + std::uint64_t(text.size()) * sizeof(char16_t);
    if (bytes > kMaxTagBytes)
        return nullptr;
    // Slab places and heap blocks both count against a limit on the library heap, so that
    // a limit on the script heap counts a Hash's tags too.
    ZUNValueSlab* slab = TagSlab(SlabTagBytes(text.size()));
    void* block = slab ? slab->Allocate() : qorHeapAllocate(nullptr, static_cast<unsigned>(bytes), 0);
    if (!block)
        return nullptr;
    auto* tag = new (block) ZUNHashTag(text.size());
    std::copy(text.begin(), text.end(), reinterpret_cast<char16_t*>(tag + 1));
    return tag;
}

void ZUNHashTag::operator delete(ZUNHashTag* tag, std::destroying_delete_t) noexcept {
    ZUNValueSlab* slab = TagSlab(SlabTagBytes(tag->length_));
    tag->~ZUNHashTag();
    if (slab)
        slab->Free(tag);
    else
        qorHeapFree(nullptr, tag, 0);
}

bool ZUNHashTagSlot::Make(std::u16string_view text) {
    static_assert(sizeof(ZUNHashTagSlot) == 24 && sizeof(ZUNHashPair) == 32);
    if (text.size() <= kInlineUnits) {
        std::copy(text.begin(), text.end(), units_);
    } else {
        ZUNHashTag* record = ZUNHashTag::Create(text);
        if (!record)
            return false;
        std::memcpy(units_ + 2, &record, sizeof record);
    }
    // A record holds no more than kMaxTagBytes.
    length_ = static_cast<std::uint32_t>(text.size());
    return true;
}

void ZUNHashTagSlot::Free() {
    if (length_ > kInlineUnits)
        delete Record();
}

ZUNHashLoosePair::ZUNHashLoosePair(std::u16string_view tag, ZUNObject* value) {
    held_ = pair_.tag.Make(tag);
    if (held_)
        pair_.value = value;
}

ZUNHashLoosePair& ZUNHashLoosePair::operator=(ZUNHashLoosePair&& other) noexcept {
    if (this != &other) {
        ZUNHashLoosePair old(std::move(*this));
        pair_ = other.pair_;
        held_ = std::exchange(other.held_, false);
    }
    return *this;
}

ZUNHashLoosePair::~ZUNHashLoosePair() {
    if (!held_)
        return;
    delete pair_.value;
    pair_.tag.Free();
}

// Every entry's tag (a leaf's pairs, an inner node's smallest tags) begins with the node's
// first `skip` units; `words` holds each entry's next four units, so that a search inside
// the node compares numbers; where two words agree, the entry's tag slot tells its length
// and holds a short tag's units. Words past the count are the largest word, so that a
// search can run over all kFanout places.
struct ZUNHashPairTree::Node {
    bool leaf;
    unsigned count = 0;
    std::size_t skip = 0;
    char16_t prefix[kInlinePrefix] = {};
    std::uint64_t words[kFanout];
    explicit Node(bool isLeaf) : leaf(isLeaf) { std::fill_n(words, kFanout, kNoWord); }

    static void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
        return qorHeapAllocate(nullptr, static_cast<unsigned>(size), 0);
    }
    static void operator delete(void* block) noexcept { qorHeapFree(nullptr, block, 0); }
};

// A leaf's pairs stay in the places they were put: order[i] is the place of the pair at
// position i, and the places after the count are the free ones, so that an insertion or a
// removal moves bytes of the order instead of pairs.
struct ZUNHashPairTree::Leaf : Node {
    Leaf() : Node(true) {
        for (unsigned i = 0; i < kFanout; ++i)
            order[i] = static_cast<std::uint8_t>(i);
    }
    ZUNHashPair& At(unsigned i) { return pairs[order[i]]; }

    // The pairs in the leaves before this one, as the tag index's last build counted them;
    // beside the order, so that a position found through the index reads one line of the
    // leaf's head.
    std::uint32_t before = 0;
    std::uint8_t order[kFanout];
    ZUNHashPair pairs[kFanout];
    Leaf* next = nullptr;
};

namespace {

using Node = ZUNHashPairTree::Node;

// A child and its smallest tag, which the search compares against, as an inner node takes
// them into its columns.
struct Branch {
    Node* child;
    ZUNHashTagSlot first;
};

// The pairs below the branches are kept as running sums: start[i] pairs lie below the
// branches before branch i and start[count] below the node, so that a walk down adds one
// number a level. A change that moves branches turns them into each branch's own count
// first (OwnCounts) and back after (RunningSums). The children follow the words, so that
// the lines a search reads hold the child it takes too: a level waits for one miss.
struct Inner : Node {
    Inner() : Node(false) {}
    Node* children[kFanout];
    // Copies of the children's smallest tags; a long one's record is its pair's.
    ZUNHashTagSlot firsts[kFanout];
    // Places kFanout + 1 on are room for AddBelow's run, never read as sums.
    std::uint32_t start[2 * kFanout] = {};
};

// One step of a walk down: the inner node and the branch taken.
struct Step {
    Inner* node;
    unsigned slot;
};

struct Path {
    Step steps[kMaxDepth];
    unsigned depth = 0;
};

Inner* AsInner(Node* node) {
    return static_cast<Inner*>(node);
}

std::uint64_t PairsBelow(const Node* node);

} // namespace

namespace {

ZUNHashPairTree::Leaf* LeafOf(Node* node) {
    return static_cast<ZUNHashPairTree::Leaf*>(node);
}

const ZUNHashTagSlot& TagSlotOf(Node* node, unsigned i) {
    return node->leaf ? LeafOf(node)->At(i).tag : AsInner(node)->firsts[i];
}

std::uint64_t PairsBelow(const Node* node) {
    if (node->leaf)
        return node->count;
    return static_cast<const Inner*>(node)->start[node->count];
}

// Asked once at start-up, before which the processor's features need reading.
const bool g_wideAdds = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();

// The run of AddBelow eight sums at a time.
[[gnu::target("avx2")]] void AddToRunWide(std::uint32_t* run, std::uint32_t change) {
    const __m256i add = _mm256_set1_epi32(static_cast<int>(change));
#pragma GCC unroll 8
    for (unsigned j = 0; j < kFanout; j += 8) {
        auto* sums = reinterpret_cast<__m256i*>(run + j);
        _mm256_storeu_si256(sums, _mm256_add_epi32(_mm256_loadu_si256(sums), add));
    }
}

// Adds the change in branch i's pairs to the sums after it, in a run of fixed length (a
// loop ending at the count mispredicted its end) that begins after branch i, so that it
// needs no mask and reaches start[kFanout] from any branch. Places past the count take it
// too; they are never read as sums.
void AddBelow(Inner* inner, unsigned i, std::uint32_t change) {
    static_assert(sizeof(Inner::start) / sizeof(std::uint32_t) >= 2 * kFanout);
    std::uint32_t* run = inner->start + i + 1;
    if (g_wideAdds) {
        AddToRunWide(run, change);
        return;
    }
    for (unsigned j = 0; j < kFanout; ++j)
        run[j] += change;
}

// start[i] becomes branch i's own count, for the entries to move as a column.
template <class Item> void OwnCounts(Node* node) {
    if constexpr (std::is_same_v<Item, Branch>) {
        std::uint32_t* start = AsInner(node)->start;
        for (unsigned i = 0; i < node->count; ++i)
            start[i] = start[i + 1] - start[i];
    }
}

// The running sums again from the own counts.
template <class Item> void RunningSums(Node* node) {
    if constexpr (std::is_same_v<Item, Branch>) {
        std::uint32_t* start = AsInner(node)->start;
        std::uint32_t sum = 0;
        for (unsigned i = 0; i < node->count; ++i)
            sum += std::exchange(start[i], sum);
        start[node->count] = sum;
    }
}

// An empty tag for an empty node.
ZUNHashTagSlot FirstTag(Node* node) {
    if (!node->count)
        return ZUNHashTagSlot{};
    return TagSlotOf(node, 0);
}

// Refreshes branch i's count and smallest tag from its child.
void Refresh(Inner* inner, unsigned i) {
    const auto below = static_cast<std::uint32_t>(PairsBelow(inner->children[i]));
    AddBelow(inner, i, below - (inner->start[i + 1] - inner->start[i]));
    inner->firsts[i] = FirstTag(inner->children[i]);
}

std::u16string_view EntryTag(Node* node, unsigned i) {
    return TagSlotOf(node, i).Text();
}

// Units skip .. skip + 3 of the tag, high unit first; missing units count as 0.
std::uint64_t WordAt(std::u16string_view tag, std::size_t skip) {
    if (skip + 4 <= tag.size()) {
        const char16_t* units = tag.data() + skip;
        return std::uint64_t(units[0]) << 48 | std::uint64_t(units[1]) << 32 |
               std::uint64_t(units[2]) << 16 | units[3];
    }
    if (tag.size() <= skip)
        return 0;
    std::uint64_t word = 0;
    for (std::size_t k = skip; k < tag.size(); ++k)
        word = (word << 16) | tag[k];
    return word << (16 * (skip + 4 - tag.size()));
}

// The common prefix of the node's entries and every entry's word, anew.
void Recompute(Node* node) {
    node->skip = 0;
    if (node->count) {
        const std::u16string_view first = EntryTag(node, 0), last = EntryTag(node, node->count - 1);
        const std::size_t most = std::min(first.size(), last.size());
        while (node->skip < most && first[node->skip] == last[node->skip])
            ++node->skip;
        std::copy_n(first.begin(), std::min<std::size_t>(node->skip, kInlinePrefix), node->prefix);
    }
    for (unsigned i = 0; i < node->count; ++i)
        node->words[i] = WordAt(EntryTag(node, i), node->skip);
    std::fill(node->words + node->count, node->words + kFanout, kNoWord);
}

// Units of the inlined prefix, four to a word, the first unit in the low bits; a mask of
// the first n units of a word.
static_assert(std::endian::native == std::endian::little && kInlinePrefix == 8);
constexpr std::uint64_t kUnitMasks[5] = {0, 0xffff, 0xffffffff, 0xffffffffffff,
                                         ~std::uint64_t(0)};

// The lowest of the first `inlined` units where the tag (of kInlinePrefix units or more)
// and the node's prefix differ, else kInlinePrefix.
inline std::size_t FirstDifference(const Node* node, std::u16string_view tag,
                                   std::size_t inlined) {
    const std::size_t low = std::min<std::size_t>(inlined, 4);
    std::uint64_t mine[2], held[2];
    std::memcpy(mine, tag.data(), sizeof mine);
    std::memcpy(held, node->prefix, sizeof held);
    const std::uint64_t differLow = (mine[0] ^ held[0]) & kUnitMasks[low];
    const std::uint64_t differHigh = (mine[1] ^ held[1]) & kUnitMasks[inlined - low];
    if (differLow)
        return std::countr_zero(differLow) / 16;
    return differHigh ? 4 + std::countr_zero(differHigh) / 16 : kInlinePrefix;
}

// The tag against the node's common prefix: below every entry, above every entry, or 0
// when it begins with the prefix.
[[gnu::noinline]] int ComparePrefixWhole(Node* node, std::u16string_view tag) {
    const std::size_t inlined = std::min<std::size_t>(node->skip, kInlinePrefix);
    if (tag.size() >= kInlinePrefix) {
        const std::size_t k = FirstDifference(node, tag, inlined);
        if (k < kInlinePrefix)
            return tag[k] < node->prefix[k] ? -1 : 1;
    } else {
        const std::size_t shared = std::min(tag.size(), inlined);
        for (std::size_t k = 0; k < shared; ++k)
            if (tag[k] != node->prefix[k])
                return tag[k] < node->prefix[k] ? -1 : 1;
    }
    if (node->skip > inlined && tag.size() > inlined) {
        const std::u16string_view rest = EntryTag(node, 0).substr(inlined, node->skip - inlined);
        const int order = tag.substr(inlined, rest.size()).compare(rest);
        if (order)
            return order;
    }
    return tag.size() < node->skip ? -1 : 0;
}

// The same, inline where the prefix is all inlined and the tag no shorter than it.
[[gnu::always_inline]] inline int ComparePrefix(Node* node, std::u16string_view tag) {
    if (node->skip > kInlinePrefix || tag.size() < kInlinePrefix)
        return ComparePrefixWhole(node, tag);
    const std::size_t k = FirstDifference(node, tag, node->skip);
    return k == kInlinePrefix ? 0 : tag[k] < node->prefix[k] ? -1 : 1;
}

// Sets the word of entry i, or recomputes the node when the entry's tag does not share its
// prefix.
void SetWord(Node* node, unsigned i) {
    const std::u16string_view tag = EntryTag(node, i);
    if (ComparePrefix(node, tag) == 0)
        node->words[i] = WordAt(tag, node->skip);
    else
        Recompute(node);
}

// Refreshes branch i of an inner node and its word.
void RefreshBranch(Node* node, unsigned i) {
    Refresh(AsInner(node), i);
    SetWord(node, i);
}

// The first of words[from, count) not below the word, else the count (from < count). The
// search runs over all kFanout places, those past the count holding the largest word, so
// that its steps are as many in every node, and they choose their half without a branch:
// the words of a node give the processor nothing to predict.
unsigned LowerBound(const std::uint64_t* words, unsigned from, std::uint64_t word) {
    static_assert((kFanout & (kFanout - 1)) == 0);
    const std::uint64_t* base = words;
    // The step is taken under a mask: written as a choice, the compiler made the unrolled
    // steps branches, one mispredicted in two.
#pragma GCC unroll 8
    for (std::size_t n = kFanout; n > 1; n /= 2)
        base += n / 2 & -std::size_t(base[n / 2] < word);
    return std::max(static_cast<unsigned>(base - words) + (*base < word), from);
}

// Entry i's tag against a tag that begins with the node's prefix and has the same word:
// when either ends within the word, their lengths tell (the shorter one is the other's
// beginning, a missing unit counting as 0 in the word); else their texts.
int CompareAgreeing(Node* node, unsigned i, std::u16string_view tag) {
    const std::size_t within = node->skip + 4;
    const std::size_t length = TagSlotOf(node, i).Length();
    if (length <= within || tag.size() <= within)
        return length < tag.size() ? -1 : length > tag.size() ? 1 : 0;
    return EntryTag(node, i).compare(tag);
}

// How many entries from `from` on come before the tag: those below it, and with orEqual
// those equal to it too. *equal (when given) tells whether an entry's tag is the tag; an
// entry is compared whole only where its word agrees with the tag's. *tagWord (when given)
// receives the tag's word where the tag begins with the node's prefix, the word the tag
// would take in the node as it is.
[[gnu::always_inline]] inline unsigned Place(Node* node, unsigned from, std::u16string_view tag,
                                             bool orEqual, bool* equal = nullptr,
                                             std::optional<std::uint64_t>* tagWord = nullptr) {
    const unsigned count = node->count;
    if (from >= count)
        return from;
    const int order = ComparePrefix(node, tag);
    if (order)
        return order < 0 ? from : count;
    const std::uint64_t word = WordAt(tag, node->skip);
    if (tagWord)
        *tagWord = word;
    const std::uint64_t* words = node->words;
    unsigned lo = LowerBound(words, from, word);
    // Entries whose words agree with the tag's are few: step over them.
    unsigned hi = lo;
    while (hi < count && words[hi] == word)
        ++hi;
    // A leaf's search most often ends on the first of them: its value is read next, and
    // need not wait for the tags' comparison.
    if (node->leaf && lo < hi)
        __builtin_prefetch(LeafOf(node)->At(lo).value);
    while (lo < hi) {
        const unsigned mid = lo + (hi - lo) / 2;
        const int compared = CompareAgreeing(node, mid, tag);
        if (compared == 0 && equal)
            *equal = true;
        if (compared < 0 || (orEqual && compared == 0))
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// Calls move(entries of the one, entries of the other) for each array of entries that moves
// with an inner node's branches (children, smallest tags and their own counts). Words are
// handled apart, and a leaf's pairs through its order.
template <class Move> void ForEachColumn(Node* one, Node* other, Move move) {
    Inner* a = AsInner(one);
    Inner* b = AsInner(other);
    move(a->children, b->children);
    move(a->firsts, b->firsts);
    move(a->start, b->start);
}

// Puts the item (with, for a branch, its count of pairs) at pos; a full node gives its
// upper half to `spare` first and answers it. A word given is the item's in the node as it
// was before (Place), and serves when the node does not split.
template <class Item>
Node* InsertItem(Node* node, unsigned pos, Item item, Node* spare, std::uint32_t below = 0,
                 std::optional<std::uint64_t> word = std::nullopt) {
    if (node->count < kFanout) {
        const unsigned count = node->count;
        OwnCounts<Item>(node);
        std::copy_backward(node->words + pos, node->words + count, node->words + count + 1);
        if constexpr (std::is_same_v<Item, Branch>) {
            ForEachColumn(node, node, [&](auto* entries, auto*) {
                std::copy_backward(entries + pos, entries + count, entries + count + 1);
            });
            AsInner(node)->children[pos] = item.child;
            AsInner(node)->firsts[pos] = item.first;
            AsInner(node)->start[pos] = below;
        } else {
            std::uint8_t* order = LeafOf(node)->order;
            const std::uint8_t place = order[count];
            std::copy_backward(order + pos, order + count, order + count + 1);
            order[pos] = place;
            LeafOf(node)->pairs[place] = item;
        }
        ++node->count;
        RunningSums<Item>(node);
        if (word)
            node->words[pos] = *word;
        else
            SetWord(node, pos);
        return nullptr;
    }
    constexpr unsigned half = kFanout / 2;
    OwnCounts<Item>(node);
    if constexpr (std::is_same_v<Item, Branch>) {
        ForEachColumn(node, spare, [&](auto* entries, auto* upper) {
            std::copy(entries + half, entries + kFanout, upper);
        });
    } else {
        // The spare is new: its order is the places in turn. The upper half's places become
        // the node's free ones as they stand.
        for (unsigned j = 0; j < kFanout - half; ++j)
            LeafOf(spare)->pairs[j] = LeafOf(node)->At(half + j);
    }
    spare->count = kFanout - half;
    node->count = half;
    RunningSums<Item>(node);
    RunningSums<Item>(spare);
    Recompute(node);
    Recompute(spare);
    if (pos <= half)
        InsertItem(node, pos, item, nullptr, below);
    else
        InsertItem(spare, pos - half, item, nullptr, below);
    return spare;
}

template <class Item> void EraseItem(Node* node, unsigned pos) {
    const unsigned count = node->count;
    OwnCounts<Item>(node);
    if constexpr (std::is_same_v<Item, Branch>) {
        ForEachColumn(node, node, [&](auto* entries, auto*) {
            std::copy(entries + pos + 1, entries + count, entries + pos);
        });
    } else {
        std::uint8_t* order = LeafOf(node)->order;
        const std::uint8_t place = order[pos];
        std::copy(order + pos + 1, order + count, order + pos);
        order[count - 1] = place;
    }
    std::copy(node->words + pos + 1, node->words + count, node->words + pos);
    --node->count;
    node->words[node->count] = kNoWord;
    RunningSums<Item>(node);
}

// Moves entries between two neighbours so that both hold about half, or all into the left
// one when they fit there; true when the right one is then empty.
template <class Item> bool Rebalance(Node* left, Node* right) {
    const unsigned total = left->count + right->count;
    const unsigned wantLeft = total <= kFanout ? total : total / 2;
    OwnCounts<Item>(left);
    OwnCounts<Item>(right);
    if constexpr (std::is_same_v<Item, Branch>) {
        ForEachColumn(left, right, [&](auto* l, auto* r) {
            if (wantLeft > left->count) {
                const unsigned move = wantLeft - left->count;
                std::copy(r, r + move, l + left->count);
                std::copy(r + move, r + right->count, r);
            } else {
                const unsigned move = left->count - wantLeft;
                std::copy_backward(r, r + right->count, r + right->count + move);
                std::copy(l + wantLeft, l + left->count, r);
            }
        });
    } else {
        ZUNHashPairTree::Leaf* l = LeafOf(left);
        ZUNHashPairTree::Leaf* r = LeafOf(right);
        if (wantLeft > left->count) {
            // The right one's first pairs go to free places of the left one; their places
            // join the right one's free ones.
            const unsigned move = wantLeft - left->count;
            for (unsigned k = 0; k < move; ++k)
                l->pairs[l->order[left->count + k]] = r->At(k);
            std::rotate(r->order, r->order + move, r->order + right->count);
        } else {
            // Free places of the right one come first, and take the left one's last pairs.
            const unsigned move = left->count - wantLeft;
            std::rotate(r->order, r->order + right->count, r->order + right->count + move);
            for (unsigned k = 0; k < move; ++k)
                r->pairs[r->order[k]] = l->At(wantLeft + k);
        }
    }
    left->count = wantLeft;
    right->count = total - wantLeft;
    RunningSums<Item>(left);
    RunningSums<Item>(right);
    Recompute(left);
    Recompute(right);
    return right->count == 0;
}

void DeleteNode(Node* node) {
    if (node->leaf)
        delete static_cast<ZUNHashPairTree::Leaf*>(static_cast<void*>(node));
    else
        delete AsInner(node);
}

} // namespace

namespace {

using Leaf = ZUNHashPairTree::Leaf;

Leaf* AsLeaf(Node* node) {
    return static_cast<Leaf*>(node);
}

// The branch of an inner node whose subtree holds the tag's place: the last one whose
// smallest pair is not above the tag.
unsigned BranchFor(Inner* inner, std::u16string_view tag) {
    return Place(inner, 1, tag, true) - 1;
}

// Asks for the lines from start on that hold kBytes.
template <std::size_t kBytes> void PrefetchBytes(const void* start) {
    constexpr std::size_t kLine = 64;
    // Lines the block can touch wherever it begins; a whole number of them, so that the
    // asks need no test of where the block ends.
    constexpr std::size_t kLines = (kBytes + kLine - 1) / kLine + 1;
    const char* line = reinterpret_cast<const char*>(
        reinterpret_cast<std::uintptr_t>(start) & ~std::uintptr_t(kLine - 1));
#pragma GCC unroll 64
    for (std::size_t i = 0; i < kLines; ++i)
        __builtin_prefetch(line + i * kLine);
}

// Asks for the lines a search through the node reads at once (its head and its words,
// which a binary search would otherwise wait for one after another; an inner node's
// children, one of which the search takes; a leaf's order), so that it waits for one miss
// instead of one per step. An inner node's sums of counts are read after its search, and
// asking for counts ahead measured slower. A leaf's pairs are not asked for: a search reads
// one of them and an insertion writes one, since the order moves in their place, and asking
// for all of them kept the memory busy for lines nobody read. The same lines are asked for
// in both kinds (a leaf's first pairs come with them), so that the parent need not know.
void PrefetchSearchLines(const Node* node) {
    constexpr std::size_t kHead = sizeof(Node) + sizeof(Inner::children);
    static_assert(sizeof(Node) + sizeof(ZUNHashPairTree::Leaf::order) <= kHead);
    PrefetchBytes<kHead>(node);
}

// Walks down to the leaf that holds the tag's place, adding up the pairs passed by.
Leaf* DescendByTag(Node* node, std::u16string_view tag, Path* path, std::uint64_t* rank) {
    while (!node->leaf) {
        Inner* inner = AsInner(node);
        const unsigned slot = BranchFor(inner, tag);
        Node* child = inner->children[slot];
        PrefetchSearchLines(child);
        *rank += inner->start[slot];
        if (path)
            path->steps[path->depth++] = {inner, slot};
        node = child;
    }
    return AsLeaf(node);
}

// Walks down to the leaf holding position `index`; *index becomes the slot in it. For a
// place to insert at, a place between two leaves is the end of the left one, where
// DescendByTag leads too.
Leaf* DescendByIndex(Node* node, unsigned* index, Path* path, bool insertion = false) {
    while (!node->leaf) {
        Inner* inner = AsInner(node);
        unsigned slot = 0;
        while (slot + 1 < inner->count && *index >= inner->start[slot + 1] + insertion)
            ++slot;
        *index -= inner->start[slot];
        if (path)
            path->steps[path->depth++] = {inner, slot};
        node = inner->children[slot];
    }
    return AsLeaf(node);
}

// The first slot whose tag is not below the tag, whether it is the tag, and the tag's word
// in the leaf when it has one (Place).
unsigned SlotInLeaf(Leaf* leaf, std::u16string_view tag, bool* equal = nullptr,
                    std::optional<std::uint64_t>* tagWord = nullptr) {
    return Place(leaf, 0, tag, false, equal, tagWord);
}

// The nodes an insertion splits: the leaf when full, each full node above it, and a new
// root when the root splits too. Made before anything changes.
class SpareNodes {
public:
    ~SpareNodes() {
        for (unsigned i = used_; i < count_; ++i)
            DeleteNode(nodes_[i]);
    }
    bool Make(const Leaf* leaf, const Path& path) {
        bool splits = leaf->count == kFanout;
        if (splits && !Add(new (std::nothrow) Leaf))
            return false;
        for (unsigned d = path.depth; splits && d-- > 0;) {
            splits = path.steps[d].node->count == kFanout;
            if (splits && !Add(new (std::nothrow) Inner))
                return false;
        }
        return !splits || Add(new (std::nothrow) Inner);
    }
    Node* Take() { return used_ < count_ ? nodes_[used_++] : nullptr; }

private:
    bool Add(Node* node) {
        if (node)
            nodes_[count_++] = node;
        return node != nullptr;
    }
    Node* nodes_[kMaxDepth + 2];
    unsigned count_ = 0;
    unsigned used_ = 0;
};

} // namespace

namespace {

// Trees smaller than this stay in the caches, and their descent is as quick as the index.
constexpr unsigned kIndexFrom = 2048;
// The largest tree indexed: its slots stay within one heap block.
constexpr unsigned kIndexMost = 1u << 27;
// A slot: the leaf's address in 16-byte units, the pair's place in the leaf, and bits of
// the tag's hash that most other tags in the slot's run do not share; 0 is an empty slot.
constexpr unsigned kPrintBits = 14;
constexpr unsigned kPlaceBits = 6;
constexpr unsigned kLeafShift = kPrintBits + kPlaceBits;
constexpr std::uint64_t kPrintMask = (std::uint64_t(1) << kPrintBits) - 1;
static_assert(kFanout == 1u << kPlaceBits);

// The units after four-unit words: two in the low half, a third above them.
inline std::uint64_t TailUnits(const char16_t* units, std::size_t left) {
    std::uint64_t tail = 0;
    if (left >= 2) {
        std::uint32_t two;
        std::memcpy(&two, units, sizeof two);
        tail = two;
    }
    if (left & 1)
        tail |= std::uint64_t(units[left - 1]) << (16 * (left - 1));
    return tail;
}

std::uint64_t TagHash(std::u16string_view tag) {
    const char16_t* units = tag.data();
    std::size_t left = tag.size();
    std::uint64_t hash = 0x9E3779B97F4A7C15u ^ left;
    for (; left >= 4; left -= 4, units += 4) {
        std::uint64_t word;
        std::memcpy(&word, units, sizeof word);
        hash = (hash ^ word) * 0xBF58476D1CE4E5B9u;
        hash ^= hash >> 31;
    }
    hash = (hash ^ TailUnits(units, left)) * 0x94D049BB133111EBu;
    return hash ^ (hash >> 29);
}

// Whether two texts of `length` units hold the same units, four at a time.
inline bool SameUnits(const char16_t* one, const char16_t* other, std::size_t length) {
    for (; length >= 4; length -= 4, one += 4, other += 4) {
        std::uint64_t a, b;
        std::memcpy(&a, one, sizeof a);
        std::memcpy(&b, other, sizeof b);
        if (a != b)
            return false;
    }
    return TailUnits(one, length) == TailUnits(other, length);
}

// The position in the leaf of the pair at the place: the order is a permutation of the
// places, so the place is in it once.
unsigned PositionOfPlace(const ZUNHashPairTree::Leaf* leaf, unsigned place) {
    const __m128i wanted = _mm_set1_epi8(static_cast<char>(place));
    std::uint64_t found = 0;
    for (unsigned k = 0; k < kFanout; k += 16) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(leaf->order + k));
        found |= std::uint64_t(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(units, wanted)))) << k;
    }
    return static_cast<unsigned>(std::countr_zero(found));
}

} // namespace

// Open addressing with linear probing; built whole from the leaves, and never changed: a
// change of the tree drops it.
class ZUNHashPairTree::TagIndex {
public:
    // Null when memory runs out: the tree does without, and nobody is asked for memory.
    static TagIndex* Make(std::size_t capacity) {
        void* block = qorHeapAllocate(
            nullptr, static_cast<unsigned>(sizeof(TagIndex) + capacity * sizeof(std::uint64_t)),
            QOR_HEAP_NO_PROMPT);
        return block ? new (block) TagIndex(capacity) : nullptr;
    }
    static void operator delete(TagIndex* index, std::destroying_delete_t) noexcept {
        index->~TagIndex();
        qorHeapFree(nullptr, index, 0);
    }

    std::size_t Capacity() const { return capacity_; }

    // Lookups in tag order find their tags one leaf after another, each leaf's lines at
    // hand, while the table's slots for them lie apart: once two lookups in a row end in
    // the same leaf, later ones whose tags fall strictly between its first and last tags
    // search that leaf, until a lookup ends in another. The tags are copies (a long one's
    // record is its pair's), read without reaching the leaf.
    Leaf* runLeaf = nullptr;
    Leaf* lastLeaf = nullptr;
    ZUNHashTagSlot runFirst = {}, runLast = {};
    // Every pair of the leaves from the first on, and each leaf's count of pairs before it;
    // false when a leaf's address does not fit a slot. The slots a leaf's pairs go to are
    // asked for before any is written, so that their misses overlap.
    bool Build(Leaf* leaf) {
        runLeaf = lastLeaf = nullptr;
        std::uint64_t* slots = Slots();
        std::fill_n(slots, capacity_, 0);
        std::uint32_t before = 0;
        std::uint64_t made[kFanout];
        std::size_t homes[kFanout];
        for (; leaf; leaf = leaf->next) {
            const auto address = reinterpret_cast<std::uintptr_t>(leaf);
            if (address % 16 || address >> (64 - kLeafShift + 4))
                return false;
            if (leaf->next)
                PrefetchBytes<sizeof leaf->pairs>(leaf->next->pairs);
            leaf->before = before;
            before += leaf->count;
            const unsigned count = leaf->count;
            for (unsigned i = 0; i < count; ++i) {
                const unsigned place = leaf->order[i];
                const std::uint64_t hash = TagHash(leaf->pairs[place].Tag());
                homes[i] = Home(hash);
                __builtin_prefetch(slots + homes[i], 1);
                made[i] = std::uint64_t(address) >> 4 << kLeafShift |
                          std::uint64_t(place) << kPrintBits | (hash & kPrintMask);
            }
            for (unsigned i = 0; i < count; ++i) {
                std::size_t at = homes[i];
                while (slots[at])
                    at = at + 1 == capacity_ ? 0 : at + 1;
                slots[at] = made[i];
            }
        }
        return true;
    }
    // The pair with the tag, else null; *leaf gets its leaf and *place its place.
    ZUNHashPair* Find(std::u16string_view tag, Leaf** leaf, unsigned* place) const {
        const std::uint64_t hash = TagHash(tag);
        const std::uint64_t* slots = Slots();
        for (std::size_t at = Home(hash);; at = at + 1 == capacity_ ? 0 : at + 1) {
            const std::uint64_t slot = slots[at];
            if (!slot)
                return nullptr;
            if ((slot & kPrintMask) != (hash & kPrintMask))
                continue;
            auto* holder =
                reinterpret_cast<Leaf*>(static_cast<std::uintptr_t>(slot >> kLeafShift << 4));
            const unsigned held = static_cast<unsigned>(slot >> kPrintBits) & (kFanout - 1);
            ZUNHashPair& pair = holder->pairs[held];
            if (pair.tag.Length() == tag.size() &&
                SameUnits(pair.Tag().data(), tag.data(), tag.size())) {
                *leaf = holder;
                *place = held;
                return &pair;
            }
        }
    }

private:
    explicit TagIndex(std::size_t capacity) : capacity_(capacity) {}
    std::uint64_t* Slots() { return reinterpret_cast<std::uint64_t*>(this + 1); }
    const std::uint64_t* Slots() const { return reinterpret_cast<const std::uint64_t*>(this + 1); }
    std::size_t Home(std::uint64_t hash) const {
        return static_cast<std::size_t>((hash >> 32) * capacity_ >> 32);
    }

    std::size_t capacity_;
};

inline bool ZUNHashPairTree::FindIndexed(std::u16string_view tag, ZUNHashPair** pair,
                                         unsigned* position) const {
    if (!indexed_ && (count_ < kIndexFrom || count_ > kIndexMost || ++lookups_ < count_ / 4))
        return false;
    return FindThroughIndex(tag, pair, position);
}

bool ZUNHashPairTree::FindThroughIndex(std::u16string_view tag, ZUNHashPair** pair,
                                       unsigned* position) const {
    if (!indexed_) {
        lookups_ = 0;
        // Three slots for every two pairs; a table kept from a larger tree is taken again
        // while it holds no more than two slots a pair (16 bytes).
        const std::size_t capacity = count_ + count_ / 2;
        if (!index_ || index_->Capacity() < capacity ||
            index_->Capacity() > capacity + capacity / 3) {
            delete index_;
            if (!(index_ = TagIndex::Make(capacity)))
                return false;
        }
        if (!index_->Build(const_cast<Leaf*>(First().leaf)))
            return false;
        indexed_ = true;
    }
    TagIndex& index = *index_;
    if (Leaf* run = index.runLeaf;
        run && tag.compare(index.runFirst.Text()) > 0 && tag.compare(index.runLast.Text()) < 0) {
        bool equal = false;
        const unsigned slot = SlotInLeaf(run, tag, &equal);
        if (!equal)
            return false;
        *pair = &run->At(slot);
        *position = run->before + slot;
        return true;
    }
    Leaf* leaf;
    unsigned place;
    ZUNHashPair* found = index.Find(tag, &leaf, &place);
    if (!found)
        return false;
    __builtin_prefetch(found->value);
    // A lookup outside the run ends it, so that lookups in no order do not compare every
    // tag with its bounds.
    if (leaf != index.runLeaf)
        index.runLeaf = nullptr;
    if (leaf == index.lastLeaf && leaf != index.runLeaf && leaf->count >= 2) {
        index.runLeaf = leaf;
        index.runFirst = leaf->At(0).tag;
        index.runLast = leaf->At(leaf->count - 1).tag;
    }
    index.lastLeaf = leaf;
    *pair = found;
    *position = leaf->before + PositionOfPlace(leaf, place);
    return true;
}

ZUNHashPairTree::~ZUNHashPairTree() {
    DeleteAll();
}

unsigned ZUNHashPairTree::Search(std::u16string_view tag, ZUNHashPair** pair) const {
    *pair = nullptr;
    if (!root_)
        return 0;
    unsigned position;
    if (FindIndexed(tag, pair, &position))
        return position;
    std::uint64_t rank = 0;
    Leaf* leaf = DescendByTag(root_, tag, nullptr, &rank);
    bool equal = false;
    const unsigned slot = SlotInLeaf(leaf, tag, &equal);
    if (equal)
        *pair = &leaf->At(slot);
    return static_cast<unsigned>(rank + slot);
}

ZUNHashPair* ZUNHashPairTree::GetAt(unsigned index) const {
    if (index >= GetCount())
        return nullptr;
    Leaf* leaf = DescendByIndex(root_, &index, nullptr);
    return &leaf->At(index);
}

namespace {

// A new root over the old one and the half it split off.
Node* GrowRoot(Node* root, Node* right, Node* spare) {
    Inner* top = AsInner(spare);
    top->children[0] = root;
    top->children[1] = right;
    top->count = 2;
    Refresh(top, 0);
    Refresh(top, 1);
    Recompute(top);
    return top;
}

// A child left below the fill takes entries from a neighbour or joins it.
void FixUnderflow(Inner* inner, unsigned slot) {
    if (inner->children[slot]->count >= kMinFill || inner->count < 2)
        return;
    const unsigned left = slot + 1 < inner->count ? slot : slot - 1;
    Node* l = inner->children[left];
    Node* r = inner->children[left + 1];
    const bool joined = l->leaf ? Rebalance<ZUNHashPair>(l, r) : Rebalance<Branch>(l, r);
    if (joined) {
        if (l->leaf)
            AsLeaf(l)->next = AsLeaf(r)->next;
        DeleteNode(r);
        EraseItem<Branch>(inner, left + 1);
    } else {
        RefreshBranch(inner, left + 1);
    }
    RefreshBranch(inner, left);
}

// Pairs a leaf's deletion asks for the tag and value of ahead of the one it deletes.
constexpr unsigned kPairsAhead = 8;

void DeleteSubtree(Node* node) {
    if (node->leaf) {
        Leaf* leaf = AsLeaf(node);
        for (unsigned i = node->count; i-- > 0;) {
            if (i >= kPairsAhead && leaf->At(i - kPairsAhead).value)
                __builtin_prefetch(leaf->At(i - kPairsAhead).value);
            delete leaf->At(i).value;
            leaf->At(i).tag.Free();
        }
    } else {
        for (unsigned i = node->count; i-- > 0;)
            DeleteSubtree(AsInner(node)->children[i]);
    }
    DeleteNode(node);
}

} // namespace

namespace {

// Puts the pair at the slot of the leaf the path leads to; the rest of Insert. The tag's
// word in the leaf, when the search found it, saves working it out again.
int PutPair(Node*& root, unsigned& count, ZUNHashPairTree::Leaf* leaf, unsigned slot,
            const Path& path, std::uint64_t rank, const ZUNHashPair& pair,
            std::optional<std::uint64_t> tagWord = std::nullopt, ZUNHashPair** placed = nullptr) {
    SpareNodes spares;
    if (!spares.Make(leaf, path))
        return -1;
    Node* right = InsertItem<ZUNHashPair>(
        leaf, slot, pair, leaf->count == kFanout ? spares.Take() : nullptr, 0, tagWord);
    if (placed)
        *placed = right && slot > leaf->count ? &AsLeaf(right)->At(slot - leaf->count)
                                              : &leaf->At(slot);
    if (right) {
        AsLeaf(right)->next = leaf->next;
        leaf->next = AsLeaf(right);
    }
    // A branch's smallest tag changes only where the pair went first into its child.
    bool newFirst = slot == 0;
    for (unsigned d = path.depth; d-- > 0;) {
        Inner* inner = path.steps[d].node;
        const unsigned taken = path.steps[d].slot;
        if (!right) {
            AddBelow(inner, taken, 1);
            if (newFirst) {
                inner->firsts[taken] = FirstTag(inner->children[taken]);
                SetWord(inner, taken);
            }
            newFirst = newFirst && taken == 0;
            continue;
        }
        newFirst = true;
        RefreshBranch(inner, taken);
        const Branch added = {right, FirstTag(right)};
        right = InsertItem<Branch>(inner, taken + 1, added,
                                   inner->count == kFanout ? spares.Take() : nullptr,
                                   static_cast<std::uint32_t>(PairsBelow(right)));
    }
    if (right)
        root = GrowRoot(root, right, spares.Take());
    ++count;
    return static_cast<int>(rank + slot);
}

} // namespace

int ZUNHashPairTree::Insert(ZUNHashLoosePair& pair) {
    if (!pair || (!root_ && !(root_ = new (std::nothrow) Leaf)))
        return -1;
    Changed();
    Path path;
    std::uint64_t rank = 0;
    Leaf* leaf = DescendByTag(root_, pair->Tag(), &path, &rank);
    std::optional<std::uint64_t> word;
    const unsigned slot = SlotInLeaf(leaf, pair->Tag(), nullptr, &word);
    const int at = PutPair(root_, count_, leaf, slot, path, rank, pair.pair_, word);
    if (at >= 0)
        pair.Release();
    return at;
}

int ZUNHashPairTree::FindOrInsert(std::u16string_view tag, ZUNHashPair** pair) {
    *pair = nullptr;
    if (!root_ && !(root_ = new (std::nothrow) Leaf))
        return -1;
    unsigned position;
    if (FindIndexed(tag, pair, &position))
        return static_cast<int>(position);
    Path path;
    std::uint64_t rank = 0;
    Leaf* leaf = DescendByTag(root_, tag, &path, &rank);
    bool equal = false;
    std::optional<std::uint64_t> word;
    const unsigned slot = SlotInLeaf(leaf, tag, &equal, &word);
    if (equal) {
        *pair = &leaf->At(slot);
        return static_cast<int>(rank + slot);
    }
    // Positions are 32-bit signed numbers for the script.
    if (count_ >= unsigned(INT_MAX))
        return -1;
    Changed();
    ZUNHashPair made;
    made.value = nullptr;
    const bool tagMade = made.tag.Make(tag);
    const int at = tagMade ? PutPair(root_, count_, leaf, slot, path, rank, made, word, pair) : -1;
    if (at < 0) {
        if (tagMade)
            made.tag.Free();
        if (!count_) {
            DeleteNode(root_);
            root_ = nullptr;
        }
        return -1;
    }
    return at;
}

int ZUNHashPairTree::InsertAt(unsigned index, ZUNHashLoosePair& pair) {
    if (!pair || index > count_ || (!root_ && !(root_ = new (std::nothrow) Leaf)))
        return -1;
    Changed();
    Path path;
    unsigned slot = index;
    Leaf* leaf = DescendByIndex(root_, &slot, &path, true);
    const int at = PutPair(root_, count_, leaf, slot, path, index - slot, pair.pair_);
    if (at >= 0)
        pair.Release();
    return at;
}

ZUNHashLoosePair ZUNHashPairTree::RemoveAt(unsigned index) {
    if (index >= count_)
        return {};
    Changed();
    Path path;
    unsigned slot = index;
    Leaf* leaf = DescendByIndex(root_, &slot, &path);
    ZUNHashLoosePair pair(leaf->At(slot));
    EraseItem<ZUNHashPair>(leaf, slot);
    for (unsigned d = path.depth; d-- > 0;) {
        Inner* inner = path.steps[d].node;
        const unsigned taken = path.steps[d].slot;
        AddBelow(inner, taken, ~std::uint32_t(0));
        inner->firsts[taken] = FirstTag(inner->children[taken]);
        SetWord(inner, path.steps[d].slot);
        FixUnderflow(inner, path.steps[d].slot);
    }
    --count_;
    while (!root_->leaf && root_->count == 1) {
        Node* child = AsInner(root_)->children[0];
        DeleteNode(root_);
        root_ = child;
    }
    if (!count_) {
        DeleteNode(root_);
        root_ = nullptr;
    }
    if (count_ < kIndexFrom) {
        delete index_;
        index_ = nullptr;
    }
    return pair;
}

void ZUNHashPairTree::DeleteAll() {
    Changed();
    delete index_;
    index_ = nullptr;
    Node* root = root_;
    root_ = nullptr;
    count_ = 0;
    if (root)
        DeleteSubtree(root);
}

ZUNHashPair* ZUNHashPairTree::Cursor::Pair() const {
    return &const_cast<Leaf*>(leaf)->At(slot);
}

ZUNHashPairTree::Cursor ZUNHashPairTree::First() const {
    Cursor cursor;
    Node* node = root_;
    while (node && !node->leaf)
        node = AsInner(node)->children[0];
    if (node && node->count)
        cursor.leaf = AsLeaf(node);
    return cursor;
}

void ZUNHashPairTree::Advance(Cursor* cursor) const {
    ++cursor->index;
    if (++cursor->slot < cursor->leaf->count)
        return;
    cursor->slot = 0;
    cursor->leaf = cursor->leaf->next;
}
