#include "runtime/TextEncoding.h"

#include "runtime/EString.h"
#include "runtime/EWideString.h"
#include "runtime/ShiftJisToUnicode.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

namespace {

const char kBadEncoding[] = "不正な文字エンコーディングが指定されました。";
const char* const kEncodingNames[] = {"shift_jis", "utf-8", "iso-2022-jp", "euc-jp", "utf-16"};

constexpr unsigned char kEsc = 0x1B;
constexpr char16_t kReplacement = 0xFFFD;

bool IsValidIndex(int index) {
    return index >= kEncodingShiftJis && index <= kEncodingUtf16;
}

// One UTF-8 character of at most `available` bytes. A byte that begins no well-formed
// sequence is one U+FFFD (wellFormed false) and the next byte is read afresh, so that a
// damaged sequence never swallows the markup after it. Three-byte forms of surrogate
// halves, which older writers put out one half at a time, read back as those halves.
inline unsigned NextUtf8(const unsigned char* text, std::size_t available, char32_t* c,
                         bool* wellFormed) {
    *wellFormed = true;
    // Three bytes, the form of kana and kanji, and of the halves.
    if ((text[0] & 0xF0) == 0xE0 && available >= 3 && (text[1] & 0xC0) == 0x80 &&
        (text[2] & 0xC0) == 0x80) {
        const char32_t three = (text[0] & 0x0Fu) << 12 | (text[1] & 0x3Fu) << 6 | (text[2] & 0x3Fu);
        if (three >= 0x800) {
            *c = three;
            return 3;
        }
    }
    const unsigned taken = DecodeUtf8(text, available, c);
    if (*c == kReplacement && !(taken == 3 && text[0] == 0xEF)) {
        *wellFormed = false;
        return 1;
    }
    return taken;
}

// Ends text written into a string's buffer at `length`; text much shorter than the room
// made for it (UTF-8 kana and kanji read, ASCII written) gives the room back. False when
// the text was lost to a failed allocation.
template <class S> bool EndText(S& text, unsigned length) {
    text.SetLength(int(length));
    return length >= text.GetCapacity() / 2 || text.AllocString(length);
}

// The output's buffer made ready for at most `bound` code units, written directly.
class WideWriter {
public:
    WideWriter(EWideString& output, unsigned bound) : output_(output) {
        output.FreeString();
        out_ = output.AllocString(bound);
    }
    bool Ready() const { return out_ != nullptr; }
    void Put(char16_t c) { out_[written_++] = c; }
    void PutCharacter(char32_t c) {
        if (c >= 0x10000) {
            Put(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            c = 0xDC00 + (c & 0x3FF);
        }
        Put(static_cast<char16_t>(c));
    }
    // A JIS code's character, "?" without one.
    void PutJis(unsigned code) {
        const int unicode = JisCodeToUnicode(code);
        Put(unicode < 0 ? u'?' : static_cast<char16_t>(unicode));
    }
    // Room for the rest of the bound, and the count a converter wrote there.
    char16_t* Room() const { return out_ + written_; }
    void Advance(unsigned count) { written_ += count; }
    bool Finish() { return EndText(output_, written_); }

private:
    EWideString& output_;
    char16_t* out_ = nullptr;
    unsigned written_ = 0;
};

void DecodeUtf8Text(WideWriter& out, const unsigned char* bytes, unsigned count) {
    for (unsigned i = 0; i < count;) {
        if (bytes[i] < 0x80) {
            out.Put(bytes[i++]);
            continue;
        }
        char32_t c;
        bool wellFormed;
        i += NextUtf8(bytes + i, count - i, &c, &wellFormed);
        out.PutCharacter(c);
    }
}

// ESC $ B and ESC $ @ switch to JIS X 0208 pairs, ESC ( B and ESC ( J back to single
// bytes; any other escape is text.
void DecodeIso2022Jp(WideWriter& out, const unsigned char* bytes, unsigned count) {
    bool pairs = false;
    for (unsigned i = 0; i < count;) {
        while (bytes[i] == kEsc && count - i >= 3) {
            const unsigned char kind = bytes[i + 1], final = bytes[i + 2];
            if (kind == '$' && (final == 'B' || final == '@'))
                pairs = true;
            else if (kind == '(' && (final == 'B' || final == 'J'))
                pairs = false;
            else
                break;
            i += 3;
            if (i == count)
                return;
        }
        if (!pairs) {
            out.Put(bytes[i++]);
        } else if (count - i >= 2) {
            out.PutJis(unsigned(bytes[i]) << 8 | bytes[i + 1]);
            i += 2;
        } else {
            out.Put(u'?'); // half a pair at the end
            ++i;
        }
    }
}

void DecodeEucJp(WideWriter& out, const unsigned char* bytes, unsigned count) {
    for (unsigned i = 0; i < count;) {
        if (bytes[i] >= 0x80 && count - i >= 2) {
            out.PutJis(unsigned(EucCodeToJis(unsigned(bytes[i]) << 8 | bytes[i + 1])));
            i += 2;
        } else {
            out.Put(bytes[i++]);
        }
    }
}

void DecodeUtf16(WideWriter& out, const unsigned char* bytes, unsigned count) {
    for (unsigned i = 0; i + 1 < count; i += 2)
        out.Put(static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8));
}

// Bytes counted first, then written into `room` bytes: the same walk serves both.
class ByteSink {
public:
    ByteSink(char* out, std::uint64_t room) : out_(out), room_(room) {}
    void Put(unsigned char byte) {
        if (out_ && count_ < room_)
            out_[count_] = static_cast<char>(byte);
        ++count_;
    }
    void Put(const char* bytes) {
        while (*bytes)
            Put(static_cast<unsigned char>(*bytes++));
    }
    std::uint64_t Count() const { return count_; }

private:
    char* out_;
    std::uint64_t room_;
    std::uint64_t count_ = 0;
};

// The JIS code of a code unit, "?" without one (a JIS X 0212 character has none here).
unsigned JisCodeOf(char16_t c) {
    const int jis = UnicodeToJisX0208Code(c);
    return jis < 0 ? '?' : unsigned(jis);
}

void EncodeIso2022Jp(ByteSink& sink, const char16_t* text, unsigned count) {
    bool pairs = false;
    for (unsigned i = 0; i < count; ++i) {
        const unsigned code = JisCodeOf(text[i]);
        if ((code > 0xFF) != pairs) {
            sink.Put(code > 0xFF ? "\x1B$B" : "\x1B(B");
            pairs = code > 0xFF;
        }
        if (pairs)
            sink.Put(static_cast<unsigned char>(code >> 8));
        sink.Put(static_cast<unsigned char>(code));
    }
    if (pairs)
        sink.Put("\x1B(B");
}

void EncodeEucJp(ByteSink& sink, const char16_t* text, unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
        const unsigned code = unsigned(JisCodeToEuc(int(JisCodeOf(text[i]))));
        if (code > 0xFF)
            sink.Put(static_cast<unsigned char>(code >> 8));
        sink.Put(static_cast<unsigned char>(code));
    }
}

