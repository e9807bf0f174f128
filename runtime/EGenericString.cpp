/*
 * Implements the text operations shared by the byte and UTF-16 strings, over a buffer in one of
 * three states: none, borrowed (capacity_ is 0) or owned (capacity_ above 0, with one more unit
 * for the closing zero). Growth passes through Reserve to AllocStringOn, which also turns borrowed
 * text into an owned copy, so writers must go that way or through MakeOwned before touching the
 * buffer. A length beyond kMaxCapacity generally leaves the text as it was, whereas a refusal by
 * the heap empties it. Methods that return a new string build it with SetText or SetConcatenation.
 */
#include "runtime/EGenericString.h"
#include "runtime/QORHeap.h"

#include "runtime/EString.h"
#include "runtime/EWideString.h"

#include "runtime/ShiftJisToUnicode.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace {

template <class T> bool IsSeparator(T c) {
    return c == T('\\') || c == T('/');
}

// Folds only the 26 ASCII letters, so 'a' (97) becomes 65. The value is made unsigned first, which
// keeps bytes above 127 from turning negative.
template <class T> unsigned FoldCase(T c) {
    unsigned u = static_cast<std::make_unsigned_t<T>>(c);
    return u >= 'a' && u <= 'z' ? u - ('a' - 'A') : u;
}

} // namespace

// Orders by unsigned units up to the closing zero. Null and empty count as equal, and both come
// before any other text.
template <class T> int CompareText(const T* a, const T* b, bool foldCase) {
    if (!a || !b) {
        const bool aEmpty = !a || !*a, bEmpty = !b || !*b;
        return aEmpty == bEmpty ? 0 : aEmpty ? -1 : 1;
    }
    for (;; ++a, ++b) {
        unsigned ca = static_cast<std::make_unsigned_t<T>>(*a);
        unsigned cb = static_cast<std::make_unsigned_t<T>>(*b);
        if (foldCase) {
            ca = FoldCase(*a);
            cb = FoldCase(*b);
        }
        // The test for zero is needed only when both texts end together. If one ends earlier its
        // zero already differs, which puts the shorter text first.
        if (ca != cb || ca == 0)
            return static_cast<int>(ca) - static_cast<int>(cb);
    }
}

// The template's body is visible only in this source file, so the forms other files link to must
// be instantiated here.
template int CompareText<char>(const char*, const char*, bool);
template int CompareText<char16_t>(const char16_t*, const char16_t*, bool);

template <class T>
EGenericString<T>::EGenericString(EGenericString&& other) noexcept
    : buffer_(other.buffer_), length_(other.length_), capacity_(other.capacity_) {
    // The source gives up its buffer, owned or borrowed, so its destructor has nothing to free.
    other.buffer_ = nullptr;
    other.length_ = other.capacity_ = 0;
    other.MarkChanged();
}

template <class T> EGenericString<T>::~EGenericString() {
    FreeString();
}

template <class T> T* EGenericString<T>::AllocString(unsigned n) {
    return AllocStringOn(nullptr, n);
}

// Makes the buffer exactly n units plus the closing zero, smaller as well as larger, and cuts the
// text to n when it is longer. Failure, including n above kMaxCapacity, leaves the string empty
// and returns null.
template <class T> T* EGenericString<T>::AllocStringOn(QORHEAP heap, unsigned n) {
    // A capacity of 0 would mark the new buffer as borrowed, and it would then not be freed.
    n = std::max(n, 1u);
    MarkChanged();
    T* buffer = nullptr;
    if (n <= kMaxCapacity) {
        const unsigned bytes = (n + 1) * sizeof(T);
        if (!buffer_) {
            buffer = static_cast<T*>(qorHeapAllocate(heap, bytes, 0));
            length_ = 0;
        } else if (capacity_ == 0) {
            // Borrowed memory belongs to someone else: its text is copied, and it is neither
            // reallocated nor freed.
            buffer = static_cast<T*>(qorHeapAllocate(heap, bytes, 0));
            length_ = std::min(length_, n);
            if (buffer)
                std::memcpy(buffer, buffer_, length_ * sizeof(T));
        } else {
            buffer = static_cast<T*>(qorHeapReallocate(heap, buffer_, bytes, 0));
            length_ = std::min(length_, n);
        }
    }
    if (!buffer) {
        // The old buffer stays valid when the heap refuses to grow it: release it.
        if (capacity_)
            qorHeapFree(heap, buffer_, 0);
        buffer_ = nullptr;
        length_ = capacity_ = 0;
        return nullptr;
    }
    buffer_ = buffer;
    capacity_ = n;
    buffer_[length_] = 0;
    return buffer_;
}

