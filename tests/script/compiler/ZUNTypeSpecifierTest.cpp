/*
 * Drives ParseTypeSpecifier and the name lookups around it with short strings of source text.
 * Parse wraps the text in a new stream, hands back the message and can report where reading
 * stopped; a null message means the type was accepted. ParsedText adds the check for success and
 * turns the type back into text, so tables can compare plain strings. Tests steer the outcome by
 * changing the compiler's options, namespace, class name or known type names before they parse,
 * and that state lasts until the test ends.
 */
#include "CompilerTestSupport.h"
#include "script/runtime/values/ZUNArray.h"
#include "script/runtime/program/ZUNClassInfo.h"
#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/values/ZUNPointer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using compilertest::Narrow;
using compilertest::RecordingCompiler;
using compilertest::ScopedCompiler;
using compilertest::SourceOf;
using compilertest::TypeText;

class TypeSpecifierTest : public ::testing::Test {
protected:
    TypeSpecifierTest() {
        compiler.BeginCompile(&image, "m");
        // Or-ing adds this option to those already set. LowerCaseNamesFollowTheReservedWordOption
        // assigns options outright, so this bit is gone there.
        compiler.options |= optionCStyleNumber;
    }

    // The message, the type and where the read stopped.
    const char* Parse(const std::u16string& text, ZUNTypeInfo* type, unsigned* end = nullptr) {
        ZUNSourceStream source = SourceOf(text);
        const char* message = compiler.ParseTypeSpecifier(type, &source);
        // The stream lives only in this call, so its position has to be copied out before
        // returning.
        if (end)
            *end = source.GetPosition();
        return message;
    }

    std::string ParsedText(const std::u16string& text, std::uint32_t* flags = nullptr) {
        ZUNTypeInfo type;
        const char* message = Parse(text, &type);
        // EXPECT lets the function go on after a refusal, so the caller's own text comparison is
        // reported as well.
        EXPECT_EQ(nullptr, message) << (message ? message : "");
        if (flags)
            *flags = type.flags;
        return TypeText(type);
    }

    // Declared before the compiler, so it is built first and destroyed last; the compiler is given
    // its address in the constructor.
    ZUNExecutionImageCompiler image;
    ScopedCompiler compiler;
};

TEST_F(TypeSpecifierTest, SpecifiersReadAsTheirTypes) {
    // An unregistered name is refused, as Unknown is in RefusedSpecifiers; registering Later is
    // what lets its row read as a type.
    compiler.typeNames.AddTagCopy(u"Later");
    const struct {
        const char16_t* text;
        // A qualifier after the star belongs to the pointer itself and shows in flags. A const
        // before the type leaves flags at 0 and shows only in the text: "const Integer*" gives 0,
        // "Integer* const" gives Const.
        std::uint32_t flags;
        const char* type;
    } cases[] = {
        {u"const Integer*", 0, "const Integer*"},
        {u"Integer* const", ZUNTypeFlag::Const, "Integer*const"},
        {u"Integer* naked", ZUNTypeFlag::Naked, "Integer*naked"},
        {u"Pointer<const Integer>", 0, "const Integer*"},
        {u"const Pointer<Integer>", 0, "Integer*"},
        {u"Hash<String>", 0, "Hash<String>"},
        {u"Integer[3][]", 0, "Integer[3][]"},
        {u"Reference<Uint8>", 0, "uint8&"},
        {u"Array<Array<Int16>>", 0, "int16[][]"},
        {u"void*", 0, "void*"},
        {u"const void*", 0, "const void*"},
        {u"void", 0, "void"},
        {u"Later", 0, "Later"},
        {u"float", 0, "float"},
        {u"Integer&*", 0, "Integer&*"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(EWideString(c.text)));
        std::uint32_t flags = 0;
        EXPECT_EQ(c.type, ParsedText(c.text, &flags));
        EXPECT_EQ(c.flags, flags);
    }
}

