// Unary and special operators of the expression compiler.
#include "script/compiler/ZUNCompiler.h"

const char* ZUNCompiler::CompileUnaryOperator(ZUNExpressionValue* result,
                                              ZUNExpressionValue* operand, int code) {
    return ZUNNotImplemented();
}

const char* ZUNCompiler::CompileSpecialOperator(ZUNExpressionValue* result,
                                                ZUNExpressionValue* operand, int code) {
    return ZUNNotImplemented();
}
