/*
 * Feeds class and structure statements to the compiler one at a time and checks what they leave
 * behind: the message of a refused line, the block left open, the class information and, for
 * finished classes, the generated vectors, initial images, constructors, destructors and thunks.
 * The statement tests look at messages and class information; the completion tests build on the
 * same fixture and read the target's code through helpers that find entries, references and slots.
 * Statements add up on one target until Reset replaces it. Code is read after Compile, which
 * finishes it once its lines have passed.
 */
#include "script/compiler/CompilerTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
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
    // Each test starts with a module already open, so its first statement can be compiled at once.
    ClassStatementsTest() { Reset(); }

    // Replaces image and compiler together. Pointers got from Info or Entry before the call dangle
    // after it, and options set on the old compiler are gone, so a test sets them after its last
    // Reset.
    void Reset() {
        fresh = std::make_unique<CompileTarget>();
        fresh->compiler.BeginCompile(&fresh->image, "m");
    }

    // Compiles one line and turns a null message into "", so that callers can compare strings.
    // Blocks that the line opens stay open for the next call.
    std::string Statement(const std::u16string& text) {
        ZUNSourceStream line = compilertest::SourceOf(text);
        // The 3 and "test.mur" are the position that reports carry; MixedModesAreReported expects
        // them in its warnings.
        const char* message = fresh->compiler.CompileStatement(&line, 3, "test.mur", true);
        return message ? message : "";
    }

    // Every line but the last must pass; the last line's message.
    std::string LastOf(const Lines& lines) {
        // Writing i + 1 on the left keeps the bound from wrapping as size() - 1 would for an empty
        // list. The list must still hold at least one line for the back() below.
        for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
            const std::string message = Statement(lines[i]);
            // The line's index goes in front of the message, so a line that fails too early cannot
            // match the message expected of the last one.
            if (!message.empty())
                return "line " + std::to_string(i) + ": " + message;
        }
        return Statement(lines.back());
    }

    // The class information belongs to the image, so the pointer ends with the next Reset. Nested
    // classes are looked up by their qualified name, as in Outer::Inner.
    ZUNClassInfo* Info(const char16_t* name) { return fresh->image.FindClassInfo(name); }
    compilertest::RecordingCompiler& compiler() { return fresh->compiler; }

    std::unique_ptr<CompileTarget> fresh;
};

TEST_F(ClassStatementsTest, TheOpeningStatementsSetTheClassKind) {
    // The flags add up: 0x28000000 for a naked structure is 0x20000000 for the structure plus
    // 0x08000000 for naked. The access column is what members start with, 0 (public) in a
    // structure and 0x200 (private) in a class.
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
        // Position 0 from the top is the innermost block, the one the statement has just opened.
        ZUNCompileBlock* block = compiler().blocks.PeekFromTop(0);
        EXPECT_EQ(compiler().blockKind, c.kind);
        EXPECT_EQ(std::u16string(block->namespaceName.GetBuffer()), c.name);
        EXPECT_EQ(block->accessFlags, c.access);
        // The name must be known as a type while its block is still open, or members could not
        // refer to it.
        EXPECT_NE(compiler().typeNames.Find(c.name), -1);
        // Closes the block without an End statement. All cases share one target, so an open block
        // would make the next class a nested one with a qualified name.
        compiler().PopBlock(nullptr);
    }
}

TEST_F(ClassStatementsTest, BasesAreTakenWithTheirAccessAndInheritedMembersComeFirst) {
    for (const char16_t* line :
         {u"Class Base", u"Public", u"Integer a", u"EndClass", u"Class Other", u"EndClass",
          u"Class Derived : Protected Base, Private Other", u"Integer b"})
        ASSERT_EQ("", Statement(line)) << EString(line).GetBuffer();
    // Derived's block is still open here: bases, access and member order are set by the statements
    // themselves, before any completion.
    ZUNClassInfo* derived = Info(u"Derived");
    ASSERT_EQ(derived->bases.GetCount(), 2u);
    EXPECT_EQ(derived->bases.GetAt(0)->access, ZUN_ACCESS_PROTECTED);
    EXPECT_EQ(derived->bases.GetAt(0)->classInfo, Info(u"Base"));
    EXPECT_EQ(derived->bases.GetAt(1)->access, ZUN_ACCESS_PRIVATE);
    // One member is inherited and one is its own, so index 0 is Base's a and index 1 is b.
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
    // One value per member a to d. The first is 0 because a structure starts public, and the last
    // shows that Public clears what Private had set.
    const std::uint32_t wanted[] = {0, 0x100, 0x200, 0};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(info->memberTypes.GetAt(unsigned(i))->flags & ZUNTypeFlag::AccessMask, wanted[i])
            << i;
}

// Inner is declared inside Outer's block, so it is registered as Outer::Inner; the base list has
// to read the whole qualified name as one class.
TEST_F(ClassStatementsTest, BaseNamesMayBeQualified) {
    for (const char16_t* line : {u"Class Outer", u"Class Inner", u"EndClass", u"EndClass",
                                 u"Class User : Public Outer::Inner"})
        ASSERT_EQ("", Statement(line)) << EString(line).GetBuffer();
    EXPECT_EQ(Info(u"User")->bases.GetAt(0)->classInfo, Info(u"Outer::Inner"));
}

