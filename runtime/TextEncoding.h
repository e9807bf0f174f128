// Byte text in the five encodings of the library's documents to UTF-16 and back, a guess
// at the encoding of unlabelled Japanese text, and the C-style and XML escapes.
#pragma once

#include "runtime/QORResult.h"

class EString;
class EWideString;

// Encoding indexes.
constexpr int kEncodingShiftJis = 0;
constexpr int kEncodingUtf8 = 1;
constexpr int kEncodingIso2022Jp = 2;
constexpr int kEncodingEucJp = 3;
constexpr int kEncodingUtf16 = 4;

// The index of a name ("shift_jis", "utf-8", "iso-2022-jp", "euc-jp", "utf-16"), compared
// ignoring ASCII case; 0 for any other name.
int GetEncodingIndex(const char* name);
// The names of indexes 0 to 3; null for any other (UTF-16 is read but never declared).
const char* GetEncodingName(int index);

// Replace the output. Null, the message of an index outside 0-4, or 1 when memory runs
// out (the output is then empty). Damaged input never
// fails: a byte that begins no well-formed UTF-8 sequence becomes U+FFFD, a JIS code
// without a character "?", and characters without a JIS code encode as "?".
QORRESULT DecodeText(EWideString& output, const EString& input, int index);
QORRESULT DecodeText(EWideString& output, const void* bytes, unsigned count, int index);
QORRESULT EncodeText(EString& output, const EWideString& input, int index);
// Narrow text that a Windows program stored in its system code page: UTF-8 when it is
// valid UTF-8, else Shift-JIS. The results of DecodeText.
QORRESULT DecodeSystemText(EWideString& output, const void* bytes, unsigned count);

// 0 Shift-JIS, 1 UTF-8, 2 ISO-2022-JP, 3 EUC-JP, or -1 when none fits. Text without
// bytes of 0x80 or more is Shift-JIS unless it holds ESC $ B.
int DetectEncoding(const EString& text);
int DetectEncoding(const void* bytes, unsigned count);

// 0-9, A-F and a-f as 0 to 15; -1 for any other character.
int HexDigitValue(char16_t c);

// Backslash escapes in place: octal and \x numbers of at most 3 digits and the letters
// n r t v b a f ? \ " '. 0.
int DecodeCString(EWideString& text);
// The inverse for quotes, line breaks, tabs, backslashes and other controls. 0.
int EncodeCString(EWideString& text);
// Entities (lt gt quot amp nbsp) and character references (&#65; &#x41;) in place. 0.
int DecodeXMLString(EWideString& text);
// Replaces the output with the input's text as XML: markup characters as entities and
// every character up to U+0020 as a character reference. An indent of 0 or more puts a
// line break and that many tabs after each escaped line feed but the last; -1 (attribute
// values) none. 0.
int EncodeXMLString(EWideString& output, const EWideString& input, int indent);
