/*
 * Exercises the script String value: its operators, comparisons, conversions, assignment, saving
 * and loading, debug dump, native interface and the Find member. Calls answer null on success or
 * an error text, so the tests compare that pointer first and then read the text, the read position
 * or the promoted result the call left behind. The fixture supplies the script context and small
 * helpers that settle who frees an operand or a result. Later tests compare two routes to the same
 * answer: a String made in one block against a plain one, and Find against a search of the
 * standard string class. The last one repeats Find from two threads on one shared String.
 */
#include "script/runtime/values/ZUNString.h"

#include "runtime/EMemoryFile.h"
#include "runtime/EObjArray.h"
#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/values/ZUNReal.h"
#include "ScriptValueSupport.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace {

using scripttest::Dump;
using scripttest::ScriptValueTest;
using scripttest::Text;

const char* const kUndefinedOperation = "定義されていない String 型の演算です。";

// Operands are passed as inline new expressions, so the helpers here decide their ownership. Apply
// frees an operand that was refused, and Promoted releases the truth object that a logical
// operator left on the String.
class ZUNStringTest : public ScriptValueTest {
protected:
    // The operation with a fresh operand, which the String takes only on success.
    const char* Apply(ZUNString& string, int code, ZUNObject* operand) {
        const char* error = string.Operate(&context, code, operand);
        if (error)
            delete operand;
        return error;
    }

    // The truth an operation left as its result.
    std::int64_t Promoted(ZUNString& string) {
        auto* result = static_cast<ZUNInteger*>(string.promotedResult);
        EXPECT_NE(result, nullptr);
        // The expectation above has already failed the test, so this value only lets the caller
        // run on without touching a null pointer.
        if (!result)
            return 1;
        // Checked because the mask is what marks an Integer as a truth rather than a plain number.
        EXPECT_EQ(result->mask, ZUNIntegerMask::Boolean);
        const std::int64_t value = result->value;
        // The value is read before the release, and the field is cleared after it. A second call
        // without a new operation then fails on the null check instead of reading a released
        // object.
        context.ReleaseObject(result);
        string.promotedResult = nullptr;
        return value;
    }

    int CompareTexts(const char16_t* a, int code, const char16_t* b) {
        ZUNString left(a), right(b);
        int result = 1;
        EXPECT_EQ(left.Compare(&context, &result, code, &right), nullptr);
        return result;
    }
};

struct OperatorCase {
    const char16_t* text;
    int code;
    // A factory rather than an object, because a successful operator keeps its operand. Each one
    // is made just before its use and passes straight to Apply.
    std::function<ZUNObject*()> operand;
    const char16_t* expected;
};

TEST_F(ZUNStringTest, OperatorsChangeTheTextInPlace) {
    // Repetition takes its count from an Integer, a Real or a reference to one. A negative count
    // reverses the text as well: "ab" times -2 gives "ba" twice, "baba". The count is cut to its
    // low 32 bits, so 0x100000002 acts as 2 and gives "abab". Zero leaves an empty text.
    const OperatorCase cases[] = {
        {u"ab", binaryAdd, [] { return new ZUNReal(1.5); }, u"ab1.5"},
        {u"ab", binaryAdd, [] { return new ZUNString(u"cd"); }, u"abcd"},
        {u"", binaryAdd, [] { return new ZUNString(u""); }, u""},
        {u"ab", binaryMultiply, [] { return new ZUNInteger(3); }, u"ababab"},
        {u"ab", binaryMultiply, [] { return new ZUNInteger(-2); }, u"baba"},
        {u"ab", binaryMultiply, [] { return new ZUNInteger(0); }, u""},
        {u"ab", binaryMultiply, [] { return new ZUNInteger(0x100000002); }, u"abab"},
        {u"ab", binaryMultiply, [] { return new ZUNReal(2.0); }, u"abab"},
        {u"ab", binaryMultiply, [] { return scripttest::OwningReference(new ZUNInteger(2)); },
         u"abab"},
    };
    for (const OperatorCase& c : cases) {
        // The pointer pair narrows each unit to one char, which works for the trace because the
        // expected texts are plain ASCII.
        SCOPED_TRACE(std::string(c.expected, c.expected + std::u16string(c.expected).size()));
        ZUNString string(c.text);
        EXPECT_EQ(Apply(string, c.code, c.operand()), nullptr);
        EXPECT_EQ(Text(string.text), c.expected);
    }
}

