// The evaluator behind the String member Calculate: a compiler of its own for each call,
// without a target image, evaluating the text in value mode up to its end.
#include "script/compiler/ZUNCompiler.h"

#include "runtime/QORResult.h"
#include "script/runtime/object/ZUNConstantEvaluation.h"
#include "script/runtime/object/ZUNMessages.h"

#include <memory>
#include <new>
#include <string>

namespace {

// A composed message lives in the compiler's buffer, which goes with the compiler.
thread_local std::string t_message;

const char* EvaluateStringText(ZUNObject** result, const ZUNSourceStream& text) {
    *result = nullptr;
    try {
        auto compiler = std::make_unique<ZUNCompiler>();
        ZUNSourceStream source(text);
        const char* message =
            compiler->EvaluateConstantExpression(result, &source, 0, nullptr, true);
        if (!message)
            return nullptr;
        t_message = message;
        return t_message.c_str();
    } catch (const std::bad_alloc&) {
        return ZUNMessage(ZUNMessageId::OutOfMemory);
    }
}

} // namespace

void ZUNInstallConstantEvaluator() {
    ZUNSetTextEvaluator(&EvaluateStringText);
}
