// The Variable statement: globals of the module, statics named inside a namespace, members
// of the structure or class being declared, and locals of the block being compiled. Which
// one a name becomes is decided by the innermost open block; constant initialisers are
// evaluated here and stored already converted to the variable's exact type.
#include "script/compiler/ZUNCompiler.h"
#include "script/compiler/ZUNCompilerMessages.h"

#include "script/runtime/values/ZUNArray.h"
#include "script/runtime/values/ZUNInteger.h"

#include <memory>
#include <string>
#include <vector>

using namespace compilertext;

namespace {

constexpr std::uint32_t kAbstractClassFlag = 0x4;
constexpr std::uint8_t kPlainStore = 255;
constexpr int kPlainAssignment = -1;
constexpr int kInitialization = 1;

// Where the innermost block puts a declared name.
enum class VariablePlace { Global, Data, Member, Local };

bool IsClassBlock(int kind) {
    return kind == statementStructure || kind == statementClass;
}

constexpr std::uint8_t kOperateAdd = 0;
constexpr std::uint8_t kCompareLess = 2;

// Object code: the elements of a local array of a naked class hold its image already (they
// are copies of the array's prototype); each still runs the class's default constructor.
// One counter per dimension stays on the stack while its loop runs.
const char* ConstructNakedArrayElements(ZUNCompiler& c, int index, const ZUNTypeInfo& variable) {
    ZUNObject* base = variable.GetBaseType();
    if (c.codegen.naked || !IsTypedArray(base))
        return nullptr;
    auto* array = static_cast<ZUNArray*>(base);
    ZUNClassInfo* info = c.GetClassInfoOfType(array->GetBaseElement());
    if (!info || !info->IsNaked() || !c.FindDefaultConstructor(*info))
        return nullptr;
    const int count = array->GetDimensionCount();
    std::vector<std::uint32_t> limits(std::size_t(count > 0 ? count : 0));
    array->GetDimensions(limits.data(), count);
    for (std::uint32_t limit : limits)
        if (limit == 0 || limit >= ZUN_DIMENSION_NOT_GIVEN)
            return nullptr;
    const auto level = [&](auto& self, int depth) -> const char* {
        if (depth == count) {
            c.codegen.EmitLoadVariable(storageStack, index);
            // Counter j lies below the container, count - j places from the top.
            for (int j = 0; j < count; ++j) {
                c.codegen.EmitLoadStackEntry(count - j);
                c.EmitElementPop();
            }
            return c.EmitDefaultConstructorCall(info, false);
        }
        c.codegen.EmitLoadInteger(0);
        const std::uint32_t top = c.codegen.GetCodePosition();
        c.codegen.EmitLoadStackEntry(0);
        c.codegen.EmitLoadInteger(limits[std::size_t(depth)]);
        c.codegen.EmitCompare(kCompareLess);
        const std::uint32_t exit = c.codegen.EmitConditionalJump(false, false);
        if (const char* message = self(self, depth + 1))
            return message;
        c.codegen.EmitLoadInteger(1);
        c.codegen.EmitStore(kOperateAdd);
        c.codegen.EmitJumpTo(top);
        c.codegen.PatchJump(exit, c.codegen.GetCodePosition());
        c.codegen.EmitFreeTop();
        return nullptr;
    };
    return level(level, 0);
}

} // namespace

// The block that decides where the statement's names go; none at top level.
ZUNCompileBlock* ZUNCompiler::InnermostBlock() const {
    return blocks.GetCount() ? blocks.PeekFromTop(0) : nullptr;
}

// Statics and top-level names are globals; the rest follow the innermost block.
static VariablePlace PlaceOf(const ZUNCompileBlock* block, bool isStatic) {
    if (isStatic || !block)
        return VariablePlace::Global;
    if (block->kind == statementData)
        return VariablePlace::Data;
    return IsClassBlock(block->kind) ? VariablePlace::Member : VariablePlace::Local;
}

const char* ZUNCompiler::CompileVariable(ZUNSourceStream* source) {
    const unsigned start = source->GetPosition();
    const std::u16string first(NextTokenText(source));
    const bool isStatic = CompareKeyword(u"static", first.c_str()) == 0;
    if (!isStatic)
        source->SetPosition(start);
    ZUNTypeInfo type;
    if (const char* message = ParseTypeSpecifier(&type, source))
        return message;
    if (!type.prototype)
        return kVoidVariable;
    if (type.IsUnconstrained() && type.prototype->classInfo &&
        (type.prototype->classInfo->flags & kAbstractClassFlag))
        return kAbstractClassCreated;
    bool more = source->SkipSpace() == 0;
    while (more) {
        if (const char* message = DeclareVariable(source, type, isStatic))
            return message;
        const std::u16string_view separator = NextTokenText(source);
        if (!separator.empty() && separator != u",")
            return kVariableListNotSeparated;
        more = !separator.empty() && source->SkipSpace() == 0;
    }
    return nullptr;
}

