// Constant names, construction of typed values, new and base-class casts.
#include "script/compiler/ZUNCompiler.h"

#include "script/runtime/ZUNReference.h"

#include <string>
#include <string_view>

namespace {

constexpr std::int64_t kTrue = -1;
constexpr std::int64_t kFalse = 0;

// The three names every module knows; case counts.
ZUNObject* NewNamedConstant(std::u16string_view name) {
    if (name == u"null")
        return new ZUNReference;
    if (name == u"true")
        return new ZUNInteger(kTrue);
    if (name == u"false")
        return new ZUNInteger(kFalse);
    return nullptr;
}

} // namespace

const char* ZUNCompiler::ResolveConstantName(ZUNExpressionValue* result, const char16_t* name,
                                             ZUNSourceStream* source, ZUNConstantLookup* lookup) {
    *lookup = {};
    if (ZUNObject* constant = NewNamedConstant(name ? name : u"")) {
        lookup->constant = constant;
        lookup->owned = true;
        lookup->found = true;
    }
    return nullptr;
}

const char* ZUNCompiler::CompileTypeConstruction(ZUNExpressionValue* result,
                                                 ZUNSourceStream* source, bool* found,
                                                 const char16_t* qualifier, const char16_t* name) {
    *found = false;
    std::u16string full = qualifier && *qualifier ? std::u16string(qualifier) + u"::" : u"";
    full += name ? name : u"";
    ZUNTypeInfo type;
    return LookupTypeName(&type, full.c_str()) ? nullptr : ZUNNotImplemented();
}

const char* ZUNCompiler::CompileNew(ZUNExpressionValue* result, ZUNSourceStream* source) {
    return ZUNNotImplemented();
}

const char* ZUNCompiler::CastToBaseClass(ZUNExpressionValue* result, ZUNCastEntry* entry,
                                         ZUNClassInfo* derived, ZUNExpressionValue* value,
                                         int access) {
    return ZUNNotImplemented();
}
