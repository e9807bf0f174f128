// The rows of a table of words by the ASCII-folded first letter of their word, in table
// order: every reserved-word option compares ASCII letters at most case-folded, so these are
// the only rows that can match a word starting with that letter. For the same reason only
// rows whose second unit folds as the word's are offered to the caller's comparison.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// An ASCII capital as its small letter; every other unit as it is.
inline char16_t FoldAscii(char16_t c) {
    return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c;
}

class ZUNKeywordIndex {
public:
    // nameOf(i) gives the word of row i (fewer than 256 rows).
    template <class NameOf> ZUNKeywordIndex(int count, NameOf nameOf) : count_(count) {
        for (int i = 0; i < count; ++i) {
            const char16_t first = FoldAscii(nameOf(i)[0]);
            firsts_.push_back(first);
            seconds_.push_back(FoldAscii(nameOf(i)[first ? 1 : 0]));
            lengths_.push_back(std::char_traits<char16_t>::length(nameOf(i)));
            (first < kAscii ? rows_[first] : beyond_).push_back(std::uint8_t(i));
        }
    }

    // The first row `matches` accepts among those the word's first letter allows; -1 if none.
    template <class Matches> int Find(const char16_t* word, Matches matches) const {
        if (!word || !*word) {
            for (int i = 0; i < count_; ++i)
                if (matches(i))
                    return i;
            return -1;
        }
        const char16_t first = FoldAscii(*word);
        const std::vector<std::uint8_t>& rows = first < kAscii ? rows_[first] : beyond_;
        if (rows.empty())
            return -1;
        const char16_t second = FoldAscii(word[1]);
        const std::size_t length = std::char_traits<char16_t>::length(word);
        for (const std::uint8_t row : rows)
            if (lengths_[row] == length && firsts_[row] == first && seconds_[row] == second &&
                matches(row))
                return row;
        return -1;
    }

private:
    static constexpr char16_t kAscii = 128;
    int count_;
    std::vector<char16_t> firsts_;
    std::vector<char16_t> seconds_;
    std::vector<std::size_t> lengths_;
    std::array<std::vector<std::uint8_t>, kAscii> rows_;
    std::vector<std::uint8_t> beyond_;
};
