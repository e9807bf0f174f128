#include "script/compiler/CompilerTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using compilertest::CompileTarget;
using compilertest::Report;

using Lines = std::vector<std::u16string>;

// Statements compiled one by one into a module that stays open; Reset starts over with a
// fresh target.
class ClassStatementsTest : public ::testing::Test {
protected:
    ClassStatementsTest() { Reset(); }

    void Reset() {
        fresh = std::make_unique<CompileTarget>();
        fresh->compiler.BeginCompile(&fresh->image, "m");
    }

    std::string Statement(const std::u16string& text) {
        ZUNSourceStream line = compilertest::SourceOf(text);
        const char* message = fresh->compiler.CompileStatement(&line, 3, "test.mur", true);
        return message ? message : "";
    }

    // Every line but the last must pass; the last line's message.
    std::string LastOf(const Lines& lines) {
        for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
            const std::string message = Statement(lines[i]);
            if (!message.empty())
                return "line " + std::to_string(i) + ": " + message;
        }
        return Statement(lines.back());
    }

    ZUNClassInfo* Info(const char16_t* name) { return fresh->image.FindClassInfo(name); }
    compilertest::RecordingCompiler& compiler() { return fresh->compiler; }

    std::unique_ptr<CompileTarget> fresh;
};

TEST_F(ClassStatementsTest, TheOpeningStatementsSetTheClassKind) {
    const struct {
        const char16_t* line;
        const char16_t* name;
        std::uint32_t flags;
        int kind;
        std::uint32_t access;
    } cases[] = {
        {u"Structure Point", u"Point", 0x20000000, statementStructure, 0},
        {u"Structure Naked Cell", u"Cell", 0x28000000, statementStructure, 0},
        {u"Class Sprite", u"Sprite", 0, statementClass, 0x200},
        {u"Class Naked Raw", u"Raw", 0x08000000, statementClass, 0x200},
        // A native class may take a name no user type could.
        {u"Class Native Int64", u"Int64", 0x80000000, statementClass, 0x200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(EString(c.line).GetBuffer());
        ASSERT_EQ("", Statement(c.line));
        ZUNClassInfo* info = Info(c.name);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->flags, c.flags);
        ZUNCompileBlock* block = compiler().blocks.PeekFromTop(0);
        EXPECT_EQ(compiler().blockKind, c.kind);
        EXPECT_EQ(std::u16string(block->namespaceName.GetBuffer()), c.name);
        EXPECT_EQ(block->accessFlags, c.access);
        EXPECT_NE(compiler().typeNames.Find(c.name), -1);
        compiler().PopBlock(nullptr);
    }
}

TEST_F(ClassStatementsTest, BasesAreTakenWithTheirAccessAndInheritedMembersComeFirst) {
    for (const char16_t* line :
         {u"Class Base", u"Public", u"Integer a", u"EndClass", u"Class Other", u"EndClass",
          u"Class Derived : Protected Base, Private Other", u"Integer b"})
        ASSERT_EQ("", Statement(line)) << EString(line).GetBuffer();
    ZUNClassInfo* derived = Info(u"Derived");
    ASSERT_EQ(derived->bases.GetCount(), 2u);
    EXPECT_EQ(derived->bases.GetAt(0)->access, ZUN_ACCESS_PROTECTED);
    EXPECT_EQ(derived->bases.GetAt(0)->classInfo, Info(u"Base"));
    EXPECT_EQ(derived->bases.GetAt(1)->access, ZUN_ACCESS_PRIVATE);
    ASSERT_EQ(derived->GetMemberCount(), 2);
    EXPECT_EQ(std::u16string(derived->memberNames.GetName(0)), u"a");
    // A Class block starts private.
    EXPECT_EQ(derived->memberTypes.GetAt(1)->flags & ZUNTypeFlag::AccessMask, 0x200u);
}

TEST_F(ClassStatementsTest, AccessStatementsSetWhatLaterMembersCarry) {
    for (const char16_t* line : {u"Structure S", u"Integer a", u"Protected", u"Integer b",
                                 u"Private", u"Integer c", u"Public", u"Integer d"})
        ASSERT_EQ("", Statement(line)) << EString(line).GetBuffer();
    ZUNClassInfo* info = Info(u"S");
    const std::uint32_t wanted[] = {0, 0x100, 0x200, 0};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(info->memberTypes.GetAt(unsigned(i))->flags & ZUNTypeFlag::AccessMask, wanted[i])
            << i;
}

