// The saved layouts of name tables and of the stack's frames, read from fixtures that an
// independent writer made (tests/data/script-names/make-fixtures.py), and written back.
#include "runtime/EMemoryFile.h"
#include "script/runtime/machine/ZUNContext.h"
#include "script/runtime/values/ZUNGlobal.h"
#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/machine/ZUNStack.h"
#include "script/runtime/object/ZUNStrTagArray.h"
#include "ScriptValueSupport.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

std::vector<unsigned char> Fixture(const std::string& name) {
    // The call has to be qualified, since a plain Fixture would mean this function and recurse.
    const std::string bytes = scripttest::Fixture(name);
    return {bytes.begin(), bytes.end()};
}

// A null name becomes nullopt, so the comparisons tell an entry without a name from one with text.
std::vector<std::optional<std::u16string>> Names(const ZUNStrTagArray& table) {
    std::vector<std::optional<std::u16string>> names;
    for (unsigned i = 0; i < table.GetCount(); ++i)
        names.push_back(table.GetName(i) ? std::optional(std::u16string(table.GetName(i)))
                                         : std::nullopt);
    return names;
}

// Copies the bytes from the start of the buffer, so the file's position does not matter and the
// result outlives the file.
std::vector<unsigned char> Written(EMemoryFile& file) {
    const auto* bytes = static_cast<const unsigned char*>(file.GetBuffer());
    return {bytes, bytes + file.GetLength()};
}

class NameLayoutTest : public ::testing::Test {
protected:
    // Reads the bytes into `table`; answers the reader's message.
    const char* ReadTable(std::vector<unsigned char> bytes) {
        // The file is attached to these bytes, so the fixture holds them for as long as the load
        // runs. The table is not emptied first: names from an earlier read stay in it.
        bytes_ = std::move(bytes);
        EMemoryFile file;
        EXPECT_EQ(file.Attach(bytes_.data(), unsigned(bytes_.size())), 0u);
        return table.Load(&file, &context);
    }

    // The stack needs its slots before this call, because frames that do not fit the elements
    // already there are rejected.
    const char* ReadFrames(std::vector<unsigned char> bytes) {
        bytes_ = std::move(bytes);
        EMemoryFile file;
        EXPECT_EQ(file.Attach(bytes_.data(), unsigned(bytes_.size())), 0u);
        return stack.LoadFrames(&file, &context);
    }

    void PushSlots(int n) {
        for (int i = 0; i < n; ++i)
            stack.elements.Add(new ZUNInteger(i));
    }

    ZUNContext context;
    ZUNStrTagArray table;
    ZUNStack stack;

private:
    std::vector<unsigned char> bytes_;
};

// Entry 1 has no name, and entries 0 and 3 hold the same text, so that interning can be checked.
const std::vector<std::optional<std::u16string>> kTableNames = {u"alpha", std::nullopt, u"変数β",
                                                                u"alpha"};

TEST_F(NameLayoutTest, TablesReadAsWrittenAndInterned) {
    ASSERT_EQ(ReadTable(Fixture("table.bin")), nullptr);
    EXPECT_EQ(Names(table), kTableNames);
    // Compares pointers and not text, so two separate copies of alpha would fail here.
    EXPECT_EQ(table.GetName(0), table.GetName(3)) << "both are the one interned text";
    EXPECT_EQ(table.GetName(0), context.InternString(u"alpha")->GetBuffer());
    EXPECT_EQ(table.Find(u"変数β"), 2);

    ASSERT_EQ(ReadTable(Fixture("empty-table.bin")), nullptr);
    EXPECT_EQ(Names(table), kTableNames) << "an empty table adds nothing";
}

TEST_F(NameLayoutTest, WritingGivesTheFixtureBack) {
    ASSERT_EQ(ReadTable(Fixture("table.bin")), nullptr);
    EMemoryFile file;
    // A starting size that the file has to outgrow: the text of the names takes 13 units, or 26
    // bytes, without counts and lengths.
    ASSERT_EQ(file.Create(16), 0u);
    ASSERT_EQ(table.Save(&file), nullptr);
    EXPECT_EQ(Written(file), Fixture("table.bin"));

    // Three slots are the least that frames.bin accepts: its inner frame starts at 2 and holds one
    // variable.
    PushSlots(3);
    ASSERT_EQ(ReadFrames(Fixture("frames.bin")), nullptr);
    EMemoryFile frames;
    ASSERT_EQ(frames.Create(16), 0u);
    ASSERT_EQ(stack.SaveFrames(&frames), nullptr);
    EXPECT_EQ(Written(frames), Fixture("frames.bin"));
}

