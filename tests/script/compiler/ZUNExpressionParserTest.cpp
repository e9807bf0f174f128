/*
 * Feeds short source texts to the compiler's expression parser and compares the code it writes,
 * the type of the result and the message with expected ones. In the fixture, Parse leaves value,
 * message and start behind for the test to inspect, while List turns the new code into readable
 * lines. Tests that need locals open a function or member first, and name lookup through a class
 * also needs the compiler's own thisClass pointer set. The last tests build their own targets, to
 * parse very deep nesting on a small stack and to compile whole statements.
 */
#include "CompilerTestSupport.h"
#include "script/runtime/program/ZUNExecutionReverseAssembler.h"
#include "script/runtime/values/ZUNReference.h"
#include "script/runtime/program/ZUNStructure.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <pthread.h>
#include <string>
#include <vector>

namespace {

using compilertest::TypeText;

const std::string kNotImplemented = GetErrorMessage(QOR_NOT_IMPLEMENTED);
constexpr int kCatchBlock = 34;

// "this" has the class the test gives it.
class ThisClassCompiler : public compilertest::RecordingCompiler {
public:
    // The argument is ignored, so whatever "this" a function declares, the class is the one the
    // test stored. While the pointer is null, "this" counts as having no known class.
    ZUNClassInfo* GetClassOfThis(const ZUNTypeInfo&) override { return thisClass; }
    ZUNClassInfo* thisClass = nullptr;
};

// Gives a new type object on each call, so members made from it do not share flags. The flags let
// a test mark a member, for instance as Inaccessible.
ZUNTypeInfo* IntegerType(std::uint32_t flags = 0) {
    auto* type = new ZUNTypeInfo;
    type->SetPrototype(new ZUNInteger);
    type->flags = flags;
    return type;
}

class ExpressionParserTest : public ::testing::Test {
protected:
    // The order of the names fixes the indices in the expected listings: a is gloabl[0], b is
    // gloabl[1] and x::y::z is gloabl[6]. The class C gets a member g on purpose, because g is
    // also a global and the tests can then tell which one a lookup finds. C is not yet connected
    // to the compiler here; a test does that by setting compiler().thisClass.
    ExpressionParserTest() : target({u"a", u"b", u"c", u"d", u"e", u"g", u"x::y::z"}) {
        compiler().BeginCompile(&target.image, "m");
        compiler().options &= ~optionStrictType;
        thisClass.name = u"C";
        thisClass.fullName = u"C";
        thisClass.AddMemberVariable(u"g", IntegerType());
    }

    ThisClassCompiler& compiler() { return target.compiler; }

    // The code the expression wrote, a jump's target shown as "@" and the line it lands on.
    std::vector<std::string> Parse(const std::u16string& text) {
        ZUNSourceStream source = compilertest::SourceOf(text);
        // Code from earlier calls stays in the image, so the present length marks where this
        // expression's code begins and a test can parse several texts in a row.
        start = compiler().codegen.target->GetCodeLength();
        // A fresh value keeps the type of the previous expression from showing up after a parse
        // that fails early.
        value = ZUNExpressionValue();
        const char* answer = compiler().ParseExpression(&value, &source, 0, nullptr);
        // A null answer means success, so an empty message is what tests compare with when no
        // error is expected.
        message = answer ? answer : "";
        compiler().codegen.target->FinishCode();
        return List(*compiler().codegen.target, start);
    }

