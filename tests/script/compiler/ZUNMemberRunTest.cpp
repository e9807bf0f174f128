// Element and member references compiled from source and run in object mode: what the
// references reach is what the run reads and writes.
#include "MemberTestSupport.h"
#include "script/ScriptAssembler.h"
#include "script/runtime/values/ZUNGlobal.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using membertest::AddClass;
using scripttest::ArrayOf;
using scripttest::HashOf;
using scripttest::IntegerOf;

using compilertest::IntegerValue;

// One module of stores "target := value" (or a compound store), each side an expression.
class MemberRun : public ::testing::Test {
protected:
    // Tests declare their globals before CompileStores and Run, because both work from the
    // templates held in target.image. The names x and y come with the target, so the stores can
    // use them as result slots without a declaration.
    void Declare(const char16_t* name, ZUNObject* prototype) {
        target.image.globalTemplates.AddVariable(name, prototype);
    }

    // A store without an operation is a plain assignment. With binaryAdd it becomes a compound
    // one, so {a[3], 5, binaryAdd} adds 5 to what a[3] already holds.
    struct Store {
        const char16_t* target;
        const char16_t* value;
        std::uint8_t operation = kPlainStore;
    };

    // Compiles the stores into one module, in list order, so a later store sees what an earlier
    // one wrote. A failed ASSERT leaves only this helper, and the calling test goes on.
    void CompileStores(std::initializer_list<Store> stores) {
        ZUNCompiler& compiler = target.compiler;
        compiler.BeginCompile(&target.image, "m");
        for (const Store& store : stores) {
            SCOPED_TRACE(EString(store.target).GetBuffer());
            ZUNSourceStream left = compilertest::SourceOf(store.target);
            ZUNSourceStream right = compilertest::SourceOf(store.value);
            ZUNExpressionValue destination, value;
            ASSERT_EQ(compiler.ParseExpression(&destination, &left, 0, nullptr), nullptr);
            ASSERT_EQ(compiler.ParseExpression(&value, &right, 0, nullptr), nullptr);
            // EmitStore is given no operands, so it relies on the destination having been parsed
            // first and the value second. EmitFreeTop then ends the statement, before the next
            // pair is parsed.
            compiler.codegen.EmitStore(store.operation);
            compiler.codegen.EmitFreeTop();
        }
        ASSERT_EQ(compiler.EndCompile(), 0);
        ASSERT_EQ(compiler.errorCount, 0);
    }

    void Run() { ASSERT_EQ(compilertest::RunInNewContext(target.image, context), nullptr); }

    ZUNObject* Global(const char16_t* name) { return compilertest::ReadGlobal(target.image, name); }

    static constexpr std::uint8_t kPlainStore = 255;

    compilertest::CompileTarget target{{u"x", u"y"}};
    std::unique_ptr<ZUNContext> context;
};

// a[2] gets 7, a[3] copies it and then adds 5, so y reads 12. The nested array checks that two
// indexes in a row reach one inner element.
TEST_F(MemberRun, ArrayElementsAreReadAndWritten) {
    Declare(u"a", ArrayOf(4, IntegerOf()));
    Declare(u"m", ArrayOf(3, ArrayOf(3, IntegerOf())));
    CompileStores({{u"a[2]", u"7"},
                   {u"a[3]", u"a[2]"},
                   {u"a[3]", u"5", binaryAdd},
                   {u"m[1][2]", u"9"},
                   {u"x", u"m[1][2]"},
                   {u"y", u"a[3]"}});
    Run();
    EXPECT_EQ(IntegerValue(Global(u"x")), 9);
    EXPECT_EQ(IntegerValue(Global(u"y")), 12);
}

// The key is never set beforehand, so the first += 1 must start from a zero element; the second
// makes it 2. The result then passes through h.other, which shows that a member name works as a
// key too.
TEST_F(MemberRun, HashElementsAreReadAndWrittenByKey) {
    Declare(u"h", HashOf(IntegerOf()));
    CompileStores({{u"h[\"k\"]", u"1", binaryAdd},
                   {u"h[\"k\"]", u"1", binaryAdd},
                   {u"h.other", u"h[\"k\"]"},
                   {u"x", u"h.other"}});
    Run();
    EXPECT_EQ(IntegerValue(Global(u"x")), 2);
}

// Indexes follow the order in which the members were added: s[1] is second and s[0] is first. The
// 4 therefore travels from second to first and on to x.
TEST_F(MemberRun, StructureMembersAreReachedByNameAndByIndex) {
    ZUNClassInfo* pair = AddClass(target.image, u"Pair", ZUNClassFlag::Structure,
                                  {{u"first", IntegerOf()}, {u"second", IntegerOf()}});
    auto* value = new ZUNStructure(pair);
    value->AddMember(u"first", IntegerOf());
    value->AddMember(u"second", IntegerOf());
    Declare(u"s", value);
    CompileStores({{u"s.second", u"4"}, {u"s[0]", u"s[1]"}, {u"x", u"s.first"}});
    Run();
    EXPECT_EQ(IntegerValue(Global(u"x")), 4);
}

// Positions count from zero, so table[1] is the variable two, while the string index looks up one
// by its name.
TEST_F(MemberRun, ADataTableIsReadByPositionAndByName) {
    AddClass(target.image, u"Global", 0);
    auto* table = new ZUNGlobal;
    table->SetDefaultElement(IntegerOf());
    table->AddVariable(u"one", IntegerOf(ZUNIntegerMask::Integer, 1));
    table->AddVariable(u"two", IntegerOf(ZUNIntegerMask::Integer, 2));
    target.image.dataTemplates.AddVariable(u"table", table);
    CompileStores({{u"x", u"table[1]"}, {u"y", u"table[\"one\"]"}});
    Run();
    EXPECT_EQ(IntegerValue(Global(u"x")), 2);
    EXPECT_EQ(IntegerValue(Global(u"y")), 1);
}

TEST_F(MemberRun, AnElementOperatorFunctionGivesItsResult) {
    AddClass(target.image, u"Twice", 0, {}, {{u"operator []", {IntegerOf()}, 0, IntegerOf()}});
    // The operator's code, in a module of its own: the index doubled.
    ZUNExecutionImage library;
    scripttest::ScriptAssembler assembler(&library);
    ASSERT_TRUE(assembler.Assemble(R"(
op:     obj.enter element( Reference self, Integer i )
        obj.load stack.i
        obj.load 2
        obj.operate.mul.pop
        obj.return 0
)")) << assembler.Error();
    // The code is registered under the same name as the operator declared in the target's class,
    // so that linking the library gives that declaration its body. Link must come before Run,
    // where t[21] calls the operator and gets 21 * 2 = 42.
    ASSERT_EQ(library.AddFunction(u"Twice::operator []", assembler.Label("op"), 0), nullptr);
    ASSERT_EQ(target.image.Link(&library, linkSharedClasses), nullptr);
    Declare(u"t", new ZUNStructure(target.image.FindClassInfo(u"Twice")));
    CompileStores({{u"x", u"t[21]"}});
    Run();
    EXPECT_EQ(IntegerValue(Global(u"x")), 42);
}

} // namespace
