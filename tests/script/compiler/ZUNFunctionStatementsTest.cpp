/*
 * Compiles Function, Prototype and EndFunc statements one at a time and checks what each leaves
 * behind: its message, the open block, the function's record and the listed code. The fixture
 * opens a module that stays open, and statements pass through Line to the compiler, so a test can
 * look at parameters and labels between a Function and its EndFunc. Classes must be added to the
 * image before their members are declared, and members are normally declared before they are
 * defined. Tables of cases that define the same name compile into a fresh image each time. The
 * last test closes the module and runs the function it compiled.
 */
#include "script/compiler/CompilerTestSupport.h"
#include "script/runtime/ScriptTypeSupport.h"
#include "script/runtime/values/ZUNReference.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using compilertest::CompileTarget;
using compilertest::ListCode;
using compilertest::Report;
using compilertest::SourceOf;
using compilertest::TypeText;
using scripttest::IntegerOf;
using scripttest::MakeClass;
using scripttest::NewType;

using Lines = std::vector<std::string>;

// Statements compiled one by one into a module that stays open, so that a test can look
// at the open blocks between them.
class FunctionStatementsTest : public ::testing::Test {
protected:
    // Statements need an open module, so each test begins inside module m of the target's own
    // image. Tests that want a clean image call BeginCompile again with another one.
    FunctionStatementsTest() { compiler().BeginCompile(&target.image, "m"); }

    compilertest::RecordingCompiler& compiler() { return target.compiler; }

    // The statement's message, empty for none.
    std::string Line(const std::u16string& text) {
        ZUNSourceStream line = SourceOf(text);
        const char* message = compiler().CompileStatement(&line, ++lineNumber, "f.mur", true);
        return message ? message : "";
    }

    // For statements that must compile. A failed check ends this helper at the refused text and
    // leaves the remaining ones uncompiled.
    void Lines_(std::initializer_list<const char16_t*> texts) {
        for (const char16_t* text : texts)
            ASSERT_EQ("", Line(text)) << EString(text).GetBuffer();
    }

    // A class of the target with its own cast entry, so that functions register with it.
    ZUNClassInfo* AddClass(const char16_t* name, std::uint32_t flags = 0) {
        std::unique_ptr<ZUNClassInfo> info = MakeClass(name, flags);
        info->RebuildFromBases();
        // The pointer is taken before release hands the object to the image. The caller gets it
        // for looking things up and must not delete it.
        ZUNClassInfo* added = info.get();
        target.image.AddClassInfo(info.release());
        return added;
    }

    // Member prototypes as a Class block declares them.
    void DeclareMembers(const char16_t* className, std::initializer_list<const char16_t*> lines) {
        // A member prototype is accepted just inside a Class block, so one is opened by hand with
        // the class as its namespace. It is popped again at the end, because a Function statement
        // inside the block would count as an inline member.
        ZUNCompileBlock* block = target.OpenBlock(statementClass);
        block->label = className;
        block->namespaceName = className;
        for (const char16_t* text : lines)
            EXPECT_EQ("", Line(std::u16string(u"Prototype ") + text));
        compiler().PopBlock(nullptr);
    }

    // Null when no code has been defined under the name; a prototype alone makes no record. Naked
    // functions are found as "naked " followed by their name.
    const ZUNFunctionRecord* Record(const char16_t* name) {
        return target.image.FindFunctionRecord(name);
    }

    Lines CodeOf(const char16_t* name) {
        // The function must be closed for the size in its record to cover the whole body. An
        // unknown name gives a line no instruction matches, so a comparison fails with a readable
        // text and no null record is used.
        const ZUNFunctionRecord* record = Record(name);
        if (!record)
            return {"no function"};
        target.image.FinishCode();
        return ListCode(target.image, record->location.address,
                        record->location.address + record->location.size);
    }

    CompileTarget target;
    int lineNumber = 0;
};

