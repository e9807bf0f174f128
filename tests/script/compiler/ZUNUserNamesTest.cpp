/*
 * Runs CheckUserName over good and bad names and compares the message for each, with the compiler
 * first attached to an image by BeginCompile.
 */
#include "script/compiler/CompilerTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ZUNUserNames, NamesAreCheckedByTheFirstRuleTheyBreak) {
    ZUNExecutionImageCompiler image;
    compilertest::RecordingCompiler compiler;
    compiler.BeginCompile(&image, "m");
    // Case can decide the result: "mod" is refused as an operator while "Mod" passes. An @ is
    // allowed in front unless the whole name is a macro's, as with "@If".
    const struct {
        const char16_t* name;
        const char* message;
    } cases[] = {
        {u"", "内部エラー：無名シンボルです。"},
        {u"3D", "数値シンボルがユーザー定義名として使用されています。"},
        {u"a-b", "ユーザー定義名に使用できない文字が使用されています。"},
        {u"Variable", "予約語がユーザー定義名に指定されています。"},
        {u"ENDFUNC", "予約語がユーザー定義名に指定されています。"},
        {u"@If", "予約マクロ名がユーザー定義名に指定されています。"},
        {u"auto", "予約語がユーザー定義名に指定されています。"},
        {u"mod", "演算子がユーザー定義名に使用されています。"},
        {u"float", "演算子がユーザー定義名に使用されています。"},
        {u"int8", "予約語がユーザー定義名に指定されています。"},
        {u"Native", "予約語がユーザー定義名に指定されています。"},
        {u"Mod", ""},
        {u"Sprite::Draw", ""},
        {u"@local_1", ""},
        {u"色", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(EString(c.name).GetBuffer());
        const char* message = compiler.CheckUserName(c.name);
        // Null means the name is accepted; it is mapped to "" because a std::string cannot be
        // built from null.
        EXPECT_EQ(c.message, std::string(message ? message : ""));
    }
    EXPECT_STREQ(compiler.CheckUserName(nullptr), "内部エラー：無名シンボルです。");
}

} // namespace
