// The constant texts of the code being written, each with its String. A text is found by its
// hash and numbered in the order it came; name order, which the image's table keeps, is made
// once, when the table is written out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

class ZUNObject;
class ZUNString;

class ZUNConstantTextTable {
public:
    ZUNConstantTextTable() = default;
    // Deletes the Strings it still holds.
    ~ZUNConstantTextTable();
    ZUNConstantTextTable(const ZUNConstantTextTable&) = delete;
    ZUNConstantTextTable& operator=(const ZUNConstantTextTable&) = delete;

    std::uint32_t GetCount() const { return std::uint32_t(entries_.size()); }
    // Units of all the texts together.
    std::size_t GetUnits() const { return units_; }

    // The text's number and String; when the text is new, make() gives a String of exactly
    // that text (the table owns it from then on, reads the text from it and leaves it
    // unchanged; a throw leaves the table as it was) and the text takes the next number.
    // Throws std::bad_alloc when memory runs out.
    template <class Make>
    ZUNObject* FindOrAdd(std::u16string_view text, std::uint32_t* number, Make make) {
        const std::size_t hash = HashOf(text);
        const std::uint32_t found = Find(text, hash);
        if (found != kAbsent) {
            *number = found;
            return entries_[found].string;
        }
        ZUNString* string = make();
        *number = AddMade(text, hash, string);
        return entries_[*number].string;
    }
    // Adds a text known to be absent, with the String it now owns; the table keeps a copy of
    // the text.
    std::uint32_t Add(std::u16string_view text, ZUNObject* string) {
        return Add(text, HashOf(text), string);
    }

    std::u16string_view TextAt(std::uint32_t number) const {
        return {entries_[number].units, entries_[number].length};
    }
    // The String, which the caller may take (setting the slot to null).
    ZUNObject*& StringAt(std::uint32_t number) { return entries_[number].string; }

    // The numbers in name order: code units compare as unsigned numbers, a shorter text
    // before its extensions.
    std::vector<std::uint32_t> NameOrder() const;

    // Deletes the Strings still held and forgets every text.
    void Clear();

private:
    static constexpr std::uint32_t kAbsent = ~std::uint32_t(0);

    struct Entry {
        const char16_t* units;
        ZUNObject* string;
        std::uint32_t length;
    };

    static std::size_t HashOf(std::u16string_view text);
    std::uint32_t Find(std::u16string_view text, std::size_t hash) const;
    // Both throw std::bad_alloc with nothing changed but the String deleted.
    std::uint32_t Add(std::u16string_view text, std::size_t hash, ZUNObject* string);
    std::uint32_t AddMade(std::u16string_view text, std::size_t hash, ZUNString* string);
    std::uint32_t AddWithUnits(const char16_t* units, std::u16string_view text, std::size_t hash,
                               ZUNObject* string);
    const char16_t* Keep(std::u16string_view text);
    void Grow();

    std::vector<Entry> entries_;
    // Open addressing, linear probing, a power of two places: each place holds the upper half
    // of a text's hash and its number plus one (0: empty).
    std::vector<std::uint64_t> places_;
    // The units of texts whose Strings came from elsewhere, in blocks that never move.
    std::vector<std::unique_ptr<char16_t[]>> blocks_;
    char16_t* room_ = nullptr;
    std::size_t roomLeft_ = 0;
    std::size_t units_ = 0;
};