TEST_F(ZUNStringTest, ConcatenationKeepsThePositionRepetitionRewinds) {
    ZUNString string(u"abc");
    string.text.SetPosition(2);
    ASSERT_EQ(Apply(string, binaryAdd, new ZUNString(u"d")), nullptr);
    EXPECT_EQ(string.text.GetPosition(), 2u);
    // The text is "abcd" with the position at 2 here. Repetition builds "abcdabcd" and starts
    // reading from 0 again.
    ASSERT_EQ(Apply(string, binaryMultiply, new ZUNInteger(2)), nullptr);
    EXPECT_EQ(string.text.GetPosition(), 0u);
}

TEST_F(ZUNStringTest, UndefinedOperationsLeaveTheTextAlone) {
    ZUNString string(u"ab");
    // An Integer cannot be appended although a Real can, so the pair of operator and operand type
    // decides, not the operator alone.
    EXPECT_STREQ(Apply(string, binaryAdd, new ZUNInteger(1)), kUndefinedOperation);
    EXPECT_STREQ(Apply(string, binarySubtract, new ZUNString(u"a")), kUndefinedOperation);
    EXPECT_STREQ(Apply(string, binarySubtract, new ZUNReal(1)), kUndefinedOperation);
    // A reference to nothing is reported with its own message, different from the one for an
    // unsupported operand type.
    EXPECT_STREQ(Apply(string, binaryAdd, new ZUNReference), "代入元オブジェクトが存在しません。");
    EXPECT_STREQ(string.UnaryOperate(&context, unaryNot),
                 "定義されていない String 型の単項演算子です。");
    EXPECT_EQ(Text(string.text), u"ab");
}

TEST_F(ZUNStringTest, RepetitionPastTheLimitAnswersOutOfMemory) {
    ZUNString string(u"abc");
    // Three units times 0x7FFFFFFF is 6442450941, more than 32 bits hold. Cut to 32 bits it would
    // be 0x7FFFFFFD, a wrong length, so the request has to fail and leave the text as it was.
    EXPECT_STREQ(Apply(string, binaryMultiply, new ZUNInteger(0x7FFFFFFF)),
                 "メモリ確保に失敗しました。");
    EXPECT_EQ(Text(string.text), u"abc");
}

TEST_F(ZUNStringTest, LogicalOperatorsPromoteATruthAndKeepTheText) {
    ZUNString empty(u""), text(u"a");
    // An empty text counts as false and any other as true, so the empty String gives false for
    // "and" with 5 and true for "or" with 5. Promoted follows each operation to take its result
    // off the String before the next one.
    ASSERT_EQ(Apply(empty, binaryLogicalAnd, new ZUNInteger(5)), nullptr);
    EXPECT_EQ(Promoted(empty), ZUN_FALSE);
    ASSERT_EQ(Apply(empty, binaryLogicalOr, new ZUNInteger(5)), nullptr);
    EXPECT_EQ(Promoted(empty), ZUN_TRUE);
    ASSERT_EQ(Apply(text, binaryLogicalAnd, new ZUNString(u"")), nullptr);
    EXPECT_EQ(Promoted(text), ZUN_FALSE);
    ASSERT_EQ(empty.UnaryOperate(&context, unaryLogicalNot), nullptr);
    EXPECT_EQ(Promoted(empty), ZUN_TRUE);
    EXPECT_EQ(Text(text.text), u"a");
    // A Real is refused as a logical operand, while the Integer and the String above are accepted.
    EXPECT_STREQ(Apply(text, binaryLogicalAnd, new ZUNReal(1)), kUndefinedOperation);
}

TEST_F(ZUNStringTest, UnaryMinusReversesUnitsPlusDoesNothing) {
    ZUNString string(u"abc");
    // A position other than 0 shows that reversal keeps it, unlike repetition, which rewinds.
    string.text.SetPosition(1);
    ASSERT_EQ(string.UnaryOperate(&context, unaryNegate), nullptr);
    EXPECT_EQ(Text(string.text), u"cba");
    EXPECT_EQ(string.text.GetPosition(), 1u);
    ASSERT_EQ(string.UnaryOperate(&context, unaryPlus), nullptr);
    EXPECT_EQ(Text(string.text), u"cba");
}

struct CompareCase {
    const char16_t* left;
    const char16_t* right;
    // One sign per row yields the expected answer of all six comparison operators, so they cannot
    // contradict each other on the same pair.
    int sign; // -1 less, 0 equal, 1 greater
};

