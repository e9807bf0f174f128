// Constant names, type names and construction, new, the class constructors, and pointer and
// base-class conversions.
#include "MemberTestSupport.h"
#include "SourceListingSupport.h"
#include "script/ScriptAssembler.h"
#include "script/runtime/values/ZUNArray.h"
#include "script/runtime/values/ZUNHash.h"
#include "script/runtime/values/ZUNReal.h"
#include "script/runtime/values/ZUNReference.h"
#include "script/runtime/values/ZUNString.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using compilertest::SourceOf;
using membertest::AddClass;
using membertest::Function;
using membertest::InRegister;
using membertest::MemberTest;
using membertest::ValueOf;
using scripttest::PointerTo;
using scripttest::TypeOf;

using Lines = std::vector<std::string>;

// Turns the compiler's null, which stands for success, into an empty string, so a test can compare
// each result with "" and see the message itself when a call is refused.
std::string Text(const char* message) {
    return message ? message : "";
}

// Every call allocates a new object, so two members or parameters described with it never share
// one. The value is 0 throughout; the tests care for the type and the mask.
ZUNObject* IntegerOf(std::uint64_t mask = ZUNIntegerMask::Integer) {
    return new ZUNInteger(0, mask);
}

// The caller owns the returned array: one test puts it in a unique_ptr, the constant table below
// adds it to its outer array.
ZUNArray* ArrayOfIntegers(std::initializer_list<std::int64_t> values) {
    auto* array = new ZUNArray;
    for (std::int64_t value : values)
        array->elements.Add(new ZUNInteger(value));
    return array;
}

// A compiler whose preprocessor knows the constant "Table": [[10, 11], [20, 21]], and "Loop",
// a text that compiles itself.
class TableCompiler : public compilertest::RecordingCompiler {
public:
    TableCompiler() {
        auto* table = new ZUNArray;
        // The first index picks the row and the second the number in it: Table[1][0] is 20 and
        // Table[0][1] is 11.
        table->elements.Add(ArrayOfIntegers({10, 11}));
        table->elements.Add(ArrayOfIntegers({20, 21}));
        table_.reset(table);
    }
    // Hands out borrowed pointers: both objects belong to this compiler, so a caller must neither
    // delete them nor keep them longer than the compiler lives. The two names are compared
    // exactly, in case as well; any other name goes on to the base class.
    ZUNObject* FindMacroVariable(const char16_t* name) override {
        if (std::u16string_view(name) == u"Table")
            return table_.get();
        if (std::u16string_view(name) == u"Loop")
            return &loop_;
        return RecordingCompiler::FindMacroVariable(name);
    }

private:
    std::unique_ptr<ZUNObject> table_;
    // Compiling this text asks for Loop again, which gives the same text, so the nesting ends only
    // when the compiler itself puts a limit to it.
    ZUNString loop_{u"@Compile(Loop)"};
};

// Expressions compiled in a module of a fresh target, listed or run.
struct ExpressionTarget : compilertest::BasicCompileTarget<TableCompiler> {
    ExpressionTarget() {
        compiler.options &= ~optionStrictType;
        // The globals have to stand in the image before an expression names them; x is the one the
        // expressions below read and assign.
        image.globalTemplates.AddVariable(u"x", new ZUNInteger);
        image.globalTemplates.AddVariable(u"r", new ZUNReal);
        compiler.BeginCompile(&image, "m");
        // Taken after BeginCompile, so code written by the start of the module lies before this
        // position.
        from = compiler.codegen.GetCodePosition();
    }

    // The expression's code; its message in `message`.
    Lines Compile(const std::u16string& text) {
        ZUNSourceStream source = SourceOf(text);
        ZUNExpressionValue value;
        // Taken anew for each expression, so several can be compiled on one target and each
        // listing holds its own code alone. That is what lets the tests compare two listings for
        // equality.
        from = compiler.codegen.GetCodePosition();
        message = Text(compiler.ParseExpression(&value, &source, 0, nullptr));
        // Runs after a refusal too: the listing then holds the code written before the compiler
        // gave up, and `message` tells why it did.
        compiler.imageCompiler.FinishCode();
        return compilertest::ListCode(compiler.imageCompiler, from);
    }

    // Overwritten by every Compile, so a test has to check it before it compiles the next
    // expression.
    std::string message;
    std::uint32_t from = 0;
};

// ---- constant names ----

TEST(ConstantNames, OnlyTheExactNamesAreConstants) {
    // `type` and `value` count only where `found` is set, and `value` only for integers; the entry
    // for null has a 0 there that is not compared.
    struct Case {
        const char16_t* name;
        bool found;
        int type;
        std::int64_t value;
    } const cases[] = {
        {u"null", true, typeReference, 0},
        {u"true", true, typeInteger, -1},
        {u"false", true, typeInteger, 0},
        {u"NULL", false, 0, 0},
        {u"True", false, 0, 0},
        {u"FALSE", false, 0, 0},
    };
    ExpressionTarget target;
    for (const Case& c : cases) {
        SCOPED_TRACE(compilertest::Narrow(EWideString(c.name)));
        ZUNSourceStream source = SourceOf(u"");
        ZUNExpressionValue result;
        // Made inside the loop, so that a `found` left over from one name cannot pass for the
        // answer to the next.
        ZUNConstantLookup lookup;
        // An unknown name is not an error here: the message stays empty in all six cases and only
        // lookup.found tells them apart.
        EXPECT_EQ(Text(target.compiler.ResolveConstantName(&result, c.name, &source, &lookup)), "");
        EXPECT_EQ(lookup.found, c.found);
        if (!c.found)
            continue;
        // Stops the test before a null constant is read, or an object that does not belong to the
        // caller is deleted below.
        ASSERT_TRUE(lookup.constant && lookup.owned);
        EXPECT_EQ(lookup.constant->typeCode, c.type);
        // The type code is looked at before the cast, as the constant for null is no ZUNInteger.
        // For true the value is -1, not 1.
        if (c.type == typeInteger) {
            EXPECT_EQ(static_cast<ZUNInteger*>(lookup.constant)->value, c.value);
        }
        // `owned` was set, so the constant is the caller's to delete, unlike the table and text
        // that FindMacroVariable lends out.
        delete lookup.constant;
    }
}

