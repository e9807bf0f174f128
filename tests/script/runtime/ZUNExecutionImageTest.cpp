/*
 * Checks ZUNExecutionImage on its own, without linking: its function table, references, code
 * segment, class list, global variables and Clear, and the copying of classes between images.
 * MakeClass and Derive build classes whose cast tables point at themselves and at their bases. The
 * copy tests use these to show that pointers in a copied class lead to the target's classes and
 * not back to the source. CountedClassInfo makes the destruction of a replaced class visible.
 */
#include "script/runtime/program/ZUNExecutionImage.h"

#include "script/runtime/program/ZUNClassInfo.h"
#include "script/runtime/program/ZUNInstructionSet.h"
#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/values/ZUNReference.h"
#include "script/runtime/program/ZUNStructure.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Counts the class infos destroyed.
class CountedClassInfo : public ZUNClassInfo {
public:
    // The parameter hides the field of the same name, so this-> is needed to reach the field.
    explicit CountedClassInfo(const char16_t* fullName) { this->fullName = fullName; }
    ~CountedClassInfo() override { ++destroyed; }
    // Shared by every instance and never reset by the class itself, so a test that reads it must
    // set it to 0 first.
    static inline int destroyed = 0;
};

// A class info with its own cast entry, as a class statement leaves it.
ZUNClassInfo* MakeClass(const char16_t* fullName) {
    auto* info = new ZUNClassInfo;
    info->fullName = fullName;
    info->name = fullName;
    ZUNCastEntry own;
    // The entry points back to its own class. A copy that followed it naively would run in a
    // circle or keep pointing at the source.
    own.classInfo = info;
    EXPECT_EQ(info->AddCastEntry(fullName, own), 0);
    return info;
}

// Derives `derived` from `base`: the base record and the base's cast entry.
void Derive(ZUNClassInfo* derived, ZUNClassInfo* base) {
    ASSERT_EQ(derived->AddBase(ZUN_ACCESS_PUBLIC, base), 0);
    ZUNCastEntry entry;
    entry.classInfo = base;
    entry.variableCount = 0;
    ASSERT_EQ(derived->AddCastEntry(base->fullName.GetBuffer(), entry), 0);
}

// The refused second call must not touch the record: address 0x40 and flags 0x11 stay, not 0x80
// and 0.
TEST(ZUNExecutionImage, AddFunctionTwiceKeepsTheFirstRecord) {
    ZUNExecutionImage image;
    EXPECT_EQ(image.AddFunction(u"Main", 0x40, 0x11), nullptr);
    EXPECT_STREQ(image.AddFunction(u"Main", 0x80, 0),
                 "既に定義されている関数を追加しようとしました。");
    const ZUNFunctionRecord* record = image.FindFunctionRecord(u"Main");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->flags, 0x11u);
    EXPECT_EQ(record->location.address, 0x40u);
    EXPECT_EQ(record->location.reserved, 0u);
}

TEST(ZUNExecutionImage, FunctionSizeIsOpenUntilItsEndIsSet) {
    ZUNExecutionImage image;
    ASSERT_EQ(image.AddFunction(u"Class::Go", 0x100, 0), nullptr);
    // The pointer is fetched once and read again after SetFunctionEnd, so the end must be written
    // into the same record: 0x130 - 0x100 = 0x30.
    const ZUNFunctionLocation* location = image.FindFunction(u"Class::Go");
    ASSERT_NE(location, nullptr);
    EXPECT_EQ(location->address, 0x100u);
    EXPECT_EQ(location->size, ZUN_FUNCTION_SIZE_OPEN);
    EXPECT_EQ(image.SetFunctionEnd(u"Class::Go", 0x130), nullptr);
    EXPECT_EQ(location->size, 0x30u);
    // Setting an end does not create a function; an unknown name gives a message.
    EXPECT_STREQ(image.SetFunctionEnd(u"Other", 0x10),
                 "未定義関数の終了アドレスを設定しようとしています。");
}

