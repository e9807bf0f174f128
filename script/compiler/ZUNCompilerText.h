// The string classes' texts as standard views and back. An empty EString or EWideString
// may have no buffer at all; these answer an empty text then, never null.
#pragma once

#include "runtime/EStreamWideString.h"
#include "runtime/EString.h"
#include "runtime/EWideString.h"

#include <string>
#include <string_view>

namespace compilertext {

inline const char16_t* Units(const EWideString& text) {
    return text.GetBuffer() ? text.GetBuffer() : u"";
}

inline const char* Units(const EString& text) {
    return text.GetBuffer() ? text.GetBuffer() : "";
}

inline const char16_t* Units(const char16_t* text) {
    return text ? text : u"";
}

inline std::u16string_view View(const EWideString& text) {
    return {Units(text), text.GetLength()};
}

// The text in UTF-8.
inline EString Narrow(const char16_t* text) {
    return EString(Units(text));
}

inline EString Narrow(const EWideString& text) {
    return EString(Units(text));
}

// The stream's next token as NextToken reads it, in place: valid until the text changes,
// and made without a copy (kind is -1 when the end leaves no token).
inline std::u16string_view NextTokenText(EStreamWideString* source, int* kind = nullptr) {
    if (kind)
        *kind = -1;
    if (source->SkipSpace())
        return {};
    const unsigned start = source->GetPosition();
    source->SkipToken(kind);
    return {source->GetBuffer() + start, source->GetPosition() - start};
}

// A token's units as a terminated word: a short one in place, a longer one on the heap.
class TokenWord {
public:
    explicit TokenWord(std::u16string_view token) : length_(token.size()) {
        if (length_ < kShort) {
            token.copy(short_, length_);
            short_[length_] = 0;
        } else {
            long_.assign(token);
        }
    }
    TokenWord(const TokenWord&) = delete;
    TokenWord& operator=(const TokenWord&) = delete;

    const char16_t* c_str() const { return length_ < kShort ? short_ : long_.c_str(); }
    bool empty() const { return length_ == 0; }

private:
    static constexpr std::size_t kShort = 16;
    std::size_t length_;
    char16_t short_[kShort];
    std::u16string long_;
};

} // namespace compilertext

// The text as a standard string (empty for none).
inline std::u16string WideTextOf(const EWideString& text) {
    return std::u16string(compilertext::View(text));
}
