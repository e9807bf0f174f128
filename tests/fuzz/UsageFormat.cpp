// The usage-format matcher on a format and a text, split at the input's first line feed.
#include "runtime/EStreamWideString.h"
#include "runtime/EUsagePattern.h"

#include "TextFuzzing.h"

namespace {

// Searches and replacements take time in the product of the two lengths.
constexpr std::size_t kMaxMatcherInput = 4096;

void Match(const EWideString& format, const EWideString& text) {
    EStreamWideString stream(text), formatStream(format);
    EString error;
    EObjArray<EWideString> captures;
    const QORRESULT result = stream.IsMatchUsage(formatStream, error, captures);
    // A failed match must give a message result and leave the stream where it began; a successful
    // one may stop anywhere up to the end.
    if (result != QOR_SUCCESS && (!IsMessageResult(result) || stream.GetPosition() != 0))
        std::abort();
    if (stream.GetPosition() > stream.GetLength())
        std::abort();
    EWideString expanded(format);
    // Expansion runs after a failed match too, with whatever captures it left.
    stream.ExpandUsageTemplate(expanded, captures);
    for (int kind : {EUsagePattern::UsageString, EUsagePattern::UsageExpression}) {
        // Both streams are rewound because the match, and the previous kind's replacement, may
        // have moved them. FindUsage must put the text stream back itself, but the format is
        // rewound again before replacing.
        stream.SetPosition(0);
        formatStream.SetPosition(0);
        const int found = stream.FindUsage(formatStream, kind);
        if (found < -1 || found > int(stream.GetLength()) || stream.GetPosition() != 0)
            std::abort();
        formatStream.SetPosition(0);
        EWideString output;
        stream.ReplaceUsage(output, formatStream, u"<%0%>", kind);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    EWideString input;
    if (size > kMaxMatcherInput || !textfuzz::Utf8Text(data, size, &input))
        return 0;
    const int split = input.GetLength() ? input.Find(u'\n') : -1;
    if (split < 0) {
        Match(input, EWideString());
        return 0;
    }
    // The line feed goes to neither side: "ab\ncd" splits at 2 into format "ab" and text "cd".
    Match(input.Left(split), input.Middle(split + 1));
    return 0;
}
