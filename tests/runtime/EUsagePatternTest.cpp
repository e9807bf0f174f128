/*
 * Compiles usage formats into pattern trees and runs them against text by matching, finding and
 * replacing. A format is parsed into nodes under a root, a match collects the text of the format's
 * groups as captures, and a replacement puts those captures into a template. Failures come back in
 * different ways: parsing gives a nonzero number and fills an error string, while matching and
 * replacing return a QORRESULT that may itself be a pointer to the message.
 */
#include "runtime/EUsagePattern.h"

#include "runtime/EStreamWideString.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string Narrow(const EWideString& text) {
    EString narrow(text.GetBuffer() ? text.GetBuffer() : u"", int(text.GetLength()));
    return std::string(narrow.GetBuffer() ? narrow.GetBuffer() : "", narrow.GetLength());
}

const char16_t kIfTemplate[] = u" (%x) [&!Then& (%x)] [&!Else& (%x)]\\";
// What the If statement matches: a wildcard ends at the first optional word found anywhere
// on the line, in the format's order (not at the nearest), else at the end.
const char16_t kIfUsage[] = u"(%x)[&!Then&(%x)][&!Else&(%x)]\\";

struct MatchCase {
    const char16_t* format;
    const char16_t* text;
    // Empty on a match.
    std::string error;
    // Stream position afterwards, counted in UTF-16 units; a failed match leaves it at 0, where it
    // began.
    unsigned end;
    // Compared only after a match. A repeated choice adds its groups anew each round, so
    // {(&a&)|&b&}* on abab gives a, empty, a, empty.
    std::vector<std::string> captures;
};

