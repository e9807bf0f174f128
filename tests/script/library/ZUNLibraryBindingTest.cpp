// The binding every library class follows, on the Gauge family: member indices in both
// layouts, argument checks that change nothing, the interface block, the casts and the
// factory as scripts reach it.
#include "LibraryTestSupport.h"
#include "script/library/ZUNLibraryCasts.h"
#include "script/runtime/values/ZUNBuffer.h"
#include "script/runtime/values/ZUNGlobal.h"
#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/environment/ZUNLibraryClasses.h"
#include "script/runtime/values/ZUNReference.h"
#include "script/runtime/values/ZUNString.h"
#include "script/runtime/program/ZUNStructure.h"

#include <vector>

namespace librarytest {
namespace {

// The called object, then the arguments, which the list owns.
class Arguments {
public:
    Arguments(ZUNObject* self, const std::vector<ZUNObject*>& rest) {
        // Slot 0 is the called object, which the caller keeps; handlers count their arguments from
        // 1.
        list.Add(self);
        for (ZUNObject* object : rest)
            list.Add(object);
    }
    ~Arguments() {
        // Starts at 1 so that the called object, often a local of the test, is not deleted.
        for (unsigned i = 1; i < list.GetCount(); ++i)
            delete static_cast<ZUNObject*>(list.GetAt(i));
    }
    EPtrArray list;
};

class BindingTest : public LibraryTest {
protected:
    // The member's index by name; -1 with the query's message in `message`.
    int Index(ZUNObject& object, const char16_t* name, std::string* message = nullptr) {
        // -7 is neither a valid index nor the -1 of a failure, so a query that reports success
        // without setting the index shows up.
        int index = -7;
        const char* error = object.QueryMemberFunction(&context, &index, name);
        if (message)
            *message = error ? error : "";
        return error ? -1 : index;
    }

    // Calls by index; the message, empty on success, and the one pushed Integer in *pushed.
    std::string Call(ZUNObject& object, int index, const std::vector<ZUNObject*>& rest,
                     std::int64_t* pushed = nullptr) {
        // Takes over the argument objects and deletes them when this call returns, so the same
        // objects can be passed to Call only once.
        Arguments arguments(&object, rest);
        // The stack's height before the call tells how many results the handler pushed, whatever
        // was there already.
        const unsigned before = context.stack.elements.GetCount();
        const char* error = object.CallMemberFunction(&context, index, &arguments.list);
        const unsigned added = context.stack.elements.GetCount() - before;
        EXPECT_EQ(added, error ? 0u : 1u) << "a handler pushes one result, or none on failure";
        if (added) {
            auto* top = static_cast<ZUNObject*>(context.stack.elements.GetAt(before));
            if (pushed)
                *pushed = compilertest::IntegerValue(top);
            // The value has been read by now, so the result can be taken off the stack and given
            // back to the context. The stack ends at its old height, ready for the next call.
            context.stack.elements.SetSize(before);
            context.ReleaseObject(top);
        }
        return error ? error : "";
    }

