/*
 * Tests the description of a script type: a prototype object plus flags and a register location.
 * Types are built from a prototype with TypeOf, then turned into text, compared, converted,
 * measured or used to derive further types. A missing prototype stands for void, and a missing
 * inner prototype stands for an untyped reference, pointer, array or Hash. The larger tests are
 * tables whose rows build their types on demand, with a trace naming the row that fails.
 */
#include "script/runtime/program/ZUNTypeInfo.h"

#include "ScriptTypeSupport.h"
#include "script/runtime/object/ZUNMessages.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

using namespace scripttest;

// Array lengths print from the outermost inward, and a length of -1 prints as empty brackets: 3
// around -1 gives Integer[3][]. An integer's name comes from its mask.
TEST(ZUNTypeInfo, TypeTexts) {
    const struct {
        // A function rather than a finished type, so each row builds its prototype only when the
        // loop reaches it.
        std::function<ZUNTypeInfo()> make;
        const char16_t* text;
    } cases[] = {
        {[] { return ZUNTypeInfo(); }, u"void"},
        {[] { return TypeOf(IntegerOf()); }, u"Integer"},
        {[] { return TypeOf(IntegerOf(ZUNIntegerMask::Int32), ZUNTypeFlag::Naked); },
         u"naked int32"},
        {[] { return TypeOf(ReferenceTo(IntegerOf()), ZUNTypeFlag::Const); }, u"const Integer&"},
        {[] { return TypeOf(ReferenceTo(nullptr)); }, u"Reference"},
        {[] {
             // Two separate consts meet here. The argument true makes the pointee const and prints
             // in front; the flag makes the pointer itself const and prints after the star. For a
             // pointer, naked comes last, while an integer has it in front.
             return TypeOf(PointerTo(IntegerOf(), true), ZUNTypeFlag::Const | ZUNTypeFlag::Naked);
         },
         u"const Integer*const naked"},
        {[] { return TypeOf(PointerTo(nullptr)); }, u"void*"},
        {[] { return TypeOf(PointerTo(nullptr, true), ZUNTypeFlag::Const); }, u"const void*const"},
        {[] { return TypeOf(PointerTo(PointerTo(IntegerOf()), true)); }, u"Integer* const*"},
        {[] { return TypeOf(ArrayOf(3, ArrayOf(-1, IntegerOf()))); }, u"Integer[3][]"},
        {[] { return TypeOf(ArrayOf(4, IntegerOf(ZUNIntegerMask::Int16))); }, u"int16[4]"},
        {[] { return TypeOf(new ZUNArray); }, u"Array"},
        {[] { return TypeOf(FloatReal()); }, u"float"},
        {[] { return TypeOf(new ZUNString, ZUNTypeFlag::Const); }, u"const String"},
        {[] { return TypeOf(HashOf(nullptr)); }, u"Hash"},
        {[] { return TypeOf(HashOf(ArrayOf(2, IntegerOf()))); }, u"Hash<Integer[2]>"},
    };
    for (const auto& c : cases) {
        // The narrowing to char loses nothing because the expected texts are plain ASCII.
        SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
        EXPECT_EQ(TypeText(c.make()), c.text);
    }
}

// Two types can be equal although their flags differ, so equality must not be replaced by a
// comparison of the flag words.
TEST(ZUNTypeInfo, EqualityIgnoresAccessAndConstantBitsButNotConstOrNaked) {
    const ZUNTypeInfo plain = TypeOf(IntegerOf());
    EXPECT_TRUE(plain.IsEqual(TypeOf(IntegerOf(), ZUNTypeFlag::Private | ZUNTypeFlag::Constant)));
    EXPECT_FALSE(plain.IsEqual(TypeOf(IntegerOf(), ZUNTypeFlag::Const)));
    EXPECT_FALSE(plain.IsEqual(TypeOf(IntegerOf(), ZUNTypeFlag::Naked)));
    // The width is part of the type even though both prototypes are integers.
    EXPECT_FALSE(plain.IsEqual(TypeOf(IntegerOf(ZUNIntegerMask::Int16))));
    // Void equals only another void, so a missing prototype has to be handled on either side.
    EXPECT_FALSE(plain.IsEqual(ZUNTypeInfo()));
    EXPECT_TRUE(ZUNTypeInfo().IsEqual(ZUNTypeInfo()));
}

