// "land" and "lor" in object code: one conditional jump that keeps the left truth as the
// result on the short-circuit path, and a right side that is not run there.
#include "CompilerTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace compilertest;

namespace {

using Lines = std::vector<std::string>;

// The code of one statement line over the Integer globals a and b.
Lines StatementCode(const std::u16string& text) {
    CompileTarget target({u"a", u"b"});
    target.compiler.options &= ~optionStrictType;
    target.compiler.BeginCompile(&target.image, "m");
    const std::uint32_t from = target.compiler.codegen.GetCodePosition();
    ZUNSourceStream line = SourceOf(text);
    const char* message = target.compiler.CompileStatement(&line, 1, "t.mur", true);
    EXPECT_EQ(message ? message : "", std::string());
    Lines lines = ListCode(target.compiler.imageCompiler, from);
    for (std::string& entry : lines)
        entry = entry.substr(0, entry.find(' '));
    return lines;
}

TEST(LogicalOperators, OneJumpKeepsTheLeftTruthOnTheShortPath) {
    const struct {
        const char16_t* text;
        const char* jump;
    } cases[] = {
        {u"a land b", "obj.cjump.z"},
        {u"a && b", "obj.cjump.z"},
        {u"a lor b", "obj.cjump.nz"},
        {u"a || b", "obj.cjump.nz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(EString(c.text).GetBuffer());
        const Lines code = StatementCode(c.text);
        ASSERT_GE(code.size(), 5u);
        EXPECT_EQ(code[0], "obj.load");
        EXPECT_EQ(code[1], "obj.boolean");
        EXPECT_EQ(code[2], c.jump) << "the truth stays for the result, unpopped";
        EXPECT_EQ(code[3], "obj.load");
        EXPECT_EQ(code[4], "obj.boolean");
    }
}

// Runs the lines over the Integer globals a, b, r and hit, all 0 at the start.
std::int64_t RunAndRead(const std::u16string& lines, const char16_t* global) {
    CompileTarget target({u"a", u"b", u"r", u"hit"});
    target.compiler.options &= ~optionStrictType;
    EXPECT_EQ(target.Compile(lines), 0);
    EXPECT_TRUE(target.compiler.errors.empty()) << target.compiler.errors.front();
    std::unique_ptr<ZUNContext> context;
    EXPECT_EQ(RunInNewContext(target.image, context), nullptr);
    auto* value = dynamic_cast<ZUNInteger*>(ReadGlobal(target.image, global));
    return value ? value->value : -99;
}

TEST(LogicalOperators, TheRightSideRunsOnlyWhenItDecides) {
    const struct {
        const char16_t* lines;
        std::int64_t result;
        std::int64_t hit;
    } cases[] = {
        {u"a := 0\nr := a land (hit := 1)", ZUN_FALSE, 0},
        {u"a := 3\nr := a land (hit := 1)", ZUN_TRUE, 1},
        {u"a := 3\nr := a lor (hit := 1)", ZUN_TRUE, 0},
        {u"a := 0\nr := a lor (hit := 0)", ZUN_FALSE, 0},
        {u"a := 0\nr := a || (hit := 1)", ZUN_TRUE, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(EString(c.lines).GetBuffer());
        EXPECT_EQ(RunAndRead(c.lines, u"r"), c.result);
        EXPECT_EQ(RunAndRead(c.lines, u"hit"), c.hit);
    }
}

} // namespace