TEST_F(ZUNStringTest, ComparisonsGoUnitByUnitUnsigned) {
    // A text that is a prefix of the other is the lesser one. The unit FF00 against "a" shows the
    // unsigned order: 65280 is above 97, but read as a signed 16-bit number it would be -256 and
    // come out below.
    const CompareCase cases[] = {
        {u"abc", u"abd", -1}, {u"ab", u"abc", -1},  {u"abc", u"ab", 1},
        {u"", u"", 0},        {u"\xFF00", u"a", 1}, {u"abc", u"abc", 0},
    };
    for (const CompareCase& c : cases) {
        // The trace packs both lengths into one number: "ab" against "abc" shows as 23.
        SCOPED_TRACE(std::u16string(c.left).size() * 10 + std::u16string(c.right).size());
        EXPECT_EQ(CompareTexts(c.left, compareLess, c.right), c.sign < 0 ? ZUN_TRUE : ZUN_FALSE);
        EXPECT_EQ(CompareTexts(c.left, compareEqual, c.right), c.sign == 0 ? ZUN_TRUE : ZUN_FALSE);
        EXPECT_EQ(CompareTexts(c.left, compareNotEqual, c.right), c.sign ? ZUN_TRUE : ZUN_FALSE);
        EXPECT_EQ(CompareTexts(c.left, compareLessOrEqual, c.right),
                  c.sign <= 0 ? ZUN_TRUE : ZUN_FALSE);
        EXPECT_EQ(CompareTexts(c.left, compareGreater, c.right), c.sign > 0 ? ZUN_TRUE : ZUN_FALSE);
        EXPECT_EQ(CompareTexts(c.left, compareGreaterOrEqual, c.right),
                  c.sign >= 0 ? ZUN_TRUE : ZUN_FALSE);
    }
}

TEST_F(ZUNStringTest, ComparisonNeedsAString) {
    ZUNString string(u"1"), unbuffered;
    ZUNInteger one(1);
    ZUNReference nothing;
    // The 5 has to survive both failed comparisons below, which shows that an error leaves the
    // caller's result unwritten.
    int result = 5;
    EXPECT_STREQ(string.Compare(&context, &result, compareEqual, &one),
                 "定義されていない String 型の比較です。");
    EXPECT_STREQ(string.Compare(&context, &result, compareEqual, &nothing),
                 "比較元オブジェクトが存在しません。");
    EXPECT_EQ(result, 5);
    ZUNString empty(u"");
    EXPECT_EQ(unbuffered.Compare(&context, &result, compareEqual, &empty), nullptr);
    EXPECT_EQ(result, ZUN_TRUE) << "no buffer equals the empty text";
}

TEST_F(ZUNStringTest, SizeTruthAndRawMemory) {
    ZUNString string(u"abc"), empty(u"");
    std::int64_t size = 0;
    int truth = 5;
    EXPECT_EQ(string.SizeOf(&size), nullptr);
    // Size is counted in units, while the memory locks below count bytes: three units are a block
    // of six bytes.
    EXPECT_EQ(size, 3);
    EXPECT_EQ(empty.ConvertToBoolean(&truth), nullptr);
    EXPECT_EQ(truth, ZUN_FALSE);
    char* text = reinterpret_cast<char*>(string.text.GetBuffer());
    EXPECT_EQ(string.LockMemory(0, 6, 0), text);
    // Offset 2 plus size 4 ends exactly at byte 6, the last end allowed. Size 7 from offset 0 and
    // a negative offset are both refused with null.
    EXPECT_EQ(string.LockMemory(2, 4, 1), text + 2);
    EXPECT_EQ(string.LockMemory(0, 7, 0), nullptr) << "the terminator is not in the block";
    EXPECT_EQ(string.LockMemory(-1, 2, 0), nullptr);
    EXPECT_EQ(empty.LockMemory(0, 0, 0), empty.text.GetBuffer());
}

