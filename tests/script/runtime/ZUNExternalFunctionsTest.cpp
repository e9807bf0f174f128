/*
 * Calls functions exported by a real plug-in library and checks how script values cross into C and
 * back. The fixture registers the plug-in's folder, attaches the environment to a script context
 * and loads the module; Call then looks up an export, passes it an argument list and pops the
 * Integer it left on the context's stack. The last test takes the other route, running assembled
 * listings whose call instructions name the function.
 */
#include "script/runtime/environment/LibraryEnvironment.h"
#include "script/runtime/values/ZUNBuffer.h"
#include "script/runtime/machine/ZUNEnvironment.h"
#include "script/runtime/object/ZUNMachineMessages.h"
#include "script/runtime/values/ZUNPointer.h"
#include "runtime/TestFiles.h"
#include "tests/script/ScriptAssembler.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

using scripttest::AssembledScript;

// A null message means success. It is turned into text because a std::string cannot be built from
// a null pointer, and so that a failure shows the actual message.
std::string Text(const char* message) {
    return message ? message : "(null)";
}

// A context whose environment has loaded the test plug-in.
class ExternalFunctions : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(BuildMemberNameTables(g_MemberNameRegistry), 0);
        const std::filesystem::path plugin(ZUN_TEST_PLUGIN);
        // Plug-in folders must lie outside the base directory, where scripts write.
        environment.SetBaseDirectory(scripts.Path().c_str());
        // The folder has to be registered before AddModule below, which is given only the file
        // name of the plug-in.
        ASSERT_EQ(environment.AddPluginFolder(plugin.parent_path().c_str()), 0);
        script.context.environment = &environment;
        ASSERT_EQ(
            environment.AddModule(scripttest::Wide(plugin.filename()).c_str(), &script.context), 0);
        ASSERT_EQ(environment.modules.GetCount(), 1u);
    }

    // Calls the export with the arguments (the list takes them, in place of the last call's)
    // and answers the Integer the call pushed.
    std::int64_t Call(const char* name, std::initializer_list<ZUNObject*> given) {
        FARPROC function = script.context.FindPluginFunction(name);
        // EXPECT is used because ASSERT returns without a value and so cannot be used in a
        // function that returns one.
        EXPECT_NE(function, nullptr) << name;
        // Deletes the previous call's arguments, so a reference passed to one call must not be
        // used after the next.
        list.elements.DeleteAll();
        for (ZUNObject* argument : given)
            list.elements.Add(argument);
        EXPECT_EQ(Text(script.context.CallExternalFunction(function, &list.elements)), "(null)");
        ZUNObject* result = script.context.stack.PopObject();
        // INT64_MIN stands for a missing or non-Integer result, which keeps it apart from an
        // ordinary 0. The popped object belongs to this function and is deleted once its value is
        // read.
        const std::int64_t value = result && result->typeCode == typeInteger
                                       ? static_cast<ZUNInteger*>(result)->value
                                       : INT64_MIN;
        delete result;
        return value;
    }

    ZUNReference* ReferenceTo(ZUNObject* target) {
        auto* reference = new ZUNReference;
        reference->SetReferent(target, &script.context);
        return reference;
    }

    kmwtest::TemporaryFolder scripts;
    // Declared before the script, so it is destroyed after it: the script's context keeps a plain
    // pointer to this environment.
    ZUNEnvironment environment;
    AssembledScript script;
    ZUNArray list;
};

TEST_F(ExternalFunctions, ValuesArriveAsCValues) {
    EXPECT_EQ(Call("zunt_Subtract", {new ZUNInteger(50), new ZUNInteger(8)}), 42);
    EXPECT_EQ(Call("zunt_Tenfold", {new ZUNReal(4.5)}), 45);
    // 0x100000005 keeps 5 in its low 32 bits, and 5 - 1 = 4.
    EXPECT_EQ(Call("zunt_Subtract", {new ZUNInteger(0x100000005LL), new ZUNInteger(1)}), 4)
        << "an Integer by value passes its low 32 bits";
}

