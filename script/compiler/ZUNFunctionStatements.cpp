// Prototype, Function and EndFunc. A definition registers the function in the target
// image, opens a function block whose body compiles straight into the target, and emits
// the entry: obj.enter with the parameter records in object mode, the frame set-up in
// naked mode. EndFunc places the Goto jumps on their labels, sizes the naked frame,
// supplies the return a body may leave out and records where the function ends.
#include "script/compiler/ZUNCompiler.h"
#include "script/compiler/ZUNCompilerMessages.h"

#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/values/ZUNPointer.h"
#include "script/runtime/values/ZUNReference.h"
#include "script/runtime/program/ZUNStructure.h"

#include <string>
#include <string_view>

using namespace compilertext;

namespace {

constexpr int kEndEnumStatement = 11;
constexpr int kPrototypeStatement = 19;
constexpr int kEndFuncStatement = 21;
constexpr int kLabelKind = 32;
constexpr int kFirstTypeBlock = statementStructure;
constexpr int kLastTypeBlock = statementClass;
// The modifiers a definition outside its class must repeat.
constexpr std::uint32_t kDefinitionModifiers =
    ZUNFunctionFlag::Const | ZUNFunctionFlag::Abstract | ZUNFunctionFlag::VariableArguments;
constexpr std::uint32_t kEntryModeBits = ZUNFunctionFlag::Naked |
                                         ZUNFunctionFlag::NakedEnteredAsObject |
                                         ZUNFunctionFlag::ObjectEnteredAsNaked;
constexpr std::int32_t kSlotBytes = 8;
constexpr char16_t kThisName[] = u"this";
constexpr char16_t kHiddenReturnName[] = u"<return>";

// A member with the definition's name and arguments, const or not.
ZUNFunctionInfo* FindDefinedMember(const ZUNClassInfo& info, const ZUNPrototypeInfo& definition) {
    if (ZUNFunctionInfo* exact = info.FindMemberFunction(definition))
        return exact;
    ZUNPrototypeInfo other(definition);
    other.flags ^= ZUNFunctionFlag::Const;
    return info.FindMemberFunction(other);
}

// "this" of a member function: a Pointer to the class in naked code, else a Reference.
ZUNTypeInfo* NewThisType(ZUNClassInfo* info, bool naked, bool isConst) {
    ZUNTypeInfo instance;
    instance.SetPrototype(new ZUNStructure(info));
    auto* type = new ZUNTypeInfo;
    if (naked)
        type->MakePointer(instance);
    else
        type->MakeReference(instance);
    type->flags = (isConst ? ZUNTypeFlag::Const : 0) | ZUNTypeFlag::Private;
    return type;
}

} // namespace

const char* ZUNCompiler::CompileFunctionKeyword(int statement, ZUNSourceStream* line,
                                                unsigned statementStart, bool* handled) {
    *handled = true;
    if (blockKind == statementEnumerator && statement != kEndEnumStatement) {
        // The line's first word reached here as no directive; `statement` tells whether it
        // is a statement.
        line->SetPosition(statementStart);
        return CompileEnumeratorItem(line, statement == ZUN_NOT_FOUND);
    }
    switch (statement) {
    case statementEnumerator:
        return CompileEnumerator(line);
    case kEndEnumStatement:
        return CompileEndEnum(line);
    case kPrototypeStatement:
        return CompilePrototype(line);
    case statementFunction:
        return CompileFunction(line);
    case kEndFuncStatement:
        return CompileEndFunc(line);
    default:
        *handled = false;
        return nullptr;
    }
}

ZUNLabelRecord* ZUNCompiler::FindLabel(ZUNCompileBlock* function, const char16_t* name,
                                       bool create) {
    int position = function->labels.Find(name);
    if (position < 0) {
        if (!create)
            return nullptr;
        position = function->labels.AddTagCopy(name);
        if (position < 0)
            return nullptr;
    }
    if (function->labelRecords.size() <= unsigned(position))
        function->labelRecords.resize(unsigned(position) + 1);
    return &function->labelRecords[unsigned(position)];
}

// The table takes the prototype.
const char* ZUNCompiler::DeclareGlobalPrototype(std::unique_ptr<ZUNPrototypeInfo> prototype) {
    prototype->flags &= ~ZUNFunctionFlag::Virtual;
    auto& table = prototype->flags & ZUNFunctionFlag::Naked ? nakedPrototypes : prototypes;
    // One search: the place found is where the new name goes.
    std::u16string name(View(prototype->name));
    const auto at = table.lower_bound(name);
    if (at != table.end() && at->first == name)
        return kGlobalNameTaken;
    if (const char* message = CheckUserName(name.c_str()))
        return message;
    if ((prototype->flags & ZUNFunctionFlag::VariableArguments) &&
        !(prototype->flags & ZUNFunctionFlag::Native))
        return kVariableArguments;
    if (prototype->flags & ZUNFunctionFlag::Naked)
        prototype->CompleteNakedName();
    table.emplace_hint(at, std::move(name), std::move(prototype));
    return nullptr;
}

