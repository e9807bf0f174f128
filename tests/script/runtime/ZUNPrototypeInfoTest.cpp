/*
 * Checks how a function signature ranks a list of argument types, splits and completes its name,
 * and survives being copied, moved and compared. A small helper builds a three-argument signature
 * whose middle default varies, and the matching and copying tests both start from it. Matching
 * returns one rank for the whole call, so a single bad or missing argument decides the result.
 * Copying and moving also fill in defaults taken from constant argument types.
 */
#include "script/runtime/program/ZUNPrototypeInfo.h"

#include "ScriptTypeSupport.h"
#include "ScriptValueSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

using namespace scripttest;

namespace {

// f(Int8 a, Integer b = <default>, const Integer c = 7)
ZUNPrototypeInfo WithDefaults(ZUNObject* defaultOfB) {
    // Both leading arguments are Int8, and only the third type carries a constant value. Index 1
    // is the middle argument, so the first is left without a default.
    ZUNPrototypeInfo f = FunctionOf(
        u"f", {NewType(IntegerOf(ZUNIntegerMask::Int8)), NewType(IntegerOf(ZUNIntegerMask::Int8)),
               NewType(IntegerOf(ZUNIntegerMask::Integer, 7), ZUNTypeFlag::Constant)});
    f.SetDefaultArgumentAt(1, defaultOfB);
    return f;
}

// Owns the types of one call's arguments for as long as the list is being matched. The array holds
// bare pointers, so the destructor deletes each entry, and the cast gives delete the real type to
// destroy.
struct Call {
    explicit Call(std::initializer_list<ZUNTypeInfo> types) {
        for (const ZUNTypeInfo& type : types)
            list.Add(new ZUNTypeInfo(type));
    }
    ~Call() {
        for (unsigned i = 0; i < list.GetCount(); ++i)
            delete static_cast<ZUNTypeInfo*>(list.GetAt(i));
    }
    EPtrArray list;
};

} // namespace

TEST(ZUNPrototypeInfo, MissingArgumentsNeedDefaultsOrConstantTypes) {
    // The default is ranked like a passed argument against the Int8 it fills: 5 lies within -128
    // to 127, while 1000 doesn't and drags the rank down to lossy.
    const ZUNPrototypeInfo cheap = WithDefaults(IntegerOf(ZUNIntegerMask::Integer, 5));
    const ZUNPrototypeInfo lossy = WithDefaults(IntegerOf(ZUNIntegerMask::Integer, 1000));
    // One argument covers the first slot. The second falls back on its default and the third on
    // the constant 7 in its type.
    const Call one{ConstantOf(1)};
    EXPECT_EQ(cheap.MatchArguments(one.list, ZUN_CONVERT_PLAIN), conversionSafe);
    EXPECT_EQ(lossy.MatchArguments(one.list, ZUN_CONVERT_PLAIN), conversionLossy)
        << "a default that converts with loss makes the whole call lossy";
    const Call none{};
    EXPECT_EQ(cheap.MatchArguments(none.list, ZUN_CONVERT_PLAIN), conversionImpossible)
        << "the first argument has no default";
    // A null entry counts as an argument left out, even though the list's length is 1, so the
    // first slot again has nothing to fall back on.
    EPtrArray holes;
    holes.Add(nullptr);
    EXPECT_EQ(cheap.MatchArguments(holes, ZUN_CONVERT_PLAIN), conversionImpossible);
}

TEST(ZUNPrototypeInfo, ExtraArgumentsOnlyWithVariableArguments) {
    ZUNPrototypeInfo f = FunctionOf(u"f", {NewType(IntegerOf())});
    const Call three{TypeOf(IntegerOf()), TypeOf(new ZUNString), TypeOf(new ZUNReal)};
    EXPECT_EQ(f.MatchArguments(three.list, ZUN_CONVERT_PLAIN), conversionImpossible);
    f.flags |= ZUNFunctionFlag::VariableArguments;
    // The first type matches exactly, and the String and Real beyond it don't lower the rank.
    EXPECT_EQ(f.MatchArguments(three.list, ZUN_CONVERT_PLAIN), conversionExact)
        << "the extra arguments are not ranked";
}

TEST(ZUNPrototypeInfo, ScopeNames) {
    const struct {
        const char16_t* qualified;
        const char16_t* scope;
    } cases[] = {{u"Sprite::Draw", u"Sprite"},
                 {u"a::b::c", u"a::b"},
                 {u"Draw", u""},
                 {u"::Draw", u""},
                 {u"a::::b", u"a::"}};
    // The scope is whatever stands before the last "::". In "a::::b" that leaves "a::", and in
    // "::Draw" or a plain name it leaves nothing.
    for (const auto& c : cases) {
        ZUNPrototypeInfo f;
        f.SetQualifiedName(c.qualified);
        EXPECT_EQ(Text(f.GetScopeName()), c.scope);
    }
}

