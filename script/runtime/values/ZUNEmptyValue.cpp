/*
 * Turns a type code into a newly allocated empty value. The code must pass the caller's accepted
 * set first, and then the switch must know it; failing either gives null, and the caller owns
 * whatever object comes back.
 */
#include "script/runtime/values/ZUNEmptyValue.h"

#include "script/runtime/values/ZUNArray.h"
#include "script/runtime/values/ZUNBuffer.h"
#include "script/runtime/values/ZUNHash.h"
#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/values/ZUNPointer.h"
#include "script/runtime/values/ZUNReal.h"
#include "script/runtime/values/ZUNReference.h"
#include "script/runtime/values/ZUNString.h"

ZUNObject* NewEmptyValue(ZUNObjectType code, ZUNTypeSet accepted, std::uint64_t integerMask) {
    // The range test comes first because shifting a 64-bit one by a negative count, or by 64 or
    // more, is undefined.
    if (code < 0 || code >= 64 || !(accepted & (ZUNTypeSet(1) << code)))
        return nullptr;
    switch (code) {
    case typeReference:
        return new ZUNReference;
    case typeInteger:
        return new ZUNInteger(0, integerMask);
    case typeReal:
    case typeFloat: {
        auto* real = new ZUNReal;
        if (real)
            real->subCode = code;
        return real;
    }
    case typeString:
        return new ZUNString;
    case typePointer:
        return new ZUNPointer;
    case typePointerReference:
        return new ZUNPointerReference;
    case typeArray:
        return new ZUNArray;
    case typeHash:
        return new ZUNHash;
    case typeBuffer:
        return new ZUNBuffer;
    default:
        return nullptr;
    }
}
