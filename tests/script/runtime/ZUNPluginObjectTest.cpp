// Plug-in objects: the defaults of their table, a C plug-in built as a shared object
// filling it, a C++ one whose functions throw, and a fault that ends the process.
#include "script/runtime/environment/ZUNPluginObject.h"

#include "host/modules.h"
#include "host/user.h"
#include "runtime/EMemoryFile.h"
#include "runtime/EPtrArray.h"
#include "runtime/EStreamBuffer.h"
#include "runtime/KMWLibrary.h"
#include "script/runtime/machine/ZUNContext.h"
#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/object/ZUNMessages.h"

#include "ScriptValueSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace {

// What the test plug-in fills a table with (tests/script/runtime/plugin/TestPlugin.c).
enum Fill { kRecording = 1, kFaulting = 2, kClaiming = 3, kReleasing = 4 };

// Besides functions to call, this fetches the plug-in's counters, which live in the library and
// not in any one object. Tests therefore compare a count before and after where earlier calls may
// have changed it.
template <class F> F Export(const char* name) {
    static HMODULE plugin = LoadLibraryA(ZUN_TEST_PLUGIN);
    EXPECT_NE(plugin, nullptr) << ZUN_TEST_PLUGIN;
    return reinterpret_cast<F>(GetProcAddress(plugin, name));
}

// Overwrites the object's table in place, so it has to run before the operations under test. The
// function hides the enum of the same name, so a plain use of the name means this function, and
// the kinds travel as int, as the C side expects.
void Fill(ZUNPluginObject& object, int kind) {
    Export<void (*)(ZUN_OBJECT*, int)>("TestPluginFill")(object.GetTable(), kind);
}

std::string DumpText(ZUNObject& object, ZUNContext* context) {
    EStreamBuffer buffer;
    EXPECT_EQ(object.DumpObject(&buffer, 0, context), nullptr);
    // The text is sized from the buffer's length before reading, so embedded zeros survive and a
    // dump that wrote nothing becomes an empty string.
    std::string text(buffer.GetLength(), '\0');
    buffer.Read(text.data(), static_cast<unsigned>(text.size()));
    return text;
}

} // namespace

TEST(ZUNPluginObject, ATableLeftAtItsDefaultsAnswersThatNothingIsDefined) {
    ZUNContext context;
    ZUNPluginObject object;
    ZUN_OBJECT* table = object.GetTable();
    ASSERT_NE(table, nullptr);
    // Words 1 to 21 have a default from the start, while word 0 and any word after 21 are null
    // until somebody fills them.
    for (int i = 0; i < ZUN_OBJECT_WORD_COUNT; ++i)
        EXPECT_EQ(table->words[i] != nullptr, i >= 1 && i <= 21) << "word " << i;
    EXPECT_STREQ(object.GetClassName(), "ZUNObject");
    EXPECT_EQ(object.typeCode, typeObject);
    // The name decides which view of the object comes back: "zun_object" gives the C table,
    // "ZUNObject" the C++ object behind it, and an interface the object does not have gives null.
    EXPECT_EQ(table->GetInterface(table, u"zun_object"), table);
    EXPECT_EQ(table->GetInterface(table, u"ZUNObject"), &object);
    EXPECT_EQ(table->GetInterface(table, u"ZUN_STRING_INTERFACE"), nullptr);

    int out = 7;
    ZUNInteger operand(1);
    EPtrArray none;
    // The calls run while this array is being built, before the loop, so every answer is in hand
    // by the time the loop compares it. Both index queries, the member query and the comparison
    // share the one out value, which must still be 7 afterwards.
    const struct {
        const char* operation;
        const char* answer;
        ZUNMessageId expected;
    } messages[] = {
        {"Move", object.Move(&context, &operand), ZUNMessageId::UndefinedAssignment},
        {"UnaryOperate", object.UnaryOperate(&context, 0), ZUNMessageId::UndefinedUnary},
        {"Operate", object.Operate(&context, 0, &operand), ZUNMessageId::UndefinedBinaryOperand},
        {"Compare", object.Compare(&context, &out, 1, &operand),
         ZUNMessageId::UndefinedComparisonOperator},
        {"GetElementIndex", object.GetElementIndex(&out, 0), ZUNMessageId::UndefinedElement},
        {"GetElementIndexByName", object.GetElementIndexByName(&out, u"x"),
         ZUNMessageId::UndefinedElement},
        {"QueryMemberFunction", object.QueryMemberFunction(&context, &out, u"x"),
         ZUNMessageId::UndefinedMemberFunction},
        {"CallMemberFunction", object.CallMemberFunction(&context, 0, &none),
         ZUNMessageId::UndefinedMemberFunction},
    };
    // This compares pointers, not text: the answer has to be the very string ZUNMessage returns
    // for that id.
    for (const auto& m : messages)
        EXPECT_EQ(m.answer, ZUNMessage(m.expected)) << m.operation;
    EXPECT_EQ(out, 7) << "nothing written";
    EXPECT_EQ(object.GetTypeName(), nullptr);
    // Null has two meanings in this group: from Duplicate and GetElementAt it says there is no
    // object, while from CommitAllReference it says there was no error.
    EXPECT_EQ(object.Duplicate(), nullptr);
    EXPECT_EQ(object.CastToType(u"x"), nullptr);
    EXPECT_EQ(object.GetElementAt(0), nullptr);
    EXPECT_EQ(object.SetElementAt(0, &operand), nullptr);
    EXPECT_EQ(object.CommitAllReference(&context), nullptr);

    EMemoryFile file;
    // The 16 passed to Create is not the file's length. The length starts at 0, so finding 0 after
    // Save proves that no byte was written.
    ASSERT_EQ(file.Create(16), QOR_SUCCESS);
    EXPECT_EQ(object.Save(&file, &context), nullptr);
    EXPECT_EQ(object.Load(&file, &context), nullptr);
    EXPECT_EQ(file.GetLength(), 0u);
    EXPECT_EQ(DumpText(object, &context), "");
}

