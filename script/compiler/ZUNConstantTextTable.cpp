#include "script/compiler/ZUNConstantTextTable.h"

#include "script/runtime/object/ZUNObject.h"
#include "script/runtime/values/ZUNString.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <functional>
#include <new>
#include <utility>

namespace {

// Units a block of texts holds; a longer text takes a block of its own size.
constexpr std::size_t kBlockUnits = 16384;
constexpr std::size_t kFirstPlaces = 64;

// The first four units as one number, highest first, missing units as 0: two texts whose
// numbers differ are in the order of their numbers.
std::uint64_t LeadingUnits(const char16_t* units, std::size_t length) {
    if (length >= 4) {
        std::uint64_t lead = 0;
        std::memcpy(&lead, units, sizeof lead);
        if constexpr (std::endian::native == std::endian::little) {
            lead = lead << 32 | lead >> 32;
            lead = (lead & 0x0000FFFF0000FFFFu) << 16 | (lead >> 16 & 0x0000FFFF0000FFFFu);
        }
        return lead;
    }
    std::uint64_t lead = 0;
    for (std::size_t i = 0; i < 4; ++i)
        lead = lead << 16 | (i < length ? std::uint64_t(units[i]) : 0);
    return lead;
}

// A place (hash's upper half, number plus one) at the first empty slot from its index.
void PlaceIn(std::vector<std::uint64_t>& places, std::uint64_t place) {
    const std::size_t mask = places.size() - 1;
    std::size_t at = (place >> 32) & mask;
    while (places[at])
        at = (at + 1) & mask;
    places[at] = place;
}

using Keyed = std::pair<std::uint64_t, std::uint32_t>;

// From this many texts on, the leading units are put in order a byte at a time.
constexpr std::size_t kRadixFrom = 256;

// Stable, by the leading units only: a pass per byte of the number that is not the same in
// every text (identifiers leave the high bytes of their units 0, so half the passes go).
void SortByLeadingUnits(std::vector<Keyed>& keyed) {
    std::vector<std::array<std::uint32_t, 256>> counts(8);
    for (const Keyed& k : keyed)
        for (unsigned b = 0; b < 8; ++b)
            ++counts[b][k.first >> (8 * b) & 0xFF];
    std::vector<Keyed> other(keyed.size());
    for (unsigned b = 0; b < 8; ++b) {
        std::array<std::uint32_t, 256>& count = counts[b];
        if (count[keyed.front().first >> (8 * b) & 0xFF] == keyed.size())
            continue;
        std::uint32_t start = 0;
        for (std::uint32_t& c : count)
            start += std::exchange(c, start);
        for (const Keyed& k : keyed)
            other[count[k.first >> (8 * b) & 0xFF]++] = k;
        keyed.swap(other);
    }
}

} // namespace

ZUNConstantTextTable::~ZUNConstantTextTable() {
    Clear();
}

std::size_t ZUNConstantTextTable::HashOf(std::u16string_view text) {
    return std::hash<std::u16string_view>{}(text);
}

// A place's index and tag are both the upper half of the hash, so that growing the table
// moves places without reaching the texts.
std::uint32_t ZUNConstantTextTable::Find(std::u16string_view text, std::size_t hash) const {
    if (places_.empty())
        return kAbsent;
    const std::size_t mask = places_.size() - 1;
    const std::uint64_t upper = std::uint64_t(hash) >> 32;
    for (std::size_t at = upper & mask;; at = (at + 1) & mask) {
        const std::uint64_t place = places_[at];
        if (!place)
            return kAbsent;
        if (place >> 32 != upper)
            continue;
        const auto number = std::uint32_t(place) - 1;
        const Entry& entry = entries_[number];
        if (entry.length == text.size() &&
            std::equal(text.begin(), text.end(), entry.units))
            return number;
    }
}

const char16_t* ZUNConstantTextTable::Keep(std::u16string_view text) {
    if (text.size() > roomLeft_) {
        const std::size_t units = std::max(kBlockUnits, text.size());
        blocks_.push_back(std::make_unique_for_overwrite<char16_t[]>(units));
        room_ = blocks_.back().get();
        roomLeft_ = units;
    }
    char16_t* kept = room_;
    std::copy(text.begin(), text.end(), kept);
    room_ += text.size();
    roomLeft_ -= text.size();
    return kept;
}

void ZUNConstantTextTable::Grow() {
    std::vector<std::uint64_t> places(std::max(kFirstPlaces, places_.size() * 2));
    places_.swap(places);
    for (const std::uint64_t place : places)
        if (place)
            PlaceIn(places_, place);
}

std::uint32_t ZUNConstantTextTable::Add(std::u16string_view text, std::size_t hash,
                                        ZUNObject* string) {
    const char16_t* units = nullptr;
    try {
        units = Keep(text);
    } catch (const std::bad_alloc&) {
        delete string;
        throw;
    }
    return AddWithUnits(units, text, hash, string);
}

std::uint32_t ZUNConstantTextTable::AddMade(std::u16string_view text, std::size_t hash,
                                            ZUNString* string) {
    return AddWithUnits(string->text.GetText(), text, hash, string);
}

std::uint32_t ZUNConstantTextTable::AddWithUnits(const char16_t* units, std::u16string_view text,
                                                 std::size_t hash, ZUNObject* string) {
    try {
        if (entries_.size() >= std::size_t(kAbsent) - 1)
            throw std::bad_alloc();
        // At most half the places taken, so that a search meets an empty one soon.
        if ((entries_.size() + 1) * 2 > places_.size())
            Grow();
        entries_.push_back({units, string, std::uint32_t(text.size())});
    } catch (const std::bad_alloc&) {
        delete string;
        throw;
    }
    const auto number = std::uint32_t(entries_.size() - 1);
    PlaceIn(places_, (std::uint64_t(hash) >> 32) << 32 | (std::uint64_t(number) + 1));
    units_ += text.size();
    return number;
}

std::vector<std::uint32_t> ZUNConstantTextTable::NameOrder() const {
    std::vector<Keyed> keyed(entries_.size());
    for (std::uint32_t number = 0; number < entries_.size(); ++number)
        keyed[number] = {LeadingUnits(entries_[number].units, entries_[number].length), number};
    const auto byText = [this](const Keyed& a, const Keyed& b) {
        return TextAt(a.second) < TextAt(b.second);
    };
    if (keyed.size() < kRadixFrom) {
        std::sort(keyed.begin(), keyed.end(), [&byText](const Keyed& a, const Keyed& b) {
            return a.first != b.first ? a.first < b.first : byText(a, b);
        });
    } else {
        SortByLeadingUnits(keyed);
        // Texts that begin alike are put in order by all their units.
        for (auto run = keyed.begin(); run != keyed.end();) {
            auto end = run + 1;
            while (end != keyed.end() && end->first == run->first)
                ++end;
            if (end - run > 1)
                std::sort(run, end, byText);
            run = end;
        }
    }
    std::vector<std::uint32_t> order(keyed.size());
    for (std::size_t i = 0; i < keyed.size(); ++i)
        order[i] = keyed[i].second;
    return order;
}

void ZUNConstantTextTable::Clear() {
    for (std::size_t i = entries_.size(); i-- > 0;)
        delete entries_[i].string;
    entries_.clear();
    places_.clear();
    blocks_.clear();
    room_ = nullptr;
    roomLeft_ = 0;
    units_ = 0;
}
