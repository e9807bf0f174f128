// The code generator driven alone in tests: an image of its own, and a host that records what
// it is told.
#pragma once

#include "script/compiler/CompilerTestSupport.h"
#include "script/compiler/ZUNCodeGenerator.h"

#include <string>
#include <vector>

namespace compilertest {

class StandaloneGenerator : public ZUNCodeGeneratorHost {
public:
    StandaloneGenerator() { code.target = &image; }
    int ReportCodeError(const char* message) override {
        errors.emplace_back(message);
        return answer;
    }
    int ReportCodeWarning(const char* message) override {
        warnings.emplace_back(message);
        return 0;
    }
    // The address is dropped: destruction needs the compiler.
    const char* DestroyNakedValue(const ZUNTypeInfo&) override {
        code.EmitFreeTop();
        return nullptr;
    }
    std::vector<std::string> Code() { return ListCode(image); }

    ZUNExecutionImageCompiler image;
    ZUNCodeGenerator code{*this};
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
    // What the error hook answers.
    int answer = 0;
};

} // namespace compilertest