TEST(ZUNExecutionImage, FindFunctionMatchesWholeNamesOnly) {
    ZUNExecutionImage image;
    ASSERT_EQ(image.AddFunction(u"Draw", 1, 0), nullptr);
    ASSERT_EQ(image.AddFunction(u"DrawAll", 2, 0), nullptr);
    // Covers a name that is the start of another, one unit too many, one too few, another case,
    // the empty name and null. The functions use the addresses 1 and 2 so that 0 can mean not
    // found.
    const struct {
        const char16_t* key;
        std::uint32_t address; // 0: not found
    } cases[] = {{u"Draw", 1}, {u"DrawAll", 2}, {u"DrawAllX", 0}, {u"Dra", 0},
                 {u"draw", 0}, {u"", 0},        {nullptr, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        const ZUNFunctionLocation* location = image.FindFunction(c.key);
        EXPECT_EQ(location ? location->address : 0u, c.address);
    }
}

TEST(ZUNExecutionImage, FunctionReferencesCollectPositionsByName) {
    ZUNExecutionImage image;
    image.AddFunctionReference(u"f", 10);
    image.AddFunctionReference(u"g", 4);
    image.AddFunctionReference(u"f", 30);
    // Positions are kept in the order they were added, and another name in between does not split
    // the list.
    EXPECT_EQ(image.functionReferences[u"f"], (ZUNPositionList{10, 30}));
    EXPECT_EQ(image.functionReferences[u"g"], (ZUNPositionList{4}));
}

// Code compiled straight into an image may name a function before it exists; its words
// get the address when the function comes, and a word past the code is left alone.
TEST(ZUNExecutionImage, TheCodeCanBeReadButNotWrittenThroughLockMemory) {
    ZUNExecutionImage image;
    const std::uint8_t code[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(image.SetCode(code, sizeof code), 0);
    // The range must fit in the eight bytes: 2 + 6 ends exactly at the end and is allowed, 0 + 9
    // runs past it, and -1 starts before it. The last row fits but asks to write, which is
    // refused.
    const struct {
        std::int32_t address;
        std::uint32_t size;
        int write;
        bool locked;
    } cases[] = {{2, 6, 0, true}, {0, 9, 0, false}, {-1, 2, 0, false}, {0, 4, 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        void* bytes = image.codeBuffer.LockMemory(c.address, c.size, c.write);
        EXPECT_EQ(bytes != nullptr, c.locked);
        if (bytes)
            EXPECT_EQ(*static_cast<std::uint8_t*>(bytes), code[c.address]);
    }
}

// A class with a known full name takes over the old one's index, so indexes already written into
// code stay valid. The image destroys the class it replaces.
TEST(ZUNExecutionImage, AddClassInfoReplacesInPlace) {
    CountedClassInfo::destroyed = 0;
    ZUNExecutionImage image;
    EXPECT_EQ(image.AddClassInfo(new CountedClassInfo(u"A")), 0);
    EXPECT_EQ(image.AddClassInfo(new CountedClassInfo(u"B")), 1);
    auto* replacement = new CountedClassInfo(u"A");
    EXPECT_EQ(image.AddClassInfo(replacement), 0);
    // Exactly one: the old A is gone, while B and the replacement are alive as long as the image
    // is.
    EXPECT_EQ(CountedClassInfo::destroyed, 1);
    EXPECT_EQ(image.GetClassInfo(0), replacement);
    EXPECT_EQ(image.FindClassInfo(u"A"), replacement);
    EXPECT_EQ(image.FindClassInfoIndex(u"B"), 1);
    EXPECT_EQ(image.FindClassInfoIndex(u"C"), -1);
    // Two classes use the indexes 0 and 1; an index on either side of that range gives null and
    // does not read outside the array.
    EXPECT_EQ(image.GetClassInfo(2), nullptr);
    EXPECT_EQ(image.GetClassInfo(-1), nullptr);
}

// The value types' classes are remembered by index: a class added late is still found, a
// replaced one gives its replacement, and after a clear the new image's order counts.
TEST(ZUNExecutionImage, ValueClassesFollowAddsReplacementsAndClears) {
    ZUNExecutionImage image;
    EXPECT_EQ(image.FindValueClassInfo(typeInteger), nullptr);
    ASSERT_EQ(image.AddClassInfo(new CountedClassInfo(u"Other")), 0);
    // Asked before and after an unrelated class is added: a failed search must not be remembered
    // as final, or the Integer added next would not be found.
    EXPECT_EQ(image.FindValueClassInfo(typeInteger), nullptr);
    auto* integer = new CountedClassInfo(u"Integer");
    ASSERT_EQ(image.AddClassInfo(integer), 1);
    EXPECT_EQ(image.FindValueClassInfo(typeInteger), integer);
    EXPECT_EQ(image.FindValueClassInfo(typeString), nullptr);
    EXPECT_EQ(image.FindValueClassInfo(typeObject), nullptr);
    auto* replacement = new CountedClassInfo(u"Integer");
    ASSERT_EQ(image.AddClassInfo(replacement), 1);
    // The index is still 1 but the object is new, so the answer has to come from the list and not
    // from a kept pointer.
    EXPECT_EQ(image.FindValueClassInfo(typeInteger), replacement);

    image.Clear();
    EXPECT_EQ(image.FindValueClassInfo(typeInteger), nullptr);
    // The names and the codes below are parallel: entry i of both stands for the class at index i,
    // so they must be changed together.
    const char16_t* order[] = {u"String", u"Integer", u"Real", u"Hash", u"Array"};
    const ZUNObjectType codes[] = {typeString, typeInteger, typeReal, typeHash, typeArray};
    for (const char16_t* name : order)
        ASSERT_GE(image.AddClassInfo(new CountedClassInfo(name)), 0);
    for (int i = 0; i < 5; ++i) {
        const ZUNClassInfo* found = image.FindValueClassInfo(codes[i]);
        ASSERT_NE(found, nullptr) << i;
        EXPECT_EQ(found, image.GetClassInfo(i)) << i;
    }
}

// Globals are searched before data variables: "x" exists in both and gives the global, "y" is
// found only in the data, and "z" in neither gives null.
TEST(ZUNExecutionImage, GetGlobalObjectPrefersTheGlobal) {
    ZUNExecutionImage image;
    auto* global = new ZUNInteger(1);
    auto* shadowed = new ZUNInteger(2);
    auto* onlyData = new ZUNInteger(3);
    ASSERT_EQ(image.globals.AddVariable(u"x", global), 0);
    // The name exists but holds no object, which is different from an absent name and is tested
    // separately.
    ASSERT_EQ(image.globals.AddVariable(u"empty", nullptr), 0);
    ASSERT_EQ(image.data.AddVariable(u"x", shadowed), 0);
    ASSERT_EQ(image.data.AddVariable(u"y", onlyData), 0);
    ASSERT_EQ(image.data.AddVariable(u"empty", new ZUNInteger(4)), 0);
    EXPECT_EQ(image.GetGlobalObject(u"x"), global);
    EXPECT_EQ(image.GetGlobalObject(u"y"), onlyData);
    // An empty global slot leaves the name to the data variables.
    EXPECT_EQ(image.GetGlobalObject(u"empty"), image.data.elements.GetAt(2));
    EXPECT_EQ(image.GetGlobalObject(u"z"), nullptr);
}

// Puts something into many parts of the image first, because a check that a part is empty proves
// nothing if it was never filled.
TEST(ZUNExecutionImage, ClearEmptiesAFilledImage) {
    ZUNExecutionImage image;
    image.InitSegments();
    const std::uint8_t code[] = {opFree, opLeave};
    ASSERT_EQ(image.SetCode(code, sizeof code), 0);
    // Overwrites a header word so that the value 64 after Clear must come from Clear itself.
    image.header[1] = 7;
    ASSERT_EQ(image.AddFunction(u"f", 0, 0), nullptr);
    image.AddFunctionReference(u"f", 1);
    ASSERT_EQ(image.AddClassInfo(MakeClass(u"C")), 0);
    ASSERT_EQ(image.globals.AddVariable(u"g", new ZUNInteger), 0);
    ASSERT_EQ(image.data.AddVariable(u"d", new ZUNInteger), 0);
    ASSERT_EQ(image.globalTemplates.AddVariable(u"g", new ZUNInteger), 0);
    // Gives the handle table an entry, so the table, the live count and the cursor all have
    // something to reset.
    ASSERT_NE(image.AllocateHandle(new ZUNInteger), 0u);
    image.constantStrings.Add(new ZUNInteger);
    image.initializers.push_back(0);
    image.classPositions.push_back(3);
    ASSERT_GE(image.nativeNames.AddTagCopy(u"print"), 0);
    image.nakedGlobalBuffer.Resize(32, 0);

    image.Clear();
    EXPECT_EQ(image.header[0], 1u);
    EXPECT_EQ(image.header[1], 64u);
    EXPECT_EQ(image.header[2], 0x101u);
    EXPECT_EQ(image.code, nullptr);
    EXPECT_EQ(image.codeSize, 0u);
    EXPECT_EQ(image.FindFunction(u"f"), nullptr);
    EXPECT_TRUE(image.functionReferences.empty());
    EXPECT_EQ(image.classInfos.GetCount(), 0u);
    // The name lookup is checked as well as the array; a name that survived would give an index
    // into an empty list.
    EXPECT_EQ(image.FindClassInfoIndex(u"C"), -1);
    EXPECT_EQ(image.globals.elements.GetCount(), 0u);
    EXPECT_EQ(image.data.elements.GetCount(), 0u);
    EXPECT_EQ(image.globalTemplates.elements.GetCount(), 0u);
    EXPECT_EQ(image.handleTable.elements.GetCount(), 0u);
    EXPECT_EQ(image.liveHandles, 0);
    EXPECT_EQ(image.handleCursor, 0);
    EXPECT_EQ(image.constantStrings.GetCount(), 0u);
    EXPECT_TRUE(image.initializers.empty());
    EXPECT_TRUE(image.classPositions.empty());
    EXPECT_EQ(image.nativeNames.GetCount(), 0u);
    EXPECT_EQ(image.nakedGlobalBuffer.size, 0);
    EXPECT_EQ(image.nakedGlobalList.GetCount(), 0u);
    EXPECT_EQ(image.ownContext, nullptr);
}

// Copying Derived alone must bring Base along, since its base record and a cast entry both name
// it. Both pointers must lead to the same single copy.
TEST(ZUNExecutionImage, CopyClassInfoBringsTheClassesItNames) {
    ZUNExecutionImage source;
    ZUNClassInfo* base = MakeClass(u"Base");
    ZUNClassInfo* derived = MakeClass(u"Derived");
    Derive(derived, base);
    ASSERT_EQ(source.AddClassInfo(base), 0);
    ASSERT_EQ(source.AddClassInfo(derived), 1);

    ZUNExecutionImage target;
    const int index = target.CopyClassInfo(derived);
    ASSERT_GE(index, 0);
    ZUNClassInfo* copy = target.GetClassInfo(index);
    ZUNClassInfo* baseCopy = target.FindClassInfo(u"Base");
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(baseCopy, nullptr);
    // The target's Base has to be a different object, as the original belongs to the source image.
    EXPECT_NE(baseCopy, base);
    ASSERT_EQ(copy->bases.GetCount(), 1u);
    EXPECT_EQ(copy->bases.GetAt(0)->classInfo, baseCopy);
    EXPECT_EQ(copy->FindCastEntry(u"Base")->classInfo, baseCopy);
    // The class names itself in its cast table: that entry is the copy, made once.
    EXPECT_EQ(copy->FindCastEntry(u"Derived")->classInfo, copy);
    EXPECT_EQ(baseCopy->FindCastEntry(u"Base")->classInfo, baseCopy);
    // Two classes in all: Base was reached twice and Derived once more through its own cast entry,
    // yet each was copied once.
    EXPECT_EQ(target.classInfos.GetCount(), 2u);
    // A class already there is not copied again.
    EXPECT_EQ(target.ImportClassInfo(base), baseCopy);
    EXPECT_EQ(target.ImportClassInfo(nullptr), nullptr);
}

TEST(ZUNExecutionImage, ImportObjectClassesFollowsReferencesAndDefaults) {
    ZUNExecutionImage source, target;
    ZUNClassInfo* info = MakeClass(u"Item");
    ASSERT_EQ(source.AddClassInfo(info), 0);
    // Declared before the reference that points to it, so it is destroyed after that reference.
    ZUNArray array;
    auto* sample = new ZUNInteger;
    sample->classInfo = info;
    array.SetDefaultElement(sample);
    array.classInfo = info;
    ZUNReference reference(&array);
    // Rewrites the class pointers in place, going from the reference to the array and on to the
    // array's default element. The class Item is copied into the target on the way.
    target.ImportObjectClasses(&reference);
    ZUNClassInfo* own = target.FindClassInfo(u"Item");
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(array.classInfo, own);
    EXPECT_EQ(sample->classInfo, own);
    // An object without a class stays without one; the walk still continues to what it refers to.
    EXPECT_EQ(reference.classInfo, nullptr);
}

// Point is reached from Shape in three ways: as a member's type, as a return type and behind a
// reference in an argument. Point itself is never copied by hand, so the target can only have it
// through these.
TEST(ZUNExecutionImage, CopiedMembersAndSignaturesNameThisImagesClasses) {
    ZUNExecutionImage source;
    ZUNClassInfo* point = MakeClass(u"Point");
    ZUNClassInfo* shape = MakeClass(u"Shape");
    ASSERT_EQ(source.AddClassInfo(point), 0);
    ASSERT_EQ(source.AddClassInfo(shape), 1);
    auto* member = new ZUNTypeInfo;
    member->SetPrototype(new ZUNStructure(point));
    shape->AddMemberVariable(u"origin", member);
    ZUNPrototypeInfo move;
    move.SetName(u"Move");
    move.SetReturnType(*member);
    auto* argument = new ZUNTypeInfo;
    argument->SetPrototype(new ZUNReference);
    // The structure sits one level deeper than in the other two places, so the import has to
    // follow the reference and not stop at the argument's own prototype.
    static_cast<ZUNReference*>(argument->prototype)->TakeOver(new ZUNStructure(point));
    move.AddArgument(argument, u"to");
    ASSERT_EQ(shape->RegisterFunction(move), nullptr);

    ZUNExecutionImage target;
    ZUNClassInfo* copy = target.GetClassInfo(target.CopyClassInfo(shape));
    ZUNClassInfo* pointCopy = target.FindClassInfo(u"Point");
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(pointCopy, nullptr);
    EXPECT_EQ(copy->memberTypes.GetAt(0)->prototype->classInfo, pointCopy);
    const ZUNFunctionInfo* function = copy->GetFunction(0);
    EXPECT_EQ(function->returnType.prototype->classInfo, pointCopy);
    // The reference itself carries no class to check; the one that matters is on its referent.
    EXPECT_EQ(
        static_cast<ZUNReference*>(function->arguments.GetAt(0)->prototype)->referent->classInfo,
        pointCopy);
    // The function must point into the copy's own cast table. A pointer kept from the source would
    // lead to Shape in the other image and would not outlive it.
    EXPECT_EQ(function->castEntry, copy->FindCastEntry(u"Shape"));
    EXPECT_EQ(function->castEntry->classInfo, copy);
}

} // namespace
