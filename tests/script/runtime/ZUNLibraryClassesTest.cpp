/*
 * Exercises how script objects are made, by class name and by class record, and how an image's
 * native functions get their indices. The fixture builds the member name tables once for the
 * suite; a test then adds hand-made class records to the image of its script and asks the script's
 * context to create objects or to initialize. Library classes and the extended factory are
 * registered through free functions, outside the fixture, so a test that sets them has to clear
 * them before it ends.
 */
#include "script/runtime/environment/LibraryEnvironment.h"
#include "script/runtime/values/ZUNBuffer.h"
#include "script/runtime/program/ZUNBufferStructure.h"
#include "script/runtime/environment/ZUNLibraryClasses.h"
#include "script/runtime/object/ZUNMachineMessages.h"
#include "script/runtime/program/ZUNStructure.h"
#include "tests/script/ScriptAssembler.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using scripttest::AssembledScript;
using scripttest::Narrow;

std::string Text(const char* message) {
    return message ? message : "(null)";
}

// Stands in for a library class the script library registers.
class TestWindow : public ZUNString {
public:
    TestWindow() : ZUNString(u"window") {}
    const char16_t* GetTypeName() const override { return u"Window"; }
};

ZUNObject* NewTestWindow(ZUNContext*) {
    return new TestWindow;
}

// The object made for Gadget is a plain ZUNString, which is why the test expects the type name
// String for it. Null means the factory does not know the name.
ZUNObject* MakeGadget(ZUNContext*, const char16_t* name) {
    return std::u16string_view(name) == u"Gadget" ? new ZUNString(u"gadget") : nullptr;
}

class Factory : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(BuildMemberNameTables(g_MemberNameRegistry), 0); }

    // A class of the image with these flags; its members are Integers of the values.
    ZUNClassInfo* AddClass(const char16_t* name, std::uint32_t flags,
                           std::initializer_list<std::int64_t> members = {}) {
        // The record goes to the image as a raw pointer, and callers go on changing it through the
        // returned pointer: bases, a naked size and functions are added after this call.
        auto* info = new ZUNClassInfo;
        info->name = name;
        info->fullName = name;
        info->flags = flags;
        for (std::int64_t value : members) {
            auto* type = new ZUNTypeInfo;
            type->prototype = new ZUNInteger(value);
            info->memberTypes.Add(type);
        }
        script.image.AddClassInfo(info);
        return info;
    }

    AssembledScript script;
};

TEST_F(Factory, CreateObjectFindsLibraryAndImageClassesByName) {
    ASSERT_EQ(script.Load("obj.return 1"), "");
    ASSERT_TRUE(RegisterLibraryClass(u"Window", &NewTestWindow));
    RegisterExtendedObjectFactory(&MakeGadget);
    AddClass(u"Point", 0, {3, 4});
    struct Case {
        const char16_t* name;
        const char* typeName;
    };
    // Two names differ from the registered ones in case alone: buffer has to find Buffer and
    // window has to find Window. Gadget is neither a registered library class nor a class added to
    // the image, so the answer has to come from MakeGadget.
    const Case cases[] = {
        {u"buffer", "Buffer"}, {u"Global", "Global"}, {u"window", "Window"},
        {u"Point", "Point"},   {u"Gadget", "String"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.name));
        std::int32_t constructor = 0;
        std::unique_ptr<ZUNObject> object(
            script.context.CreateObject(typeObject, c.name, &constructor));
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(Narrow(object->GetTypeName()), c.typeName);
        EXPECT_EQ(constructor, ZUN_NO_CONSTRUCTOR);
    }
    // Registering null takes the class and the factory out again. The registrations outlive the
    // fixture, so without this they would reach the tests that follow.
    RegisterLibraryClass(u"Window", nullptr);
    RegisterExtendedObjectFactory(nullptr);
    EXPECT_EQ(script.context.CreateObject(typeObject, u"Window", nullptr), nullptr)
        << "a library class nobody registered is absent";
    EXPECT_FALSE(RegisterLibraryClass(u"Widget", &NewTestWindow)) << "not a row of the table";
}

