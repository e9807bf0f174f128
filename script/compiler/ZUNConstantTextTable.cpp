#include "script/compiler/ZUNConstantTextTable.h"

#include "script/runtime/object/ZUNObject.h"
#include "script/runtime/values/ZUNString.h"
#include "script/runtime/values/ZUNStringsInOneBlock.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

namespace {

constexpr std::size_t kFirstPlaces = 64;
// A cleared table leaves its arrays for the next one up to this many bytes (a compile of
// about 100,000 distinct texts); larger ones are freed.
constexpr std::size_t kLeftBytes = std::size_t{16} << 20;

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

// From this many texts on, the leading units are put in order a byte at a time.
constexpr std::size_t kRadixFrom = 256;

template <class T>
std::size_t BytesOf(const std::vector<T>& v) {
    return v.capacity() * sizeof(T);
}

} // namespace

struct ZUNConstantTextTable::LeftArrays {
    std::mutex lock;
    Arrays arrays;
};

// Never deleted: tables may be cleared while the program exits.
ZUNConstantTextTable::LeftArrays& ZUNConstantTextTable::Left() {
    static LeftArrays* const left = new LeftArrays;
    return *left;
}

std::size_t ZUNConstantTextTable::Arrays::Bytes() const {
    return BytesOf(entries) + BytesOf(units) + BytesOf(places) + BytesOf(nextPlaces) +
           BytesOf(keyed) + BytesOf(sorted) + BytesOf(order) + BytesOf(ranks) + BytesOf(uses);
}

void ZUNConstantTextTable::TakeLeftArrays() {
    if (arrays_.Bytes())
        return;
    LeftArrays& left = Left();
    const std::lock_guard guard(left.lock);
    std::swap(arrays_, left.arrays);
}

void ZUNConstantTextTable::LeaveArrays() {
    arrays_.entries.clear();
    arrays_.units.clear();
    arrays_.places.clear();
    arrays_.nextPlaces.clear();
    arrays_.keyed.clear();
    arrays_.sorted.clear();
    arrays_.order.clear();
    arrays_.ranks.clear();
    arrays_.uses.clear();
    const std::size_t bytes = arrays_.Bytes();
    if (bytes && bytes <= kLeftBytes) {
        LeftArrays& left = Left();
        const std::lock_guard guard(left.lock);
        if (bytes > left.arrays.Bytes())
            std::swap(arrays_, left.arrays);
    }
    arrays_ = Arrays();
}

ZUNConstantTextTable::~ZUNConstantTextTable() {
    Clear();
}

// Four units at a time, each word multiplied in, and the whole mixed at the end: only the
// upper half is used, as index and tag.
std::size_t ZUNConstantTextTable::HashOf(std::u16string_view text) {
    constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15u;
    const char16_t* units = text.data();
    std::size_t left = text.size();
    std::uint64_t hash = left * kMultiplier;
    for (; left >= 4; left -= 4, units += 4) {
        std::uint64_t word;
        std::memcpy(&word, units, sizeof word);
        hash = std::rotl((hash ^ word) * kMultiplier, 27);
    }
    if (left) {
        std::uint64_t word = 0;
        std::memcpy(&word, units, left * sizeof(char16_t));
        hash = std::rotl((hash ^ word) * kMultiplier, 27);
    }
    hash ^= hash >> 29;
    hash *= 0xBF58476D1CE4E5B9u;
    hash ^= hash >> 32;
    return std::size_t(hash * kMultiplier);
}

// A place's index and tag are both the upper half of the hash, so that growing the table
// moves places without reaching the texts.
std::uint32_t ZUNConstantTextTable::Find(std::u16string_view text, std::size_t hash) const {
    const std::vector<std::uint64_t>& places = arrays_.places;
    if (places.empty())
        return kAbsent;
    const std::size_t mask = places.size() - 1;
    const std::uint64_t upper = std::uint64_t(hash) >> 32;
    for (std::size_t at = upper & mask;; at = (at + 1) & mask) {
        const std::uint64_t place = places[at];
        if (!place)
            return kAbsent;
        if (place >> 32 != upper)
            continue;
        const auto number = std::uint32_t(place) - 1;
        const Entry& entry = arrays_.entries[number];
        if (entry.length == text.size() &&
            std::equal(text.begin(), text.end(), arrays_.units.data() + entry.start))
            return number;
    }
}

// Four times the places each time: every growth places each text again, and a quarter of
// the growths leaves a third of the work of doubling.
void ZUNConstantTextTable::Grow() {
    if (arrays_.places.empty())
        TakeLeftArrays();
    std::vector<std::uint64_t>& places = arrays_.nextPlaces;
    places.assign(std::max(kFirstPlaces, arrays_.places.size() * 4), 0);
    for (const std::uint64_t place : arrays_.places)
        if (place)
            PlaceIn(places, place);
    arrays_.places.swap(places);
    places.clear();
}

