/*
 * Loads text into a wide string and parses it from a read position that the scanning methods move
 * forward. The file readers gather raw bytes in a temporary buffer, decode them and set the
 * position back to the start. Methods that cut out text note the position, let a skipping method
 * move it and copy what lies between. What forms a token depends on two character sets held in the
 * object, so two streams may split the same text differently. Number readers can look ahead for
 * the radix before they consume sign, digits and suffix.
 */
#include "runtime/EStreamWideString.h"

#include "runtime/EStreamBuffer.h"
#include "runtime/EUnitSearch.h"
#include "runtime/QORFileObject.h"
#include "runtime/ShiftJisToUnicode.h"
#include "runtime/TextEncoding.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// Controls, space, the ASCII punctuation but ? @ _, and DEL.
constexpr std::uint32_t kDefaultSymbols[4] = {0xFFFFFFFF, 0x7C00FFFF, 0x78000000, 0xF8000001};
// " ' ( ) , ; < > [ ] { }
constexpr std::uint32_t kDefaultMarks[4] = {0x00000000, 0x58001384, 0x28000000, 0x28000000};

// Files read from a stream grow in steps of this many bytes.
constexpr unsigned kReadStep = 4096;

enum ReadResult { kReadWhole, kReadShort, kReadNoMemory };

// The file from its position to its end. A file that reports no length beyond its
// position is a stream: read until a step comes back short.
ReadResult ReadRemainder(QORFileObject* file, EStreamBuffer& bytes) {
    const unsigned length = file->GetLength(), position = file->GetPosition();
    if (length > position) {
        const unsigned wanted = length - position;
        // A remainder above kMaxCapacity is refused before any room is asked for, with the same
        // result as a failed PutBuffer.
        unsigned char* room = wanted <= EString::kMaxCapacity ? bytes.PutBuffer(wanted) : nullptr;
        if (!room)
            return kReadNoMemory;
        const unsigned read = file->Read(room, wanted);
        bytes.Flush(read);
        return read == wanted ? kReadWhole : kReadShort;
    }
    for (;;) {
        // Tested before each step, so that the gathered bytes never pass kMaxCapacity.
        unsigned char* room = bytes.GetLength() <= EString::kMaxCapacity - kReadStep
                                  ? bytes.PutBuffer(kReadStep)
                                  : nullptr;
        if (!room)
            return kReadNoMemory;
        const unsigned read = file->Read(room, kReadStep);
        bytes.Flush(read);
        // A short step is the only sign of the end: a stream of exactly 8192 bytes takes a third
        // read, which returns 0.
        if (read < kReadStep)
            return kReadWhole;
    }
}

// The rest of the file as one run of bytes. False when memory runs out, or, unless
// `acceptShort`, when the file gives fewer bytes than its length promised.
bool ReadBytes(QORFileObject* file, EStreamBuffer& bytes, bool acceptShort,
               EStreamBuffer::EView* view) {
    // A null file takes the path of failed memory, so callers have one failure to handle.
    const ReadResult result = file ? ReadRemainder(file, bytes) : kReadNoMemory;
    if (result == kReadNoMemory || (result == kReadShort && !acceptShort))
        return false;
    *view = bytes.GetBuffer(0);
    // An empty file succeeds even with a null pointer; a null pointer beside a non-zero length is
    // a failure.
    return view->pointer || !view->length;
}

} // namespace

// The two sets have no initialisers in the class, so every constructor has to fill both before a
// token is read.
EStreamWideString::EStreamWideString() {
    SetDefaultSymbols();
    SetDefaultMarks();
}

EStreamWideString::EStreamWideString(const EWideString& text) : EWideString(text) {
    SetDefaultSymbols();
    SetDefaultMarks();
}

EStreamWideString::EStreamWideString(const char16_t* text) : EWideString(text) {
    SetDefaultSymbols();
    SetDefaultMarks();
}

EStreamWideString::EStreamWideString(const char* text, int count) : EWideString(text, count) {
    SetDefaultSymbols();
    SetDefaultMarks();
}

EStreamWideString::EStreamWideString(const EStreamWideString& other)
    : EWideString(other), position_(other.position_) {
    std::memcpy(SymbolSet, other.SymbolSet, sizeof SymbolSet);
    SetDefaultMarks();
}