TEST(ZUNTypeInfo, PrototypesCompareByStructure) {
    // The two sides are separate objects, so equality has to come from walking both levels and not
    // from comparing pointers.
    EXPECT_TRUE(EqualPrototypes(ArrayOf(3, ArrayOf(-1, IntegerOf())),
                                ArrayOf(3, ArrayOf(-1, IntegerOf()))));
    EXPECT_FALSE(EqualPrototypes(ArrayOf(3, IntegerOf()), ArrayOf(4, IntegerOf())));
    // The outer lengths agree, but one element is an Integer and the other an array of them.
    EXPECT_FALSE(EqualPrototypes(ArrayOf(3, IntegerOf()), ArrayOf(3, ArrayOf(3, IntegerOf()))));
    EXPECT_TRUE(EqualPrototypes(PointerTo(IntegerOf(), true), PointerTo(IntegerOf(), true)));
    // Constness of the pointee counts, since it is stored in the pointer prototype and not in the
    // type's flags.
    EXPECT_FALSE(EqualPrototypes(PointerTo(IntegerOf(), true), PointerTo(IntegerOf())));
    EXPECT_FALSE(EqualPrototypes(ReferenceTo(IntegerOf()), ReferenceTo(new ZUNReal)));
    // An untyped reference is not a wildcard in this comparison.
    EXPECT_FALSE(EqualPrototypes(ReferenceTo(IntegerOf()), ReferenceTo(nullptr)));
    // The search goes down through both array levels before it meets the Integer.
    EXPECT_TRUE(IsPrototypeOrElementOf(IntegerOf(), ArrayOf(2, ArrayOf(2, IntegerOf()))));
}

