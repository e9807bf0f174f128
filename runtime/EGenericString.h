// The common base of the narrow and the wide string: a buffer on the global heap, a
// length and a capacity. A capacity of 0 with a buffer marks text the string does not
// own: it is never freed or written, and the first change copies it into an owned buffer.
// A flag records that the text may have changed, for a reader that keeps something made
// from the text (a String's one-byte copy for searches): every change sets it, and so does
// every GetBuffer, whose pointer may write.
#pragma once

#include "runtime/QORHeap.h"
#include "runtime/QORObject.h"

#include <atomic>
#include <cstdint>

class EString;
class EWideString;
template <class T> struct StringOf;
template <> struct StringOf<char> { using type = EString; };
template <> struct StringOf<char16_t> { using type = EWideString; };

// Compares two zero-terminated texts as unsigned characters; a null text counts as empty.
// With foldCase the letters a-z compare as A-Z.
template <class T> int CompareText(const T* a, const T* b, bool foldCase);

template <class T> class EGenericString : public QORObject {
public:
    using String = typename StringOf<T>::type;

    // Whether the text may have changed since the last call (or since it was made); the
    // call clears the flag. One reader a string: a second would take the first one's news.
    bool TakeChanged() const {
        if (!changed_.load(std::memory_order_relaxed))
            return false;
        changed_.store(false, std::memory_order_relaxed);
        return true;
    }

    // Text longer than this is refused: indexes and positions are signed 32-bit.
    static constexpr unsigned kMaxCapacity = 0x7FFFFFF0u;

    EGenericString() = default;
    // Copies of a text (count < 0 = up to the terminator), capacity L + L/2 + 1.
    EGenericString(const T* text) { InitText(text, -1); }
    EGenericString(const T* text, int count) { InitText(text, count); }
    // One character, capacity 15.
    explicit EGenericString(T c) { SetText(&c, 1, 15); }
    EGenericString(EGenericString&& other) noexcept;
    // Frees through this class's FreeString: a string kept on another heap frees its
    // buffer in its own destructor.
    ~EGenericString() override;
    EGenericString& operator=(const EGenericString&) = delete;

    // Room for n characters and the terminator (n at least 1), keeping the text; an
    // outside text is copied into the new buffer. On failure the buffer becomes null.
    virtual T* AllocString(unsigned n);
    virtual void FreeString();

    // The buffer, to read or to write: the text counts as changed.
    T* GetBuffer() const {
        MarkChanged();
        return buffer_;
    }
    // The buffer to read only; null as GetBuffer.
    const T* GetText() const { return buffer_; }
    unsigned GetLength() const { return length_; }
    unsigned GetCapacity() const { return capacity_; }
    // n >= 0 sets the length, growing the buffer when n passes the capacity; n < 0
    // measures the terminated text in the buffer.
    void SetLength(int n);
    // Takes text that stays the caller's (count -1 = up to the terminator, which must
    // follow the text in either case).
    void AttachBuffer(const T* text, int count = -1);

    // Decimal text; digits > 0 writes exactly that many characters, sign included.
    static String FromInteger(int value, int digits = 0);
    // Upper-case hexadecimal; digits > 0 pads or cuts to that many.
    static String FromHex(unsigned value, int digits = 0);
    // Fixed point with digits (else 9) fraction digits; digits <= 0 drops trailing zeros.
    static String FromReal(double value, int digits = 0);

    // Positions and counts are taken unsigned: a negative start is past the end.
    String Middle(int start, int count = -1) const;
    String Left(int n) const;
    String Right(int n) const;
    // Index at or after start, or -1. The narrow form steps over multi-byte characters.
    int Find(T c, int start = 0) const;
    // 0 for a null text.
    int Find(const T* text, int start = 0) const;
    int Compare(const T* text) const;
    String operator+(const T* text) const;
    String& operator+=(const T* text);
    String ParseFileDrive() const;
    // The path resolved against this base directory.
    String OffsetFilePath(const T* path) const;

protected:
    // Relaxed: a string shared between threads is only read by them, and every reader of the
    // flag runs on the thread that changes the text.
    void MarkChanged() const { changed_.store(true, std::memory_order_relaxed); }

    // AllocString and FreeString on a given heap (null is the global heap), for strings
    // kept elsewhere.
    T* AllocStringOn(QORHEAP heap, unsigned n);
    void FreeStringOn(QORHEAP heap);

    // A copy reserves exactly the source length (at least 1).
    EGenericString(const EGenericString& other) : QORObject() {
        SetText(other.buffer_, other.length_, other.length_);
    }

    static unsigned TextLength(const T* text);
    // Capacity after growing to L characters: L + L/2 + 1.
    static std::uint64_t GrowthFor(std::uint64_t length);

    // Construction from text and a count (negative = up to the terminator).
    void InitText(const T* text, int count);
    // Assignment of a terminated text: the own buffer does nothing, null empties.
    void AssignText(const T* text);
    // Makes the text src[0, length) in a buffer of the given capacity; src may lie in
    // this string's own buffer.
    void SetText(const T* src, std::uint64_t length, std::uint64_t capacity);
    void AppendText(const T* src, std::uint64_t length);
    void Empty();
    // Copies an outside text into an owned buffer before a change in place.
    bool MakeOwned();
    bool Reserve(std::uint64_t n);

    // Converted by a system conversion (count -1 = terminated); capacity L + L/2 + 1.
    template <class S>
    void SetConverted(const S* src, int count, int (*convert)(const S*, int, T*, int)) {
        Empty();
        if (!src || count == 0 || count < -1)
            return;
        const int needed = convert(src, count, nullptr, 0);
        const unsigned length = count == -1 ? unsigned(needed - 1) : unsigned(needed);
        if (needed <= 0 || !Reserve(GrowthFor(length)))
            return;
        MarkChanged();
        convert(src, count, buffer_, needed);
        length_ = length;
        buffer_[length_] = 0;
    }
    // Assignment from a string of the same kind: an empty source keeps the owned buffer.
    void AssignFrom(const EGenericString& other);
    void SetInteger(int value, int digits);
    void SetHex(unsigned value, int digits);
    void SetReal(double value, int digits);

    // Size of the character at text[index]: whole UTF-8 sequences in narrow text.
    static unsigned StepOver(const T* text, unsigned index, unsigned length);
    void ReverseText();
    void MultiplyInto(EGenericString& result, int count) const;
    void SetConcatenation(const T* a, unsigned aLength, const T* b, unsigned bLength);

    // Path parts (separators "\\" and "/").
    unsigned FileNameStart() const;

    // Up to and including a ":" that comes before any separator; 0 when there is none.
    static unsigned DriveLength(const T* text, unsigned length);
    // The last "." of the file name; the length when there is none.
    unsigned LastDot() const;

    T* buffer_ = nullptr;
    std::uint32_t length_ = 0;
    std::uint32_t capacity_ = 0;

private:
    mutable std::atomic<bool> changed_{true};
};

extern template class EGenericString<char>;
extern template class EGenericString<char16_t>;
