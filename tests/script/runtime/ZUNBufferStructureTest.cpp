/*
 * Checks a script Buffer whose bytes take their meaning from a naked class. The class gives each
 * member an offset and an element type, and the buffer reads and writes numbers by member name
 * through them. The same class info answers type names, casts and function lookups, and its
 * destructor list drives ClearContents. The buffer holds the class info by pointer, so the tests
 * create the class first and it outlives the instance. A recording context takes the place of
 * script execution, so destructor calls can be inspected as plain data.
 */
#include "script/runtime/program/ZUNBufferStructure.h"

#include "ScriptTypeSupport.h"
#include "ScriptValueSupport.h"
#include "script/runtime/object/ZUNMessages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace scripttest;

namespace {

// A naked class: flag (boolean), small (Int8), byte (Uint8), wide (Int32), ratio (Real),
// half (float), name (String, an object slot).
std::unique_ptr<ZUNClassInfo> Record() {
    auto info = MakeClass(u"Record", ZUNClassFlag::Naked);
    // The rebuild comes before the members and gives the class its own cast entry, without which
    // RegisterFunction fails with NoOwnCastEntry. Members are then packed in order without
    // padding: flag at byte 0, small at 1, byte at 2 and wide at 3 to 6. The tests below index
    // data[] by these offsets, so reordering the members breaks them.
    info->RebuildFromBases();
    info->AddMemberVariable(u"flag", NewType(IntegerOf(ZUNIntegerMask::Boolean)));
    info->AddMemberVariable(u"small", NewType(IntegerOf(ZUNIntegerMask::Int8)));
    info->AddMemberVariable(u"byte", NewType(IntegerOf(ZUNIntegerMask::Uint8)));
    info->AddMemberVariable(u"wide", NewType(IntegerOf(ZUNIntegerMask::Int32)));
    info->AddMemberVariable(u"ratio", NewType(new ZUNReal));
    info->AddMemberVariable(u"half", NewType(FloatReal()));
    info->AddMemberVariable(u"name", NewType(new ZUNString));
    return info;
}

} // namespace

TEST(ZUNBufferStructure, MembersThroughTheirElementTypes) {
    auto info = Record();
    ZUNBufferStructure record(info.get());
    ASSERT_EQ(record.size, info->nakedSize);
    // The same bits go into the signed and the unsigned member: 0xFF reads as -1 through Int8 and
    // as 255 through Uint8.
    record.data[1] = 0xFF;
    record.data[2] = 0xFF;
    EXPECT_EQ(record.GetInteger(u"small", 0), -1);
    EXPECT_EQ(record.GetInteger(u"byte", 0), 255);
    // A value too wide for the member keeps its low byte: 300 - 256 = 44.
    record.SetInteger(u"byte", 300);
    EXPECT_EQ(record.data[2], 44);
    // True is stored with all bits set, so writing 1 leaves 0xFF in the byte and reads back as -1,
    // not 1.
    record.SetInteger(u"flag", 1);
    EXPECT_EQ(record.data[0], 0xFF);
    EXPECT_EQ(record.GetInteger(u"flag", 0), -1);
    // A boolean read as a real gives 0.0, not the caller's default of 9.0. This differs from a
    // member that holds no number, where the default comes back.
    EXPECT_EQ(record.GetReal(u"flag", 9.0), 0.0);
    record.SetReal(u"flag", 1.0);
    EXPECT_EQ(record.data[0], 0xFF) << "a boolean refuses a real";
    record.SetReal(u"wide", -2.75);
    EXPECT_EQ(record.GetInteger(u"wide", 0), -2) << "toward zero";
    record.SetReal(u"ratio", 0.25);
    EXPECT_EQ(record.GetReal(u"ratio", 0), 0.25);
    // The integer is converted to the member's floating-point type; its bits are not copied.
    record.SetInteger(u"half", 3);
    EXPECT_EQ(record.GetReal(u"half", 0), 3.0);
    EXPECT_EQ(record.GetInteger(u"name", 77), 77) << "no number";
    EXPECT_EQ(record.GetInteger(u"missing", 78), 78);

    ZUNBufferStructure cut(info.get());
    // Five bytes leave two of wide's four, at offsets 3 and 4. The read must give the default
    // instead of a partial value, and the write must neither happen nor grow the buffer.
    ASSERT_EQ(cut.Resize(5, 0), 0);
    EXPECT_EQ(cut.GetInteger(u"wide", 5), 5) << "a member past the bytes";
    cut.SetInteger(u"wide", 1);
    EXPECT_EQ(cut.size, 5);

    ZUNBuffer* asBuffer = &record;
    // The structure interface is asked for by name from a plain ZUNBuffer pointer, so a caller
    // need not know the concrete class. GetObject leads back to the same buffer.
    auto* access =
        static_cast<ZUNStructureInterface*>(asBuffer->DynamicCast("ZUNStructureInterface"));
    ASSERT_NE(access, nullptr);
    EXPECT_EQ(access->GetObject(), &record);
}