void EncodeUtf16(ByteSink& sink, const char16_t* text, unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
        sink.Put(static_cast<unsigned char>(text[i]));
        sink.Put(static_cast<unsigned char>(text[i] >> 8));
    }
}

// Bytes of one of the encodings: the count with a null destination (0 when it would not
// fit a string), else those written into `room` bytes.
std::uint64_t EncodeBytes(const char16_t* text, unsigned count, int index, char* out,
                          unsigned room) {
    switch (index) {
    case kEncodingShiftJis:
        // At most two bytes a unit: the count fits.
        return UnicodeToShiftJis(text, count, out, room);
    case kEncodingUtf8:
        return unsigned(ConvertWideToMultiByte(text, int(count), out, int(room)));
    default:
        break;
    }
    ByteSink sink(out, room);
    if (index == kEncodingIso2022Jp)
        EncodeIso2022Jp(sink, text, count);
    else if (index == kEncodingEucJp)
        EncodeEucJp(sink, text, count);
    else
        EncodeUtf16(sink, text, count);
    return sink.Count();
}

} // namespace

int HexDigitValue(char16_t c) {
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    return -1;
}

int GetEncodingIndex(const char* name) {
    for (int index = 0; index <= kEncodingUtf16; ++index) {
        if (name && StringCompareNoCase(name, kEncodingNames[index]) == 0)
            return index;
    }
    return kEncodingShiftJis;
}

const char* GetEncodingName(int index) {
    return index >= 0 && index < kEncodingUtf16 ? kEncodingNames[index] : nullptr;
}

QORRESULT DecodeText(EWideString& output, const EString& input, int index) {
    return DecodeText(output, input.GetBuffer(), input.GetLength(), index);
}