const char* ZUNCompiler::CompilePrototype(ZUNSourceStream* line) {
    auto prototype = std::make_unique<ZUNPrototypeInfo>();
    if (const char* message = ParsePrototype(prototype.get(), line))
        return message;
    if (View(prototype->qualifiedName) != View(prototype->name))
        return kMemberOutsideClass;
    ZUNCompileBlock* owner = FindEnclosingBlock(kFirstTypeBlock, kLastTypeBlock, nullptr);
    if (!owner)
        return DeclareGlobalPrototype(std::move(prototype));
    if (const char* message = RegisterMemberFunction(prototype.get(), owner))
        return message;
    return targetImage->FindClassInfo(owner->namespaceName.GetBuffer())
        ->RegisterFunction(std::move(*prototype));
}

// Inside a Structure or Class block: the definition becomes the class's inline member.
const char* ZUNCompiler::DefineInlineMember(ZUNPrototypeInfo* definition, ZUNCompileBlock* owner) {
    if (View(definition->qualifiedName) != View(definition->name))
        return kScopedInlineName;
    ZUNClassInfo* info = targetImage && owner->namespaceName.GetBuffer()
                             ? targetImage->FindClassInfo(owner->namespaceName.GetBuffer())
                             : nullptr;
    if (!info)
        return kInlineClassMissing;
    if (definition->flags & ZUNFunctionFlag::Abstract)
        return kAbstractInline;
    if (const char* message = RegisterMemberFunction(definition, owner))
        return message;
    definition->flags |= ZUNFunctionFlag::Inline;
    if (!FindDefinedMember(*info, *definition))
        if (const char* message = info->RegisterFunction(*definition))
            return message;
    if (info->IsNaked())
        ReportHere(kInlineInNakedClass);
    return nullptr;
}

// A member defined by its qualified name: the class's declaration, registered now when the
// class never declared it.
const char* ZUNCompiler::CheckMemberDefinition(ZUNPrototypeInfo* definition,
                                               ZUNClassInfo** classInfo,
                                               ZUNPrototypeInfo** stored) {
    const EWideString scope = definition->GetScopeName();
    ZUNClassInfo* info = targetImage ? targetImage->FindClassInfo(scope.GetBuffer()) : nullptr;
    if (!info)
        return ComposeMessage(scope, "", kUnknownClassNameTail);
    DropOmittedReturnType(definition, *info);
    ZUNFunctionInfo* declared = FindDefinedMember(*info, *definition);
    if (declared) {
        if (declared->flags & ZUNFunctionFlag::Abstract)
            return kAbstractDefined;
        if ((declared->flags ^ definition->flags) & kDefinitionModifiers)
            return kModifierMismatch;
        if (!declared->returnType.IsEqual(definition->returnType))
            return kReturnTypeMismatch;
    } else {
        if (options & optionStrictType)
            if (const char* answer = WarnThroughHook(kUndeclaredMember, false))
                return answer;
        // Called on an object like any member, so calls through the gates pass "this".
        definition->flags |= ZUNFunctionFlag::Member;
        if (const char* message = info->RegisterFunction(*definition))
            return message;
        declared = FindDefinedMember(*info, *definition);
    }
    if (info->IsNative())
        return kNativeMember;
    *classInfo = info;
    *stored = declared ? declared : definition;
    return nullptr;
}

// A global function: its declared prototype, which the definition declares when there is
// none (the table then takes the definition), must be the definition's.
const char* ZUNCompiler::FindGlobalDefinition(std::unique_ptr<ZUNPrototypeInfo>& definition,
                                              ZUNPrototypeInfo** stored) {
    const bool naked = definition->flags & ZUNFunctionFlag::Naked;
    if (naked)
        definition->CompleteNakedName();
    auto& table = naked ? nakedPrototypes : prototypes;
    const std::u16string_view name = View(definition->name);
    auto found = table.lower_bound(name);
    if (found == table.end() || found->first != name)
        found = table.emplace_hint(found, std::u16string(name), std::move(definition));
    if (!found->second)
        return kPrototypeLost;
    if (definition && !found->second->IsEqual(*definition))
        return kPrototypeDiffers;
    *stored = found->second.get();
    return nullptr;
}