// Compares listings, not results: the text inside the macro has to give exactly the instructions
// it gives when written directly, with nothing added around it.
TEST(ConstantNames, CompileTakesItsTextAsAnExpressionInPlace) {
    ExpressionTarget target;
    const Lines direct = target.Compile(u"x + 1");
    // Without this check a reference expression that failed to compile could still match another
    // failed one, and the comparisons below would prove nothing.
    ASSERT_EQ(target.message, "");
    EXPECT_EQ(target.Compile(u"@Compile(\"x + 1\")"), direct);
    EXPECT_EQ(target.message, "");
    EXPECT_EQ(target.Compile(u"@(\"x + 1\")"), direct);
    // A text of blanks and an empty text are both accepted, and compile to the same code as the
    // constant 0.
    EXPECT_EQ(target.Compile(u"@Compile(\"  \")"), target.Compile(u"0"));
    EXPECT_EQ(target.Compile(u"@Compile(\"\")"), target.Compile(u"0"));
}

// By default the macro's name matches whatever its case, so @COMPILE acts like @Compile. With
// optionRealReservedWord set, the same spelling on the same target no longer does.
TEST(ConstantNames, CompileFollowsTheKeywordComparison) {
    ExpressionTarget target;
    const Lines direct = target.Compile(u"x");
    EXPECT_EQ(target.Compile(u"@COMPILE(\"x\")"), direct);
    target.compiler.options |= optionRealReservedWord;
    // Spelt otherwise it is no macro: an ordinary name called, not the text compiled in place.
    EXPECT_NE(target.Compile(u"@COMPILE(\"x\")"), direct);
}

TEST(ConstantNames, ACompiledTextThatCompilesItselfIsStopped) {
    ExpressionTarget target;
    // The text of Loop is compiled, meets Loop again, and so on; the compiler has to end this with
    // its message about too deep nesting before the recursion exhausts the stack. How much code
    // was written by then does not matter here.
    target.Compile(u"@Compile(Loop)");
    EXPECT_EQ(target.message, "式の入れ子が深すぎます。");
}

TEST(ConstantNames, AConstantArrayIsIndexedAtCompileTime) {
    ExpressionTarget target;
    // Equality with the code for a plain 20 shows that neither the array nor the indexing leaves
    // an instruction behind. Each call lists from its own start, so the order in which the two
    // arguments are evaluated does not change the listings.
    EXPECT_EQ(target.Compile(u"Table[1][0]"), target.Compile(u"20"));
    EXPECT_EQ(target.message, "");
    EXPECT_EQ(target.Compile(u"Table[0][1] + 1"), target.Compile(u"11 + 1"));
}

