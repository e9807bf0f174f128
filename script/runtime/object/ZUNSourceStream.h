// The script's text with a read position: the value of every String and what the compiler
// reads source through. Its buffer lives on the script string heap, and its scanner knows
// the script's quoted strings, nested brackets and operators of two and three characters,
// so every inherited reader that skips a token or a delimited stretch follows them.
#pragma once

#include "runtime/EStreamWideString.h"

#include <cstddef>

// Flags of SkipToChar and SkipGroup.
constexpr int ZUN_SKIP_PLAIN = static_cast<int>(0x80000000u); // no nesting, no escapes
constexpr int ZUN_SKIP_RAW_SINGLE_QUOTE = 2; // a backslash inside '...' is ordinary

class ZUNSourceStream : public EStreamWideString {
public:
    ZUNSourceStream();
    ZUNSourceStream(const ZUNSourceStream& other);
    ZUNSourceStream(const char16_t* text);
    ~ZUNSourceStream() override;

    QOR_DECLARE_CLASS(ZUNSourceStream, EStreamWideString)

    // A stream made by itself lives on the script string heap; null when it is full.
    static void* operator new(std::size_t size) noexcept;
    static void operator delete(void* block) noexcept;

    // Text, position and both character sets.
    ZUNSourceStream& operator=(const ZUNSourceStream& other);
    using EStreamWideString::operator=;

    char16_t* AllocString(unsigned n) override;
    void FreeString() override;

    // Up to the next c outside quotes and brackets, which stays unread; the length when
    // there is none.
    void SkipToChar(char16_t c, int flags = 0) override;
    // The script's operators (-> :: ::= <= >= << >> <<= >>=) as marks, else the base rules.
    void SkipToken(int* kind = nullptr) override;
    // A quoted string or a bracketed group whole, else one token.
    void SkipAnyToken() override;
    void SkipGroup(int flags);

    // A copy on the script string heap (text, position and sets); null when memory runs out.
    virtual ZUNSourceStream* Duplicate() const;

    // Appends text units; false (text unchanged) when memory runs out.
    bool AppendUnits(const char16_t* units, unsigned count);
    // The text becomes the units (which may lie in its own buffer), the position 0: an owned
    // buffer that holds them is kept, else one of exactly their size replaces it. False (text
    // unchanged) past the capacity limit or when memory runs out.
    bool AssignUnits(const char16_t* units, unsigned count);
    // The text written |n| times, reversed first for a negative n; the position returns to
    // the start. False (text unchanged) past the capacity limit or when memory runs out.
    bool Repeat(int n);
    // Reverses the code units in place.
    void ReverseUnits();
    // The text's own buffer, to change units in place; null when memory runs out.
    char16_t* WritableUnits() {
        if (!MakeOwned())
            return nullptr;
        MarkChanged();
        return buffer_;
    }
    // An outside text copied into a buffer of its own with the room a copy of the text gets
    // (L + L/2 + 1), so that a writer that trusts the capacity finds it; an owned or absent
    // text stays. False (the text gone) when memory runs out.
    bool OwnWithRoom() {
        return capacity_ || !buffer_ || AllocString(unsigned(GrowthFor(length_)));
    }
    // The text emptied (the position stays); an owned buffer of at most maxUnits units
    // stays for the next text, a larger or outside one is given back.
    void EmptyKeepingRoom(unsigned maxUnits);

private:
    // Exchanges the text buffers; the position stays.
    void TakeText(ZUNSourceStream& built);
    // The one operator of two or three units at the position, or 0.
    unsigned OperatorLength() const;
};