TEST(ZUNBufferStructure, NamesCastsAndCopies) {
    auto info = Record();
    ZUNBufferStructure record(info.get());
    // The class shows through in GetTypeName, while TypeOf and typeCode still report an ordinary
    // Buffer.
    EXPECT_EQ(std::u16string(record.GetTypeName()), u"Record");
    EXPECT_EQ(std::u16string(record.TypeOf()), u"Buffer");
    EXPECT_EQ(record.typeCode, typeBuffer);
    // A cast to the class name returns the object itself, not a copy. The name Buffer is no cast
    // target, although TypeOf reports it.
    EXPECT_EQ(record.CastToType(u"Record"), &record);
    EXPECT_EQ(record.CastToType(u"Buffer"), nullptr);
    ZUNBufferStructure plain;
    EXPECT_EQ(std::u16string(plain.GetTypeName()), u"Buffer");
    // Byte 3 is the first byte of wide and serves as a marker that the contents were copied.
    record.data[3] = 9;
    std::unique_ptr<ZUNObject> copy(record.Duplicate());
    auto* other = static_cast<ZUNBufferStructure*>(copy->DynamicCast("ZUNBufferStructure"));
    ASSERT_NE(other, nullptr);
    // A duplicate shares the class info by pointer but has its own bytes, so the class must
    // outlive the copies too.
    EXPECT_EQ(other->classInfo, info.get());
    EXPECT_EQ(other->size, record.size);
    EXPECT_EQ(other->data[3], 9);
    EXPECT_NE(other->data, record.data);
    int index = 0;
    // Indexing by name is refused even for wide, which exists; members are reached through the
    // typed getters and setters.
    EXPECT_STREQ(record.GetElementIndexByName(&index, u"wide"),
                 ZUNMessage(ZUNMessageId::UndefinedElement));
}

// Both places First's Int32 in bytes 0 to 3 and Second's from byte 4. A function or cast reference
// is given for the part at byte zero and refused for the other.
TEST(ZUNBufferStructure, FunctionsAndCastsOnlyOfThePartsAtByteZero) {
    auto first = MakeClass(u"First", ZUNClassFlag::Naked);
    first->RebuildFromBases();
    first->AddMemberVariable(u"a", NewType(IntegerOf(ZUNIntegerMask::Int32)));
    first->RegisterFunction(FunctionOf(u"f", {}));
    auto second = MakeClass(u"Second", ZUNClassFlag::Naked);
    second->RebuildFromBases();
    second->AddMemberVariable(u"b", NewType(IntegerOf(ZUNIntegerMask::Int32)));
    second->RegisterFunction(FunctionOf(u"g", {}));
    auto both = MakeClass(u"Both", ZUNClassFlag::Naked);
    both->AddBase(ZUN_ACCESS_PUBLIC, first.get());
    both->AddBase(ZUN_ACCESS_PUBLIC, second.get());
    both->RebuildFromBases();
    ZUNBufferStructure instance(both.get());
    ZUNContext context;
    ZUNFunctionReference call{};
    EXPECT_EQ(instance.GetFunctionReferenceByName(&context, &call, u"f"), nullptr);
    EXPECT_EQ(call.cast.object, &instance);
    // g exists but belongs to the part at byte 4, so its message differs from that for the unknown
    // name h.
    EXPECT_STREQ(instance.GetFunctionReferenceByName(&context, &call, u"g"),
                 ZUNMessage(ZUNMessageId::UncallableMemberFunction));
    EXPECT_STREQ(instance.GetFunctionReferenceByName(&context, &call, u"h"),
                 ZUNMessage(ZUNMessageId::UndefinedClassFunction));
    // An index out of range gives the same message as an unknown name.
    EXPECT_STREQ(instance.GetFunctionReference(&context, &call, -1),
                 ZUNMessage(ZUNMessageId::UndefinedClassFunction));
    ZUNCastReference cast{};
    EXPECT_EQ(instance.GetCastReference(&cast, u"First"), nullptr);
    EXPECT_EQ(cast.object, &instance);
    EXPECT_STREQ(instance.GetCastReference(&cast, u"Second"),
                 ZUNMessage(ZUNMessageId::UndefinedCast));
    // Without a class there are no member functions to search, and the two lookups report this
    // with different messages.
    ZUNBufferStructure plain;
    EXPECT_STREQ(plain.GetFunctionReferenceByName(&context, &call, u"f"),
                 ZUNMessage(ZUNMessageId::UndefinedMemberCall));
    int function = 0;
    EXPECT_STREQ(plain.QueryMemberFunction(&context, &function, u"f"),
                 ZUNMessage(ZUNMessageId::BufferStructureFunction));
}

