/*
 * Checks the Include statement: which file a name opens, which file and line an error is charged
 * to, and how nesting, encodings and unreadable files are handled. The fixture writes sources into
 * a temporary folder, compiles a main file there and compares the compiler's whole error list.
 * Many included files hold one deliberately wrong line, whose error proves that the file was
 * opened and shows where the compiler thought it was.
 */
#include "script/compiler/ZUNCompiler.h"

#include "runtime/QORResult.h"
#include "runtime/TestFiles.h"
#include "script/compiler/CompilerTestSupport.h"
#include "script/runtime/object/ZUNMessages.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

using compilertest::Report;

// What "Variable" followed by a name where the type belongs answers: one error per line.
const std::string kLineError = "不正な型指定です";

// The name appears as the source wrote it, not as the path it would resolve to.
std::string CannotOpen(const std::string& name) {
    return "'" + name + "' ファイルを開けませんでした。";
}

// Source files in a temporary folder, compiled from a main text with that folder as the
// include folder.
class ZUNCompilerInclude : public ::testing::Test {
protected:
    void Write(const std::string& name, const std::string& text) {
        // Lets a test write "sub/inner.mur" without making the folder first; folders that already
        // exist are no error.
        std::filesystem::create_directories(std::filesystem::path(folder.Path(name)).parent_path());
        // Binary mode keeps the line ends and bytes as given. The stream is a temporary, so the
        // file is flushed and closed at the end of this statement, before any compile reads it.
        std::ofstream(folder.Path(name), std::ios::binary) << text;
    }
    std::string Path(const std::string& name) const { return folder.Path(name); }
    void CompileMain(const std::string& text) {
        Write("main.mur", text);
        target.compiler.BeginCompile(&target.image, "m");
        // The result is 0 even when errors were reported: they are collected in the list and do
        // not stop the compile by themselves.
        ASSERT_EQ(target.compiler.CompileFile(Path("main.mur").c_str()), 0);
    }
    const std::vector<Report>& Errors() const { return target.compiler.errors; }

    kmwtest::TemporaryFolder folder;
    compilertest::CompileTarget target;
};

TEST_F(ZUNCompilerInclude, BothSpellingsOpenTheSameFile) {
    Write("a.mur", "Variable a\n");
    CompileMain("Include \"a.mur\"\nInclude <a.mur>\n");
    // The error comes twice because a file is compiled again each time it is included.
    EXPECT_EQ(Errors(), (std::vector<Report>{{kLineError, Path("a.mur"), 1},
                                             {kLineError, Path("a.mur"), 1}}));
}

TEST_F(ZUNCompilerInclude, ErrorsInsideAndAfterCarryTheirOwnFileAndLine) {
    Write("sub/inner.mur", "Option loose type\n\nVariable inner\n");
    CompileMain("Option strict type\nInclude \"sub/inner.mur\"\n\nVariable outer\n");
    EXPECT_EQ(Errors(), (std::vector<Report>{{kLineError, Path("sub/inner.mur"), 3},
                                             {kLineError, Path("main.mur"), 4}}));
    EXPECT_FALSE(target.compiler.options & optionStrictType) << "the include's option stays";
    // After the include the compiler's current file name must be the main file again, or later
    // errors would be charged to the wrong file.
    EXPECT_STREQ(target.compiler.fileName.GetBuffer(), Path("main.mur").c_str());
}

TEST_F(ZUNCompilerInclude, AnUnclosedNameRunsToTheEndOfTheLine) {
    Write("b c.mur", "Variable b\n");
    // The first two names lack only the closing mark and run to the end of the line, blank
    // included. The third has no opening mark, so it counts as no name at all.
    CompileMain("Include \"b c.mur\nInclude <b c.mur\nInclude b.mur\n");
    EXPECT_EQ(Errors(), (std::vector<Report>{
                            {kLineError, Path("b c.mur"), 1},
                            {kLineError, Path("b c.mur"), 1},
                            {ZUNMessage(ZUNMessageId::NoIncludeFileName), Path("main.mur"), 3}}));
}

TEST_F(ZUNCompilerInclude, TextAfterTheNameIsReportedAfterTheFile) {
    // An empty file gives no errors of its own, so the only one expected is for the leftover word
    // in the including file.
    Write("a.mur", "");
    CompileMain("Include \"a.mur\" more\n");
    EXPECT_EQ(Errors(),
              (std::vector<Report>{{"ステートメントの末尾に謎の構文 'more' を発見しました。",
                                    Path("main.mur"), 1}}));
}

