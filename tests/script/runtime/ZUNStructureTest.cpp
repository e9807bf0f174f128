/*
 * Exercises a script record whose members are reached by name, by index or through an inherited
 * part. Most tests fill a structure with freshly allocated values, run one operation on it and
 * read the members back through GetMember. The operations answer with a message: null means
 * success, a text means refusal, so the checks compare against one or the other. Where the names
 * live depends on the structure: a dynamic one collects them through AddMember, a static one reads
 * them from its class info.
 */
#include "script/runtime/program/ZUNStructure.h"

#include "runtime/EMemoryFile.h"

#include "ScriptValueSupport.h"
#include "script/runtime/program/ZUNClassInfo.h"
#include "script/runtime/values/ZUNHash.h"
#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/values/ZUNReal.h"
#include "script/runtime/values/ZUNString.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The cast is unchecked, so the caller must name a member that exists and is an integer. An absent
// name yields null, which the callers would then dereference.
ZUNInteger* IntegerAt(ZUNStructure& structure, const char16_t* name) {
    return static_cast<ZUNInteger*>(structure.GetMember(name));
}

} // namespace

TEST(ZUNStructure, TheContextMakesEmptyRecordsOfTheNamedType) {
    ZUNContext context;
    // A writable array, so that the caller's text can be changed after the record is made.
    char16_t name[] = u"Time";
    std::unique_ptr<ZUNStructure> first(context.CreateStructureObject(name));
    ASSERT_NE(first, nullptr);
    // Had the context kept only the pointer, the type name would now read "Lime".
    name[0] = u'L';
    EXPECT_EQ(std::u16string(first->GetTypeName()), u"Time") << "the context keeps the name";
    std::unique_ptr<ZUNStructure> second(context.CreateStructureObject(u"Time"));
    // This compares the two pointers, not the characters they point to.
    EXPECT_EQ(first->GetTypeName(), second->GetTypeName()) << "one copy per name";
    EXPECT_EQ(first->typeCode, typeObject);
    EXPECT_EQ(first->classInfo, nullptr);
    EXPECT_EQ(first->elements.GetCount(), 0u);
    EXPECT_STREQ(first->GetClassName(), "ZUNStructure");
    // A structure also answers to ZUNArray, since its members sit in the same elements list an
    // array uses.
    EXPECT_NE(first->DynamicCast("ZUNArray"), nullptr);
    EXPECT_EQ(first->CastToType(u"Time"), first.get());
}

TEST(ZUNStructure, MembersAreAddedOncePerName) {
    ZUNStructure structure;
    EXPECT_EQ(structure.AddMember(u"wYear", new ZUNInteger(2026)), nullptr);
    EXPECT_EQ(structure.AddMember(u"wMonth", new ZUNInteger(12)), nullptr);
    // On the stack because a refused value stays with the caller; the structure must neither keep
    // nor delete it.
    ZUNInteger again(1);
    EXPECT_STREQ(structure.AddMember(u"wYear", &again), "二重にメンバ変数を定義しています。");
    EXPECT_EQ(structure.elements.GetCount(), 2u);
    EXPECT_EQ(structure.FindMemberIndex(u"wMonth"), 1);
    // The refused duplicate did not overwrite the first value with 1.
    EXPECT_EQ(IntegerAt(structure, u"wYear")->value, 2026);
    EXPECT_EQ(std::u16string(structure.GetMemberName(1)), u"wMonth");
    // Valid indices are 0 and 1; one past the end gives null.
    EXPECT_EQ(structure.GetMemberName(2), nullptr);
}

