// Conversion of values to declared types and of conditions to Boolean.
#include "script/compiler/ZUNCompiler.h"

namespace {

constexpr char kToVoid[] = "void 型へは型変換できません";
constexpr char kFromVoid[] = "void 型から型変換できません";

} // namespace

const char* ZUNCompiler::ConvertValueType(ZUNExpressionValue* result, const ZUNTypeInfo& target,
                                          ZUNExpressionValue* value, int flags, int access) {
    ZUNTypeInfo located;
    if (nakedMode && (flags & conversionNakedStore))
        located.SetBaseTypeOf(target);
    else
        located = target;
    const ZUNTypeInfo& type = located;
    result->CopyFrom(type);
    result->CopyRegisterFrom(*value);
    result->CopyAddressFrom(*value);
    if (!type.prototype)
        return value->IsVoid() ? nullptr : kToVoid;
    if (value->IsVoid())
        return kFromVoid;
    if (type.IsEqual(*value))
        return nullptr;
    return ZUNNotImplemented();
}

// Loose typing in object mode: the conditional jump converts at run time.
const char* ZUNCompiler::ConvertToBoolean(const ZUNExpressionValue& value,
                                          bool explicitConversion) {
    if (!nakedMode && !(options & optionStrictType))
        return nullptr;
    return ZUNNotImplemented();
}

const char* ZUNCompiler::ComposeConversionError(const ZUNTypeInfo& target,
                                                const ZUNTypeInfo& value) {
    return ZUNNotImplemented();
}
