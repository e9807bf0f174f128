// The pairs of a script Hash, in tag order, in a B-tree whose inner nodes count the pairs
// below each child: a tag's position, the pair at a position, insertion and removal all
// take a walk from the root, so a Hash of a million tags never moves them all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>

class ZUNObject;

// A tag's units after a record of their number, in one block, so that comparing a tag
// reaches one block only.
class ZUNHashTag {
public:
    // Null when memory runs out or the tag is too long for a block.
    static ZUNHashTag* Create(std::u16string_view text);
    // Gives the block back where Create took it.
    static void operator delete(ZUNHashTag* tag, std::destroying_delete_t) noexcept;
    ZUNHashTag(const ZUNHashTag&) = delete;
    ZUNHashTag& operator=(const ZUNHashTag&) = delete;

    std::u16string_view Text() const {
        return {reinterpret_cast<const char16_t*>(this + 1), length_};
    }

private:
    explicit ZUNHashTag(std::size_t length) : length_(length) {}

    std::size_t length_;
};

// A tag where a pair keeps it: a short one (most are) in place, so that the pair's line holds
// it; a longer one in a record of its own. Copies share a long tag's record, which belongs to
// whoever holds the pair.
class ZUNHashTagSlot {
public:
    static constexpr std::size_t kInlineUnits = 10;

    // False when memory runs out or the tag is too long for a block; the slot is then
    // unchanged.
    bool Make(std::u16string_view text);
    // Gives a long tag's record back.
    void Free();
    std::uint32_t Length() const { return length_; }
    std::u16string_view Text() const {
        return {length_ <= kInlineUnits ? units_ : Record()->Text().data(), length_};
    }

private:
    ZUNHashTag* Record() const {
        ZUNHashTag* record;
        std::memcpy(&record, units_ + 2, sizeof record);
        return record;
    }

    std::uint32_t length_;
    // A long tag's record pointer sits at the slot's eighth byte.
    char16_t units_[kInlineUnits];
};

// A tag and its value (null: a tag without a value) where the tree keeps them, in a slot of
// a leaf, so that a search that ends on the slot has the value at hand. The tree owns both.
// A pointer to a pair, and the text of its tag, hold until the next insertion or removal
// moves the slots.
struct ZUNHashPair {
    ZUNHashTagSlot tag;
    ZUNObject* value;

    std::u16string_view Tag() const { return tag.Text(); }
};

// A pair outside the tree, owning its tag and value: made to be inserted, or taken out.
// Empty when its tag could not be made, after an insertion took it, or when nothing was
// taken.
class ZUNHashLoosePair {
public:
    ZUNHashLoosePair() = default;
    // Takes the value only when the tag is made (memory, a tag too long for a block).
    explicit ZUNHashLoosePair(std::u16string_view tag, ZUNObject* value = nullptr);
    explicit ZUNHashLoosePair(const ZUNHashPair& pair) : pair_(pair), held_(true) {}
    ZUNHashLoosePair(ZUNHashLoosePair&& other) noexcept : pair_(other.pair_), held_(other.held_) {
        other.held_ = false;
    }
    ZUNHashLoosePair& operator=(ZUNHashLoosePair&& other) noexcept;
    // Deletes the value, then the tag.
    ~ZUNHashLoosePair();

    explicit operator bool() const { return held_; }
    ZUNHashPair* operator->() { return &pair_; }
    const ZUNHashPair* operator->() const { return &pair_; }
    // The tag and value, which the caller now owns; the pair is left empty.
    ZUNHashPair Release() {
        held_ = false;
        return pair_;
    }

private:
    friend class ZUNHashPairTree;
    ZUNHashPair pair_ = {};
    bool held_ = false;
};

class ZUNHashPairTree {
public:
    ZUNHashPairTree() = default;
    // Deletes every pair, last first.
    ~ZUNHashPairTree();
    ZUNHashPairTree(const ZUNHashPairTree&) = delete;
    ZUNHashPairTree& operator=(const ZUNHashPairTree&) = delete;

    unsigned GetCount() const { return count_; }
    // The tag's position and its pair, or the position it would be inserted at and null.
    // Code units compare as unsigned numbers; a shorter text sorts before its extensions.
    unsigned Search(std::u16string_view tag, ZUNHashPair** pair) const;
    // Null at or past the count.
    ZUNHashPair* GetAt(unsigned index) const;
    // Puts the pair, whose tag must be absent, at its place and answers that position,
    // leaving the loose pair empty; -1 when memory runs out (nothing changes, the pair stays
    // the caller's).
    int Insert(ZUNHashLoosePair& pair);
    // The tag's position and its pair, the pair made without a value and put in its place
    // when the tag is absent (one walk from the root for both); -1 when memory runs out or
    // the count has reached INT_MAX, with nothing changed.
    int FindOrInsert(std::u16string_view tag, ZUNHashPair** pair);
    // The same at the position Search answered for its absent tag, without comparing tags
    // again on the way down; -1 past the count.
    int InsertAt(unsigned index, ZUNHashLoosePair& pair);
    // Takes the pair out; the caller owns it. Empty at or past the count.
    ZUNHashLoosePair RemoveAt(unsigned index);
    // Deletes every pair, last first.
    void DeleteAll();
    // Calls visit(index, pair) for every pair in tag order; stops at the first that answers
    // false.
    template <class Visit> void ForEach(Visit visit) const {
        for (Cursor cursor = First(); cursor.leaf; Advance(&cursor))
            if (!visit(cursor.index, cursor.Pair()))
                return;
    }

    struct Node;
    struct Leaf;
    class TagIndex;

private:
    // A place in the walk through the leaves.
    struct Cursor {
        const Leaf* leaf = nullptr;
        unsigned slot = 0;
        unsigned index = 0;
        ZUNHashPair* Pair() const;
    };
    Cursor First() const;
    void Advance(Cursor* cursor) const;
    // A present tag's position and pair through the index, when it is up to date; false
    // when it is not or the tag is absent. Counts the lookups made without it, and builds it
    // once they have outnumbered a share of the pairs.
    bool FindIndexed(std::u16string_view tag, ZUNHashPair** pair, unsigned* position) const;
    // The same once the index is up to date or due: builds it first when it is not.
    [[gnu::noinline]] bool FindThroughIndex(std::u16string_view tag, ZUNHashPair** pair,
                                            unsigned* position) const;
    // Every insertion and removal moves pairs and positions: the index no longer holds.
    void Changed() {
        indexed_ = false;
        lookups_ = 0;
    }

    Node* root_ = nullptr;
    unsigned count_ = 0;
    // Leads a tag's hash to the leaf and place of its pair; kept only between changes of a
    // large tree that is searched more than it is changed. Its memory stays for the next
    // build.
    mutable TagIndex* index_ = nullptr;
    mutable unsigned lookups_ = 0;
    mutable bool indexed_ = false;
};