EStreamWideString& EStreamWideString::operator=(const EStreamWideString& other) {
    if (&other != this) {
        EWideString::operator=(other);
        position_ = other.position_;
        std::memcpy(SymbolSet, other.SymbolSet, sizeof SymbolSet);
        std::memcpy(MarkSet, other.MarkSet, sizeof MarkSet);
    }
    return *this;
}

EStreamWideString& EStreamWideString::operator=(const char16_t* text) {
    EWideString::operator=(text);
    position_ = 0;
    return *this;
}

void EStreamWideString::SetMultiByteText(const char* text) {
    EWideString::operator=(text);
    position_ = 0;
}

void EStreamWideString::SetDefaultSymbols() {
    std::memcpy(SymbolSet, kDefaultSymbols, sizeof SymbolSet);
}

void EStreamWideString::SetDefaultMarks() {
    std::memcpy(MarkSet, kDefaultMarks, sizeof MarkSet);
}

// The length of 1 counts the NUL as text, so AtEnd is false until SkipSpace has stepped over it.
// The position returns to 0 even when the allocation fails.
void EStreamWideString::ClearText() {
    FreeString();
    if (AllocString(15)) {
        buffer_[0] = 0;
        SetLength(1);
    }
    position_ = 0;
}

int EStreamWideString::ReadTextFile(QORFileObject* file, const char* encoding) {
    EStreamBuffer bytes;
    EStreamBuffer::EView view;
    if (!ReadBytes(file, bytes, true, &view))
        return 1;
    // The mark is looked for only when the caller names no encoding. Moving the view past it keeps
    // it out of the text: FF FE 41 00 leaves 41 00, the letter A.
    if (!encoding && view.length >= 2 && view.pointer[0] == 0xFF && view.pointer[1] == 0xFE) {
        view.pointer += 2;
        view.length -= 2;
        encoding = "utf-16";
    }
    const int index =
        encoding ? GetEncodingIndex(encoding) : DetectEncoding(view.pointer, view.length);
    position_ = 0;
    // A negative index or a failed decoding is not yet an error: the same bytes are then converted
    // from the system code page.
    if (index >= 0 && DecodeText(*this, view.pointer, view.length, index) == QOR_SUCCESS)
        return 0;
    SetConverted(reinterpret_cast<const char*>(view.pointer), int(view.length),
                 ConvertMultiByteToWide);
    return view.length && !buffer_ ? 1 : 0;
}

int EStreamWideString::ReadMultiByteFile(QORFileObject* file) {
    EStreamBuffer bytes;
    EStreamBuffer::EView view;
    if (!ReadBytes(file, bytes, false, &view))
        return 1;
    SetConverted(reinterpret_cast<const char*>(view.pointer), int(view.length),
                 ConvertMultiByteToWide);
    position_ = 0;
    return 0;
}

int EStreamWideString::ReadWideFile(QORFileObject* file) {
    EStreamBuffer bytes;
    EStreamBuffer::EView view;
    if (!ReadBytes(file, bytes, false, &view))
        return 1;
    position_ = 0;
    return DecodeText(*this, view.pointer, view.length, kEncodingUtf16) == QOR_SUCCESS ? 0 : 1;
}

int EStreamWideString::SkipSpace() {
    // A NUL inside the text is skipped like a blank, since the end is judged by the length and not
    // by a terminator.
    while (!AtEnd() && buffer_[position_] <= 0x20)
        ++position_;
    return AtEnd();
}

// The scans below walk a local position and store it once: a store to the member in the
// loop could change the symbol sets as far as the compiler knows, so each step would read
// them again.
int EStreamWideString::SkipLine() {
    // SetPosition accepts any value, so a position past the end must not reach the search, whose
    // start would then lie after its end.
    if (position_ < length_)
        position_ = unsigned(unitsearch::FindLineEnd(buffer_ + position_, buffer_ + length_) -
                             buffer_);
    if (!AtEnd()) {
        // The second character is taken only when it differs from the first, so CR LF is one line
        // end and LF LF is two. For a, CR, LF, b read from 0, the search stops at 1 and the
        // position ends at 3.
        const char16_t other = buffer_[position_++] == u'\r' ? u'\n' : u'\r';
        if (Peek() == other)
            ++position_;
    }
    return AtEnd();
}