TEST_F(ZUNStringTest, NumbersAreReadWithoutConsumingTheText) {
    // Reading starts at the position and skips blanks. "1Fh" is hexadecimal 31, "101b" from
    // position 1 is binary 5, and "x12" has no number at its start and gives 0. An integer drops
    // the fraction toward zero, so "-2.5" becomes -2.
    struct Case {
        const char16_t* text;
        unsigned position;
        std::int64_t integer;
        double real;
    } cases[] = {
        {u"1Fh", 0, 31, 31.0},
        {u"x12", 0, 0, 0.0},
        {u"  -2.5", 0, -2, -2.5},
        {u"a 101b", 1, 5, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        ZUNString string(c.text);
        string.text.SetPosition(c.position);
        // Starting at 99, which no row expects, proves that both conversions write their result,
        // even for a text without a number.
        std::int64_t integer = 99;
        double real = 99;
        EXPECT_EQ(string.ConvertToInteger(&integer), nullptr);
        // This second read depends on the first one having left the position alone. Had it moved
        // past the number, the Real would be read from the rest of the text.
        EXPECT_EQ(string.ConvertToReal(&real), nullptr);
        EXPECT_EQ(integer, c.integer);
        EXPECT_EQ(real, c.real);
        EXPECT_EQ(string.text.GetPosition(), c.position);
    }
}

TEST_F(ZUNStringTest, AssignmentTakesTextAndWhereItComesFrom) {
    ZUNString string(u"old");
    string.text.SetPosition(2);
    // A value with no read position of its own resets the target's position from 2 to 0. A String
    // source, below, hands over its position of 1 along with the text.
    ASSERT_EQ(string.Move(&context, new ZUNInteger(42)), nullptr);
    EXPECT_EQ(Text(string.text), u"42");
    EXPECT_EQ(string.text.GetPosition(), 0u);

    auto* other = new ZUNString(u"xyz");
    other->text.SetPosition(1);
    ASSERT_EQ(string.Move(&context, scripttest::OwningReference(other)), nullptr);
    EXPECT_EQ(Text(string.text), u"xyz");
    EXPECT_EQ(string.text.GetPosition(), 1u);

    // A local works here because the failing Move does not take the operand over.
    ZUNReference nothing;
    EXPECT_STREQ(string.Move(&context, &nothing), "代入元オブジェクトが存在しません。");
}

TEST_F(ZUNStringTest, DuplicateCopiesValueNotFields) {
    ZUNString string(u"abc");
    string.text.SetPosition(2);
    // Set to something other than null so that a duplicate which copied this field as well would
    // show it.
    string.parent = &string;
    std::unique_ptr<ZUNObject> copy(string.Duplicate());
    auto* duplicate = static_cast<ZUNString*>(copy.get());
    EXPECT_EQ(Text(duplicate->text), u"abc");
    EXPECT_EQ(duplicate->text.GetPosition(), 2u);
    EXPECT_EQ(duplicate->parent, nullptr);
    EXPECT_EQ(DynamicCastToString(copy.get()), duplicate);
    ZUNInteger integer;
    EXPECT_EQ(DynamicCastToString(&integer), nullptr);
    EXPECT_EQ(DynamicCastToString(nullptr), nullptr);
}

TEST_F(ZUNStringTest, SurrogatePairsAreTwoUnits) {
    const char16_t pair[] = u"a\U0001F600b";
    ZUNString string(pair);
    std::int64_t size = 0;
    ASSERT_EQ(string.SizeOf(&size), nullptr);
    EXPECT_EQ(size, 4);
    // The literal is split after \x80 because a hex escape takes in every hex digit that follows,
    // and the "b" would be read as one.
    EXPECT_EQ(Dump(string), "length = 4, \"a\xF0\x9F\x98\x80"
                            "b\"");
    // Skipping the "a" makes the right side start with D83D. Compared by code point, U+1F600 would
    // be above FFFF and the answer would be the opposite.
    EXPECT_EQ(CompareTexts(u"\xFFFF", compareGreater, pair + 1), ZUN_TRUE)
        << "units compare as numbers: D83D is below FFFF";
    // Reversal moves single units, so the two halves end up as DE00 D83D, an order that no longer
    // forms a pair.
    ASSERT_EQ(string.UnaryOperate(&context, unaryNegate), nullptr);
    EXPECT_EQ(Text(string.text), (std::u16string{u'b', 0xDE00, 0xD83D, u'a'}));
    EXPECT_EQ(Dump(string), "length = 4, \"b\xEF\xBF\xBD\xEF\xBF\xBD"
                            "a\"")
        << "each lone half is U+FFFD";
}

TEST_F(ZUNStringTest, DumpShowsTheFirst32UnitsThenTheEllipsis) {
    std::u16string text;
    for (int i = 0; i < 40; ++i)
        text += char16_t(u'a' + i % 26);
    ZUNString string(text.c_str());
    // The 32 units shown are the 26 letters and the first six again, followed by the ellipsis in
    // UTF-8. The stated length stays the full 40.
    EXPECT_EQ(Dump(string), "length = 40, \"abcdefghijklmnopqrstuvwxyzabcdef\xE2\x80\xA6\"");

    // The pair takes units 31 and 32 counted from zero, so a cut after 32 units would split it.
    // The dump shows 33 units here, then the ellipsis.
    text = std::u16string(31, u'x') + u"\U0001F600" + u"yz";
    string.text = text.c_str();
    EXPECT_EQ(Dump(string),
              "length = 35, \"" + std::string(31, 'x') + "\xF0\x9F\x98\x80\xE2\x80\xA6\"")
        << "a pair across the cut is kept whole";
}

TEST_F(ZUNStringTest, TheInterfaceReachesTheText) {
    ZUNString string(u"abc");
    // The interface is found by its name in lower case here and in upper case in the Find test, so
    // the lookup ignores case.
    auto* table = static_cast<ZUN_STRING_INTERFACE*>(string.GetInterface(u"zun_string_interface"));
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->GetText(table), string.text.GetBuffer());
    char16_t* buffer = table->GetTextBuffer(table, 10);
    ASSERT_NE(buffer, nullptr);
    // Ten units were asked for and one more is needed for the terminator.
    EXPECT_GE(string.text.GetCapacity(), 11u);
    std::u16string(u"hello").copy(buffer, 5);
    // Writing through the buffer does not tell the String its new length, and the copy above adds
    // no terminator, so the length has to be set by hand.
    table->SetLength(table, 5);
    EXPECT_EQ(Text(string.text), u"hello");
    // A length of -1 means measuring up to the first zero unit. The zero placed over the first "l"
    // of "hello" therefore leaves "he".
    buffer[2] = 0;
    table->SetLength(table, -1);
    EXPECT_EQ(Text(string.text), u"he");
    table->SetLength(table, 1000);
    EXPECT_LE(string.text.GetLength(), string.text.GetCapacity()) << "never past the buffer";
    EXPECT_NE(string.GetInterface(u"ZUN_OBJECT"), nullptr);
}

