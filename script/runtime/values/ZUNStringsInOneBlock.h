// Strings with their texts in one block each (as ZUNString::MakeInOneBlock makes them), many
// made at once.
#pragma once

#include <string_view>

class ZUNString;

// Strings of texts[0..count) into strings[], their blocks taken from the heap together.
// False when memory runs out, with none made.
bool ZUNMakeStringsInOneBlock(const std::u16string_view* texts, unsigned count,
                              ZUNString** strings);