std::uint32_t ZUNConstantTextTable::Add(std::u16string_view text, std::size_t hash,
                                        ZUNObject* string) {
    try {
        if (arrays_.entries.size() >= std::size_t(kAbsent) - 1)
            throw std::bad_alloc();
        // At most half the places taken, so that a search meets an empty one soon.
        if ((arrays_.entries.size() + 1) * 2 > arrays_.places.size())
            Grow();
        const std::size_t start = arrays_.units.size();
        if (start + text.size() > kAbsent)
            throw std::bad_alloc();
        arrays_.entries.push_back({string, std::uint32_t(start), std::uint32_t(text.size())});
        try {
            arrays_.units.insert(arrays_.units.end(), text.begin(), text.end());
        } catch (const std::bad_alloc&) {
            arrays_.entries.pop_back();
            throw;
        }
    } catch (const std::bad_alloc&) {
        delete string;
        throw;
    }
    const auto number = std::uint32_t(arrays_.entries.size() - 1);
    PlaceIn(arrays_.places, (std::uint64_t(hash) >> 32) << 32 | (std::uint64_t(number) + 1));
    return number;
}

// Stable, by the leading units only: a pass per byte of the number that is not the same in
// every text (identifiers leave the high bytes of their units 0, so half the passes go).
void ZUNConstantTextTable::SortLeadingUnits() {
    std::vector<Keyed>& keyed = arrays_.keyed;
    std::vector<Keyed>& other = arrays_.sorted;
    std::array<std::array<std::uint32_t, 256>, 8> counts{};
    for (const Keyed& k : keyed)
        for (unsigned b = 0; b < 8; ++b)
            ++counts[b][k.lead >> (8 * b) & 0xFF];
    other.resize(keyed.size());
    for (unsigned b = 0; b < 8; ++b) {
        std::array<std::uint32_t, 256>& count = counts[b];
        if (count[keyed.front().lead >> (8 * b) & 0xFF] == keyed.size())
            continue;
        std::uint32_t start = 0;
        for (std::uint32_t& c : count)
            start += std::exchange(c, start);
        for (const Keyed& k : keyed)
            other[count[k.lead >> (8 * b) & 0xFF]++] = k;
        keyed.swap(other);
    }
}

void ZUNConstantTextTable::SortByName() {
    const std::vector<Entry>& entries = arrays_.entries;
    std::vector<Keyed>& keyed = arrays_.keyed;
    keyed.resize(entries.size());
    for (std::uint32_t number = 0; number < entries.size(); ++number)
        keyed[number] = {LeadingUnits(arrays_.units.data() + entries[number].start,
                                      entries[number].length),
                         number};
    const auto byText = [this](const Keyed& a, const Keyed& b) {
        return TextAt(a.number) < TextAt(b.number);
    };
    if (keyed.size() < kRadixFrom) {
        std::sort(keyed.begin(), keyed.end(), [&byText](const Keyed& a, const Keyed& b) {
            return a.lead != b.lead ? a.lead < b.lead : byText(a, b);
        });
    } else {
        SortLeadingUnits();
        // Texts that begin alike are put in order by all their units.
        for (auto run = keyed.begin(); run != keyed.end();) {
            auto end = run + 1;
            while (end != keyed.end() && end->lead == run->lead)
                ++end;
            if (end - run > 1)
                std::sort(run, end, byText);
            run = end;
        }
    }
    std::vector<std::uint32_t>& order = arrays_.order;
    std::vector<std::uint32_t>& ranks = arrays_.ranks;
    order.resize(keyed.size());
    ranks.resize(keyed.size());
    for (std::uint32_t rank = 0; rank < keyed.size(); ++rank) {
        order[rank] = keyed[rank].number;
        ranks[keyed[rank].number] = rank;
    }
}

void ZUNConstantTextTable::MakeStrings() {
    constexpr unsigned kBatch = 1024;
    std::u16string_view texts[kBatch];
    std::uint32_t numbers[kBatch];
    ZUNString* made[kBatch];
    unsigned waiting = 0;
    const auto makeWaiting = [&] {
        if (!ZUNMakeStringsInOneBlock(texts, waiting, made))
            throw std::bad_alloc();
        for (unsigned i = 0; i < waiting; ++i)
            arrays_.entries[numbers[i]].string = made[i];
        waiting = 0;
    };
    for (std::uint32_t number = 0; number < arrays_.entries.size(); ++number) {
        if (arrays_.entries[number].string)
            continue;
        texts[waiting] = TextAt(number);
        numbers[waiting++] = number;
        if (waiting == kBatch)
            makeWaiting();
    }
    if (waiting)
        makeWaiting();
}

void ZUNConstantTextTable::Clear() {
    for (std::size_t i = arrays_.entries.size(); i-- > 0;)
        delete arrays_.entries[i].string;
    LeaveArrays();
}