TEST(ZUNPluginObject, ACPluginSeesNullArgumentsAndItsLongDumpArrivesWhole) {
    ZUNContext context;
    // Created with new, because the end of the test has to observe what the plug-in is told when
    // the object is deleted.
    auto* object = new ZUNPluginObject;
    Fill(*object, kRecording);
    EXPECT_EQ(std::u16string(object->GetTypeName()), u"Echo");

    ZUNInteger first(1), third(3);
    EPtrArray arguments;
    arguments.Add(&first);
    // The null must keep its place. The plug-in sees three arguments and reports mask 0b010, where
    // bit 1 stands for the second one.
    arguments.Add(nullptr);
    arguments.Add(&third);
    EXPECT_EQ(object->CallMemberFunction(&context, 2, &arguments), nullptr);
    EXPECT_EQ(Export<int (*)()>("TestPluginCallCount")(), 3);
    EXPECT_EQ(Export<unsigned (*)()>("TestPluginCallNullMask")(), 0b010u);
    arguments.RemoveAll();

    const std::string dump = DumpText(*object, &context);
    // The letters run through the alphabet with period 26, and 1024 % 26 is 10. Losing or
    // repeating a first block of 1024 bytes would therefore shift the letters by ten places, which
    // a dump of one repeated character would not reveal.
    std::string expected(3000, ' ');
    for (std::size_t i = 0; i < expected.size(); ++i)
        expected[i] = static_cast<char>('a' + i % 26);
    EXPECT_EQ(dump, expected) << "past the memory file's first 1024 bytes";

    EMemoryFile file;
    ASSERT_EQ(file.Create(0), QOR_SUCCESS);
    ASSERT_EQ(object->Save(&file, &context), nullptr);
    // Load reads from the current position, so the file is rewound to where Save began.
    file.Seek(0, QOR_SEEK_BEGIN);
    EXPECT_EQ(object->Load(&file, &context), nullptr);

    // The count is kept by the library across objects, so only the difference of one belongs to
    // this delete.
    const int releases = Export<int (*)()>("TestPluginReleaseCount")();
    delete object;
    EXPECT_EQ(Export<int (*)()>("TestPluginReleaseCount")(), releases + 1);
    EXPECT_EQ(Export<void* (*)()>("TestPluginReleaseOwner")(), nullptr)
        << "the plug-in learns that the object is going: its owner word is cleared";
}

TEST(ZUNPluginObject, ALentFileStaysTheCallersWhateverThePluginClaims) {
    ZUNContext context;
    // Each kind gets a fresh object and file, so what the plug-in did to the first pair cannot
    // affect the second.
    for (int kind : {kClaiming, kReleasing}) {
        SCOPED_TRACE(kind);
        ZUNPluginObject object;
        Fill(object, kind);
        EMemoryFile file;
        ASSERT_EQ(file.Create(0), QOR_SUCCESS);
        EXPECT_EQ(object.Save(&file, &context), nullptr);
        // If Save had let the plug-in close or free the file, this write could not deliver its 10
        // bytes, and the file's destructor would then run on something already gone.
        EXPECT_EQ(file.Write("still mine", 10), 10u);
    }
}