TEST_F(FunctionStatementsTest, AnObjectFunctionEntersWithItsParametersAndIsRecordedInTheImage) {
    const std::uint32_t start = target.image.GetCodeLength();
    Lines_({u"Function void f(Integer a, String b)", u"EndFunc"});
    const ZUNFunctionRecord* record = Record(u"f");
    ASSERT_NE(record, nullptr);
    // The record has to span exactly the code written since start: nothing before the entry
    // instruction and nothing after the supplied return.
    EXPECT_EQ(record->location.address, start);
    EXPECT_EQ(record->location.address + record->location.size, target.image.GetCodeLength());
    EXPECT_EQ(record->flags, 0u);
    EXPECT_EQ(CodeOf(u"f"), (Lines{"obj.enter f( Integer a, String b )", "obj.ex.return 0"}));
    EXPECT_EQ(compiler().blockKind, ZUN_NO_BLOCK);
    // Once the function closes, code goes to the module's own compiler again, so statements after
    // EndFunc do not end up in the function.
    EXPECT_EQ(compiler().codegen.target, &compiler().imageCompiler);
}

// With void the end is a bare return. With no type or Reference, loose typing supplies 0 as the
// result. A strict untyped function, or one returning Integer in either mode, must return by
// itself and is refused at EndFunc.
TEST_F(FunctionStatementsTest, TheReturnABodyLeavesOutFollowsTheReturnType) {
    const struct {
        const char16_t* definition;
        bool strict;
        const char* message;
        Lines end;
    } cases[] = {
        {u"Function void f()", true, "", {"obj.ex.return 0"}},
        {u"Function f()", false, "", {"obj.load 0", "obj.return 0"}},
        {u"Function Reference f()", false, "", {"obj.load 0", "obj.return 0"}},
        {u"Function f()", true, "関数の終端に Return 文が見つかりません。", {}},
        {u"Function Integer f()", false, "関数の終端に Return 文が見つかりません。", {}},
        {u"Function Integer f()", true, "関数の終端に Return 文が見つかりません。", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(EString(c.definition).GetBuffer() + std::string(c.strict ? " strict" : ""));
        CompileTarget fresh;
        target.compiler.BeginCompile(&fresh.image, "m");
        compiler().options = c.strict ? optionStrictType : 0;
        // The compiler outlives the fresh image, and all the cases define f with differing types.
        // A prototype kept from the case before would clash with the next definition.
        compiler().prototypes.clear();
        ASSERT_EQ("", Line(c.definition));
        // Taken after the entry instruction, so that the listing from here shows just what EndFunc
        // adds.
        const std::uint32_t bodyEnd = fresh.image.GetCodeLength();
        EXPECT_EQ(c.message, Line(u"EndFunc"));
        EXPECT_EQ(compiler().blockKind, ZUN_NO_BLOCK) << "the block closes either way";
        EXPECT_EQ(ListCode(fresh.image, bodyEnd), c.end);
    }
}

TEST_F(FunctionStatementsTest, DefinitionsThatDoNotFitAreRefused) {
    // The statements in before must compile; the one after them must be refused with the given
    // message. Where before is empty, the statement is wrong by itself.
    const struct {
        std::vector<const char16_t*> before;
        const char16_t* statement;
        const char* message;
    } cases[] = {
        {{u"Function void f()", u"EndFunc"},
         u"Function void f()",
         "関数 'f' は既に定義されています。"},
        {{u"Prototype void f(Integer a)"},
         u"Function void f(String a)",
         "関数のプロトタイプが宣言と異なります。"},
        {{u"Prototype void f(Integer a)"},
         u"Prototype void f(Integer b)",
         "既に同名の関数が定義されています。"},
        {{u"Function void f()"}, u"Function void g()", "関数が関数内に記述されています"},
        {{}, u"EndFunc", "EndFunc 文が Function 文と対応していません。"},
        {{},
         u"Prototype void A::f()",
         "メンバ関数を宣言する場合は Class 構文ブロック内でなければなりません。"},
        {{}, u"Prototype Integer f(Integer a, ...)", "可変長引数が定義されています。"},
        {{}, u"Prototype void Label()", "予約語がユーザー定義名に指定されています。"},
        {{}, u"Function void Nowhere::f()", "Nowhere は定義されていないクラス名です。"},
        {{},
         u"Function Integer f(String s) naked",
         "関数の引数にオブジェクト型が直接指定されています"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(EString(c.statement).GetBuffer());
        CompileTarget fresh;
        target.compiler.BeginCompile(&fresh.image, "m");
        compiler().prototypes.clear();
        // Naked prototypes are kept in a list of their own, which has to be emptied along with the
        // other one.
        compiler().nakedPrototypes.clear();
        for (const char16_t* text : c.before)
            ASSERT_EQ("", Line(text));
        EXPECT_EQ(c.message, Line(c.statement));
        // The refused g stands inside f, which is still open at this point and rightly receives
        // its own code. The check therefore applies where no block is left open.
        if (compiler().blockKind == ZUN_NO_BLOCK)
            EXPECT_EQ(compiler().codegen.target, &compiler().imageCompiler)
                << "module code stays in the module";
    }
}

TEST_F(FunctionStatementsTest, APrototypeDeclaresTheFunctionItsDefinitionMustMatch) {
    Lines_({u"Prototype Integer f(Integer a, Integer b)", u"Prototype void f2() native"});
    ASSERT_TRUE(compiler().prototypes.contains(u"f"));
    EXPECT_EQ(compiler().prototypes.at(u"f")->flags, 0u) << "a global is never virtual";
    EXPECT_EQ(Record(u"f"), nullptr) << "declaring defines nothing";
    compiler().options &= ~optionStrictType;
    Lines_({u"Function Integer f(Integer x, Integer y)"});
    // The types must agree with the prototype but the names need not: a and b were declared, and
    // the open function knows its parameters as x and y.
    const ZUNCompileBlock* block = compiler().blocks.PeekFromTop(0);
    EXPECT_EQ(std::u16string(block->localNames.GetName(0)), u"x") << "the definition's names";
}

TEST_F(FunctionStatementsTest, ANakedFunctionSetsUpItsFrameAndLeavesIt) {
    Lines_({u"Function Integer add(Integer a, Integer b) naked"});
    ZUNCompileBlock* function = compiler().blocks.PeekFromTop(0);
    EXPECT_TRUE(compiler().codegen.naked);
    // Parameters lie above the frame pointer, the first at 16 and each next one 8 higher, so a is
    // at [bp+16] and b at [bp+24].
    ASSERT_EQ(function->locals.GetCount(), 2u);
    EXPECT_EQ(function->locals.GetAt(0)->displacement, 16);
    EXPECT_EQ(function->locals.GetAt(1)->displacement, 24);
    EXPECT_EQ(function->locals.GetAt(1)->baseRegister, v2FramePointer);
    // Two locals are added straight to the open block so that EndFunc has a frame to reserve.
    // Together they make the 16 bytes of add.sp -16; without locals the amount is 0, as in the
    // member function further down.
    compiler().AddLocalVariable(function, u"c", NewType(IntegerOf()));
    compiler().AddLocalVariable(function, u"d", NewType(IntegerOf(ZUNIntegerMask::Int32)));
    Lines_({u"EndFunc"});
    EXPECT_EQ(Record(u"naked add")->flags, ZUNFunctionFlag::Naked);
    EXPECT_EQ(CodeOf(u"naked add"),
              (Lines{"push bp", "move bp,sp", "add.sp -16", "move sp,bp", "pop bp", "ret"}));
    EXPECT_FALSE(compiler().codegen.naked);
}

TEST_F(FunctionStatementsTest, ANakedReturnLeavesItsResultInAcc) {
    Lines_({u"Function Integer f(Integer a) naked"});
    const std::uint32_t bodyStart = target.image.GetCodeLength();
    // A temporary stands in for an evaluated return expression. The return moves it to acc before
    // taking the frame down, and releases the register, so the count falls back to 0.
    const int reg = compiler().codegen.AllocateRegister();
    target.image.EmitLoadImmediate(reg, 5);
    ZUNTypeInfo integer;
    integer.SetPrototype(IntegerOf());
    ASSERT_EQ(nullptr, compiler().EmitNakedFunctionReturn(integer));
    EXPECT_EQ(compiler().codegen.tempCount, 0) << "the result's register is given back";
    EXPECT_EQ(
        ListCode(target.image, bodyStart),
        (Lines{"move r16,0x0000000000000005 (0.)", "move acc,r16", "move sp,bp", "pop bp", "ret"}));
}

TEST_F(FunctionStatementsTest, ANakedFunctionReturningAnObjectTakesAHiddenResultPointer) {
    Lines_({u"Function String f(Integer a) naked"});
    const ZUNCompileBlock* function = compiler().blocks.PeekFromTop(0);
    // The source has one parameter but the function has two locals: the hidden result pointer
    // takes the first place at 16 and moves a to 24. Its type is String&, a reference to the place
    // for the result.
    ASSERT_EQ(function->locals.GetCount(), 2u);
    EXPECT_EQ(std::u16string(function->localNames.GetName(0)), u"<return>");
    EXPECT_EQ(function->locals.GetAt(0)->displacement, 16);
    EXPECT_EQ(TypeText(*function->locals.GetAt(0)), "String&");
    EXPECT_EQ(function->locals.GetAt(1)->displacement, 24);
    const std::uint32_t bodyStart = target.image.GetCodeLength();
    compiler().codegen.AllocateRegister();
    ZUNTypeInfo text;
    text.SetPrototype(new ZUNString);
    ASSERT_EQ(nullptr, compiler().EmitNakedFunctionReturn(text));
    EXPECT_EQ(compiler().codegen.tempCount, 0);
    // An object result is returned by address: acc receives the pointer the caller passed in
    // <return>, read back from the frame.
    EXPECT_EQ(ListCode(target.image, bodyStart),
              (Lines{"load.64 r1,[bp+16]", "move acc,r1", "move sp,bp", "pop bp", "ret"}));
}

TEST_F(FunctionStatementsTest, ANakedMemberFunctionKeepsThisInTp) {
    AddClass(u"Sprite");
    DeclareMembers(u"Sprite", {u"Integer Draw(Integer x) naked"});
    Lines_({u"Function Integer Sprite::Draw(Integer x) naked"});
    const ZUNCompileBlock* function = compiler().blocks.PeekFromTop(0);
    ASSERT_EQ(function->locals.GetCount(), 2u);
    EXPECT_EQ(std::u16string(function->localNames.GetName(0)), u"this");
    // This function saves two registers on entry, as push bp,2 shows, so everything above the
    // frame pointer moves up by 8. The hidden this is at 24 where a first parameter is otherwise
    // at 16, and x follows at 32.
    EXPECT_EQ(function->locals.GetAt(0)->displacement, 24);
    EXPECT_EQ(function->locals.GetAt(1)->displacement, 32);
    EXPECT_EQ(compiler().GetCurrentClassName().GetBuffer(), std::u16string(u"Sprite"));
    Lines_({u"EndFunc"});
    // The load of tp comes after the frame is set up, since this is read relative to bp. The exit
    // pops the same two registers that the entry pushed; the counts have to agree or ret would
    // find the wrong address.
    EXPECT_EQ(CodeOf(u"Sprite::Draw"),
              (Lines{"push bp,2", "move bp,sp", "add.sp 0", "load.64 tp,[bp+24]", "move sp,bp",
                     "pop bp,2", "ret"}));
}

TEST_F(FunctionStatementsTest, AnObjectMemberFunctionTakesThisFirst) {
    AddClass(u"Sprite");
    DeclareMembers(u"Sprite", {u"void Move(Integer x) const"});
    Lines_({u"Function void Sprite::Move(Integer x) const", u"EndFunc"});
    // In object code this is an ordinary first parameter of type Reference, placed before the
    // written ones, and the function is recorded under its qualified name.
    EXPECT_EQ(CodeOf(u"Sprite::Move"),
              (Lines{"obj.enter Sprite::Move( Reference this, Integer x )", "obj.ex.return 0"}));
}

TEST_F(FunctionStatementsTest, AMemberDefinitionMustRepeatItsDeclaration) {
    AddClass(u"Sprite");
    DeclareMembers(u"Sprite",
                   {u"Integer Width() const", u"Integer Height()", u"Integer Area() abstract"});
    // Each definition departs from its declaration in one respect: the missing const, the other
    // return type, and a body for an abstract member.
    const struct {
        const char16_t* definition;
        const char* message;
    } cases[] = {
        {u"Function Integer Sprite::Width()", "関数修飾子が一致しません。"},
        {u"Function String Sprite::Height()", "返り値の型が一致しません。"},
        {u"Function Integer Sprite::Area()", "abstract 関数の実体を定義しようとしています。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(EString(c.definition).GetBuffer());
        EXPECT_EQ(c.message, Line(c.definition));
        // A refused definition opens no block. If it did, the next case would be refused for
        // standing inside a function instead of for its own mismatch.
        EXPECT_EQ(compiler().blockKind, ZUN_NO_BLOCK);
    }
}

TEST_F(FunctionStatementsTest, AnUndeclaredMemberIsRegisteredWithAWarningUnderStrictTyping) {
    ZUNClassInfo* info = AddClass(u"Sprite");
    for (const bool strict : {true, false}) {
        SCOPED_TRACE(strict ? "strict" : "loose");
        compiler().options = strict ? optionStrictType : 0;
        compiler().warnings.clear();
        // The two rounds use different names because the first registers its member in the class.
        // Defining the same name again would no longer be an undeclared member.
        const std::u16string name = strict ? u"Strict" : u"Loose";
        Lines_({(u"Function void Sprite::" + name + u"()").c_str(), u"EndFunc"});
        EXPECT_EQ(compiler().warnings.size(), strict ? 1u : 0u);
        if (strict)
            EXPECT_EQ(compiler().warnings[0], (Report{"定義されていないメンバ関数です。", "", 0}));
        ZUNPrototypeInfo wanted;
        wanted.SetName(name.c_str());
        // The member is found in the class under both settings: strict typing adds a warning but
        // does not stop the registration.
        EXPECT_NE(info->FindMemberFunction(wanted), nullptr);
    }
}

TEST_F(FunctionStatementsTest, AFunctionInsideAClassBlockIsAnInlineMember) {
    ZUNClassInfo* info = AddClass(u"Sprite");
    // The class block stays open for the rest of the test, since it is what makes a Function
    // statement inline. Its namespace supplies the class name and its access flags the member's
    // access.
    ZUNCompileBlock* block = target.OpenBlock(statementClass);
    block->namespaceName = u"Sprite";
    block->accessFlags = ZUNTypeFlag::Private;
    const struct {
        const char16_t* statement;
        const char* message;
    } refused[] = {
        {u"Function Integer Other::Width()", "インライン関数名に名前空間が含まれています"},
        {u"Function Integer Width() abstract", "インライン関数に abstract が指定されています"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(EString(c.statement).GetBuffer());
        EXPECT_EQ(c.message, Line(c.statement));
    }
    compiler().options = 0;
    Lines_({u"Function Integer Width()"});
    // The source says just Width; the name Sprite::Width and the leading this parameter come from
    // the enclosing block.
    EXPECT_EQ(CodeOf(u"Sprite::Width").front(), "obj.enter Sprite::Width( Reference this )");
    ZUNPrototypeInfo wanted;
    wanted.SetName(u"Width");
    const ZUNFunctionInfo* width = info->FindMemberFunction(wanted);
    ASSERT_NE(width, nullptr);
    // The mask limits the check to these four properties. Private comes from the block, and
    // Virtual is set although the statement does not say so, whereas the global prototype tested
    // earlier has no flags at all.
    EXPECT_EQ(width->flags & (ZUNFunctionFlag::Inline | ZUNFunctionFlag::Member |
                              ZUNFunctionFlag::AccessMask | ZUNFunctionFlag::Virtual),
              ZUNFunctionFlag::Inline | ZUNFunctionFlag::Member | ZUNTypeFlag::Private |
                  ZUNFunctionFlag::Virtual);
    EXPECT_TRUE(compiler().errors.empty());
}

TEST_F(FunctionStatementsTest, AnInlineDefinitionInANakedClassIsReportedAndCompiled) {
    AddClass(u"Raw", ZUNClassFlag::Naked);
    target.OpenBlock(statementClass)->namespaceName = u"Raw";
    // Lines_ expects an empty message, so the complaint does not come back from the statement. It
    // is added to the compiler's errors, and compilation goes on until the function has its
    // record.
    Lines_({u"Function void Clear()"});
    EXPECT_EQ(compiler().errors,
              (std::vector<Report>{
                  {"naked クラスブロック内で関数をインライン記述しています", "f.mur", 1}}));
    EXPECT_NE(Record(u"Raw::Clear"), nullptr);
}

TEST_F(FunctionStatementsTest, AConstructorWrittenWithoutReturnTypeReturnsNothing) {
    AddClass(u"Sprite");
    DeclareMembers(u"Sprite", {u"Sprite(Integer size)", u"~Sprite()"});
    Lines_({u"Function Sprite::Sprite(Integer size)", u"EndFunc", u"Function Sprite::~Sprite()",
            u"EndFunc"});
    // Neither the declaration nor the definition names a type, yet the end is the bare return of a
    // void function. An ordinary untyped function would load 0 first.
    EXPECT_EQ(CodeOf(u"Sprite::Sprite").back(), "obj.ex.return 0");
    EXPECT_EQ(CodeOf(u"Sprite::~Sprite").back(), "obj.ex.return 0");
}

TEST_F(FunctionStatementsTest, EndFuncPointsEveryGotoAtItsLabelAndReportsLabelsNeverPlaced) {
    compiler().options = 0;
    Lines_({u"Function f()"});
    ZUNCompileBlock* function = compiler().blocks.PeekFromTop(0);
    // The first lookup passes true to create the record, and the later ones pass false to find it
    // again. The jumps are written before their target is known, so each leaves its place in uses
    // to be filled in at EndFunc.
    ZUNLabelRecord* later = compiler().FindLabel(function, u"later", true);
    later->uses.push_back(compiler().codegen.EmitJump());
    ZUNLabelRecord* missing = compiler().FindLabel(function, u"missing", true);
    missing->uses.push_back(compiler().codegen.EmitJump());
    // A second jump to the same unplaced label. The expected errors hold a single entry, so the
    // report is made for the label and not for each jump.
    missing = compiler().FindLabel(function, u"missing", false);
    missing->uses.push_back(compiler().codegen.EmitJump());
    later = compiler().FindLabel(function, u"later", false);
    later->position = std::int32_t(compiler().codegen.GetCodePosition());
    // Both numbers are copied out now because the label records belong to the function's block,
    // which EndFunc closes.
    const std::uint32_t use = later->uses[0];
    const std::int32_t placed = later->position;
    Lines_({u"EndFunc"});
    // The jump distance counts from the end of its four-byte field. With the field at 10 and the
    // label at 30, the stored value would be 30 - 10 - 4 = 16.
    EXPECT_EQ(target.image.ReadInt32At(use), placed - std::int32_t(use) - 4);
    EXPECT_EQ(
        compiler().errors,
        (std::vector<Report>{{"ラベル 'missing' は定義されていないラベルです。", "f.mur", 2}}));
}

TEST_F(FunctionStatementsTest, AnOpenLabelBlockEndsWithItsFunction) {
    compiler().options = 0;
    Lines_({u"Function f()"});
    // Marks the inner block as already left, so that no code runs past its end. EndFunc closes
    // this block as well as the function and adds no return; otherwise the untyped function would
    // end with obj.load 0 and obj.return 0.
    target.OpenBlock(32)->terminated = 1;
    Lines_({u"EndFunc"});
    EXPECT_EQ(compiler().blockKind, ZUN_NO_BLOCK);
    EXPECT_EQ(CodeOf(u"f"), (Lines{"obj.enter f(  )"})) << "the label block's end is not reached";
}

TEST_F(FunctionStatementsTest, AnObjectFunctionRunsToItsSuppliedReturn) {
    compiler().options = 0;
    Lines_({u"Function f(Integer a)", u"EndFunc"});
    // The module has to be closed before it can run, and the context made by that run is then used
    // to call f by its recorded address.
    ASSERT_EQ(0, compiler().EndCompile());
    std::unique_ptr<ZUNContext> context;
    ASSERT_EQ(nullptr, compilertest::RunInNewContext(target.image, context));
    ZUNInteger argument(7);
    EPtrArray arguments;
    arguments.Add(&argument);
    ASSERT_EQ(nullptr, context->CallFunction(Record(u"f")->location.address, &arguments));
    // The result may be held through a reference, so it is followed to the object itself before
    // its type is checked. The cast below depends on that check.
    const ZUNObject* result = ZUNReference::Follow(context->result);
    ASSERT_NE(result, nullptr);
    ASSERT_EQ(result->typeCode, typeInteger);
    // The 0 is the value EndFunc supplies, and differs from the argument 7, so a leftover argument
    // could not pass for the result.
    EXPECT_EQ(static_cast<const ZUNInteger*>(result)->value, 0);
}

} // namespace
