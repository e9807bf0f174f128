/*
 * Checks how a script class is put together from its bases, member variables and functions. Bases
 * are attached first, and RebuildFromBases then copies their members and functions and fills the
 * cast table, which records where each base's part begins. The class's own members and functions
 * are added after that, because registration compares them with the inherited ones. Functions
 * point at cast entries, so those entries must belong to the same class as the functions. Virtual
 * table slots and the destructor list are built last, from the finished class.
 */
#include "script/runtime/program/ZUNClassInfo.h"

#include "ScriptTypeSupport.h"
#include "ScriptValueSupport.h"
#include "script/runtime/object/ZUNMessages.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace scripttest;

namespace {

// A class built from its bases, as the class statements do.
std::unique_ptr<ZUNClassInfo>
Derive(const char16_t* name, std::initializer_list<std::pair<ZUNClassInfo*, std::uint32_t>> bases,
       std::uint32_t flags = 0) {
    auto info = MakeClass(name, flags);
    // Bases have to be attached before the rebuild, which copies what they contain at that moment;
    // a member added to a base later does not reach the derived class. The class keeps plain
    // pointers to its bases, so the tests hold each base in a variable of its own.
    for (const auto& [base, access] : bases)
        info->AddBase(static_cast<std::int32_t>(access), base);
    info->RebuildFromBases();
    return info;
}

void AddVariable(ZUNClassInfo& info, const char16_t* name, ZUNObject* prototype,
                 std::uint32_t flags = 0) {
    info.AddMemberVariable(name, NewType(prototype, flags));
}

// With taken, the class takes the prototype's contents instead of copying them.
const char* Register(ZUNClassInfo& info, const char16_t* name,
                     std::initializer_list<ZUNTypeInfo*> arguments,
                     std::uint32_t flags = ZUNFunctionFlag::Virtual, bool taken = false) {
    // The qualified name is set to class::name for every overload alike; telling overloads apart
    // is left to RegisterFunction. The result is nullptr on success and otherwise the refusal
    // message.
    ZUNPrototypeInfo prototype = FunctionOf(name, arguments, flags);
    prototype.SetQualifiedName((Text(info.fullName) + u"::" + name).c_str());
    return taken ? info.RegisterFunction(std::move(prototype)) : info.RegisterFunction(prototype);
}

std::vector<std::u16string> MemberNames(const ZUNClassInfo& info) {
    std::vector<std::u16string> names;
    for (unsigned i = 0; i < info.memberNames.GetCount(); ++i)
        names.emplace_back(info.memberNames.GetName(i));
    return names;
}

} // namespace

// The loop runs the same checks on both forms of RegisterFunction, the copying and the taking one,
// which must give the same names and refusals.
TEST(ZUNClassInfo, OverloadsOfOneClassGetNumberedQualifiedNames) {
    for (const bool taken : {false, true}) {
        SCOPED_TRACE(taken ? "taken" : "copied");
        auto c = Derive(u"C", {});
        const std::uint32_t virtualFlag = ZUNFunctionFlag::Virtual;
        ASSERT_EQ(Register(*c, u"f", {NewType(IntegerOf())}, virtualFlag, taken), nullptr);
        ASSERT_EQ(Register(*c, u"f", {NewType(new ZUNReal)}, virtualFlag, taken), nullptr);
        ASSERT_EQ(Register(*c, u"f", {NewType(new ZUNString)}, virtualFlag, taken), nullptr);
        ASSERT_EQ(c->GetFunctionCount(), 3);
        // The first overload keeps its plain qualified name and later ones get @1 and @2. The
        // short name stays f for all three, so a lookup by name still finds the whole set.
        EXPECT_EQ(Text(c->GetFunction(0)->qualifiedName), u"C::f");
        EXPECT_EQ(Text(c->GetFunction(1)->qualifiedName), u"C::f@1");
        EXPECT_EQ(Text(c->GetFunction(2)->qualifiedName), u"C::f@2");
        EXPECT_EQ(Text(c->GetFunction(2)->name), u"f");
        EXPECT_EQ(Text(c->GetFunction(2)->definingClass), u"C");
        EXPECT_EQ(c->GetFunction(2)->arguments.GetCount(), 1u);
        // A second f taking a Real repeats an existing argument list. It is refused, and the
        // function count stays at 3.
        EXPECT_EQ(Register(*c, u"f", {NewType(new ZUNReal)}, virtualFlag, taken),
                  ZUNMessage(ZUNMessageId::FunctionRedefined));
        EXPECT_EQ(c->GetFunctionCount(), 3);
    }
}

