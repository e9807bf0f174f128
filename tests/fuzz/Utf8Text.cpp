// UTF-8 (the system code page) to UTF-16 and back, through the converters and the string
// classes: counting and converting agree, and well-formed text survives the round trip.
#include "tests/fuzz/support/FuzzSupport.h"

#include "runtime/EString.h"
#include "runtime/EWideString.h"
#include "runtime/ShiftJisToUnicode.h"

#include <memory>

namespace {

using fuzzsupport::Require;

bool WellFormed(const std::uint8_t* data, std::size_t size) {
    for (std::size_t at = 0; at < size;) {
        char32_t c;
        const unsigned step = DecodeUtf8(data + at, size - at, &c);
        Require(step >= 1 && step <= size - at, "a sequence ran past the text");
        if (c == 0xFFFD && !(step == 3 && data[at] == 0xEF))
            return false;
        at += step;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > 0x10000)
        return 0;
    fuzzsupport::StartLibrary();
    const char* text = reinterpret_cast<const char*>(data);
    const int units = ConvertMultiByteToWide(text, int(size), nullptr, 0);
    Require(units > 0 && std::size_t(units) <= size, "a count out of range");
    auto wide = std::make_unique<char16_t[]>(std::size_t(units));
    Require(ConvertMultiByteToWide(text, int(size), wide.get(), units) == units,
            "converting wrote other than counting said");
    // (A room of 0 asks for the count.)
    Require(units == 1 || ConvertMultiByteToWide(text, int(size), wide.get(), units - 1) == 0,
            "a destination too small was written");

    const int bytes = ConvertWideToMultiByte(wide.get(), units, nullptr, 0);
    auto narrow = std::make_unique<char[]>(std::size_t(bytes));
    Require(ConvertWideToMultiByte(wide.get(), units, narrow.get(), bytes) == bytes,
            "converting back wrote other than counting said");
    if (WellFormed(data, size))
        Require(std::size_t(bytes) == size && std::memcmp(narrow.get(), data, size) == 0,
                "well-formed text changed on the round trip");

    // Through the string classes, the input's own code units as UTF-16 too.
    const EString copy(text, int(size));
    const EWideString converted(copy.GetBuffer(), int(copy.GetLength()));
    const EString again(converted.GetBuffer(), int(converted.GetLength()));
    auto codeUnits = std::make_unique<char16_t[]>(size / 2 + 1);
    std::memcpy(codeUnits.get(), data, size / 2 * 2);
    const EString fromUnits(codeUnits.get(), int(size / 2));
    EString path(copy);
    path.GetFileExtensionPart();
    path.GetFileDirectoryPart();
    path.Find('\\');
    path.Reverse();
    return 0;
}