// One declarator: name, dimensions, then ":=" initialiser, "(" arguments or nothing.
const char* ZUNCompiler::DeclareVariable(ZUNSourceStream* source, const ZUNTypeInfo& type,
                                         bool isStatic) {
    std::u16string name;
    if (const char* message = ReadVariableName(source, &name))
        return message;
    ZUNTypeInfo variable = type;
    int levels = 0;
    if (const char* message = ParseArrayDimensions(&variable, source, &levels))
        return message;
    ZUNVariableInitializer initializer;
    if (const char* message = ReadInitializer(source, variable, isStatic, &initializer))
        return message;
    ZUNCompileBlock* block = InnermostBlock();
    switch (PlaceOf(block, isStatic)) {
    case VariablePlace::Global:
        return DeclareGlobalVariable(name, variable, isStatic, initializer);
    case VariablePlace::Data:
        return kVariableInData;
    case VariablePlace::Member:
        return DeclareMemberVariable(name, variable, block, initializer);
    case VariablePlace::Local:
        break;
    }
    int index = -1;
    if (const char* message = DeclareLocalVariable(name, variable, block, initializer, &index))
        return message;
    return InitializeLocalVariable(source, index, block, initializer);
}

// The binding mark and, for a constant, its value converted to the variable's type. An
// initialiser that is no constant is left for InitializeLocalVariable where a local may take
// it: the source then stands just after the mark.
const char* ZUNCompiler::ReadInitializer(ZUNSourceStream* source, const ZUNTypeInfo& variable,
                                         bool isStatic, ZUNVariableInitializer* initializer) {
    const unsigned before = source->GetPosition();
    const std::u16string text(NextTokenText(source));
    if (text == u"(") {
        source->SetPosition(before);
        initializer->constructorArguments = true;
        return nullptr;
    }
    if (text != u":=" && text != u"=") {
        source->SetPosition(before);
        return nullptr;
    }
    if (text == u"=" && !(options & optionNoWarningMoveByEqual))
        if (OnCompileWarning(kInitializerByEqual, fileName.GetBuffer(), lineNumber))
            return kInitializerByEqual;
    initializer->written = true;
    const unsigned valueStart = source->GetPosition();
    ZUNObject* value = nullptr;
    const char* failed = EvaluateConstantExpression(&value, source, 0, u",", true);
    std::unique_ptr<ZUNObject> constant(value);
    const bool globalRule = isStatic || !InnermostBlock() || IsClassBlock(blockKind);
    if (failed) {
        if (globalRule)
            return failed;
        source->SetPosition(valueStart);
        return nullptr;
    }
    if (constant->typeCode != variable.prototype->typeCode) {
        if (globalRule)
            return kBadInitialForGlobal;
        ZUNObject* base = variable.GetBaseType();
        if (!base || base->typeCode != constant->typeCode)
            return kInitialDoesNotMatch;
        source->SetPosition(valueStart);
        return nullptr;
    }
    return ConvertInitialValue(variable, std::move(constant), initializer);
}

// A constant of the variable's type code, moved into a copy of the variable's prototype.
const char* ZUNCompiler::ConvertInitialValue(const ZUNTypeInfo& variable,
                                             std::unique_ptr<ZUNObject> constant,
                                             ZUNVariableInitializer* initializer) {
    ZUNTypeInfo constantType;
    // Lent for the comparison only.
    constantType.prototype = constant.get();
    constantType.flags = ZUNTypeFlag::Constant;
    const int cost = variable.GetConversionCost(constantType, ZUN_CONVERT_WITH_OPERATORS);
    constantType.prototype = nullptr;
    if (cost > conversionSafe)
        if (OnCompileWarning(kLooseInitializer, "", 0))
            return kLooseInitializer;
    std::unique_ptr<ZUNObject> converted(CloneObject(variable.prototype));
    if (const char* message = converted->Move(&context, constant.get()))
        return message;
    // A successful move takes the source over.
    constant.release();
    initializer->value = std::move(converted);
    return nullptr;
}

// The object a global starts as: its initial value, 0 for a naked scalar, else a copy of
// the type's prototype.
static ZUNObject* GlobalObjectFor(const ZUNTypeInfo& variable,
                                  ZUNVariableInitializer* initializer) {
    if (initializer->value)
        return initializer->value.release();
    if (variable.IsNakedScalar())
        return new ZUNInteger;
    return CloneObject(variable.prototype);
}

