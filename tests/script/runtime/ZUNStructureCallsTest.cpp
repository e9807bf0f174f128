/*
 * Exercises how script structures reach functions held in an execution image: operators,
 * comparisons, member functions found by name, and destructors run when contents are cleared. The
 * fixture registers functions of a Point type and passes in a context that records calls instead
 * of running script code. A test sets what the function does, returns or fails with, then checks
 * the message, the stack and the recorded arguments. Later tests cover class objects bound to an
 * image by name, and the context an image makes for itself, which is separate from the one a
 * caller passes in.
 */
#include "script/runtime/program/ZUNStructure.h"

#include "ScriptValueSupport.h"
#include "script/runtime/program/ZUNClassInfo.h"
#include "script/runtime/program/ZUNClassInfoObject.h"
#include "script/runtime/program/ZUNExecutionImage.h"
#include "script/runtime/program/ZUNInstructionSet.h"
#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/values/ZUNString.h"
#include "script/runtime/object/ZUNScriptEngine.h"
#include "script/runtime/machine/ZUNEnvironment.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace scripttest;

namespace {

// A context whose calls record their arguments and return what the test says, the way a
// script function leaves its result in place of the return position.
class RecordingContext : public ZUNContext {
public:
    // The order matters: arguments are described first, then the return position is popped, then
    // the body runs, and only then is a result pushed. A failure returns before the push and so
    // leaves no result behind.
    const char* CallFunction(std::uint32_t address, EPtrArray* arguments) override {
        called = address;
        shapes.clear();
        for (unsigned i = 0; i < arguments->GetCount(); ++i)
            shapes.push_back(Shape(static_cast<ZUNObject*>(arguments->GetAt(i))));
        // The position must be a ZUNInteger, because the cast is unchecked. The flag has to be off
        // where no position was pushed, or the pop would take something that is not one.
        if (takesReturnPosition) {
            std::unique_ptr<ZUNObject> position(stack.PopObject());
            returnPosition = static_cast<ZUNInteger*>(position.get())->value;
        }
        if (body)
            body(*arguments);
        if (failure)
            return failure;
        PushResult(returned ? returned() : nullptr);
        return nullptr;
    }

    // "R>T" for a Reference to T (R> for none), "I=n" for an Integer n.
    static std::string Shape(ZUNObject* object) {
        // Whatever is not an Integer is treated as a Reference without a check, so arguments of
        // another kind must not get here.
        if (object->typeCode == typeInteger)
            return "I=" + std::to_string(static_cast<ZUNInteger*>(object)->value);
        ZUNObject* target = static_cast<ZUNReference*>(object)->referent;
        return "R>" + (target ? EString(target->GetTypeName()).GetBuffer() : std::string());
    }

    // Stays 0 until a call happens. The fixture registers nothing at address 0, so a test can read
    // 0 as no call at all.
    std::uint32_t called = 0;
    std::vector<std::string> shapes;
    std::int64_t returnPosition = 0;
    // Operator calls push a return position for the function to take; destructors do not.
    bool takesReturnPosition = true;
    // Runs while the argument array is still alive, so it can write through the references in it.
    std::function<void(EPtrArray&)> body;
    // Makes a new object for each call, because the caller takes the result off the stack. When
    // empty, null is pushed instead.
    std::function<ZUNObject*()> returned;
    const char* failure = nullptr;
};

class ZUNStructureCalls : public ::testing::Test {
protected:
    void SetUp() override {
        image.InitSegments();
        // Only addresses 1 and 4 hold opEnter. The operator tests can still use 2 and 3, since the
        // recording context never executes the code; CallMemberFunction does check the byte.
        const std::uint8_t code[] = {0, opEnter, 0, 0, opEnter};
        ASSERT_EQ(image.SetCode(code, sizeof code), 0);
        for (const auto& [name, address] : {std::pair{u"Point::@Move", 1u},
                                            {u"Point::@UnaryOperate", 2u},
                                            {u"Point::@Operate", 3u},
                                            {u"Point::@Compare", 4u},
                                            {u"Point::Length", 4u}})
            ASSERT_EQ(image.AddFunction(name, address, 0), nullptr);
        context.image = &image;
        context.position = 40;
        point.typeName = u"Point";
    }
    void TearDown() override { context.stack.DeleteAll(); }

    // Declared before the context, and therefore destroyed after it, because the context keeps a
    // pointer to it.
    ZUNExecutionImage image;
    RecordingContext context;
    ZUNStructure point;
};

} // namespace