TEST_F(TypeSpecifierTest, StructureOfArraysAndContainers) {
    ZUNTypeInfo type;
    ASSERT_EQ(nullptr, Parse(u"Integer[3][]", &type));
    // The first bracket is the outermost array: Integer[3][] is an array of 3 whose elements are
    // open arrays of Integer. The ASSERT on typeCode must pass before limit and defaultElement can
    // be read through this cast.
    auto* outer = static_cast<ZUNArray*>(type.prototype);
    ASSERT_EQ(typeArray, outer->typeCode);
    EXPECT_EQ(3u, outer->limit);
    auto* inner = static_cast<ZUNArray*>(outer->defaultElement);
    ASSERT_TRUE(inner && inner->typeCode == typeArray);
    EXPECT_EQ(ZUN_OPEN_ARRAY_LIMIT, inner->limit);
    EXPECT_EQ(typeInteger, inner->defaultElement->typeCode);
    ASSERT_EQ(nullptr, Parse(u"Pointer<const Integer>", &type));
    EXPECT_TRUE(static_cast<ZUNPointer*>(type.prototype)->pointsToConst);
    ASSERT_EQ(nullptr, Parse(u"void", &type));
    // void is accepted yet has no prototype, so a null prototype alone does not mean that parsing
    // failed.
    EXPECT_EQ(nullptr, type.prototype);
}

TEST_F(TypeSpecifierTest, LowerCaseNamesFollowTheReservedWordOption) {
    const struct {
        std::uint32_t option;
        bool integerAccepted;
        bool int16Accepted;
    } cases[] = {{0, true, true},
                 {optionRealReservedWord, false, false},
                 {optionSmallReservedWord, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        // Plain assignment keeps one row's option from leaking into the next. The small-word
        // option still takes "integer" but refuses "INT16", while the real-word option refuses
        // both.
        compiler.options = c.option;
        ZUNTypeInfo type;
        EXPECT_EQ(c.integerAccepted, Parse(u"integer", &type) == nullptr);
        EXPECT_EQ(c.int16Accepted, Parse(u"INT16", &type) == nullptr);
        EXPECT_EQ(nullptr, Parse(u"Integer", &type));
    }
}

TEST_F(TypeSpecifierTest, RefusedSpecifiers) {
    const struct {
        const char16_t* text;
        const char* message;
        // Where the stream stands after the refusal. Void and unknown names put it back to 0, even
        // past the leading space of " void [3]". The others stop where the fault was noticed: in
        // "Integer[2.5]" that is 11, after the number and before the bracket.
        unsigned end;
    } cases[] = {
        {u"Integer<String>", ZUNMessage(ZUNMessageId::BadTypeContainer), 8},
        {u"Array<Integer", ZUNMessage(ZUNMessageId::TypeContainerNotClosed), 13},
        {u"void&", ZUNMessage(ZUNMessageId::VoidReference), 0},
        {u" void [3]", ZUNMessage(ZUNMessageId::VoidArray), 0},
        {u"Unknown", ZUNMessage(ZUNMessageId::BadTypeSpecifier), 0},
        {u"Integer[2.5]", ZUNMessage(ZUNMessageId::ArraySizeNotInteger), 11},
        {u"Integer[3", ZUNMessage(ZUNMessageId::ArraySizeNotClosed), 9},
        {u"Integer[-1]", ZUNMessage(ZUNMessageId::ArraySizeOutOfRange), 10},
        {u"Integer[4294967301]", ZUNMessage(ZUNMessageId::ArraySizeOutOfRange), 18},
        {u"Integer[2147483648]", ZUNMessage(ZUNMessageId::ArraySizeOutOfRange), 18},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(EWideString(c.text)));
        ZUNTypeInfo type;
        unsigned end = 0;
        EXPECT_STREQ(c.message, Parse(c.text, &type, &end));
        EXPECT_EQ(c.end, end);
    }
    // The largest size accepted is 2147483647; one more is refused in the table. 4294967301 is
    // there because cut to 32 bits it would become 5 and look valid.
    ZUNTypeInfo largest;
    EXPECT_EQ(nullptr, Parse(u"Integer[2147483647]", &largest));
}

