// The narrow string: text in the system code page (UTF-8 in this port). Scans that split
// paths or look for a character step over whole multi-byte characters.
#pragma once

#include "runtime/EGenericString.h"

int StringCompare(const char* a, const char* b);
int StringCompareNoCase(const char* a, const char* b);

class EString : public EGenericString<char> {
public:
    EString() = default;
    using EGenericString::EGenericString;
    EString(const EString& other) = default;
    EString(EString&& other) noexcept = default;
    // Converted from UTF-16 (count -1 = up to the terminator).
    EString(const char16_t* text, int count = -1);

    QOR_DECLARE_CLASS(EString, EGenericString<char>)

    EString& operator=(const char* text);
    EString& operator=(const char16_t* text);
    EString& operator=(const EString& other);
    using EGenericString::operator+=;
    EString& operator+=(const EString& other);
    // count copies; a negative count repeats the reversed text.
    EString operator*(int count) const;

    int CompareNoCase(const char* text) const;
    // Removes trailing bytes up to 32.
    void TrimRight();
    void Reverse();

    // Pointers into this string's text.
    char* GetFileNamePart();
    char* GetFileExtensionPart();
    EString GetFileDirectoryPart() const;
};
