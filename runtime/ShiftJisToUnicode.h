// Japanese code conversion: the system code page (UTF-8) to and from UTF-16, and the
// library's own table-driven conversions between Shift-JIS, JIS X 0208, EUC-JP and
// Unicode, which do not depend on the system code page.
#pragma once

#include <cstddef>
#include <cstdint>

// Lengths -1 mean "up to and including the terminator". A null or 0-sized destination
// returns the count needed; a destination too small returns 0. Ill-formed input becomes
// U+FFFD.
int ConvertMultiByteToWide(const char* src, int srcBytes, char16_t* dst, int dstChars);
int ConvertWideToMultiByte(const char16_t* src, int srcChars, char* dst, int dstBytes);

// One UTF-8 sequence of at most `available` bytes: returns the bytes it takes (at least 1
// when available) and stores the character, U+FFFD for an ill-formed sequence, which takes
// its longest well-formed start.
unsigned DecodeUtf8(const unsigned char* text, std::size_t available, char32_t* character);

// A JIS code: up to 0xFF a single byte (ASCII, 0xA1-0xDF half-width katakana), above a
// JIS X 0208 row/cell pair.
std::uint16_t ShiftJisCodeToJis(unsigned code);
std::uint16_t JisCodeToShiftJis(unsigned code);
int EucCodeToJis(unsigned code);
int JisCodeToEuc(int code);
// -1 when the code has no mapping. UnicodeToJisCode also answers the JIS X 0212 row/cell
// of a character that only JIS X 0212 has (U+4E02 gives 0x3021), which JisCodeToUnicode
// reads as the JIS X 0208 character of that cell.
int JisCodeToUnicode(unsigned code);
int UnicodeToJisCode(unsigned code);
// UnicodeToJisCode without the JIS X 0212 characters: the codes that text may be written
// with, since a JIS X 0212 row/cell written as JIS X 0208 reads back as another character.
int UnicodeToJisX0208Code(unsigned code);

// Lengths 0xFFFFFFFF mean "up to and including the terminator". A null destination
// returns the count needed; otherwise the count written. Characters without a mapping
// (JIS X 0212 characters among them) become "?". A lead byte before a zero byte or the end
// stands alone as "?" and the zero is kept; a double-byte character that does not fit
// whole is not begun.
unsigned ShiftJisToUnicode(const char* src, unsigned srcBytes, char16_t* dst, unsigned dstCount);
unsigned UnicodeToShiftJis(const char16_t* src, unsigned srcCount, char* dst, unsigned dstBytes);