    // Decodes from the given offset to the end of the code in two passes. The first records the
    // address of each instruction, the second replaces operands that equal such an address. Two
    // passes are needed because a forward jump names an instruction that has not been decoded yet.
    static std::vector<std::string> List(ZUNExecutionImage& image, std::uint32_t from) {
        const ZUNExecutionReverseAssembler lister(&image);
        std::vector<ZUNDecodedInstruction> decoded;
        std::map<std::string, std::size_t> lineAt;
        // Each step advances by the length the decoder has just reported, so addresses stay
        // offsets from the start of the image, in the same "#%08X" form the jump operands are
        // looked up by.
        for (std::uint32_t at = from; at < image.codeSize; at += decoded.back().length) {
            decoded.emplace_back();
            lister.DecodeInstruction(&decoded.back(), image.code + at, image.codeSize - at, at,
                                     true);
            char address[16];
            std::snprintf(address, sizeof address, "#%08X", at);
            lineAt[address] = decoded.size() - 1;
        }
        // A jump may land just behind the last instruction, as the end of a conditional does. That
        // address gets the number after the last line, so a listing of nine lines, 0 to 8, can
        // contain "@9".
        char end[16];
        std::snprintf(end, sizeof end, "#%08X", image.codeSize);
        lineAt[end] = decoded.size();
        std::vector<std::string> lines;
        for (const ZUNDecodedInstruction& d : decoded) {
            std::string operands = d.operands;
            const auto jump = lineAt.find(operands);
            if (jump != lineAt.end())
                operands = "@" + std::to_string(jump->second);
            lines.push_back(d.mnemonic + (operands.empty() ? "" : " " + operands));
        }
        return lines;
    }

    // A member function of C ("this" is a C) with the locals given after "this".
    void OpenMember(bool naked, std::vector<std::pair<std::u16string, ZUNObject*>> locals = {}) {
        // "this" goes in front and takes index 0, so the first local passed in becomes stack[1]
        // and the second stack[2].
        locals.insert(locals.begin(), {u"this", new ZUNStructure(&thisClass)});
        target.OpenFunction(naked, std::move(locals));
    }