TEST_F(Factory, ClassObjectsTakeTheFormOfTheirClass) {
    // An enumeration takes its integer width from its base: Colour with base Int8 becomes an
    // integer with the Int8 mask, while Bare, which has no base, becomes a reference.
    ZUNClassInfo* base = AddClass(u"Int8", 0);
    ZUNClassInfo* enumeration = AddClass(u"Colour", ZUNClassFlag::Enumeration);
    enumeration->bases.Add(new ZUNClassBase{ZUN_ACCESS_PUBLIC, base});
    ZUNClassInfo* bare = AddClass(u"Bare", ZUNClassFlag::Enumeration);
    ZUNClassInfo* native = AddClass(u"Buffer", ZUNClassFlag::Native);
    ZUNClassInfo* naked = AddClass(u"Bytes", ZUNClassFlag::Naked);
    naked->nakedSize = 12;
    ZUNClassInfo* structure = AddClass(u"Pair", 0, {5, 6});
    ZUNClassInfo* refused = AddClass(u"Refused", 0x00000004);

    std::unique_ptr<ZUNObject> made(script.context.CreateClassObject(enumeration));
    ASSERT_NE(made, nullptr);
    ASSERT_EQ(made->typeCode, typeInteger);
    EXPECT_EQ(static_cast<ZUNInteger*>(made.get())->mask, ZUNIntegerMask::Int8);
    made.reset(script.context.CreateClassObject(bare));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->typeCode, typeReference);
    made.reset(script.context.CreateClassObject(native));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(Narrow(made->GetTypeName()), "Buffer");
    made.reset(script.context.CreateClassObject(naked));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(static_cast<ZUNBufferStructure*>(made.get())->size, 12);
    made.reset(script.context.CreateClassObject(structure));
    ASSERT_NE(made, nullptr);
    auto* pair = static_cast<ZUNStructure*>(made.get());
    ASSERT_EQ(pair->elements.GetCount(), 2u);
    // The element at index 1 starts with the value of its member's prototype, so {5, 6} gives 6
    // here.
    EXPECT_EQ(static_cast<ZUNInteger*>(pair->elements.GetAt(1))->value, 6);
    EXPECT_EQ(script.context.CreateClassObject(refused), nullptr);
}

// The native functions of a class are bound to the member indices of a sample object.
TEST_F(Factory, InitializeBindsNativeFunctionsToMemberIndices) {
    ASSERT_EQ(script.Load("obj.return 1"), "");
    ZUNClassInfo* info = AddClass(u"Text", 0);
    auto* function = new ZUNFunctionInfo;
    function->name = u"GetLength";
    function->definingClass = u"String";
    function->flags = ZUNFunctionFlag::Native;
    // Starts as a script function so that the change to functionNative can be seen after
    // Initialize.
    function->entryBlock.kind = functionScript;
    info->memberFunctions.Add(function);
    ASSERT_EQ(Text(script.context.Initialize(&script.image, true)), "(null)");
    // The function sits in class Text but names String as its defining class, so the index to
    // expect is the one a ZUNString gives for GetLength.
    int expected = -1;
    ZUNString probe(u"");
    probe.QueryMemberFunction(nullptr, &expected, u"GetLength");
    EXPECT_EQ(function->entryBlock.kind, functionNative);
    EXPECT_EQ(function->entryBlock.function, expected);

    function->name = u"Missing";
    EXPECT_EQ(Text(script.context.Initialize(&script.image, true)),
              std::string("Missing") + ZUNMachineText::NativeFunctionNotFound);
    // The function is still called Missing here, yet the message names Nowhere: the defining class
    // is looked up before the function in it.
    function->definingClass = u"Nowhere";
    EXPECT_EQ(Text(script.context.Initialize(&script.image, true)),
              std::string("Nowhere") + ZUNMachineText::ClassNotInitialized);
}

} // namespace
