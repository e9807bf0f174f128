/*
 * Checks the questions a finished class answers about calls and conversions. Overload lookup fills
 * a candidate list and returns whether the call is settled, and the operator lookups do the same
 * after turning a code into a function name. The conversion checks use the bases and the
 * conversion and assignment operators, and ZUNTypeInfo relies on them when it is asked for a cost
 * with operators allowed. The remaining tests cover whether construction or destruction is needed,
 * enumeration values and abstract functions.
 */
#include "script/runtime/program/ZUNClassInfo.h"

#include "ScriptTypeSupport.h"
#include "ScriptValueSupport.h"

#include <gtest/gtest.h>

using namespace scripttest;

namespace {

std::unique_ptr<ZUNClassInfo> ClassWith(const char16_t* name,
                                        std::initializer_list<ZUNPrototypeInfo> functions,
                                        std::uint32_t flags = 0, ZUNClassInfo* base = nullptr) {
    auto info = MakeClass(name, flags);
    if (base)
        info->AddBase(ZUN_ACCESS_PUBLIC, base);
    // The base is attached before the rebuild and the functions are registered after it, since
    // registration needs the class's own cast entry and the inherited functions.
    info->RebuildFromBases();
    for (const ZUNPrototypeInfo& function : functions)
        EXPECT_EQ(info->RegisterFunction(function), nullptr);
    return info;
}

// One argument type, owned by the list.
struct Arguments {
    Arguments(std::initializer_list<ZUNObject*> prototypes) {
        for (ZUNObject* prototype : prototypes)
            list.Add(NewType(prototype));
    }
    // The list stores bare pointers, so the types are deleted here after a cast back. A temporary
    // Arguments lives until the end of the full expression, which keeps its list valid for the
    // lookup it is passed to.
    ~Arguments() {
        for (unsigned i = 0; i < list.GetCount(); ++i)
            delete static_cast<ZUNTypeInfo*>(list.GetAt(i));
    }
    EPtrArray list;
};

ZUNPrototypeInfo Conversion(const char16_t* name) {
    return FunctionOf(name, {}, 0);
}

} // namespace

// An Integer argument would also fit the Real overload, but an exact match leaves that one out of
// the list.
TEST(ZUNClassLookup, AnExactOverloadIsResolvedAlone) {
    auto c = ClassWith(
        u"C", {FunctionOf(u"f", {NewType(IntegerOf())}), FunctionOf(u"f", {NewType(new ZUNReal)})});
    EPtrArray candidates;
    EXPECT_TRUE(
        c->FindFunctionCandidates(&candidates, u"f", Arguments{IntegerOf()}.list, 0, false, false));
    ASSERT_EQ(candidates.GetCount(), 1u);
    EXPECT_EQ(candidates.GetAt(0), c->GetFunction(0));
}

// Passing an Integer to Int8 or Int16 may lose digits, and neither overload is better than the
// other. A plain class reports the call as unsettled, and a native class accepts it.
TEST(ZUNClassLookup, LossyOverloadsAreAmbiguousExceptInANativeClass) {
    for (const std::uint32_t flags : {0u, ZUNClassFlag::Native}) {
        auto c = ClassWith(u"C",
                           {FunctionOf(u"f", {NewType(IntegerOf(ZUNIntegerMask::Int8))}),
                            FunctionOf(u"f", {NewType(IntegerOf(ZUNIntegerMask::Int16))})},
                           flags);
        EPtrArray candidates;
        EXPECT_EQ(c->FindFunctionCandidates(&candidates, u"f", Arguments{IntegerOf()}.list, 0,
                                            false, false),
                  flags != 0);
        EXPECT_EQ(candidates.GetCount(), 2u) << "both stay for the caller's message";
        // With the last argument true, lossy matches do not count at all. The list stays empty,
        // for the native class too.
        EPtrArray close;
        EXPECT_FALSE(
            c->FindFunctionCandidates(&close, u"f", Arguments{IntegerOf()}.list, 0, false, true));
        EXPECT_EQ(close.GetCount(), 0u);
    }
}

// The Integer argument fits Base's overload exactly and Derived's Real overload by conversion. The
// open search therefore picks the inherited one, while the own-only search settles for the weaker
// match.
TEST(ZUNClassLookup, OwnOnlyNeverOffersAnInheritedOverload) {
    auto base = ClassWith(u"Base", {FunctionOf(u"h", {NewType(IntegerOf())})});
    auto derived = ClassWith(u"Derived", {FunctionOf(u"h", {NewType(new ZUNReal)})}, 0, base.get());
    EPtrArray any, own;
    EXPECT_TRUE(
        derived->FindFunctionCandidates(&any, u"h", Arguments{IntegerOf()}.list, 0, false, false));
    EXPECT_EQ(Text(static_cast<ZUNFunctionInfo*>(any.GetAt(0))->definingClass), u"Base");
    EXPECT_TRUE(
        derived->FindFunctionCandidates(&own, u"h", Arguments{IntegerOf()}.list, 0, true, false));
    EXPECT_EQ(Text(static_cast<ZUNFunctionInfo*>(own.GetAt(0))->definingClass), u"Derived");
}

