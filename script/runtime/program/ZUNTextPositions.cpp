/*
 * Keeps a sorted table from char16_t text to lists of 32-bit positions, searched by bisection.
 * NewSlot appends a text's characters to one shared pool and records their range; positions sit in
 * the slot until a third arrives and then move to a run in one shared vector. Slots hold offsets,
 * not pointers, so both stores may reallocate, but a view or span handed out earlier may dangle
 * once the table grows.
 */
#include "script/runtime/program/ZUNTextPositions.h"

#include <algorithm>
#include <new>

ZUNTextPositions::ZUNTextPositions(
    std::initializer_list<std::pair<std::u16string, std::vector<std::uint32_t>>> entries) {
    for (const auto& [text, positions] : entries) {
        const std::size_t index = Place(text);
        for (std::uint32_t p : positions)
            AddPosition(index, p);
    }
}

void ZUNTextPositions::clear() {
    pool_.clear();
    entries_.clear();
    positions_.clear();
}

void ZUNTextPositions::reserve(std::size_t texts, std::size_t characters) {
    entries_.reserve(texts);
    pool_.reserve(characters);
}

std::size_t ZUNTextPositions::LowerBound(std::u16string_view text) const {
    const auto at = std::lower_bound(
        entries_.begin(), entries_.end(), text,
        [this](const Slot& slot, std::u16string_view wanted) { return TextOf(slot) < wanted; });
    return std::size_t(at - entries_.begin());
}

std::size_t ZUNTextPositions::Find(std::u16string_view text) const {
    const std::size_t index = LowerBound(text);
    return index < entries_.size() && TextAt(index) == text ? index : entries_.size();
}

ZUNTextPositions::Slot ZUNTextPositions::NewSlot(std::u16string_view text) {
    // Offsets are 32 bits wide, so the pool stays within 0xFFFFFFFF characters, which also keeps
    // this subtraction from wrapping. The check precedes the append, so a refused text leaves the
    // pool unchanged.
    if (text.size() > 0xFFFFFFFFu - pool_.size())
        throw std::bad_alloc();
    Slot slot{};
    slot.start = std::uint32_t(pool_.size());
    slot.length = std::uint32_t(text.size());
    pool_.append(text);
    return slot;
}

std::size_t ZUNTextPositions::Place(std::u16string_view text, bool* isNew) {
    const std::size_t index = LowerBound(text);
    const bool found = index < entries_.size() && TextAt(index) == text;
    if (isNew)
        *isNew = !found;
    // Inserting at the lower bound keeps the order LowerBound relies on. Later entries move up by
    // one, so an index taken earlier may now name another text.
    if (!found)
        entries_.insert(entries_.begin() + std::ptrdiff_t(index), NewSlot(text));
    return index;
}

std::size_t ZUNTextPositions::AppendText(std::u16string_view text) {
    const Slot slot = NewSlot(text);
    entries_.push_back(slot);
    return entries_.size() - 1;
}

std::size_t ZUNTextPositions::AppendText(std::u16string_view text,
                                         std::span<const std::uint32_t> positions) {
    const std::size_t index = AppendText(text);
    for (std::uint32_t p : positions)
        AddPosition(index, p);
    return index;
}

void ZUNTextPositions::AddPosition(std::size_t index, std::uint32_t position) {
    Slot& slot = entries_[index];
    if (slot.count < kInline) {
        slot.inline_[slot.count++] = position;
        return;
    }
    // The third position opens a run with room for 4; the fifth finds count equal to room and
    // moves to a run of 8.
    if (slot.count == kInline || slot.count == slot.room) {
        // The positions move to a run at the end with twice the room; a run left behind
        // stays unused.
        const std::uint32_t room = slot.count * 2;
        const std::size_t at = positions_.size();
        if (at + room > 0xFFFFFFFFu)
            throw std::bad_alloc();
        positions_.resize(at + room);
        // Taken after the resize, which may have moved the vector, and copied before slot.at is
        // written, because at shares its storage with inline_.
        const std::uint32_t* from = slot.count == kInline ? slot.inline_ : positions_.data() + slot.at;
        std::copy_n(from, slot.count, positions_.data() + at);
        slot.at = std::uint32_t(at);
        slot.room = room;
    }
    positions_[slot.at + slot.count++] = position;
}

void ZUNTextPositions::KeepPositions(std::size_t index, std::size_t count) {
    Slot& slot = entries_[index];
    if (count >= slot.count)
        return;
    // Cutting a run of five to two brings the survivors back into the slot, since a count within
    // kInline is read from inline_.
    if (slot.count > kInline && count <= kInline) {
        std::uint32_t kept[kInline];
        std::copy_n(positions_.data() + slot.at, count, kept);
        std::copy_n(kept, count, slot.inline_);
        slot.room = 0;
    }
    slot.count = std::uint32_t(count);
}

// Compares contents, not storage: tables filled in different orders can be equal.
bool ZUNTextPositions::operator==(const ZUNTextPositions& other) const {
    if (size() != other.size())
        return false;
    for (std::size_t i = 0; i < size(); ++i) {
        const Entry ours = (*this)[i];
        const Entry theirs = other[i];
        if (ours.text != theirs.text ||
            !std::equal(ours.positions.begin(), ours.positions.end(), theirs.positions.begin(),
                        theirs.positions.end()))
            return false;
    }
    return true;
}