TEST_F(ZUNCompilerInclude, NamesLeadingOutOfTheFolderAreRefusedAsWritten) {
    Write("inside/main-of-inside.mur", "");
    // Had any of the names reached this file, its line error would appear in place of the refusal.
    Write("outside.mur", "Variable o\n");
    // The link itself lies inside the folder and only its target is outside, so looking at the
    // written name alone would not be enough to refuse it.
    std::filesystem::create_symlink(Path("outside.mur"), Path("inside/link.mur"));
    const std::string names[] = {Path("outside.mur"), "../outside.mur", "link.mur",
                                 "C:\\outside.mur",   "missing.mur",    ""};
    std::string text;
    for (const std::string& name : names)
        text += "Include \"" + name + "\"\n";
    Write("inside/main.mur", text);
    target.compiler.BeginCompile(&target.image, "m");
    // CompileMain is not used because the main file has to lie in the inner folder, which makes
    // that one the include folder.
    ASSERT_EQ(target.compiler.CompileFile(Path("inside/main.mur").c_str()), 0);
    // Stops the test on a wrong count, since the loop below indexes the list by name.
    ASSERT_EQ(Errors().size(), std::size(names));
    for (std::size_t i = 0; i < std::size(names); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(Errors()[i], (Report{CannotOpen(names[i]), Path("inside/main.mur"), int(i + 1)}));
    }
}

TEST_F(ZUNCompilerInclude, TextFromMemoryHasNoIncludeFolder) {
    Write("a.mur", "Variable a\n");
    EXPECT_EQ(target.Compile(u"Include \"a.mur\""), 0);
    EXPECT_EQ(Errors(), (std::vector<Report>{{CannotOpen("a.mur"), "test.mur", 1}}));
    // The first folder does not exist, so the file is found only if the search goes on to the
    // second.
    target.compiler.SetIncludeFolders({Path("nowhere"), folder.Path()});
    // Leaves only the errors of the second compile to compare.
    target.compiler.errors.clear();
    EXPECT_EQ(target.Compile(u"Include \"a.mur\""), 0);
    EXPECT_EQ(Errors(), (std::vector<Report>{{kLineError, Path("a.mur"), 1}}));
}

TEST_F(ZUNCompilerInclude, ASelfIncludingFileStopsAtTheNestingLimit) {
    Write("self.mur", "Include \"self.mur\"\n");
    CompileMain("Include \"self.mur\"\nVariable after\n");
    // Only the innermost Include is refused. The enclosing levels then end normally without errors
    // of their own, and the main file goes on to its second line.
    EXPECT_EQ(Errors(),
              (std::vector<Report>{{ZUNMessage(ZUNMessageId::IncludeTooDeep), Path("self.mur"), 1},
                                   {kLineError, Path("main.mur"), 2}}));
}

TEST_F(ZUNCompilerInclude, AHookAnswerInsideStopsEveryEnclosingSource) {
    Write("a.mur", "Variable a\nVariable b\n");
    // The test compiler gives this answer when an error is reported. Being nonzero, it ends the
    // compile at the first error, so neither b nor the line after the Include is reported.
    target.compiler.answer = 9;
    Write("main.mur", "Include \"a.mur\"\nVariable after\n");
    target.compiler.BeginCompile(&target.image, "m");
    // CompileFile hands the answer through from the nested file, which is why CompileMain,
    // expecting 0, cannot be used.
    EXPECT_EQ(target.compiler.CompileFile(Path("main.mur").c_str()), 9);
    EXPECT_EQ(Errors(), (std::vector<Report>{{kLineError, Path("a.mur"), 1}}));
}

TEST_F(ZUNCompilerInclude, FilesInEveryEncodingAreRead) {
    for (const char* name : {"utf8.mur", "utf16le.mur", "utf16be.mur"}) {
        SCOPED_TRACE(name);
        // A new target for each file keeps the options and errors of one encoding out of the next.
        compilertest::CompileTarget fresh;
        fresh.compiler.SetIncludeFolders({kmwtest::TestDataPath("script-sources", "")});
        ASSERT_EQ(
            fresh.Compile(u"Include \"" + std::u16string(EWideString(name).GetBuffer()) + u"\""),
            0);
        EXPECT_EQ(fresh.compiler.errors,
                  (std::vector<Report>{
                      {CannotOpen("ない.mur"), kmwtest::TestDataPath("script-sources", name), 2}}));
        EXPECT_FALSE(fresh.compiler.options & optionStrictType);
    }
}

TEST_F(ZUNCompilerInclude, AFileThatCannotBeReadIsReportedByCompileFile) {
    target.compiler.BeginCompile(&target.image, "m");
    // A main file that cannot be read gives 1, while a missing include leaves the result at 0. The
    // line is 0 because no line was read.
    EXPECT_EQ(target.compiler.CompileFile(Path("none.mur").c_str()), 1);
    EXPECT_EQ(Errors(), (std::vector<Report>{{CannotOpen(Path("none.mur")), Path("none.mur"), 0}}));
}

} // namespace
