/*
 * Checks how a structure reads and writes its members as integers, reals and texts, and how it
 * answers casts, function lookups and dumps. A helper builds small dynamic records with one
 * member, v, and the getters read it back, with a default argument that shows up when no value can
 * be had. Tests of static structures build the classes by hand and fill the elements by position,
 * so the elements have to follow the order of the class.
 */
#include "script/runtime/program/ZUNStructure.h"

#include "ScriptTypeSupport.h"
#include "ScriptValueSupport.h"
#include "script/runtime/object/ZUNMessages.h"

#include <gtest/gtest.h>

#include <memory>

using namespace scripttest;

namespace {

// A dynamic record with one member of each kind.
std::unique_ptr<ZUNStructure> Record(ZUNObject* value) {
    auto record = std::make_unique<ZUNStructure>();
    // EXPECT_EQ is needed here, since a failing ASSERT_EQ returns without a value and would not
    // compile in this function.
    EXPECT_EQ(record->AddMember(u"v", value), nullptr);
    return record;
}

std::u16string StringMember(ZUNStructure& record) {
    EWideString text;
    // Getting none back means that the member is absent or has no text form.
    record.GetStringMember(&text, u"v", u"none");
    return Text(text);
}

} // namespace

TEST(ZUNStructureMembers, TextsReadAsNumbers) {
    // Spaces are skipped even between digits, so " -12 3" gives -123. Reading stops at the first
    // character that does not fit: 0x12 gives 0 and 1.5e3 gives 1.5. Without any digit the integer
    // is INT32_MIN, and 4294967297, which is 2^32 + 1, keeps its low 32 bits, 1.
    const struct {
        const char16_t* text;
        std::int32_t integer;
        double real;
    } cases[] = {
        {u" -12 3", -123, -123.0}, {u"0x12", 0, 0.0},
        {u"abc", INT32_MIN, 0.0},  {u"", INT32_MIN, 0.0},
        {u"1.5e3", 1, 1.5},        {u"+7", 7, 7.0},
        {u"-", INT32_MIN, -0.0},   {u"4294967297", 1, 4294967297.0},
        {u"--3", INT32_MIN, 0.0},  {u" 2 . 2 5", 2, 2.25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
        auto record = Record(new ZUNString(c.text));
        // The default 99 must not appear: the member exists and is a text, so even an unreadable
        // one yields the parser's own result.
        EXPECT_EQ(record->GetInteger(u"v", 99), c.integer);
        // Since -0.0 equals 0.0 in this comparison, the row with a lone minus does not fix the
        // sign of the zero.
        EXPECT_EQ(record->GetReal(u"v", 99.0), c.real);
    }
}

TEST(ZUNStructureMembers, NumbersAndTextsOfEachKind) {
    auto real = Record(new ZUNReal(2.5));
    EXPECT_EQ(real->GetInteger(u"v", 0), 2) << "ties to even";
    auto three = Record(new ZUNReal(3.0));
    EXPECT_EQ(StringMember(*three), u"3.");
    // This is 2^32 + 5, or 4294967301: the integer getter cuts it to 5, while the real and text
    // getters keep the full value.
    auto huge = Record(new ZUNInteger(0x100000005LL));
    EXPECT_EQ(huge->GetInteger(u"v", 0), 5) << "the low 32 bits";
    EXPECT_EQ(huge->GetReal(u"v", 0), 4294967301.0);
    EXPECT_EQ(StringMember(*huge), u"4294967301");
    // An array has neither a number nor a text form, so it gives the default just as a missing
    // name does.
    auto array = Record(new ZUNArray);
    EXPECT_EQ(array->GetInteger(u"v", 77), 77);
    EXPECT_EQ(array->GetReal(u"missing", 1.5), 1.5);
    EXPECT_EQ(StringMember(*array), u"none");
}

TEST(ZUNStructureMembers, SettersStoreTheMembersOwnWay) {
    auto byte = Record(new ZUNInteger(0, ZUNIntegerMask::Uint8));
    // The 8-bit mask keeps 300 - 256 = 44.
    byte->SetInteger(u"v", 300);
    EXPECT_EQ(byte->GetInteger(u"v", 0), 44);
    byte->SetReal(u"v", 2.5);
    EXPECT_EQ(byte->GetInteger(u"v", 0), 2);
    // The trailing H marks hexadecimal, so this is 1 * 16 + 15 = 31. Reading a text member with
    // GetInteger is a different path, where 0x12 stops at the x.
    byte->SetStringMember(u"v", u"1FH");
    EXPECT_EQ(byte->GetInteger(u"v", 0), 31) << "the integer reader finds the radix";

    // An existing member keeps its type, so numbers set on it are stored as text.
    auto text = Record(new ZUNString);
    text->SetInteger(u"v", -5);
    EXPECT_EQ(StringMember(*text), u"-5");
    text->SetReal(u"v", 0.25);
    EXPECT_EQ(StringMember(*text), u"0.25");

    auto real = Record(new ZUNReal);
    real->SetStringMember(u"v", u"1.75");
    EXPECT_EQ(real->GetReal(u"v", 0), 1.75);

    ZUNStructure grows;
    grows.SetInteger(u"a", 1);
    grows.SetReal(u"b", 0.5);
    grows.SetStringMember(u"c", u"x");
    EXPECT_EQ(grows.elements.GetCount(), 3u) << "a dynamic record gains the members";
    // For a name not there yet, the setter that was called decides the type of the new member.
    EXPECT_EQ(grows.GetMember(u"b")->typeCode, typeReal);

    auto info = MakeClass(u"Fixed");
    info->RebuildFromBases();
    ZUNStructure fixed(info.get());
    fixed.SetInteger(u"a", 1);
    fixed.SetStringMember(u"a", u"1");
    EXPECT_EQ(fixed.elements.GetCount(), 0u) << "a static one ignores absent names";
}

TEST(ZUNStructureMembers, TheInterfaceIsFoundByName) {
    auto record = Record(new ZUNInteger(8));
    ZUNObject* object = record.get();
    auto* access =
        static_cast<ZUNStructureInterface*>(object->DynamicCast("ZUNStructureInterface"));
    ASSERT_NE(access, nullptr);
    EXPECT_EQ(access->GetObject(), object);
    EXPECT_EQ(access->GetInteger(u"v", 0), 8);
    EXPECT_STREQ(access->GetClassName(), "ZUNStructure");
    EXPECT_TRUE(access->IsKindOf("ZUNArray"));
    // Casting back from the interface must give the address of the record itself, not that of its
    // interface part.
    EXPECT_EQ(access->DynamicCast("ZUNStructure"), static_cast<void*>(record.get()));
    ZUNInteger plain;
    EXPECT_EQ(plain.DynamicCast("ZUNStructureInterface"), nullptr);
}

TEST(ZUNStructureMembers, StaticCastsAndFunctionsComeFromTheClass) {
    auto native = MakeClass(u"Sprite", ZUNClassFlag::Native);
    native->RebuildFromBases();
    native->RegisterFunction(FunctionOf(u"Draw", {}, ZUNFunctionFlag::Native));
    auto base = MakeClass(u"Base");
    base->RebuildFromBases();
    base->AddMemberVariable(u"x", NewType(IntegerOf()));
    base->RegisterFunction(FunctionOf(u"f", {}));
    auto button = MakeClass(u"Button");
    button->AddBase(ZUN_ACCESS_PUBLIC, native.get());
    button->AddBase(ZUN_ACCESS_PUBLIC, base.get());
    button->RebuildFromBases();

    ZUNStructure instance(button.get());
    auto* embedded = new ZUNStructure(native.get());
    // The elements follow the order of the bases: the native Sprite takes index 0 as an object of
    // its own, and Base's x lies directly in the instance at index 1.
    instance.elements.Add(embedded);
    instance.elements.Add(new ZUNInteger(1));
    EXPECT_EQ(instance.CastToType(u"Button"), &instance);
    EXPECT_EQ(instance.CastToType(u"Base"), &instance);
    EXPECT_EQ(instance.CastToType(u"Sprite"), embedded) << "a native part is its member";
    EXPECT_EQ(instance.CastToType(u"Other"), nullptr);

    ZUNCastReference cast{};
    EXPECT_EQ(instance.GetCastReference(&cast, u"Base"), nullptr);
    EXPECT_EQ(cast.object, &instance);
    // Sprite takes up one element and one function index, Draw, so both x and f of Base start at
    // 1.
    EXPECT_EQ(cast.variableBase, 1);
    EXPECT_EQ(cast.functionBase, 1);

    ZUNContext context;
    ZUNFunctionReference call{};
    EXPECT_EQ(instance.GetFunctionReferenceByName(&context, &call, u"Draw"), nullptr);
    // Draw belongs to the native part, so the call has to go to the embedded object, while f below
    // stays with the instance.
    EXPECT_EQ(call.cast.object, embedded);
    EXPECT_EQ(call.cast.variableCount, ZUN_ALL_VARIABLES);
    EXPECT_EQ(instance.GetFunctionReferenceByName(&context, &call, u"f"), nullptr);
    EXPECT_EQ(call.cast.object, &instance);
    EXPECT_EQ(call.kind, functionScript);
    EXPECT_STREQ(instance.GetFunctionReferenceByName(&context, &call, u"g"),
                 ZUNMessage(ZUNMessageId::UndefinedClassFunction));
    // Index 5 lies past the functions Button inherits, Draw and f.
    EXPECT_STREQ(instance.GetFunctionReference(&context, &call, 5),
                 ZUNMessage(ZUNMessageId::UndefinedClassFunction));
}

TEST(ZUNStructureMembers, DumpText) {
    ZUNContext context;
    ZUNStructure outer;
    auto* inner = new ZUNStructure;
    inner->AddMember(u"n", new ZUNInteger(3));
    outer.AddMember(u"name", new ZUNString(u"ab"));
    outer.AddMember(u"inner", inner);
    // A member can be null; it still counts and the dump shows it as nothing.
    outer.AddMember(u"gone", nullptr);
    // Each nesting level adds a tab. The inner record has no type name, which leaves the gap
    // between its two colons, and no line break follows the last member.
    EXPECT_EQ(Dump(outer, &context), "要素数 = 3\r\n"
                                     "\t[0] \"name\" : String : length = 2, \"ab\"\r\n"
                                     "\t[1] \"inner\" :  : 要素数 = 1\r\n"
                                     "\t\t[0] \"n\" : Integer : 3\r\n"
                                     "\t[2] \"gone\" : <nothing>");
}
