#!/usr/bin/python3
"""Writes runtime/JisCodeTables.cpp, the JIS <-> Unicode page tables, from glibc's EUC-JP
charmap (package locales).

    /usr/bin/python3 tools/gen-jis-tables.py > runtime/JisCodeTables.cpp

JIS X 0208 is the Unicode Consortium's JIS0208 mapping. The charmap's two-byte codes carry it
for every cell but 0x2140, which the Consortium maps to U+005C REVERSE SOLIDUS and glibc to
U+FF3C, because EUC-JP's single bytes hold U+005C already. JIS X 0212 comes from the
charmap's three-byte codes (0x8F prefix) and the half-width katakana from its 0x8E codes.
Every other JIS X 0212 character maps to its own row/cell in a reverse table of its own
(UnicodeToJisX0212), which UnicodeToJisCode consults after the main one. The tables are
checked against the whole rule before they are written.
"""

import gzip
import re
import sys

CHARMAP = "/usr/share/i18n/charmaps/EUC-JP.gz"
COMMAND = "/usr/bin/python3 tools/gen-jis-tables.py > runtime/JisCodeTables.cpp"

# Where the charmap departs from the Consortium's JIS0208 mapping.
JIS0208_CELLS = {0x2140: 0x005C}
# Three code points of JIS X 0208 follow the Windows usage rather than JIS0208.
OVERRIDES = {0x213D: 0x2014, 0x2141: 0xFF5E, 0x215D: 0xFF0D}
# Text from JIS0208's own characters for those codes still converts to them.
EXTRA_REVERSE = {0x2212: 0x215D, 0x301C: 0x2141}
# Empty JIS X 0208 cells that JIS X 0212 assigns hold its character, but for its tilde at
# 0x2237, a character JIS X 0208 has at 0x2141.
FILL_IN_ROWS = {0x22, 0x26, 0x27, 0x29, 0x2A, 0x2B, 0x4F}
FILL_IN_COUNT = 308
NO_FILL_IN = {0x2237}
EMPTY_ROWS = set(range(0x2C, 0x30)) | set(range(0x75, 0x7F))
KANA = {code: 0xFF61 + code - 0xA1 for code in range(0xA1, 0xE0)}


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
    assert len(jis0208) == 6879 and jis0208[0x2140] == 0xFF3C and kana == KANA
    jis0208.update(JIS0208_CELLS)
    return jis0208, jis0212


def build(jis0208, jis0212):
    to_unicode = dict(jis0208)
    to_unicode.update(OVERRIDES)
    to_unicode.update({c: u for c, u in jis0212.items()
                       if c not in jis0208 and c not in NO_FILL_IN})
    to_unicode.update(KANA)
    to_jis = {unicode: code for code, unicode in to_unicode.items()}
    to_jis.update(EXTRA_REVERSE)
    to_jis0212 = {unicode: code for code, unicode in jis0212.items()
                  if unicode not in to_jis and unicode >= 0x80}
    return to_unicode, to_jis, to_jis0212


def check(to_unicode, to_jis, to_jis0212, jis0208, jis0212):
    """Every entry against the rule: JIS0208 but for the overrides, the JIS X 0212 fill-ins,
    the katakana, the reverse table its inverse plus the extra characters, and every other
    JIS X 0212 character at its own row/cell."""
    for code, unicode in jis0208.items():
        assert to_unicode[code] == OVERRIDES.get(code, unicode), hex(code)
    fill_ins = {c for c in to_unicode if c > 0xFF and c not in jis0208}
    assert len(fill_ins) == FILL_IN_COUNT
    assert {c >> 8 for c in fill_ins} == FILL_IN_ROWS
    assert fill_ins == set(jis0212) - set(jis0208) - NO_FILL_IN
    assert all(to_unicode[c] == jis0212[c] for c in fill_ins)
    assert {c: u for c, u in to_unicode.items() if c <= 0xFF} == KANA
    assert not any(c >> 8 in EMPTY_ROWS for c in to_unicode)
    assert all(0x80 <= u <= 0xFFFF or c == 0x2140 for c, u in to_unicode.items())
    inverse = {}
    for code, unicode in to_unicode.items():
        assert unicode not in inverse, hex(unicode)
        inverse[unicode] = code
    assert not set(EXTRA_REVERSE) & set(inverse)
    assert to_jis == {**inverse, **EXTRA_REVERSE}
    assert not set(to_jis0212) & set(to_jis)
    assert set(to_jis0212) | set(to_jis) >= {u for u in jis0212.values() if u >= 0x80}
    assert all(jis0212[code] == unicode for unicode, code in to_jis0212.items())
    assert to_jis0212[0x4E02] == 0x3021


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
    jis0208, jis0212 = read_charmap()
    to_unicode, to_jis, to_jis0212 = build(jis0208, jis0212)
    check(to_unicode, to_jis, to_jis0212, jis0208, jis0212)
    out = sys.stdout
    out.write("// Generated, do not edit. Made from glibc's EUC-JP charmap by\n")
    out.write(f"//     {COMMAND}\n")
    out.write("// clang-format off\n")
    out.write('#include "runtime/JisCodeTables.h"\n\nnamespace {\n\n')
    jis_pages = write_table(out, "JisToUnicode", to_unicode)
    unicode_pages = write_table(out, "UnicodeToJis", to_jis)
    jis0212_pages = write_table(out, "UnicodeToJisX0212", to_jis0212)
    out.write("\n} // namespace\n\n")
    write_pointers(out, "JisToUnicode", jis_pages)
    write_pointers(out, "UnicodeToJis", unicode_pages)
    write_pointers(out, "UnicodeToJisX0212", jis0212_pages)


if __name__ == "__main__":
    main()
