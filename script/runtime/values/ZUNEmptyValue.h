// The one place a value kind's type code becomes an empty object of that kind. Each caller
// says which codes it accepts: a saved record, a constant's cast and a declared type each
// know a different set of kinds.
#pragma once

#include "script/runtime/object/ZUNObjectType.h"

#include <cstdint>
#include <initializer_list>

class ZUNObject;

// A set of value type codes, one bit a code.
using ZUNTypeSet = std::uint64_t;

constexpr ZUNTypeSet ZUNTypes(std::initializer_list<ZUNObjectType> codes) {
    ZUNTypeSet set = 0;
    for (ZUNObjectType code : codes)
        set |= ZUNTypeSet(1) << code;
    return set;
}

// A new empty value of the code: a Reference to nothing, an Integer 0 with the mask, a Real
// 0.0 (typeFloat makes a Real with that sub-code), an empty String, Array, Hash or Buffer, a
// Pointer or pointer element to nothing. Null for a code outside `accepted` or one that is
// no value kind, and when memory runs out.
ZUNObject* NewEmptyValue(ZUNObjectType code, ZUNTypeSet accepted,
                         std::uint64_t integerMask = ~std::uint64_t(0));