template <class T> void EGenericString<T>::FreeString() {
    FreeStringOn(nullptr);
}

template <class T> void EGenericString<T>::FreeStringOn(QORHEAP heap) {
    MarkChanged();
    // Borrowed text is only let go of, not freed.
    if (capacity_)
        qorHeapFree(heap, buffer_, 0);
    buffer_ = nullptr;
    length_ = capacity_ = 0;
}

// Borrows the text without copying, so the caller must keep it alive until the string lets go of
// it or takes a copy. With a count of 0 or more no closing zero is needed; a negative count
// measures up to one.
template <class T> void EGenericString<T>::AttachBuffer(const T* text, int count) {
    FreeString();
    if (!text)
        return;
    const std::uint64_t length = count < 0 ? TextLength(text) : unsigned(count);
    if (length > kMaxCapacity)
        return;
    MarkChanged();
    // Casting const away holds only while every writer takes an owned copy first. capacity_ stays
    // 0 to say so.
    buffer_ = const_cast<T*>(text);
    length_ = static_cast<std::uint32_t>(length);
}

template <class T> unsigned EGenericString<T>::TextLength(const T* text) {
    if (!text)
        return 0;
    const std::size_t length = std::char_traits<T>::length(text);
    return length < 0xFFFFFFFFu ? unsigned(length) : 0xFFFFFFFFu;
}

// Adds half again so that repeated appends do not reallocate each time: 10 gives 10 + 5 + 1 = 16.
// Near the limit the result is cut to kMaxCapacity, but a length already beyond it stays too
// large, so that Reserve refuses it.
template <class T> std::uint64_t EGenericString<T>::GrowthFor(std::uint64_t length) {
    const std::uint64_t capacity = length + length / 2 + 1;
    return capacity > kMaxCapacity && length <= kMaxCapacity ? kMaxCapacity : capacity;
}

// Checks the limit before AllocString, which would drop the text for a size too large. It sets the
// capacity to n rather than merely ensuring it, so a smaller n shrinks the buffer.
template <class T> bool EGenericString<T>::Reserve(std::uint64_t n) {
    return n <= kMaxCapacity && AllocString(static_cast<unsigned>(n));
}

template <class T>
void EGenericString<T>::SetText(const T* src, std::uint64_t length, std::uint64_t capacity) {
    if (length > kMaxCapacity)
        return;
    capacity = std::max(capacity, length);
    MarkChanged();
    // Reallocation may move or cut the buffer that src points into. For "abcdef" with src at 2 and
    // length 3, "cde" is moved to the front and survives as the part that is kept. Borrowed text
    // needs no such care, since Reserve does not free it.
    if (capacity_ && src >= buffer_ && src <= buffer_ + length_) {
        // Text of the owned buffer itself: move it to the front before reallocating.
        std::memmove(buffer_, src, length * sizeof(T));
        length_ = static_cast<std::uint32_t>(length);
        if (!Reserve(capacity))
            return;
    } else {
        if (!Reserve(capacity))
            return;
        if (length)
            std::memcpy(buffer_, src, length * sizeof(T));
    }
    length_ = static_cast<std::uint32_t>(length);
    buffer_[length_] = 0;
}

template <class T> void EGenericString<T>::AppendText(const T* src, std::uint64_t length) {
    const std::uint64_t total = length_ + length;
    if (total > kMaxCapacity)
        return;
    MarkChanged();
    // Also true whenever capacity_ is 0, so borrowed text is copied before it is written to.
    // Filling the buffer exactly already grows it: a total of 10 in a capacity of 10 asks for 16.
    if (total >= capacity_) {
        // Text appended from the string itself is remembered as an offset, because the pointer
        // goes stale when the buffer moves.
        const bool own = capacity_ && src >= buffer_ && src <= buffer_ + length_;
        const std::size_t offset = own ? std::size_t(src - buffer_) : 0;
        if (!Reserve(GrowthFor(total)))
            return;
        if (own)
            src = buffer_ + offset;
    }
    if (length)
        std::memcpy(buffer_ + length_, src, length * sizeof(T));
    length_ = static_cast<std::uint32_t>(total);
    buffer_[length_] = 0;
}