namespace {

// Records each call's address and the byte offset its one argument points at.
class DestructorContext : public ZUNContext {
public:
    // The argument's fields are copied out during the call, so the record does not depend on that
    // argument living on. The cast is unchecked: argument 0 must be a pointer reference. Returning
    // nullptr reports success, which lets the clearing go on to the next destructor.
    const char* CallFunction(std::uint32_t address, EPtrArray* arguments) override {
        auto* self = static_cast<ZUNPointerReference*>(arguments->GetAt(0));
        calls.push_back({address, self->byteOffset, self->referent});
        return nullptr;
    }
    struct Call {
        std::uint32_t address;
        std::int32_t offset;
        ZUNObject* target;
    };
    std::vector<Call> calls;
};

} // namespace

TEST(ZUNBufferStructure, ClearingRunsEachDestructorOnItsOwnPart) {
    auto first = MakeClass(u"First", ZUNClassFlag::Naked);
    first->RebuildFromBases();
    first->AddMemberVariable(u"a", NewType(IntegerOf(ZUNIntegerMask::Int32)));
    ZUNPrototypeInfo destroyFirst = FunctionOf(u"~First", {}, 0);
    first->RegisterFunction(destroyFirst);
    // The entry block's function number is what arrives as the address in CallFunction. Using 7
    // here and 3 below tells the two destructors apart.
    first->GetFunction(0)->entryBlock.function = 7;
    auto both = MakeClass(u"Both", ZUNClassFlag::Naked);
    both->AddBase(ZUN_ACCESS_PUBLIC, first.get());
    both->RebuildFromBases();
    both->AddMemberVariable(u"b", NewType(IntegerOf(ZUNIntegerMask::Int32)));
    both->RegisterFunction(FunctionOf(u"~Both", {}, 0));
    // Index 0 holds the inherited ~First, so the class's own destructor is at index 1.
    both->GetFunction(1)->entryBlock.function = 3;
    // First is the sole base and would start at byte 0. The offset is set to 8 by hand so that the
    // test can see it being taken from the cast entry.
    both->FindCastEntry(u"First")->nakedOffset = 8;
    // The list is filled by hand, derived class before base, because BuildDestructorList keeps a
    // single destructor for a naked class.
    both->destructors.Add(both->GetFunction(1));
    both->destructors.Add(both->GetFunction(0));
    ZUNBufferStructure instance(both.get());
    DestructorContext context;
    instance.ClearContents(&context);
    ASSERT_EQ(context.calls.size(), 2u);
    EXPECT_EQ(context.calls[0].address, 3u);
    EXPECT_EQ(context.calls[0].offset, 0);
    EXPECT_EQ(context.calls[1].address, 7u);
    EXPECT_EQ(context.calls[1].offset, 8) << "the base's part";
    EXPECT_EQ(context.calls[1].target, &instance);
    // After the calls the bytes are gone, and none of the references made for the destructors is
    // still linked to the instance.
    EXPECT_EQ(instance.size, 0);
    EXPECT_EQ(instance.firstReferrer, nullptr);
}
