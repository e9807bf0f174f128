// The names a script may declare, and the statements that declare names ahead of their
// definition: DeclareType (type names), DeclareDef (globals and data defined in this module),
// ExternDef (variables of other modules) and TypeDef (another name for a type). None of them
// writes code; they fill the compiler's name tables and the images' class and link tables.
#include "script/compiler/ZUNCompiler.h"
#include "script/compiler/ZUNCompilerMessages.h"
#include "script/compiler/ZUNKeywordIndex.h"

#include "script/runtime/program/ZUNStructure.h"

#include <iterator>
#include <memory>
#include <string>
#include <string_view>

using namespace compilertext;

namespace {

constexpr char kAlreadyDefinedHead[] = "'";

constexpr char16_t kDataClassName[] = u"Global";
constexpr int kWordToken = 0;

// Operator words are matched with case, whatever the keyword options.
constexpr std::u16string_view kOperatorWords[] = {
    u"mod",    u"and",    u"land",        u"or",           u"lor",      u"xor",
    u"not",    u"lnot",   u"shift_right", u"shift_left",   u"boolean",  u"sizeof",
    u"typeof", u"parent", u"static_cast", u"dynamic_cast", u"operator", u"virtual",
    u"native", u"naked",  u"double",      u"float",
};

// Type words follow the keyword options.
constexpr const char16_t* kTypeWords[] = {
    u"Int64", u"Int32",   u"Uint32", u"Int16", u"Uint16", u"Int8",
    u"Uint8", u"Boolean", u"void",   u"Naked", u"Native",
};

bool IsAllowedAsciiCharacter(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
           c == u'@' || c == u'_' || c == u':';
}

bool AtLineEnd(ZUNSourceStream* source) {
    return source->SkipSpace() != 0;
}

// An empty link list under the name, unless one is there.
void RegisterLinkName(ZUNPositionMap& map, const std::u16string& name) {
    map.try_emplace(name);
}

// namespace + "::" + name inside a namespace, else the name.
std::u16string Qualified(const EWideString& space, const std::u16string& name) {
    if (!space.GetLength())
        return name;
    return WideTextOf(space) + u"::" + name;
}

} // namespace

const char* ZUNCompiler::CheckUserName(const char16_t* name, bool plainWord) {
    if (!name || !*name)
        return kUnnamedSymbol;
    if (name[0] >= u'0' && name[0] <= u'9')
        return kNumericName;
    for (const char16_t* c = name; *c; ++c)
        if (*c < 128 && !IsAllowedAsciiCharacter(*c))
            return kBadNameCharacter;
    if (!plainWord && FindStatement(name) != ZUN_NOT_FOUND)
        return kReservedWord;
    if (!plainWord && FindDirective(name) != ZUN_NOT_FOUND)
        return kReservedMacro;
    if (IsReservedWord(name) != 0)
        return kReservedWord;
    // Only the words of the name's first letter are compared.
    static const ZUNKeywordIndex operatorWords(int(std::size(kOperatorWords)),
                                               [](int i) { return kOperatorWords[i].data(); });
    static const ZUNKeywordIndex typeWords(int(std::size(kTypeWords)),
                                           [](int i) { return kTypeWords[i]; });
    const std::u16string_view text(name);
    if (operatorWords.Find(name, [&text](int i) { return text == kOperatorWords[i]; }) >= 0)
        return kOperatorWordAsName;
    if (typeWords.Find(name, [&](int i) { return CompareKeyword(kTypeWords[i], name) == 0; }) >= 0)
        return kReservedWord;
    return nullptr;
}

// "As Class", "As Structure" or "As Enumerator" after a declared type name: a class info of
// that name (the later declaration sets its kind). The token after the phrase goes to `next`.
const char* ZUNCompiler::DeclareTypeKind(ZUNSourceStream* source, const EWideString& name,
                                         EWideString* next) {
    const EWideString kind = source->NextToken();
    if (CompareKeyword(u"Class", kind.GetBuffer()) != 0 &&
        CompareKeyword(u"Structure", kind.GetBuffer()) != 0 &&
        CompareKeyword(u"Enumerator", kind.GetBuffer()) != 0)
        return kBadTypeDeclaration;
    if (targetImage && !targetImage->FindClassInfo(name.GetBuffer())) {
        auto* info = new ZUNClassInfo;
        info->name = name.GetBuffer();
        info->fullName = name.GetBuffer();
        targetImage->AddClassInfo(info);
    }
    *next = source->NextToken();
    return nullptr;
}

const char* ZUNCompiler::CompileDeclareType(ZUNSourceStream* source) {
    while (!AtLineEnd(source)) {
        int kind = kWordToken;
        const EWideString name = source->NextToken(&kind);
        if (kind != kWordToken)
            return kBadTypeName;
        if (typeNames.Find(name.GetBuffer()) < 0)
            typeNames.AddTagCopy(name.GetBuffer());
        EWideString next = source->NextToken();
        if (CompareKeyword(u"As", next.GetBuffer()) == 0)
            if (const char* message = DeclareTypeKind(source, name, &next))
                return message;
        if (next.GetLength() == 0)
            return nullptr;
        if (WideTextOf(next) != u",")
            return kTypeNamesNotSeparated;
    }
    return nullptr;
}

