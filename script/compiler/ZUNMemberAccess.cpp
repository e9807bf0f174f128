// Member access and element references of the expression compiler.
#include "script/compiler/ZUNCompiler.h"

const char* ZUNCompiler::CompileMemberAccess(ZUNExpressionValue* result, ZUNExpressionValue* object,
                                             const char16_t* name) {
    return ZUNNotImplemented();
}

const char* ZUNCompiler::CompileArrowAccess(ZUNExpressionValue* result, ZUNExpressionValue* pointer,
                                            const char16_t* name) {
    return ZUNNotImplemented();
}

const char* ZUNCompiler::CompileElementReference(ZUNExpressionValue* result,
                                                 ZUNExpressionValue* container,
                                                 ZUNExpressionValue* index) {
    return ZUNNotImplemented();
}
