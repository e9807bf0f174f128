// What the containers' saved records and dumps share: the dump's lines and the check of a
// record's count against the bytes left in it.
#pragma once

#include "runtime/EStreamBuffer.h"
#include "runtime/EString.h"
#include "script/runtime/object/ZUNObject.h"
#include "script/runtime/object/ZUNValueSupport.h"

#include <cstdint>
#include <string>

inline void WriteDumpText(EStreamBuffer* out, const std::string& text) {
    out->Write(text.data(), static_cast<unsigned>(text.size()));
}

// "要素数 = n" and the line end that opens a container's dump.
inline std::string DumpCountLine(std::uint64_t count) {
    return "要素数 = " + std::to_string(count) + "\r\n";
}

// The depth's tabs, then "\t[i]".
inline std::string DumpIndex(int depth, std::uint64_t index) {
    return std::string(depth > 0 ? static_cast<unsigned>(depth) : 0u, '\t') + "\t[" +
           std::to_string(index) + "]";
}

// The object's type name in the system code page, " : ", then its own dump one level
// deeper; answers that dump's message.
inline const char* DumpTypedObject(EStreamBuffer* out, ZUNObject* object, int depth,
                                   ZUNContextCore* context) {
    const EString name(object->GetTypeName());
    WriteDumpText(out, std::string(name.GetBuffer() ? name.GetBuffer() : "") + " : ");
    return object->DumpObject(out, depth + 1, context);
}

// True when the record still holds `count` items of at least `bytesEach` bytes, so that
// nothing is made for items a damaged record only claims.
inline bool RecordHolds(QORFileObject* file, std::uint64_t count, std::uint64_t bytesEach) {
    return count * bytesEach <= BytesLeft(file);
}