namespace {

// A plug-in written in C++ whose every function throws.
[[noreturn]] void Throw() {
    // Control never comes back from here, which is why the lambdas below may declare a return type
    // and still have no return statement.
    throw std::runtime_error("the plug-in failed");
}

// The lambdas capture nothing, so they convert to the plain function pointers the table holds.
// Words not assigned here keep what the table already had.
void FillThrowing(ZUN_OBJECT* t) {
    t->GetTypeName = [](ZUN_OBJECT*) -> const char16_t* { Throw(); };
    t->Duplicate = [](ZUN_OBJECT*) -> ZUN_OBJECT* { Throw(); };
    t->Move = [](ZUN_OBJECT*, ZUNPluginHostTable*, ZUN_OBJECT*) -> const char* { Throw(); };
    t->UnaryOperate = [](ZUN_OBJECT*, ZUNPluginHostTable*, int) -> const char* { Throw(); };
    t->Operate = [](ZUN_OBJECT*, ZUNPluginHostTable*, int, ZUN_OBJECT*) -> const char* { Throw(); };
    t->Compare = [](ZUN_OBJECT*, ZUNPluginHostTable*, int*, int, ZUN_OBJECT*) -> const char* {
        Throw();
    };
    t->GetElementIndex = [](ZUN_OBJECT*, int*, int) -> const char* { Throw(); };
    t->GetElementAt = [](ZUN_OBJECT*, int) -> ZUN_OBJECT* { Throw(); };
    t->QueryMemberFunction = [](ZUN_OBJECT*, ZUNPluginHostTable*, int*,
                                const char16_t*) -> const char* { Throw(); };
    t->CallMemberFunction = [](ZUN_OBJECT*, ZUNPluginHostTable*, int, ZUN_OBJECT**,
                               int) -> const char* { Throw(); };
    // This word returns nothing, so its wrapper has no way to report a failure and can only
    // swallow the exception.
    t->RelinkChildren = [](ZUN_OBJECT*) { Throw(); };
    t->CommitAllReference = [](ZUN_OBJECT*, ZUNPluginHostTable*) -> const char* { Throw(); };
    t->Save = [](ZUN_OBJECT*, ZUNPluginStream*, ZUNPluginHostTable*) -> const char* { Throw(); };
    t->Load = [](ZUN_OBJECT*, ZUNPluginStream*, ZUNPluginHostTable*) -> const char* { Throw(); };
    t->DumpObject = [](ZUN_OBJECT*, ZUNPluginStream*, int, ZUNPluginHostTable*) -> const char* {
        Throw();
    };
}

} // namespace

TEST(ZUNPluginObject, AnExceptionInThePluginGivesTheOperationsMessage) {
    ZUNContext context;
    ZUNPluginObject object;
    FillThrowing(object.GetTable());
    // A local operand: an operation that fails must leave it to the caller, since deleting it
    // would free stack memory.
    ZUNInteger operand(1);
    EMemoryFile file;
    ASSERT_EQ(file.Create(0), QOR_SUCCESS);
    EStreamBuffer out;
    EPtrArray arguments;
    int result = 0;
    // Each call is wrapped so that it runs inside its own expectation in the loop. An exception
    // that got past the object is then reported for that operation instead of stopping the array
    // from being built.
    const struct {
        const char* operation;
        std::function<const char*()> call;
        ZUNMessageId expected;
    } cases[] = {
        {"Move", [&] { return object.Move(&context, &operand); }, ZUNMessageId::PluginMoveFault},
        {"UnaryOperate", [&] { return object.UnaryOperate(&context, 0); },
         ZUNMessageId::PluginUnaryFault},
        {"Operate", [&] { return object.Operate(&context, 0, &operand); },
         ZUNMessageId::PluginOperateFault},
        {"Compare", [&] { return object.Compare(&context, &result, 1, &operand); },
         ZUNMessageId::PluginCompareFault},
        {"GetElementIndex", [&] { return object.GetElementIndex(&result, 0); },
         ZUNMessageId::PluginElementFault},
        {"QueryMemberFunction", [&] { return object.QueryMemberFunction(&context, &result, u"f"); },
         ZUNMessageId::PluginQueryFault},
        {"CallMemberFunction", [&] { return object.CallMemberFunction(&context, 0, &arguments); },
         ZUNMessageId::PluginCallFault},
        {"CommitAllReference", [&] { return object.CommitAllReference(&context); },
         ZUNMessageId::PluginCommitFault},
        {"Save", [&] { return object.Save(&file, &context); }, ZUNMessageId::PluginSaveFault},
        {"Load", [&] { return object.Load(&file, &context); }, ZUNMessageId::PluginLoadFault},
        {"DumpObject", [&] { return object.DumpObject(&out, 0, &context); },
         ZUNMessageId::PluginDumpFault},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.call(), ZUNMessage(c.expected)) << c.operation;
    // These three return an object or a name and have no room for a message, so a throwing plug-in
    // looks the same as one that has nothing to give.
    EXPECT_EQ(object.GetTypeName(), nullptr);
    EXPECT_EQ(object.Duplicate(), nullptr);
    EXPECT_EQ(object.GetElementAt(0), nullptr);
    // There is no result to compare. The check is that the exception does not escape, since that
    // would fail the test.
    object.RelinkChildren();
}

TEST(ZUNPluginObjectDeathTest, AFaultInsideThePluginEndsTheProcessThroughTheCrashReport) {
    // In this style the child process starts the test program afresh and runs only this test,
    // instead of continuing from a fork of a process that may already have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The block runs in the child, so the library start-up and the preset message box answer do
    // not touch the other tests. Set in advance, the answer applies to a box raised while the
    // process goes down. The parent then requires exit code 255 and the page access text on the
    // standard error output; a Compare that simply returned would fail the test.
    EXPECT_EXIT(
        {
            kmwInitializeLibrary();
            HostSetMessageBoxAnswer(IDCANCEL);
            ZUNContext context;
            ZUNPluginObject object;
            Fill(object, kFaulting);
            ZUNInteger operand(1);
            int result = 0;
            object.Compare(&context, &result, 1, &operand);
        },
        ::testing::ExitedWithCode(255), "ページアクセス例外");
}