TEST(ConstantNames, Refusals) {
    // The two huge indexes are 2^32 and its negative: cut to 32 bits both would become 0 and
    // wrongly find the first row, so they have to be refused at full width. Table[0][7] is the
    // ordinary case, a row of two elements asked for its eighth.
    const struct {
        const char16_t* text;
        const char* message;
    } cases[] = {
        {u"@Compile", "@compile マクロ関数に引数がありません。"},
        {u"@Compile(\"x\"", "@compile マクロ関数の引数が ')' 括弧で閉じられていません。"},
        {u"@Compile(5)", "@compile マクロ関数の引数が文字列型でありません。"},
        {u"Table[1.5]", "指標に整数でも文字列でもないオブジェクトが指定されています。"},
        {u"Table[0][7]", "定数式の参照している配列要素がありません。"},
        {u"Table[4294967296]", "定数式の参照している配列要素がありません。"},
        {u"Table[-4294967296]", "定数式の参照している配列要素がありません。"},
        {u"Table[0", "']' 閉じ括弧がありません。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // A new target for every text, so that what a refused expression leaves in the compiler
        // cannot reach the next case.
        ExpressionTarget target;
        target.Compile(c.text);
        EXPECT_EQ(target.message, c.message);
    }
}

TEST(ConstantNames, AnIndexedConstantRunsAsItsElement) {
    ExpressionTarget target;
    // Table[1][1] is 21, and 21 + 5 gives the 26 expected below.
    ZUNSourceStream line = SourceOf(u"x := Table[1][1] + Integer(5)");
    ASSERT_EQ(Text(target.compiler.CompileStatement(&line, 1, "t.mur", false)), "");
    // The module has to be ended before the image is run; a result other than 0 is a failure.
    ASSERT_EQ(target.compiler.EndCompile(), 0);
    // Declared here and handed to the runner by reference, so the context lives on while the
    // global is read.
    std::unique_ptr<ZUNContext> context;
    ASSERT_EQ(Text(compilertest::RunInNewContext(target.image, context)), "");
    // The global may be held through a reference; Follow leads to the object itself, whose type is
    // checked before the cast.
    ZUNObject* x = ZUNReference::Follow(compilertest::ReadGlobal(target.image, u"x"));
    ASSERT_TRUE(x && x->typeCode == typeInteger);
    EXPECT_EQ(static_cast<ZUNInteger*>(x)->value, 26);
}

// Statements run in a module of their own; the globals read back.
struct RunTarget : ExpressionTarget {
    // The base constructor has already begun the module at this point. These globals join the same
    // image afterwards, but still before Run compiles its first statement.
    RunTarget() {
        image.globalTemplates.AddVariable(u"s", new ZUNString);
        image.globalTemplates.AddVariable(u"a", new ZUNArray);
        image.globalTemplates.AddVariable(u"h", new ZUNHash);
    }

    // Null, or the first message of the compilation or of the run.
    std::string Run(const std::u16string& text) {
        ZUNSourceStream line = SourceOf(text);
        // A compile-time refusal ends here, so nothing is run. As EndCompile closes the module on
        // the way to a run, the tests use one target for one Run.
        if (const char* message = compiler.CompileStatement(&line, 1, "t.mur", false))
            return message;
        // EndCompile reports a number and no text, so a fixed message takes its place and the
        // caller's comparison with "" still fails.
        if (compiler.EndCompile() != 0)
            return "EndCompile failed";
        return Text(compilertest::RunInNewContext(image, context));
    }

    // Meant to be called after a Run that returned "", since the value is read from the image that
    // was run.
    ZUNObject* Global(const std::u16string& name) {
        return ZUNReference::Follow(compilertest::ReadGlobal(image, name));
    }

    // Lasts as long as the target, beyond the end of Run, so a test can go on reading globals. As
    // a member of the derived struct it is destroyed before the image in the base.
    std::unique_ptr<ZUNContext> context;
};

TEST(ConstructionRuns, ValuesAndContainersAreMadeAtRunTime) {
    // `value` is compared as text: the number for an integer, the characters for a string, and the
    // type name for anything else. So Integer(7) * 2 is expected as "14" and a new Hash just as
    // "Hash".
    const struct {
        const char16_t* statement;
        const char16_t* global;
        std::string value;
    } cases[] = {
        {u"x := Integer(7) * 2", u"x", "14"},
        {u"x := new Integer(5) + 1", u"x", "6"},
        {u"s := String(12) + \"!\"", u"s", "12!"},
        {u"x := Integer", u"x", "0"},
        {u"a := new Array", u"a", "Array"},
        {u"h := new Hash", u"h", "Hash"},
        {u"a := Table", u"a", "Array"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(compilertest::Narrow(EWideString(c.statement)));
        // Each statement gets its own module and globals, so no value can come from an earlier
        // case.
        RunTarget target;
        ASSERT_EQ(target.Run(c.statement), "");
        ZUNObject* value = target.Global(c.global);
        ASSERT_TRUE(value);
        std::string text;
        // The type code picks the cast. Arrays and hashes fall through to the last branch, which
        // shows that a container of the right kind arrived but nothing of its contents.
        if (value->typeCode == typeInteger)
            text = std::to_string(static_cast<ZUNInteger*>(value)->value);
        else if (value->typeCode == typeString)
            text =
                compilertest::Narrow(EWideString(static_cast<ZUNString*>(value)->text.GetBuffer()));
        else
            text = compilertest::Narrow(EWideString(value->GetTypeName()));
        EXPECT_EQ(text, c.value);
    }
}

// Looks into the array that the test above knows only by type name: two rows have to arrive, and
// the second has to begin with 20.
TEST(ConstructionRuns, AConstantArrayIsLoadedWithItsElements) {
    RunTarget target;
    ASSERT_EQ(target.Run(u"a := Table"), "");
    auto* table = static_cast<ZUNArray*>(target.Global(u"a"));
    ASSERT_EQ(table->elements.GetCount(), 2u);
    // Elements may be references like globals, so they are followed before their type is checked.
    auto* second = static_cast<ZUNArray*>(ZUNReference::Follow(table->elements.GetAt(1)));
    ASSERT_TRUE(second && second->typeCode == typeArray);
    ASSERT_EQ(second->elements.GetCount(), 2u);
    EXPECT_EQ(static_cast<ZUNInteger*>(ZUNReference::Follow(second->elements.GetAt(0)))->value, 20);
}

// Constant containers are written by initializers no statement of this language spells,
// so their emitters are called directly.
class ContainerInitializers : public MemberTest {};

TEST_F(ContainerInitializers, ConstantElementsAreAppendedAndEntriesMovedIn) {
    // The test keeps the ownership; the emitter gets a plain pointer, and the array is freed when
    // the test ends.
    std::unique_ptr<ZUNArray> array(ArrayOfIntegers({4, 5}));
    EXPECT_EQ(Text(compiler.EmitArrayInitializer(array.get())), "");
    ZUNHash hash;
    // The default element comes first in the hash's code: it is the "obj.load 0." right before the
    // container instruction in the listing.
    hash.SetDefaultElement(new ZUNReal);
    ASSERT_EQ(Text(hash.SetIntegerAt(u"k", 9)), "");
    EXPECT_EQ(Text(compiler.EmitHashInitializer(&hash)), "");
    // Both initializers are listed together. The array gives one load and one appending store for
    // each element, 4 and then 5. The hash makes its container from the default element, then for
    // each entry takes the hash from the stack top, selects the key, stores the value and frees
    // the element reference.
    EXPECT_EQ(Listing(),
              (Lines{"obj.load 4", "obj.store.add.pop", "obj.load 5", "obj.store.add.pop",
                     "obj.load 0.", "obj.hash.container.pop", "obj.load stack[-1]",
                     "obj.element \"k\"", "obj.load 9", "obj.store.pop", "obj.free"}));
    // Switched on only after the listing was compared, so the same hash that has just compiled is
    // now refused for the mode alone.
    compiler.codegen.naked = true;
    EXPECT_EQ(Text(compiler.EmitHashInitializer(&hash)),
              "object 配列は naked モードでは生成出来ません");
}

TEST(ConstructionRuns, AStructureIsMadeByItsDefaultConstructor) {
    compilertest::CompileTarget target;
    // Only declares the class and the signature of its constructor; the code follows from the
    // library linked below. The member starts as 0, so a 5 at the end can have come from the
    // constructor alone.
    AddClass(target.image, u"Cell", ZUNClassFlag::Structure, {{u"v", IntegerOf()}},
             {{u"Cell", {}}});
    // The constructor's code, in a module of its own: v := 5.
    ZUNExecutionImage library;
    scripttest::ScriptAssembler assembler(&library);
    ASSERT_TRUE(assembler.Assemble(R"(
ctor:   obj.enter Cell( Reference self )
        obj.load stack.self
        obj.element "v"
        obj.load 5
        obj.store.pop
        obj.free
        obj.return 1
)")) << assembler.Error();
    // Ties the label in the assembled text to the constructor's full name, so it has to come after
    // a successful Assemble. Here and for Link, null means success.
    ASSERT_EQ(library.AddFunction(u"Cell::Cell", assembler.Label("ctor"), 0), nullptr);
    ASSERT_EQ(target.image.Link(&library, linkSharedClasses), nullptr);
    // The structure is built from the class information, so the class has to be in the image
    // already.
    target.image.globalTemplates.AddVariable(u"c",
                                             new ZUNStructure(target.image.FindClassInfo(u"Cell")));
    ZUNCompiler& compiler = target.compiler;
    compiler.BeginCompile(&target.image, "m");
    ZUNSourceStream left = SourceOf(u"c"), right = SourceOf(u"Cell");
    ZUNExpressionValue destination, value;
    // The order matters: the destination is evaluated first and the value after it, which leaves
    // the value on top for the store. The two calls after this do the work of `:=`, storing and
    // then dropping the destination.
    ASSERT_EQ(Text(compiler.ParseExpression(&destination, &left, 0, nullptr)), "");
    ASSERT_EQ(Text(compiler.ParseExpression(&value, &right, 0, nullptr)), "");
    compiler.codegen.EmitStore(ZUN_STORE_PLAIN);
    compiler.codegen.EmitFreeTop();
    ASSERT_EQ(compiler.EndCompile(), 0);
    std::unique_ptr<ZUNContext> context;
    ASSERT_EQ(Text(compilertest::RunInNewContext(target.image, context)), "");
    ZUNObject* cell = ZUNReference::Follow(compilertest::ReadGlobal(target.image, u"c"));
    ASSERT_TRUE(cell);
    int index = -1;
    ASSERT_EQ(Text(cell->GetElementIndexByName(&index, u"v")), "");
    ZUNObject* v = ZUNReference::Follow(cell->GetElementAt(index));
    ASSERT_TRUE(v && v->typeCode == typeInteger);
    // The global began with 0 in this member; 5 shows that the constructor ran on the new value
    // and that the result was stored into c.
    EXPECT_EQ(static_cast<ZUNInteger*>(v)->value, 5);
}

// ---- type names ----

// Qualified names resolve over the type table and the class bases set up here; no listing
// shows a name.
class TypeNames : public MemberTest {
protected:
    void SetUp() override {
        MemberTest::SetUp();
        ZUNClassInfo* open = AddClass(target.image, u"Open", 0);
        ZUNClassInfo* guarded = AddClass(target.image, u"Guarded", 0);
        ZUNClassInfo* hidden = AddClass(target.image, u"Hidden", 0);
        AddNested(u"Open::N");
        AddNested(u"Guarded::P");
        AddNested(u"Hidden::Q");
        // The name N now exists in three places, as Open::N, C::N and plain N, so the result of a
        // search shows which place was asked first.
        AddNested(u"C::N");
        AddNested(u"N");
        // Assembled by hand to give each of the three bases a different access. RebuildFromBases
        // follows once all bases are in, and only then does the image take the class over.
        auto info = scripttest::MakeClass(u"C");
        info->AddBase(ZUN_ACCESS_PUBLIC, open);
        info->AddBase(ZUN_ACCESS_PROTECTED, guarded);
        info->AddBase(ZUN_ACCESS_PRIVATE, hidden);
        info->RebuildFromBases();
        target.image.AddClassInfo(info.release());
    }
    // Enters the name as a type definition with the compiler, not as a class with the image, so
    // clearing the image's classes does not go through this table.
    void AddNested(const char16_t* name) { compiler.typeDefs[name] = TypeOf(new ZUNInteger); }

    // Gives "-" where the compiler reports that the name is no type, and otherwise the full name
    // it settled on. An empty scope means a search from outside any class.
    std::string Build(const char16_t* scope, const char16_t* name, int access) {
        EWideString full;
        if (compiler.BuildQualifiedName(&full, scope, name, access) != 0)
            return "-";
        return compilertest::Narrow(full);
    }
};

// Seen from C, N is C's own and hides the ones in Open and at the top. P lies in the protected
// base: it is found with protected access and not with public. Q lies in the private base and is
// not found even with protected access.
TEST_F(TypeNames, TheClassScopeComesFirstAndBasesByAccess) {
    const struct {
        const char16_t* name;
        int access;
        const char* full;
    } cases[] = {
        {u"N", ZUN_ACCESS_PROTECTED, "C::N"},
        {u"P", ZUN_ACCESS_PROTECTED, "Guarded::P"},
        {u"P", ZUN_ACCESS_PUBLIC, "-"},
        {u"Q", ZUN_ACCESS_PROTECTED, "-"},
        {u"Integer", ZUN_ACCESS_PUBLIC, "Integer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.full);
        EXPECT_EQ(Build(u"C", c.name, c.access), c.full);
    }
    EXPECT_EQ(Build(u"", u"N", ZUN_ACCESS_PUBLIC), "N");
    // P exists only inside Guarded, and without a class scope no base is searched for it.
    EXPECT_EQ(Build(u"", u"P", ZUN_ACCESS_PUBLIC), "-");
}

// A name that was no type when first asked for is found once a class, a type definition or a
// type name gives it, also when the classes were cleared and as many others added.
TEST_F(TypeNames, ANameIsFoundOnceItBecomesAType) {
    // These three lookups are meant to fail: should the compiler remember that a name is no type,
    // the later lookups show whether it also forgets this in time.
    EXPECT_EQ(Build(u"C", u"Late", ZUN_ACCESS_PUBLIC), "-");
    EXPECT_EQ(Build(u"", u"Later", ZUN_ACCESS_PUBLIC), "-");
    EXPECT_EQ(Build(u"", u"Declared", ZUN_ACCESS_PUBLIC), "-");
    target.image.AddClassInfo(scripttest::MakeClass(u"Open::Late").release());
    AddNested(u"Later");
    compiler.typeNames.AddTagCopy(u"Declared");
    EXPECT_EQ(Build(u"C", u"Late", ZUN_ACCESS_PUBLIC), "Open::Late");
    EXPECT_EQ(Build(u"", u"Later", ZUN_ACCESS_PUBLIC), "Later");
    EXPECT_EQ(Build(u"", u"Declared", ZUN_ACCESS_PUBLIC), "Declared");

    // The count is kept so that it can be made the same again after Clear. A remembered answer
    // guarded by the number of classes alone would then still look valid, and Fresh would stay
    // unknown.
    const unsigned classes = target.image.classInfos.GetCount();
    ASSERT_GT(classes, 0u);
    EXPECT_EQ(Build(u"", u"Fresh", ZUN_ACCESS_PUBLIC), "-");
    target.image.Clear();
    // Starts at 1, so one class fewer than before is added and Fresh makes up the number. With
    // five classes that is Filler1 to Filler4 and then Fresh.
    for (unsigned i = 1; i < classes; ++i)
        target.image.AddClassInfo(
            scripttest::MakeClass((u"Filler" + std::u16string(1, char16_t(u'0' + i))).c_str())
                .release());
    target.image.AddClassInfo(scripttest::MakeClass(u"Fresh").release());
    ASSERT_EQ(target.image.classInfos.GetCount(), classes);
    EXPECT_EQ(Build(u"", u"Fresh", ZUN_ACCESS_PUBLIC), "Fresh");
    // The opposite direction: Late was found before, but C and Open::Late went with Clear, so the
    // earlier answer must not be given again.
    EXPECT_EQ(Build(u"C", u"Late", ZUN_ACCESS_PUBLIC), "-");
}

TEST_F(TypeNames, ConstructionRefusals) {
    AddClass(target.image, u"Shape", 0x4);
    AddClass(target.image, u"Handle", ZUNClassFlag::Native);
    // The type name is passed by itself and `rest` is the source that follows it. Handle was given
    // no constructor, so its argument fits none.
    const struct {
        const char16_t* name;
        const char16_t* rest;
        const char* message;
    } cases[] = {
        {u"Shape", u"", "Shape 抽象クラスを生成しようとしています。"},
        {u"Handle", u"(5)", "Handle 型の適合する構築関数がみつかりません。"},
        {u"Integer", u"(5", "'(' に対応する ')' が見つかりません。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        ZUNSourceStream source = SourceOf(c.rest);
        ZUNExpressionValue result;
        bool found = false;
        EXPECT_EQ(Text(compiler.CompileTypeConstruction(&result, &source, &found, u"", c.name)),
                  c.message);
        // The flag is set along with the message: the name was recognized as a type and its
        // construction then refused, which differs from a name that is no type.
        EXPECT_TRUE(found);
    }
    // Set after the loop, as it would change the outcome of the cases above.
    compiler.codegen.naked = true;
    ZUNSourceStream source = SourceOf(u"");
    ZUNExpressionValue result;
    bool found = false;
    EXPECT_EQ(Text(compiler.CompileTypeConstruction(&result, &source, &found, u"", u"Integer")),
              "naked モードでオブジェクトの構築構文が指定されています");
    // No message and `found` false: the name is no type, which is not an error, so the caller
    // remains free to take it as something else. This holds in naked mode too, where a known type
    // is refused.
    EXPECT_EQ(Text(compiler.CompileTypeConstruction(&result, &source, &found, u"", u"Missing")),
              "");
    EXPECT_FALSE(found);
}

// ---- construction of class values ----

// Constructors as the class statements would not register them, or called as no statement
// of this language calls them, built by hand.
class ClassValues : public MemberTest {};

// The conversion first writes code that makes an empty string, swaps it below the integer and
// stores, and only then reports that it cannot convert. A caller that gets the message must
// therefore not assume that nothing was written.
TEST_F(ClassValues, AnIntegerToStringIsWrittenThenRefused) {
    AddClass(target.image, u"Integer", ZUNClassFlag::Native);
    AddClass(target.image, u"String", ZUNClassFlag::Native, {}, {{u"String", {IntegerOf()}}});
    ZUNExpressionValue value = ValueOf(IntegerOf());
    ZUNExpressionValue result;
    EXPECT_EQ(Text(compiler.ConvertValueType(&result, TypeOf(new ZUNString), &value, 0, 0)),
              "Integer から String へ型変換できません。");
    EXPECT_EQ(Listing(), (Lines{"obj.load \"\"", "obj.swap 0,1", "obj.store.pop"}));
}

TEST_F(ClassValues, TwoArgumentlessConstructorsMakeNoDefault) {
    ZUNClassInfo* one = AddClass(target.image, u"One", 0, {}, {{u"One", {}}});
    // The second would be refused as a redefinition by the class statements' registration.
    auto made = scripttest::MakeClass(u"Two");
    for (int i = 0; i < 2; ++i)
        made->AddMemberFunction(new ZUNFunctionInfo(scripttest::FunctionOf(u"Two", {}, 0)));
    // The pointer is taken before release() empties the unique_ptr; the class itself lives on in
    // the image.
    ZUNClassInfo* two = made.get();
    target.image.AddClassInfo(made.release());
    EXPECT_TRUE(compiler.FindDefaultConstructor(*one));
    // With two constructors that take no argument there is no single default, so the class counts
    // as having none. It follows that such a value needs no default construction, and that an
    // explicit request for the call is refused.
    EXPECT_FALSE(compiler.FindDefaultConstructor(*two));
    EXPECT_FALSE(compiler.NeedsDefaultConstruction(TypeOf(new ZUNStructure(two))));
    EXPECT_EQ(Text(compiler.EmitDefaultConstructorCall(two, false)),
              "Two クラスのデフォルトコンストラクタは定義されていません");
}

// Base has a constructor for exactly this Integer, yet Derived is refused: constructors are looked
// for in the class itself and not in its bases.
TEST_F(ClassValues, AnInheritedConstructorIsNotFound) {
    ZUNClassInfo* base = AddClass(target.image, u"Base", 0, {}, {{u"Base", {IntegerOf()}}});
    ZUNClassInfo* derived = AddClass(target.image, u"Derived", 0, {}, {}, {base});
    EPtrArray arguments;
    ZUNTypeInfo integer = TypeOf(IntegerOf());
    // The list holds the address of the local type, which has to stay alive until the call is
    // over.
    arguments.Add(&integer);
    EXPECT_EQ(Text(compiler.EmitConstructorCall(derived, arguments)),
              "Derived クラスに適合する構築関数が見つかりませんでした。");
}

// The signature fits the argument, and the refusal still comes: the message speaks of several
// arguments, but a single one is enough to cause it.
TEST_F(ClassValues, ANativeConstructorRefusesEvenOneArgument) {
    ZUNClassInfo* native =
        AddClass(target.image, u"Native", ZUNClassFlag::Native, {}, {{u"Native", {IntegerOf()}}});
    EPtrArray arguments;
    ZUNTypeInfo integer = TypeOf(IntegerOf());
    arguments.Add(&integer);
    EXPECT_EQ(Text(compiler.EmitConstructorCall(native, arguments)),
              "Native なクラスの構築関数の引数が複数指定されています。");
}

// ---- pointer conversions and base-class casts ----

// Naked classes A and B, and Both deriving from them, B lying 16 bytes in; object classes
// Top and Bottom deriving from it behind another base; Mixed, a naked class on Top.
const std::vector<std::u16string> kClasses = {
    u"Class Naked A", u"Public",
    u" Int64 a1",     u" Int64 a2",
    u"EndClass",      u"Class Naked B",
    u"Public",        u" Int64 b1",
    u"EndClass",      u"Class Naked Both : Public A, Public B",
    u"EndClass",      u"Class Other",
    u"Public",        u" Integer o",
    u"EndClass",      u"Class Top",
    u"Public",        u" Integer t",
    u"EndClass",      u"Class Bottom : Public Other, Public Top",
    u"EndClass",      u"Class Naked Mixed : Public Top",
    u"EndClass"};

// Puts the class declarations ahead of the given lines, as the function's variables name those
// classes. It works on a copy, so kClasses stays the same for the next test.
std::vector<std::u16string> WithClasses(std::initializer_list<const char16_t*> lines) {
    std::vector<std::u16string> head = kClasses;
    head.insert(head.end(), lines.begin(), lines.end());
    return head;
}

// Stack slots follow the order of declaration: pb is stack[0], pboth stack[1], and so on to n at
// stack[9]. The offset of 16 comes from the two Int64 members of A, which lie before B. A row with
// a message expects the refusal, and its listing is the code written up to then.
TEST(PointerCastsFromSource, ObjectCode) {
    compilertest::ExpectListings(
        WithClasses({u"Function String F()", u" B* pb", u" Both* pboth", u" Top* pt", u" Other* po",
                     u" Bottom* pbot", u" Mixed* pm", u" Real* pr", u" Integer* pi", u" Void* pv",
                     u" Integer n"}),
        {
            // Naked up- and down-casts move by the base's offset.
            {u"pb := pboth",
             {"obj.load stack[0]", "obj.load stack[1]", "obj.load 16", "obj.operate.add.pop",
              "obj.store.pop", "obj.free"}},
            {u"pboth := pb",
             {"obj.load stack[1]", "obj.load stack[0]", "obj.load -16", "obj.operate.add.pop",
              "obj.store.pop", "obj.free"}},
            // An object pointer reaches its base through a static cast: Top's members follow
            // Other's one; Other's start the object but are still a part.
            {u"pt := pbot",
             {"obj.load stack[2]", "obj.load stack[4]", "obj.reference.object",
              "obj.static_cast 1,1,0", "obj.pointer.offset 0", "obj.store.pop", "obj.free"}},
            {u"po := pbot",
             {"obj.load stack[3]", "obj.load stack[4]", "obj.reference.object",
              "obj.static_cast 0,1,0", "obj.pointer.offset 0", "obj.store.pop", "obj.free"}},
            {u"pt := pm",
             {"obj.load stack[2]", "obj.load stack[5]"},
             "naked なポインタと object ポインタを相互に変換することはできません"},
            {u"pm := pt",
             {"obj.load stack[5]", "obj.load stack[2]"},
             "naked なポインタと object ポインタを相互に変換することはできません"},
            {u"pbot := pt",
             {"obj.load stack[4]", "obj.load stack[2]"},
             "naked でない派生クラスへのポインタ変換はできません"},
            {u"pr := pi", {"obj.load stack[6]", "obj.load stack[7]"}, "ポインタを変換できません"},
            {u"pr := static_cast<Real*>(pi)",
             {"obj.load stack[6]", "obj.load stack[7]", "obj.store.pop", "obj.free"}},
            {u"pv := pi", {"obj.load stack[8]", "obj.load stack[7]", "obj.store.pop", "obj.free"}},
            {u"pi := pv", {"obj.load stack[7]", "obj.load stack[8]", "obj.store.pop", "obj.free"}},
            {u"Return pi", {"obj.load stack[7]"}, "ポインタ型から変換出来ません"},
            {u"n := static_cast<Integer>(pi)",
             {"obj.load stack[9]", "obj.load stack[7]"},
             "ポインタをリニアアドレスに変換出来ません"},
        });
}

// Naked code adds the offset to the register.
TEST(PointerCastsFromSource, NakedCode) {
    // The parameter is loaded from the frame into r1, and the same 16 bytes as in object code are
    // added in one instruction, with the result going to r2.
    compilertest::ExpectListings(WithClasses({u"Function void F(Both* pboth) naked", u" B* pb"}),
                                 {{u"pb := pboth", {"load.64 r1,[bp+16]", "add r2,r1,16"}}});
}

// Source text reaches neither the inheritance's access as seen from inside a class nor a
// reference binding by itself.
class PointerCasts : public MemberTest {
protected:
    void SetUp() override {
        MemberTest::SetUp();
        a = AddClass(target.image, u"A", ZUNClassFlag::Naked);
        b = AddClass(target.image, u"B", ZUNClassFlag::Naked);
        both = AddClass(target.image, u"Both", ZUNClassFlag::Naked, {}, {}, {a, b});
        // A was declared here without members, so nothing would place B behind it; the offset that
        // the source declarations above lead to is entered by hand.
        both->FindCastEntry(u"B")->nakedOffset = 16;
        other = AddClass(target.image, u"Other", 0, {{u"o", IntegerOf()}});
        top = AddClass(target.image, u"Top", 0, {{u"t", IntegerOf()}});
        // The order of the bases puts Other before Top, as in the source declarations.
        bottom = AddClass(target.image, u"Bottom", 0, {}, {}, {other, top});
        mixed = AddClass(target.image, u"Mixed", ZUNClassFlag::Naked, {}, {}, {top});
    }

    static ZUNObject* Instance(ZUNClassInfo* info) { return new ZUNStructure(info); }

    // Plain pointers to classes registered in the target's image; the fixture does not delete
    // them.
    ZUNClassInfo *a, *b, *both, *other, *top, *bottom, *mixed;
};

TEST_F(PointerCasts, APrivateBaseIsRefusedBelowItsLevel) {
    // A copy, so that the access can be changed for each case without touching the entry in the
    // class.
    ZUNCastEntry entry = *bottom->FindCastEntry(u"Top");
    ZUNExpressionValue value = ValueOf(Instance(bottom));
    ZUNExpressionValue result;
    // An inherited level above that of the context is refused and an equal one passes: 0x300 seen
    // from 0x200 fails, 0x200 seen from 0x200 succeeds. The wording of the refusal depends on the
    // inherited level.
    const struct {
        std::int32_t inherited;
        int context;
        const char* message;
    } cases[] = {
        {0x300, 0x200, "private な親クラスへの型キャストです。"},
        {0x100, 0x000, "protected な親クラスへの型キャストです。"},
        {0x200, 0x200, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        entry.access = c.inherited;
        EXPECT_EQ(Text(compiler.CastToBaseClass(&result, &entry, bottom, &value, c.context)),
                  c.message);
    }
}

// The class offers only an operator that returns an Integer reference. An ordinary conversion does
// not take it and is refused; the same call with conversionBindReference accepts it and gives an
// Integer.
TEST_F(PointerCasts, AReferenceOperatorServesAReferenceBinding) {
    ZUNClassInfo* source =
        AddClass(target.image, u"Source", 0, {}, {{u"operator Integer&", {}, 0, IntegerOf()}});
    ZUNExpressionValue result;
    ZUNExpressionValue value = ValueOf(Instance(source));
    EXPECT_EQ(Text(compiler.ConvertByOperator(&result, TypeOf(IntegerOf()), &value, 0, 0)),
              "Source から Integer へ型変換できません。");
    // The operand is made anew, so the second attempt does not start from whatever the refused one
    // left in it.
    value = ValueOf(Instance(source));
    EXPECT_EQ(Text(compiler.ConvertByOperator(&result, TypeOf(IntegerOf()), &value,
                                              conversionBindReference, 0)),
              "");
    EXPECT_EQ(scripttest::TypeText(result), u"Integer");
}

TEST(ConstructionFromSource, DeclarationsAndConstructorConversions) {
    // A stack array gets its element type and dimensions.
    compilertest::ExpectListings(
        {u"Function void F()"},
        {{u" Int16 v[2][3]", {"obj.new.stack Array v", "obj.load 0", "obj.array.dim 2,3"}}});
    // An Integer becomes a Real through its constructor.
    compilertest::ExpectListings({u"Option loose type", u"Function Real F()", u" Integer n"},
                                 {{u"Return n",
                                   {"obj.load stack[0]", "obj.load 0.", "obj.swap 0,1",
                                    "obj.store.pop", "obj.ex.return 1"}}});
}

// ---- new ----

class NewExpressions : public MemberTest {
protected:
    // x and r serve as array counts known only at run time: the integer is accepted, the real
    // refused.
    void SetUp() override {
        MemberTest::SetUp();
        target.image.globalTemplates.AddVariable(u"x", new ZUNInteger);
        target.image.globalTemplates.AddVariable(u"r", new ZUNReal);
    }

    std::string New(const std::u16string& text) {
        ZUNSourceStream source = SourceOf(text);
        // Cleared before each call, so a test that makes several cannot see the type or register
        // of an earlier one.
        result = ZUNExpressionValue();
        return Text(compiler.CompileNew(&result, &source));
    }

    ZUNExpressionValue result;
};

// The block is 8 bytes for the count and 3 * 8 for the elements, 32 in all. The count 3 is stored
// at its start, then the pointer is moved on by 8, so the result points to the first element and
// the count lies just before it.
TEST_F(NewExpressions, ANakedArrayBlockCarriesItsCount) {
    EXPECT_EQ(New(u"naked Integer[3]"), "");
    EXPECT_EQ(Listing(), (Lines{"obj.buffer 32", "obj.pointer.offset 0", "obj.load 3",
                                "obj.load stack[-2]", "obj.reference.Integer", "obj.load stack[-2]",
                                "obj.store.pop", "obj.free", "obj.swap 0,1", "obj.load 8",
                                "obj.operate.add.pop", "obj.swap 0,1", "obj.free"}));
    EXPECT_EQ(scripttest::TypeText(result), u"Integer*");
}

// The same layout in registers: 0x20 is again 32 bytes, now asked from malloc, and the result r16
// is moved past the stored count. In naked code the keyword `naked` is not needed.
TEST_F(NewExpressions, ANakedArrayInNakedCode) {
    compiler.codegen.naked = true;
    EXPECT_EQ(New(u"Integer[3]"), "");
    EXPECT_EQ(Listing(),
              (Lines{"move r16,0x0000000000000020 (0.)", "push r16,1", "syscall 0 (malloc)",
                     "add.sp 8", "move r16,acc", "move r17,0x0000000000000003 (0.)",
                     "store.64 [zp+r16*1],r17", "add r16,r16,8"}));
    // One temporary is left in use, the register with the result; r17, which held the count, has
    // been given back.
    EXPECT_EQ(compiler.codegen.tempCount, 1);
    EXPECT_EQ(result.GetRegister(), 16);
}

// The size is worked out by the program as x * 2 + 8, so a count of 5 would take 18 bytes. The
// count is copied before the multiplication, because it is needed a second time to be stored at
// the start of the block.
TEST_F(NewExpressions, ARunTimeCountSizesTheBlockAtRunTime) {
    EXPECT_EQ(New(u"naked Int16[x]"), "");
    EXPECT_EQ(Listing(), (Lines{"obj.load gloabl[0]", "obj.load stack[-1]", "obj.load 2",
                                "obj.operate.mul.pop", "obj.load 8", "obj.operate.add.pop",
                                "obj.buffer.pop", "obj.pointer.offset 0", "obj.swap 0,1",
                                "obj.load stack[-2]", "obj.reference.Integer", "obj.load stack[-2]",
                                "obj.store.pop", "obj.free", "obj.swap 0,1", "obj.load 8",
                                "obj.operate.add.pop", "obj.swap 0,1", "obj.free"}));
}

TEST_F(NewExpressions, ElementSizesByType) {
    // With this option a plain type name is enough for a naked block, so the texts below do
    // without the keyword.
    compiler.options |= optionNakedNew;
    const struct {
        const char16_t* text;
        const char* size;
    } cases[] = {
        {u"Integer", "8"}, {u"Int16", "2"},  {u"Uint8", "1"},
        {u"float", "4"},   {u"double", "8"}, {u"Integer*", "8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        // Moves the start of the listing to the end of the code so far; otherwise each case would
        // also list the ones before it.
        start = target.image.GetCodeLength();
        EXPECT_EQ(New(c.text), "");
        // A single object has no count in front: the block is just the element's size, 2 bytes for
        // an Int16, and the pointer is not moved.
        EXPECT_EQ(Listing(), (Lines{std::string("obj.buffer ") + c.size, "obj.pointer.offset 0"}));
    }
}

TEST_F(NewExpressions, Refusals) {
    // Has to be a known class, so that the refusal is about its not being naked and not about an
    // unknown name.
    AddClass(target.image, u"Plain", 0);
    // A real number as the count is refused both as a constant and as a variable. 536870912
    // elements of 8 bytes are exactly 2^32, which in 32 bits would shrink to 0; it is refused as
    // too large, and so is the negative count.
    const struct {
        const char16_t* text;
        const char* message;
    } cases[] = {
        {u"naked Plain", "naked でない型を new naked しようとしています"},
        {u"naked Integer[1.5]", "配列サイズが整数ではありません"},
        {u"naked Integer[r]", "配列サイズが整数ではありません"},
        {u"naked Integer[-1]", "naked メモリの領域が大きすぎます。"},
        {u"naked Integer[536870912]", "naked メモリの領域が大きすぎます。"},
        {u"naked Integer[2", "new naked 配列の '[' に対応する ']' が見つかりません"},
        {u"naked Array<Integer>", "new naked できない型指定です"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(New(c.text), c.message);
    }
}

// In naked code a class that is not naked does not get a malloc block. One argument is pushed for
// object_new, the 8 bytes are taken off the stack again, and the new object is moved from acc to
// the first temporary register.
TEST_F(NewExpressions, ANonNakedClassInNakedCodeIsMadeByObjectNew) {
    AddClass(target.image, u"Plain", 0);
    compiler.codegen.naked = true;
    EXPECT_EQ(New(u"Plain"), "");
    EXPECT_EQ(Listing(), (Lines{"move r16,0x0000000000000000 (0.)", "push r16,1",
                                "syscall 0 (object_new)", "add.sp 8", "move r16,acc"}));
}

// A compiler whose naked instances need no initial image, so that the constructor calls
// around it can be read.
class ImagelessCompiler : public compilertest::RecordingCompiler {
public:
    const char* FillNakedInstance(ZUNClassInfo*) override {
        // Swapping the top with itself changes nothing on the stack, but leaves a mark in the
        // listing at the place where the image would be filled in.
        codegen.EmitSwap(0, 0);
        return nullptr;
    }
};

TEST(NewNakedClasses, EveryElementIsConstructedFromTheFirst) {
    compilertest::BasicCompileTarget<ImagelessCompiler> target;
    ZUNClassInfo* cell = AddClass(target.image, u"Cell", ZUNClassFlag::Naked, {}, {{u"Cell", {}}});
    // The class has no members to give it a size, so it is set by hand. Two elements and the count
    // then take 2 * 24 + 8 = 56 bytes.
    cell->nakedSize = 24;
    // No module is begun in this test, so the code generator is pointed at the image directly,
    // before anything is emitted.
    target.compiler.codegen.target = &target.image;
    ZUNSourceStream source = SourceOf(u"naked Cell[2]");
    ZUNExpressionValue result;
    ASSERT_EQ(Text(target.compiler.CompileNew(&result, &source)), "");
    target.image.FinishCode();
    // The test stands at the head of the loop, so it is left as soon as the count is no longer
    // above 0. The three frees at the end drop the loop's count, the loop's pointer and the
    // original count, which leaves the pointer to the first element. The jump targets are code
    // positions and shift whenever an instruction before them changes its length.
    const Lines code = compilertest::ListCode(target.image);
    // The count and the pointer copied as loop variables; each pass fills the element, calls
    // Cell(), counts down and steps 24 bytes.
    EXPECT_EQ(code, (Lines{"obj.buffer 56",
                           "obj.pointer.offset 0",
                           "obj.load 2",
                           "obj.load stack[-2]",
                           "obj.reference.Integer",
                           "obj.load stack[-2]",
                           "obj.store.pop",
                           "obj.free",
                           "obj.swap 0,1",
                           "obj.load 8",
                           "obj.operate.add.pop",
                           "obj.swap 0,1",
                           "obj.load stack[-2]",
                           "obj.load stack[-2]",
                           "obj.load stack[-1]",
                           "obj.load 0",
                           "obj.compare.gt.pop",
                           "obj.cjump.z.pop #000000AC",
                           "obj.load stack[-2]",
                           "obj.swap 0,0",
                           "obj.ex.call #00000000,1",
                           "obj.load 1",
                           "obj.operate.sub.pop",
                           "obj.swap 0,1",
                           "obj.load 24",
                           "obj.operate.add.pop",
                           "obj.swap 0,1",
                           "obj.jump #0000004F",
                           "obj.free",
                           "obj.free",
                           "obj.free"}));
}

} // namespace
