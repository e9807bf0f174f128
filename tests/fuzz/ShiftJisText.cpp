// Shift-JIS text to UTF-16 and back, and the code conversions between Shift-JIS, JIS,
// EUC-JP and Unicode: counting and converting agree, and nothing is written past the room.
#include "tests/fuzz/support/FuzzSupport.h"

#include "runtime/ShiftJisToUnicode.h"

#include <cstring>
#include <memory>

namespace {

using fuzzsupport::Require;

void CodesOf(const std::uint8_t* data, std::size_t size) {
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        const unsigned code = unsigned(data[i]) << 8 | data[i + 1];
        const int fromEuc = EucCodeToJis(code);
        const int unicode = JisCodeToUnicode(unsigned(fromEuc));
        if (unicode >= 0)
            Require(UnicodeToJisCode(unsigned(unicode)) >= 0, "a mapped character has no way back");
        JisCodeToEuc(fromEuc);
        JisCodeToShiftJis(ShiftJisCodeToJis(code));
        UnicodeToJisCode(code);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    const unsigned needed = ShiftJisToUnicode(text, unsigned(size), nullptr, 0);
    Require(needed <= size, "more characters than bytes");
    auto wide = std::make_unique<char16_t[]>(needed);
    Require(ShiftJisToUnicode(text, unsigned(size), wide.get(), needed) == needed,
            "converting wrote other than counting said");
    if (needed > 1) // room for less
        ShiftJisToUnicode(text, unsigned(size), wide.get(), needed / 2);

    const unsigned bytes = UnicodeToShiftJis(wide.get(), needed, nullptr, 0);
    auto back = std::make_unique<char[]>(bytes);
    Require(UnicodeToShiftJis(wide.get(), needed, back.get(), bytes) == bytes,
            "converting back wrote other than counting said");
    if (bytes > 1)
        UnicodeToShiftJis(wide.get(), needed, back.get(), bytes - 1);

    // The input read as UTF-16 code units, then as code pairs.
    const unsigned units = unsigned(size / 2);
    auto codeUnits = std::make_unique<char16_t[]>(units);
    std::memcpy(codeUnits.get(), data, units * 2);
    const unsigned sjis = UnicodeToShiftJis(codeUnits.get(), units, nullptr, 0);
    auto out = std::make_unique<char[]>(sjis);
    UnicodeToShiftJis(codeUnits.get(), units, out.get(), sjis);
    CodesOf(data, size);
    return 0;
}
