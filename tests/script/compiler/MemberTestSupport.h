// Member access and member calls in tests: classes built into the target image the way the
// class statements leave them, values typed by them, and the code written straight into the
// target, so that listings name its classes and functions.
#pragma once

#include "CompilerTestSupport.h"
#include "script/runtime/ScriptTypeSupport.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace membertest {

struct Member {
    const char16_t* name;
    ZUNObject* prototype;
    std::uint32_t flags = 0;
};

struct Function {
    const char16_t* name;
    std::vector<ZUNObject*> arguments;
    std::uint32_t flags = 0;
    ZUNObject* returns = nullptr;
};

// A class of the target: bases first, then its members and functions in order.
inline ZUNClassInfo* AddClass(ZUNExecutionImage& image, const char16_t* name, std::uint32_t flags,
                              std::initializer_list<Member> members = {},
                              std::initializer_list<Function> functions = {},
                              std::initializer_list<ZUNClassInfo*> bases = {}) {
    std::unique_ptr<ZUNClassInfo> info = scripttest::MakeClass(name, flags);
    for (ZUNClassInfo* base : bases)
        info->AddBase(ZUN_ACCESS_PUBLIC, base);
    info->RebuildFromBases();
    for (const Member& member : members)
        info->AddMemberVariable(member.name, scripttest::NewType(member.prototype, member.flags));
    for (const Function& function : functions) {
        ZUNPrototypeInfo prototype = scripttest::FunctionOf(function.name, {}, function.flags);
        for (ZUNObject* argument : function.arguments)
            prototype.AddArgument(scripttest::NewType(argument), nullptr);
        if (function.returns)
            prototype.returnType.SetPrototype(function.returns);
        prototype.SetQualifiedName((std::u16string(name) + u"::" + function.name).c_str());
        if (const char* message = info->RegisterFunction(prototype))
            ADD_FAILURE() << message;
    }
    ZUNClassInfo* kept = info.get();
    image.AddClassInfo(info.release());
    return kept;
}

// A value of the class (on the object stack in object mode).
inline ZUNExpressionValue ValueOf(ZUNClassInfo* info, std::uint32_t flags = 0) {
    return ZUNExpressionValue(new ZUNStructure(info), flags);
}

inline ZUNExpressionValue ValueOf(ZUNObject* prototype, std::uint32_t flags = 0) {
    return ZUNExpressionValue(prototype, flags);
}

inline ZUNExpressionValue IntegerConstant(std::int64_t value) {
    return ZUNExpressionValue(new ZUNInteger(value), ZUNTypeFlag::Constant);
}

inline ZUNExpressionValue InRegister(ZUNObject* prototype, int reg, std::uint32_t flags = 0) {
    ZUNExpressionValue value(prototype, flags);
    value.SetRegister(reg);
    return value;
}

// A compiler writing into the target image, in object mode unless a test says naked.
class MemberTest : public ::testing::Test {
protected:
    void SetUp() override {
        compiler.codegen.target = &target.image;
        start = target.image.GetCodeLength();
    }

    // The code written since the test began.
    std::vector<std::string> Listing() {
        target.image.FinishCode();
        return compilertest::ListCode(target.image, start);
    }

    // Takes n temporaries, as the operands of a naked expression do.
    void TakeTemporaries(int n) {
        for (int i = 0; i < n; ++i)
            compiler.codegen.AllocateRegister();
    }

    compilertest::CompileTarget target;
    compilertest::RecordingCompiler& compiler = target.compiler;
    std::uint32_t start = 0;
};

} // namespace membertest