QORRESULT DecodeText(EWideString& output, const void* data, unsigned count, int index) {
    if (!IsValidIndex(index))
        return QORMessageResult(kBadEncoding);
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (!bytes)
        count = 0;
    // No encoding gives more code units than it has bytes.
    WideWriter out(output, index == kEncodingUtf16 ? count / 2 : count);
    if (!out.Ready())
        return QOR_FAILURE;
    switch (index) {
    case kEncodingShiftJis:
        out.Advance(
            ShiftJisToUnicode(reinterpret_cast<const char*>(bytes), count, out.Room(), count));
        break;
    case kEncodingUtf8:
        DecodeUtf8Text(out, bytes, count);
        break;
    case kEncodingIso2022Jp:
        DecodeIso2022Jp(out, bytes, count);
        break;
    case kEncodingEucJp:
        DecodeEucJp(out, bytes, count);
        break;
    default:
        DecodeUtf16(out, bytes, count);
        break;
    }
    return out.Finish() ? QOR_SUCCESS : QOR_FAILURE;
}

QORRESULT EncodeText(EString& output, const EWideString& input, int index) {
    if (!IsValidIndex(index))
        return QORMessageResult(kBadEncoding);
    output.FreeString();
    const char16_t* text = input.GetBuffer();
    const unsigned count = text ? input.GetLength() : 0;
    if (count == 0)
        return QOR_SUCCESS;
    // Room for the most bytes a unit can take, so that one pass does; ISO-2022-JP's
    // escapes make that bound too loose, and text beyond it is counted first.
    static constexpr unsigned kMostBytes[] = {2, 3, 0, 2, 2};
    std::uint64_t room = std::uint64_t(count) * kMostBytes[index];
    if (room == 0 || room > EString::kMaxCapacity)
        room = EncodeBytes(text, count, index, nullptr, 0);
    // Every unit gives at least one byte: a count of 0 is UTF-8 beyond what a string holds.
    if (room == 0 || room > EString::kMaxCapacity || !output.AllocString(unsigned(room)))
        return QOR_FAILURE;
    const std::uint64_t written =
        EncodeBytes(text, count, index, output.GetBuffer(), unsigned(room));
    return EndText(output, unsigned(written)) ? QOR_SUCCESS : QOR_FAILURE;
}

namespace {

// Valid UTF-8 throughout (surrogate halves in three bytes included) with at least one
// character beyond ASCII.
bool IsMultiByteUtf8(const unsigned char* bytes, unsigned count) {
    bool multiByte = false;
    for (unsigned i = 0; i < count;) {
        if (bytes[i] < 0x80) {
            ++i;
            continue;
        }
        char32_t c;
        bool wellFormed;
        i += NextUtf8(bytes + i, count - i, &c, &wellFormed);
        if (!wellFormed)
            return false;
        multiByte = true;
    }
    return multiByte;
}

enum Candidate : unsigned { kShiftJis = 1, kUtf8 = 2, kIso2022Jp = 4, kEucJp = 8, kAll = 15 };

// Rules out encodings byte by byte until one is left.
class EncodingWalk {
public:
    unsigned Walk(const unsigned char* bytes, unsigned count) {
        for (unsigned i = 0; i < count && std::popcount(candidates_) > 1; ++i) {
            if (bytes[i] >= 0x80) {
                HighByte(bytes[i]);
            } else {
                LowByte(bytes[i]);
                if ((candidates_ & kIso2022Jp) && bytes[i] == kEsc && count - i >= 3 &&
                    bytes[i + 1] == '$' && bytes[i + 2] == 'B')
                    escapeSeen_ = true;
            }
        }
        return candidates_;
    }
    bool EscapeSeen() const { return escapeSeen_; }

private:
    void HighByte(unsigned byte) {
        candidates_ &= ~kIso2022Jp;
        if (byte >= 0xA0 || byte == 0x8E || byte == 0x8F)
            eucFirstByte_ = !eucFirstByte_;
        else
            candidates_ &= ~kEucJp;
        if (shiftJisLead_) {
            shiftJisLead_ = false;
            if (byte >= 0xFD)
                candidates_ &= ~kShiftJis;
        } else if (byte >= 0xF0) {
            candidates_ &= ~kShiftJis;
        } else if (byte < 0xA0 || byte >= 0xE0) {
            shiftJisLead_ = true;
        }
        if (candidates_ & kUtf8) {
            // The lead byte's set bits below its top two tell the length, loosely.
            if (utf8Expected_)
                --utf8Expected_;
            else
                utf8Expected_ =
                    1 + unsigned(std::countl_one(static_cast<unsigned char>(byte << 2)));
        }
    }
    void LowByte(unsigned byte) {
        if (shiftJisLead_ && byte < 0x40)
            candidates_ &= ~kShiftJis;
        if (eucFirstByte_)
            candidates_ &= ~kEucJp;
        if (utf8Expected_)
            candidates_ &= ~kUtf8;
        eucFirstByte_ = shiftJisLead_ = false;
        utf8Expected_ = 0;
    }

