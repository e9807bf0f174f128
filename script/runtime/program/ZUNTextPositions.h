// The code positions of an image's string operands by text, texts in ordinal order. Kept
// flat: every text's characters lie in one pool, and an entry holds its text's place in
// the pool and up to two positions in itself, so that a text met once or twice costs no
// allocation of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class ZUNTextPositions {
public:
    struct Entry {
        std::u16string_view text;
        std::span<const std::uint32_t> positions;
    };

    class Iterator {
    public:
        Iterator(const ZUNTextPositions* table, std::size_t index) : table_(table), index_(index) {}
        Entry operator*() const { return (*table_)[index_]; }
        Iterator& operator++() {
            ++index_;
            return *this;
        }
        bool operator==(const Iterator& other) const { return index_ == other.index_; }

    private:
        const ZUNTextPositions* table_;
        std::size_t index_;
    };

    ZUNTextPositions() = default;
    ZUNTextPositions(std::initializer_list<std::pair<std::u16string, std::vector<std::uint32_t>>>);
    ZUNTextPositions(const ZUNTextPositions&) = default;
    ZUNTextPositions& operator=(const ZUNTextPositions&) = default;
    ZUNTextPositions(ZUNTextPositions&&) noexcept = default;
    ZUNTextPositions& operator=(ZUNTextPositions&&) noexcept = default;

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    void clear();
    void reserve(std::size_t texts, std::size_t characters);

    Entry operator[](std::size_t index) const {
        const Slot& slot = entries_[index];
        return {TextOf(slot), PositionsOf(slot)};
    }
    std::u16string_view TextAt(std::size_t index) const { return TextOf(entries_[index]); }
    std::span<std::uint32_t> PositionsAt(std::size_t index) {
        Slot& slot = entries_[index];
        return {slot.count > kInline ? positions_.data() + slot.at : slot.inline_, slot.count};
    }
    Iterator begin() const { return {this, 0}; }
    Iterator end() const { return {this, entries_.size()}; }

    // The text's index, or size() when the table does not hold it.
    std::size_t Find(std::u16string_view text) const;
    // The text's index, the text put in at its place without positions when new.
    std::size_t Place(std::u16string_view text, bool* isNew = nullptr);
    // A text after every text held (the caller knows the order): its index.
    std::size_t AppendText(std::u16string_view text);
    std::size_t AppendText(std::u16string_view text, std::span<const std::uint32_t> positions);
    void AddPosition(std::size_t index, std::uint32_t position);
    void Add(std::u16string_view text, std::uint32_t position) { AddPosition(Place(text), position); }
    // The text's first `count` positions stay.
    void KeepPositions(std::size_t index, std::size_t count);

    bool operator==(const ZUNTextPositions& other) const;

private:
    static constexpr std::uint32_t kInline = 2;
    // A text's characters are pool_[start, start + length); with more than kInline
    // positions they are positions_[at, at + count), a run that is moved to the end of
    // positions_ whenever it grows past its room.
    struct Slot {
        std::uint32_t start;
        std::uint32_t length;
        std::uint32_t count;
        std::uint32_t room;
        union {
            std::uint32_t inline_[kInline];
            std::uint32_t at;
        };
    };

    std::u16string_view TextOf(const Slot& slot) const { return {pool_.data() + slot.start, slot.length}; }
    std::span<const std::uint32_t> PositionsOf(const Slot& slot) const {
        return {slot.count > kInline ? positions_.data() + slot.at : slot.inline_, slot.count};
    }
    Slot NewSlot(std::u16string_view text);
    std::size_t LowerBound(std::u16string_view text) const;

    std::u16string pool_;
    std::vector<Slot> entries_;
    std::vector<std::uint32_t> positions_;
};
