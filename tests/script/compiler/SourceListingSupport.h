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

} // namespace compilertest