// Each target member takes the value but keeps its own type, so the same source number can end up
// narrowed differently.
TEST(ZUNStructure, MembersAreAssignedTheirOwnWay) {
    ZUNContext context;
    ZUNStructure target;
    target.AddMember(u"small", new ZUNInteger(0, ZUNIntegerMask::Uint8));
    target.AddMember(u"signed", new ZUNInteger(0, ZUNIntegerMask::Int8));
    target.AddMember(u"count", new ZUNInteger(0, ZUNIntegerMask::Int16));
    target.AddMember(u"text", new ZUNString);
    target.typeName = u"Record";
    ZUNStructure source;
    source.AddMember(u"small", new ZUNInteger(300));
    source.AddMember(u"signed", new ZUNInteger(-1));
    source.AddMember(u"count", new ZUNReal(2.5));
    source.AddMember(u"text", new ZUNString(u"abc"));
    source.typeName = u"Record";

    // The source arrives wrapped in a reference, which Move looks through to reach the structure.
    ASSERT_EQ(target.Move(&context, new ZUNReference(&source)), nullptr);
    // 300 does not fit in eight unsigned bits: 300 - 256 = 44.
    EXPECT_EQ(IntegerAt(target, u"small")->value, 44);
    EXPECT_EQ(IntegerAt(target, u"signed")->value, -1);
    EXPECT_EQ(IntegerAt(target, u"count")->value, 2) << "through the member's own Move";
    // The mask still belongs to the target; only the value came from the Real.
    EXPECT_EQ(IntegerAt(target, u"count")->mask, ZUNIntegerMask::Int16);
    EXPECT_EQ(static_cast<ZUNString*>(target.GetMember(u"text"))->text.Compare(u"abc"), 0);
    EXPECT_EQ(source.elements.GetCount(), 4u) << "the source keeps its members";
    EXPECT_EQ(target.elements.GetCount(), 4u);

    ZUNInteger byName(-300);
    EXPECT_EQ(target.AssignMemberByName(&context, u"signed", &byName), nullptr);
    // In eight signed bits -300 wraps to -300 + 256 = -44.
    EXPECT_EQ(IntegerAt(target, u"signed")->value, -44);
    // A name the structure lacks is not an error here, unlike in GetElementIndexByName.
    EXPECT_EQ(target.AssignMemberByName(&context, u"absent", &byName), nullptr);

    // The members still match on both sides, so the type name alone causes the refusal.
    source.typeName = u"Other";
    EXPECT_STREQ(target.Move(&context, &source), "構造体への定義されていない代入操作です。")
        << "whole assignment wants the same type";
    ZUNString notAStructure(u"x");
    EXPECT_STREQ(target.Move(&context, &notAStructure), "構造体への定義されていない代入操作です。");
    // An empty reference has its own message, distinct from the one for a source of the wrong
    // type.
    ZUNReference nothing;
    EXPECT_STREQ(target.Move(&context, &nothing), "代入元のオブジェクトが存在しません。");
}

TEST(ZUNStructure, AParentMemberHoldsTheInheritedPart) {
    // Allocated because it becomes a member of derived; the raw pointer is good for the checks
    // below while derived lives.
    auto* base = new ZUNStructure;
    base->typeName = u"Base";
    base->AddMember(u"x", new ZUNInteger(1));
    base->AddMember(u"y", new ZUNInteger(2));
    ZUNStructure derived;
    derived.typeName = u"Derived";
    derived.AddMember(u"z", new ZUNInteger(3));
    derived.AddMember(u"parent", base);

    // Own members come first: z is 0 and parent is 1. The inherited ones follow, so x is 2 and y,
    // index 1 in the base, becomes 2 + 1 = 3.
    int index = 0;
    ASSERT_EQ(derived.GetElementIndexByName(&index, u"y"), nullptr);
    EXPECT_EQ(index, 3) << "the parent's index after the own members";
    EXPECT_EQ(static_cast<ZUNInteger*>(derived.GetElementAt(3))->value, 2);
    EXPECT_EQ(derived.GetElementAt(4), nullptr);
    EXPECT_EQ(derived.CastToType(u"Base"), base);
    EXPECT_STREQ(derived.GetElementIndexByName(&index, u"w"),
                 "未定義のメンバ変数を参照しています。");
    // The base does have an element 0, but it has no parent member for a number to address.
    EXPECT_STREQ(base->GetElementIndex(&index, 0), "未定義のメンバ変数を参照しています。");

    // A number addresses the inherited part.
    auto* elements = new ZUNArray;
    elements->elements.Add(new ZUNInteger(7));
    ZUNStructure list;
    list.AddMember(u"parent", elements);
    ASSERT_EQ(list.GetElementIndex(&index, 0), nullptr);
    // The parent member itself takes index 0, so element 0 of the array is reached as 1 + 0.
    EXPECT_EQ(index, 1);
    EXPECT_EQ(static_cast<ZUNInteger*>(list.GetElementAt(1))->value, 7);

    ZUNContext context;
    EXPECT_STREQ(base->UnaryOperate(&context, unaryNegate),
                 "構造体への定義されていない演算操作です。");
    int truth = 0;
    ZUNInteger one(1);
    EXPECT_STREQ(base->Compare(&context, &truth, compareEqual, &one),
                 "構造体への定義されていない比較操作です。");
}

