// Enumerator, its item lines and EndEnum. An enumeration is a native class of the target
// whose members are named constants; each item is also a constant of the compiler under its
// qualified name, so that expressions use it. Integer enumerations count their items from
// 0, an explicit value moving the counter on from it; untyped ones count the same way.
#include "script/compiler/ZUNCompiler.h"
#include "script/compiler/ZUNCompilerMessages.h"

#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/values/ZUNReal.h"
#include "script/runtime/values/ZUNReference.h"

#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using namespace compilertext;

namespace {

constexpr std::uint32_t kEnumerationFlags = ZUNClassFlag::Native | ZUNClassFlag::Enumeration;
constexpr int kWordToken = 0;
constexpr char16_t kScopeSeparator[] = u"::";

// The assignments an untyped enumeration takes; the first names the enumeration itself.
constexpr const char16_t* kUntypedAssignments[] = {
    u"Integer operator := ( Integer num )",
    u"Real operator := ( Real num )",
    u"String operator := ( String str )",
};

std::u16string Qualify(const EWideString& scope, const std::u16string& name) {
    if (!scope.GetLength())
        return name;
    // Made at its length with the separator's colons in every place; scope and name are
    // copied over the two ends.
    const std::u16string_view space = View(scope);
    std::u16string qualified(space.size() + std::size(kScopeSeparator) - 1 + name.size(), u':');
    space.copy(qualified.data(), space.size());
    name.copy(qualified.data() + qualified.size() - name.size(), name.size());
    return qualified;
}

// The type the enumeration's values take: its base's, Reference when it has none.
ZUNObjectType ValueTypeOf(const ZUNClassInfo& info) {
    const ZUNClassInfo* base = info.bases.GetCount() ? info.bases.GetAt(0)->classInfo : nullptr;
    return base ? ZUNObjectType(base->GetBuiltInTypeCode()) : typeReference;
}

ZUNObject* NewValueOf(ZUNObjectType type) {
    switch (type) {
    case typeInteger:
        return new ZUNInteger;
    case typeReal:
        return new ZUNReal;
    case typeString:
        return new ZUNString;
    default:
        return new ZUNReference;
    }
}

bool IsEnumeratorType(std::int32_t code) {
    return code == typeInteger || code == typeReal || code == typeString;
}

const char16_t* BaseClassName(std::int32_t code) {
    return code == typeInteger ? u"Integer" : code == typeReal ? u"Real" : u"String";
}

// The class that converts values into the enumeration: one argument of its value type.
void AddConversionConstructor(ZUNClassInfo* info) {
    ZUNPrototypeInfo constructor;
    constructor.SetName(info->name.GetBuffer());
    constructor.SetQualifiedName(
        (WideTextOf(info->fullName) + kScopeSeparator + WideTextOf(info->name)).c_str());
    auto* argument = new ZUNTypeInfo;
    argument->SetPrototype(NewValueOf(ValueTypeOf(*info)));
    constructor.AddArgument(argument, u"");
    info->RegisterFunction(std::move(constructor));
}

} // namespace

// The enumeration's class: a fresh one, or one only declared so far.
const char* ZUNCompiler::MakeEnumerationClass(ZUNClassInfo** made, const std::u16string& name) {
    const std::u16string full = Qualify(GetCurrentNamespace(), name);
    ZUNClassInfo* info = targetImage ? targetImage->FindClassInfo(full.c_str()) : nullptr;
    if (info && (info->bases.GetCount() || info->GetMemberCount() || info->GetFunctionCount()))
        return kRedefinition;
    const bool created = !info;
    if (created)
        info = new ZUNClassInfo;
    info->flags = kEnumerationFlags;
    info->name = name.c_str();
    info->fullName = full.c_str();
    if (created && (!targetImage || targetImage->AddClassInfo(info) < 0)) {
        if (!targetImage)
            delete info;
        return ZUNMessage(ZUNMessageId::OutOfMemory);
    }
    if (typeNames.Find(full.c_str()) < 0)
        typeNames.AddTagCopy(full.c_str());
    *made = info;
    return nullptr;
}

// "<" type ">": Integer, Real or String (any width or spelling of them) as the only base.
const char* ZUNCompiler::ParseEnumerationBase(ZUNClassInfo* info, ZUNSourceStream* line) {
    if (!line->NextNeedChar(u"<"))
        return nullptr;
    const EWideString word = line->NextToken();
    ZUNObject* type = LookupBuiltinType(Units(word));
    if (!type)
        return kBadItemType;
    const std::int32_t code = type->typeCode;
    delete type;
    ZUNClassInfo* base = IsEnumeratorType(code) && targetImage
                             ? targetImage->FindClassInfo(BaseClassName(code))
                             : nullptr;
    if (!base)
        return kItemTypeNotAllowed;
    if (!line->NextNeedChar(u">"))
        return kItemTypeUnclosed;
    return info->AddBase(ZUN_ACCESS_PUBLIC, base) ? ZUNMessage(ZUNMessageId::OutOfMemory) : nullptr;
}

