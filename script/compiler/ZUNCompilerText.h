// The string classes' texts as standard views and back. An empty EString or EWideString
// may have no buffer at all; these answer an empty text then, never null.
#pragma once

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

} // namespace compilertext

// The text as a standard string (empty for none).
inline std::u16string WideTextOf(const EWideString& text) {
    return std::u16string(compilertext::View(text));
}