void EStreamWideString::SkipToSpace() {
    while (!AtEnd() && buffer_[position_] > 0x20)
        ++position_;
}

void EStreamWideString::SkipToChar(char16_t c, int) {
    while (!AtEnd() && buffer_[position_] != c)
        ++position_;
}

// Takes one character whatever it is, then extends it by its kind: a mark stands alone, symbols
// run on to a blank, a mark or a non-symbol, and a word runs on to the next symbol. With the
// default sets a1+=(b splits into a1, +=, ( and b. The default marks are symbols too, so the mark
// test has to come first. A word ends only at a symbol, so a mark missing from SymbolSet would not
// end it.
void EStreamWideString::SkipToken(int* kind) {
    const char16_t first = Peek();
    if (!AtEnd())
        ++position_;
    int found;
    if (IsMark(first)) {
        found = kTokenMark;
    } else if (IsSymbol(first)) {
        found = kTokenSymbols;
        unsigned at = position_;
        while (at < length_ && buffer_[at] > 0x20 && !IsMark(buffer_[at]) && IsSymbol(buffer_[at]))
            ++at;
        position_ = at;
    } else {
        found = kTokenWord;
        unsigned at = position_;
        while (at < length_ && !IsSymbol(buffer_[at]))
            ++at;
        position_ = at;
    }
    if (kind)
        *kind = found;
}

void EStreamWideString::SkipAnyToken() {
    SkipToken(nullptr);
}

EWideString EStreamWideString::NextWord() {
    if (SkipSpace())
        return EWideString();
    const unsigned start = position_;
    SkipToSpace();
    return Middle(int(start), int(position_ - start));
}

// With a comma as c, the text a,b gives a and leaves the position on b. Two delimiters in a row
// give an empty string, and without c the whole rest is returned.
EWideString EStreamWideString::NextStringUntil(char16_t c, int mode) {
    const unsigned start = position_;
    SkipToChar(c, mode);
    EWideString text = Middle(int(start), int(position_ - start));
    if (!AtEnd())
        ++position_;
    return text;
}

EWideString EStreamWideString::NextToken(int* kind) {
    if (kind)
        *kind = -1;
    if (SkipSpace())
        return EWideString();
    const unsigned start = position_;
    SkipToken(kind);
    return Middle(int(start), int(position_ - start));
}

// Blanks stay skipped even when the character is not accepted and 0 is returned.
char16_t EStreamWideString::NextNeedChar(const char16_t* accepted) {
    if (SkipSpace() || !accepted)
        return 0;
    const char16_t c = buffer_[position_];
    for (const char16_t* a = accepted; *a; ++a) {
        if (*a == c) {
            ++position_;
            return c;
        }
    }
    return 0;
}

// The token is compared where it stands: parsers ask this of most tokens they read.
bool EStreamWideString::CompareNextToken(const char16_t* text) {
    // Kept from before the blanks, so that a mismatch gives them back as well.
    const unsigned start = position_;
    const std::u16string_view wanted(text ? text : u"");
    if (SkipSpace()) {
        // An empty or null text matches only here, where no token is left.
        if (wanted.empty())
            return true;
        position_ = start;
        return false;
    }
    const unsigned from = position_;
    SkipToken(nullptr);
    if (std::u16string_view(buffer_ + from, position_ - from) == wanted)
        return true;
    position_ = start;
    return false;
}

namespace {

bool IsDecimal(char16_t c) {
    return c >= u'0' && c <= u'9';
}

bool IsRadixSuffix(char16_t c) {
    return c && std::char_traits<char16_t>::find(u"BHOTbhot", 8, c);
}

} // namespace