TEST_F(ClassStatementsTest, ADeclaredTypeIsTakenOverAndADefinedOneRefused) {
    // A type that was merely declared may still be opened. The block stays open, and the next
    // check goes on inside it.
    EXPECT_EQ("", LastOf({u"DeclareType Point As Structure", u"Structure Point"}));
    // The member matters: an empty structure can be opened a second time, as
    // NoClassDerivesFromItself does, so without x the refusal expected below would not follow.
    EXPECT_EQ("", LastOf({u"Integer x", u"EndStruct"}));
    EXPECT_EQ(Info(u"Point")->flags, 0x20000000u);
    EXPECT_EQ(Statement(u"Structure Point"),
              "既に定義されているクラスを再定義しようとしています。");
}

TEST_F(ClassStatementsTest, MalformedStatementsAreRefused) {
    // In each case the last line is the refused one and those before it must pass. A structure
    // names its base directly, while a class needs an access word first, so in "Class C : Base"
    // the word Base itself is read as a bad access. The last two cases show that the innermost
    // block decides: inside a function an access statement is refused even if a class surrounds
    // it.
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
        // The refused cases leave blocks open, for instance Structure S before EndClass, and these
        // would change what the next case means.
        Reset();
        EXPECT_EQ(LastOf(c.lines), c.message);
    }
}

TEST_F(ClassStatementsTest, NoClassDerivesFromItself) {
    // While its own base list is read, C does not yet count as defined, so it is refused like an
    // unknown name.
    EXPECT_EQ(Statement(u"Class C : Public C"), "C は定義されていないクラスです。");
    // A refused opening statement must leave no block behind; the LastOf calls below rely on
    // starting at module level.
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
    // The member line itself passes; the refusal comes at the End statement. An array of four
    // counts as holding by value like a single member. In the last case the circle runs through
    // another class: Inner holds Outer, so Outer is refused for its member inner, and the message
    // names that member.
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
        // The End statement closes the block even though it fails, so the statements after it do
        // not land in the refused class.
        EXPECT_EQ(compiler().blockKind, ZUN_NO_BLOCK);
    }
}

