// Construction of class values: the default construction of declared variables, the call of a
// constructor with given argument types, and a new class value made from another value.
// Constructors are the member functions named by the class's simple name and defined in the
// class itself.
#include "script/compiler/ZUNCompiler.h"

#include "script/runtime/program/ZUNStructure.h"

#include <string>

namespace {

constexpr char kNoDefaultConstructorTail[] =
    " クラスのデフォルトコンストラクタは定義されていません";
constexpr char kNoMatchingConstructorTail[] = " クラスに適合する構築関数が見つかりませんでした。";
constexpr char kConstructorMissing[] = "内部エラー：構築関数が見つかりません。";
constexpr char kNativeConstructorArguments[] =
    "Native なクラスの構築関数の引数が複数指定されています。";
constexpr char kConstructorReturnsValue[] = "デフォルトの構築関数に返り値が定義されています。";
constexpr char kMatchingConstructorMissing[] = "内部エラー：適合する構築関数が見つかりません。";
constexpr char kNoConstructorForHead[] = " クラスには ";
constexpr char kNoConstructorForTail[] = " に一致する構築関数が見つかりませんでした。";
constexpr char kUnconstructibleBuiltin[] = "内部エラー：生成できない基本型です";

constexpr std::uint8_t kPlainStore = 255;
// obj.load: opcode, storage class and access kind come before the index operand.
constexpr std::uint32_t kLoadOperandOffset = 3;

bool IsNativeOrBuiltin(const ZUNClassInfo& info) {
    return info.IsNative() || info.GetBuiltInTypeCode() != 0;
}

// "this" of a constructor call: a reference to a structure of the class.
ZUNExpressionValue ThisOfClass(ZUNClassInfo* info) {
    ZUNTypeInfo structure;
    structure.SetPrototype(new ZUNStructure(info));
    ZUNExpressionValue self;
    self.MakeReference(structure);
    return self;
}

} // namespace

// The class's own constructors that take these arguments; true when exactly one is left (any
// for a native class).
bool ZUNCompiler::FindConstructors(EPtrArray* candidates, const ZUNClassInfo& info,
                                   const EPtrArray& argumentTypes) const {
    return info.FindFunctionCandidates(candidates, info.name.GetBuffer(), argumentTypes, 0, true,
                                       false);
}

bool ZUNCompiler::NeedsDefaultConstruction(const ZUNTypeInfo& type) {
    if (IsTypedArray(type.GetBaseType()) || IsTypedHash(type.GetBaseType()))
        return false;
    if (type.prototype && type.prototype->typeCode == typeReference)
        return false;
    ZUNClassInfo* info = GetClassInfoOfValue(type);
    return info && FindDefaultConstructor(*info);
}

bool ZUNCompiler::FindDefaultConstructor(const ZUNClassInfo& info) const {
    if (IsNativeOrBuiltin(info))
        return false;
    EPtrArray candidates;
    return FindConstructors(&candidates, info, EPtrArray());
}

const char* ZUNCompiler::EmitDefaultConstruction(ZUNExpressionValue* value, bool inPlace) {
    ZUNClassInfo* info = value->IsUnconstrained() ? GetClassInfoOfValue(*value) : nullptr;
    if (!info)
        return nullptr;
    bool duplicate = inPlace;
    if (inPlace && nakedMode) {
        if (IsNativeOrBuiltin(*info))
            return nullptr;
        if (!value->IsInRegister()) {
            ZUNTypeInfo address = *value;
            LoadValueToRegister(&address);
            duplicate = false;
        }
    }
    return EmitDefaultConstructorCall(info, duplicate);
}

const char* ZUNCompiler::EmitDefaultConstructorCall(ZUNClassInfo* info, bool duplicate) {
    if (IsNativeOrBuiltin(*info))
        return nullptr;
    EPtrArray candidates;
    if (!FindConstructors(&candidates, *info, EPtrArray()))
        return ComposeMessage(info->fullName, "", kNoDefaultConstructorTail);
    if (duplicate)
        EmitLoadStackEntry(0);
    return EmitConstructorCall(info, EPtrArray());
}

