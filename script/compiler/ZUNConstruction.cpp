// Constant names, construction of typed values, new and base-class casts.
#include "script/compiler/ZUNCompiler.h"

const char* ZUNCompiler::ResolveConstantName(ZUNExpressionValue* result, const char16_t* name,
                                             ZUNSourceStream* source, ZUNConstantLookup* lookup) {
    *lookup = {};
    return nullptr;
}

const char* ZUNCompiler::CompileTypeConstruction(ZUNExpressionValue* result,
                                                 ZUNSourceStream* source, bool* found,
                                                 const char16_t* qualifier, const char16_t* name) {
    *found = false;
    return nullptr;
}

const char* ZUNCompiler::CompileNew(ZUNExpressionValue* result, ZUNSourceStream* source) {
    return ZUNNotImplemented();
}

const char* ZUNCompiler::CastToBaseClass(ZUNExpressionValue* result, ZUNCastEntry* entry,
                                         ZUNClassInfo* derived, ZUNExpressionValue* value,
                                         int access) {
    return ZUNNotImplemented();
}