// Functions match by name and arguments. If the inherited function is virtual, the new one takes
// over its index, so code that calls by index through the base reaches the override.
TEST(ZUNClassInfo, AnOverrideReplacesTheInheritedVirtualFunctionInPlace) {
    auto base = Derive(u"Base", {});
    Register(*base, u"draw", {NewType(IntegerOf())});
    Register(*base, u"paint", {}, 0);
    auto derived = Derive(u"Derived", {{base.get(), 0}});
    ASSERT_EQ(derived->GetFunctionCount(), 2);
    EXPECT_EQ(Text(derived->GetFunction(0)->definingClass), u"Base");

    // The override is registered without the Virtual flag and gets it from the function it
    // replaces.
    ASSERT_EQ(Register(*derived, u"draw", {NewType(IntegerOf())}, 0), nullptr);
    ASSERT_EQ(derived->GetFunctionCount(), 2) << "replaced, not appended";
    const ZUNFunctionInfo* draw = derived->GetFunction(0);
    EXPECT_EQ(Text(draw->definingClass), u"Derived");
    EXPECT_TRUE(draw->flags & ZUNFunctionFlag::Virtual) << "an override is virtual";
    // The cast entry changes with the override: it now names the Derived part and no longer the
    // Base part.
    EXPECT_EQ(draw->castEntry, derived->FindCastEntry(u"Derived"));
    EXPECT_EQ(draw->entryBlock.kind, functionScript);

    // paint is not virtual in Base, so the inherited one stays at index 1 and the new one is
    // appended at index 2.
    ASSERT_EQ(Register(*derived, u"paint", {}, 0), nullptr);
    EXPECT_EQ(derived->GetFunctionCount(), 3) << "a non-virtual match is hidden, not replaced";

    ZUNPrototypeInfo otherResult = FunctionOf(u"draw", {NewType(IntegerOf())});
    otherResult.SetReturnType(TypeOf(IntegerOf()));
    // A fresh class is needed because Derived has already replaced its draw. Here the arguments
    // match and the return type does not, which is refused.
    auto again = Derive(u"Again", {{base.get(), 0}});
    EXPECT_EQ(again->RegisterFunction(otherResult), ZUNMessage(ZUNMessageId::OverrideReturnType));

    // This class was never rebuilt, so it has no cast entry of its own for a function to point at.
    ZUNClassInfo empty;
    EXPECT_EQ(empty.RegisterFunction(otherResult), ZUNMessage(ZUNMessageId::NoOwnCastEntry));
}