// An owned buffer is kept for reuse. A borrowed one is dropped instead, as writing the zero would
// alter someone else's text.
template <class T> void EGenericString<T>::Empty() {
    MarkChanged();
    if (capacity_) {
        length_ = 0;
        buffer_[0] = 0;
    } else {
        buffer_ = nullptr;
        length_ = 0;
    }
}

// To be called before writing in place. A string without a buffer gets one too, of a single unit.
template <class T> bool EGenericString<T>::MakeOwned() {
    return capacity_ || AllocString(length_);
}

template <class T> void EGenericString<T>::SetLength(int n) {
    MarkChanged();
    if (n < 0) {
        if (!buffer_ || !MakeOwned())
            return;
        // A negative length means the text was written into the buffer directly: it is measured
        // again up to the first zero, or to the full capacity if there is none.
        length_ = unsigned(std::find(buffer_, buffer_ + capacity_, T(0)) - buffer_);
        buffer_[length_] = 0;
        return;
    }
    if (unsigned(n) > capacity_) {
        // Growing past the buffer: what the old buffer did not hold reads as zero characters.
        const unsigned held = capacity_ ? capacity_ + 1 : length_;
        if (!Reserve(unsigned(n)))
            return;
        if (held < unsigned(n))
            std::fill(buffer_ + held, buffer_ + n, T(0));
    } else if (!MakeOwned()) {
        return;
    }
    length_ = unsigned(n);
    buffer_[length_] = 0;
}

template <class T> auto EGenericString<T>::FromInteger(int value, int digits) -> String {
    String text;
    text.SetInteger(value, digits);
    return text;
}

template <class T> auto EGenericString<T>::FromHex(unsigned value, int digits) -> String {
    String text;
    text.SetHex(value, digits);
    return text;
}

template <class T> auto EGenericString<T>::FromReal(double value, int digits) -> String {
    String text;
    text.SetReal(value, digits);
    return text;
}

// A positive digits is the full width, sign included, padded with zeros: -42 with 5 gives "-0042".
// A width too small drops the leading digits, so 1234 with 2 gives "34". With 0 or less as many
// digits are used as the value needs.
template <class T> void EGenericString<T>::SetInteger(int value, int digits) {
    if (!Reserve(std::max(digits, 32)))
        return;
    MarkChanged();
    // 64 bits, so that the most negative value has a magnitude.
    std::uint64_t magnitude = value < 0 ? std::uint64_t(-std::int64_t(value)) : unsigned(value);
    unsigned length = 0;
    if (value < 0)
        buffer_[length++] = T('-');
    unsigned count = 1;
    if (digits > 0)
        count = unsigned(digits) - length;
    else
        for (std::uint64_t rest = magnitude / 10; rest; rest /= 10)
            ++count;
    // Digits come out lowest first, so they are placed from the right.
    for (unsigned i = count; i > 0; --i) {
        buffer_[length + i - 1] = T('0' + magnitude % 10);
        magnitude /= 10;
    }
    length_ = length + count;
    buffer_[length_] = 0;
}

// Keeps the lowest digits when the width is too small: 255 gives "00FF" with 4, "FF" with 0 and
// "F" with 1.
template <class T> void EGenericString<T>::SetHex(unsigned value, int digits) {
    unsigned count = 1;
    if (digits > 0)
        count = unsigned(digits);
    else
        for (unsigned rest = value >> 4; rest; rest >>= 4)
            ++count;
    if (!Reserve(GrowthFor(count)))
        return;
    MarkChanged();
    for (unsigned i = count; i > 0; --i) {
        buffer_[i - 1] = T("0123456789ABCDEF"[value & 15]);
        value >>= 4;
    }
    length_ = count;
    buffer_[length_] = 0;
}