const char* ZUNCompiler::CompileFunction(ZUNSourceStream* line) {
    auto definition = std::make_unique<ZUNPrototypeInfo>();
    if (const char* message = ParsePrototype(definition.get(), line))
        return message;
    if (FindEnclosingBlock(statementFunction, statementFunction, nullptr))
        return kNestedFunction;
    if (ZUNCompileBlock* owner = FindEnclosingBlock(kFirstTypeBlock, kLastTypeBlock, nullptr)) {
        if (const char* message = DefineInlineMember(definition.get(), owner))
            return message;
    } else {
        definition->flags &= ~ZUNFunctionFlag::Virtual;
    }
    ZUNClassInfo* info = nullptr;
    ZUNPrototypeInfo* stored = nullptr;
    const char* message = definition->GetScopeName().GetLength()
                              ? CheckMemberDefinition(definition.get(), &info, &stored)
                              : FindGlobalDefinition(definition, &stored);
    if (message)
        return message;
    const ZUNPrototypeInfo& named = definition ? *definition : *stored;
    message = BeginFunctionDefinition(info, stored, named.argumentNames, false);
    if (message || !info || View(stored->name) != View(info->name))
        return message;
    return EmitConstructorPrologue(info);
}

// Every argument (this and the hidden result pointer first) is a local held in its slot
// above the frame base.
const char* ZUNCompiler::EmitNakedPrologue(ZUNCompileBlock* block, bool hasThis,
                                           const ArgumentDeclarations& arguments) {
    if (const char* message = hasThis ? codegen.target->EmitPushRange(v2FramePointer, 2)
                                      : codegen.target->EmitPush(v2FramePointer))
        return message;
    if (const char* message = codegen.target->EmitMove(v2FramePointer, v2StackPointer))
        return message;
    block->frameSizePosition = std::int32_t(codegen.target->EmitAdjustStack(0));
    const std::int32_t firstArgument = (hasThis ? 3 : 2) * kSlotBytes;
    if (hasThis) {
        std::int32_t thisRegister = v2RegisterTp;
        ZUNLoadStoreRequest load;
        load.width = width64;
        load.dataRegister = &thisRegister;
        load.displacement = firstArgument;
        load.noCache = 1;
        if (const char* message = codegen.target->EmitFrameLoadStore(load))
            return message;
    }
    codegen.target->FlushRegisterCache();
    codegen.target->InvalidateRegisterCache();
    bool objectArgument = false;
    for (std::size_t i = 0; i < arguments.types.size(); ++i) {
        auto* local = new ZUNTypeInfo(*arguments.types[i]);
        objectArgument |= !local->IsPrimitive();
        local->hasAddress = 1;
        local->inRegister = 0;
        local->baseRegister = v2FramePointer;
        local->indexRegister = -1;
        local->scale = 0;
        local->displacement = firstArgument + std::int32_t(i) * kSlotBytes;
        block->locals.Add(local);
        block->localNames.AddTagCopyUnordered(arguments.names[i]);
    }
    return objectArgument ? kObjectArgument : nullptr;
}

const char* ZUNCompiler::BeginFunctionDefinition(ZUNClassInfo* classInfo,
                                                 ZUNPrototypeInfo* prototype,
                                                 const EObjArray<EWideString>& argumentNames,
                                                 bool registered) {
    // Code goes to the target only once the function is there, so that a refused
    // definition leaves the module's code where it was.
    ZUNExecutionImageCompiler* target = targetImage ? targetImage : &imageCompiler;
    const EWideString& name = prototype->qualifiedName;
    const bool naked = ZUNFunctionFlag::HasNakedBody(prototype->flags);
    if (!registered) {
        const std::uint32_t entryFlags =
            (prototype->flags & ~kEntryModeBits) | (naked ? ZUNFunctionFlag::Naked : 0);
        // The image refuses a name it already has a record for, and adds nothing then.
        if (target->AddFunction(name.GetBuffer(), target->GetCodeLength(), entryFlags))
            return ComposeMessage(name, kFunctionDefinedHead, kAlreadyDefinedTail);
    }
    codegen.target = target;
    codegen.target->DiscardRegisterCache();
    // The prototype's own types and names are read in place; only "this" and the hidden
    // result pointer are made here.
    ArgumentDeclarations arguments;
    std::unique_ptr<ZUNTypeInfo> thisType, hidden;
    const bool hasThis = classInfo && !(prototype->flags & ZUNFunctionFlag::Static);
    if (hasThis) {
        thisType.reset(
            NewThisType(classInfo, naked, prototype->flags & ZUNFunctionFlag::Const));
        arguments.Add(thisType.get(), kThisName);
    }
    const ZUNTypeInfo& result = prototype->returnType;
    if (naked && result.prototype && !result.IsPrimitive()) {
        hidden = std::make_unique<ZUNTypeInfo>();
        hidden->MakeReference(result);
        arguments.Add(hidden.get(), kHiddenReturnName);
    }
    for (unsigned i = 0; i < prototype->arguments.GetCount(); ++i) {
        const EWideString* given = argumentNames.GetAt(i);
        arguments.Add(prototype->arguments.GetAt(i), given ? Units(*given) : u"");
    }
    auto* block = new ZUNCompileBlock;
    block->kind = statementFunction;
    block->label = name;
    block->namespaceName = name;
    block->className = prototype->GetScopeName();
    block->argumentCount = std::int32_t(arguments.types.size());
    block->naked = naked;
    block->prototype = prototype;
    blocks.Add(block);
    blockKind = statementFunction;
    codegen.naked = naked;
    if (naked)
        return EmitNakedPrologue(block, hasThis, arguments);
    codegen.target->BeginInstruction(opEnter);
    codegen.target->WriteStringOperand(View(name));
    codegen.target->WriteInt32(block->argumentCount);
    DeclareArguments(block, arguments);
    return nullptr;
}

