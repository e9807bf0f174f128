// The search of the factory's constant name tables: rows sorted by `name`, ASCII case
// ignored, found by halving.
#pragma once

#include <algorithm>
#include <iterator>
#include <string_view>

inline char16_t FoldNameCase(char16_t unit) {
    return unit >= u'A' && unit <= u'Z' ? char16_t(unit - u'A' + u'a') : unit;
}

inline bool NameLessIgnoringCase(std::u16string_view a, std::u16string_view b) {
    return std::lexicographical_compare(
        a.begin(), a.end(), b.begin(), b.end(),
        [](char16_t x, char16_t y) { return FoldNameCase(x) < FoldNameCase(y); });
}

// The row of that name, or null (also for a null name).
template <class Row, std::size_t N>
Row* FindNameIgnoringCase(Row (&rows)[N], const char16_t* name) {
    if (!name)
        return nullptr;
    const std::u16string_view key(name);
    Row* found = std::lower_bound(
        std::begin(rows), std::end(rows), key,
        [](const Row& row, std::u16string_view k) { return NameLessIgnoringCase(row.name, k); });
    if (found == std::end(rows) || NameLessIgnoringCase(key, found->name))
        return nullptr;
    return found;
}