template <class T> void EGenericString<T>::SetReal(double value, int digits) {
    // Sign, 19 integer digits, the point and at most 18 fraction digits.
    char text[48];
    unsigned length = 0;
    if (value < 0) {
        text[length++] = '-';
        value = -value;
    }
    const int precision = digits > 0 ? std::min(digits, 18) : 9;
    std::uint64_t scale = 1;
    for (int i = 0; i < precision; ++i)
        scale *= 10;
    // Rounded to the precision first, so that 2.9999999999 gives 3. When the scaled value
    // passes 64 bits the integer part is taken as it is and the fraction rounded alone.
    constexpr double kTwo63 = 9223372036854775808.0;
    // For 2.999 and 2 decimals, scale is 100 and scaled is 299.9 + 0.5 = 300.4, so whole becomes
    // 300 / 100 = 3.
    const double scaled = value * double(scale) + 0.5;
    std::uint64_t whole;
    if (scaled < kTwo63)
        whole = std::uint64_t(scaled) / scale;
    else if (value < kTwo63)
        whole = std::uint64_t(value);
    else
        whole = ~std::uint64_t(0); // beyond 64 bits, or not a number
    std::uint64_t fraction = 0;
    if (whole != ~std::uint64_t(0)) {
        // When whole was rounded up the difference is negative: (2.999 - 3) * 100 + 0.5 is about
        // 0.4, which leaves a fraction of 0. A sum below zero is held at 0, since converting a
        // negative number to an unsigned type is undefined.
        const double rest = (value - double(whole)) * double(scale) + 0.5;
        fraction = rest > 0 ? std::uint64_t(rest) : 0;
        // The fraction can round up to a full unit, which is carried into the integer part.
        if (fraction >= scale) {
            ++whole;
            fraction -= scale;
        }
    }
    // Values that cannot be shown are written as "0.0", after the sign if there is one.
    if (whole == ~std::uint64_t(0) || whole >= std::uint64_t(kTwo63)) {
        std::memcpy(text + length, "0.0", 3);
        length += 3;
    } else {
        char digitsOfWhole[20];
        unsigned count = 0;
        // Digits are gathered lowest first and copied back in reverse. The loop runs at least once
        // so that 0 still yields a digit.
        do {
            digitsOfWhole[count++] = char('0' + whole % 10);
            whole /= 10;
        } while (whole);
        while (count)
            text[length++] = digitsOfWhole[--count];
        text[length++] = '.';
        for (int i = 0; i < precision; ++i) {
            if (digits <= 0 && fraction == 0)
                break;
            // Scale walks down to the place of the next digit: a fraction of 50 with scale 100
            // gives 50 / 10 = 5, then 0 / 1 = 0.
            scale /= 10;
            text[length++] = char('0' + fraction / scale);
            fraction %= scale;
        }
    }
    if (!Reserve(std::max(32u, length)))
        return;
    MarkChanged();
    for (unsigned i = 0; i < length; ++i)
        buffer_[i] = T(static_cast<unsigned char>(text[i]));
    length_ = length;
    buffer_[length_] = 0;
}

// Length in units of the character at index: byte strings are read as UTF-8, UTF-16 goes one unit
// at a time. The loops built on it end only if it returns at least 1.
template <class T>
unsigned EGenericString<T>::StepOver(const T* text, unsigned index, unsigned length) {
    if constexpr (sizeof(T) == 1) {
        char32_t c;
        return DecodeUtf8(reinterpret_cast<const unsigned char*>(text) + index, length - index, &c);
    } else {
        return 1;
    }
}

// Looks only at the first unit of each character, so start must not lie inside one. A negative
// start becomes a huge unsigned number and finds nothing.
template <class T> int EGenericString<T>::Find(T c, int start) const {
    for (unsigned i = unsigned(start); i < length_; i += StepOver(buffer_, i, length_))
        if (buffer_[i] == c)
            return int(i);
    return -1;
}

// Null is found at 0 and an empty text at start, provided start is inside the string. This search
// goes unit by unit, not by characters.
template <class T> int EGenericString<T>::Find(const T* text, int start) const {
    if (!text)
        return 0;
    if (unsigned(start) >= length_)
        return -1;
    const unsigned length = TextLength(text);
    // Testing the remaining length first keeps the comparison inside the string. The subtraction
    // cannot wrap, because i does not pass length_.
    for (unsigned i = unsigned(start); length <= length_ - i; ++i)
        if (std::char_traits<T>::compare(buffer_ + i, text, length) == 0)
            return int(i);
    return -1;
}