// Runs over hexadecimal digits and at most one point, then judges by the letter that follows and
// the largest digit seen. 17o stops at o with largest digit 7, giving 8; 19t gives 10 and 25 gives
// 0. 1F without its h gives -1.
int EStreamWideString::GetNumberRadix() {
    const unsigned start = position_;
    int radix = -1;
    if (!SkipSpace()) {
        if (Peek() == u'+' || Peek() == u'-') {
            ++position_;
            SkipSpace();
        }
        const char16_t first = Peek();
        // A hexadecimal number must start with a decimal digit or a point: 0FFh is a number, FFh
        // is not.
        if (first == u'.' || IsDecimal(first)) {
            // The largest digit of the run before its last character: a final B may be
            // the binary suffix rather than a digit.
            int largestBefore = 0, lastValue = 0;
            char16_t last = 0;
            bool point = false;
            for (char16_t c = Peek(); c == u'.' ? !point : HexDigitValue(c) >= 0; c = Peek()) {
                if (last != 0)
                    largestBefore = std::max(largestBefore, lastValue);
                point |= c == u'.';
                last = c;
                lastValue = c == u'.' ? 0 : HexDigitValue(c);
                ++position_;
            }
            const int largest = std::max(largestBefore, lastValue);
            switch (Peek()) {
            case u'O':
            case u'o':
                radix = largest < 8 ? 8 : -1;
                break;
            case u'T':
            case u't':
                radix = largest < 10 ? 10 : -1;
                break;
            case u'H':
            case u'h':
                radix = 16;
                break;
            default:
                break;
            }
            // In 101b the run takes in the b, but the digits before it reach only 1, so the radix
            // is 2. 12b fails this test and the next and stays -1, while 1Bh was already settled
            // by its h.
            if (radix < 0 && (last == u'B' || last == u'b') && largestBefore < 2)
                radix = 2;
            else if (radix < 0 && (IsDecimal(last) || last == u'.') && largest < 10)
                radix = 0;
        }
    }
    position_ = start;
    return radix;
}

namespace {

// What precedes the digits of a number: the radix (0 detects it; 0 means 10), blanks, one
// sign and blanks again. False when there is no number.
bool BeginNumber(EStreamWideString& stream, int& radix, bool& negative) {
    // GetNumberRadix puts the position back, so blanks and sign are walked again below. A radix
    // given by the caller skips this check.
    if (radix == 0) {
        radix = stream.GetNumberRadix();
        if (radix < 0)
            return false;
        if (radix == 0)
            radix = 10;
    }
    if (stream.SkipSpace())
        return false;
    negative = stream.Peek() == u'-';
    if (negative || stream.Peek() == u'+') {
        stream.SetPosition(stream.GetPosition() + 1);
        if (stream.SkipSpace())
            return false;
    }
    return true;
}

// The digit at the position when its value is below the radix, else -1.
int NextDigit(const EStreamWideString& stream, int radix) {
    // The bound also separates digits from suffixes: in radix 2 the b of 101b has value 11, so the
    // digits end there and SkipRadixSuffix takes it.
    const int value = HexDigitValue(stream.Peek());
    return value < radix ? value : -1;
}

void SkipRadixSuffix(EStreamWideString& stream) {
    if (IsRadixSuffix(stream.Peek()))
        stream.SetPosition(stream.GetPosition() + 1);
}

} // namespace

std::int64_t EStreamWideString::NextInteger64(int radix) {
    bool negative = false;
    if (!BeginNumber(*this, radix, negative))
        return 0;
    // Unsigned arithmetic makes overflow wrap, and the sign is applied last: -1Fh builds 1, then
    // 31, and returns -31. A point ends the digits, so 12.5 gives 12.
    std::uint64_t value = 0;
    for (int digit; (digit = NextDigit(*this, radix)) >= 0; ++position_)
        value = value * unsigned(radix) + unsigned(digit);
    SkipRadixSuffix(*this);
    return static_cast<std::int64_t>(negative ? 0 - value : value);
}

double EStreamWideString::NextRealNumber(int radix) {
    bool negative = false;
    if (!BeginNumber(*this, radix, negative))
        return 0;
    double value = 0, scale = 1;
    bool point = false;
    for (;; ++position_) {
        if (Peek() == u'.' && !point) {
            point = true;
            continue;
        }
        const int digit = NextDigit(*this, radix);
        if (digit < 0)
            break;
        // Each digit after the point divides by a scale one radix larger. 101.1b builds 1, 2, 5,
        // then adds 1/2 for 5.5.
        if (point)
            value += digit / (scale *= radix);
        else
            value = value * radix + digit;
    }
    SkipRadixSuffix(*this);
    return negative ? -value : value;
}

int EStreamWideString::NextInteger(int radix) {
    // Going through 32 unsigned bits drops the high half: 4294967297 gives 1.
    return static_cast<int>(static_cast<std::uint32_t>(NextInteger64(radix)));
}