// The arguments stand above "this" on the stack.
const char* ZUNCompiler::EmitConstructorCall(ZUNClassInfo* info, const EPtrArray& argumentTypes) {
    EPtrArray candidates;
    if (!FindConstructors(&candidates, *info, argumentTypes))
        return ComposeMessage(info->fullName, "", kNoMatchingConstructorTail);
    if (candidates.GetCount() == 0)
        return kConstructorMissing;
    auto* function = static_cast<ZUNFunctionInfo*>(candidates.GetAt(0));
    const int count = int(argumentTypes.GetCount());
    if (info->IsNative())
        return count > 0 ? kNativeConstructorArguments : nullptr;
    ZUNExpressionValue self = ThisOfClass(info);
    if (const char* message = CompileMemberFunctionCall(info, &self, function, count, 0, false))
        return message;
    if (!ReturnsValue(*function))
        return nullptr;
    EmitFreeTop();
    return OnCompileWarning(kConstructorReturnsValue, fileName.GetBuffer(), lineNumber)
               ? kConstructorReturnsValue
               : nullptr;
}

// The new value of the class's built-in kind, or an instance of a script class.
const char* ZUNCompiler::EmitNewClassValue(const ZUNClassInfo& info) {
    switch (info.GetBuiltInTypeCode()) {
    case 0:
        return EmitLoadClassObject(info.fullName.GetBuffer());
    case typeInteger:
        EmitLoadInteger(0);
        return nullptr;
    case typeReal:
        EmitLoadReal(0);
        return nullptr;
    case typeString:
        EmitLoadString(u"");
        return nullptr;
    default:
        return kUnconstructibleBuiltin;
    }
}

// Object mode, the value on top of the stack: a new value of the class made from it by the
// class's constructor for its type; without one (and without a value) the new value as it
// is created.
const char* ZUNCompiler::ConstructFromValue(ZUNClassInfo* info, ZUNExpressionValue* value) {
    EPtrArray argumentTypes;
    if (!value->IsVoid())
        argumentTypes.Add(value);
    EPtrArray candidates;
    ZUNFunctionInfo* function = nullptr;
    if (FindConstructors(&candidates, *info, argumentTypes)) {
        if (candidates.GetCount() == 0)
            return kMatchingConstructorMissing;
        function = static_cast<ZUNFunctionInfo*>(candidates.GetAt(0));
    } else if (argumentTypes.GetCount()) {
        EWideString typeName;
        value->GetTypeName(&typeName);
        messageBuffer =
            EString(info->fullName.GetBuffer() ? info->fullName.GetBuffer() : u"").GetBuffer();
        messageBuffer += kNoConstructorForHead;
        messageBuffer += EString(typeName.GetBuffer() ? typeName.GetBuffer() : u"").GetBuffer();
        messageBuffer += kNoConstructorForTail;
        return messageBuffer.GetBuffer();
    }
    if (const char* message = EmitNewClassValue(*info))
        return message;
    if (!function)
        return nullptr;
    EmitSwap(0, 1);
    if (info->IsNative()) {
        EmitStore(kPlainStore);
        return nullptr;
    }
    const int count = int(argumentTypes.GetCount());
    EmitLoadStackEntry(count);
    if (count > 0)
        EmitSwap(0, 1);
    ZUNExpressionValue self = ThisOfClass(info);
    return CompileMemberFunctionCall(info, &self, function, count, 0, false);
}

// A global or data variable just declared, loaded and default-constructed when its type
// needs it.
const char* ZUNCompiler::ConstructDeclaredVariable(ZUNStorageClass storage,
                                                   const std::u16string& name,
                                                   const ZUNTypeInfo& type) {
    if (!NeedsDefaultConstruction(type))
        return nullptr;
    const std::uint32_t position = GetCodePosition() + kLoadOperandOffset;
    ZUNExpressionValue value;
    const int index = storage == storageGlobal ? FindGlobalVariable(name.c_str(), position, &value)
                                               : FindDataVariable(name.c_str(), position, &value);
    EmitLoadVariable(std::uint8_t(storage), index);
    value.CopyFrom(type);
    return EmitDefaultConstruction(&value, false);
}
