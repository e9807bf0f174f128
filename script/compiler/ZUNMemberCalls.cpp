// Member function calls and the class of a value.
#include "script/compiler/ZUNCompiler.h"

const char* ZUNCompiler::CompileMemberCallOnValue(ZUNSourceStream* source, ZUNClassInfo* classInfo,
                                                  ZUNExpressionValue* object, const char16_t* name,
                                                  bool keep, ZUNFunctionInfo** function,
                                                  int access) {
    return ZUNNotImplemented();
}

const char* ZUNCompiler::CompileMemberFunctionCall(ZUNClassInfo* classInfo,
                                                   ZUNExpressionValue* object,
                                                   ZUNFunctionInfo* function, int argumentCount,
                                                   int access, bool direct) {
    return ZUNNotImplemented();
}

ZUNClassInfo* ZUNCompiler::GetClassInfoOfValue(const ZUNTypeInfo& value) {
    return nullptr;
}

ZUNClassInfo* ZUNCompiler::GetClassInfoOfPointee(const ZUNTypeInfo& value) {
    return nullptr;
}