// A String made in one block holds its text as a copy does, and every change (through the
// operators, in place, through a native's interface) leaves it as the same change leaves the
// copy; the sanitiser checks that the text in the block is never freed or written past.
TEST_F(ZUNStringTest, AStringInOneBlockChangesAsACopyDoes) {
    using Change = std::function<void(ZUNString&)>;
    // A member cannot be captured by name, so the lambdas copy this local pointer instead.
    auto* context = &this->context;
    const std::pair<const char*, Change> changes[] = {
        {"none", [](ZUNString&) {}},
        {"append", [context](ZUNString& s) { ASSERT_EQ(s.Operate(context, binaryAdd, new ZUNString(u"de")), nullptr); }},
        {"repeat", [context](ZUNString& s) { ASSERT_EQ(s.Operate(context, binaryMultiply, new ZUNInteger(2)), nullptr); }},
        {"reverse", [context](ZUNString& s) { ASSERT_EQ(s.UnaryOperate(context, unaryNegate), nullptr); }},
        {"assign", [context](ZUNString& s) { ASSERT_EQ(s.Move(context, new ZUNInteger(7)), nullptr); }},
        {"measure", [](ZUNString& s) {
             auto* table = static_cast<ZUN_STRING_INTERFACE*>(s.GetInterface(u"zun_string_interface"));
             table->GetTextBuffer(table, -1)[1] = u'x';
             table->SetLength(table, -1);
         }},
        {"lengthen", [](ZUNString& s) {
             auto* table = static_cast<ZUN_STRING_INTERFACE*>(s.GetInterface(u"zun_string_interface"));
             // One unit more than "abc" holds. Both Strings have to settle on the same text and
             // length.
             table->SetLength(table, 4);
         }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        // The unique_ptr frees with a plain delete, so an object made together with its text has
        // to be deletable like any other.
        std::unique_ptr<ZUNString> made(ZUNString::MakeInOneBlock(u"abc"));
        ASSERT_NE(made, nullptr);
        ZUNString copy(u"abc");
        EXPECT_EQ(Text(made->text), u"abc");
        change(*made);
        change(copy);
        EXPECT_EQ(Text(made->text), Text(copy.text));
        EXPECT_EQ(made->text.GetLength(), copy.text.GetLength());
    }
    // The length is passed explicitly, because a view built from the bare literal would end at the
    // zero unit.
    std::unique_ptr<ZUNString> zero(ZUNString::MakeInOneBlock(std::u16string_view(u"a\0b", 3)));
    EXPECT_EQ(Text(zero->text), std::u16string(u"a\0b", 3)) << "every unit is kept";
    std::unique_ptr<ZUNString> empty(ZUNString::MakeInOneBlock(u""));
    EXPECT_EQ(Text(empty->text), u"");
    std::int64_t size = 1;
    EXPECT_EQ(empty->SizeOf(&size), nullptr);
    EXPECT_EQ(size, 0);
}

// The saved record of a String.
std::string Saved(ZUNString& string, ZUNContext* context) {
    EMemoryFile file;
    EXPECT_EQ(file.Create(16), 0);
    EXPECT_EQ(string.Save(&file, context), nullptr);
    // The length is needed because the record contains zero bytes, and the copy outlives the local
    // file.
    return std::string(static_cast<const char*>(file.GetBuffer()), file.GetLength());
}

TEST_F(ZUNStringTest, SavedStringReloadsWithItsPosition) {
    ZUNString string(u"ab");
    string.text.SetPosition(1);
    std::string record = Saved(string, &context);
    // The record is a four-byte length in units, the units at two bytes each, then a four-byte
    // position, all little-endian: 4 + 4 + 4 = 12 bytes for "ab".
    EXPECT_EQ(record, std::string("\x02\0\0\0a\0b\0\x01\0\0\0", 12));

    ZUNString loaded(u"previous text");
    EMemoryFile file;
    ASSERT_EQ(file.Attach(record.data(), unsigned(record.size())), 0);
    ASSERT_EQ(loaded.Load(&file, &context), nullptr);
    EXPECT_EQ(Text(loaded.text), u"ab");
    EXPECT_EQ(loaded.text.GetPosition(), 1u);

    // Byte 8 is the low byte of the position, after four bytes of length and four of text. The
    // attached file reads the record's own memory, so rewinding it is enough to load the changed
    // value, and 9 is held to the length of 2.
    record[8] = 9;
    file.Seek(0, 0);
    ASSERT_EQ(loaded.Load(&file, &context), nullptr);
    EXPECT_EQ(loaded.text.GetPosition(), 2u) << "a position past the end is the length";
}

TEST_F(ZUNStringTest, ACutRecordFailsToLoad) {
    ZUNString string(u"abc");
    const std::string record = Saved(string, &context);
    // The record of "abc" has 14 bytes, so the cuts fall inside the length, the text and the
    // position in turn, and each has to be reported.
    for (std::size_t cut = 0; cut < record.size(); ++cut) {
        SCOPED_TRACE(cut);
        std::string part = record.substr(0, cut);
        EMemoryFile file;
        ASSERT_EQ(file.Attach(part.data(), unsigned(part.size())), 0);
        ZUNString loaded;
        EXPECT_STREQ(loaded.Load(&file, &context), "文字列の読み込みに失敗しました。");
    }
    // States 0x7FFFFFFF units with no text behind it. Loading has to notice this before replacing
    // what the String holds.
    std::string huge("\xFF\xFF\xFF\x7F", 4);
    EMemoryFile file;
    ASSERT_EQ(file.Attach(huge.data(), 4), 0);
    ZUNString loaded(u"kept");
    EXPECT_STREQ(loaded.Load(&file, &context), "文字列の読み込みに失敗しました。");
    EXPECT_EQ(Text(loaded.text), u"kept") << "nothing was made for the stated length";
}

TEST_F(ZUNStringTest, AShortWriteFailsTheSave) {
    ZUNString string(u"abc");
    const std::size_t whole = Saved(string, &context).size();
    for (std::size_t room = 0; room < whole; ++room) {
        SCOPED_TRACE(room);
        std::string buffer(room, '\0');
        EMemoryFile file;
        // An attached file cannot grow beyond the memory given, so each size below the whole
        // record makes some write fall short.
        ASSERT_EQ(file.Attach(buffer.data(), unsigned(room)), 0);
        EXPECT_STREQ(string.Save(&file, &context), "文字列の書き出しに失敗しました。");
    }
}


// Find keeps a String's text in bytes once it has searched it twice unchanged. Each way the
// text can change (members, operators, assignment, loading, a memory lock, the plug-in
// interface, the string classes' own writers) moves the answer, and the next searches give
// the changed text's answer.
TEST_F(ZUNStringTest, FindAnswersForTheTextAfterEveryKindOfChange) {
    const std::u16string before = u"  NEEDLE abcdefgh,needle,abcdefgh,wxyz  ";
    const auto find = [this](ZUNString& string, const std::u16string& sought) -> std::int64_t {
        int function = -1;
        EXPECT_EQ(string.QueryMemberFunction(&context, &function, u"Find"), nullptr);
        EXPECT_EQ(CallIndex(string, function, {new ZUNString(sought.c_str())}), nullptr);
        auto* found = DynamicCastToInteger(result.get());
        EXPECT_NE(found, nullptr);
        // Find itself answers -1 for no match, so -2 keeps a missing result object apart from
        // that.
        return found ? found->value : -2;
    };
    const auto plain = [](const std::u16string& text, const std::u16string& sought) {
        const std::size_t at = text.find(sought);
        return at == std::u16string::npos ? std::int64_t(-1) : std::int64_t(at);
    };
    // Overwrites the two leading blanks, so "zq" goes from absent to index 0 while the length
    // stays the same.
    const auto writeAtStart = [](char16_t* units) {
        ASSERT_NE(units, nullptr);
        units[0] = u'z';
        units[1] = u'q';
    };
    // As long as the first text, with "needle" moved from index 18 to 27. A check on the length
    // alone would miss the change.
    const std::u16string moved = u"  NEEDLE abcdefgh,abcdefgh,needle,wxyz  ";
    const unsigned needle = unsigned(before.find(u"needle"));
    const struct {
        const char* name;
        std::u16string sought;
        std::function<void(ZUNString&)> change;
    } cases[] = {
        {"SetChar", u"needle",
         [&](ZUNString& s) {
             ASSERT_EQ(Call(s, u"SetChar", {new ZUNInteger(needle), new ZUNInteger(u'N')}),
                       nullptr);
         }},
        {"SetChar to a unit past one byte whose low byte is the old one", u"needle",
         [&](ZUNString& s) {
             // 016E has the low byte 6E, which is "n". A byte copy that simply dropped the high
             // byte would still match at 18, though the text no longer contains the word.
             ASSERT_EQ(Call(s, u"SetChar", {new ZUNInteger(needle), new ZUNInteger(0x016E)}),
                       nullptr);
         }},
        {"MakeLower", u"needle", [&](ZUNString& s) { ASSERT_EQ(Call(s, u"MakeLower"), nullptr); }},
        {"MakeUpper", u"ABCDEFGH", [&](ZUNString& s) { ASSERT_EQ(Call(s, u"MakeUpper"), nullptr); }},
        {"TrimLeft", u"needle", [&](ZUNString& s) { ASSERT_EQ(Call(s, u"TrimLeft"), nullptr); }},
        {"reversal", u"eldeen",
         [&](ZUNString& s) { ASSERT_EQ(s.UnaryOperate(&context, unaryNegate), nullptr); }},
        {"concatenation in place", u"qq",
         [&](ZUNString& s) {
             // Makes sure the append fits the present buffer. A new buffer could reveal the change
             // by its address, and this case is about one that keeps it.
             ASSERT_GT(s.text.GetCapacity(), s.text.GetLength() + 2);
             ASSERT_EQ(Apply(s, binaryAdd, new ZUNString(u"qq")), nullptr);
         }},
        {"repetition", u"    ",
         [&](ZUNString& s) { ASSERT_EQ(Apply(s, binaryMultiply, new ZUNInteger(2)), nullptr); }},
        {"assignment of a String as long", u"needle",
         [&](ZUNString& s) {
             ASSERT_EQ(s.Move(&context, new ZUNString(moved.c_str())), nullptr);
         }},
        {"assignment of an Integer", u"123",
         [&](ZUNString& s) {
             ASSERT_EQ(s.Move(&context, new ZUNInteger(123)), nullptr);
         }},
        {"loading", u"needle",
         [&](ZUNString& s) {
             ZUNString source(moved.c_str());
             std::string record = Saved(source, &context);
             EMemoryFile file;
             ASSERT_EQ(file.Attach(record.data(), unsigned(record.size())), 0);
             ASSERT_EQ(s.Load(&file, &context), nullptr);
         }},
        {"a memory lock written", u"zq",
         [&](ZUNString& s) { writeAtStart(static_cast<char16_t*>(s.LockMemory(0, 4, 1))); }},
        {"the plug-in's text pointer", u"zq",
         [&](ZUNString& s) {
             auto* table = static_cast<ZUN_STRING_INTERFACE*>(s.GetInterface(u"ZUN_STRING_INTERFACE"));
             ASSERT_NE(table, nullptr);
             // The String sees only that the pointer is handed out, as the write comes afterwards.
             // Handing it out therefore has to count as the change.
             writeAtStart(table->GetText(table));
         }},
        {"the plug-in's buffer and length", u"zq",
         [&](ZUNString& s) {
             auto* table = static_cast<ZUN_STRING_INTERFACE*>(s.GetInterface(u"ZUN_STRING_INTERFACE"));
             ASSERT_NE(table, nullptr);
             writeAtStart(table->GetTextBuffer(table, 2));
             table->SetLength(table, 2);
         }},
        {"GetBuffer written", u"zq", [&](ZUNString& s) { writeAtStart(s.text.GetBuffer()); }},
        {"AppendChar in place", u" q",
         [&](ZUNString& s) {
             ASSERT_GT(s.text.GetCapacity(), s.text.GetLength() + 1);
             s.text.AppendChar(u'q');
         }},
        {"appended text", u"qq", [&](ZUNString& s) { s.text += u"qq"; }},
        {"assigned text", u"needle", [&](ZUNString& s) { s.text = u"zq needle"; }},
        {"units assigned over the same buffer", u"needle",
         [&](ZUNString& s) {
             // GetBuffer would count as a change by itself and hide whether AssignUnits does.
             const char16_t* buffer = s.text.GetText();
             ASSERT_TRUE(s.text.AssignUnits(moved.data(), unsigned(moved.size())));
             ASSERT_EQ(s.text.GetText(), buffer);
         }},
        {"multi-byte text", u"needle", [&](ZUNString& s) { s.text.SetMultiByteText("needle"); }},
        {"an outside text attached", u"needle", [&](ZUNString& s) { s.text.AttachBuffer(u"zzneedle"); }},
        {"ClearText", u"needle", [&](ZUNString& s) { s.text.ClearText(); }},
        {"back to the pool and refilled", u"needle",
         [&](ZUNString& s) {
             s.ClearContents(&context);
             ASSERT_TRUE(s.text.AppendUnits(u"zzneedle", 8));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ZUNString string;
        ASSERT_TRUE(string.text.AppendUnits(before.data(), unsigned(before.size())));
        ASSERT_EQ(find(string, c.sought), plain(before, c.sought));
        // The second search of the unchanged text is what brings the byte copy into being. Without
        // it the change below would have nothing outdated to expose.
        ASSERT_EQ(find(string, c.sought), plain(before, c.sought));
        ASSERT_NE(string.narrowCopy.For(string.text), nullptr) << "the bytes are made";
        c.change(string);
        // An ASSERT inside a change or in find leaves only that lambda, so the loop has to stop
        // here itself.
        if (HasFatalFailure())
            return;
        const std::u16string after = Text(string.text);
        const std::int64_t expected = plain(after, c.sought);
        // If the answer stayed the same, a search of outdated bytes would pass unnoticed.
        ASSERT_NE(expected, plain(before, c.sought)) << "the change moves the answer";
        // Several searches, because the first ones read the changed text directly and a later one
        // can use the bytes made anew from it.
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(find(string, c.sought), expected) << "search " << i;
    }
}


// Two threads search one String while one of them also takes its buffer (which counts as a
// change), so the byte copy is dropped and made again under the other's searches: every
// answer is the text's.
TEST_F(ZUNStringTest, TwoThreadsSearchingOneStringGetItsAnswers) {
    std::u16string units;
    for (int i = 0; i < 2000; ++i)
        units += u"abcdefgh,";
    // Taken before the word is added, so it is the index of the match: 2000 times 9 units, 18000.
    // With the only match at the end, each search runs through the whole text.
    const std::int64_t expected = std::int64_t(units.size());
    units += u"needle";
    ZUNString string;
    ASSERT_TRUE(string.text.AppendUnits(units.data(), unsigned(units.size())));
    int function = -1;
    ASSERT_EQ(string.QueryMemberFunction(&context, &function, u"Find"), nullptr);
    // Both threads add to it, so it is atomic. It is judged once, after the join.
    std::atomic<int> wrong{0};
    const auto search = [&](bool takeBuffer) {
        // Results come back on the context's stack, so each thread needs a context of its own.
        // Only the String is shared.
        ZUNContext own;
        for (int i = 0; i < 300; ++i) {
            EObjArray<ZUNObject> arguments;
            // The String itself goes first and the sought text after it. The reference must not
            // own the String, a local that both threads use for 300 rounds each.
            arguments.Add(new ZUNReference(&string));
            arguments.Add(new ZUNString(u"needle"));
            if (string.CallMemberFunction(&own, function, &arguments)) {
                ++wrong;
                continue;
            }
            // Popping hands the result over to be freed here and keeps the stack from growing with
            // each round.
            const std::unique_ptr<ZUNObject> found(own.stack.PopObject());
            const ZUNInteger* integer = DynamicCastToInteger(found.get());
            if (!integer || integer->value != expected)
                ++wrong;
            // Only the call matters. Nothing is written through the pointer, so the right answer
            // stays the same while the byte copy is dropped.
            if (takeBuffer)
                static_cast<void>(string.text.GetBuffer());
        }
    };
    std::thread other(search, true);
    search(false);
    // The thread uses the String and the counter by reference, so it has to end before they are
    // read or destroyed.
    other.join();
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
