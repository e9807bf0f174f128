// The rows of a table of words, found by the ASCII-folded first two units and the length of
// a word: every reserved-word option compares ASCII letters at most case-folded and maps unit
// to unit, so only rows that agree in these three can match a word, and only they are
// offered to the caller's comparison, in table order.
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
            const char16_t* name = nameOf(i);
            const char16_t first = FoldAscii(name[0]);
            const char16_t second = FoldAscii(name[first ? 1 : 0]);
            const std::size_t length = std::char_traits<char16_t>::length(name);
            firsts_.push_back(first);
            seconds_.push_back(second);
            lengths_.push_back(length);
            buckets_[Bucket(first, second, length)].push_back(std::uint8_t(i));
        }
    }

    // The first row `matches` accepts among those that agree with the word; -1 if none.
    template <class Matches> int Find(const char16_t* word, Matches matches) const {
        if (!word || !*word) {
            for (int i = 0; i < count_; ++i)
                if (matches(i))
                    return i;
            return -1;
        }
        const char16_t first = FoldAscii(*word);
        const char16_t second = FoldAscii(word[1]);
        const std::size_t length = std::char_traits<char16_t>::length(word);
        for (const std::uint8_t row : buckets_[Bucket(first, second, length)])
            if (lengths_[row] == length && firsts_[row] == first && seconds_[row] == second &&
                matches(row))
                return row;
        return -1;
    }

private:
    static constexpr std::size_t kBuckets = 64;
    static std::size_t Bucket(char16_t first, char16_t second, std::size_t length) {
        return (std::size_t(first) * 31 + std::size_t(second) * 7 + length) % kBuckets;
    }

    int count_;
    std::vector<char16_t> firsts_;
    std::vector<char16_t> seconds_;
    std::vector<std::size_t> lengths_;
    std::array<std::vector<std::uint8_t>, kBuckets> buckets_;
};
