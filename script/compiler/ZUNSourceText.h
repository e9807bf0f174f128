// Script source text from bytes: a byte-order mark chooses UTF-16 (either order) or UTF-8,
// anything else is UTF-8, the system code page; a sequence that is not well formed becomes
// U+FFFD. The one reader behind Include and ZUNCompiler::CompileFile.
#pragma once

#include "script/runtime/object/ZUNSourceStream.h"

#include <cstddef>
#include <cstdint>

class QORFileObject;

// Source files larger than this are refused before they are read whole.
constexpr std::uint64_t ZUN_SOURCE_BYTES_LIMIT = 0x40000000u;

// Replaces the text; false when memory runs out or the text is too long for a stream.
bool DecodeSourceText(const std::uint8_t* bytes, std::size_t count, ZUNSourceStream* text);
// The rest of the file; false when it passes the limit or cannot be decoded.
bool ReadSourceText(QORFileObject* file, ZUNSourceStream* text);
