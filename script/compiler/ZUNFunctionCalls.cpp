// Function calls and argument lists.
#include "script/compiler/ZUNCompiler.h"

const char* ZUNCompiler::CompileFunctionCall(ZUNExpressionValue* result, ZUNSourceStream* source,
                                             int storageClass, const char16_t* qualifier,
                                             const char16_t* name) {
    return ZUNNotImplemented();
}

const char* ZUNCompiler::ParseArgumentList(std::vector<ZUNExpressionValue>* arguments,
                                           ZUNPrototypeInfo* prototype, ZUNSourceStream* source) {
    return ZUNNotImplemented();
}