const char* ZUNCompiler::DeclareGlobalVariable(const std::u16string& simpleName,
                                               const ZUNTypeInfo& variable, bool isStatic,
                                               ZUNVariableInitializer& initializer) {
    if (isStatic && !InnermostBlock())
        OnCompileWarning(kStaticAtTopLevel, fileName.GetBuffer(), lineNumber);
    const EWideString& space = GetCurrentNamespace();
    const std::u16string name =
        space.GetLength() ? WideTextOf(space) + u"::" + simpleName : simpleName;
    int existing = -1;
    targetImage->globalTemplates.GetElementIndexByName(&existing, name.c_str());
    if (existing >= 0)
        return ComposeMessage(EWideString(name.c_str()), kGlobalHead, kAlreadyDefinedTail);
    targetImage->globalTemplates.AddVariable(name.c_str(), GlobalObjectFor(variable, &initializer));
    imageCompiler.globalReferences.try_emplace(name);
    if (const char* message = ConstructDeclaredVariable(storageGlobal, name, variable))
        return message;
    return CheckDeclaredType(name, variable);
}

// A member of the class the block declares; without its class info the member is made at
// run time on "this".
const char* ZUNCompiler::DeclareMemberVariable(const std::u16string& name,
                                               const ZUNTypeInfo& variable,
                                               const ZUNCompileBlock* block,
                                               ZUNVariableInitializer& initializer) {
    const EWideString& space = GetCurrentNamespace();
    ZUNClassInfo* info = targetImage ? targetImage->FindClassInfo(space.GetBuffer()) : nullptr;
    if (!info) {
        if (const char* message = EmitCreateVariable(storageThis, name.c_str(), variable))
            return message;
        if (!initializer.value)
            return nullptr;
        codegen.EmitLoadStringOperand(storageThis, name.c_str());
        ZUNExpressionValue constant;
        if (const char* message = GetConstantType(&constant, initializer.value.get()))
            return message;
        codegen.EmitStore(kPlainStore);
        codegen.EmitFreeTop();
        return nullptr;
    }
    if (info->memberNames.Find(name.c_str()) >= 0)
        return ComposeMessage(EWideString(name.c_str()), "", kMemberTakenTail);
    auto member = std::make_unique<ZUNTypeInfo>(variable);
    member->flags = (variable.flags & ~ZUNTypeFlag::AccessMask) |
                    (block->accessFlags & ZUNTypeFlag::AccessMask);
    if (initializer.value) {
        member->SetPrototype(initializer.value.release());
        member->flags |= ZUNTypeFlag::Constant;
    }
    info->AddMemberVariable(name.c_str(), member.release());
    return nullptr;
}

const char* ZUNCompiler::DeclareLocalVariable(const std::u16string& name,
                                              const ZUNTypeInfo& variable, ZUNCompileBlock* block,
                                              ZUNVariableInitializer& initializer, int* index) {
    if (block->kind == statementSwitch)
        return kVariableInSwitch;
    if (block->localNames.Find(name.c_str()) >= 0)
        return ComposeMessage(EWideString(name.c_str()), kLocalTakenHead, kAlreadyDefinedTail);
    if (!codegen.naked && block->frameFlag && block->locals.GetCount() == 0) {
        codegen.target->BeginInstruction(opEnter);
        codegen.target->WriteStringOperand(u"");
        codegen.target->WriteInt32(0);
    }
    auto local = std::make_unique<ZUNTypeInfo>(variable);
    if (initializer.value) {
        local->SetPrototype(CloneObject(initializer.value.get()));
        local->flags |= ZUNTypeFlag::Constant;
    }
    if (const char* message = AddLocalVariable(block, name.c_str(), local.release()))
        return message;
    if (block->gotoSeen)
        return kLocalAfterGoto;
    *index = FindLocalVariable(name.c_str(), nullptr);
    if (codegen.naked)
        return nullptr;
    if (variable.IsNakedScalar()) {
        ZUNTypeInfo scalar;
        scalar.SetPrototype(new ZUNInteger);
        return EmitCreateVariable(storageStack, name.c_str(), scalar);
    }
    return EmitCreateVariable(storageStack, name.c_str(), variable);
}

// A local's first value: its constant, its initialiser compiled as an assignment, or its
// constructor; the statement's code then goes through the optimiser, and the naked
// temporaries it made are destroyed.
const char* ZUNCompiler::InitializeLocalVariable(ZUNSourceStream* source, int index,
                                                 ZUNCompileBlock* block,
                                                 ZUNVariableInitializer& initializer) {
    codegen.MarkStatementStart();
    const char* message = nullptr;
    if (initializer.constructorArguments)
        message = ConstructLocalWithArguments(source, index, block);
    else if (codegen.naked && (initializer.value || !initializer.written))
        message = EmitNakedInitialization(*block->locals.GetAt(block->locals.GetCount() - 1),
                                          initializer.value.get());
    else if (initializer.written)
        message = AssignLocalInitializer(source, index, block, initializer);
    else
        message = ConstructLocalVariable(index, block);
    if (message)
        return message;
    if (const char* failed = codegen.OptimizeStatement())
        return failed;
    // The declaration is a statement of its own: the temporaries of its initialiser die here.
    codegen.FlushDeferredOperations(-1);
    return nullptr;
}

