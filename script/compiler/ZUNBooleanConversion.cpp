// Conditions made Boolean before a conditional jump or by the "boolean" operator. Object
// code under loose typing leaves it to the machine's jump; naked code (whose jumps test bit
// 0 of a register) and strict typing check the type, warn about implicit conversions and
// write the conversions a pointer needs.
#include "script/compiler/ZUNCompiler.h"
#include "script/compiler/ZUNCompilerMessages.h"

#include "script/runtime/program/ZUNInstructionSet.h"

using namespace compilertext;

namespace {

constexpr int kAnyRegister = -1;
constexpr std::int64_t kTrue = -1;
constexpr std::int64_t kFalse = 0;

} // namespace

const char* ZUNCompiler::WarnHere(const char* warning) {
    return OnCompileWarning(warning, fileName.GetBuffer(), lineNumber) ? warning : nullptr;
}

const char* ZUNCompiler::ConvertToBoolean(const ZUNExpressionValue& value,
                                          bool explicitConversion) {
    if (!codegen.naked && !(options & optionStrictType))
        return nullptr;
    ZUNObject* base = value.GetBaseType();
    if (!base)
        return explicitConversion ? nullptr : WarnHere(kDynamicReference);
    ZUNExpressionValue tested(value);
    if (codegen.naked) {
        codegen.LoadPointerTarget(&tested, kAnyRegister);
        codegen.LoadValueToRegister(&tested);
    }
    switch (base->typeCode) {
    case typeObject:
        return ConvertObjectToBoolean(&tested);
    case typeReference:
        return explicitConversion ? nullptr : WarnHere(kDynamicReference);
    case typeInteger:
        return ConvertIntegerToBoolean(value, explicitConversion);
    case typeString:
        return explicitConversion ? nullptr : WarnHere(kImplicitString);
    case typePointer:
        if (codegen.naked)
            codegen.ReportEncoder(
                codegen.target->EmitCompareNotEqual(tested.GetRegister(), v2ConstantZero));
        else
            EmitSpecialOperation(exBoolean);
        return nullptr;
    default:
        return kNotBoolean;
    }
}

// A class converts by its conversion operator.
const char* ZUNCompiler::ConvertObjectToBoolean(ZUNExpressionValue* value) {
    if (!GetClassInfoOfValue(*value))
        return kNotBoolean;
    ZUNTypeInfo boolean;
    boolean.SetPrototype(new ZUNInteger(0, ZUNIntegerMask::Boolean));
    ZUNExpressionValue converted;
    return ConvertValueType(&converted, boolean, value, 0, 0);
}

// True and false themselves and Boolean values pass silently; any other Integer is tested
// by its lowest bit in naked code, hence the warning.
const char* ZUNCompiler::ConvertIntegerToBoolean(const ZUNExpressionValue& value,
                                                 bool explicitConversion) {
    const auto* integer = static_cast<const ZUNInteger*>(value.GetBaseType());
    if (value.flags & ZUNTypeFlag::Constant) {
        if (integer->value == kTrue || integer->value == kFalse)
            return nullptr;
    } else if (integer->mask == ZUNIntegerMask::Boolean) {
        return nullptr;
    }
    return explicitConversion ? nullptr : WarnHere(kImplicitInteger);
}
