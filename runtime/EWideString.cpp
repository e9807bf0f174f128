/*
 * Wide-string operations layered on the generic string: comparisons and assignments hand over to
 * shared helpers, narrow text is converted on the way in, and the path functions cut at offsets
 * found in the text.
 */
#include "runtime/EWideString.h"

#include "runtime/ShiftJisToUnicode.h"

int WideStringCompare(const char16_t* a, const char16_t* b) {
    return CompareText(a, b, false);
}

int WideStringCompareNoCase(const char16_t* a, const char16_t* b) {
    return CompareText(a, b, true);
}

EWideString::EWideString(const char* text, int count) {
    SetConverted(text, count, ConvertMultiByteToWide);
}

EWideString& EWideString::operator=(const char16_t* text) {
    AssignText(text);
    return *this;
}

EWideString& EWideString::operator=(const char* text) {
    SetConverted(text, -1, ConvertMultiByteToWide);
    return *this;
}

EWideString& EWideString::operator=(const EWideString& other) {
    AssignFrom(other);
    return *this;
}

EWideString EWideString::operator+(const EWideString& other) const {
    EWideString sum;
    sum.SetConcatenation(buffer_, length_, other.buffer_, other.length_);
    return sum;
}

// A friend, since the left operand is a bare pointer whose length must be measured first.
EWideString operator+(const char16_t* text, const EWideString& string) {
    EWideString sum;
    sum.SetConcatenation(text, EWideString::TextLength(text), string.buffer_, string.length_);
    return sum;
}

char16_t EWideString::GetAt(int index) const {
    // The cast turns a negative index into a huge one, so a single comparison rejects both ends,
    // and an empty string never reads its buffer.
    return unsigned(index) < length_ ? buffer_[index] : 0;
}

EWideString EWideString::ParseFileDirectory() const {
    return Left(int(FileNameStart()));
}

EWideString EWideString::ParseFileTitle() const {
    const unsigned start = FileNameStart();
    // Both offsets count from the start of the whole string, so their difference is the title's
    // length: start 3 and dot 6 give 3 units.
    return Middle(int(start), int(LastDot() - start));
}