// A naked class's image copies the layouts of the classes it holds by value, so each must be
// final: not still open (a class declared inside another's block holding the outer one), and
// not holding itself (a class refused for it stays declared).
TEST_F(ClassStatementsTest, ANakedClassHoldingAnUnfinishedLayoutIsRefused) {
    // The message starts with the name of the offending member, so each case puts that name in
    // front of this ending.
    const char kUnfinished[] = " は定義の完了していないクラスを値として含んでいます。";
    const struct {
        const char* what;
        Lines lines;
        std::string message;
    } cases[] = {
        {"the open outer class, which holds itself",
         {u"Class Naked Box", u"Int64 w", u"Box y", u"Class Naked Inner", u"Box b", u"EndClass"},
         std::string("b") + kUnfinished},
        {"the open outer class, which may still grow",
         {u"Class Naked Outer", u"Int64 x", u"Class Naked Inner", u"Outer o[2]", u"EndClass"},
         std::string("o") + kUnfinished},
        {"a class refused for holding itself",
         {u"Class Naked Loop", u"Int64 n", u"Loop a", u"EndClass", u"Class Naked Holder",
          u"Int64 k", u"Loop l", u"EndClass"},
         std::string("l") + kUnfinished},
        {"a finished class that holds it",
         {u"Class Naked Loop", u"Int64 n", u"Loop a", u"EndClass", u"Class Naked Middle",
          u"Loop l", u"EndClass", u"Class Naked Top", u"Middle m", u"EndClass"},
         std::string("m") + kUnfinished},
        {"a finished class, inside an open one",
         {u"Class Naked Point", u"Int64 x", u"EndClass", u"Class Naked Shape", u"Int64 s",
          u"Class Naked Corner", u"Point p[3]", u"EndClass"},
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        // LastOf does not fit here: in the Loop cases an earlier EndClass is refused too, for the
        // class that holds itself. Messages before the last are passed over on purpose.
        std::string last;
        for (const std::u16string& line : c.lines)
            last = Statement(line);
        EXPECT_EQ(last, c.message);
    }
    // The layout taken is the final one: a Corner holds three whole Points.
    ZUNClassInfo* corner = Info(u"Shape::Corner");
    ASSERT_NE(corner, nullptr);
    EXPECT_EQ(corner->nakedSize, 3 * Info(u"Point")->nakedSize);
    // Without this check two sizes of 0 would satisfy the comparison above.
    EXPECT_GT(corner->nakedSize, 0);
}

// Completion tests read the target's code: each vector slot is a code address (the
// function's reference, the linker filling the low word, and the code segment word).
class ClassCompletionTest : public ClassStatementsTest {
protected:
    // Compiles lines that must all pass, then finishes the code so that entries and bytes can be
    // read. It may be called again on the same target to add more classes. A failed assertion
    // leaves this helper but not the calling test.
    void Compile(const Lines& lines) {
        for (const std::u16string& line : lines)
            ASSERT_EQ("", Statement(line)) << EString(line.c_str()).GetBuffer();
        fresh->image.FinishCode();
    }

    // Null when nothing was generated under that name, which several tests check for. A prototype
    // alone makes no entry.
    const ZUNFunctionLocation* Entry(const char16_t* name) {
        return fresh->image.FindFunction(name);
    }

    // The function reference recorded at the code position, "" for none.
    std::string ReferenceAt(std::uint32_t position) {
        // The image keeps a list of positions per name, so finding the name for a position means
        // searching all lists.
        for (const auto& [name, positions] : fresh->image.functionReferences)
            for (std::uint32_t at : positions)
                if (at == position)
                    return EString(name.c_str()).GetBuffer();
        return "";
    }

    // The references of the 8-byte slots from the entry's start, for `count` slots.
    std::vector<std::string> Slots(const char16_t* name, unsigned count) {
        // A slot is checked in two halves. The high word must be the code segment word 0x01000000;
        // the low word is not filled before linking, so the name comes from the reference recorded
        // at the slot. An empty name with a good high word means an abstract function or a thunk.
        std::vector<std::string> slots;
        const ZUNFunctionLocation* entry = Entry(name);
        // The text stands in for the list, so a missing entry shows up as a readable mismatch.
        if (!entry)
            return {"no entry"};
        for (unsigned i = 0; i < count; ++i) {
            const std::uint32_t at = entry->address + 8 * i;
            std::uint32_t high = 0;
            // Copied bytewise, because a code position need not be aligned for a 32-bit read.
            std::memcpy(&high, fresh->image.code + at + 4, 4);
            slots.push_back(high == 0x01000000u ? ReferenceAt(at) : "bad high word");
        }
        return slots;
    }

    // The class's function of that qualified name, defined by the class itself.
    static const ZUNFunctionInfo* OwnFunction(const ZUNClassInfo* info, const char16_t* name) {
        // Both names have to match: the qualified name picks the function, and the defining class
        // rules out one that was taken over from a base. The pointer is owned by the class
        // information.
        for (unsigned i = 0; i < info->memberFunctions.GetCount(); ++i) {
            const ZUNFunctionInfo* function = info->memberFunctions.GetAt(i);
            if (std::u16string(function->qualifiedName.GetBuffer()) == name &&
                std::u16string(function->definingClass.GetBuffer()) == info->fullName.GetBuffer())
                return function;
        }
        return nullptr;
    }

    // Copies the entry's bytes from its address over its size, or gives an empty vector if there
    // is no such entry.
    std::vector<std::uint8_t> Bytes(const char16_t* name) {
        const ZUNFunctionLocation* entry = Entry(name);
        if (!entry)
            return {};
        return {fresh->image.code + entry->address,
                fresh->image.code + entry->address + entry->size};
    }
};

// Shape has two virtual naked functions; Box overrides one.
const Lines kShapeAndBox = {u"Class Naked Shape",
                            u"Public",
                            u"Int32 w",
                            u"Prototype Integer Area() naked",
                            u"Prototype Integer Size() naked",
                            u"EndClass",
                            u"Class Naked Box : Public Shape",
                            u"Public",
                            u"Int16 h := 3",
                            u"Prototype Integer Area() naked",
                            u"EndClass"};

// Nothing for members that need no construction. A member whose class has a constructor
// and destructor gets only a quiet object-mode default constructor: no vector, image or
// destructor, since the machine destroys an object's members itself.
TEST_F(ClassCompletionTest, AnObjectClassGetsNothingButTheConstructorItsMembersNeed) {
    Compile({u"Class Plain", u"Public", u"Integer x", u"String s", u"Prototype Integer Area()",
             u"EndClass"});
    // Plain has a String member and a function, yet no code may appear: neither calls for a
    // constructor, and an object class gets no vector.
    EXPECT_EQ(fresh->image.GetCodeLength(), 0u);
    EXPECT_TRUE(fresh->image.functions.empty());
    Compile({u"Class Part", u"Public", u"Prototype void Part()", u"Prototype void ~Part()",
             u"EndClass", u"Class Sprite", u"Public", u"Integer x", u"String s", u"Part part",
             u"Prototype Integer Area()", u"EndClass"});
    // Part's constructor and destructor are mere prototypes and make no record, so the single
    // record has to be the one generated for Sprite.
    ASSERT_EQ(fresh->image.functions.size(), 1u);
    const ZUNFunctionRecord* constructor = fresh->image.FindFunctionRecord(u"Sprite::Sprite");
    ASSERT_NE(constructor, nullptr);
    EXPECT_FALSE(constructor->flags & ZUNFunctionFlag::Naked);
    EXPECT_TRUE(compiler().warnings.empty());
}

TEST_F(ClassCompletionTest, ANakedClassWithoutVirtualsGetsItsInitialBytesOnly) {
    // The members are packed without padding: a at 0, b at 4, r at 5 and c at 13, which makes 4 +
    // 1 + 8 + 2 = 15 bytes.
    Compile({u"Class Naked Cell", u"Public", u"Int32 a := 5", u"Int8 b := -1", u"Real r := 1.5",
             u"Uint16 c", u"EndClass"});
    EXPECT_EQ(Entry(u"Cell::<vfvector>"), nullptr);
    const double real = 1.5;
    // The 5 of the Int32 comes low byte first, followed by -1 as an Int8.
    std::vector<std::uint8_t> wanted = {5, 0, 0, 0, 0xFF};
    // Makes room for the Real, whose 8 bytes run from 5 to 12. The second resize adds two zero
    // bytes for c, which has no initial value.
    wanted.resize(13);
    std::memcpy(wanted.data() + 5, &real, 8);
    wanted.resize(15);
    EXPECT_EQ(Bytes(u"Cell::<image>"), wanted);
    EXPECT_EQ(Info(u"Cell")->nakedSize, 15);
}

TEST_F(ClassCompletionTest, OneBaseWithVirtualsSharesTheVectorPointerAtOffsetZero) {
    Compile(kShapeAndBox);
    // Four slots for two functions: the class's own group comes first, then the group for the
    // Shape part. Both hold Box::Area, so a call through either view reaches the override. The
    // second group begins after two slots of 8 bytes and has the name ending in +16.
    EXPECT_EQ(Slots(u"Box::<vfvector>", 4),
              (std::vector<std::string>{"Box::Area", "Shape::Size", "Box::Area", "Shape::Size"}));
    const ZUNFunctionLocation* alias = Entry(u"Box::<vfvector>+16");
    ASSERT_NE(alias, nullptr);
    EXPECT_EQ(alias->address, Entry(u"Box::<vfvector>")->address + 16);
    ZUNClassInfo* box = Info(u"Box");
    // 8 bytes of vector pointer, 4 for w and 2 for h; no second pointer is added for the base.
    EXPECT_EQ(box->nakedSize, 14);
    EXPECT_EQ(box->memberOffsets, (std::vector<std::int32_t>{8, 12}));
    // One pointer, to the class's own vector; then w = 0 and h = 3.
    EXPECT_EQ(Slots(u"Box::<image>", 1), (std::vector<std::string>{"Box::<vfvector>"}));
    const std::vector<std::uint8_t> image = Bytes(u"Box::<image>");
    ASSERT_EQ(image.size(), 14u);
    EXPECT_EQ(std::vector<std::uint8_t>(image.begin() + 8, image.end()),
              (std::vector<std::uint8_t>{0, 0, 0, 0, 3, 0}));
}

TEST_F(ClassCompletionTest, ASecondPolymorphicBaseGetsItsOwnPointerAndAThunk) {
    // kShapeAndBox is shared by several tests, so a copy is extended.
    Lines lines = kShapeAndBox;
    lines.insert(lines.end(),
                 {u"Class Naked Pen", u"Public", u"Int64 ink", u"Prototype Integer Draw() naked",
                  u"EndClass", u"Class Naked Both : Public Shape, Public Pen", u"Public",
                  u"Int8 tail", u"EndClass"});
    Compile(lines);
    ZUNClassInfo* both = Info(u"Both");
    // Shape part: pointer, w; Pen part at 12: pointer, ink; then tail.
    EXPECT_EQ(both->FindCastEntry(u"Pen")->nakedOffset, 12);
    // Shape's part takes 8 + 4 = 12 bytes. Pen's part starts there with its own pointer, which
    // puts ink at 12 + 8 = 20 and tail at 28, and the size comes to 29.
    EXPECT_EQ(both->memberOffsets, (std::vector<std::int32_t>{8, 20, 28}));
    EXPECT_EQ(both->nakedSize, 29);
    // Pen::Draw lies in a part at 12: the main group reaches it through a thunk.
    EXPECT_EQ(
        Slots(u"Both::<vfvector>", 5),
        (std::vector<std::string>{"Shape::Area", "Shape::Size", "", "Shape::Area", "Shape::Size"}));
    // Three slots of the main group and two of Shape's part come first, so Pen's group starts at 5
    // * 8 = 40. It names Pen::Draw directly, since a caller using this group already holds the
    // address of Pen's part.
    EXPECT_EQ(Slots(u"Both::<vfvector>+40", 1), (std::vector<std::string>{"Pen::Draw"}));
    const std::vector<std::uint8_t> image = Bytes(u"Both::<image>");
    ASSERT_EQ(image.size(), 29u);
    // In the initial image the pointer inside Pen's part, at 12, must lead to Pen's group and not
    // to the start of the vector.
    EXPECT_EQ(ReferenceAt(Entry(u"Both::<image>")->address + 12), "Both::<vfvector>+40");
    // The thunk slot holds the thunk's code position, relocated with the code.
    const std::uint32_t slot = Entry(u"Both::<vfvector>")->address + 16;
    std::uint32_t thunk = 0;
    std::memcpy(&thunk, fresh->image.code + slot, 4);
    // The slot holds a position in the code instead of a function reference, so it must be listed
    // for relocation; otherwise it would be wrong once the code is loaded elsewhere.
    EXPECT_NE(std::find(fresh->image.codeAddressPositions.begin(),
                        fresh->image.codeAddressPositions.end(), slot),
              fresh->image.codeAddressPositions.end());
    const std::vector<std::string> code = compilertest::ListCode(fresh->image, thunk, thunk + 64);
    ASSERT_GE(code.size(), 5u);
    // On entry this lies at sp + 8, above the return address. The thunk adds 12 to it in place and
    // jumps instead of calling, so the return address and the other arguments stay where Pen::Draw
    // expects them.
    EXPECT_EQ(
        std::vector<std::string>(code.begin(), code.begin() + 5),
        (std::vector<std::string>{"load.64 r16,[sp+8]", "add r16,r16,12", "store.64 [sp+8],r16",
                                  "move r17,0x0100000000000000 (0.)", "jump r17"}));
    // The move's immediate is the linker's reference to Pen::Draw.
    const std::vector<std::uint32_t>& draw = fresh->image.functionReferences.at(u"Pen::Draw");
    // The search is limited to the thunk's own stretch of code, because vector slots refer to
    // Pen::Draw too.
    EXPECT_TRUE(std::any_of(draw.begin(), draw.end(),
                            [&](std::uint32_t at) { return at > thunk && at < thunk + 64; }));
}

TEST_F(ClassCompletionTest, AnAbstractFunctionLeavesItsSlotEmpty) {
    Compile(
        {u"Class Naked Base", u"Public", u"Prototype Integer Area() naked abstract", u"EndClass"});
    EXPECT_EQ(Slots(u"Base::<vfvector>", 1), (std::vector<std::string>{""}));
    // The one set byte is the top of the code segment word, stored low byte first. The address
    // half stays 0, and no reference is recorded for it.
    EXPECT_EQ(Bytes(u"Base::<vfvector>"), (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(Info(u"Base")->flags & 4u, 4u);
}

TEST_F(ClassCompletionTest, ASecondCompletionAddsNothing) {
    Compile(kShapeAndBox);
    ZUNClassInfo* box = Info(u"Box");
    // Taken after EndClass has completed the class once, so any growth below would come from the
    // second completion.
    const std::uint32_t length = fresh->image.GetCodeLength();
    const std::int32_t size = box->nakedSize;
    EXPECT_EQ(compiler().CompleteClass(box), nullptr);
    EXPECT_EQ(fresh->image.GetCodeLength(), length);
    EXPECT_EQ(box->nakedSize, size);
}

TEST_F(ClassCompletionTest, MixedModesAreReported) {
    // All lines pass: mixing the modes between a class and its base gives a warning and does not
    // stop the compilation.
    Compile({u"Class Naked Raw", u"EndClass", u"Class Sprite", u"EndClass",
             u"Class Mixed : Public Raw", u"EndClass", u"Class Naked Other : Public Sprite",
             u"EndClass"});
    EXPECT_EQ(
        compiler().warnings,
        (std::vector<Report>{{"object クラスが naked クラスから派生しています", "test.mur", 3},
                             {"naked クラスが object クラスから派生しています", "test.mur", 3}}));
    // Holding an object by value in a naked class is an error, unlike mixed bases. The member line
    // passes and EndClass refuses.
    EXPECT_EQ(LastOf({u"Class Naked Holder", u"String s", u"EndClass"}),
              "naked クラスに object が含まれています");
    // The refused class loses its naked mark but stays known, so Info still finds it.
    EXPECT_FALSE(Info(u"Holder")->IsNaked());
    EXPECT_EQ(compiler().blockKind, ZUN_NO_BLOCK);
}

TEST_F(ClassCompletionTest, ANakedClassPastTheOffsetRangeIsRefused) {
    // Each array fits a signed 32-bit offset by itself, but together they need 4000000000 bytes,
    // more than the 2147483647 that such an offset can hold. The sum must be caught before it
    // wraps.
    EXPECT_EQ(
        LastOf({u"Class Naked Huge", u"Uint8 a[2000000000]", u"Uint8 b[2000000000]", u"EndClass"}),
        "naked メモリの領域が大きすぎます。");
}

// Counted has a constructor and a destructor; Plain needs neither.
const Lines kCounted = {u"Class Naked Counted",
                        u"Public",
                        u"Int32 n",
                        u"Prototype void Counted() naked",
                        u"Prototype void ~Counted() naked",
                        u"EndClass",
                        u"Class Naked Built",
                        u"Public",
                        u"Prototype void Built() naked",
                        u"EndClass",
                        u"Class Naked Plain",
                        u"Public",
                        u"Int8 x",
                        u"EndClass"};

TEST_F(ClassCompletionTest, ANakedClassGetsTheDefaultFunctionsItsMembersAndBasesNeed) {
    const std::string constructorWarning =
        "Outer クラスに構築関数がありません。デフォルトの構築関数が生成されます。";
    const std::string destructorWarning =
        "Outer クラスに消滅関数がありません。デフォルトの消滅関数が生成されます。";
    // Each case names the functions expected to be generated, with null for none. A function the
    // class has prototyped itself counts as present and is not generated again, even though it has
    // no body here.
    const struct {
        const char* what;
        Lines lines;
        const char16_t* constructor;
        const char16_t* destructor;
    } cases[] = {
        {"a member with both",
         {u"Class Naked Outer", u"Counted c", u"EndClass"},
         u"Outer::Outer",
         u"Outer::~Outer"},
        {"an array of them",
         {u"Class Naked Outer", u"Counted c[3]", u"EndClass"},
         u"Outer::Outer",
         u"Outer::~Outer"},
        {"a base with both",
         {u"Class Naked Outer : Public Counted", u"EndClass"},
         u"Outer::Outer",
         u"Outer::~Outer"},
        {"a member with a constructor only",
         {u"Class Naked Outer", u"Plain p", u"Built b", u"EndClass"},
         u"Outer::Outer",
         nullptr},
        {"members that need nothing",
         {u"Class Naked Outer", u"Plain p", u"EndClass"},
         nullptr,
         nullptr},
        {"a constructor of its own",
         {u"Class Naked Outer", u"Counted c", u"Prototype void Outer() naked", u"EndClass"},
         nullptr,
         u"Outer::~Outer"},
        // The default one is an overload beside it.
        {"a constructor that takes an argument",
         {u"Class Naked Outer", u"Built b", u"Prototype void Outer(Integer k) naked", u"EndClass"},
         u"Outer::Outer@1",
         nullptr},
        {"a destructor of its own",
         {u"Class Naked Outer", u"Counted c", u"Prototype void ~Outer() naked", u"EndClass"},
         u"Outer::Outer",
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Comes before the option is set, since it replaces the compiler that carries the options.
        Reset();
        // Naked generated functions: the member destruction they emit in object mode comes
        // with the object-mode forms of the naked destruction code.
        compiler().options |= optionClassImageFlag;
        // The helper classes go first, because each Outer refers to one of them.
        Lines lines = kCounted;
        lines.insert(lines.end(), c.lines.begin(), c.lines.end());
        Compile(lines);
        EXPECT_TRUE(compiler().errors.empty());
        std::vector<std::string> warnings;
        for (const Report& report : compiler().warnings)
            warnings.push_back(report.text);
        // The destructor's warning is expected first: the order of this list has to match the
        // order in which completion reports them.
        std::vector<std::string> wanted;
        if (c.destructor)
            wanted.push_back(destructorWarning);
        if (c.constructor)
            wanted.push_back(constructorWarning);
        EXPECT_EQ(warnings, wanted);
        for (const char16_t* name : {c.constructor, c.destructor}) {
            if (!name)
                continue;
            SCOPED_TRACE(EString(name).GetBuffer());
            EXPECT_NE(Entry(name), nullptr);
            // The class's own, callable as a member: what later construction looks up.
            const ZUNFunctionInfo* function = OwnFunction(Info(u"Outer"), name);
            ASSERT_NE(function, nullptr);
            // All three bits have to be set; other bits are left open.
            EXPECT_EQ(function->flags & 0x2030u, 0x2030u);
            EXPECT_EQ(function->arguments.GetCount(), 0u);
        }
        // Looks under both names, so that a constructor generated under the unexpected one is
        // noticed when none is wanted.
        EXPECT_EQ(Entry(u"Outer::Outer") != nullptr || Entry(u"Outer::Outer@1") != nullptr,
                  c.constructor != nullptr);
        EXPECT_EQ(Entry(u"Outer::~Outer") != nullptr, c.destructor != nullptr);
    }
}

// The code of an entry, calls without the name the listing guesses for their address (the
// references are only filled when the image is linked).
std::vector<std::string> EntryCode(ZUNExecutionImage& image, const char16_t* name) {
    // A call through acc keeps its text, as it tells a virtual call from a direct one.
    std::vector<std::string> lines = compilertest::FunctionCode(image, name);
    for (std::string& line : lines)
        if (line.starts_with("call ") && line != "call acc")
            line = "call";
    return lines;
}

TEST_F(ClassCompletionTest, GeneratedFunctionsConstructAndDestroyTheMembersInPlace) {
    // Has to be set before the lines are compiled, because EndClass generates the functions.
    compiler().options |= optionClassImageFlag;
    Lines lines = kCounted;
    lines.insert(lines.end(), {u"Class Naked Outer", u"Int8 tag", u"Counted c", u"EndClass"});
    Compile(lines);
    // The two registers pushed take 16 bytes and the return address 8, so this, the first
    // argument, is found at bp + 24.
    const std::vector<std::string> prologue = {"push bp,2", "move bp,sp", "add.sp 0",
                                               "load.64 tp,[bp+24]"};
    const std::vector<std::string> epilogue = {"move sp,bp", "pop bp,2", "ret"};
    std::vector<std::string> constructor = prologue;
    // The member after tag, at this + 1.
    constructor.insert(constructor.end(), {"add r16,tp,1", "push r16,1", "call", "add.sp 8"});
    constructor.insert(constructor.end(), epilogue.begin(), epilogue.end());
    EXPECT_EQ(EntryCode(fresh->image, u"Outer::Outer"), constructor);
    // The listing shows just "call", so the reference recorded inside the entry's extent proves
    // which constructor is meant. at() throws if the name was never referred to.
    const std::vector<std::uint32_t>& calls =
        fresh->image.functionReferences.at(u"Counted::Counted");
    const ZUNFunctionLocation* entry = Entry(u"Outer::Outer");
    EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [&](std::uint32_t at) {
        return at > entry->address && at < entry->address + entry->size;
    }));
    // The member's destructor is virtual: it is called through the member's vector.
    std::vector<std::string> destructor = prologue;
    // r16 holds the object's start and r17 the member at 1. The vector pointer is loaded from the
    // member and the destructor from slot 0. r16 is pushed around the call to survive it; r17 is
    // pushed as the argument and dropped again by add.sp 8.
    destructor.insert(destructor.end(), {"add r16,tp,0", "add r17,r16,1", "load.64 acc,[zp+r17*1]",
                                         "load.64 acc,[acc+0]", "push r16,1", "push r17,1",
                                         "call acc", "add.sp 8", "pop r16,1"});
    destructor.insert(destructor.end(), epilogue.begin(), epilogue.end());
    EXPECT_EQ(EntryCode(fresh->image, u"Outer::~Outer"), destructor);
}

TEST_F(ClassCompletionTest, AGeneratedObjectModeConstructorCallsTheMembersThroughTheGate) {
    Lines lines = kCounted;
    lines.insert(lines.end(), {u"Class Naked Outer", u"Int8 tag", u"Built b", u"EndClass"});
    Compile(lines);
    // Without optionClassImageFlag the generated function runs in object mode although Outer is
    // naked.
    const std::vector<std::string> code = EntryCode(fresh->image, u"Outer::Outer");
    ASSERT_GE(code.size(), 5u);
    // this is loaded from stack[0], moved by 1 past the Int8 tag and made into a reference, which
    // is what the member's constructor is called with.
    EXPECT_EQ(
        std::vector<std::string>(code.begin(), code.begin() + 4),
        (std::vector<std::string>{"obj.enter Outer::Outer( Reference this )", "obj.load stack[0]",
                                  "obj.pointer.offset 1", "obj.reference.Object"}));
    EXPECT_NE(std::find(code.begin(), code.end(), "call"), code.end());
    EXPECT_EQ(code.back(), "obj.ex.return 0");
}

// A generated destructor that overrides a virtual one is entered as that one is, so that the
// slot reaches it without a change of mode.
TEST_F(ClassCompletionTest, AGeneratedDestructorTakesTheModeOfTheOneItOverrides) {
    // The option and the base's mode disagree in both cases, so the result shows which of them
    // decides. 0x20 is the naked bit.
    const struct {
        const char* what;
        bool nakedDefaults;
        const char16_t* baseDestructor;
        std::uint32_t mode;
    } cases[] = {
        {"a naked destructor, object-mode defaults", false, u"Prototype void ~Base() naked", 0x20},
        {"an object-mode destructor, naked defaults", true, u"Prototype void ~Base()", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        if (c.nakedDefaults)
            compiler().options |= optionClassImageFlag;
        Compile({u"Class Naked Base", u"Public", u"Int32 n", c.baseDestructor, u"EndClass",
                 u"Class Naked Derived : Public Base", u"Int8 tag", u"EndClass"});
        const ZUNFunctionInfo* destructor = OwnFunction(Info(u"Derived"), u"Derived::~Derived");
        ASSERT_NE(destructor, nullptr);
        // The mask also covers 0x40 and 0x80, so these must be clear; 0x8 has to be set in either
        // mode.
        EXPECT_EQ(destructor->flags & 0xE8u, 0x8u | c.mode);
        // One slot for the class's own group and one for the part of Base, both taken by the
        // generated destructor, so destruction through a Base pointer starts at Derived.
        EXPECT_EQ(Slots(u"Derived::<vfvector>", 2),
                  (std::vector<std::string>{"Derived::~Derived", "Derived::~Derived"}));
    }
}

TEST_F(ClassCompletionTest, ASecondCompletionGeneratesNothingAgain) {
    compiler().options |= optionClassImageFlag;
    Lines lines = kCounted;
    lines.insert(lines.end(), {u"Class Naked Outer", u"Counted c", u"EndClass"});
    Compile(lines);
    ZUNClassInfo* outer = Info(u"Outer");
    // Code length, warnings and function count are recorded together: a repeated generation could
    // show in any of them.
    const std::uint32_t length = fresh->image.GetCodeLength();
    const std::size_t warnings = compiler().warnings.size();
    const std::int32_t functions = outer->GetFunctionCount();
    EXPECT_EQ(compiler().CompleteClass(outer), nullptr);
    EXPECT_EQ(fresh->image.GetCodeLength(), length);
    EXPECT_EQ(compiler().warnings.size(), warnings);
    EXPECT_EQ(outer->GetFunctionCount(), functions);
}

// Pen's functions run in object mode; in Both, Pen's part lies at 12.
const Lines kPenInBoth = {u"Class Naked Pen",
                          u"Public",
                          u"Int64 ink",
                          u"Prototype Integer Draw(Integer k)",
                          u"Prototype void Clear()",
                          u"EndClass",
                          u"Function Integer Pen::Draw(Integer k)",
                          u"Return k",
                          u"EndFunc",
                          u"Class Naked Both : Public Shape, Public Pen",
                          u"EndClass"};

// The code at the position a vector slot holds; calls without their guessed names.
std::vector<std::string> ThunkCode(ZUNExecutionImageCompiler& image, std::uint32_t slot) {
    // The slot's low word is the thunk's position in the code, as the thunk has no entry of its
    // own to look up.
    std::uint32_t thunk = 0;
    std::memcpy(&thunk, image.code + slot, 4);
    std::vector<std::string> lines;
    for (std::string& line : compilertest::ListCode(image, thunk, thunk + 128)) {
        // Keeps what follows the last comma, the argument count, so a call with two arguments
        // becomes "obj.ex.call ,2".
        lines.push_back(
            line.starts_with("obj.ex.call") ? "obj.ex.call " + line.substr(line.rfind(',')) : line);
        // The 128 bytes may run on into the next function, so the listing is cut at the thunk's
        // return.
        if (line.starts_with("obj.ex.return"))
            break;
    }
    return lines;
}

TEST_F(ClassCompletionTest, AnObjectModeFunctionInAMovedPartIsReachedThroughAnObjectThunk) {
    Lines lines = kShapeAndBox;
    // The last two lines, which declare Both, are held back, so that Pen::Draw can be recorded
    // before completion adds thunks.
    lines.insert(lines.end(), kPenInBoth.begin(), kPenInBoth.end() - 2);
    Compile(lines);
    // A copy and not a pointer, so that the comparison at the end is made with the values from
    // before the thunks.
    const ZUNFunctionLocation drawn = *Entry(u"Pen::Draw");
    Compile({kPenInBoth.end() - 2, kPenInBoth.end()});
    // The main group holds Shape's two functions and a thunk for each of Pen's two. With the two
    // slots of Shape's part that makes six, so Pen's group starts at 6 * 8 = 48.
    EXPECT_EQ(Slots(u"Both::<vfvector>", 4),
              (std::vector<std::string>{"Shape::Area", "Shape::Size", "", ""}));
    EXPECT_EQ(Slots(u"Both::<vfvector>+48", 2),
              (std::vector<std::string>{"Pen::Draw", "Pen::Clear"}));
    // this moves to Pen's part; the arguments and the result pass through.
    const std::uint32_t vector = Entry(u"Both::<vfvector>")->address;
    EXPECT_EQ(ThunkCode(fresh->image, vector + 16),
              (std::vector<std::string>{"obj.enter Pen::Draw( Reference this, Integer k )",
                                        "obj.load stack[0]", "obj.pointer.offset 12",
                                        "obj.reference.Object", "obj.load stack[1]",
                                        "obj.ex.call ,2", "obj.ex.return 1"}));
    // Clear takes nothing but this and returns nothing, hence one argument in the call and 0 in
    // the return, against 2 and 1 for Draw.
    EXPECT_EQ(
        ThunkCode(fresh->image, vector + 24),
        (std::vector<std::string>{"obj.enter Pen::Clear( Reference this )", "obj.load stack[0]",
                                  "obj.pointer.offset 12", "obj.reference.Object", "obj.ex.call ,1",
                                  "obj.ex.return 0"}));
    std::uint32_t thunk = 0;
    std::memcpy(&thunk, fresh->image.code + vector + 16, 4);
    // The thunk's call must be bound to Pen::Draw itself. The range check leaves out the
    // references from the vectors.
    const std::vector<std::uint32_t>& calls = fresh->image.functionReferences.at(u"Pen::Draw");
    EXPECT_TRUE(std::any_of(calls.begin(), calls.end(),
                            [&](std::uint32_t at) { return at > thunk && at < thunk + 64; }));
    // The thunk bears the function's name; the function defined before keeps its extent.
    EXPECT_EQ(Entry(u"Pen::Draw")->address, drawn.address);
    EXPECT_EQ(Entry(u"Pen::Draw")->size, drawn.size);
}

// An object-mode override of a naked function would be entered from native code; a naked
// override of an object-mode function is entered through an object-code thunk (run in the
// corner programs).
TEST_F(ClassCompletionTest, ASlotEnteredNakedIntoObjectCodeIsRefused) {
    const struct {
        const char* what;
        const char16_t* base;
        const char16_t* override;
        const char* message;
    } cases[] = {
        {"naked over object mode", u"Prototype Integer Get()", u"Prototype Integer Get() naked",
         ""},
        {"object mode over naked", u"Prototype Integer Get() naked", u"Prototype Integer Get()",
         "naked モードから object モードへのコールゲートは現在対応していない機能です"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        // The override's prototype is accepted; the refusal comes at EndClass, when the slots are
        // filled.
        EXPECT_EQ(LastOf({u"Class Naked Base", u"Public", c.base, u"EndClass",
                          u"Class Naked Derived : Public Base", u"Public", c.override,
                          u"EndClass"}),
                  c.message);
        EXPECT_EQ(compiler().blockKind, ZUN_NO_BLOCK);
    }
}

// A constructor written without a return type returns nothing: no warning, and nothing to
// free after the call.
TEST_F(ClassCompletionTest, AMemberConstructorWithoutAReturnTypeIsCalledAsVoid) {
    // Cleared before the first line, because the prototype of Untyped names no return type.
    compiler().options &= ~optionStrictType;
    // The last line opens Holder's constructor and nothing follows, so the code ends with what the
    // opening generates for the member u.
    Compile({u"Class Untyped", u"Public", u"Integer n", u"Prototype Untyped()", u"EndClass",
             u"Class Holder", u"Public", u"Untyped u", u"Prototype void Holder()", u"EndClass",
             u"Function void Holder::Holder()"});
    for (const Report& report : compiler().warnings)
        ADD_FAILURE() << report;
    const std::vector<std::string> code = compilertest::ListCode(fresh->image);
    ASSERT_FALSE(code.empty());
    // The call has to be the very last instruction; code that frees a result would come after it.
    EXPECT_TRUE(code.back().starts_with("obj.ex.call")) << code.back();
}

} // namespace