TEST_F(NameLayoutTest, FramesReadWithTheirWordsAndInternedNames) {
    PushSlots(3);
    ASSERT_EQ(ReadFrames(Fixture("frames.bin")), nullptr);
    ASSERT_EQ(stack.frames.GetCount(), 2u);
    const ZUNStack::ENamespace& main = *stack.frames.GetAt(0);
    const ZUNStack::ENamespace& inner = *stack.frames.GetAt(1);
    EXPECT_EQ(main.flags, ZUNStack::ENamespace::kCallMade);
    EXPECT_EQ(main.name, context.InternString(u"main")->GetBuffer());
    EXPECT_EQ(main.base, 0);
    EXPECT_EQ(main.variableCount, 2);
    EXPECT_EQ(inner.flags, ZUNStack::ENamespace::kHandlerRegistered);
    EXPECT_EQ(inner.base, 2);
    EXPECT_EQ(inner.handlerAddress, 0x1234);
    // Done after loading and before the lookup by name, which works in the innermost frame. There
    // z is the first variable, so its index is the base 2 + 0 = 2.
    stack.UpdateFrameBase();
    int index = -1;
    ASSERT_EQ(stack.GetElementIndexByName(&index, u"z"), nullptr);
    EXPECT_EQ(index, 2);
}

// A cut table keeps the names before the cut and loads; cut frames fail, since the words
// after a frame's names are its own.
TEST_F(NameLayoutTest, ShortTablesKeepTheirNamesAndShortFramesFail) {
    EXPECT_EQ(ReadTable(Fixture("table-truncated.bin")), nullptr);
    EXPECT_EQ(Names(table), std::vector(kTableNames.begin(), kTableNames.begin() + 3))
        << "the names before the cut stay";
    PushSlots(3);
    EXPECT_STREQ(ReadFrames(Fixture("frames-truncated.bin")), "データの読み込みに失敗しました。");
    // A failed load leaves no frames behind, not even ones that came before the cut.
    EXPECT_EQ(stack.frames.GetCount(), 0u);
}

TEST_F(NameLayoutTest, CountsBeyondTheFileAllocateNothing) {
    // A count and a name length that claim about 2^32 entries.
    const std::vector<unsigned char> hugeCount = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
    const std::vector<unsigned char> hugeName = {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 'a', 0};
    // The first input claims 0xFFFFFFFF names and then holds a single name of length 0; the second
    // claims one name of 0xFFFFFFFF units and holds one unit. The table reader stops quietly at
    // the end of the bytes, while the frame reader reports an error for both.
    for (const auto& bytes : {hugeCount, hugeName}) {
        EXPECT_EQ(ReadTable(bytes), nullptr);
        EXPECT_STREQ(ReadFrames(bytes), "データの読み込みに失敗しました。");
    }
    // Only the one (null) name the first bytes hold.
    EXPECT_EQ(Names(table), (std::vector<std::optional<std::u16string>>{std::nullopt}));
}

TEST_F(NameLayoutTest, ANameEndsAtAUnitZero) {
    // "a", 0, "b" and a name of one unit 0, which is an empty name: null.
    const std::vector<unsigned char> bytes = {2, 0, 0,   0, 3, 0, 0, 0, 'a', 0,
                                              0, 0, 'b', 0, 1, 0, 0, 0, 0,   0};
    // The first name has length 3 and reads as "a", but its three units are still consumed.
    // Otherwise the second name would be read from the wrong place.
    ASSERT_EQ(ReadTable(bytes), nullptr);
    EXPECT_EQ(Names(table), (std::vector<std::optional<std::u16string>>{u"a", std::nullopt}));
}

