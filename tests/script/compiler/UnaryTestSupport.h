// Operators compiled before the assignment statement exists: a target whose globals a test
// types, "target := expression" written by the parser and a plain obj.store, and values of
// the descriptors the semantic compilers take.
#pragma once

#include "CompilerTestSupport.h"
#include "script/runtime/ScriptTypeSupport.h"
#include "script/runtime/program/ZUNInstructionSet.h"
#include "script/runtime/values/ZUNPointer.h"
#include "script/runtime/values/ZUNReal.h"
#include "script/runtime/values/ZUNReference.h"
#include "script/runtime/values/ZUNString.h"

#include <memory>
#include <string>
#include <vector>

namespace unarytest {

using scripttest::PointerTo;
using scripttest::ReferenceTo;

// A value of the type in a register.
inline ZUNExpressionValue InRegister(ZUNObject* type, int reg) {
    ZUNExpressionValue value(type, 0);
    value.SetRegister(reg);
    return value;
}

inline ZUNExpressionValue Constant(ZUNObject* value) {
    return ZUNExpressionValue(value, ZUNTypeFlag::Constant);
}

// A target image with typed globals, one module compiled and run at a time.
struct RunTarget : compilertest::CompileTarget {
    void Declare(const std::u16string& name, ZUNObject* value) {
        image.globalTemplates.AddVariable(name.c_str(), value);
    }

    // "target := expression" in a module of its own: null, or the first message of the
    // compilation or of the run.
    const char* Assign(const std::u16string& target, const std::u16string& expression) {
        compiler.BeginCompile(&image, "m");
        ZUNSourceStream left = compilertest::SourceOf(target);
        ZUNSourceStream right = compilertest::SourceOf(expression);
        ZUNExpressionValue destination;
        ZUNExpressionValue value;
        const char* message = compiler.ParseExpression(&destination, &left, 0, nullptr);
        if (!message)
            message = compiler.ParseExpression(&value, &right, 0, nullptr);
        if (message)
            return message;
        compiler.codegen.EmitStore(kPlainStore);
        compiler.codegen.EmitFreeTop();
        if (compiler.EndCompile() != 0)
            return "EndCompile failed";
        return compilertest::RunInNewContext(image, context);
    }

    // The statement's module, compiled and run alone.
    const char* Run(const std::u16string& text) {
        if (Compile(text) != 0 || !compiler.errors.empty())
            return "the statement did not compile";
        return compilertest::RunInNewContext(image, context);
    }

    static constexpr std::uint8_t kPlainStore = 255;
    std::unique_ptr<ZUNContext> context;
};

// Code written by direct calls of the semantic compilers, listed.
class DirectCalls : public ::testing::Test {
protected:
    std::vector<std::string> Listing() {
        compiler.codegen.target->FinishCode();
        return compilertest::ListCode(*compiler.codegen.target, start);
    }
    void Naked() { compiler.codegen.naked = true; }

    compilertest::RecordingCompiler compiler;
    std::uint32_t start = compiler.codegen.target->GetCodeLength();
};

} // namespace unarytest
