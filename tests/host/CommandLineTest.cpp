/*
 * Checks how a command line is split into arguments, from a table of lines and expected lists.
 */
#include "host/kernel/CommandLine.h"

#include <gtest/gtest.h>

TEST(KernelCommandLine, SplitsByTheWindowsRules) {
    struct Case {
        const char* line;
        std::vector<std::string> arguments;
    };
    // Backslashes count only before a quote: two give one backslash and the quote still delimits,
    // three give one backslash and a literal quote. Inside quotes, a doubled quote yields one.
    const Case cases[] = {
        {"", {}},
        {"  \t ", {}},
        {"prog", {"prog"}},
        {"  prog  a\tb  ", {"prog", "a", "b"}},
        {R"("C:\Program Files\x.exe" a)", {R"(C:\Program Files\x.exe)", "a"}},
        {R"(C:\dir\prog "a\"b")", {R"(C:\dir\prog)", R"(a"b)"}},
        {R"(p "two words" three)", {"p", "two words", "three"}},
        {R"(p a"b c"d)", {"p", "ab cd"}},
        {R"(p "")", {"p", ""}},
        {R"(p "" "")", {"p", "", ""}},
        {R"(p a\\b)", {"p", R"(a\\b)"}},
        {R"(p a\\"b c")", {"p", R"(a\b c)"}},
        {R"(p a\\\"b)", {"p", R"(a\"b)"}},
        {R"(p "trail\\")", {"p", R"(trail\)"}},
        {R"(p "say ""hi""")", {"p", R"(say "hi")"}},
        {R"(p "unterminated quote)", {"p", "unterminated quote"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(host::SplitCommandLine(c.line), c.arguments) << c.line;
    // A null line gives an empty list.
    EXPECT_TRUE(host::SplitCommandLine(nullptr).empty());
}
