// Calls in tests: global prototypes put into the compiler's tables the way the Prototype
// statement leaves them, expressions parsed and the code they wrote listed.
#pragma once

#include "CompilerTestSupport.h"
#include "script/runtime/ScriptTypeSupport.h"
#include "script/runtime/program/ZUNStructure.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace calltest {

// A parameter's type and its default value (none when null); both taken.
struct Parameter {
    ZUNObject* type;
    ZUNObject* defaultValue = nullptr;
    std::uint32_t flags = 0;
};

inline ZUNObject* IntegerConstant(std::int64_t value) {
    return new ZUNInteger(value);
}

// "this" has the class the test gives it.
class ThisClassCompiler : public compilertest::RecordingCompiler {
public:
    ZUNClassInfo* GetClassOfThis(const ZUNTypeInfo&) override { return thisClass; }
    ZUNClassInfo* thisClass = nullptr;
};

class CallTest : public ::testing::Test {
protected:
    CallTest() {
        compiler.BeginCompile(&target.image, "m");
        compiler.options &= ~optionStrictType;
    }

    // A global function of the object-mode table, or of the naked one with the Naked flag.
    ZUNPrototypeInfo* Declare(const char16_t* name, std::initializer_list<Parameter> parameters,
                              std::uint32_t flags = 0, ZUNObject* returns = nullptr) {
        auto prototype = std::make_unique<ZUNPrototypeInfo>();
        prototype->flags = flags;
        prototype->SetName(name);
        prototype->SetQualifiedName(name);
        unsigned index = 0;
        for (const Parameter& parameter : parameters) {
            prototype->AddArgument(scripttest::NewType(parameter.type, parameter.flags), nullptr);
            if (parameter.defaultValue)
                prototype->SetDefaultArgumentAt(index, parameter.defaultValue);
            ++index;
        }
        if (returns)
            prototype->returnType.SetPrototype(returns);
        ZUNPrototypeInfo* kept = prototype.get();
        auto& table =
            (flags & ZUNFunctionFlag::Naked) ? compiler.nakedPrototypes : compiler.prototypes;
        table[name] = std::move(prototype);
        return kept;
    }

    // The code the expression wrote; message gets its answer ("" for none).
    std::vector<std::string> Parse(const std::u16string& text) {
        ZUNSourceStream source = compilertest::SourceOf(text);
        start = compiler.codegen.target->GetCodeLength();
        value = ZUNExpressionValue();
        const char* answer = compiler.ParseExpression(&value, &source, 0, nullptr);
        message = answer ? answer : "";
        compiler.codegen.target->FinishCode();
        return compilertest::ListCode(*compiler.codegen.target, start);
    }

    // The byte after the opcode of the last instruction written (a call's receiver).
    int LastOperandByte() {
        ZUNExecutionImage& image = *compiler.codegen.target;
        const ZUNExecutionReverseAssembler lister(&image);
        std::uint32_t last = image.codeSize;
        for (std::uint32_t at = start; at < image.codeSize;) {
            ZUNDecodedInstruction decoded;
            lister.DecodeInstruction(&decoded, image.code + at, image.codeSize - at, at, true);
            last = at;
            at += decoded.length;
        }
        return last + 1 < image.codeSize ? image.code[last + 1] : -1;
    }

    // The last four bytes of code: the last operand of a call by indices.
    std::int32_t LastInt32() {
        const ZUNExecutionImage& image = *compiler.codegen.target;
        std::int32_t operand = -1;
        if (image.codeSize >= sizeof operand)
            std::memcpy(&operand, image.code + image.codeSize - sizeof operand, sizeof operand);
        return operand;
    }

    // A member function of the class: "this" is an instance of it.
    void OpenMember(ZUNClassInfo* info, bool naked) {
        compiler.thisClass = info;
        target.OpenFunction(naked, {{u"this", new ZUNStructure(info)}});
    }

    compilertest::BasicCompileTarget<ThisClassCompiler> target{{u"x", u"y"}};
    ThisClassCompiler& compiler = target.compiler;
    ZUNExpressionValue value;
    std::string message;
    std::uint32_t start = 0;
};

} // namespace calltest