// The new local as the target of a plain assignment from its initialiser.
const char* ZUNCompiler::AssignLocalInitializer(ZUNSourceStream* source, int index,
                                                ZUNCompileBlock* block,
                                                ZUNVariableInitializer& initializer) {
    ZUNExpressionValue target;
    // The declared type itself: an initialisation binds a reference variable and assigns
    // any other.
    target.CopyFrom(*block->locals.GetAt(block->locals.GetCount() - 1));
    target.flags &= ~ZUNTypeFlag::Constant;
    // A naked local is reached through the frame address its record keeps.
    if (!codegen.naked)
        codegen.EmitLoadVariable(storageStack, index);
    ZUNExpressionValue value;
    const char* message = initializer.value ? GetConstantType(&value, initializer.value.get())
                                            : ParseExpression(&value, source, 0, u",");
    if (message)
        return message;
    if (value.IsVoid())
        return kVoidInitializer;
    ZUNExpressionValue result;
    if (const char* failed =
            CompileAssignment(&result, &target, &value, kPlainAssignment, kInitialization))
        return failed;
    codegen.EmitFreeValue(result);
    return nullptr;
}

// A local declared without a value, constructed by its class's default constructor.
const char* ZUNCompiler::ConstructLocalVariable(int index, ZUNCompileBlock* block) {
    ZUNExpressionValue value;
    value.CopyFrom(*block->locals.GetAt(block->locals.GetCount() - 1));
    if (const char* message = FillObjectModeNakedLocal(index, value))
        return message;
    if (const char* message = ConstructNakedArrayElements(*this, index, value))
        return message;
    if (!NeedsDefaultConstruction(value))
        return nullptr;
    codegen.EmitLoadVariable(storageStack, index);
    return EmitDefaultConstruction(&value, false);
}

// "(" arguments ")" after the name: the class's constructor for the arguments' types, called
// on the new local, which object code loads and naked code addresses in a new register.
const char* ZUNCompiler::ConstructLocalWithArguments(ZUNSourceStream* source, int index,
                                                     ZUNCompileBlock* block) {
    const ZUNTypeInfo& variable = *block->locals.GetAt(block->locals.GetCount() - 1);
    // Another kind of value leaves the "(" to the separator check.
    if (!variable.IsUnconstrained())
        return codegen.naked ? EmitNakedDefaultInitialization(variable) : nullptr;
    ZUNClassInfo* info = GetClassInfoOfValue(variable);
    if (!info)
        return kConstructorWithoutClass;
    if (codegen.naked) {
        PrepareNakedConstruction(variable, info);
    } else {
        if (const char* message = FillObjectModeNakedLocal(index, variable))
            return message;
        codegen.EmitLoadVariable(storageStack, index);
    }
    std::vector<ZUNExpressionValue> trial;
    if (const char* message = ReadArgumentTypes(source, &trial))
        return message;
    EPtrArray candidates;
    if (!FindConstructors(&candidates, *info, ZUNTypesOf(trial)) || candidates.GetCount() == 0)
        return EmitConstructorCall(info, ZUNTypesOf(trial));
    // Read again against the constructor, so that each argument takes its parameter's type.
    std::vector<ZUNExpressionValue> arguments;
    if (const char* message = ParseArgumentList(
            &arguments, static_cast<ZUNFunctionInfo*>(candidates.GetAt(0)), source))
        return message;
    return EmitConstructorCall(info, ZUNTypesOf(arguments));
}

// A naked instance holds its class's image before its constructor runs, as a default-initialised
// one does. Its address is left in a new register.
void ZUNCompiler::PrepareNakedConstruction(const ZUNTypeInfo& variable, ZUNClassInfo* info) {
    const int address = codegen.AllocateRegister();
    codegen.LoadAddressInto(address, variable);
    if (info->IsNaked())
        CopyClassImage(*info, address);
}

// Object code makes a naked instance as zeroed bytes; the class's image gives its members
// their initial values and its function table before any constructor runs.
const char* ZUNCompiler::FillObjectModeNakedLocal(int index, const ZUNTypeInfo& variable) {
    ZUNClassInfo* info = variable.IsUnconstrained() ? GetClassInfoOfValue(variable) : nullptr;
    if (!info || !info->IsNaked())
        return nullptr;
    codegen.EmitLoadVariable(storageStack, index);
    codegen.EmitPointerOffset(0);
    const char* message = EmitNakedObjectInitialization(*info);
    codegen.EmitFreeTop();
    return message;
}