// The name's declared type; an equal one again changes nothing, a different one is refused.
const char* ZUNCompiler::RecordDeclaredType(const std::u16string& name, const ZUNTypeInfo& type) {
    const auto found = declaredVariableTypes.find(name);
    if (found == declaredVariableTypes.end()) {
        declaredVariableTypes.emplace(name, type);
        return nullptr;
    }
    if (!found->second.IsEqual(type))
        return ComposeMessage(EWideString(name.c_str()), "", kDefinedTwiceTail);
    return nullptr;
}

// "<" element ">" of a data declaration: a structure of the image's "Global" class whose
// default element is the element type.
const char* ZUNCompiler::ParseDataElementType(ZUNTypeInfo* type, ZUNSourceStream* source) {
    ZUNTypeInfo element;
    if (const char* message = ParseTypeSpecifier(&element, source))
        return message;
    if (!source->CompareNextToken(u">"))
        return kDataTypeNotClosed;
    ZUNClassInfo* dataClass = targetImage ? targetImage->FindClassInfo(kDataClassName) : nullptr;
    if (!dataClass)
        return kDataNeedsGlobal;
    auto* structure = new ZUNStructure(dataClass);
    if (element.prototype)
        structure->SetDefaultElement(CloneObject(element.prototype));
    *type = ZUNTypeInfo();
    type->SetPrototype(structure);
    return nullptr;
}

// The type after a declared variable's name, when one is written: ":" specifier, or for
// data "<" element ">".
const char* ZUNCompiler::DeclareVariableType(ZUNSourceStream* source, const std::u16string& name,
                                             bool data) {
    ZUNTypeInfo type;
    const char* message = nullptr;
    if (source->CompareNextToken(u":"))
        message = ParseTypeSpecifier(&type, source);
    else if (data && source->CompareNextToken(u"<"))
        message = ParseDataElementType(&type, source);
    else
        return nullptr;
    return message ? message : RecordDeclaredType(name, type);
}

// A declared variable's name: a word that passes the user-name rules.
const char* ZUNCompiler::ReadVariableName(ZUNSourceStream* source, std::u16string* name) {
    int kind = kWordToken;
    const EWideString token = source->NextToken(&kind);
    if (kind != kWordToken)
        return kBadVariableName;
    if (const char* message = CheckUserName(token.GetBuffer()))
        return message;
    *name = WideTextOf(token);
    return nullptr;
}

// After one declared variable: the line's end, or "," and maybe the end. `more` answers
// whether another name follows.
const char* ZUNCompiler::NextDeclaredVariable(ZUNSourceStream* source, bool* more) {
    *more = false;
    if (AtLineEnd(source))
        return nullptr;
    if (!source->CompareNextToken(u","))
        return kVariablesNotSeparated;
    *more = !AtLineEnd(source);
    return nullptr;
}

const char* ZUNCompiler::CompileDeclareDef(ZUNSourceStream* source) {
    const unsigned start = source->GetPosition();
    const EWideString first = source->NextToken();
    const bool data = first.GetBuffer() && WideStringCompareNoCase(first.GetBuffer(), u"Data") == 0;
    if (!data)
        source->SetPosition(start);
    for (bool more = !AtLineEnd(source); more;) {
        std::u16string name;
        if (const char* message = ReadVariableName(source, &name))
            return message;
        ZUNPositionMap ZUNExecutionImage::*links =
            data ? &ZUNExecutionImage::dataReferences : &ZUNExecutionImage::globalReferences;
        if (targetImage)
            RegisterLinkName(targetImage->*links, name);
        RegisterLinkName(imageCompiler.*links, name);
        if (const char* message = DeclareVariableType(source, name, data))
            return message;
        if (const char* message = NextDeclaredVariable(source, &more))
            return message;
    }
    return nullptr;
}

// A repeated ExternDef keeps the first declaration and refuses a different type, as
// DeclareDef does.
const char* ZUNCompiler::CompileExternDef(ZUNSourceStream* source) {
    for (bool more = !AtLineEnd(source); more;) {
        std::u16string name;
        if (const char* message = ReadVariableName(source, &name))
            return message;
        if (externNames.Find(name.c_str()) < 0)
            externNames.AddTagCopy(name.c_str());
        if (const char* message = DeclareVariableType(source, name, false))
            return message;
        if (const char* message = NextDeclaredVariable(source, &more))
            return message;
    }
    return nullptr;
}

const char* ZUNCompiler::CompileTypeDef(ZUNSourceStream* source) {
    int kind = kWordToken;
    const EWideString token = source->NextToken(&kind);
    if (kind != kWordToken)
        return kBadTypeName;
    const std::u16string name = Qualified(GetCurrentNamespace(), WideTextOf(token));
    const auto alias = typeDefs.find(name);
    const bool taken = typeNames.Find(name.c_str()) >= 0 ||
                       (alias != typeDefs.end() && alias->second.prototype) ||
                       (targetImage && targetImage->FindClassInfo(name.c_str()));
    if (taken)
        return ComposeMessage(EWideString(name.c_str()), kAlreadyDefinedHead, kAlreadyDefinedTail);
    if (!source->CompareNextToken(u":="))
        return kTypeDefWithoutAssign;
    ZUNTypeInfo type;
    if (const char* message = ParseTypeSpecifier(&type, source))
        return message;
    typeDefs[name] = type;
    typeNames.AddTagCopy(name.c_str());
    return nullptr;
}