TEST_F(ClassStatementsTest, BaseNamesMayBeQualified) {
    for (const char16_t* line : {u"Class Outer", u"Class Inner", u"EndClass", u"EndClass",
                                 u"Class User : Public Outer::Inner"})
        ASSERT_EQ("", Statement(line)) << EString(line).GetBuffer();
    EXPECT_EQ(Info(u"User")->bases.GetAt(0)->classInfo, Info(u"Outer::Inner"));
}

TEST_F(ClassStatementsTest, ADeclaredTypeIsTakenOverAndADefinedOneRefused) {
    EXPECT_EQ("", LastOf({u"DeclareType Point As Structure", u"Structure Point"}));
    EXPECT_EQ("", LastOf({u"Integer x", u"EndStruct"}));
    EXPECT_EQ(Info(u"Point")->flags, 0x20000000u);
    EXPECT_EQ(Statement(u"Structure Point"),
              "既に定義されているクラスを再定義しようとしています。");
}

TEST_F(ClassStatementsTest, MalformedStatementsAreRefused) {
    const struct {
        Lines lines;
        std::string message;
    } cases[] = {
        {{u"Structure ("}, "構造体名に不正な文字が使用されています。"},
        {{u"Class \"x\""}, "クラス名に不正な文字が使用されています。"},
        {{u"Structure S : Missing"}, "Missing は定義されていない構造体です。"},
        {{u"Class C", u"EndClass", u"Structure S : C"}, "C は構造体ではありません。"},
        {{u"Class C : Base"}, "Base は親クラスの不正なアクセススコープ指定です。"},
        {{u"Class C : Public Missing"}, "Missing は定義されていないクラスです。"},
        {{u"EndStruct"}, "EndStruct 文が Structure 文と対応していません。"},
        {{u"Structure S", u"EndClass"}, "EndClass 文が Class 文と対応していません。"},
        {{u"Public"}, "Public 文が Class 外で記述されています。"},
        {{u"Function f()", u"Protected"}, "Protected 文が Class 外で記述されています。"},
        {{u"Class C", u"Function Integer f()", u"Private"},
         "Private 文が Class 外で記述されています。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        Reset();
        EXPECT_EQ(LastOf(c.lines), c.message);
    }
}

TEST_F(ClassStatementsTest, NoClassDerivesFromItself) {
    EXPECT_EQ(Statement(u"Class C : Public C"), "C は定義されていないクラスです。");
    EXPECT_EQ(compiler().blockKind, ZUN_NO_BLOCK);
    // Two declared classes naming each other.
    EXPECT_EQ(LastOf({u"DeclareType A As Class, B As Class", u"Class A : Public B", u"EndClass",
                      u"Class B : Public A"}),
              "A は定義されていないクラスです。");
    // An empty structure is taken over by a second Structure, which may not derive from
    // its own derived type.
    EXPECT_EQ(LastOf({u"Structure S", u"EndStruct", u"Structure T : S", u"EndStruct",
                      u"Structure S : T"}),
              "T は定義されていない構造体です。");
}

TEST_F(ClassStatementsTest, AClassHoldingItselfByValueIsRefusedAndItsBlockClosed) {
    const struct {
        Lines lines;
        std::string message;
    } cases[] = {
        {{u"DeclareType Node As Class", u"Class Node", u"Node link", u"EndClass"},
         "link はクラス自身を値として含んでいます。"},
        {{u"DeclareType Grid As Structure", u"Structure Grid", u"Grid cells[4]", u"EndStruct"},
         "cells はクラス自身を値として含んでいます。"},
        {{u"DeclareType Outer As Class", u"Class Inner", u"Outer owner", u"EndClass",
          u"Class Outer", u"Inner inner", u"EndClass"},
         "inner はクラス自身を値として含んでいます。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        Reset();
        EXPECT_EQ(LastOf(c.lines), c.message);
        EXPECT_EQ(compiler().blockKind, ZUN_NO_BLOCK);
    }
}

} // namespace