// A virtual function has naked or object calling code, and callers through the base keep using the
// base's mode. Naked classes bridge a differing override by marking it, while a plain class
// refuses the mismatch in both directions.
TEST(ZUNClassInfo, OverridesAcrossCodeModes) {
    auto nakedBase = Derive(u"NB", {}, ZUNClassFlag::Naked);
    Register(*nakedBase, u"run", {}, ZUNFunctionFlag::Virtual | ZUNFunctionFlag::Naked);
    Register(*nakedBase, u"step", {}, ZUNFunctionFlag::Virtual);

    auto nakedDerived = Derive(u"ND", {{nakedBase.get(), 0}}, ZUNClassFlag::Naked);
    ASSERT_EQ(Register(*nakedDerived, u"run", {}, ZUNFunctionFlag::Virtual), nullptr);
    // The mask 0xE0 keeps the bits that describe the code mode. The slot stays Naked as in the
    // base, and the second flag marks that the function behind it is object code.
    EXPECT_EQ(nakedDerived->GetFunction(0)->flags & 0xE0u,
              ZUNFunctionFlag::Naked | ZUNFunctionFlag::ObjectEnteredAsNaked);
    ASSERT_EQ(
        Register(*nakedDerived, u"step", {}, ZUNFunctionFlag::Virtual | ZUNFunctionFlag::Naked),
        nullptr);
    // In the opposite direction the Naked flag passed at registration is dropped, because the
    // base's slot is an object one.
    EXPECT_EQ(nakedDerived->GetFunction(1)->flags & 0xE0u, ZUNFunctionFlag::NakedEnteredAsObject);

    auto plain = Derive(u"P", {{nakedBase.get(), 0}});
    EXPECT_EQ(Register(*plain, u"run", {}), ZUNMessage(ZUNMessageId::NakedOverriddenByObject));
    EXPECT_EQ(Register(*plain, u"step", {}, ZUNFunctionFlag::Virtual | ZUNFunctionFlag::Naked),
              ZUNMessage(ZUNMessageId::ObjectOverriddenByNaked));
}

// Access is held in two flag bits: 0x100 protected, 0x200 private, and 0x300 for what was private
// in a base. A public base leaves protected and open members as they are, whereas a private base
// turns both into 0x200. A base's private member or function becomes 0x300 either way.
TEST(ZUNClassInfo, AccessThroughBases) {
    auto base = Derive(u"Base", {});
    AddVariable(*base, u"secret", IntegerOf(), ZUNTypeFlag::Private);
    AddVariable(*base, u"shared", IntegerOf(), ZUNTypeFlag::Protected);
    AddVariable(*base, u"open", IntegerOf());
    Register(*base, u"hidden", {}, ZUNTypeFlag::Private);

    auto publicly = Derive(u"Pub", {{base.get(), 0}});
    auto privately = Derive(u"Priv", {{base.get(), ZUNTypeFlag::Private}});
    const struct {
        ZUNClassInfo* info;
        std::uint32_t secret, shared, open;
    } cases[] = {{publicly.get(), 0x300, 0x100, 0}, {privately.get(), 0x300, 0x200, 0x200}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.info == publicly.get() ? "public base" : "private base");
        EXPECT_EQ(c.info->memberTypes.GetAt(0)->flags & ZUNTypeFlag::AccessMask, c.secret);
        EXPECT_EQ(c.info->memberTypes.GetAt(1)->flags & ZUNTypeFlag::AccessMask, c.shared);
        EXPECT_EQ(c.info->memberTypes.GetAt(2)->flags & ZUNTypeFlag::AccessMask, c.open);
        EXPECT_EQ(c.info->GetFunction(0)->flags & ZUNFunctionFlag::AccessMask, 0x300u);
    }
}

// B and C each bring their own copy of A's variable, so D lists a twice. The cast table is keyed
// by class name and holds A once, referring to the first copy.
TEST(ZUNClassInfo, ADiamondCopiesTheSharedBaseTwiceAndEntersItOnce) {
    auto a = Derive(u"A", {});
    AddVariable(*a, u"a", IntegerOf());
    auto b = Derive(u"B", {{a.get(), 0}});
    AddVariable(*b, u"b", IntegerOf());
    auto c = Derive(u"C", {{a.get(), 0}});
    AddVariable(*c, u"c", IntegerOf());
    auto d = Derive(u"D", {{b.get(), 0}, {c.get(), 0}});
    AddVariable(*d, u"d", IntegerOf());
    EXPECT_EQ(MemberNames(*d), (std::vector<std::u16string>{u"a", u"b", u"a", u"c", u"d"}));
    ASSERT_EQ(d->castTable.GetCount(), 4u);
    const ZUNCastEntry* entryC = d->FindCastEntry(u"C");
    ASSERT_NE(entryC, nullptr);
    // B's part takes positions 0 and 1 (a, b), so C's part starts at 2 and also covers two
    // variables (a, c).
    EXPECT_EQ(entryC->variableBase, 2);
    EXPECT_EQ(entryC->variableCount, 2);
    EXPECT_EQ(d->FindCastEntry(u"A")->variableBase, 0);
    const ZUNCastEntry* own = d->FindCastEntry(u"D");
    // A class's entry for itself has -1 in place of a variable count.
    EXPECT_EQ(own->variableCount, -1);
    EXPECT_EQ(own->classInfo, d.get());
    // The four inherited variables come first, so d is at position 4.
    EXPECT_EQ(d->CountInheritedVariables(), 4);
}