TEST_F(ZUNStructureCalls, OperatorsCallTheTypesFunctionsWithTheirArguments) {
    // The structure itself comes first as a reference, and operands are passed as references too,
    // while operator codes are plain Integers. Compare puts a reference to an Integer for its
    // result ahead of the code: in the last row I=2 is compareLess, and the bare R> is the null
    // operand.
    const struct {
        std::function<const char*()> run;
        std::uint32_t address;
        std::vector<std::string> shapes;
    } cases[] = {
        {[&] { return point.Move(&context, new ZUNInteger(7)); }, 1, {"R>Point", "R>Integer"}},
        {[&] { return point.UnaryOperate(&context, unaryNegate); }, 2, {"R>Point", "I=1"}},
        {[&] { return point.Operate(&context, binaryAdd, new ZUNInteger(2)); },
         3,
         {"R>Point", "I=0", "R>Integer"}},
        {[&] {
             int result = 0;
             return point.Compare(&context, &result, compareLess, nullptr);
         },
         4,
         {"R>Point", "R>Integer", "I=2", "R>"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        // Integer 0 is the answer for success; a non-zero one would make the call return a
        // message.
        context.returned = [] { return new ZUNInteger(0); };
        EXPECT_EQ(c.run(), nullptr);
        EXPECT_EQ(context.called, c.address);
        EXPECT_EQ(context.shapes, c.shapes);
        // The fixture's position 40 arrives negated for operators, whereas CallMemberFunction
        // pushes it as plain 40.
        EXPECT_EQ(context.returnPosition, -40);
        EXPECT_EQ(context.state, ZUN_STATE_RUNNING);
        EXPECT_EQ(context.stack.elements.GetCount(), 0u) << "the returned value is taken off";
    }
}

TEST_F(ZUNStructureCalls, WhatTheFunctionReturnsDecides) {
    // A non-zero Integer means that the overload refused, and Operate then answers with a fixed
    // message.
    context.returned = [] { return new ZUNInteger(1); };
    // This is a local object, so a failing Operate that deleted its operand would free memory that
    // never came from new.
    ZUNInteger kept(5);
    EXPECT_STREQ(point.Operate(&context, binaryAdd, &kept),
                 ZUNMessage(ZUNMessageId::OperateOverloadFailed))
        << "the operand stays the caller's";
    // A returned text is itself the error message and comes back as narrow characters.
    context.returned = [] { return new ZUNString(u"範囲外です"); };
    EXPECT_STREQ(point.UnaryOperate(&context, unaryNot), "範囲外です");
    context.returned = [] { return new ZUNString(u""); };
    EXPECT_EQ(point.UnaryOperate(&context, unaryNot), nullptr) << "an empty text is success";
    // With a failure set, CallFunction pushes no result, so its message has to come through
    // unchanged rather than be read from a returned object.
    context.returned = nullptr;
    context.failure = "failed inside";
    EXPECT_STREQ(point.UnaryOperate(&context, unaryNot), "failed inside");
    context.stack.DeleteAll();
}

TEST_F(ZUNStructureCalls, CompareWritesWhatTheFunctionLeftInItsResult) {
    context.body = [](EPtrArray& arguments) {
        // Argument 0 is the structure and argument 1 refers to the result Integer. The returned 0
        // only reports success, so the -1 checked below can come from nowhere but this write.
        auto* result = static_cast<ZUNReference*>(arguments.GetAt(1))->referent;
        static_cast<ZUNInteger*>(result)->value = -1;
    };
    context.returned = [] { return new ZUNInteger(0); };
    int result = 0;
    ZUNInteger operand(3);
    EXPECT_EQ(point.Compare(&context, &result, compareEqual, &operand), nullptr);
    EXPECT_EQ(result, -1);
    // A reference left over here would still point at this local after the test ends.
    EXPECT_EQ(operand.firstReferrer, nullptr) << "the argument references are gone";
}

TEST_F(ZUNStructureCalls, WithoutAFunctionTheFallbacksAnswer) {
    // The image has no function under the name Plain, so the lookup fails and the fixed messages
    // answer.
    ZUNStructure plain;
    plain.typeName = u"Plain";
    EXPECT_STREQ(plain.UnaryOperate(&context, unaryNot),
                 ZUNMessage(ZUNMessageId::StructureOperation));
    int result = 0;
    EXPECT_STREQ(plain.Compare(&context, &result, compareEqual, &point),
                 ZUNMessage(ZUNMessageId::StructureComparison));
    // The name matches the registered Point::@UnaryOperate, so a lookup by name would succeed;
    // being built from a class is what prevents the call. The info is declared first so that it
    // outlives the structure using it.
    ZUNClassInfo info;
    info.fullName = u"Point";
    ZUNStructure fixed(&info);
    EXPECT_STREQ(fixed.UnaryOperate(&context, unaryNot),
                 ZUNMessage(ZUNMessageId::StructureOperation))
        << "a static structure calls no operator function";
    EXPECT_EQ(context.called, 0u);
}

TEST_F(ZUNStructureCalls, MemberFunctionsByName) {
    // The lookup joins type name and member name: Length on a Point finds Point::Length at address
    // 4, while Point::Area has no entry.
    int function = 0;
    EXPECT_EQ(point.QueryMemberFunction(&context, &function, u"Length"), nullptr);
    EXPECT_EQ(function, 4);
    EXPECT_STREQ(point.QueryMemberFunction(&context, &function, u"Area"),
                 ZUNMessage(ZUNMessageId::StructureFunction));
    ZUNFunctionReference call{};
    EXPECT_EQ(point.GetFunctionReferenceByName(&context, &call, u"Length"), nullptr);
    EXPECT_EQ(call.kind, functionScript);
    EXPECT_EQ(call.cast.object, &point);
    EXPECT_EQ(call.function, 4);

    // Child::Length is not registered, so the search goes on into the member called parent, whose
    // type Point has the function. The cast must then name that part and not the child.
    ZUNStructure child;
    child.typeName = u"Child";
    auto* parent = new ZUNStructure;
    parent->typeName = u"Point";
    child.AddMember(u"parent", parent);
    EXPECT_EQ(child.GetFunctionReferenceByName(&context, &call, u"Length"), nullptr);
    EXPECT_EQ(call.cast.object, parent) << "the inherited part answers";
}

TEST_F(ZUNStructureCalls, CallingAMemberFunctionNeedsAnEntryAtTheAddress) {
    // Address 4 holds opEnter, so the call is accepted. It only moves the position and pushes the
    // old one; running the function is left to the context.
    EXPECT_EQ(point.CallMemberFunction(&context, 4, nullptr), nullptr);
    EXPECT_EQ(context.position, 4u);
    std::unique_ptr<ZUNObject> pushed(context.stack.PopObject());
    EXPECT_EQ(static_cast<ZUNInteger*>(pushed.get())->value, 40) << "the return position";
    // Address 2 holds a zero byte, 5 is one past the five bytes of code, and -1 becomes the
    // largest unsigned position.
    for (int address : {2, 5, -1}) {
        context.position = 7;
        EXPECT_STREQ(point.CallMemberFunction(&context, address, nullptr),
                     ZUNMessage(ZUNMessageId::InvalidFunctionEntry));
        EXPECT_EQ(context.position, static_cast<std::uint32_t>(address))
            << "moved before the check";
        // The old position is pushed even when the entry is refused, so a caller that carries on
        // after the message has to take it off.
        std::unique_ptr<ZUNObject> returnPosition(context.stack.PopObject());
        ASSERT_NE(returnPosition, nullptr);
        EXPECT_EQ(static_cast<ZUNInteger*>(returnPosition.get())->value, 7);
    }
}

TEST(ZUNClassInfoObject, BoundToTheImagesClassOfItsName) {
    ZUNExecutionImage image;
    auto* info = new ZUNClassInfo;
    info->fullName = u"Shape";
    info->RebuildFromBases();
    info->AddMemberVariable(u"sides", new ZUNTypeInfo);
    ASSERT_EQ(image.AddClassInfo(info), 0);
    ZUNExecutionImage::ZUNClassInfoObject bound(&image, u"Shape");
    EXPECT_EQ(bound.classInfo, info);
    EXPECT_EQ(std::u16string(bound.GetTypeName()), u"Shape");
    EXPECT_STREQ(bound.GetClassName(), "ZUNExecutionImage::ZUNClassInfoObject");
    EXPECT_NE(bound.DynamicCast("ZUNStructure"), nullptr);
    EXPECT_NE(bound.DynamicCast("ZUNStructureInterface"), nullptr);
    // Values are matched to names by position: the 3 lands at index 0, the slot the class gives to
    // sides, which lets GetMember find it in the copy.
    bound.elements.Add(new ZUNInteger(3));
    std::unique_ptr<ZUNObject> copy(bound.Duplicate());
    // The cast is chosen by the string, so the type in static_cast has to be the one the string
    // names.
    auto* same = static_cast<ZUNExecutionImage::ZUNClassInfoObject*>(
        copy->DynamicCast("ZUNExecutionImage::ZUNClassInfoObject"));
    ASSERT_NE(same, nullptr);
    EXPECT_EQ(same->classInfo, info);
    EXPECT_EQ(static_cast<ZUNInteger*>(same->GetMember(u"sides"))->value, 3);

    // No class of this name is in the image, so the object keeps just the name and takes members
    // dynamically.
    ZUNExecutionImage::ZUNClassInfoObject unbound(&image, u"Missing");
    EXPECT_EQ(unbound.classInfo, nullptr);
    ASSERT_EQ(unbound.AddMember(u"x", new ZUNInteger(1)), nullptr);
    std::unique_ptr<ZUNObject> unboundCopy(unbound.Duplicate());
    EXPECT_EQ(std::u16string(unboundCopy->GetTypeName()), u"Missing");
    EXPECT_NE(static_cast<ZUNStructure*>(unboundCopy->DynamicCast("ZUNStructure"))->GetMember(u"x"),
              nullptr)
        << "the member names come along without a class";
}

TEST_F(ZUNStructureCalls, ClearingAStaticStructureRunsItsDestructorsInOrder) {
    ZUNClassInfo base;
    base.name = base.fullName = u"Base";
    base.RebuildFromBases();
    ZUNPrototypeInfo destroyBase;
    destroyBase.SetName(u"~Base");
    ASSERT_EQ(base.RegisterFunction(destroyBase), nullptr);
    base.GetFunction(0)->entryBlock.function = 3;
    ZUNClassInfo derived;
    derived.name = derived.fullName = u"Derived";
    derived.AddBase(ZUN_ACCESS_PUBLIC, &base);
    derived.RebuildFromBases();
    ZUNPrototypeInfo destroyDerived;
    destroyDerived.SetName(u"~Derived");
    ASSERT_EQ(derived.RegisterFunction(destroyDerived), nullptr);
    // Inherited functions come first, so ~Base is index 0 and ~Derived is index 1. The addresses 1
    // and 3 serve here as marks by which the recorded calls can be told apart.
    derived.GetFunction(1)->entryBlock.function = 1;
    derived.BuildDestructorList();

    ZUNStructure instance(&derived);
    instance.elements.Add(new ZUNInteger(1));
    std::vector<std::uint32_t> order;
    // The destructors run on the image's own context, not on the one that clears.
    auto* own = new RecordingContext;
    own->image = &image;
    image.ownContext = own;
    own->takesReturnPosition = false;
    own->body = [&](EPtrArray& arguments) {
        // CallFunction stores the address before it runs the body, so this is the destructor being
        // called now.
        order.push_back(own->called);
        EXPECT_EQ(static_cast<ZUNReference*>(arguments.GetAt(0))->referent, &instance);
    };
    instance.ClearContents(&context);
    // ~Derived at 1 runs before ~Base at 3, so a derived destructor still finds its base part
    // undestroyed.
    EXPECT_EQ(order, (std::vector<std::uint32_t>{1, 3}));
    EXPECT_EQ(context.called, 0u);
    EXPECT_EQ(instance.elements.GetCount(), 0u);
    EXPECT_EQ(instance.firstReferrer, nullptr);
}

// Made once, on this image, with the host environment of the process's global context; a
// cleared image makes a new one.
TEST_F(ZUNStructureCalls, TheImagesOwnContext) {
    ZUNEnvironment environment;
    RecordingContext global;
    global.environment = &environment;
    ZUNContext* before = GetGlobalContext();
    // The image copies the environment from the global context when GetContext first makes its
    // own, so the swap must surround that call. The former context is put back before the
    // assertion, because a failing ASSERT_NE returns at once and would leave the global pointer on
    // a destroyed local.
    SetGlobalContext(&global);
    auto* own = static_cast<ZUNContext*>(image.GetContext());
    SetGlobalContext(before);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(image.GetContext(), own);
    EXPECT_EQ(own->image, &image);
    EXPECT_EQ(own->environment, &environment);
    EXPECT_NE(own->stackSegment, 0u);
    // A context that lays the segments out again takes the own stack's segment away.
    image.InitSegments();
    // The same context is reused and its stack is put back into the segment table, so this call
    // has to come before the table is read.
    EXPECT_EQ(image.GetContext(), own);
    EXPECT_EQ(image.segments[SegmentOfAddress(own->stackSegment)], &own->stack.elements);
    image.Clear();
    EXPECT_EQ(image.ownContext, nullptr);
}
