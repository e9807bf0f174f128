/*
 * Checks how an image under construction keeps its code bytes and the records that point into them
 * in step. Writers append operands and note their positions; FinishCode then sorts the constant
 * texts and puts their indexes into the code, and Link appends another image and renumbers.
 * DeleteCode, ShiftCode and CutCode move bytes and must move the recorded positions with them,
 * whether these were noted before or after a finish. A separate group covers the register cache,
 * which assigns frame slots to registers and writes changed ones back when they are displaced.
 */
#include "script/compiler/ZUNExecutionImageCompiler.h"

#include "script/compiler/CompilerTestSupport.h"
#include "script/runtime/values/ZUNString.h"
#include "tests/script/SegmentBytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

using scripttest::BytesOf;
using scripttest::SetBytes;

namespace {

// Reads four bytes with the lowest first, independent of the host's byte order. The caller must
// see to it that at + 3 is still within the code.
std::uint32_t WordAt(const ZUNExecutionImage& image, std::uint32_t at) {
    return std::uint32_t(image.code[at]) | std::uint32_t(image.code[at + 1]) << 8 |
           std::uint32_t(image.code[at + 2]) << 16 | std::uint32_t(image.code[at + 3]) << 24;
}

// Gives an empty string for null, for an object that is not a string and for a string without a
// buffer, so a test sees a mismatch and not a crash.
std::u16string TextOf(ZUNObject* object) {
    auto* string = dynamic_cast<ZUNString*>(object);
    return string && string->text.GetBuffer()
               ? std::u16string(string->text.GetBuffer(), string->text.GetLength())
               : u"";
}

// The place of a text in the result is the index that finished operands hold.
std::vector<std::u16string> Table(const ZUNExecutionImage& image) {
    std::vector<std::u16string> texts;
    for (unsigned i = 0; i < image.constantStrings.GetCount(); ++i)
        texts.push_back(TextOf(image.constantStrings.GetAt(i)));
    return texts;
}

// A string operand takes 8 bytes, a marker word followed by an index word. So b has its index at 4
// and a, written second, at 12. After the finish a is 0 and b is 1, whatever the order of writing,
// and the recorded positions are those of the index words.
TEST(ZUNExecutionImageCompiler, FinishedStringOperandsCarryTheirTextsIndexInNameOrder) {
    ZUNExecutionImageCompiler image;
    image.WriteStringOperand(u"b");
    image.WriteStringOperand(u"a");
    EXPECT_EQ(WordAt(image, 0), ZUN_STRING_TABLE_MARKER);
    image.FinishCode();
    EXPECT_EQ(WordAt(image, 4), 1u) << "the finished code names b by its place in the table";
    EXPECT_EQ(WordAt(image, 12), 0u);
    EXPECT_EQ(Table(image), (std::vector<std::u16string>{u"a", u"b"}));
    EXPECT_EQ(image.constantStringReferences, (ZUNTextPositions{{u"a", {12}}, {u"b", {4}}}));
}

// The first operand fills bytes 0 to 7, opFree is byte 8, and the second operand has its marker at
// 9 and its index at 13. Both indexes name the one entry in the table.
TEST(ZUNExecutionImageCompiler, ATextWrittenTwiceGetsASecondPosition) {
    ZUNExecutionImageCompiler image;
    image.WriteStringOperand(u"x");
    image.WriteByte(opFree);
    image.WriteStringOperand(u"x");
    image.FinishCode();
    EXPECT_EQ(WordAt(image, 4), WordAt(image, 13));
    EXPECT_EQ(image.constantStringReferences, (ZUNTextPositions{{u"x", {4, 13}}}));
}

// Random texts against a sorted set, with units past 0x7FFF, texts shorter than
// four units and long shared beginnings: the table is in name order, every finished operand
// holds its text's rank, and the linker's renumbering keeps each operand on its text.
TEST(ZUNExecutionImageCompiler, IndicesFollowNameOrderOverManyTexts) {
    static constexpr char16_t kUnits[] = {u'a', u'b', u'c', u'\x8000', u'\xFFFF'};
    // The fixed seed makes the generator yield the same numbers on each run, so a failure can be
    // repeated.
    std::mt19937 random(84);
    ZUNExecutionImageCompiler image;
    std::set<std::u16string> model;
    std::vector<std::pair<std::uint32_t, std::u16string>> operands;
    for (int i = 0; i < 3000; ++i) {
        std::u16string text(1 + random() % 12, u'a');
        for (char16_t& c : text)
            c = kUnits[random() % std::size(kUnits)];
        model.insert(text);
        // The length is read before writing, and the 4 skips the marker word to reach the index.
        operands.push_back({image.GetCodeLength() + 4, text});
        image.WriteStringOperand(text);
    }
    // Guards the test itself: with only five units, short texts repeat often, and too few
    // different ones would prove little about the order.
    ASSERT_GT(model.size(), 2000u);
    image.FinishCode();
    const std::vector<std::u16string> sorted(model.begin(), model.end());
    ASSERT_EQ(Table(image), sorted);
    for (const auto& [at, text] : operands)
        ASSERT_EQ(sorted[WordAt(image, at)], text);
    // The target is empty, so the linked code starts at offset 0 and the positions noted for the
    // first image hold here too. The index may change as long as it still leads to the same text.
    ZUNExecutionImageCompiler target;
    ASSERT_EQ(target.Link(&image, linkSharedClasses), nullptr);
    for (const auto& [at, text] : operands)
        ASSERT_EQ(TextOf(target.constantStrings.GetAt(WordAt(target, at))), text);
}

// A finished table leaves its arrays to the next: a later compile, in the same image or a
// new one, sees only its own texts, whether it writes fewer than the one before or more.
TEST(ZUNExecutionImageCompiler, ACompileAfterAnotherHoldsOnlyItsOwnTexts) {
    // The last two units hold the remainder and the quotient of i by 26, which together identify
    // i, so the texts of a call are all different. For i = 27 they are b and b. The remainder
    // comes first, so the texts are not written in sorted order.
    const auto texts = [](int count, char16_t first) {
        std::vector<std::u16string> made;
        for (int i = 0; i < count; ++i)
            made.push_back(std::u16string{first, char16_t(u'a' + i % 26), char16_t(u'a' + i / 26)});
        return made;
    };
    ZUNExecutionImageCompiler reused;
    // The counts fall from 600 to 3 and 2 and then rise to 900, so a table is built both inside
    // leftover space and beyond it. The second round repeats texts of the first, the others start
    // with a different letter.
    for (const auto& [count, first] : {std::pair{600, u'k'}, {3, u'k'}, {2, u'b'}, {900, u'c'}}) {
        const std::vector<std::u16string> written = texts(count, first);
        // The same texts go through an image that has been used before and a new one, and both
        // must give the same table. The reused image is cleared after its turn, so positions start
        // from 0 again; the new one is deleted.
        for (ZUNExecutionImageCompiler* image : {&reused, new ZUNExecutionImageCompiler}) {
            std::vector<std::uint32_t> positions;
            for (const std::u16string& text : written) {
                positions.push_back(image->GetCodeLength() + 4);
                image->WriteStringOperand(text);
            }
            image->FinishCode();
            std::vector<std::u16string> sorted = written;
            std::sort(sorted.begin(), sorted.end());
            ASSERT_EQ(Table(*image), sorted);
            for (std::size_t i = 0; i < written.size(); ++i)
                ASSERT_EQ(sorted[WordAt(*image, positions[i])], written[i]);
            if (image == &reused)
                reused.Clear();
            else
                delete image;
        }
    }
}

// The operands lie one after another, 8 bytes each: z from the target with its index at 4, m from
// the linked module at 12, then a at 20 and m again at 28. The last finish has to merge the new a
// with the texts already there, which moves z from index 0 to 2, and it must add the second m to
// the existing entry.
TEST(ZUNExecutionImageCompiler, WritingGoesOnAfterALinkWithTheLinkedTexts) {
    ZUNExecutionImageCompiler module;
    module.WriteStringOperand(u"m");
    module.FinishCode();
    ZUNExecutionImageCompiler target;
    target.WriteStringOperand(u"z");
    target.FinishCode();
    ASSERT_EQ(target.Link(&module, linkSharedClasses), nullptr);
    target.WriteStringOperand(u"a");
    target.WriteStringOperand(u"m");
    target.FinishCode();
    EXPECT_EQ(Table(target), (std::vector<std::u16string>{u"a", u"m", u"z"}));
    EXPECT_EQ(target.constantStringReferences,
              (ZUNTextPositions{{u"a", {20}}, {u"m", {12, 28}}, {u"z", {4}}}));
    EXPECT_EQ(WordAt(target, 28), 1u);
    EXPECT_EQ(WordAt(target, 4), 2u);
}

// After three bytes the next even offset is 4, so one zero byte is added. The text ab takes 4
// bytes and its terminator 2, which leads to offset 10. A null text is stored as a terminator
// alone and brings the size to 12. The upper half of the returned address marks the segment, the
// lower half is the offset.
TEST(ZUNExecutionImageCompiler, ConstantTextsStartOnEvenOffsets) {
    ZUNExecutionImageCompiler image;
    SetBytes(image.nakedConstantBuffer, {7, 7, 7});
    const std::uint64_t address = image.AddConstantText(u"ab");
    EXPECT_EQ(address, std::uint64_t(ZUN_CONSTANT_SEGMENT_WORD) << 32 | 4);
    EXPECT_EQ(BytesOf(image.nakedConstantBuffer),
              (std::vector<std::uint8_t>{7, 7, 7, 0, 'a', 0, 'b', 0, 0, 0}));
    EXPECT_EQ(image.AddConstantText(nullptr), std::uint64_t(ZUN_CONSTANT_SEGMENT_WORD) << 32 | 10);
    EXPECT_EQ(image.nakedConstantBuffer.size, 12);
}

// The opcode is byte 0 and every operand after it takes 4 bytes, which gives the positions 1, 5,
// 9, 13, 17 and 21. Native function names are numbered by first use and not sorted as texts are:
// Print is 0 although Add comes before it in the alphabet.
TEST(ZUNExecutionImageCompiler, NamesAndClassIndicesAreRecordedWhereTheyAreWritten) {
    ZUNExecutionImageCompiler image;
    image.WriteByte(opCallNative);
    image.WriteNativeFunctionName(u"Print");
    image.WriteNativeFunctionName(u"Add");
    image.WriteNativeFunctionName(u"Print");
    image.WriteClassIndex(3);
    image.WriteNakedFunctionName(u"Beep");
    image.WriteFunctionAddress(u"f");
    image.FinishCode();
    EXPECT_EQ(image.nativePositions, (ZUNPositionList{1, 5, 9}));
    EXPECT_EQ(WordAt(image, 9), 0u) << "Print keeps its index";
    EXPECT_EQ(WordAt(image, 5), 1u);
    EXPECT_EQ(image.classPositions, (ZUNPositionList{13}));
    EXPECT_EQ(image.nakedPositions, (ZUNPositionList{17}));
    EXPECT_EQ(image.functionReferences, (ZUNPositionMap{{u"f", {21}}}));
}

// Cache tests: slots by displacement; a store of register r to slot s is 8A 00 r s.
class RegisterCache : public ::testing::Test {
protected:
    // The listing is made from the code in the image, so a store shows up here as soon as a
    // register has been written back.
    std::vector<std::string> Listing() { return compilertest::ListCode(image); }
    ZUNExecutionImageCompiler image;
};

// Registers 1 to 7 can be handed out, and the entry returned is the register's number. A locked
// entry is never taken over, so an eighth slot gets ZUN_NO_CACHE_ENTRY until one is unlocked; then
// that very register is reused.
TEST_F(RegisterCache, AllRegistersLockedLeavesNone) {
    for (int slot = 1; slot <= 7; ++slot) {
        const int entry = image.AllocateCacheRegister(slot * 8);
        ASSERT_EQ(entry, slot);
        image.LockCacheRegister(entry);
    }
    EXPECT_EQ(image.AllocateCacheRegister(64), ZUN_NO_CACHE_ENTRY);
    image.UnlockCacheRegister(3);
    EXPECT_EQ(image.AllocateCacheRegister(64), 3);
}

TEST_F(RegisterCache, TheOldestUnlockedEntryIsSpilledAndReused) {
    for (int slot = 1; slot <= 7; ++slot)
        image.AllocateCacheRegister(slot * 8);
    image.registerCache[1].dirty = 1;
    image.AllocateCacheRegister(8); // slot 8 is in r1: touched, now the youngest
    // Both r1 and r2 are now dirty, but r2 has gone unused for longest since r1 was touched again.
    // Only r2 is displaced, so a single store is expected.
    image.registerCache[2].dirty = 1;
    EXPECT_EQ(image.AllocateCacheRegister(100), 2);
    EXPECT_EQ(image.registerCache[2].frameSlot, 100);
    image.FinishCode();
    EXPECT_EQ(Listing().size(), 1u) << "only r2 was written back";
    // The store is 7 bytes long. Its register is byte 2 and its slot the word at 3, which is r2's
    // slot 2 * 8 = 16.
    EXPECT_EQ(image.GetCodeLength(), 7u);
    EXPECT_EQ(image.code[2], 2);
    EXPECT_EQ(WordAt(image, 3), 16u);
}

// The invalidated range 0 to 32 covers slot 16, so the register no longer speaks for the slot and
// writing it back would overwrite newer contents. The lock keeps the entry in place, marked stale,
// until its user is done.
TEST_F(RegisterCache, AStaleDirtyEntryIsNotWrittenBack) {
    const int entry = image.AllocateCacheRegister(16);
    image.registerCache[entry].dirty = 1;
    image.LockCacheRegister(entry);
    image.InvalidateRegisterRange(0, 32);
    EXPECT_TRUE(image.registerCache[entry].stale);
    // Set to a real opcode so that the reset can be seen: spilling forgets the last opcode even
    // when it writes no code.
    image.lastOpcode = v2Move;
    image.SpillRegister(entry);
    EXPECT_EQ(image.GetCodeLength(), 0u);
    EXPECT_FALSE(image.registerCache[entry].dirty);
    EXPECT_EQ(image.lastOpcode, ZUN_NO_LAST_OPCODE);
    image.UnlockCacheRegister(entry);
    EXPECT_FALSE(image.registerCache[entry].valid) << "dropped with its last use";
}

// The dirty register a is stored once, in 7 bytes, and forgotten. The locked b is still in use and
// stays valid but stale, so it will not be taken as the slot's current content. The saved state
// shows that nothing dirty is left after a flush. Discarding drops even the locked entry, without
// regard to its user.
TEST_F(RegisterCache, FlushWritesDirtySlotsAndForgetsUnlockedOnes) {
    const int a = image.AllocateCacheRegister(8);
    const int b = image.AllocateCacheRegister(16);
    image.registerCache[a].dirty = 1;
    image.LockCacheRegister(b);
    image.FlushRegisterCache();
    EXPECT_EQ(image.GetCodeLength(), 7u);
    EXPECT_FALSE(image.registerCache[a].valid);
    EXPECT_TRUE(image.registerCache[b].valid && image.registerCache[b].stale);
    ZUNRegisterCacheState saved;
    image.SaveRegisterCache(&saved);
    EXPECT_FALSE(ZUNExecutionImageCompiler::AnyRegisterDirty(saved));
    image.DiscardRegisterCache();
    EXPECT_FALSE(image.registerCache[b].valid);
}

// Three recorded positions at 10, 20 and 30 in every kind of record.
class CodeDeletion : public ::testing::Test {
protected:
    // Each byte holds its own offset, so after a change its value tells where it came from. There
    // are 40 bytes, with records at 10, 20 and 30, and each position is noted just before its byte
    // is written.
    void SetUp() override {
        for (std::uint32_t at : {10u, 20u, 30u}) {
            while (image.GetCodeLength() < at)
                image.WriteByte(std::uint8_t(image.GetCodeLength()));
            Record(at);
        }
        while (image.GetCodeLength() < 40)
            image.WriteByte(std::uint8_t(image.GetCodeLength()));
    }
    // Covers a plain position list and two maps from a name to its positions, which have to be
    // adjusted alike.
    void Record(std::uint32_t at) {
        image.RecordPosition(image.classPositions, at);
        image.RecordPosition(image.globalReferences, u"g", at);
        image.RecordPosition(image.functionReferences, u"f", at);
    }
    void ExpectPositions(const ZUNPositionList& expected) {
        EXPECT_EQ(image.classPositions, expected);
        EXPECT_EQ(image.globalReferences[u"g"], expected);
        EXPECT_EQ(image.functionReferences[u"f"], expected);
    }
    ZUNExecutionImageCompiler image;
};

// The range from 20 up to but not including 30 is removed. The position at 20 lies inside and
// goes, the one at 30 is just behind the range and moves down to 20.
TEST_F(CodeDeletion, PositionsInsideGoAndPositionsAtTheEndMoveDown) {
    image.DeleteCode(20, 10);
    ExpectPositions({10, 20});
    EXPECT_EQ(image.GetCodeLength(), 30u);
    EXPECT_EQ(image.code[20], 30) << "the bytes behind moved down";
    EXPECT_EQ(image.code[19], 19);
}

// Every cut of the 40 bytes, short tails moved in place and long ones not, leaves the bytes
// around it as they were.
TEST(CodeDeletionBytes, EveryCutLeavesTheBytesAroundIt) {
    constexpr std::uint32_t kLength = 40;
    // Goes through all 820 ranges that fit in 40 bytes, including those that reach the end and the
    // one that removes everything. Bytes start at 1, so a zero in the result could not have been
    // written by the loop.
    for (std::uint32_t position = 0; position < kLength; ++position)
        for (std::uint32_t count = 1; position + count <= kLength; ++count) {
            ZUNExecutionImageCompiler image;
            std::vector<std::uint8_t> expected;
            for (std::uint32_t at = 0; at < kLength; ++at) {
                image.WriteByte(std::uint8_t(at + 1));
                expected.push_back(std::uint8_t(at + 1));
            }
            image.DeleteCode(position, count);
            expected.erase(expected.begin() + position, expected.begin() + position + count);
            ASSERT_EQ(BytesOf(image.codeBuffer), expected) << position << " " << count;
            ASSERT_EQ(image.codeSize, kLength - count);
        }
}

// A range of one byte takes the record that stands exactly on it; those behind move down by one,
// from 20 and 30 to 19 and 29.
TEST_F(CodeDeletion, APositionAtTheStartOfTheRangeGoes) {
    image.DeleteCode(10, 1);
    ExpectPositions({19, 29});
}

// The finish comes between the first three positions and the one at 40. Removing bytes 5 to 14
// drops the position at 10 and moves the rest down by 10, on both sides of the finish. The global
// record has no entry at 40, so it keeps two.
TEST_F(CodeDeletion, PositionsBeforeAFinishMoveToo) {
    image.FinishCode();
    image.WriteByte(0);
    image.RecordPosition(image.classPositions, 40);
    image.DeleteCode(5, 10);
    EXPECT_EQ(image.classPositions, (ZUNPositionList{10, 20, 30}));
    EXPECT_EQ(image.globalReferences[u"g"], (ZUNPositionList{10, 20}));
}

// Each change starts where the one before left the positions: one that dropped or moved
// the last of them, one past all of them.
TEST_F(CodeDeletion, EachChangeFindsThePositionsTheLastOneLeft) {
    // Removes 25 to 34 and with it the last position, 30. The next deletion, from 21, lies behind
    // both that remain and must leave them alone.
    image.DeleteCode(25, 10);
    ExpectPositions({10, 20});
    image.DeleteCode(21, 4);
    ExpectPositions({10, 20});
    // A position exactly at the point of the shift moves with its byte, so 20 becomes 22. The
    // deletion at 22 then has to find it at its new place, and the shift at 0 moves even the first
    // one, from 10 to 11.
    image.ShiftCode(20, 2);
    ExpectPositions({10, 22});
    image.DeleteCode(22, 1);
    ExpectPositions({10});
    image.ShiftCode(0, 1);
    ExpectPositions({11});
}

// The operand is written at 40 with its index word at 44; four bytes removed at the front bring
// the index to 40.
TEST_F(CodeDeletion, StringOperandPositionsMoveWithTheirCode) {
    image.WriteStringOperand(u"s");
    image.DeleteCode(0, 4);
    image.FinishCode();
    EXPECT_EQ(image.constantStringReferences, (ZUNTextPositions{{u"s", {40}}}));
}

// The index words are at 44 for s and 52 for r, and move to 40 and 48. The first finish gave s the
// index 0; as r sorts ahead of it, the second one has to rewrite the word of s at its moved
// position, to 1.
TEST_F(CodeDeletion, StringOperandsWrittenBeforeAFinishMoveToo) {
    image.WriteStringOperand(u"s");
    image.FinishCode();
    image.WriteStringOperand(u"r");
    image.DeleteCode(0, 4);
    image.FinishCode();
    EXPECT_EQ(image.constantStringReferences, (ZUNTextPositions{{u"r", {48}}, {u"s", {40}}}));
    EXPECT_EQ(WordAt(image, 40), 1u);
    EXPECT_EQ(WordAt(image, 48), 0u);
    ExpectPositions({6, 16, 26});
}

// Several cuts at once leave the bytes and every recorded position (lists, maps, text
// operands) as deleting them one at a time from the last down does, whether the positions
// were recorded since the last finish or before it.
TEST(CodeCuts, CuttingAtOnceMatchesDeletingOneByOne) {
    using Cuts = std::vector<ZUNExecutionImageCompiler::CodeCut>;
    // The cuts cover a single byte on a position, cuts given out of order, two that touch, and
    // cuts that take part of the operand of s, which starts at 40. Removing 40 to 43 takes its
    // marker word while its index word survives; removing 44 to 47 takes the index word and its
    // position with it.
    const Cuts cases[] = {
        {{10, 1, 0}},
        {{25, 5, 0}, {3, 2, 0}, {40, 4, 0}},
        {{0, 10, 0}, {10, 10, 0}},
        {{11, 8, 0}, {21, 1, 0}, {29, 2, 0}, {44, 4, 0}},
    };
    for (bool finished : {false, true})
        for (const Cuts& cuts : cases) {
            ZUNExecutionImageCompiler together, oneByOne;
            for (ZUNExecutionImageCompiler* image : {&together, &oneByOne}) {
                for (std::uint32_t at = 0; at < 40; ++at) {
                    if (at % 5 == 0) {
                        image->RecordPosition(image->classPositions, at);
                        image->RecordPosition(image->globalReferences, u"g", at);
                    }
                    image->WriteByte(std::uint8_t(at));
                    // Finishing after byte 19 puts the positions 0, 5, 10 and 15 before the finish
                    // and 20 to 35 after it, so that cuts fall on both sides.
                    if (finished && at == 19)
                        image->FinishCode();
                }
                image->WriteStringOperand(u"s");
                image->WriteStringOperand(u"t");
            }
            Cuts sorted = cuts;
            // Working from the highest position down, a deletion does not move the bytes that
            // later ones refer to, so the original positions can be used unchanged.
            std::sort(sorted.begin(), sorted.end(),
                      [](const auto& a, const auto& b) { return a.position > b.position; });
            for (const auto& cut : sorted)
                oneByOne.DeleteCode(cut.position, cut.count);
            Cuts given = cuts;
            // The cuts are passed in the order of the case, not sorted first as for the other
            // image.
            together.CutCode(given);
            together.FinishCode();
            oneByOne.FinishCode();
            // Keeps the comparison meaningful: two empty lists would match without proving
            // anything.
            ASSERT_FALSE(oneByOne.classPositions.empty());
            EXPECT_EQ(BytesOf(together.codeBuffer), BytesOf(oneByOne.codeBuffer));
            EXPECT_EQ(together.classPositions, oneByOne.classPositions);
            EXPECT_EQ(together.globalReferences, oneByOne.globalReferences);
            EXPECT_EQ(together.constantStringReferences, oneByOne.constantStringReferences);
        }
}

// The byte and the position at 20 both move to 23, the position at 30 moves to 33, and what lies
// before 20 stays. The length grows by the size of the gap, from 40 to 43.
TEST_F(CodeDeletion, ShiftingOpensAGap) {
    image.ShiftCode(20, 3);
    ExpectPositions({10, 23, 33});
    EXPECT_EQ(image.GetCodeLength(), 43u);
    EXPECT_EQ(image.code[23], 20);
}

} // namespace