TEST(EUsagePattern, MatchesFormatsAgainstText) {
    // Word tokens differ by their first mark: &then& is exact in case and takes the start of
    // thence, &+then& ignores case, and &!then& ignores case but refuses thence. A leading minus
    // inverts a character set. %c) runs up to the parenthesis without taking it, hence end 3 on
    // abc). %n takes the blank before -12 into the capture, and the closing backslash accepts the
    // one after it, for end 5.
    const MatchCase cases[] = {
        {u"{a|(b)|c}", u"c", "", 1, {""}},
        {u"{a|(b)|c}", u"b", "", 1, {"b"}},
        {u"{a|(b)|c}", u"d", "d が c と一致しません。", 0, {}},
        {u"&!then&", u"THEN", "", 4, {}},
        {u"&!then&", u"Then x", "", 4, {}},
        {u"&!then&", u"thence", "thence が then と一致しません。", 0, {}},
        {u"&then&", u"thence", "", 4, {}},
        {u"&then&", u"THEN", "THEN が then と一致しません。", 0, {}},
        {u"&+then&", u"THEN", "", 4, {}},
        {u"<a-z0-9_>*", u"foo_12 x", "", 6, {}},
        {u"<-0-9>", u"x5", "", 1, {}},
        {u"<-0-9>", u"5", "文字コードが適合しません。", 0, {}},
        {u"<%41\\>é>*", u"A>éB", "", 3, {}},
        {u"((%t))", u"a", "書式構文のエラー：() 括弧が二重に定義されています。", 0, {}},
        {u"(%t)(%t)", u"ab+", "", 3, {"ab", "+"}},
        {u"x[(+)];", u"x;", "", 2, {""}},
        {u"x[(+)];", u"x+;", "", 3, {"+"}},
        {u"(%n)\\", u" -12 ", "", 5, {" -12"}},
        {u"%n", u"x", "10進数字列ではありません。", 0, {}},
        {u"%c)", u"abc)", "", 3, {}},
        {u"%c)", u"abc", ") 記号が見つかりません。", 0, {}},
        {u"a\\", u"a b", "末尾に不正な文字を発見しました。", 0, {}},
        {u"(%s);", u"f(x);", "", 5, {"f(x)"}},
        {u"(%x);", u"f(x);", "", 5, {"f(x)"}},
        {u"a %s z", u"a b", "b が z と一致しません。", 0, {}},
        {u"a%sz", u"a b", "適合する書式が見つかりません。", 0, {}},
        {u"&a&*b", u"aaab", "", 4, {}},
        {u"[&a&]*b", u"b", "", 1, {}},
        {u"{a||}*(%s);", u"x;", "", 2, {"x"}},
        {u"{(&a&)|&b&}*", u"abab", "", 4, {"a", "", "a", ""}},
        {u"%41\\%", u"A%", "", 2, {}},
        {u"%4G", u"", "書式構文のエラー：%## による文字コードの書式が不正です。", 0, {}},
        {u"%q", u"", "書式構文のエラー：%q は定義されていないトークンタイプの指定です。", 0, {}},
        {u"a)", u"", "書式構文のエラー：')' 括弧に対応する '(' 括弧がありません。", 0, {}},
        {u"%c", u"", "書式構文のエラー：%c の後に文字が指定されていません。", 0, {}},
        // Wildcards end at once before a blank: the template is for walking, not matching.
        {kIfTemplate, u" (a) Then b", "末尾に不正な文字を発見しました。", 0, {}},
        {kIfTemplate, u" ", "", 1, {"", "", ""}},
        {kIfUsage, u"a Else b Then c", "", 15, {"a Else b ", " c", ""}},
        {kIfUsage, u"a Else b", "", 8, {"a ", "", " b"}},
        {kIfUsage, u"a b", "", 3, {"a b", "", ""}},
        {kIfUsage, u"a Then b Else", "", 13, {"a ", " b ", ""}},
        // A failed alternative's captures stay, after the empty ones of those before.
        {u"{(&a&)&x&|(&a&)&y&}", u"ay", "", 2, {"", "a", "a"}},
    };
    for (const MatchCase& c : cases) {
        SCOPED_TRACE(Narrow(EWideString(c.format)) + " on " + Narrow(EWideString(c.text)));
        EStreamWideString text(c.text), format(c.format);
        EString error;
        EObjArray<EWideString> captures;
        const QORRESULT result = text.IsMatchUsage(format, error, captures);
        if (c.error.empty()) {
            EXPECT_EQ(result, QOR_SUCCESS) << error.GetBuffer();
        } else {
            // ASSERT rather than EXPECT, because the next line reads the result as a string
            // pointer, which a plain status code is not.
            ASSERT_TRUE(IsMessageResult(result));
            EXPECT_EQ(reinterpret_cast<const char*>(result), c.error);
        }
        EXPECT_EQ(text.GetPosition(), c.end);
        if (result != QOR_SUCCESS)
            continue;
        std::vector<std::string> got;
        for (unsigned i = 0; i < captures.GetCount(); ++i)
            got.push_back(Narrow(*captures.GetAt(i)));
        EXPECT_EQ(got, c.captures);
    }
}

TEST(EUsagePattern, CompilesTheTreeCallersWalk) {
    EStreamWideString stream, format(kIfTemplate);
    EUsagePattern root;
    EString error;
    ASSERT_EQ(stream.ParseUsageFormat(&root, format, error), 0);
    std::vector<int> types;
    for (unsigned i = 0; i < root.GetCount(); ++i)
        types.push_back(root.GetAt(i)->GetType());
    using P = EUsagePattern;
    // A group's begin and end are siblings of what lies between them, while an optional part holds
    // its contents as children; that is why index 5 is the first optional.
    EXPECT_EQ(types, (std::vector<int>{P::UsageBlank, P::UsageGroupBegin, P::UsageExpression,
                                       P::UsageGroupEnd, P::UsageBlank, P::UsageOptional,
                                       P::UsageBlank, P::UsageOptional, P::UsageEnd}));
    const EUsagePattern* then = root.GetAt(5);
    EXPECT_EQ(then->GetParent(), &root);
    EXPECT_EQ(then->GetAt(0)->GetType(), P::UsageToken);
    EXPECT_EQ(then->GetAt(0)->GetFlags(), P::kIgnoreCase);
    EXPECT_EQ(Narrow(then->GetAt(0)->GetText()), "Then");
    EXPECT_EQ(then->GetAt(0)->GetParent(), then);
    EXPECT_EQ(root.CountGroups(), 3);
    // A choice holds one sequence per alternative.
    EUsagePattern choice;
    EStreamWideString alternatives(u"{a|(b)|}");
    ASSERT_EQ(stream.ParseUsageFormat(&choice, alternatives, error), 0);
    ASSERT_EQ(choice.GetAt(0)->GetType(), P::UsageChoice);
    // The empty alternative after the last bar still counts, giving three sequences.
    EXPECT_EQ(choice.GetAt(0)->GetCount(), 3u);
    EXPECT_EQ(choice.GetAt(0)->GetAt(2)->GetType(), P::UsageSequence);
}

