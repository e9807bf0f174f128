// A String's text in one byte a unit, for its searches: a search over it reads half the
// memory. It is made by the second search that finds the text as the first one left it (so
// that a text changed between every two searches costs no copying), only when every unit
// is below 256, and it is used while the text stays unchanged; the positions are the same.
#pragma once

#include "runtime/EWideString.h"

#include <atomic>
#include <cstdint>

class ZUNNarrowCopy {
public:
    ZUNNarrowCopy() = default;
    ZUNNarrowCopy(const ZUNNarrowCopy&) = delete;
    ZUNNarrowCopy& operator=(const ZUNNarrowCopy&) = delete;
    ~ZUNNarrowCopy() { Drop(); }

    // One thread at a time uses the copy (For and the search over its answer); another that
    // finds it in use searches the units. A String read by two threads stays safe to search.
    bool TryEnter() { return !busy_.test_and_set(std::memory_order_acquire); }
    void Leave() { busy_.clear(std::memory_order_release); }

    // The text's units as bytes (GetLength of them), else null: the text is new or changed
    // since the last call, holds a unit past 255, or memory ran out. The text's change flag
    // is this copy's alone. Between TryEnter and Leave.
    const char* For(const EWideString& text);
    // Frees the copy; the next call starts over. Only while no other thread can search.
    void Drop();

private:
    enum class State : std::uint8_t { none, searched, narrow, wide };

    char* units_ = nullptr;
    State state_ = State::none;
    std::atomic_flag busy_;
};

// Writes units[0, count) to bytes as bytes; false (bytes then undefined) when a unit is past
// 255.
bool NarrowUnits(const char16_t* units, std::uint32_t count, char* bytes);
