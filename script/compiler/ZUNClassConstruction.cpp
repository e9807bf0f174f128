// Construction of class values: the default construction of declared variables, the call of a
// constructor with given argument types, and a new class value made from another value.
// Constructors are the member functions named by the class's simple name and defined in the
// class itself.
#include "script/compiler/ZUNCompiler.h"
#include "script/compiler/ZUNCompilerMessages.h"

#include "script/runtime/program/ZUNStructure.h"

#include <string>

using namespace compilertext;

namespace {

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
    if (inPlace && codegen.naked) {
        if (IsNativeOrBuiltin(*info))
            return nullptr;
        if (!value->IsInRegister()) {
            ZUNTypeInfo address = *value;
            codegen.LoadValueToRegister(&address);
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
        codegen.EmitLoadStackEntry(0);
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
    codegen.EmitFreeTop();
    return OnCompileWarning(kConstructorReturnsValue, fileName.GetBuffer(), lineNumber)
               ? kConstructorReturnsValue
               : nullptr;
}

const char* ZUNCompiler::EmitLoadClassObject(const char16_t* className) {
    const int index = targetImage ? targetImage->FindClassInfoIndex(className) : -1;
    if (index < 0)
        return ZUNMessage(ZUNMessageId::ConstructedClassMissing);
    codegen.EmitLoadClassIndex(std::uint32_t(index));
    return nullptr;
}

// The new value of the class's built-in kind, or an instance of a script class.
const char* ZUNCompiler::EmitNewClassValue(const ZUNClassInfo& info) {
    switch (info.GetBuiltInTypeCode()) {
    case 0:
        return EmitLoadClassObject(info.fullName.GetBuffer());
    case typeInteger:
        codegen.EmitLoadInteger(0);
        return nullptr;
    case typeReal:
        codegen.EmitLoadReal(0);
        return nullptr;
    case typeString:
        codegen.EmitLoadString(u"");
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
        messageBuffer = Narrow(info->fullName).GetBuffer();
        messageBuffer += kNoConstructorForHead;
        messageBuffer += Narrow(typeName).GetBuffer();
        messageBuffer += kNoConstructorForTail;
        return messageBuffer.GetBuffer();
    }
    if (const char* message = EmitNewClassValue(*info))
        return message;
    if (!function)
        return nullptr;
    codegen.EmitSwap(0, 1);
    if (info->IsNative()) {
        codegen.EmitStore(kPlainStore);
        return nullptr;
    }
    const int count = int(argumentTypes.GetCount());
    codegen.EmitLoadStackEntry(count);
    if (count > 0)
        codegen.EmitSwap(0, 1);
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
    const std::uint32_t position = codegen.GetCodePosition() + kLoadOperandOffset;
    ZUNExpressionValue value;
    const int index = storage == storageGlobal ? FindGlobalVariable(name.c_str(), position, &value)
                                               : FindDataVariable(name.c_str(), position, &value);
    codegen.EmitLoadVariable(std::uint8_t(storage), index);
    value.CopyFrom(type);
    return EmitDefaultConstruction(&value, false);
}