// Goes by length_ on this side and by the closing zero on the other, so borrowed text without a
// zero can be compared. An empty string equals both null and "".
template <class T> int EGenericString<T>::Compare(const T* text) const {
    using U = std::make_unsigned_t<T>;
    if (length_ == 0)
        return text ? -int(U(text[0])) : 0;
    if (!text)
        return U(buffer_[0]);
    for (unsigned i = 0; i < length_; ++i) {
        if (buffer_[i] != text[i])
            return int(U(buffer_[i])) - int(U(text[i]));
        if (!text[i])
            return 1; // the argument ended at a zero held inside this string, which goes on
    }
    // All of this string matched, so the argument's next unit decides: "ab" against "abc" gives
    // -99, against "ab" 0.
    return -int(U(text[length_]));
}

template <class T> void EGenericString<T>::ReverseText() {
    if (!length_ || !MakeOwned())
        return;
    MarkChanged();
    // Reversing each multi-byte character first keeps it in order after the whole turn.
    for (unsigned i = 0, step; i < length_; i += step) {
        // In UTF-8, "aé" is 61 C3 A9. This pass makes it 61 A9 C3, and the full turn then gives C3
        // A9 61, which is "éa".
        step = StepOver(buffer_, i, length_);
        std::reverse(buffer_ + i, buffer_ + i + step);
    }
    std::reverse(buffer_, buffer_ + length_);
}

// A negative count repeats the reversed text: "ab" times -3 gives "bababa". A count of 0 or a
// total over the limit leaves result as it was.
template <class T> void EGenericString<T>::MultiplyInto(EGenericString& result, int count) const {
    // Widened before negating, since the most negative int has no positive counterpart. The
    // product below still fits 64 bits: at most 2^31 copies of fewer than 2^32 units.
    const std::uint64_t copies = count < 0 ? std::uint64_t(-std::int64_t(count)) : unsigned(count);
    const std::uint64_t total = copies * length_;
    if (copies == 0 || total > kMaxCapacity || !result.Reserve(std::max<std::uint64_t>(total, 1)))
        return;
    result.MarkChanged();
    if (length_)
        std::memcpy(result.buffer_, buffer_, length_ * sizeof(T));
    // The length covers a single copy for now, so that ReverseText turns just that one before it
    // is repeated.
    result.length_ = length_;
    if (count < 0)
        result.ReverseText();
    // An empty text stays empty however many copies are asked for.
    for (std::uint64_t i = 1; length_ && i < copies; ++i)
        std::memcpy(result.buffer_ + i * length_, result.buffer_, length_ * sizeof(T));
    result.length_ = static_cast<std::uint32_t>(total);
    result.buffer_[total] = 0;
}

// Neither part may lie in this string's own buffer, which Reserve can move and the first copy
// overwrites. Callers here use a fresh string.
template <class T>
void EGenericString<T>::SetConcatenation(const T* a, unsigned aLength, const T* b,
                                         unsigned bLength) {
    const std::uint64_t total = std::uint64_t(aLength) + bLength;
    if (total > kMaxCapacity || !Reserve(total))
        return;
    MarkChanged();
    if (aLength)
        std::memcpy(buffer_, a, aLength * sizeof(T));
    if (bLength)
        std::memcpy(buffer_ + aLength, b, bLength * sizeof(T));
    length_ = static_cast<std::uint32_t>(total);
    buffer_[length_] = 0;
}

template <class T> auto EGenericString<T>::Middle(int start, int count) const -> String {
    String part;
    if (unsigned(start) >= length_)
        return part;
    const unsigned available = length_ - unsigned(start);
    // A count of -1 turns into the largest unsigned number and so means the rest: for "abcdef",
    // (2, 3) gives "cde" and (4, -1) gives "ef".
    const unsigned n = std::min(unsigned(count), available);
    part.SetText(buffer_ + start, n, GrowthFor(n));
    return part;
}

// As unsigned, a negative n exceeds any length and yields the whole text; Right treats it the same
// way.
template <class T> auto EGenericString<T>::Left(int n) const -> String {
    return Middle(0, unsigned(n) >= length_ ? -1 : n);
}

