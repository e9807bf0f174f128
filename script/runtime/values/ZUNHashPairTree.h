// The pairs of a script Hash, in tag order, in a B-tree whose inner nodes count the pairs
// below each child: a tag's position, the pair at a position, insertion and removal all
// take a walk from the root, so a Hash of a million tags never moves them all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string_view>

class ZUNObject;

// A tag and its value, which the pair owns (null: a tag without a value). The tag's units
// follow the record in the same block, so that comparing a tag reaches one block only.
class ZUNHashPair {
public:
    // Null when memory runs out or the tag is too long for a block.
    static ZUNHashPair* Create(std::u16string_view tag, ZUNObject* value = nullptr);
    // Deletes the value and gives the block back where Create took it.
    static void operator delete(ZUNHashPair* pair, std::destroying_delete_t) noexcept;
    ~ZUNHashPair();
    ZUNHashPair(const ZUNHashPair&) = delete;
    ZUNHashPair& operator=(const ZUNHashPair&) = delete;

    std::u16string_view Tag() const {
        return {reinterpret_cast<const char16_t*>(this + 1), length_};
    }

    ZUNObject* value;

private:
    ZUNHashPair(std::size_t length, ZUNObject* object) : value(object), length_(length) {}

    std::size_t length_;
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
    // Puts the pair, whose tag must be absent, at its place and answers that position;
    // -1 when memory runs out (nothing changes, the pair stays the caller's).
    int Insert(ZUNHashPair* pair);
    // The tag's position and its pair, the pair made without a value and put in its place
    // when the tag is absent (one walk from the root for both); -1 when memory runs out or
    // the count has reached INT_MAX, with nothing changed.
    int FindOrInsert(std::u16string_view tag, ZUNHashPair** pair);
    // The same at the position Search answered for its absent tag, without comparing tags
    // again on the way down; -1 past the count.
    int InsertAt(unsigned index, ZUNHashPair* pair);
    // Takes the pair out; the caller owns it. Null at or past the count.
    ZUNHashPair* RemoveAt(unsigned index);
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

    Node* root_ = nullptr;
    unsigned count_ = 0;
};