// A plain class cannot take over a native base variable by variable. The base becomes one member,
// named after its class, whose prototype is a structure of that class.
TEST(ZUNClassInfo, APlainClassEmbedsANativeBaseAsOneMember) {
    auto native = Derive(u"Sprite", {}, ZUNClassFlag::Native);
    Register(*native, u"Draw", {}, ZUNFunctionFlag::Native);
    auto plain = Derive(u"Button", {{native.get(), 0}});
    ASSERT_EQ(MemberNames(*plain), std::vector<std::u16string>{u"Sprite"});
    auto* embedded = DynamicCastToStructure(plain->memberTypes.GetAt(0)->prototype);
    ASSERT_NE(embedded, nullptr);
    EXPECT_EQ(embedded->classInfo, native.get());
    // The embedding member counts once for the base and once as an object slot.
    EXPECT_EQ(plain->nakedSize, 16);
    EXPECT_EQ(plain->objectSlots, 2);
    const ZUNCastEntry* entry = plain->FindCastEntry(u"Sprite");
    ASSERT_NE(entry, nullptr);
    // The count of -1 marks an embedded base, unlike the ordinary bases above, whose entries count
    // their variables.
    EXPECT_EQ(entry->variableCount, -1);
    EXPECT_EQ(plain->GetFunctionCount(), 1);
    // The inherited native function keeps pointing at the Sprite part, so a call on a Button can
    // find the embedded object.
    EXPECT_EQ(plain->GetFunction(0)->castEntry, entry);
    EXPECT_EQ(plain->CountInheritedVariables(), 1);
}

TEST(ZUNClassInfo, MemberVariablesOfANakedClass) {
    auto naked = Derive(u"N", {}, ZUNClassFlag::Naked);
    AddVariable(*naked, u"flag", IntegerOf(ZUNIntegerMask::Boolean));
    AddVariable(*naked, u"count", IntegerOf(ZUNIntegerMask::Int16));
    AddVariable(*naked, u"name", new ZUNString, ZUNTypeFlag::Naked);
    // Members are packed without alignment: the boolean takes byte 0, the Int16 bytes 1 and 2, and
    // the String's slot starts at 3. That slot takes 8 bytes, which gives a total of 11.
    EXPECT_EQ(naked->memberOffsets, (std::vector<std::int32_t>{0, 1, 3}));
    EXPECT_EQ(naked->nakedSize, 11);
    EXPECT_EQ(naked->objectSlots, 1);
    // The Naked flag follows the member's type and not what the caller passed. The Int16 gains it
    // without asking, and the String loses it because it is held in an object slot.
    EXPECT_TRUE(naked->memberTypes.GetAt(1)->flags & ZUNTypeFlag::Naked);
    EXPECT_FALSE(naked->memberTypes.GetAt(2)->flags & ZUNTypeFlag::Naked);
}

