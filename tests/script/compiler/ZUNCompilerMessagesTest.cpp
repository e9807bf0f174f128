#include "script/compiler/ZUNCompilerMessages.h"
#include "script/compiler/ZUNCompilerText.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

struct Row {
    const char* name;
    const char* text;
};

const Row kRows[] = {
#define ZUN_COMPILER_MESSAGE_ROW(name, text) {#name, text},
    ZUN_COMPILER_MESSAGE_TABLE(ZUN_COMPILER_MESSAGE_ROW)
#undef ZUN_COMPILER_MESSAGE_ROW
};

// The hooks get these texts as UTF-8, and a text written twice would drift apart again: each
// row is well-formed and no two rows hold the same text.
TEST(ZUNCompilerMessages, EveryRowIsOneWellFormedText) {
    ASSERT_GT(std::size(kRows), 400u);
    std::map<std::string, const char*> seen;
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        ASSERT_NE(row.text[0], '\0');
        const EWideString wide(row.text);
        EXPECT_EQ(std::string(compilertext::Units(compilertext::Narrow(wide))), row.text);
        const auto [at, added] = seen.emplace(row.text, row.name);
        EXPECT_TRUE(added) << "same text as " << at->second;
    }
}

} // namespace