TEST(ZUNStructure, AStaticStructureTakesItsNamesFromItsClass) {
    // Declared before the structures because they hold a pointer to it and must be destroyed
    // first.
    ZUNClassInfo point;
    point.fullName = u"Geometry::Point";
    point.RebuildFromBases();
    point.AddMemberVariable(u"x", new ZUNTypeInfo);
    point.AddMemberVariable(u"y", new ZUNTypeInfo);
    ZUNStructure structure(&point);
    // Values go straight into elements, as AddMember refuses a static structure. Their order must
    // follow the class's variables: 3 belongs to x, 4 to y.
    structure.elements.Add(new ZUNInteger(3));
    structure.elements.Add(new ZUNInteger(4));
    EXPECT_EQ(std::u16string(structure.GetTypeName()), u"Geometry::Point");
    EXPECT_EQ(structure.FindMemberIndex(u"y"), 1);
    EXPECT_EQ(std::u16string(structure.GetMemberName(0)), u"x");
    EXPECT_EQ(IntegerAt(structure, u"y")->value, 4);
    EXPECT_EQ(structure.AddMember(u"z", nullptr), ZUNMessage(ZUNMessageId::StaticStructureMember));

    std::unique_ptr<ZUNStructure> copy(static_cast<ZUNStructure*>(structure.Duplicate()));
    EXPECT_EQ(copy->classInfo, &point) << "a copy of a static structure is static";
    EXPECT_EQ(IntegerAt(*copy, u"x")->value, 3);
    // The copy shares the class but has member objects of its own.
    EXPECT_NE(copy->GetMember(u"x"), structure.GetMember(u"x"));
}

TEST(ZUNStructure, AHashAssignsTheMembersItsTagsName) {
    ZUNContext context;
    ZUNStructure target;
    target.AddMember(u"x", new ZUNInteger(0, ZUNIntegerMask::Uint8));
    target.AddMember(u"y", new ZUNInteger(5));
    target.typeName = u"Point";
    auto* hash = new ZUNHash;
    // The value is too wide for the Uint8 member x, so it arrives there as 300 - 256 = 44.
    ASSERT_EQ(hash->SetIntegerAt(u"x", 300), nullptr);
    ASSERT_EQ(hash->SetIntegerAt(u"z", 9), nullptr);
    ASSERT_EQ(target.Move(&context, hash), nullptr) << "the Hash is the callee's";
    EXPECT_EQ(IntegerAt(target, u"x")->value, 44);
    EXPECT_EQ(IntegerAt(target, u"y")->value, 5) << "a member no tag names keeps its value";
    EXPECT_EQ(target.GetMember(u"z"), nullptr) << "other tags are passed over";
}

TEST(ZUNStructure, ARecordKeepsMembersAndNames) {
    ZUNContext context;
    ZUNStructure saved;
    saved.AddMember(u"year", new ZUNInteger(2026));
    saved.AddMember(u"name", new ZUNString(u"冬"));
    EMemoryFile file;
    ASSERT_EQ(file.Create(64), 0);
    ASSERT_EQ(saved.Save(&file, &context), nullptr);
    // Copied now so that shortened versions of the same record can be cut from it below.
    const std::string record(static_cast<const char*>(file.GetBuffer()), file.GetLength());
    // Saving left the position behind the written data; loading has to start from the front.
    file.Seek(0, 0);
    ZUNStructure loaded;
    ASSERT_EQ(loaded.Load(&file, &context), nullptr);
    EXPECT_EQ(IntegerAt(loaded, u"year")->value, 2026);
    EXPECT_EQ(static_cast<ZUNString*>(loaded.GetMember(u"name"))->text.Compare(u"冬"), 0);
    // Each proper prefix, from no bytes up to one byte short, has to be reported as a failure. A
    // fresh structure per cut keeps earlier attempts from influencing the result.
    for (std::size_t cut = 0; cut < record.size(); ++cut) {
        std::string part = record.substr(0, cut);
        EMemoryFile partFile;
        ASSERT_EQ(partFile.Attach(part.data(), unsigned(part.size())), 0);
        ZUNStructure partial;
        EXPECT_NE(partial.Load(&partFile, &context), nullptr) << cut;
    }
}
