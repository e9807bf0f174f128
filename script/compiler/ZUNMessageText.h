// Messages that carry names: pieces of UTF-8 text and UTF-16 names joined into the
// compiler's message buffer, which the answer points into.
#pragma once

#include "runtime/EString.h"

namespace zunmessage {

inline void AppendPiece(EString* buffer, const char* text) {
    *buffer += text ? text : "";
}

inline void AppendPiece(EString* buffer, const char16_t* text) {
    const EString narrow(text ? text : u"");
    *buffer += narrow.GetBuffer() ? narrow.GetBuffer() : "";
}

template <class... Pieces> const char* Compose(EString* buffer, Pieces... pieces) {
    *buffer = "";
    (AppendPiece(buffer, pieces), ...);
    return buffer->GetBuffer() ? buffer->GetBuffer() : "";
}

} // namespace zunmessage
