// Messages that carry names: pieces of UTF-8 text and UTF-16 names joined into the
// compiler's message buffer, which the answer points into.
#pragma once

#include "script/compiler/ZUNCompilerText.h"

namespace zunmessage {

inline void AppendPiece(EString* buffer, const char* text) {
    *buffer += text ? text : "";
}

inline void AppendPiece(EString* buffer, const char16_t* text) {
    *buffer += compilertext::Units(compilertext::Narrow(text));
}

template <class... Pieces> const char* Compose(EString* buffer, Pieces... pieces) {
    *buffer = "";
    (AppendPiece(buffer, pieces), ...);
    return compilertext::Units(*buffer);
}

} // namespace zunmessage