// Many members added out of name order: each stays found at its position, with its own
// type record, and the name order stays sorted while the arrays grow, whether or not a
// lookup came between the additions.
TEST(ZUNClassInfo, ManyMembersKeepTheirPositionsAndNameOrder) {
    auto info = Derive(u"Wide", {});
    constexpr unsigned kMembers = 300;
    std::vector<std::u16string> names;
    for (unsigned i = 0; i < kMembers; ++i) {
        // 7919 shares no factor with 300, so the remainders run through 0 to 299 without a repeat.
        // The first names are m0, m119, m238 and m57, which is neither sorted nor reverse order.
        const std::string text = "m" + std::to_string(i * 7919 % kMembers);
        names.emplace_back(text.begin(), text.end());
        AddVariable(*info, names.back().c_str(), IntegerOf(ZUNIntegerMask::Int16));
        // A lookup halfway orders the names so far; the later ones join it afterwards.
        if (i == kMembers / 2)
            EXPECT_EQ(info->memberNames.Find(names[1].c_str()), 1);
    }
    ASSERT_EQ(info->GetMemberCount(), std::int32_t(kMembers));
    ASSERT_EQ(info->memberOffsets.size(), std::size_t(kMembers));
    for (unsigned i = 0; i < kMembers; ++i) {
        // Find gives the position at which the name was added, whatever its place in the sorted
        // order.
        EXPECT_EQ(info->memberNames.Find(names[i].c_str()), int(i)) << i;
        ASSERT_NE(info->memberTypes.GetAt(i), nullptr);
        if (i)
            EXPECT_NE(info->memberTypes.GetAt(i), info->memberTypes.GetAt(i - 1));
    }
    // The empty string sorts before every name, so the first comparison holds. The strict
    // comparison also shows that no position comes up twice. The order is by text, so m10 comes
    // before m2.
    std::u16string previous;
    for (unsigned i = 0; i < kMembers; ++i) {
        const int position = info->memberNames.GetOrderedPosition(i);
        ASSERT_GE(position, 0);
        const std::u16string name = info->memberNames.GetName(unsigned(position));
        EXPECT_LT(previous, name);
        previous = name;
    }
    EXPECT_EQ(info->memberNames.GetOrderedPosition(kMembers), -1);
}

// In a naked class with virtual functions, each polymorphic part starts with an 8-byte table slot,
// and everything behind it moves up. Functions are registered before the slots are inserted, since
// they decide whether a part needs one.
TEST(ZUNClassInfo, VirtualTableSlotsLeadEveryPolymorphicPart) {
    auto makePart = [](const char16_t* name, const char16_t* field, const char16_t* function) {
        auto part = Derive(name, {}, ZUNClassFlag::Naked);
        AddVariable(*part, field, IntegerOf(ZUNIntegerMask::Int32));
        Register(*part, function, {});
        part->InsertVirtualTableSlots();
        return part;
    };
    auto first = makePart(u"P1", u"x", u"f");
    // The Int32 moves from byte 0 to byte 8, and the part grows from 4 to 12 bytes.
    EXPECT_EQ(first->memberOffsets, std::vector<std::int32_t>{8});
    EXPECT_EQ(first->nakedSize, 12);
    auto second = makePart(u"P2", u"y", u"g");
    auto both = Derive(u"N", {{first.get(), 0}, {second.get(), 0}}, ZUNClassFlag::Naked);
    AddVariable(*both, u"z", IntegerOf(ZUNIntegerMask::Int32));
    both->InsertVirtualTableSlots();
    // P1 fills bytes 0 to 11 and P2 bytes 12 to 23, so y lies at 12 + 8 = 20 and z follows at 24,
    // for 28 bytes in all. N adds no slot of its own, because the one at byte 0 already leads it.
    EXPECT_EQ(both->memberOffsets, (std::vector<std::int32_t>{8, 20, 24}));
    EXPECT_EQ(both->nakedSize, 28);
    EXPECT_EQ(both->FindCastEntry(u"P1")->nakedOffset, 0);
    EXPECT_EQ(both->FindCastEntry(u"P2")->nakedOffset, 12);
}