const char* ZUNCompiler::CompileEnumerator(ZUNSourceStream* line) {
    int kind = -1;
    const std::u16string name(NextTokenText(line, &kind));
    if (kind != kWordToken)
        return kBadEnumerationName;
    if (const char* message = CheckUserName(name.c_str()))
        return message;
    ZUNClassInfo* info = nullptr;
    if (const char* message = MakeEnumerationClass(&info, name))
        return message;
    if (const char* message = ParseEnumerationBase(info, line))
        return message;
    info->RebuildFromBases();
    AddConversionConstructor(info);
    auto* block = new ZUNCompileBlock;
    block->kind = statementEnumerator;
    block->label = info->fullName;
    block->namespaceName = info->fullName;
    block->enumeration = info;
    block->enumerationValueType = ValueTypeOf(*info);
    blocks.Add(block);
    blockKind = statementEnumerator;
    return nullptr;
}

// One item from its name on; `token` is the token after the name and is left at the one
// after the item.
const char* ZUNCompiler::CompileOneEnumerator(ZUNCompileBlock* block, const std::u16string& name,
                                              std::u16string* token, ZUNSourceStream* line) {
    const EWideString& space = GetCurrentNamespace();
    ZUNClassInfo* info = block->enumeration;
    if (!info && targetImage)
        info = targetImage->FindClassInfo(space.GetBuffer());
    if (!info)
        return kEnumerationMissing;
    const ZUNObjectType valueType =
        block->enumeration ? ZUNObjectType(block->enumerationValueType) : ValueTypeOf(*info);
    const bool counting = valueType == typeInteger || valueType == typeReference;
    std::unique_ptr<ZUNObject> value;
    if (*token == u"=" || *token == u":=") {
        if (*token == u"=" && !(options & optionNoWarningMoveByEqual))
            if (const char* answer = WarnThroughHook(kBoundByEqual, true))
                return answer;
        ZUNObject* evaluated = nullptr;
        if (const char* message = EvaluateConstantExpression(&evaluated, line, 0, u",", true))
            return message;
        value.reset(evaluated);
        *token = NextTokenText(line);
    } else if (!counting && token->empty()) {
        return kValueOmitted;
    } else if (!counting && *token != u",") {
        return kValueUnbound;
    } else {
        value = std::make_unique<ZUNInteger>(std::int64_t(block->enumeratorCounter));
    }
    const std::int32_t code = value ? value->typeCode : typeObject;
    if (valueType != typeReference ? code != valueType : !IsEnumeratorType(code))
        return valueType != typeReference ? kTypeMismatch : kValueNotAllowed;
    if (counting && code == typeInteger)
        block->enumeratorCounter = std::uint64_t(static_cast<ZUNInteger*>(value.get())->value) + 1;
    auto* member = new ZUNTypeInfo;
    member->flags = ZUNTypeFlag::Constant;
    member->SetPrototype(CloneObject(value.get()));
    info->AddMemberVariable(name.c_str(), member);
    std::u16string qualified = Qualify(space, name);
    if (preprocessor.SetNewVariable(std::move(qualified), value))
        return nullptr;
    return ComposeMessage(EWideString(qualified.c_str()), kItemTakenHead, kAlreadyDefinedTail);
}

const char* ZUNCompiler::CompileEnumeratorItem(ZUNSourceStream* line, bool firstIsPlain) {
    std::u16string name(NextTokenText(line));
    ZUNCompileBlock* block = blocks.PeekFromTop(0);
    for (bool plain = firstIsPlain;; plain = false) {
        if (const char* message = CheckUserName(name.c_str(), plain))
            return message;
        std::u16string token(NextTokenText(line));
        if (const char* message = CompileOneEnumerator(block, name, &token, line))
            return message;
        if (token.empty())
            return nullptr;
        if (token != u",")
            return kItemsUnseparated;
        name = NextTokenText(line);
    }
}

// An untyped enumeration takes assignments from itself and from each value type.
const char* ZUNCompiler::AddEnumerationAssignments(ZUNClassInfo* info) {
    const std::u16string full = WideTextOf(info->fullName);
    const std::u16string own = full + u"& operator := ( const " + full + u"& obj )";
    std::vector<const char16_t*> texts{own.c_str()};
    texts.insert(texts.end(), std::begin(kUntypedAssignments), std::end(kUntypedAssignments));
    for (const char16_t* text : texts) {
        ZUNPrototypeInfo assignment;
        ZUNSourceStream source(text);
        if (ParsePrototype(&assignment, &source))
            return kDefaultOperatorFailed;
        assignment.SetQualifiedName((full + kScopeSeparator + WideTextOf(assignment.name)).c_str());
        if (const char* message = info->RegisterFunction(std::move(assignment)))
            return message;
    }
    return nullptr;
}

const char* ZUNCompiler::CompileEndEnum(ZUNSourceStream*) {
    if (blockKind != statementEnumerator)
        return kEndEnumUnmatched;
    ZUNClassInfo* info =
        targetImage ? targetImage->FindClassInfo(GetCurrentNamespace().GetBuffer()) : nullptr;
    const char* message =
        info && !info->bases.GetCount() ? AddEnumerationAssignments(info) : nullptr;
    PopBlock(nullptr);
    return message;
}