    compilertest::BasicCompileTarget<ThisClassCompiler> target;
    ZUNClassInfo thisClass;
    ZUNExpressionValue value;
    std::string message;
    std::uint32_t start = 0;
};

// One row of a table test: the source text, the listing Parse should return and the text TypeText
// should give for the value.
struct ListingCase {
    const char16_t* text;
    std::vector<std::string> lines;
    const char* type;
};

// The listings are compared letter by letter, so "gloabl" has to stay spelled as the lister prints
// it. An array literal has a typed result when its elements agree, as in {1, 2, 3}, and is a plain
// Array when they differ or there are none; a trailing comma adds no element. The comma operator
// frees the left value before it loads the right one. The loop looks at code and type but not at
// the message.
TEST_F(ExpressionParserTest, OperandsListTheirLoads) {
    const ListingCase cases[] = {
        {u"12", {"obj.load 12"}, "Integer"},
        {u"-5", {"obj.load -5"}, "Integer"},
        {u"2.5", {"obj.load 2.5"}, "Real"},
        {u"\"ab\"", {"obj.load \"ab\""}, "String"},
        {u"'ab'", {"obj.load \"ab\""}, "String"},
        {u"((7))", {"obj.load 7"}, "Integer"},
        {u"[\"k\"]", {"obj.load auto", "obj.load \"k\"", "obj.element.pop"}, "Reference"},
        {u"{1, 2, 3}",
         {"obj.load Array", "obj.load 1", "obj.operate.add.pop", "obj.load 2",
          "obj.operate.add.pop", "obj.load 3", "obj.operate.add.pop"},
         "Integer[]"},
        {u"{1, \"a\"}",
         {"obj.load Array", "obj.load 1", "obj.operate.add.pop", "obj.load \"a\"",
          "obj.operate.add.pop"},
         "Array"},
        {u"{}", {"obj.load Array"}, "Array"},
        {u"{4, 5, }",
         {"obj.load Array", "obj.load 4", "obj.operate.add.pop", "obj.load 5",
          "obj.operate.add.pop"},
         "Integer[]"},
        {u"null", {"obj.load Reference"}, "Reference"},
        {u"true", {"obj.load -1"}, "Integer"},
        {u"false", {"obj.load 0"}, "Integer"},
        {u"global", {"obj.load gloabl"}, "Reference"},
        {u"a", {"obj.load gloabl[0]"}, "Integer&"},
        {u"x::y::z", {"obj.load gloabl[6]"}, "Integer&"},
        {u"static_cast<Integer>(3)", {"obj.load 3", "obj.duplicate"}, "Integer"},
        {u"Static_Cast", {}, "void"},
        {u"dynamic_cast<Integer>(a)",
         {"obj.load gloabl[0]", "obj.dynamic_cast Integer"},
         "Integer&"},
        {u"sizeof(Integer)", {"obj.load 8"}, "Integer"},
        {u"a , b", {"obj.load gloabl[0]", "obj.free", "obj.load gloabl[1]"}, "Integer&"},
    };
    for (const ListingCase& c : cases) {
        SCOPED_TRACE(EString(c.text).GetBuffer());
        EXPECT_EQ(Parse(c.text), c.lines);
        EXPECT_EQ(TypeText(value), c.type);
    }
}

// With the option set, a quoted text becomes one integer with 16 bits for each character, the
// first in the highest place. 'AB' gives 0x41 * 65536 + 0x42 = 4259906. Four characters fill the
// 64 bits, so the E of 'ABCDE' is dropped, and an empty pair of quotes gives 0.
TEST_F(ExpressionParserTest, SingleQuotesGiveCharacterCodesUnderTheirOption) {
    compiler().options |= optionCharacterCodeBySingleQuote;
    const struct {
        const char16_t* text;
        std::int64_t code;
    } cases[] = {
        {u"'AB'", (0x41 << 16) | 0x42},
        {u"''", 0},
        {u"'ABCDE'", 0x0041004200430044},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(EString(c.text).GetBuffer());
        EXPECT_EQ(Parse(c.text), std::vector<std::string>{"obj.load " + std::to_string(c.code)});
        EXPECT_EQ(value.GetIntegerConstant(), c.code);
        EXPECT_TRUE(value.flags & ZUNTypeFlag::Constant);
    }
}

TEST_F(ExpressionParserTest, ConditionalsGroupFromTheLeft) {
    const std::vector<std::string> left = {
        "obj.load gloabl[0]", "obj.cjump.z.pop @4", "obj.load gloabl[1]",
        "obj.jump @5",        "obj.load gloabl[2]", "obj.cjump.z.pop @8",
        "obj.load gloabl[3]", "obj.jump @9",        "obj.load gloabl[4]"};
    EXPECT_EQ(Parse(u"a ? b : c ? d : e"), left);
    EXPECT_EQ(message, "");
    EXPECT_EQ(TypeText(value), "Integer&");
    std::vector<std::string> right = left;
    right[3] = "obj.jump @9";
    EXPECT_EQ(Parse(u"a ? b : (c ? d : e)"), right);
}

// An Integer and a String have no common type here, so the result falls back to Reference.
// Branches that agree keep their type, as the Integer& of the grouping test shows.
TEST_F(ExpressionParserTest, BranchesOfDifferentTypesGiveAnUntypedReference) {
    Parse(u"a ? 1 : \"x\"");
    EXPECT_EQ(message, "");
    EXPECT_EQ(TypeText(value), "Reference");
}

TEST_F(ExpressionParserTest, AnAssignmentInTheMiddleOfAConditionalMustBeParenthesized) {
    // Parsing stops at the assignment after b has been loaded. The jump still lands on the line
    // right after itself, which is why it is listed as "@2".
    EXPECT_EQ(
        Parse(u"a ? b := 1 : c"),
        (std::vector<std::string>{"obj.load gloabl[0]", "obj.cjump.z.pop @2" /* never patched */,
                                  "obj.load gloabl[1]"}));
    EXPECT_EQ(message, "'?' に対応する ':' が見つかりません");
    Parse(u"a ? (b := 1) : c");
    EXPECT_EQ(message, "") << "parenthesised, the assignment is the middle operand";
}

// Each row checks the message alone; code written before the failure is not compared. The row
// {(1), } is expected to succeed, with an empty message, and contrasts with [0 , ], where a
// trailing comma is an error.
TEST_F(ExpressionParserTest, MalformedExpressionsAnswerTheirMessages) {
    const struct {
        const char16_t* text;
        const char* message;
    } cases[] = {
        {u"", "式の解析中に行末に到達しました。"},
        {u"()", "式の解析中に ')' 記号を発見しました"},
        {u"[]", "式の解析中に ']' 記号を発見しました"},
        {u"(1", "'(' に対応する ')' が見つかりません。"},
        {u"[\"k\"", "'[' に対応する ']' が見つかりません。"},
        {u"{1", "'{' に対応する '}' が見つかりません。"},
        {u"a :", "不正な演算子です。"},
        {u"a sizeof b", "不正な演算子です。"},
        {u"a x", "「x」は有効な演算子ではありません。"},
        {u"a ? b", "'?' に対応する ':' が見つかりません"},
        {u"nothing", "定義されていない変数名 'nothing' が指定されています。"},
        {u"this", "この関数には this オブジェクトは存在しません。"},
        {u"this.g", "この関数には this オブジェクトは存在しません。"},
        {u"static_cast Integer", "static_cast に '<' 記号が見つかりません。"},
        {u"dynamic_cast<Integer (a)", "dynamic_cast に閉じ '>' 記号が見つかりません。"},
        {u"static_cast<Integer> a", "static_cast に '(' 記号が見つかりません。"},
        {u"a[0", "'[' に対応する ']' が見つかりません。"},
        {u"5++", "インクリメント・デクリメント演算子が左辺値として不正な型に指定されています"},
        {u"a not", "不正な後置単項演算子です。"},
        {u"{(1), }", ""},
        {u"[0 , ]", "式の解析中に ']' 記号を発見しました"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(EString(c.text).GetBuffer());
        Parse(c.text);
        EXPECT_EQ(message, c.message);
    }
}

TEST_F(ExpressionParserTest, TheEndOfTheLineEndsTheExpression) {
    ZUNSourceStream source = compilertest::SourceOf(u"a , b) + c");
    EXPECT_STREQ(compiler().ParseExpression(&value, &source, 0, u")"), nullptr);
    // The text "a , b" takes up positions 0 to 4, so position 5 is the closing bracket itself.
    EXPECT_EQ(source.GetPosition(), 5u) << "the terminator stays for the caller";
    ZUNSourceStream line = compilertest::SourceOf(u"a");
    EXPECT_STREQ(compiler().ParseExpression(&value, &line, 0, nullptr), nullptr);
}

// The function has locals this, g and h at indices 0, 1 and 2, and C has members g and h too. A
// bare h therefore finds stack[2], while this.g skips the local and finds member 0. The name a is
// neither a local nor a member and falls through to the globals.
TEST_F(ExpressionParserTest, NamesResolveLocalsThenMembersThenGlobals) {
    OpenMember(false, {{u"g", new ZUNInteger}, {u"h", new ZUNInteger}});
    compiler().thisClass = &thisClass;
    thisClass.AddMemberVariable(u"h", IntegerType());
    const ListingCase cases[] = {
        {u"h", {"obj.load stack[2]"}, "Integer&"},  {u"stack.h", {"obj.load stack[2]"}, "Integer&"},
        {u"this", {"obj.load this"}, "C"},          {u"this.g", {"obj.load this[0]"}, "Integer&"},
        {u"a", {"obj.load gloabl[0]"}, "Integer&"},
    };
    for (const ListingCase& c : cases) {
        SCOPED_TRACE(EString(c.text).GetBuffer());
        EXPECT_EQ(Parse(c.text), c.lines);
        EXPECT_EQ(TypeText(value), c.type);
    }
    Parse(u"this.nothing");
    EXPECT_EQ(message, "C クラスに nothing メンバ変数が見つかりません。");
}

// Without a local g in the way, the bare name finds member 0 of C before the global g at index 5.
TEST_F(ExpressionParserTest, AMemberHidesAGlobal) {
    OpenMember(false);
    compiler().thisClass = &thisClass;
    EXPECT_EQ(Parse(u"g"), std::vector<std::string>{"obj.load this[0]"});
    EXPECT_EQ(TypeText(value), "Integer&");
}

TEST_F(ExpressionParserTest, PrivateMembersOfABaseAreRefused) {
    // No base class is built. The Inaccessible flag is put straight on a member of C, and that
    // flag is what the lookup refuses.
    thisClass.AddMemberVariable(u"hidden", IntegerType(ZUNTypeFlag::Inaccessible));
    OpenMember(false);
    compiler().thisClass = &thisClass;
    Parse(u"hidden");
    EXPECT_EQ(message, "private なメンバへアクセスできません。");
}

// The local belongs to the function around the block. Seen from inside the catch block it is
// loaded as stack.caught, by name and not by index, yet its type is still known.
TEST_F(ExpressionParserTest, ACatchBlockLoadsItsLocalsByName) {
    target.OpenFunction(false, {{u"caught", new ZUNInteger}});
    target.OpenBlock(kCatchBlock);
    EXPECT_EQ(Parse(u"caught"), std::vector<std::string>{"obj.load stack.caught"});
    EXPECT_EQ(TypeText(value), "Integer&");
}

TEST_F(ExpressionParserTest, GlobalsRecordTheirOperandForTheLinker) {
    Parse(u"b");
    const auto& references = compiler().imageCompiler.globalReferences;
    ASSERT_EQ(references.count(u"b"), 1u);
    // The recorded position is that of the operand, three bytes behind the start of the load
    // instruction, and not that of the instruction itself.
    EXPECT_EQ(references.at(u"b"), (ZUNPositionList{start + 3}));
}

// A data variable is reached by its index, here 0. An external name is kept as text in the code,
// and since nothing is known of its type the result is a Reference.
TEST_F(ExpressionParserTest, DataAndExternalNamesComeAfterGlobals) {
    target.image.dataTemplates.AddVariable(u"table", new ZUNInteger);
    compiler().externNames.AddTagCopy(u"outside");
    EXPECT_EQ(Parse(u"table"), std::vector<std::string>{"obj.load static[0]"});
    EXPECT_EQ(Parse(u"outside"), std::vector<std::string>{"obj.load gloabl.outside"});
    EXPECT_EQ(TypeText(value), "Reference");
}

// The compiler's thisClass stays null, so the members of "this" are unknown. The lookup then
// settles on this.a even though the target has a global a, and reports a warning instead of an
// error.
TEST_F(ExpressionParserTest, NamesOfAThisWithoutClassAreMembersFoundAtRunTime) {
    target.OpenFunction(false, {{u"this", new ZUNReference}});
    EXPECT_EQ(Parse(u"a"), std::vector<std::string>{"obj.load this.a"});
    EXPECT_EQ(TypeText(value), "Reference");
    ASSERT_EQ(compiler().warnings.size(), 1u);
    EXPECT_EQ(compiler().warnings[0].text,
              "定義されていない変数名 'a' が指定されていますが、動的に名前を解決します。this "
              "オブジェクトのメンバであれば明示してください。");
}

// The first parse runs before a function is opened, so there is no "this" to start from. With a
// "this" of unknown class, parent becomes an element lookup by name when the code runs.
TEST_F(ExpressionParserTest, ParentIsTheOneBaseOfThis) {
    Parse(u"parent");
    EXPECT_EQ(message, "parent が見つかりません。") << "no this";
    target.OpenFunction(false, {{u"this", new ZUNReference}});
    EXPECT_EQ(Parse(u"parent"),
              (std::vector<std::string>{"obj.load this", "obj.element \"parent\""}));
    EXPECT_EQ(TypeText(value), "Reference");
}

// A class without bases gives the same message as a missing "this", and two bases give a message
// of their own. The same class is used for both, so the bases must be added between the two
// parses.
TEST_F(ExpressionParserTest, ParentNeedsExactlyOneBase) {
    ZUNClassInfo first, second;
    first.fullName = u"First";
    second.fullName = u"Second";
    OpenMember(false);
    compiler().thisClass = &thisClass;
    Parse(u"parent");
    EXPECT_EQ(message, "parent が見つかりません。");
    thisClass.AddBase(ZUN_ACCESS_PUBLIC, &first);
    thisClass.AddBase(ZUN_ACCESS_PUBLIC, &second);
    Parse(u"parent");
    EXPECT_EQ(message, "複数派生のクラスで parent は使用できません。");
}

// No instruction is written for parent. The result is still an address relative to the register of
// "this", and its displacement is the offset the cast entry holds for Base. RebuildFromBases has
// to run before FindCastEntry, since the test takes that offset from the rebuilt class.
TEST_F(ExpressionParserTest, NakedParentIsThisMovedToTheBasePart) {
    ZUNClassInfo base;
    base.name = base.fullName = u"Base";
    base.flags = ZUNClassFlag::Naked;
    base.AddMemberVariable(u"v", IntegerType());
    thisClass.flags = ZUNClassFlag::Naked;
    thisClass.AddBase(ZUN_ACCESS_PUBLIC, &base);
    thisClass.RebuildFromBases();
    const ZUNCastEntry* entry = thisClass.FindCastEntry(u"Base");
    ASSERT_NE(entry, nullptr);
    OpenMember(true);
    compiler().thisClass = &thisClass;
    EXPECT_EQ(Parse(u"parent"), std::vector<std::string>{});
    EXPECT_EQ(message, "");
    EXPECT_EQ(TypeText(value), "Base*");
    EXPECT_EQ(value.flags & ZUNTypeFlag::AccessMask, ZUNTypeFlag::Private);
    EXPECT_TRUE(value.hasAddress);
    EXPECT_EQ(value.baseRegister, 10);
    EXPECT_EQ(value.displacement, entry->nakedOffset);
}

TEST_F(ExpressionParserTest, NakedTextsArePointersInARegister) {
    target.OpenFunction(true);
    const std::vector<std::string> lines = Parse(u"\"ab\"");
    ASSERT_EQ(lines.size(), 1u);
    // Only the beginning of the line is compared, so the test does not depend on the operand that
    // follows the register.
    EXPECT_EQ(lines[0].rfind("move r16,", 0), 0u) << lines[0];
    EXPECT_EQ(TypeText(value), "const uint16*naked");
    EXPECT_TRUE(value.IsInRegister());
    EXPECT_EQ(value.GetRegister(), 16);
    EXPECT_EQ(compiler().codegen.tempCount, 1);
}

// The size is folded into a constant of the value, so neither code nor a temporary register is
// used for it.
TEST_F(ExpressionParserTest, NakedSizeOfATypeTakesNoRegister) {
    target.OpenFunction(true);
    EXPECT_EQ(Parse(u"sizeof(Integer)"), std::vector<std::string>{});
    EXPECT_EQ(value.GetIntegerConstant(), 8);
    EXPECT_FALSE(value.IsInRegister());
    EXPECT_EQ(compiler().codegen.tempCount, 0);
}

// The local n exists so that the dynamic_cast row has a valid operand. The last row shows that a
// bare global name is not found in naked code: a is a global of the target, yet it is reported as
// undefined.
TEST_F(ExpressionParserTest, NakedCodeRefusesTheObjectForms) {
    target.OpenFunction(true, {{u"n", new ZUNInteger}});
    const struct {
        const char16_t* text;
        const char* message;
    } cases[] = {
        {u"[\"k\"]", "naked モードで動的変数参照はサポートされません"},
        {u"{1}", "naked モードで配列即値はサポートされません"},
        {u"dynamic_cast<Integer>(n)", "naked モードで dynamic_cast はサポートされません"},
        {u"stack", "naked モードで記憶クラスへの動的参照はサポートされません"},
        {u"global.a", "naked モードで 未対応の global 指定です"},
        {u"a", "定義されていない変数名 'a' が指定されています。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(EString(c.text).GetBuffer());
        Parse(c.text);
        EXPECT_EQ(message, c.message);
    }
}

// The same classless "this" that earns a warning in object code is an error here, because naked
// code has no lookup by name at run time.
TEST_F(ExpressionParserTest, NakedCodeCannotLeaveANameToRunTime) {
    target.OpenFunction(true, {{u"this", new ZUNReference}});
    Parse(u"a");
    EXPECT_EQ(message, "naked モードで動的メンバ参照です");
}

TEST_F(ExpressionParserTest, NakedLocalsKeepTheirFrameAddress) {
    ZUNCompileBlock* function = target.OpenFunction(true, {{u"n", new ZUNInteger}});
    // The frame must be laid out before the parse, so that the value can be compared with the
    // register and displacement stored in the local's type. Reading n then writes no code; the
    // value just carries that address.
    compiler().LayoutLocalFrames();
    const ZUNTypeInfo* local = function->locals.GetAt(0);
    EXPECT_EQ(Parse(u"n"), std::vector<std::string>{});
    EXPECT_EQ(TypeText(value), "Integer&");
    EXPECT_TRUE(value.hasAddress);
    EXPECT_EQ(value.baseRegister, local->baseRegister);
    EXPECT_EQ(value.displacement, local->displacement);
}

// Runs the job on a thread with a 1 MB stack, as small as a host's worker threads get.
void RunOnSmallStack(void* (*job)(void*), void* argument) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 1024 * 1024);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attributes, job, argument), 0);
    // The caller's argument often lives on its own stack, so waiting here keeps it alive for the
    // job and makes the result ready once this returns.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

