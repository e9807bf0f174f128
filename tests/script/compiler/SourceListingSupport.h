// Tables of statements compiled from source text, each with the listing of its own code
// and its message.
#pragma once

#include "CompilerTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace compilertest {

struct SourceCase {
    const char16_t* source;
    std::vector<std::string> code;
    // The statement's message, empty for none.
    std::string message = {};
};

// Each statement compiled after the lines of its function (`head`), in a module of its own.
inline void ExpectListings(const std::vector<std::u16string>& head,
                           const std::vector<SourceCase>& cases) {
    for (const SourceCase& c : cases) {
        SCOPED_TRACE(EString(c.source).GetBuffer());
        std::vector<std::u16string> lines = head;
        lines.push_back(c.source);
        const StatementListing listing = ListStatement(lines);
        EXPECT_EQ(listing.message, c.message);
        EXPECT_EQ(listing.code, c.code);
    }
}

struct WarningCase {
    const char16_t* source;
    std::vector<std::string> warnings;
};

// The warnings each statement adds to those of its function's lines.
inline void ExpectWarnings(const std::vector<std::u16string>& head,
                           const std::vector<WarningCase>& cases) {
    const std::size_t before = ListStatement(head).warnings.size();
    for (const WarningCase& c : cases) {
        SCOPED_TRACE(EString(c.source).GetBuffer());
        std::vector<std::u16string> lines = head;
        lines.push_back(c.source);
        const StatementListing listing = ListStatement(lines);
        EXPECT_EQ(listing.message, "");
        ASSERT_GE(listing.warnings.size(), before);
        EXPECT_EQ(
            std::vector<std::string>(listing.warnings.begin() + before, listing.warnings.end()),
            c.warnings);
    }
}

} // namespace compilertest