TEST_F(ExternalFunctions, VariablesPassedByReferenceTakeBackWhatTheCalleeWrote) {
    ZUNInteger wide(5);
    ZUNInteger narrow(5, ZUNIntegerMask::Int32);
    ZUNReal real(3);
    // The callee's write reaches above bit 31: the wide Integer goes from 5 to 0x100000005, so all
    // 64 bits come back. The narrow one receives the same kind of write but keeps only the low 32
    // bits, which are 5 again.
    EXPECT_EQ(Call("zunt_Increment", {ReferenceTo(&wide)}), 1);
    EXPECT_EQ(wide.value, 0x100000005LL);
    Call("zunt_Increment", {ReferenceTo(&narrow)});
    EXPECT_EQ(narrow.value, 5) << "through the Integer's own mask";
    Call("zunt_Halve", {ReferenceTo(&real)});
    EXPECT_EQ(real.value, 1.5);
    // The list belongs to the fixture and would outlive the locals above. Emptying it here deletes
    // the references while the values they point to still exist.
    list.elements.DeleteAll();
}

TEST_F(ExternalFunctions, AStringComesBackWhole) {
    ZUNString text(std::u16string(5000, u'a').c_str());
    EXPECT_EQ(Call("zunt_Upper", {ReferenceTo(&text)}), 5000);
    EXPECT_EQ(std::u16string(text.text.GetBuffer()), std::u16string(5000, u'A'));
    // Two characters go in and 4097 come back, so the callee must be given far more room than the
    // text itself needs.
    ZUNString filled(u"ab");
    Call("zunt_FillBuffer", {ReferenceTo(&filled)});
    EXPECT_EQ(std::u16string(filled.text.GetBuffer()), std::u16string(4097, u'z'))
        << "a buffer filled to its end without a terminator";
    list.elements.DeleteAll();
}

TEST_F(ExternalFunctions, APointerLendsItsBytes) {
    ZUNBuffer buffer;
    const unsigned char bytes[] = {1, 7};
    ASSERT_TRUE(buffer.Append(bytes, 2));
    auto* pointer = new ZUNPointer;
    pointer->SetReferent(&buffer, &script.context);
    EXPECT_EQ(Call("zunt_PokeFirst", {pointer}), 7);
    // The 42 appears in the buffer's own storage, which shows that the callee worked on those
    // bytes and not on a copy.
    EXPECT_EQ(buffer.data[0], 42);
    list.elements.DeleteAll();
}

TEST_F(ExternalFunctions, ScriptsReachOnlyThePluginsOwnFunctions) {
    struct Case {
        const char* listing;
        std::string message;
        std::int64_t result;
    };
    // Both call instructions are tried with a plug-in function (50 - 8 = 42 and 50 - 9 = 41) and
    // with one from outside it. The two report a missing function with different texts, and
    // INT64_MIN is then the expected result.
    const Case cases[] = {
        {"obj.load 50\nobj.load 8\nobj.call zunt_Subtract,2\nobj.return 0", "(null)", 42},
        {"obj.load 50\nobj.load 9\nobj.call.native zunt_Subtract,2\nobj.return 0", "(null)", 41},
        // strlen is a symbol of the C library the plug-in uses, not of the plug-in.
        {"obj.load \"abc\"\nobj.call strlen,1\nobj.return 0", "関数 'strlen' が見つかりません。",
         INT64_MIN},
        {"obj.load \"abc\"\nobj.call.native strlen,1\nobj.return 0", ZUNMachineText::NativeNotFound,
         INT64_MIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.listing);
        // A new script for each row keeps the stack and any error of one run out of the next,
        // while the loaded plug-in is shared through the environment.
        AssembledScript run;
        run.context.environment = &environment;
        ASSERT_EQ(run.Load(std::string("obj.enter f()\n") + c.listing), "");
        EXPECT_EQ(Text(run.Run()), c.message);
        EXPECT_EQ(run.ResultInteger(), c.result);
    }
}

} // namespace
