/*
 * Checks a table of texts with position lists by applying the same random steps to it and to a
 * standard map. An index into the table is a rank in text order, and a failed lookup returns the
 * table's size. The comparison runs every 200 steps and once more at the end.
 */
#include "script/runtime/program/ZUNTextPositions.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using Model = std::map<std::u16string, std::vector<std::uint32_t>>;

// The map iterates in sorted order, so i is also the index the table must give the text. The size
// assertion comes first and leaves the helper on a mismatch, which keeps table[i] in range.
void ExpectSame(const ZUNTextPositions& table, const Model& model) {
    ASSERT_EQ(table.size(), model.size());
    std::size_t i = 0;
    for (const auto& [text, positions] : model) {
        SCOPED_TRACE(std::string(text.begin(), text.end()));
        EXPECT_EQ(table.TextAt(i), text);
        EXPECT_EQ(table.Find(text), i);
        const auto held = table[i].positions;
        EXPECT_EQ(std::vector<std::uint32_t>(held.begin(), held.end()), positions);
        ++i;
    }
}

// Texts placed in random order, each given positions past its inline room and cut back
// again, against a map of vectors: order, lookups and every list agree throughout.
TEST(ZUNTextPositions, AgreesWithAMapOfLists) {
    // A fixed seed makes a failing run repeatable.
    std::mt19937 random(7);
    ZUNTextPositions table;
    Model model;
    for (int step = 0; step < 4000; ++step) {
        // One to three letters from a to f give 6 + 36 + 216 = 258 possible texts, so 4000 steps
        // return to the same ones often.
        std::u16string text(1 + random() % 3, u'a');
        for (char16_t& unit : text)
            unit = char16_t(u'a' + random() % 6);
        if (random() % 8 == 0 && !model.empty()) {
            const std::size_t index = table.Find(text);
            if (index == table.size()) {
                EXPECT_EQ(model.count(text), 0u);
                continue;
            }
            std::vector<std::uint32_t>& list = model[text];
            // Zero may be kept: the list is then empty but its text stays in both containers.
            const std::size_t keep = list.empty() ? 0 : random() % (list.size() + 1);
            list.resize(keep);
            table.KeepPositions(index, keep);
        } else {
            const auto position = std::uint32_t(random());
            table.Add(text, position);
            model[text].push_back(position);
        }
        if (step % 200 == 0)
            ExpectSame(table, model);
    }
    ExpectSame(table, model);
    std::size_t longest = 0;
    for (const auto& entry : model)
        longest = std::max(longest, entry.second.size());
    EXPECT_GT(longest, 8u) << "the lists grew past their first runs";
    // The letter z is outside the generated range, so this text was never added.
    EXPECT_EQ(table.Find(u"zz"), table.size());
    const ZUNTextPositions copy = table;
    EXPECT_EQ(copy, table);
}

} // namespace