TEST_F(NameLayoutTest, FramesMustLieInOrderInsideTheSlots) {
    const std::vector<unsigned char> good = Fixture("frames.bin");
    // Byte offsets of the outer frame's base and variable count and of the inner's.
    constexpr unsigned kOuterBase = 0x14, kOuterCount = 0x18, kInnerBase = 0x42, kInnerCount = 0x46;
    struct Case {
        const char* what;
        int slots;
        // Pairs of a byte offset and its new value. The fields are stored low byte first and hold
        // small numbers, so changing one byte sets the whole field.
        std::vector<std::pair<unsigned, unsigned char>> patches;
        bool fits;
    } cases[] = {
        {"as written", 3, {}, true},
        {"a frame whose names pass the slots", 3, {{kInnerBase, 3}, {kInnerCount, 0}}, false},
        {"inner base past the slots", 3, {{kInnerBase, 4}}, false},
        {"fewer slots than the frames name", 2, {}, false},
        {"bases out of order", 3, {{kOuterBase, 3}, {kOuterCount, 0}}, false},
        {"variables past the slots", 3, {{kInnerCount, 2}}, false}};
    // In the file the inner frame has base 2 and one variable, which ends at slot 3. With a count
    // of 2 it would end at 4, past the three slots. Setting the count to 0 does not help a base of
    // 3, since the frame still carries one name and that would reach 4. An outer base of 3 lies
    // above the inner base of 2.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the slots and frames of the previous case, so that the number of slots is
        // exactly the one the case asks for.
        stack.DeleteAll();
        PushSlots(c.slots);
        // Patches a copy, so the changes of one case do not carry over to the next.
        std::vector<unsigned char> bytes = good;
        for (auto [offset, value] : c.patches)
            bytes[offset] = value;
        const char* error = ReadFrames(bytes);
        if (c.fits) {
            EXPECT_EQ(error, nullptr);
            EXPECT_EQ(stack.frames.GetCount(), 2u);
        } else {
            EXPECT_STREQ(error, "データの読み込みに失敗しました。");
            EXPECT_EQ(stack.frames.GetCount(), 0u);
        }
    }
}

} // namespace

namespace {

TEST_F(NameLayoutTest, WholeNameSpacesComeBackWithTheirNamesInterned) {
    ZUNGlobal space;
    ASSERT_EQ(space.AddVariable(u"alpha", new ZUNInteger(1)), 0);
    // A variable with no value still has its name saved and read back.
    ASSERT_EQ(space.AddVariable(u"beta", nullptr), 0);
    // The unnamed slot under the frame gives main a base of 1, so x is found at index 1 below and
    // not at 0.
    PushSlots(1);
    ASSERT_EQ(stack.PushNamespace(u"main"), nullptr);
    ASSERT_EQ(stack.AddVariable(u"x", new ZUNInteger(5)), nullptr);
    EMemoryFile file;
    ASSERT_EQ(file.Create(64), 0u);
    ASSERT_EQ(space.Save(&file, &context), nullptr);
    ASSERT_EQ(stack.Save(&file, &context), nullptr);
    // Saving left the position at the end of the data. Both objects share one file without a
    // directory, so they have to be loaded in the order they were saved: the global space, then
    // the stack.
    file.Seek(0, QOR_SEEK_BEGIN);

    ZUNGlobal loadedSpace;
    ZUNStack loadedStack;
    ASSERT_EQ(loadedSpace.Load(&file, &context), nullptr);
    ASSERT_EQ(loadedStack.Load(&file, &context), nullptr);
    EXPECT_EQ(Names(loadedSpace.variableNames),
              (std::vector<std::optional<std::u16string>>{u"alpha", u"beta"}));
    // The same context is used for saving and loading, so the loaded name must be the very text
    // that InternString returns.
    EXPECT_EQ(loadedSpace.variableNames.GetName(0), context.InternString(u"alpha")->GetBuffer());
    EXPECT_EQ(dynamic_cast<ZUNInteger*>(loadedSpace.GetElementAt(0))->value, 1);
    // As after loading frames alone, the frame base is updated before a variable is looked up by
    // name.
    loadedStack.UpdateFrameBase();
    int index = -1;
    ASSERT_EQ(loadedStack.GetElementIndexByName(&index, u"x"), nullptr);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(dynamic_cast<ZUNInteger*>(loadedStack.GetElementAt(index))->value, 5);
}

} // namespace