// The number after the argument list is the kind of call: 1 needs a Const function and 2 a static
// one. make is neither, so both searches for it fail although name and arguments fit.
TEST(ZUNClassLookup, ConstAndStaticCallsNeedThoseFunctions) {
    auto c = ClassWith(
        u"C", {FunctionOf(u"get", {}, ZUNFunctionFlag::Const), FunctionOf(u"make", {}, 0)});
    EPtrArray candidates;
    EXPECT_TRUE(c->FindFunctionCandidates(&candidates, u"get", Arguments{}.list, 1, false, false));
    EXPECT_FALSE(
        c->FindFunctionCandidates(&candidates, u"make", Arguments{}.list, 1, false, false));
    EXPECT_FALSE(
        c->FindFunctionCandidates(&candidates, u"make", Arguments{}.list, 2, false, false));
}

// Each operator family has its own numbering: 7 finds -- among the unary operators and === among
// the comparisons. A wrong table or a shifted entry would show as a failed lookup.
TEST(ZUNClassLookup, OperatorNames) {
    auto c = ClassWith(u"C", {Conversion(u"operator boolean"),
                              FunctionOf(u"operator shift_left", {NewType(IntegerOf())}),
                              FunctionOf(u"operator ||=", {NewType(IntegerOf())}),
                              FunctionOf(u"operator :=", {NewType(IntegerOf())}),
                              Conversion(u"operator --"),
                              FunctionOf(u"operator ===", {NewType(IntegerOf())})});
    EPtrArray candidates;
    const Arguments none{}, integer{IntegerOf()};
    EXPECT_TRUE(c->FindSpecialOperator(&candidates, 1, none.list));
    EXPECT_FALSE(c->FindSpecialOperator(&candidates, 3, none.list)) << "a code without a name";
    EXPECT_TRUE(c->FindBinaryOperator(&candidates, 11, integer.list));
    EXPECT_TRUE(c->FindAssignOperator(&candidates, 9, integer.list, false));
    // Code -1 stands for plain assignment, which lies outside the numbered compound operators.
    EXPECT_TRUE(c->FindAssignOperator(&candidates, -1, integer.list, true));
    EXPECT_TRUE(c->FindUnaryOperator(&candidates, 7, none.list))
        << "post-decrement shares the name";
    EXPECT_TRUE(c->FindCompareOperator(&candidates, 7, integer.list));
    EXPECT_FALSE(c->FindCompareOperator(&candidates, 8, integer.list));
}

TEST(ZUNClassLookup, ConversionsToBasesAndThroughOperators) {
    auto base = ClassWith(u"Base", {});
    auto derived = ClassWith(u"Derived", {Conversion(u"operator Integer")}, 0, base.get());
    auto byReference = ClassWith(u"ByRef", {Conversion(u"operator Integer&")});
    std::unique_ptr<ZUNObject> integer(IntegerOf());
    std::unique_ptr<ZUNObject> integerReference(ReferenceTo(IntegerOf()));
    std::unique_ptr<ZUNObject> baseInstance(new ZUNStructure(base.get()));
    std::unique_ptr<ZUNObject> real(new ZUNReal);
    EXPECT_TRUE(derived->CanConvertTo(baseInstance.get()));
    EXPECT_TRUE(derived->CanConvertTo(integer.get()));
    // The class converts to Integer, but no second step from Integer to Real is added to the
    // operator's result.
    EXPECT_FALSE(derived->CanConvertTo(real.get()));
    EXPECT_FALSE(derived->CanConvertTo(integerReference.get()))
        << "a bound Reference never tries the \"&\" form";
    // The reference form of the operator serves a plain Integer as well as a Reference to one,
    // whereas the value form above serves just the plain Integer.
    EXPECT_TRUE(byReference->CanConvertTo(integer.get()));
    EXPECT_TRUE(byReference->CanConvertTo(integerReference.get()));

    const ZUNTypeInfo toBase = TypeOf(new ZUNStructure(base.get()));
    const ZUNTypeInfo fromDerived = TypeOf(new ZUNStructure(derived.get()));
    // Going from a derived class to its base costs nothing when operators are allowed. In plain
    // mode the same pair is impossible, so the choice of mode decides whether the class is
    // consulted.
    EXPECT_EQ(toBase.GetConversionCost(fromDerived, ZUN_CONVERT_WITH_OPERATORS), conversionExact);
    EXPECT_EQ(toBase.GetConversionCost(fromDerived, ZUN_CONVERT_PLAIN), conversionImpossible);
}

