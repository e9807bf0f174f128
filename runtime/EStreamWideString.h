// UTF-16 text with a read position: reads text files in the library's encodings, skips
// blanks and lines, cuts words, tokens and delimited strings, and reads numbers whose
// radix a suffix letter gives (101b, 17o, 19t, 1Fh). Derived readers change what counts as
// a word through the two character sets, and every reading operation goes through the
// virtual ones, so that an override changes them all.
#pragma once

#include "runtime/EObjArray.h"
#include "runtime/EString.h"
#include "runtime/EWideString.h"
#include "runtime/QORResult.h"

#include <cstdint>

class EUsagePattern;
class QORFileObject;

class EStreamWideString : public EWideString {
public:
    // Token kinds.
    static constexpr int kTokenWord = 0;
    static constexpr int kTokenSymbols = 1;
    static constexpr int kTokenMark = 2;

    EStreamWideString();
    EStreamWideString(const EWideString& text);
    EStreamWideString(const char16_t* text);
    // Converted from the system code page (count -1 = up to the terminator).
    EStreamWideString(const char* text, int count = -1);
    // Takes the text, the position and the symbol set; the mark set starts as the default.
    EStreamWideString(const EStreamWideString& other);

    QOR_DECLARE_CLASS(EStreamWideString, EWideString)

    // Takes the text, the position and both sets.
    EStreamWideString& operator=(const EStreamWideString& other);
    // Replaces the text; the position returns to the start, the sets stay.
    EStreamWideString& operator=(const char16_t* text);
    void SetMultiByteText(const char* text);

    // One NUL character, which reads as a blank, and the position at the start.
    virtual void ClearText();
    // The file from its position to its end, decoded as the named encoding, else as the
    // encoding a UTF-16 mark (FF FE, dropped) or DetectEncoding gives. 0, or 1 when memory
    // runs out.
    virtual int ReadTextFile(QORFileObject* file, const char* encoding = nullptr);
    // In the system code page. 0, or 1 (text unchanged) when the file gives fewer bytes
    // than its length promised or memory runs out.
    virtual int ReadMultiByteFile(QORFileObject* file);
    // As UTF-16 code units; the same results.
    virtual int ReadWideFile(QORFileObject* file);

    // Non-zero when the end is reached.
    virtual int SkipSpace();
    // Past the next CR or LF, and the other one of a CR LF or LF CR pair; non-zero when
    // the end is reached.
    virtual int SkipLine();
    virtual void SkipToSpace();
    // Up to c, which stays unread. The mode is for derived readers.
    virtual void SkipToChar(char16_t c, int mode = 0);
    virtual void SkipToken(int* kind = nullptr);
    virtual void SkipAnyToken();
    // Empty at the end.
    virtual EWideString NextWord();
    // Up to c; c itself is consumed.
    virtual EWideString NextStringUntil(char16_t c, int mode = 0);
    // kind is -1 when the end leaves no token.
    virtual EWideString NextToken(int* kind = nullptr);
    // The radix of the number at the position (2, 8, 10, 16, 0 for a plain decimal), or
    // -1 when none is there. The position stays.
    virtual int GetNumberRadix();
    // Radix 0 detects it; no number gives 0 and leaves the position. A suffix letter
    // (B H O T) is consumed. Integers wrap at 64 bits.
    virtual double NextRealNumber(int radix = 0);
    virtual std::int64_t NextInteger64(int radix = 0);
    // The low 32 bits of NextInteger64.
    virtual int NextInteger(int radix = 0);

    // The usage-format matcher (runtime/EUsagePattern.cpp). The format is another stream
    // at the format's start; failures are message addresses, in the error string when
    // one is given. A failed match leaves the position where it was.
    // Null on a match, the position then after it; captures are cleared first.
    virtual QORRESULT IsMatchUsage(EStreamWideString& format, EString& error,
                                   EObjArray<EWideString>& captures);
    // The first position from here where the pattern's first element matches, or -1.
    // kind (5 or 6) steps the search by character or by token, as the wildcards do.
    virtual int FindUsage(EStreamWideString& format, int kind);
    // The text from the position on, every match replaced by the template expanded with
    // its captures.
    virtual QORRESULT ReplaceUsage(EWideString& output, EStreamWideString& format,
                                   const char16_t* replacement, int kind);
    // Each %n% becomes capture n; other numbers become nothing.
    virtual QORRESULT ExpandUsageTemplate(EWideString& text, EObjArray<EWideString>& captures);
    virtual QORRESULT MatchUsageElement(EUsagePattern* node, EString* error,
                                        EObjArray<EWideString>* captures);
    virtual QORRESULT MatchUsageList(EUsagePattern* node, int first, EString* error,
                                     EObjArray<EWideString>* captures);
    virtual int FindUsageList(EUsagePattern* list, int index, int kind);
    virtual int FindUsageElement(EUsagePattern* node, int kind);
    // Appends the compiled format to node; 0, or 1 with the message in error.
    virtual int ParseUsageFormat(EUsagePattern* node, EStreamWideString& format, EString& error);

    // After blanks: the character at the position when it is in `accepted` (consumed),
    // else 0.
    char16_t NextNeedChar(const char16_t* accepted);
    // True, with the token consumed, when the next token is `text`.
    bool CompareNextToken(const char16_t* text);

    unsigned GetPosition() const { return position_; }
    void SetPosition(unsigned position) { position_ = position; }
    // The character at the position, 0 at the end.
    char16_t Peek() const { return position_ < length_ ? buffer_[position_] : 0; }
    bool AtEnd() const { return position_ >= length_; }
    // ASCII characters only: codes of 128 and above are in neither set.
    bool IsSymbol(char16_t c) const { return c < 128 && (SymbolSet[c >> 5] >> (c & 31) & 1); }
    bool IsMark(char16_t c) const { return c < 128 && (MarkSet[c >> 5] >> (c & 31) & 1); }
    void SetDefaultSymbols();
    void SetDefaultMarks();

    // Bit (c mod 32) of word (c div 32) for each ASCII code c in the set.
    std::uint32_t SymbolSet[4];
    std::uint32_t MarkSet[4];

protected:
    std::uint32_t position_ = 0;
};