// Every Goto points at its label; a label never placed is reported once.
void ZUNCompiler::ResolveLabels(ZUNCompileBlock* function) {
    for (unsigned i = 0; i < function->labelRecords.size(); ++i) {
        const ZUNLabelRecord& label = function->labelRecords[i];
        if (label.position < 0) {
            if (!label.uses.empty())
                ReportHere(ComposeMessage(EWideString(function->labels.GetName(i)), kLabelHead,
                                          kLabelUndefinedTail));
            continue;
        }
        for (std::uint32_t use : label.uses)
            codegen.PatchJump(use, std::uint32_t(label.position));
    }
}

// The return a body that runs off its end gets.
const char* ZUNCompiler::EmitMissingReturn(ZUNCompileBlock* function) {
    const ZUNPrototypeInfo* prototype = function->prototype;
    if (codegen.naked) {
        if (!prototype)
            return kNakedWithoutPrototype;
        // Nothing stands on the register stack here, so no value goes into the result.
        return EmitNakedFunctionReturn(ZUNTypeInfo());
    }
    codegen.target->FlushRegisterCache();
    if (prototype && !ReturnsValue(*prototype)) {
        codegen.target->BeginInstruction(opExReturn);
        codegen.target->WriteByte(0);
        return nullptr;
    }
    ZUNExpressionValue result;
    if (prototype)
        result.CopyFrom(prototype->returnType);
    const bool untyped =
        !prototype || (result.IsUntypedReference() && !(options & optionStrictType));
    if (!untyped)
        return kReturnMissing;
    codegen.EmitLoadInteger(0);
    codegen.target->BeginInstruction(opReturn);
    codegen.target->WriteByte(returnValue);
    return nullptr;
}

// A Label block still open at EndFunc ends with the function.
const char* ZUNCompiler::CloseLabelBlockAtEnd() {
    if (blockKind != kLabelKind)
        return nullptr;
    if (codegen.naked)
        if (const char* message = LeaveNakedScope(blocks.PeekFromTop(0)))
            ReportHere(message);
    PopBlock(nullptr);
    return nullptr;
}

const char* ZUNCompiler::CompileEndFunc(ZUNSourceStream*) {
    if (blockKind != statementFunction && blockKind != kLabelKind)
        return kEndFuncUnmatched;
    const bool reachable = !blocks.PeekFromTop(0)->terminated;
    CloseLabelBlockAtEnd();
    ZUNCompileBlock* function = blocks.PeekFromTop(0);
    const std::u16string name(View(function->label));
    ZUNClassInfo* info = GetCurrentClassInfo();
    if (info && info->IsNaked() && !reachable &&
        name == std::u16string(View(info->fullName)) + u"::~" + std::u16string(View(info->name)))
        WarnThroughHook(kDestructorReturns, true);
    DestroyMembersAtDestructorEnd(info, name);
    ResolveLabels(function);
    if (codegen.naked)
        codegen.target->PatchInt32(std::uint32_t(function->frameSizePosition),
                                   -std::int32_t(function->maxFrameSize));
    if (reachable) {
        if (const char* message = EmitMissingReturn(function)) {
            PopBlock(nullptr);
            return message;
        }
    }
    codegen.target->SetFunctionEnd(name.c_str(), codegen.GetCodePosition());
    PopBlock(nullptr);
    return nullptr;
}