// The source must match the operator's parameter exactly; a Real is refused even though only an
// Integer parameter stands in its way.
TEST(ZUNClassLookup, AssignmentOperatorsAcceptExactSources) {
    auto c = ClassWith(u"C", {FunctionOf(u"operator :=", {NewType(IntegerOf())})});
    std::unique_ptr<ZUNObject> integer(IntegerOf()), real(new ZUNReal);
    EXPECT_TRUE(c->HasMoveOperatorFrom(integer.get()));
    EXPECT_FALSE(c->HasMoveOperatorFrom(real.get()));
    const ZUNTypeInfo target = TypeOf(new ZUNStructure(c.get()));
    // Conversion through an assignment operator is rated safe and not exact, so it ranks below the
    // step from a derived class to its base.
    EXPECT_EQ(target.GetConversionCost(TypeOf(IntegerOf()), ZUN_CONVERT_WITH_OPERATORS),
              conversionSafe);
    EXPECT_EQ(target.GetConversionCost(TypeOf(new ZUNReal), ZUN_CONVERT_WITH_OPERATORS),
              conversionImpossible);
    EXPECT_EQ(target.GetConversionCost(TypeOf(IntegerOf()), ZUN_CONVERT_PLAIN),
              conversionImpossible);
}

TEST(ZUNClassLookup, ConstructionAndDestructionNeeds) {
    auto plain = ClassWith(u"Plain", {});
    // For a class that is not naked the argument alone decides: true asks for a destructor even
    // with no members, and false does not.
    EXPECT_TRUE(plain->NeedsDestructor(true));
    EXPECT_FALSE(plain->NeedsDestructor(false));
    EXPECT_FALSE(plain->NeedsConstructor(false));

    auto withString = ClassWith(u"S", {}, ZUNClassFlag::Naked);
    withString->AddMemberVariable(u"name", NewType(new ZUNString));
    EXPECT_TRUE(withString->NeedsDestructor(false)) << "a String member is released";
    EXPECT_FALSE(withString->NeedsConstructor(false));

    // A function named like its class is its constructor. The need for it shows with false and
    // disappears with true, and a constructor alone creates no need for a destructor.
    auto built = ClassWith(u"B", {FunctionOf(u"B", {}, 0)}, ZUNClassFlag::Naked);
    EXPECT_TRUE(built->NeedsConstructor(false));
    EXPECT_FALSE(built->NeedsConstructor(true));
    EXPECT_FALSE(built->NeedsDestructor(true));

    auto holder = ClassWith(u"H", {}, ZUNClassFlag::Naked);
    // The need is found by looking through the member's type: the array's element is a structure
    // of B, which has a constructor.
    holder->AddMemberVariable(u"parts", NewType(ArrayOf(3, new ZUNStructure(built.get()))));
    EXPECT_TRUE(holder->NeedsConstructor(false)) << "through an array of a constructed class";
    auto derived = ClassWith(u"D", {}, ZUNClassFlag::Naked, withString.get());
    EXPECT_TRUE(derived->NeedsDestructor(false)) << "through a base";
}

// An enumeration is a class whose constant members carry the permitted values. HasMemberValue
// compares values, so a separate Integer object holding 3 matches Red and one holding 4 matches
// nothing.
TEST(ZUNClassLookup, EnumerationsAndAbstractClasses) {
    auto integerClass = MakeClass(u"Integer");
    auto colours = ClassWith(u"Colour", {}, ZUNClassFlag::Enumeration | ZUNClassFlag::Native,
                             integerClass.get());
    colours->AddMemberVariable(
        u"Red", NewType(IntegerOf(ZUNIntegerMask::Integer, 3), ZUNTypeFlag::Constant));
    std::unique_ptr<ZUNObject> three(IntegerOf(ZUNIntegerMask::Integer, 3)),
        four(IntegerOf(ZUNIntegerMask::Integer, 4));
    EXPECT_TRUE(colours->HasMemberValue(three.get()));
    EXPECT_FALSE(colours->HasMemberValue(four.get()));
    // Both conditions count: the Enumeration flag and Integer as a base. The class N below has the
    // base without the flag and is refused.
    EXPECT_TRUE(colours->IsIntegerEnumeration());
    EXPECT_TRUE(TypeOf(new ZUNStructure(colours.get())).IsNakedScalar());
    std::int32_t size = 0, slots = 0;
    // Although its prototype is a structure, the enumeration is laid out as a bare Integer of 8
    // bytes. A nullptr result means that the layout could be determined.
    EXPECT_EQ(TypeOf(new ZUNStructure(colours.get())).GetNakedLayout(&size, &slots), nullptr);
    EXPECT_EQ(size, 8);

    auto notEnumeration = ClassWith(u"N", {}, 0, integerClass.get());
    EXPECT_FALSE(notEnumeration->IsIntegerEnumeration());
    EXPECT_FALSE(notEnumeration->HasAbstractFunction());
    // A single function carrying the Abstract flag makes the class abstract.
    auto shape = ClassWith(u"Shape", {FunctionOf(u"area", {}, ZUNFunctionFlag::Abstract)});
    EXPECT_TRUE(shape->HasAbstractFunction());
}
