// The String's searching members on a text and a search text, split at the input's first
// line feed: Find agrees with a plain search, Replace and Separate agree with each other,
// and the tokenizing members end.
#include "script/runtime/environment/LibraryEnvironment.h"
#include "script/runtime/values/ZUNArray.h"
#include "script/runtime/machine/ZUNContext.h"
#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/values/ZUNString.h"

#include "TextFuzzing.h"

#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

namespace {

// Searches take time in the product of the two lengths.
constexpr std::size_t kMaxInput = 8192;

std::u16string_view View(const EWideString& text) {
    return text.GetBuffer() ? std::u16string_view(text.GetBuffer(), text.GetLength())
                            : std::u16string_view();
}

// Element 0 of the list is a reference to the String itself, and the arguments follow it. The
// result is popped from the context's stack, so calls leave none behind, and the caller owns it.
std::unique_ptr<ZUNObject> Call(ZUNContext& context, ZUNString& self, const char16_t* name,
                                const std::vector<ZUNObject*>& arguments) {
    EObjArray<ZUNObject> list;
    list.Add(new ZUNReference(&self));
    for (ZUNObject* argument : arguments)
        list.Add(argument);
    int function = -1;
    if (self.QueryMemberFunction(&context, &function, name) ||
        self.CallMemberFunction(&context, function, &list))
        std::abort();
    return std::unique_ptr<ZUNObject>(context.stack.PopObject());
}

ZUNString* NewString(std::u16string_view units) {
    auto* string = new ZUNString;
    // An empty view skips the append and leaves the new String's text untouched.
    if (!units.empty() && !string->text.AppendUnits(units.data(), unsigned(units.size())))
        std::abort();
    return string;
}

void CheckFind(ZUNContext& context, ZUNString& text, std::u16string_view sought) {
    auto found = Call(context, text, u"Find", {NewString(sought)});
    const std::u16string_view units = View(text.text);
    // An empty text must answer -1 even for an empty search, where a plain find would give 0.
    const std::size_t plain = units.empty() ? std::u16string_view::npos : units.find(sought);
    const std::int64_t expected = plain == std::u16string_view::npos ? -1 : std::int64_t(plain);
    if (static_cast<ZUNInteger*>(found.get())->value != expected)
        std::abort();
}

// The pieces joined by the replacement are the replaced text.
void CheckReplaceAndSeparate(ZUNContext& context, ZUNString& text, std::u16string_view sought) {
    auto replaced = Call(context, text, u"Replace", {NewString(sought), NewString(u"<>")});
    ZUNArray pieces;
    // The pieces come back through the reference to the local array; the call's own result is
    // dropped.
    Call(context, text, u"Separate", {new ZUNReference(&pieces), NewString(sought)});
    std::u16string joined;
    for (unsigned i = 0; i < pieces.elements.GetCount(); ++i) {
        // With "," sought, "a,b,c" gives three pieces, joined as "a<>b<>c", which Replace must
        // also produce. An empty search text still runs both members, but their results are not
        // compared.
        if (i && !sought.empty())
            joined += u"<>";
        joined += View(static_cast<ZUNString*>(pieces.elements.GetAt(i))->text);
    }
    if (!sought.empty() && joined != View(static_cast<ZUNString*>(replaced.get())->text))
        std::abort();
}

void ReadAllTokens(ZUNContext& context, ZUNString& text) {
    // A text of n units allows n + 1 calls. For "ab", two calls may move the position and the
    // third must leave it unchanged; if all three move it, the run aborts.
    for (unsigned steps = 0; steps <= text.text.GetLength(); ++steps) {
        const unsigned before = text.text.GetPosition();
        Call(context, text, u"NextToken", {});
        if (text.text.GetPosition() == before)
            return;
    }
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Built once per process; a nonzero result makes each run return before any check.
    static const int built = BuildMemberNameTables(g_MemberNameRegistry);
    EWideString input;
    if (built != 0 || size > kMaxInput || !textfuzz::Utf8Text(data, size, &input))
        return 0;
    const std::u16string_view units = View(input);
    const std::size_t split = units.find(u'\n');
    const std::u16string_view body = split == units.npos ? units : units.substr(0, split);
    // Only the first line feed splits: "abc\nb\nc" gives the text "abc" and the search "b\nc".
    // Without one, the whole input is the text and the search is empty.
    const std::u16string_view sought = split == units.npos ? u"" : units.substr(split + 1);
    ZUNContext context;
    std::unique_ptr<ZUNString> text(NewString(body));
    CheckFind(context, *text, sought);
    CheckReplaceAndSeparate(context, *text, sought);
    // The checks share one String, and this one moves its position, so it comes last.
    ReadAllTokens(context, *text);
    return 0;
}
