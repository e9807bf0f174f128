/*
 * Decodes the input to UTF-16 and drives one stream over it, rewinding before each search and each
 * later pass. It searches for closing characters under several flags, then walks group by group,
 * then reads tokens until their kind turns negative.
 */
#include "script/runtime/object/ZUNSourceStream.h"

#include "TextFuzzing.h"

#include <cstdlib>

// Every skip ends inside the text, and a group or token always moves on.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    EWideString text;
    if (!textfuzz::Utf8Text(data, size, &text))
        return 0;
    ZUNSourceStream stream(text.GetBuffer());
    const unsigned length = stream.GetLength();
    for (char16_t target : {u')', u']', u'"', u'\''}) {
        for (int flags : {0, ZUN_SKIP_RAW_SINGLE_QUOTE, ZUN_SKIP_PLAIN}) {
            stream.SetPosition(0);
            stream.SkipToChar(target, flags);
            // Position equal to length means not found, so Peek is compared only before the end.
            if (stream.GetPosition() > length ||
                (stream.GetPosition() < length && stream.Peek() != target))
                std::abort();
        }
    }
    stream.SetPosition(0);
    while (!stream.SkipSpace()) {
        const unsigned before = stream.GetPosition();
        stream.SkipGroup(0);
        if (stream.GetPosition() <= before || stream.GetPosition() > length)
            std::abort();
    }
    stream.SetPosition(0);
    for (int kind = 0; kind >= 0;)
        stream.NextToken(&kind);
    return 0;
}