std::u16string Repeated(const std::u16string& text, int times) {
    std::u16string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

TEST_F(TypeSpecifierTest, NestingPastTheLimitIsRefused) {
    // nested(2) gives Array<Array<Integer>>. 200 levels pass and 300 fail, so the limit lies
    // between them.
    const auto nested = [](int levels) {
        return Repeated(u"Array<", levels) + u"Integer" + Repeated(u">", levels);
    };
    ZUNTypeInfo type;
    EXPECT_EQ(nullptr, Parse(nested(200), &type));
    EXPECT_STREQ(ZUNMessage(ZUNMessageId::ExpressionTooDeep), Parse(nested(300), &type));
    // A refusal deep inside must still unwind the depth count to 0, or later parses with this
    // compiler would start with part of the limit used up.
    EXPECT_EQ(0, compiler.nestingDepth);
    // Stars and empty brackets after the name add depth without any angle brackets, so the limit
    // has to hold for them too.
    EXPECT_STREQ(ZUNMessage(ZUNMessageId::ExpressionTooDeep),
                 Parse(u"Integer" + std::u16string(100000, u'*'), &type));
    EXPECT_STREQ(ZUNMessage(ZUNMessageId::ExpressionTooDeep),
                 Parse(u"Integer" + Repeated(u"[]", 300), &type));
}

TEST_F(TypeSpecifierTest, WarningsWithoutFileAndLine) {
    EXPECT_EQ("Integer&*", ParsedText(u"Integer&*"));
    EXPECT_EQ("Integer&&", ParsedText(u"Reference<Integer>&"));
    // Both parses succeed and their warnings pile up in order, one each. The ASSERT keeps the
    // indexing below within bounds.
    ASSERT_EQ(2u, compiler.warnings.size());
    EXPECT_EQ((compilertest::Report{ZUNMessage(ZUNMessageId::PointerToReference), "", 0}),
              compiler.warnings[0]);
    EXPECT_EQ(ZUNMessage(ZUNMessageId::ReferenceOfReference), compiler.warnings[1].text);
}

TEST_F(TypeSpecifierTest, NamesResolveInTheNamespaceThenInTheClass) {
    auto* info = new ZUNClassInfo;
    info->fullName = u"N::C::Inner";
    image.AddClassInfo(info);
    ZUNTypeInfo type;
    EXPECT_STREQ(ZUNMessage(ZUNMessageId::BadTypeSpecifier), Parse(u"C::Inner", &type));
    // With the namespace N, "C::Inner" is found as N::C::Inner; before this line the same text was
    // refused.
    compiler.space = u"N";
    ASSERT_EQ(nullptr, Parse(u"C::Inner", &type));
    EXPECT_EQ("N::C::Inner", TypeText(type));
    // The namespace no longer helps here, so "Inner" can only be found through the class name, as
    // N::C plus Inner.
    compiler.space = u"Other";
    compiler.className = u"N::C";
    ASSERT_EQ(nullptr, Parse(u"Inner", &type));
    EXPECT_EQ(info, type.GetClassInfo());
}

TEST_F(TypeSpecifierTest, LookupTypeNameComposesTheUnknownNameMessage) {
    ZUNTypeInfo type;
    EXPECT_STREQ("'Nope' は不正な型名です。", compiler.LookupTypeName(&type, u"Nope"));
    ZUNTypeInfo alias;
    alias.SetPrototype(new ZUNInteger(0, ZUNIntegerMask::Uint32));
    // The const flag stored with the alias must reach the type that looks it up, which the text
    // and the flags both confirm below.
    alias.flags = ZUNTypeFlag::Const;
    compiler.typeDefs.emplace(u"Count", alias);
    ASSERT_EQ(nullptr, compiler.LookupTypeName(&type, u"Count"));
    EXPECT_EQ("const uint32", TypeText(type));
    EXPECT_EQ(ZUNTypeFlag::Const, type.flags);
    EXPECT_EQ(4, compiler.FindTypeName(u"Integer"));
    // Differs from the name above only in the case of its first letter, and is not found.
    EXPECT_EQ(-1, compiler.FindTypeName(u"integer"));
    EXPECT_EQ(3, compiler.IsReservedWord(u"global"));
    EXPECT_EQ(0, compiler.IsReservedWord(u"Global"));
}

TEST_F(TypeSpecifierTest, ParenthesizedTypeProbeRestoresThePosition) {
    const struct {
        const char16_t* text;
        // Text that is not a bracketed type is no error: the message stays null, isType and size
        // become 0 and the stream returns to 0, so the caller can read it again as an expression.
        // "(Integer + 1)" is such a case although it opens with a type name. Integer[4] has size
        // 32, 4 elements of 8 bytes.
        int isType;
        std::int32_t size;
        unsigned end;
    } cases[] = {{u"(Int16) rest", 1, 2, 7},
                 {u" ( Integer[4] )", 1, 32, 15},
                 {u"(x) + 1", 0, 0, 0},
                 {u"(Integer + 1)", 0, 0, 0},
                 {u"Integer", 0, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(EWideString(c.text)));
        ZUNSourceStream source = SourceOf(c.text);
        // Starting from -1 shows that the call writes both results, even when the answer is 0.
        int isType = -1;
        std::int32_t size = -1;
        EXPECT_EQ(nullptr, compiler.ParseParenthesizedType(&source, &isType, &size));
        EXPECT_EQ(c.isType, isType);
        EXPECT_EQ(c.size, size);
        EXPECT_EQ(c.end, source.GetPosition());
    }
}

} // namespace