TEST(EUsagePattern, RefusesBracketsNestedTooDeep) {
    EStreamWideString stream;
    EString error;
    for (const int depth : {64, 65}) {
        // The brackets stay open, which the parser accepts at the end of a format, so the depth
        // alone decides. Depth 65 runs last, leaving its message in the shared error string.
        EStreamWideString format((std::u16string(std::size_t(depth), u'[') + u"a").c_str());
        EUsagePattern root;
        EXPECT_EQ(stream.ParseUsageFormat(&root, format, error), depth > 64 ? 1 : 0);
    }
    EXPECT_EQ(Narrow(EWideString(error.GetBuffer())), "括弧の入れ子が深すぎます。");
}

TEST(EUsagePattern, FindsReplacesAndExpands) {
    EStreamWideString text(u"x = 10, y=2;");
    EStreamWideString find(u"<0-9>");
    // The first digit is at index 4; the search leaves the stream position at 0.
    EXPECT_EQ(text.FindUsage(find, EUsagePattern::UsageString), 4);
    EXPECT_EQ(text.GetPosition(), 0u);
    EStreamWideString bad(u"%q");
    EXPECT_EQ(text.FindUsage(bad, EUsagePattern::UsageString), -1);

    EWideString output(u"kept");
    EStreamWideString pattern(u"(<0-9>*)");
    EXPECT_EQ(text.ReplaceUsage(output, pattern, u"[%0%]", EUsagePattern::UsageString), 0);
    EXPECT_EQ(Narrow(output), "x = [10], y=[2];");
    // Matches of empty text are stepped over.
    EStreamWideString empty(u"[(q)]");
    // With no q in the text each match is empty, so nothing is replaced and the text passes
    // through whole.
    EXPECT_EQ(text.ReplaceUsage(output, empty, u"-", EUsagePattern::UsageString), 0);
    EXPECT_EQ(Narrow(output), "x = 10, y=2;");
    EStreamWideString wrong(u"(");
    wrong = u"((";
    const QORRESULT refused = text.ReplaceUsage(output, wrong, u"-", 5);
    ASSERT_TRUE(IsMessageResult(refused));
    EXPECT_STREQ(reinterpret_cast<const char*>(refused), "書式構文のエラー");
    // The output still holds the previous result: a refused format leaves it alone.
    EXPECT_EQ(Narrow(output), "x = 10, y=2;");

    EObjArray<EWideString> captures;
    captures.Add(new EWideString(u"A"));
    captures.Add(new EWideString(u"B"));
    // A number between two percent signs names a capture. Blanks, a minus before 0 and letters
    // after the digits are tolerated, an index past the end or a missing number gives nothing, and
    // an unpaired percent sign stays as it is.
    const std::pair<const char16_t*, const char*> templates[] = {
        {u"<%1%|%0%>", "<B|A>"}, {u"%5%", ""},       {u"% 1 %%-0%", "BA"}, {u"%%", ""},
        {u"100%", "100%"},       {u"a%1x%b", "aBb"},
    };
    for (const auto& [form, expanded] : templates) {
        EWideString t(form);
        EXPECT_EQ(text.ExpandUsageTemplate(t, captures), 0);
        EXPECT_EQ(Narrow(t), expanded) << Narrow(EWideString(form));
    }
}

} // namespace
