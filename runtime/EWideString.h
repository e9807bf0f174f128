// The wide string: UTF-16 text, counted in code units.
#pragma once

#include "runtime/EGenericString.h"

int WideStringCompare(const char16_t* a, const char16_t* b);
int WideStringCompareNoCase(const char16_t* a, const char16_t* b);

class EWideString : public EGenericString<char16_t> {
public:
    EWideString() = default;
    using EGenericString::EGenericString;
    EWideString(const EWideString& other) = default;
    EWideString(EWideString&& other) noexcept = default;
    // Converted from the system code page (count -1 = up to the terminator).
    EWideString(const char* text, int count = -1);

    QOR_DECLARE_CLASS(EWideString, EGenericString<char16_t>)

    EWideString& operator=(const char16_t* text);
    EWideString& operator=(const char* text);
    EWideString& operator=(const EWideString& other);
    using EGenericString::operator+;
    EWideString operator+(const EWideString& other) const;

    // The code unit at index, 0 past the end.
    char16_t GetAt(int index) const;
    void AppendChar(char16_t c) {
        if (length_ + 1 < capacity_) {
            MarkChanged();
            buffer_[length_++] = c;
            buffer_[length_] = 0;
        } else {
            AppendText(&c, 1);
        }
    }

    EWideString ParseFileDirectory() const;
    // The file name without the text from its last "." on.
    EWideString ParseFileTitle() const;

    friend EWideString operator+(const char16_t* text, const EWideString& string);
};

EWideString operator+(const char16_t* text, const EWideString& string);
