#!/usr/bin/python3
"""Writes runtime/JisCodeTables.cpp, the JIS <-> Unicode page tables, from glibc's EUC-JP
charmap (package locales).

    /usr/bin/python3 tools/gen-jis-tables.py > runtime/JisCodeTables.cpp

JIS X 0208 comes from the two-byte codes of the charmap, JIS X 0212 from its three-byte
codes (0x8F prefix) and the half-width katakana from its 0x8E codes.
"""

import gzip
import re
import sys

CHARMAP = "/usr/share/i18n/charmaps/EUC-JP.gz"
COMMAND = "/usr/bin/python3 tools/gen-jis-tables.py > runtime/JisCodeTables.cpp"

# Three code points of JIS X 0208 follow the Windows usage rather than the charmap.
OVERRIDES = {0x213D: 0x2014, 0x2141: 0xFF5E, 0x215D: 0xFF0D}
# Text from the charmap's mapping of those codes still converts to them.
EXTRA_REVERSE = {0x2212: 0x215D, 0x301C: 0x2141}
FILL_IN_COUNT = 308


def read_charmap():
    jis0208, jis0212, kana = {}, {}, {}
    pattern = re.compile(r"<U([0-9A-F]{4,})>\s+((?:/x[0-9a-f]{2})+)\s")
    with gzip.open(CHARMAP, "rt", encoding="ascii") as charmap:
        for line in charmap:
            match = pattern.match(line)
            if not match:
                continue
            unicode = int(match.group(1), 16)
            code = bytes(int(b, 16) for b in match.group(2).split("/x")[1:])
            if len(code) == 2 and code[0] == 0x8E:
                kana[code[1]] = unicode
            elif len(code) == 2:
                jis0208[(code[0] & 0x7F) << 8 | (code[1] & 0x7F)] = unicode
            elif len(code) == 3:
                jis0212[(code[1] & 0x7F) << 8 | (code[2] & 0x7F)] = unicode
    return jis0208, jis0212, kana


def build():
    jis0208, jis0212, kana = read_charmap()
    assert len(jis0208) == 6879 and sorted(kana) == list(range(0xA1, 0xE0))
    to_unicode = dict(jis0208)
    to_unicode.update(OVERRIDES)
    # Empty JIS X 0208 cells that JIS X 0212 assigns hold the JIS X 0212 character, unless
    # JIS X 0208 already has that character (the tilde, U+FF5E at 0x2141).
    taken = set(to_unicode.values())
    fill_ins = {c: u for c, u in jis0212.items() if c not in jis0208 and u not in taken}
    assert len(fill_ins) == FILL_IN_COUNT
    assert {c >> 8 for c in fill_ins} == {0x22, 0x26, 0x27, 0x29, 0x2A, 0x2B, 0x4F}
    to_unicode.update(fill_ins)
    to_unicode.update(kana)
    assert all(0 < u <= 0xFFFF for u in to_unicode.values())
    assert not any(0x2C <= c >> 8 <= 0x2F or c >> 8 >= 0x75 for c in to_unicode)

    to_jis = {}
    for code, unicode in to_unicode.items():
        assert unicode not in to_jis, hex(unicode)
        to_jis[unicode] = code
    for unicode, code in EXTRA_REVERSE.items():
        assert unicode not in to_jis
        to_jis[unicode] = code
    return to_unicode, to_jis


def pages(table):
    result = {}
    for key, value in table.items():
        result.setdefault(key >> 8, [0] * 256)[key & 0xFF] = value
    return result


def write_table(out, name, table):
    page_map = pages(table)
    for high in sorted(page_map):
        out.write(f"const std::uint16_t k{name}{high:02X}[256] = {{\n")
        entries = page_map[high]
        for row in range(0, 256, 8):
            out.write("    " + " ".join(f"0x{v:04X}," for v in entries[row:row + 8]) + "\n")
        out.write("};\n")
    return page_map


def write_pointers(out, name, page_map):
    out.write(f"const std::uint16_t* const {name}Pages[256] = {{\n")
    for row in range(0, 256, 4):
        cells = []
        for high in range(row, row + 4):
            cells.append(f"k{name}{high:02X}," if high in page_map else "nullptr,")
        out.write("    " + " ".join(cells) + "\n")
    out.write("};\n")


def main():
    to_unicode, to_jis = build()
    out = sys.stdout
    out.write("// Generated, do not edit. Made from glibc's EUC-JP charmap by\n")
    out.write(f"//     {COMMAND}\n")
    out.write("// clang-format off\n")
    out.write('#include "runtime/JisCodeTables.h"\n\nnamespace {\n\n')
    jis_pages = write_table(out, "JisToUnicode", to_unicode)
    unicode_pages = write_table(out, "UnicodeToJis", to_jis)
    out.write("\n} // namespace\n\n")
    write_pointers(out, "JisToUnicode", jis_pages)
    write_pointers(out, "UnicodeToJis", unicode_pages)


if __name__ == "__main__":
    main()