// A plain class lists its own destructor and then its base's, so the derived part is destroyed
// while the base part is still intact. A naked class lists its own alone.
TEST(ZUNClassInfo, DestructorsRunFromTheClassDownItsBases) {
    auto a = Derive(u"A", {});
    Register(*a, u"~A", {}, 0);
    auto b = Derive(u"B", {{a.get(), 0}});
    Register(*b, u"~B", {}, 0);
    b->BuildDestructorList();
    ASSERT_EQ(b->destructors.GetCount(), 2u);
    EXPECT_EQ(Text(static_cast<ZUNFunctionInfo*>(b->destructors.GetAt(0))->name), u"~B");
    EXPECT_EQ(Text(static_cast<ZUNFunctionInfo*>(b->destructors.GetAt(1))->name), u"~A");

    auto naked = Derive(u"NA", {}, ZUNClassFlag::Naked);
    Register(*naked, u"~NA", {}, 0);
    // In a naked class the stored name no longer depends on the class. The qualified name still
    // shows the original, as the taken variant confirms below.
    EXPECT_EQ(Text(naked->GetFunction(0)->name), u"<destructor>");
    auto takenNaked = Derive(u"NA", {}, ZUNClassFlag::Naked);
    Register(*takenNaked, u"~NA", {}, 0, true);
    EXPECT_EQ(Text(takenNaked->GetFunction(0)->name), u"<destructor>");
    EXPECT_EQ(Text(takenNaked->GetFunction(0)->qualifiedName), u"NA::~NA");
    auto nakedDerived = Derive(u"NB", {{naked.get(), 0}}, ZUNClassFlag::Naked);
    Register(*nakedDerived, u"~NB", {}, 0);
    nakedDerived->BuildDestructorList();
    ASSERT_EQ(nakedDerived->destructors.GetCount(), 1u)
        << "a naked class's destructor calls its bases'";
    EXPECT_EQ(
        static_cast<ZUNFunctionInfo*>(nakedDerived->destructors.GetAt(0))->castEntry->classInfo,
        nakedDerived.get());
}

// Functions hold pointers into the cast table, so copying a class has to redirect them to the
// copy's table. Pointers left as they were would refer to the original and dangle once it is
// destroyed.
TEST(ZUNClassInfo, ACopyIsEqualAndPointsIntoItsOwnCastTable) {
    auto base = Derive(u"Base", {});
    AddVariable(*base, u"x", IntegerOf());
    Register(*base, u"f", {NewType(IntegerOf())});
    auto derived = Derive(u"Derived", {{base.get(), ZUNTypeFlag::Protected}});
    Register(*derived, u"g", {});
    ZUNClassInfo copy(*derived);
    EXPECT_TRUE(copy.IsEqual(*derived));
    ASSERT_EQ(copy.GetFunctionCount(), 2);
    EXPECT_EQ(copy.GetFunction(0)->castEntry, copy.FindCastEntry(u"Base"));
    EXPECT_NE(copy.GetFunction(0)->castEntry, derived->GetFunction(0)->castEntry);
    EXPECT_EQ(copy.destructors.GetCount(), 0u);
    Register(copy, u"h", {});
    // One further function is enough to make the classes unequal.
    EXPECT_FALSE(copy.IsEqual(*derived));
}