// Costs in this table run from 0 to 3, and a lower one is the better match. Direction matters:
// Int32 from Int16 costs 1, while the narrowing Int16 from Int32 costs 2. Likewise Real from
// Integer costs 1 and Integer from Real 2.
TEST(ZUNTypeInfo, ConversionCosts) {
    // Rows capture this helper by reference, so it has to stay in scope until the loop has run.
    auto integer = [](std::uint64_t mask) { return TypeOf(IntegerOf(mask)); };
    // Constants are judged by value. 200 lies beyond the Int8 limit of 127 and costs 2 there, yet
    // 0 into Uint8; -70000 is too low for Int16 and costs 0 into Int32.
    const struct {
        // Each name reads "target from source", the same order as the two functions that follow.
        const char* name;
        std::function<ZUNTypeInfo()> target;
        std::function<ZUNTypeInfo()> source;
        // Containers are stricter than scalars: a Real converts to Integer for 2, but Real[3] to
        // Integer[3] costs 3, as does an array of another length. Dropping the pointee's const
        // also costs 3, whereas the constant 0 becomes a pointer for 0.
        int cost;
    } cases[] = {
        {"Int8 from 127", [&] { return integer(ZUNIntegerMask::Int8); },
         [] { return ConstantOf(127); }, 1},
        {"Int8 from 200", [&] { return integer(ZUNIntegerMask::Int8); },
         [] { return ConstantOf(200); }, 2},
        {"Uint8 from 200", [&] { return integer(ZUNIntegerMask::Uint8); },
         [] { return ConstantOf(200); }, 0},
        {"Int16 from -1", [&] { return integer(ZUNIntegerMask::Int16); },
         [] { return ConstantOf(-1); }, 1},
        {"Uint32 from -1", [&] { return integer(ZUNIntegerMask::Uint32); },
         [] { return ConstantOf(-1); }, 2},
        {"Uint32 from -70000", [&] { return integer(ZUNIntegerMask::Uint32); },
         [] { return ConstantOf(-70000); }, 2},
        {"Int32 from -70000", [&] { return integer(ZUNIntegerMask::Int32); },
         [] { return ConstantOf(-70000); }, 0},
        {"Integer from Uint64", [&] { return integer(ZUNIntegerMask::Integer); },
         [&] { return integer(0x7FFFFFFFFFFFFFFFull); }, 0},
        {"Int16 from Int32", [&] { return integer(ZUNIntegerMask::Int16); },
         [&] { return integer(ZUNIntegerMask::Int32); }, 2},
        {"Int32 from Int16", [&] { return integer(ZUNIntegerMask::Int32); },
         [&] { return integer(ZUNIntegerMask::Int16); }, 1},
        {"Uint16 from Int16", [&] { return integer(ZUNIntegerMask::Uint16); },
         [&] { return integer(ZUNIntegerMask::Int16); }, 2},
        {"Integer from void", [&] { return integer(ZUNIntegerMask::Integer); },
         [] { return ZUNTypeInfo(); }, 3},
        {"untyped Reference from void", [] { return TypeOf(ReferenceTo(nullptr)); },
         [] { return ZUNTypeInfo(); }, 0},
        {"Integer& from a null reference constant", [] { return TypeOf(ReferenceTo(IntegerOf())); },
         [] { return TypeOf(ReferenceTo(nullptr), ZUNTypeFlag::Constant); }, 0},
        {"Integer& from const Integer", [] { return TypeOf(ReferenceTo(IntegerOf())); },
         [] { return TypeOf(IntegerOf(), ZUNTypeFlag::Const); }, 3},
        {"Integer from an untyped Reference", [&] { return integer(ZUNIntegerMask::Integer); },
         [] { return TypeOf(ReferenceTo(nullptr)); }, 2},
        {"Real from Integer", [] { return TypeOf(new ZUNReal); },
         [&] { return integer(ZUNIntegerMask::Integer); }, 1},
        {"Integer from Real", [&] { return integer(ZUNIntegerMask::Integer); },
         [] { return TypeOf(new ZUNReal); }, 2},
        {"String from Integer", [] { return TypeOf(new ZUNString); },
         [&] { return integer(ZUNIntegerMask::Integer); }, 3},
        {"Integer[3] from Integer[3]", [] { return TypeOf(ArrayOf(3, IntegerOf())); },
         [] { return TypeOf(ArrayOf(3, IntegerOf())); }, 0},
        {"Integer[3] from Integer[4]", [] { return TypeOf(ArrayOf(3, IntegerOf())); },
         [] { return TypeOf(ArrayOf(4, IntegerOf())); }, 3},
        {"Integer[3] from Real[3]", [] { return TypeOf(ArrayOf(3, IntegerOf())); },
         [] { return TypeOf(ArrayOf(3, new ZUNReal)); }, 3},
        {"Array from Integer[3]", [] { return TypeOf(new ZUNArray); },
         [] { return TypeOf(ArrayOf(3, IntegerOf())); }, 3},
        {"Integer* from the constant 0", [] { return TypeOf(PointerTo(IntegerOf())); },
         [] { return ConstantOf(0); }, 0},
        {"naked Integer* from an Integer",
         [] { return TypeOf(PointerTo(IntegerOf()), ZUNTypeFlag::Naked); },
         [&] { return integer(ZUNIntegerMask::Integer); }, 2},
        {"Integer* from an Integer", [] { return TypeOf(PointerTo(IntegerOf())); },
         [&] { return integer(ZUNIntegerMask::Integer); }, 3},
        {"void* from Integer*", [] { return TypeOf(PointerTo(nullptr)); },
         [] { return TypeOf(PointerTo(IntegerOf())); }, 0},
        {"Integer* from const Integer*", [] { return TypeOf(PointerTo(IntegerOf())); },
         [] { return TypeOf(PointerTo(IntegerOf(), true)); }, 3},
        {"Integer* from Integer[4]*", [] { return TypeOf(PointerTo(IntegerOf())); },
         [] { return TypeOf(PointerTo(ArrayOf(4, IntegerOf()))); }, 0},
        {"naked Integer* from Integer*",
         [] { return TypeOf(PointerTo(IntegerOf()), ZUNTypeFlag::Naked); },
         [] { return TypeOf(PointerTo(IntegerOf())); }, 3},
        {"Hash<Integer> from Hash<Integer>", [] { return TypeOf(HashOf(IntegerOf())); },
         [] { return TypeOf(HashOf(IntegerOf())); }, 0},
        {"Hash<Integer> from Hash", [] { return TypeOf(HashOf(IntegerOf())); },
         [] { return TypeOf(HashOf(nullptr)); }, 2},
        {"Hash<Integer> from Hash<Real>", [] { return TypeOf(HashOf(IntegerOf())); },
         [] { return TypeOf(HashOf(new ZUNReal)); }, 3},
        {"Hash from Integer[2]", [] { return TypeOf(HashOf(nullptr)); },
         [] { return TypeOf(ArrayOf(2, IntegerOf())); }, 3},
        {"Integer from naked Integer*", [&] { return integer(ZUNIntegerMask::Integer); },
         [] { return TypeOf(PointerTo(IntegerOf()), ZUNTypeFlag::Naked); }, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The receiver is the type converted to and the argument the type converted from; swapping
        // them changes many of the costs.
        EXPECT_EQ(c.target().GetConversionCost(c.source(), ZUN_CONVERT_PLAIN), c.cost);
    }
}

// A layout is a size in bytes plus a number of slots. An array multiplies its element's size, so
// Int16[4] takes 4 * 2 = 8 bytes, and it needs both a fixed length and a typed element.
TEST(ZUNTypeInfo, NakedLayouts) {
    // Size and slot count are set by hand. The layout reports the 12 bytes but 0 slots, although
    // the class says 3. Both class objects must outlive the rows, whose structures point to them.
    auto nakedClass = MakeClass(u"Point", ZUNClassFlag::Naked);
    nakedClass->nakedSize = 12;
    nakedClass->objectSlots = 3;
    auto plainClass = MakeClass(u"Plain");
    const struct {
        const char* name;
        std::function<ZUNObject*()> make;
        // A refusal can still carry numbers: String reports 8 bytes and 1 slot along with its
        // message, while an array of Strings reports 0 and 0.
        std::int32_t size, slots;
        const char* message;
    } cases[] = {
        {"Int16[4]", [] { return ArrayOf(4, IntegerOf(ZUNIntegerMask::Int16)); }, 8, 0, nullptr},
        {"Boolean", [] { return IntegerOf(ZUNIntegerMask::Boolean); }, 1, 0, nullptr},
        {"Uint32", [] { return IntegerOf(ZUNIntegerMask::Uint32); }, 4, 0, nullptr},
        {"float", [] { return FloatReal(); }, 4, 0, nullptr},
        {"Real", [] { return new ZUNReal; }, 8, 0, nullptr},
        {"Reference", [] { return ReferenceTo(IntegerOf()); }, 8, 0, nullptr},
        {"Pointer", [] { return PointerTo(nullptr); }, 8, 0, nullptr},
        {"String", [] { return new ZUNString; }, 8, 1, ZUNMessage(ZUNMessageId::NakedNotPlaceable)},
        {"String[2]", [] { return ArrayOf(2, new ZUNString); }, 0, 0,
         ZUNMessage(ZUNMessageId::NakedNotPlaceable)},
        {"Integer[]", [] { return ArrayOf(-1, IntegerOf()); }, 0, 0,
         ZUNMessage(ZUNMessageId::NakedArraySize)},
        {"Array", [] { return new ZUNArray; }, 0, 0, ZUNMessage(ZUNMessageId::NakedArraySize)},
        {"untyped Array[2]", [] { return ArrayOf(2, nullptr); }, 0, 0,
         ZUNMessage(ZUNMessageId::NakedArrayElement)},
        {"void", [] { return nullptr; }, 0, 0, ZUNMessage(ZUNMessageId::NakedVoid)},
        {"naked class", [&] { return new ZUNStructure(nakedClass.get()); }, 12, 0, nullptr},
        {"plain class", [&] { return new ZUNStructure(plainClass.get()); }, 0, 0,
         ZUNMessage(ZUNMessageId::NakedClassNotNaked)},
        {"dynamic structure", [] { return new ZUNStructure; }, 0, 0,
         ZUNMessage(ZUNMessageId::NakedNoClassInfo)},
        // Past the 32-bit offsets: refused rather than wrapped.
        {"Integer[0x7FFFFFFF]", [] { return ArrayOf(0x7FFFFFFF, IntegerOf()); }, 0, 0,
         ZUNMessage(ZUNMessageId::ArrayBounds)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ZUNTypeInfo type = TypeOf(c.make());
        // Starting at -1, a value no row expects, shows that both outputs are written even when
        // the layout is refused.
        std::int32_t size = -1, slots = -1;
        // Plain pointers are compared here, so a refusal has to return the very text ZUNMessage
        // gives for that id, and success has to return null.
        EXPECT_EQ(type.GetNakedLayout(&size, &slots), c.message);
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(slots, c.slots);
    }
}

// Copies must not share objects with the original, or changing or destroying one type would affect
// the other.
TEST(ZUNTypeInfo, CopiesCloneThePrototypeAndAReferenceOwnsItsOwnTarget) {
    ZUNTypeInfo original =
        TypeOf(ReferenceTo(IntegerOf(ZUNIntegerMask::Int16)), ZUNTypeFlag::Const);
    original.inRegister = 1;
    original.registerNumber = 7;
    ZUNTypeInfo copy = original;
    auto* reference = static_cast<ZUNReference*>(copy.prototype);
    // Asserted, not just expected, because the following lines read through this pointer.
    ASSERT_NE(reference, original.prototype);
    ASSERT_NE(reference->referent, nullptr);
    EXPECT_NE(reference->referent, static_cast<ZUNReference*>(original.prototype)->referent);
    // The cloned reference both points at its target and owns it, so the target's lifetime no
    // longer depends on the original type.
    EXPECT_EQ(reference->ownedObject, reference->referent);
    EXPECT_TRUE(copy.IsEqual(original));
    // A plain copy keeps the register location, whereas MakePointer resets it.
    EXPECT_EQ(copy.registerNumber, 7);

    // Cloning has to carry over the pointee's const mark as well, which shows up in the text.
    ZUNObject* pointer = CloneObject(PointerTo(IntegerOf(), true));
    ZUNTypeInfo pointerType = TypeOf(pointer);
    EXPECT_EQ(TypeText(pointerType), u"const Integer*");
}

// Deriving a pointer or reference describes a different value, so the source's register must not
// be taken over.
TEST(ZUNTypeInfo, DerivedTypesResetTheLocation) {
    ZUNTypeInfo integer = TypeOf(IntegerOf(), ZUNTypeFlag::Const | ZUNTypeFlag::Protected);
    integer.inRegister = 1;
    integer.registerNumber = 3;

    ZUNTypeInfo pointer;
    // Const described the integer; on the pointer it would wrongly make the pointer itself const.
    // It is therefore stored as constness of the pointee, and only Protected remains in the flags.
    pointer.MakePointer(integer);
    EXPECT_EQ(TypeText(pointer), u"const Integer*");
    EXPECT_EQ(pointer.flags, ZUNTypeFlag::Protected) << "the const bit moves into the pointer";
    EXPECT_EQ(pointer.inRegister, 0);
    // -1 marks that no register is assigned, since 0 could be a real number.
    EXPECT_EQ(pointer.registerNumber, -1);

    ZUNTypeInfo pointee;
    // The reverse step turns the pointee's constness back into a flag of the resulting type.
    pointee.SetPointeeTypeOf(pointer);
    EXPECT_EQ(TypeText(pointee), u"const Integer") << "and back out of it";

    ZUNTypeInfo reference;
    reference.MakeReference(integer);
    EXPECT_EQ(TypeText(reference), u"const Integer&");
    // Source and destination are the same record here, so the old contents must be read before
    // they are overwritten.
    reference.MakeReference(reference);
    EXPECT_EQ(TypeText(reference), u"const Integer&&") << "a record may derive from itself";

    ZUNTypeInfo base;
    // Both reference levels are removed at once, and the const reappears on the Integer.
    base.SetBaseTypeOf(reference);
    EXPECT_EQ(TypeText(base), u"const Integer");
}

TEST(ZUNTypeInfo, ElementQueries) {
    // A reference to an array of 3 arrays of 4 Reals, so the queries have both a reference and
    // nested arrays to get through.
    const ZUNTypeInfo matrix = TypeOf(ReferenceTo(ArrayOf(3, ArrayOf(4, new ZUNReal))));
    // The element type is the Real at the bottom, not the inner array of 4.
    EXPECT_EQ(matrix.GetElementType()->typeCode, typeReal);
    EXPECT_EQ(matrix.GetInnermostType()->typeCode, typeReal);
    // The base type stops sooner: it removes the reference but leaves the array.
    EXPECT_EQ(matrix.GetBaseType()->typeCode, typeArray);
    // The count multiplies the levels: 3 * 4 = 12.
    EXPECT_EQ(GetElementCountOf(static_cast<ZUNReference*>(matrix.prototype)->referent), 12);
    // An array without a fixed length counts as 0 elements, the same as void, while a single value
    // counts as 1.
    EXPECT_EQ(TypeOf(ArrayOf(-1, IntegerOf())).GetElementCount(), 0);
    EXPECT_EQ(TypeOf(IntegerOf()).GetElementCount(), 1);
    EXPECT_EQ(ZUNTypeInfo().GetElementCount(), 0);

    // The exact code separates widths that share one prototype class. A pointer reports the
    // integer code, and a String, which has no such code, gives 0.
    EXPECT_EQ(TypeOf(IntegerOf(ZUNIntegerMask::Uint16)).GetExactTypeCode(), typeUint16);
    EXPECT_EQ(TypeOf(FloatReal()).GetExactTypeCode(), typeFloat);
    EXPECT_EQ(TypeOf(PointerTo(nullptr)).GetExactTypeCode(), typeInteger);
    EXPECT_EQ(TypeOf(new ZUNString).GetExactTypeCode(), 0);

    // Unconstrained means that the container or reference names no inner type. An untyped pointer
    // is not counted among them.
    EXPECT_TRUE(TypeOf(ReferenceTo(nullptr)).IsUnconstrained());
    EXPECT_TRUE(TypeOf(new ZUNArray).IsUnconstrained());
    EXPECT_TRUE(TypeOf(HashOf(nullptr)).IsUnconstrained());
    EXPECT_EQ(TypeOf(HashOf(new ZUNReal)).GetElementType()->typeCode, typeReal);
    EXPECT_FALSE(TypeOf(PointerTo(nullptr)).IsUnconstrained());
    EXPECT_FALSE(TypeOf(ArrayOf(2, IntegerOf())).IsUnconstrained());
    // It is the Naked flag that makes the difference; the pointer prototypes are alike.
    EXPECT_TRUE(TypeOf(PointerTo(IntegerOf()), ZUNTypeFlag::Naked).IsNakedScalar());
    EXPECT_FALSE(TypeOf(PointerTo(IntegerOf())).IsNakedScalar());
}

TEST(ZUNTypeInfo, SlotsAndClassInfosOfClassTypes) {
    // These objects have to outlive the types below, whose structures hold pointers to them.
    auto naked = MakeClass(u"Vector", ZUNClassFlag::Naked);
    auto plain = MakeClass(u"Sprite");
    const ZUNTypeInfo nakedArray = TypeOf(ArrayOf(4, new ZUNStructure(naked.get())));
    // The class is found through the array, and the naked and plain queries exclude each other:
    // one gives the class, the other null. GetClassInfo answers here too.
    EXPECT_EQ(nakedArray.GetNakedClassInfo(), naked.get());
    EXPECT_EQ(nakedArray.GetPlainClassInfo(), nullptr);
    EXPECT_EQ(nakedArray.GetClassInfo(), naked.get());
    // Four structures do not fit in one slot, but a single naked one does.
    EXPECT_FALSE(nakedArray.IsSingleSlot());
    EXPECT_TRUE(TypeOf(new ZUNStructure(naked.get())).IsSingleSlot());
    const ZUNTypeInfo sprite = TypeOf(new ZUNStructure(plain.get()));
    EXPECT_EQ(sprite.GetPlainClassInfo(), plain.get());
    EXPECT_EQ(sprite.GetNakedClassInfo(), nullptr);
    EXPECT_EQ(TypeText(sprite), u"Sprite");
}

TEST(ZUNTypeInfoArray, GetAtOrCreateGrowsWithResetRecords) {
    ZUNTypeInfoArray array;
    // Asking for index 2 in an empty array creates the records 0, 1 and 2.
    ZUNTypeInfo* third = array.GetAtOrCreate(2);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(array.GetCount(), 3u);
    EXPECT_EQ(third->registerNumber, -1);
    // A second request returns the existing record instead of resetting or replacing it.
    EXPECT_EQ(array.GetAtOrCreate(2), third);
    // The records below the requested index are usable too, not left as null gaps.
    EXPECT_NE(array.GetAtOrCreate(0), nullptr);
}