// Carries the source text to the thread and the message back, since the thread's return value is
// not used.
struct DeepLine {
    std::u16string text;
    std::string message;
};

// The target and the value are created on the small stack of the new thread, so nothing but the
// DeepLine is shared. The message is copied into it before the target is destroyed on return.
void* CompileDeepLine(void* argument) {
    auto* line = static_cast<DeepLine*>(argument);
    compilertest::CompileTarget target({u"a"});
    target.compiler.BeginCompile(&target.image, "m");
    ZUNSourceStream source = compilertest::SourceOf(line->text);
    ZUNExpressionValue value;
    const char* message = target.compiler.ParseExpression(&value, &source, 0, nullptr);
    line->message = message ? message : "";
    return nullptr;
}

// Brackets and prefix operators are two ways to nest, and each is tried a million levels deep. The
// parser has to give up with its message before 1 MB of stack is used up; otherwise the whole test
// program would crash. Each pass works on its own copy of the text, so moving it away leaves the
// list untouched.
TEST(ExpressionNesting, AMillionLevelsFailWithTheNestingMessage) {
    std::u16string brackets(1000000, u'(');
    std::u16string nots;
    for (int i = 0; i < 1000000; ++i)
        nots += u"not ";
    for (std::u16string text : {brackets + u"a", nots + u"a"}) {
        DeepLine line{std::move(text), ""};
        RunOnSmallStack(CompileDeepLine, &line);
        EXPECT_EQ(line.message, "式の入れ子が深すぎます。");
    }
}

TEST(ExpressionStatement, ALineThatIsNoStatementIsAnExpression) {
    compilertest::CompileTarget target({u"a", u"b"});
    target.compiler.options &= ~optionStrictType;
    EXPECT_EQ(target.Compile(u"a , b\nb c\n"), 0);
    EXPECT_EQ(target.compiler.errors, (std::vector<compilertest::Report>{
                                          {"「c」は有効な演算子ではありません。", "test.mur", 2}}));
    const std::vector<std::string> code = compilertest::ListInitializers(target.image)[0];
    // The first line of the initializer is skipped and the next four are compared. The last
    // obj.free drops the value of the whole statement, which ParseExpression by itself would leave
    // for its caller.
    const std::vector<std::string> statement(code.begin() + 1, code.begin() + 5);
    EXPECT_EQ(statement, (std::vector<std::string>{"obj.load gloabl[0]", "obj.free",
                                                   "obj.load gloabl[1]", "obj.free"}));
}

} // namespace
