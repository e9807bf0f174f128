// The constant texts of the code being written. A text is found by its hash and numbered in
// the order it came; its String is made with the other new texts' when the table is written
// out (MakeStrings), as is name order, which the image's table keeps. The table's arrays
// outlive it: a cleared table leaves them to the next one, so that compiling after compiling
// reuses memory already in place.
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

    std::uint32_t GetCount() const { return std::uint32_t(arrays_.entries.size()); }
    // Units of all the texts together.
    std::size_t GetUnits() const { return arrays_.units.size(); }

    // The text's number; a new text takes the next number, and its String is made with the
    // others' by MakeStrings. Throws std::bad_alloc when memory runs out.
    std::uint32_t FindOrAdd(std::u16string_view text) {
        const std::size_t hash = HashOf(text);
        const std::uint32_t found = Find(text, hash);
        return found != kAbsent ? found : Add(text, hash, nullptr);
    }
    // Adds a text known to be absent, with the String it now owns (or null, for MakeStrings
    // to make); the table keeps a copy of the text.
    std::uint32_t Add(std::u16string_view text, ZUNObject* string) {
        return Add(text, HashOf(text), string);
    }

    std::u16string_view TextAt(std::uint32_t number) const {
        const Entry& entry = arrays_.entries[number];
        return {arrays_.units.data() + entry.start, entry.length};
    }
    // The String, which the caller may take (setting the slot to null).
    ZUNObject*& StringAt(std::uint32_t number) { return arrays_.entries[number].string; }

    // Puts the texts in name order: code units compare as unsigned numbers, a shorter text
    // before its extensions. Order() gives the numbers in that order and Ranks() each
    // number's place in it, both valid until the table changes.
    // Throws std::bad_alloc when memory runs out.
    void SortByName();
    const std::vector<std::uint32_t>& Order() const { return arrays_.order; }
    const std::vector<std::uint32_t>& Ranks() const { return arrays_.ranks; }
    // Makes the Strings of the texts that have none yet, in the order the texts came (which
    // reads their units and entries in turn), their blocks taken from the heap together.
    // Throws std::bad_alloc when memory runs out, the Strings made before then kept.
    void MakeStrings();

    // Where the texts are used: a position and the number of its text, kept by the caller in
    // code order. Cleared with the table, and kept with its arrays.
    struct Use {
        std::uint32_t position;
        std::uint32_t text;
    };
    std::vector<Use>& Uses() { return arrays_.uses; }

    // Deletes the Strings still held and forgets every text and use.
    void Clear();

private:
    static constexpr std::uint32_t kAbsent = ~std::uint32_t(0);

    struct Entry {
        ZUNObject* string;
        // Where the text lies in `units`.
        std::uint32_t start;
        std::uint32_t length;
    };

    struct Keyed {
        std::uint64_t lead;
        std::uint32_t number;
    };
    // Every array the table grows, kept together so that they can be handed on whole.
    struct Arrays {
        std::vector<Entry> entries;
        // Every text's units, one after another.
        std::vector<char16_t> units;
        // Open addressing, linear probing, a power of two places: each place holds the upper
        // half of a text's hash and its number plus one (0: empty).
        std::vector<std::uint64_t> places;
        // The places being built while the table grows.
        std::vector<std::uint64_t> nextPlaces;
        std::vector<Keyed> keyed;
        std::vector<Keyed> sorted;
        std::vector<std::uint32_t> order;
        std::vector<std::uint32_t> ranks;
        std::vector<Use> uses;

        std::size_t Bytes() const;
    };

    struct LeftArrays;
    static LeftArrays& Left();

    static std::size_t HashOf(std::u16string_view text);
    void SortLeadingUnits();
    // The arrays a cleared table left, if this one has none yet.
    void TakeLeftArrays();
    // Empties the arrays and leaves them for the next table, or frees them.
    void LeaveArrays();
    std::uint32_t Find(std::u16string_view text, std::size_t hash) const;
    // Throws std::bad_alloc with nothing changed but the String deleted.
    std::uint32_t Add(std::u16string_view text, std::size_t hash, ZUNObject* string);
    void Grow();

    Arrays arrays_;
};
