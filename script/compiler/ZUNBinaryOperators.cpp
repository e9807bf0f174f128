// Binary operators, assignment and comparisons of the expression compiler.
#include "script/compiler/ZUNCompiler.h"

const char* ZUNCompiler::CompileBinaryOperator(ZUNExpressionValue* result, ZUNExpressionValue* left,
                                               ZUNExpressionValue* right, int code) {
    return ZUNNotImplemented();
}

const char* ZUNCompiler::CompileAssignment(ZUNExpressionValue* result, ZUNExpressionValue* target,
                                           ZUNExpressionValue* value, int code,
                                           int initialization) {
    return ZUNNotImplemented();
}

const char* ZUNCompiler::CompileComparison(ZUNExpressionValue* result, ZUNExpressionValue* left,
                                           ZUNExpressionValue* right, int code) {
    return ZUNNotImplemented();
}

const char* ZUNCompiler::CompileLogicalOperator(ZUNExpressionValue* result,
                                                ZUNExpressionValue* left, int code,
                                                ZUNSourceStream* source, int minimumPrecedence,
                                                const char16_t* terminators) {
    return ZUNNotImplemented();
}

const char* ZUNCompiler::CompileReferenceRebinding(ZUNExpressionValue* result,
                                                   ZUNExpressionValue* left,
                                                   ZUNSourceStream* source, int minimumPrecedence,
                                                   const char16_t* terminators) {
    return ZUNNotImplemented();
}