    unsigned candidates_ = kAll;
    bool eucFirstByte_ = false;
    bool shiftJisLead_ = false;
    unsigned utf8Expected_ = 0;
    bool escapeSeen_ = false;
};

} // namespace

int DetectEncoding(const EString& text) {
    return DetectEncoding(text.GetBuffer(), text.GetLength());
}

int DetectEncoding(const void* data, unsigned count) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (!bytes)
        count = 0;
    if (IsMultiByteUtf8(bytes, count))
        return kEncodingUtf8;
    EncodingWalk walk;
    const unsigned candidates = walk.Walk(bytes, count);
    if ((candidates & kIso2022Jp) && walk.EscapeSeen())
        return kEncodingIso2022Jp;
    if (candidates == kAll || candidates == (kShiftJis | kUtf8 | kEucJp))
        return kEncodingShiftJis;
    if (candidates & kEucJp)
        return kEncodingEucJp;
    if (!(candidates & kShiftJis))
        return candidates & kUtf8 ? kEncodingUtf8 : -1;
    return kEncodingShiftJis;
}

QORRESULT DecodeSystemText(EWideString& output, const void* data, unsigned count) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    // Plain ASCII reads the same either way.
    const bool utf8 = bytes && IsMultiByteUtf8(bytes, count);
    return DecodeText(output, data, count, utf8 ? kEncodingUtf8 : kEncodingShiftJis);
}

namespace {

bool IsOctal(char16_t c) {
    return c >= u'0' && c <= u'7';
}

// The character of a backslash escape letter; other characters stand for themselves.
char16_t EscapedCharacter(char16_t letter) {
    static const char16_t kLetters[] = u"nrtvbaf";
    static const char16_t kCharacters[] = u"\n\r\t\v\b\a\f";
    const char16_t* found = std::char_traits<char16_t>::find(kLetters, 7, letter);
    return found ? kCharacters[found - kLetters] : letter;
}

// The text's own buffer, made owned so that it can be rewritten in place; null when empty.
char16_t* OwnedBuffer(EWideString& text) {
    if (text.GetLength() == 0)
        return nullptr;
    text.SetLength(int(text.GetLength()));
    return text.GetBuffer();
}

bool Contains(const EWideString& text, char16_t c) {
    return text.GetLength() && text.Find(c) >= 0;
}

} // namespace

int DecodeCString(EWideString& text) {
    char16_t* p = Contains(text, u'\\') ? OwnedBuffer(text) : nullptr;
    if (!p)
        return 0;
    const unsigned length = text.GetLength();
    unsigned w = 0;
    for (unsigned r = 0; r < length;) {
        const char16_t c = p[r++];
        if (c != u'\\') {
            p[w++] = c;
            continue;
        }
        if (r == length)
            break;
        const char16_t letter = p[r++];
        unsigned value = 0;
        if (IsOctal(letter)) {
            value = letter - u'0';
            for (int digits = 1; digits < 3 && r < length && IsOctal(p[r]); ++digits)
                value = value * 8 + (p[r++] - u'0');
        } else if (letter == u'x') {
            for (int digits = 0; digits < 3 && r < length && HexDigitValue(p[r]) >= 0; ++digits)
                value = value * 16 + unsigned(HexDigitValue(p[r++]));
        } else {
            value = EscapedCharacter(letter);
        }
        p[w++] = static_cast<char16_t>(value);
    }
    text.SetLength(int(w));
    return 0;
}

int EncodeCString(EWideString& text) {
    static const char16_t kNamed[] = u"\"'\n\r\t\\";
    static const char16_t kLetters[] = u"\"'nrt\\";
    static const char16_t kHex[] = u"0123456789ABCDEF";
    const char16_t* p = text.GetBuffer();
    const unsigned length = text.GetLength();
    EWideString result;
    result.AllocString(length + length / 2 + 1);
    for (unsigned i = 0; i < length; ++i) {
        const char16_t c = p[i];
        const char16_t* named = c ? std::char_traits<char16_t>::find(kNamed, 6, c) : nullptr;
        if (named) {
            result.AppendChar(u'\\');
            result.AppendChar(kLetters[named - kNamed]);
        } else if (c < 0x20) {
            // A hexadecimal digit after the escape would be read as part of it: pad to the
            // decoder's three digits.
            result += i + 1 < length && HexDigitValue(p[i + 1]) >= 0 ? u"\\x0" : u"\\x";
            result.AppendChar(kHex[c >> 4]);
            result.AppendChar(kHex[c & 15]);
        } else {
            result.AppendChar(c);
        }
    }
    text = result;
    return 0;
}