// Built-in names are matched without regard to case, unlike cast table names. An ordinary class
// name such as Sprite gives 0.
TEST(ZUNClassInfo, BuiltInTypeCodesByNameInAnyCase) {
    const struct {
        const char16_t* name;
        std::int32_t code;
    } cases[] = {{u"integer", typeInteger},     {u"REAL", typeReal},   {u"String", typeString},
                 {u"reference", typeReference}, {u"Array", typeArray}, {u"hash", typeHash},
                 {u"Pointer", typePointer},     {u"Sprite", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(MakeClass(c.name)->GetBuiltInTypeCode(), c.code);
}

// The argument limits the count to functions before that index, and -1 counts them all. With a and
// c virtual and b not, index 2 leaves a and b to look at and gives 1.
TEST(ZUNClassInfo, VirtualFunctionCounts) {
    auto c = Derive(u"C", {});
    Register(*c, u"a", {});
    Register(*c, u"b", {}, 0);
    Register(*c, u"c", {});
    EXPECT_EQ(c->CountVirtualFunctions(-1), 2);
    EXPECT_EQ(c->CountVirtualFunctions(2), 1);
    EXPECT_EQ(c->CountVirtualFunctions(0), 0);
    ZUNPrototypeInfo b = FunctionOf(u"b", {}, 0);
    EXPECT_EQ(c->FindMemberFunction(b), c->GetFunction(1));
    // Const is part of a function's identity: name and arguments still agree, yet b is no longer
    // found.
    b.flags |= ZUNFunctionFlag::Const;
    EXPECT_EQ(c->FindMemberFunction(b), nullptr);
}

namespace {

// The slot number serves as a label by which the tests recognise an entry after sorting or
// copying.
ZUNCastEntry EntryWithSlot(std::int32_t slot) {
    ZUNCastEntry entry;
    entry.variableSlot = slot;
    return entry;
}

TEST(ZUNClassInfo, CastTableIsSortedAndSearchedByWholeNames) {
    ZUNClassInfo info;
    // The slot is the table's count before the insertion, so it records the order of adding:
    // Widget 0, Base 1, Wid 2, a 3.
    for (const char16_t* name : {u"Widget", u"Base", u"Wid", u"a"})
        ASSERT_EQ(info.AddCastEntry(name, EntryWithSlot(int(info.castTable.GetCount()))), 0);
    // Uppercase letters have smaller code units than lowercase ones, so a comes last, and a prefix
    // such as Wid sorts before the longer Widget.
    const char16_t* order[] = {u"Base", u"Wid", u"Widget", u"a"}; // unsigned units
    for (unsigned i = 0; i < 4; ++i)
        EXPECT_EQ(std::u16string(info.castTable.GetAt(i)->className.GetBuffer()), order[i]);
    // Widge and Widgets differ from a stored name by one letter at the end, which catches a
    // comparison that stops at the shorter length. Case matters here, and a null name finds
    // nothing.
    const struct {
        const char16_t* name;
        std::int32_t slot; // -1: absent
    } cases[] = {{u"Widget", 0}, {u"Base", 1},     {u"Wid", 2},   {u"a", 3},
                 {u"Widge", -1}, {u"Widgets", -1}, {u"base", -1}, {nullptr, -1}};
    for (const auto& c : cases) {
        const ZUNCastEntry* entry = info.FindCastEntry(c.name);
        EXPECT_EQ(entry ? entry->variableSlot : -1, c.slot);
    }
}

// Duplicates are accepted, and the newer entry takes the earlier position.
TEST(ZUNClassInfo, AnEqualNameGoesBeforeTheOldEntry) {
    ZUNClassInfo info;
    ASSERT_EQ(info.AddCastEntry(u"X", EntryWithSlot(1)), 0);
    ASSERT_EQ(info.AddCastEntry(u"X", EntryWithSlot(2)), 0);
    EXPECT_EQ(info.castTable.GetAt(0)->entry.variableSlot, 2);
    EXPECT_EQ(info.castTable.GetAt(1)->entry.variableSlot, 1);
}

TEST(ZUNClassInfo, ACopyHasItsOwnTablesAndTheSameBases) {
    ZUNClassInfo base;
    ZUNClassInfo info;
    info.flags = 0x20000000;
    info.name = u"Point";
    info.fullName = u"Geometry::Point";
    ASSERT_EQ(info.AddBase(ZUN_ACCESS_PROTECTED, &base), 0);
    ASSERT_EQ(info.AddCastEntry(u"Geometry::Point", EntryWithSlot(4)), 0);
    ZUNClassInfo copy(info);
    EXPECT_EQ(copy.flags, info.flags);
    EXPECT_EQ(std::u16string(copy.fullName.GetBuffer()), u"Geometry::Point");
    ASSERT_EQ(copy.bases.GetCount(), 1u);
    // Bases are shared by pointer, so the copy also depends on the base staying alive. The cast
    // entries, in contrast, are duplicated with their values.
    EXPECT_EQ(copy.bases.GetAt(0)->classInfo, &base);
    EXPECT_EQ(copy.bases.GetAt(0)->access, ZUN_ACCESS_PROTECTED);
    ZUNCastEntry* entry = copy.FindCastEntry(u"Geometry::Point");
    ASSERT_NE(entry, nullptr);
    EXPECT_NE(entry, info.FindCastEntry(u"Geometry::Point"));
    EXPECT_EQ(entry->variableSlot, 4);
}

} // namespace