TEST(ZUNPrototypeInfo, CompletingANakedName) {
    // Name and return type have to be set before the completing call, because it works on both:
    // here it puts "naked " in front of the name and sets the flag on the return type.
    ZUNPrototypeInfo unscoped;
    unscoped.SetQualifiedName(u"f");
    unscoped.SetReturnType(TypeOf(PointerTo(IntegerOf())));
    unscoped.CompleteNakedName();
    EXPECT_EQ(Text(unscoped.qualifiedName), u"naked f");
    EXPECT_TRUE(unscoped.returnType.flags & ZUNTypeFlag::Naked);

    ZUNPrototypeInfo scoped;
    scoped.SetQualifiedName(u"C::f");
    scoped.SetReturnType(TypeOf(IntegerOf()));
    scoped.CompleteNakedName();
    EXPECT_EQ(Text(scoped.qualifiedName), u"C::f");
    EXPECT_FALSE(scoped.returnType.flags & ZUNTypeFlag::Naked);
}

TEST(ZUNPrototypeInfo, ACopyOrAMoveGivesConstantArgumentsTheirValueAsDefault) {
    for (const bool moved : {false, true}) {
        SCOPED_TRACE(moved ? "moved" : "copied");
        ZUNPrototypeInfo original = WithDefaults(IntegerOf(ZUNIntegerMask::Integer, 5));
        const char16_t* const names[] = {u"a", u"b", u"c"};
        for (unsigned n = 0; n < 3; ++n)
            *original.argumentNames.GetAt(n) = names[n];
        ZUNPrototypeInfo source = original;
        // The address is taken before the source can be moved from, so that it can later tell a
        // record taken over from one newly made.
        const ZUNTypeInfo* firstArgument = source.arguments.GetAt(0);
        const ZUNPrototypeInfo made = moved ? ZUNPrototypeInfo(std::move(source))
                                            : ZUNPrototypeInfo(source);
        ASSERT_EQ(made.defaultArguments.GetCount(), 3u);
        // The first argument has neither a given default nor a constant type, so its slot exists
        // but stays null. The second keeps the 5 it was given, and the third gets 7 from its type.
        EXPECT_EQ(made.defaultArguments.GetAt(0), nullptr);
        EXPECT_EQ(static_cast<ZUNInteger*>(made.defaultArguments.GetAt(1))->value, 5);
        ASSERT_NE(made.defaultArguments.GetAt(2), nullptr);
        EXPECT_EQ(static_cast<ZUNInteger*>(made.defaultArguments.GetAt(2))->value, 7);
        // A copy makes its own records; a move takes them and leaves none behind.
        EXPECT_EQ(made.arguments.GetAt(0) == firstArgument, moved);
        EXPECT_EQ(source.arguments.GetCount(), moved ? 0u : 3u);
        EXPECT_EQ(source.defaultArguments.GetCount(), moved ? 0u : 3u);
        ASSERT_EQ(made.argumentNames.GetCount(), 3u);
        for (unsigned n = 0; n < 3; ++n)
            EXPECT_EQ(std::u16string(made.argumentNames.GetAt(n)->GetBuffer()), names[n]);
        EXPECT_EQ(std::u16string(made.name.GetBuffer()), u"f");
        // The comparison is with the original because a moved-from source has no arguments left.
        EXPECT_TRUE(made.IsEqual(original));
    }
}

TEST(ZUNPrototypeInfo, EqualitySeesEveryFlagBit) {
    const ZUNPrototypeInfo f = FunctionOf(u"f", {NewType(IntegerOf())});
    for (std::uint32_t bit :
         {ZUNFunctionFlag::Inline, ZUNTypeFlag::Protected, ZUNFunctionFlag::Const}) {
        ZUNPrototypeInfo g = f;
        // Flipping with XOR makes the flags differ whether or not the bit was set before, so each
        // pass tests exactly one bit.
        g.flags ^= bit;
        EXPECT_FALSE(f.IsEqual(g)) << bit;
    }
    ZUNPrototypeInfo h = f;
    h.SetArgumentAt(0, NewType(new ZUNReal));
    EXPECT_FALSE(f.IsEqual(h));
    ZUNPrototypeInfo k = f;
    k.SetReturnType(TypeOf(IntegerOf()));
    EXPECT_FALSE(f.IsEqual(k));
    EXPECT_TRUE(f.IsEqual(ZUNPrototypeInfo(f)));
}