namespace {

struct Entity {
    const char16_t* name;
    unsigned length;
    char16_t character;
};
const Entity kEntities[] = {
    {u"lt", 2, u'<'}, {u"gt", 2, u'>'}, {u"quot", 4, u'"'}, {u"amp", 3, u'&'}, {u"nbsp", 4, u' '},
};

// Saturates past the last character, so that long digit runs cannot wrap.
constexpr char32_t kBeyondUnicode = 0x110000;

// The character of a reference's name (blanks trimmed): U+FFFD for a reference to code
// 0, to a surrogate half or beyond U+10FFFF; kBeyondUnicode + 1 for an unknown name.
char32_t ReferenceCharacter(const char16_t* name, unsigned length) {
    if (length && name[0] == u'#') {
        const bool hex = length > 1 && name[1] == u'x';
        char32_t code = 0;
        for (unsigned i = hex ? 2 : 1; i < length; ++i) {
            const int digit = HexDigitValue(name[i]);
            if (digit < 0 || (!hex && digit > 9))
                break;
            code = std::min<char32_t>(code * (hex ? 16 : 10) + char32_t(digit), kBeyondUnicode);
        }
        const bool valid = code != 0 && code < kBeyondUnicode && (code < 0xD800 || code > 0xDFFF);
        return valid ? code : kReplacement;
    }
    for (const Entity& entity : kEntities) {
        if (length == entity.length &&
            std::char_traits<char16_t>::compare(name, entity.name, length) == 0)
            return entity.character;
    }
    return kBeyondUnicode + 1;
}

} // namespace

int DecodeXMLString(EWideString& text) {
    char16_t* p = Contains(text, u'&') ? OwnedBuffer(text) : nullptr;
    if (!p)
        return 0;
    const unsigned length = text.GetLength();
    // The next ";" and the start of the blanks before it, found once for every "&" that
    // shares them.
    unsigned semicolon = 0, trailingBlanks = 0;
    unsigned w = 0;
    for (unsigned r = 0; r < length;) {
        if (p[r] != u'&') {
            p[w++] = p[r++];
            continue;
        }
        if (semicolon <= r) {
            semicolon = r + 1;
            while (semicolon < length && p[semicolon] != u';')
                ++semicolon;
            trailingBlanks = semicolon;
            while (semicolon < length && trailingBlanks > r + 1 && p[trailingBlanks - 1] <= 0x20)
                --trailingBlanks;
        }
        unsigned start = r + 1;
        while (start < semicolon && p[start] <= 0x20)
            ++start;
        const char32_t c =
            semicolon < length
                ? ReferenceCharacter(p + start, std::max(start, trailingBlanks) - start)
                : kBeyondUnicode + 1;
        if (c > kBeyondUnicode) {
            p[w++] = p[r++]; // left as it stands
            continue;
        }
        if (c >= 0x10000) {
            p[w++] = static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            p[w++] = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            p[w++] = static_cast<char16_t>(c);
        }
        r = semicolon + 1;
    }
    text.SetLength(int(w));
    return 0;
}

int EncodeXMLString(EWideString& output, const EWideString& input, int indent) {
    const char16_t* p = input.GetBuffer();
    const unsigned length = input.GetLength();
    EWideString result;
    result.AllocString(length + length / 4 + 1);
    for (unsigned i = 0; i < length; ++i) {
        const char16_t c = p[i];
        switch (c) {
        case u'<':
            result += u"&lt;";
            continue;
        case u'>':
            result += u"&gt;";
            continue;
        case u'"':
            result += u"&quot;";
            continue;
        case u'&':
            result += u"&amp;";
            continue;
        default:
            break;
        }
        if (c > 0x20) {
            result.AppendChar(c);
            continue;
        }
        result += u"&#";
        result += EWideString::FromInteger(c).GetBuffer();
        result.AppendChar(u';');
        if (c == u'\n' && i + 1 < length && indent >= 0) {
            result += u"\r\n";
            for (int tab = 0; tab < indent; ++tab)
                result.AppendChar(u'\t');
        }
    }
    output = result;
    return 0;
}