    // Hides the context pointer that LibraryTest has under the same name: Index and Call use this
    // one, while Run creates and uses the other.
    ZUNContext context;
};

const std::string kCount = ZUNMessage(ZUNMessageId::ArgumentCount);
const std::string kUnknown = ZUNMessage(ZUNMessageId::UnknownMemberFunction);
const std::string kInvalid = ZUNMessage(ZUNMessageId::InvalidMemberCalled);
const std::string kCalling = ZUNMessage(ZUNMessageId::InvalidMemberCalling);
const std::string kWrongInteger = ZUNMessage(ZUNMessageId::IntegerArgument);

// Compiled programs store these indices: they must never move.
TEST_F(BindingTest, IndicesOfBothLayoutsStayWhereProgramsStoredThem) {
    Gauge gauge;
    Meter meter;
    Dial dial;
    // Scale is 4 Gauge members + 1 = 5 in a Meter, and SetLabel is 2 Dial members + 3 = 5 in a
    // Dial.
    struct Case {
        ZUNObject* object;
        const char16_t* name;
        int index;
    } const cases[] = {
        {&gauge, u"Play", 0},     {&gauge, u"SetLabel", 3}, {&meter, u"Play", 0},
        {&meter, u"SetLabel", 3}, {&meter, u"GetInfo", 4},  {&meter, u"Scale", 5},
        {&dial, u"GetInfo", 0},   {&dial, u"Turn", 1},      {&dial, u"Play", 2},
        {&dial, u"SetLabel", 5},
    };
    for (const Case& c : cases) {
        // Narrows the name one character at a time, which works because these names are ASCII.
        SCOPED_TRACE(std::string(c.object->GetClassName()) + " " +
                     std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
        EXPECT_EQ(Index(*c.object, c.name), c.index);
    }
}

TEST_F(BindingTest, MemberCallsFollowTheTable) {
    Gauge gauge;
    Meter meter;
    Dial dial;
    // The rows share these three objects, so their order counts. The gauge goes 5, 6, 7, and the
    // meter 10 * 2 + 1 = 21, then 22; failing rows in between must leave the level alone.
    meter.level = 10;
    // The argument objects are made with the table but freed by Call, one row at a time, so no row
    // may be run twice.
    struct Case {
        const char* what;
        ZUNObject* object;
        int index;
        std::vector<ZUNObject*> arguments;
        std::string message;
        std::int64_t pushed;
    } const cases[] = {
        {"all arguments", &gauge, 0, {new ZUNInteger(5)}, "", 5},
        {"an absent argument takes its default", &gauge, 0, {}, "", 6},
        {"a reference to nothing takes its default", &gauge, 0, {new ZUNReference}, "", 7},
        {"an argument too many", &gauge, 0, {new ZUNInteger(1), new ZUNInteger(2)}, kCount, 0},
        {"one argument short", &gauge, 1, {}, kCount, 0},
        {"an object that is no number", &gauge, 1, {new Gauge}, kWrongInteger, 0},
        {"index -1", &gauge, -1, {}, kInvalid, 0},
        {"index = count", &gauge, 4, {}, kInvalid, 0},
        {"the own GetInfo hides the base's (base first)", &meter, 4, {}, "", 2},
        {"the base's GetInfo by its index", &meter, 2, {}, "", 1},
        {"an own member, base first", &meter, 5, {new ZUNInteger(2), new ZUNInteger(1)}, "", 21},
        {"a base member, base first", &meter, 0, {}, "", 22},
        {"index -1, base first", &meter, -1, {}, kInvalid, 0},
        {"index = count, base first", &meter, 6, {}, kCalling, 0},
        {"the own GetInfo hides the base's (own first)", &dial, 0, {}, "", 3},
        {"the base's GetInfo by its index", &dial, 4, {}, "", 1},
        {"a base member, own first", &dial, 2, {new ZUNInteger(4)}, "", 4},
        {"index -1, own first", &dial, -1, {}, kCalling, 0},
        {"index = count, own first", &dial, 6, {}, kInvalid, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::int64_t pushed = 0;
        EXPECT_EQ(Call(*c.object, c.index, c.arguments, &pushed), c.message);
        if (c.message.empty()) {
            EXPECT_EQ(pushed, c.pushed);
        }
    }
}

TEST_F(BindingTest, BadArgumentsLeaveTheObjectUnchanged) {
    // In a Meter, index 1 is SetLevel, 3 is SetLabel and 5 is Scale.
    Meter meter;
    meter.level = 9;
    meter.label = u"kept";
    EXPECT_EQ(Call(meter, 1, {}), kCount);
    EXPECT_EQ(Call(meter, 1, {new Gauge}), kWrongInteger);
    EXPECT_EQ(Call(meter, 5, {new Gauge}), ZUNMessage(ZUNMessageId::RealArgument));
    // The factor 2 is good and is read first; the bad offset must still keep it out of scale,
    // which is checked below as 1.0.
    EXPECT_EQ(Call(meter, 5, {new ZUNInteger(2), new Gauge}), kWrongInteger);
    EXPECT_EQ(Call(meter, 3, {new ZUNString(u"a"), new ZUNString(u"b")}), kCount);
    EXPECT_EQ(meter.level, 9);
    EXPECT_EQ(meter.scale, 1.0);
    EXPECT_EQ(meter.label, u"kept");
    // This call succeeds and replaces the label, so the check above did not pass merely because
    // SetLabel has no effect.
    EXPECT_EQ(Call(meter, 3, {new ZUNReference}), "");
    EXPECT_EQ(meter.label, u"none") << "a reference to nothing gives the default text";
}

TEST_F(BindingTest, MemberNamesCountCaseAndUnknownNamesAnswerTheClassText) {
    Gauge gauge;
    Meter meter;
    Dial dial;
    std::string message;
    EXPECT_EQ(Index(gauge, u"Play"), 0);
    EXPECT_EQ(Index(gauge, u"play", &message), -1);
    EXPECT_EQ(message, kUnknown);
    EXPECT_EQ(Index(meter, u"play", &message), -1);
    EXPECT_EQ(message, kCalling) << "base first answers its own text";
    EXPECT_EQ(Index(dial, u"play", &message), -1);
    EXPECT_EQ(message, kUnknown) << "own first answers the base's text";
}

TEST_F(BindingTest, TheInterfaceTableIsMadeOnceAndFreedWithTheObject) {
    auto* meter = new Meter;
    meter->level = 12;
    // Meter has no GetInterface of its own, so the Gauge's override answers here.
    auto* table = static_cast<ZUN_GAUGE_INTERFACE*>(meter->GetInterface(u"zun_gauge_interface"));
    ASSERT_NE(table, nullptr) << "interface names ignore ASCII case";
    // A second request gives the same block, so a caller may keep the pointer for as long as the
    // object lives.
    EXPECT_EQ(meter->GetInterface(u"ZUN_GAUGE_INTERFACE"), table);
    EXPECT_EQ(GetLibraryTableOwner<Gauge>(table), meter);
    EXPECT_EQ(table->GetLevel(table), 12);
    // The table works on the object itself and not on a copy: the level written through it is seen
    // in the member.
    table->SetLevel(table, 4);
    EXPECT_EQ(meter->level, 4);
    EXPECT_EQ(meter->GetInterface(u"zunobject"), meter) << "other names go to the base";
    // The second name is only the start of the real one and finds nothing, so the whole name has
    // to match.
    EXPECT_EQ(meter->GetInterface(u"ZUN_GAUGE"), nullptr);
    delete meter; // AddressSanitizer reports the block if it outlives its object
}

TEST_F(BindingTest, CastsAnswerNullForClassesNotBuilt) {
    Gauge gauge;
    ZUNBuffer buffer;
    EXPECT_EQ(DynamicCastToWindow(nullptr), nullptr);
    EXPECT_EQ(DynamicCastToWindow(&gauge), nullptr);
    EXPECT_EQ(DynamicCastToFile(&buffer), nullptr);
    EXPECT_EQ(DynamicCastToLibraryClass(&gauge, "Gauge"), &gauge);
    // The base's name matches too, so the cast follows the class chain and not just the object's
    // exact class.
    EXPECT_EQ(DynamicCastToLibraryClass(&gauge, "ZUNObject"), static_cast<ZUNObject*>(&gauge));
}

TEST_F(BindingTest, ScriptsCreateTheFactoryTypesWhateverTheirCase) {
    EXPECT_EQ(Run(u"Class Native buffer\n"
                  u"EndClass\n"
                  u"Class Native GLOBAL\n"
                  u"EndClass\n"
                  u"buffer b\n"
                  u"GLOBAL g\n"),
              "");
    // Follow goes from the global to the object it refers to, which is what the casts have to look
    // at.
    EXPECT_NE(DynamicCastToBuffer(ZUNReference::Follow(Global(u"b"))), nullptr);
    EXPECT_NE(dynamic_cast<ZUNGlobal*>(ZUNReference::Follow(Global(u"g"))), nullptr);
}

// The absence shows at three levels: the lookup by name, the creation in a context, and a script
// that declares the class and a variable of it. For the script just the presence of a message is
// checked, not its wording.
TEST_F(BindingTest, AClassNotBuiltYetIsAbsent) {
    EXPECT_EQ(FindLibraryClass(u"Teapot"), nullptr);
    EXPECT_EQ(context.CreateExtendedObject(0, u"teapot", nullptr), nullptr);
    EXPECT_NE(Run(u"Class Native Teapot\n"
                  u"Public\n"
                  u"Prototype Integer Show()\n"
                  u"EndClass\n"
                  u"Teapot w\n"),
              "");
}

TEST_F(BindingTest, TheDeclarationsCompileUnderStrictTyping) {
    // The third line adds its result to that of the second, so the one check of r covers both
    // calls. r itself is passed in as a global, because the program does not declare it.
    EXPECT_EQ(Run(u"Buffer b\n"
                  u"r = b.CreateBuffer(8)\n"
                  u"r = r + b.ResizeBuffer(4)\n",
                  {u"r"}),
              "");
    EXPECT_EQ(compilertest::IntegerGlobal(target->image, u"r"), 0);
}

} // namespace
} // namespace librarytest

namespace librarytest {
namespace {

// A member that fills a record gets the program's own structure when it declares one, its
// members already there; else an empty dynamic structure of that name.
TEST_F(LibraryTest, RecordsForMembersFollowTheProgramsStructure) {
    // The run comes first because it creates the context and gives it the image that declares
    // Corner.
    ASSERT_EQ(Run(u"Structure Corner\n"
                  u"Integer x\n"
                  u"Integer y\n"
                  u"EndStruct\n"),
              "");
    ZUNStructureInterface* declared = context->CreateStructureInterface(u"Corner");
    ASSERT_NE(declared, nullptr);
    auto* point = DynamicCastToStructure(declared->GetObject());
    ASSERT_NE(point, nullptr);
    EXPECT_EQ(point->elements.GetCount(), 2u);
    EXPECT_NE(point->GetMember(u"y"), nullptr);
    declared->SetInteger(u"x", 7);
    EXPECT_EQ(declared->GetInteger(u"x", 0), 7);
    // The test deletes the object behind the interface itself, so declared must not be used after
    // this.
    delete point;

    ZUNStructureInterface* loose = context->CreateStructureInterface(u"Extent");
    ASSERT_NE(loose, nullptr);
    auto* size = DynamicCastToStructure(loose->GetObject());
    ASSERT_NE(size, nullptr);
    EXPECT_EQ(size->elements.GetCount(), 0u);
    EXPECT_EQ(std::u16string(size->GetTypeName()), u"Extent");
    delete size;
}

} // namespace
} // namespace librarytest