template <class T> auto EGenericString<T>::Right(int n) const -> String {
    // Right(2) of "abcdef" becomes Middle(4, -1), which is "ef".
    return Middle(unsigned(n) >= length_ ? 0 : int(length_ - unsigned(n)), -1);
}

template <class T> auto EGenericString<T>::operator+(const T* text) const -> String {
    String sum;
    sum.SetConcatenation(buffer_, length_, text, TextLength(text));
    return sum;
}

// The text may be part of this very string, since AppendText allows for that.
template <class T> auto EGenericString<T>::operator+=(const T* text) -> String& {
    AppendText(text, TextLength(text));
    return static_cast<String&>(*this);
}

// Null leaves the string as it is, whereas AssignText empties it.
template <class T> void EGenericString<T>::InitText(const T* text, int count) {
    const unsigned length = count < 0 ? TextLength(text) : unsigned(count);
    if (text)
        SetText(text, length, GrowthFor(length));
}

template <class T> void EGenericString<T>::AssignText(const T* text) {
    // Assigning the string's own buffer to itself is skipped as nothing would change.
    if (!text)
        Empty();
    else if (text != buffer_)
        InitText(text, -1);
}

template <class T> void EGenericString<T>::AssignFrom(const EGenericString& other) {
    if (&other == this)
        return;
    if (other.length_ == 0)
        Empty();
    else
        SetText(other.buffer_, other.length_, std::uint64_t(other.length_) + 1);
}

// Index just after the last separator, 7 for "C:\dir\a.txt" and 0 when there is none. Stepping by
// characters keeps bytes inside a longer one from being examined.
template <class T> unsigned EGenericString<T>::FileNameStart() const {
    unsigned start = 0;
    for (unsigned i = 0; i < length_; i += StepOver(buffer_, i, length_))
        if (IsSeparator(buffer_[i]))
            start = i + 1;
    return start;
}

// Searches the file name only, so the dot in "a.b\c" does not count and the result is length_, 5,
// meaning none.
template <class T> unsigned EGenericString<T>::LastDot() const {
    unsigned dot = length_;
    for (unsigned i = FileNameStart(); i < length_; i += StepOver(buffer_, i, length_))
        if (buffer_[i] == T('.'))
            dot = i;
    return dot;
}

// Counts the colon in: "C:\x" gives 2. A separator met first means there is no drive, so "dir\x:y"
// gives 0. Names longer than one letter are accepted as well.
template <class T> unsigned EGenericString<T>::DriveLength(const T* text, unsigned length) {
    for (unsigned i = 0; i < length; i += StepOver(text, i, length)) {
        if (IsSeparator(text[i]))
            return 0;
        if (text[i] == T(':'))
            return i + 1;
    }
    return 0;
}

template <class T> auto EGenericString<T>::ParseFileDrive() const -> String {
    String drive;
    drive.SetText(buffer_, DriveLength(buffer_, length_), GrowthFor(DriveLength(buffer_, length_)));
    return drive;
}

// Resolves path against this string as the base directory. From "C:\a", "b" gives "C:\a\b", "\b"
// keeps only the drive and gives "C:\b", and "D:b" is taken unchanged. An empty path returns the
// base.
template <class T> auto EGenericString<T>::OffsetFilePath(const T* path) const -> String {
    String result;
    const unsigned length = TextLength(path);
    if (length == 0) {
        result.SetText(buffer_, length_, GrowthFor(length_));
    } else if (IsSeparator(path[0])) {
        result.SetConcatenation(buffer_, DriveLength(buffer_, length_), path, length);
    } else if (DriveLength(path, length)) {
        // A drive before the first separator makes the path absolute already.
        result.SetText(path, length, GrowthFor(length));
    } else {
        // Room for the separator and the path is reserved at once, so the appends below do not
        // reallocate.
        result.SetText(buffer_, length_, GrowthFor(std::uint64_t(length_) + 1 + length));
        // An empty base gets no separator, which would turn a relative path into one from the
        // root.
        if (length_ && !IsSeparator(buffer_[length_ - 1])) {
            const T separator[] = {T('\\'), 0};
            result.AppendText(separator, 1);
        }
        result.AppendText(path, length);
    }
    return result;
}

// Stands at the end because explicit instantiation covers only the members defined before it.
template class EGenericString<char>;
template class EGenericString<char16_t>;
