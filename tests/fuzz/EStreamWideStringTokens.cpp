/*
 * Walks any text by tokens, then by lines and words, then by quotes, aborting if a token is empty,
 * fails to advance or runs past the end.
 */
#include "runtime/EStreamWideString.h"

#include "TextFuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    EWideString text;
    if (!textfuzz::Utf8Text(data, size, &text))
        return 0;
    EStreamWideString stream(text);
    // Every token takes at least one character, and the tokens end with the text.
    for (int kind = 0;;) {
        const unsigned before = stream.GetPosition();
        const EWideString token = stream.NextToken(&kind);
        // A negative kind marks the end, so the checks below do not apply to it.
        if (kind < 0)
            break;
        if (stream.GetPosition() <= before || token.GetLength() == 0 ||
            stream.GetPosition() > stream.GetLength())
            std::abort();
        // The answers are ignored; these calls mix other reads in between tokens.
        stream.CompareNextToken(u"(");
        stream.NextNeedChar(u";,");
    }
    stream.SetPosition(0);
    while (!stream.SkipLine())
        stream.NextWord();
    stream.SetPosition(0);
    while (!stream.AtEnd())
        stream.NextStringUntil(u'"');
    return 0;
}
