/*
 * Gives narrow strings their conversions from UTF-16, comparisons and path parts, leaving storage
 * to the generic base. Methods that change the text or hand out a writable pointer call
 * MarkChanged first.
 */
#include "runtime/EString.h"

#include "runtime/ShiftJisToUnicode.h"

#include <algorithm>

int StringCompare(const char* a, const char* b) {
    return CompareText(a, b, false);
}

int StringCompareNoCase(const char* a, const char* b) {
    return CompareText(a, b, true);
}

EString::EString(const char16_t* text, int count) {
    SetConverted(text, count, ConvertWideToMultiByte);
}

EString& EString::operator=(const char* text) {
    AssignText(text);
    return *this;
}

EString& EString::operator=(const char16_t* text) {
    SetConverted(text, -1, ConvertWideToMultiByte);
    return *this;
}

EString& EString::operator=(const EString& other) {
    AssignFrom(other);
    return *this;
}

EString& EString::operator+=(const EString& other) {
    AppendText(other.buffer_, other.length_);
    return *this;
}

EString EString::operator*(int count) const {
    EString result;
    MultiplyInto(result, count);
    return result;
}

int EString::CompareNoCase(const char* text) const {
    return StringCompareNoCase(buffer_, text);
}

void EString::TrimRight() {
    unsigned length = length_;
    // The cast matters where char is signed: bytes from 128 up, as in UTF-8 text, would compare as
    // negative and be trimmed.
    while (length && static_cast<unsigned char>(buffer_[length - 1]) <= 32)
        --length;
    // With nothing to trim the buffer is left alone; if MakeOwned fails the text stays as it was.
    if (length == length_ || !MakeOwned())
        return;
    MarkChanged();
    length_ = length;
    buffer_[length_] = 0;
}

void EString::Reverse() {
    ReverseText();
}

char* EString::GetFileNamePart() {
    if (!buffer_ && !AllocString(16))
        return nullptr;
    // A pointer that may write.
    MarkChanged();
    return buffer_ + FileNameStart();
}

char* EString::GetFileExtensionPart() {
    // Called for its effects, the allocation and the change mark.
    if (!GetFileNamePart())
        return nullptr;
    const unsigned dot = LastDot();
    // For a.txt the dot is at 1 and the result points at txt; without a dot it points at the end.
    return buffer_ + (dot < length_ ? dot + 1 : length_);
}

EString EString::GetFileDirectoryPart() const {
    return Left(int(FileNameStart()));
}
