// Numbers as text: FromReal of any double (not-a-number, infinities, values past 64 bits)
// with any digit count, and the integer and hexadecimal forms, in both string kinds.
#include "tests/fuzz/support/FuzzSupport.h"

#include "runtime/EString.h"
#include "runtime/EWideString.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::StartLibrary();
    for (std::size_t at = 0; at + 12 <= size; at += 12) {
        double value;
        std::int32_t digits;
        std::memcpy(&value, data + at, 8);
        std::memcpy(&digits, data + at + 8, 4);
        const EString real = EString::FromReal(value, digits);
        // Sign, 19 integer digits, the point and 18 fraction digits at most.
        fuzzsupport::Require(real.GetLength() <= 39, "FromReal wrote past its longest text");
        EWideString::FromReal(value, digits);
        // Digit counts beyond a few thousand only cost memory.
        const int count = digits % 4096;
        std::int32_t integer;
        std::memcpy(&integer, data + at, 4);
        EString::FromInteger(integer, count);
        EString::FromHex(std::uint32_t(integer), count);
        EWideString::FromInteger(integer, count);
        EWideString::FromHex(std::uint32_t(integer), count);
    }
    return 0;
}
