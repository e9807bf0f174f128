// Function prototypes as Prototype and Function write them: optional "virtual", an optional
// return type, a name with its "::" path (destructors "~Name", operators "operator +",
// conversion operators "operator Type"), the argument list with names and defaults, and
// the trailing modifiers.
#include "script/compiler/ZUNCompiler.h"
#include "script/compiler/ZUNCompilerMessages.h"

#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/values/ZUNReference.h"

#include <string>

using namespace compilertext;

namespace {

constexpr char16_t kOperatorWord[] = u"operator";
constexpr char16_t kDestructorMark[] = u"~";
constexpr char16_t kScopeSeparator[] = u"::";
constexpr char16_t kEllipsis[] = u"...";
constexpr int kWordToken = 0;

// One row per modifier accepted after the argument list. "virtual" has no row because only
// ParsePrototypeHead reads it, ahead of the name.
struct Modifier {
    const char16_t* word;
    std::uint32_t flag;
};

constexpr Modifier kModifiers[] = {
    {u"const", ZUNFunctionFlag::Const},       {u"static", ZUNFunctionFlag::Static},
    {u"abstract", ZUNFunctionFlag::Abstract}, {u"inline", ZUNFunctionFlag::Inline},
    {u"naked", ZUNFunctionFlag::Naked},       {u"native", ZUNFunctionFlag::Native},
};

// A word, joined with the word after it when it is "~".
std::u16string ReadNamePart(ZUNSourceStream* source, std::u16string word) {
    // The mark and the class name arrive as two tokens and are joined without a space, so "~" then
    // "Name" gives "~Name".
    if (word == kDestructorMark)
        word += NextTokenText(source);
    return word;
}

// For "A::B::F", name ends as the last part, "F", and qualified as the whole path.
struct FunctionName {
    std::u16string name;
    std::u16string qualified;
};

// The first part, then "::" and a part as long as they follow.
FunctionName ReadNamePath(ZUNSourceStream* source, const std::u16string& first) {
    FunctionName result;
    result.name = ReadNamePart(source, first);
    result.qualified = result.name;
    // A match must also consume the "::", since the part after it is read at once.
    while (source->CompareNextToken(kScopeSeparator)) {
        result.name = ReadNamePart(source, std::u16string(NextTokenText(source)));
        result.qualified += kScopeSeparator + result.name;
    }
    return result;
}

// A class instance handed over by value (neither native nor a structure).
bool IsClassByValue(const ZUNTypeInfo& type) {
    // Only a base type that is an object with class information can count; anything else answers
    // false and so causes no warning in ParseOneArgument.
    ZUNObject* base = type.GetBaseType();
    if (!base || base->typeCode != typeObject || !base->classInfo)
        return false;
    return !(base->classInfo->flags & (ZUNClassFlag::Native | ZUNClassFlag::Structure));
}

} // namespace

const char* ZUNCompiler::WarnThroughHook(const char* warning, bool atCurrentLine) {
    const int answer = atCurrentLine ? OnCompileWarning(warning, fileName.GetBuffer(), lineNumber)
                                     : OnCompileWarning(warning, nullptr, 0);
    return answer ? warning : nullptr;
}

// "operator" and the operator's canonical text.
const char* ZUNCompiler::ParseOperatorName(std::u16string* name, ZUNSourceStream* source) {
    ZUNOperatorToken token;
    const EWideString text = source->NextToken();
    if (const char* message = ParseOperatorToken(&token, Units(text), false))
        return message;
    if (token.kind == operatorConditional)
        return kOperatorNotAllowed;
    // The element operator is written as two tokens, so its "]" has to be read here; otherwise it
    // would be left in front of the "(" that the callers expect next.
    if (token.kind == operatorElement && !source->CompareNextToken(u"]"))
        return kElementOperatorUnclosed;
    // The name takes the token's canonical text, not the characters read, so the stored name does
    // not depend on how the source spelled the operator. "operator" becomes, for instance,
    // "operator +".
    const char16_t* canonical = OperatorTokenToText(token);
    if (!canonical)
        return kBadOperatorName;
    *name += u" ";
    *name += canonical;
    return nullptr;
}

// Operators are never virtual; the warning's answer is not used.
void ZUNCompiler::ClearOperatorVirtual(ZUNPrototypeInfo* prototype) {
    // ParseTypedName does not set the flag for operators by itself, so the warning appears only
    // where "virtual" was written out.
    if (!(prototype->flags & ZUNFunctionFlag::Virtual))
        return;
    WarnThroughHook(kVirtualOperator, true);
    prototype->flags &= ~ZUNFunctionFlag::Virtual;
}

// "operator Type": the type is the name's tail and the return type.
const char* ZUNCompiler::ParseConversionName(ZUNPrototypeInfo* prototype, std::u16string* name,
                                             std::u16string* qualified, ZUNSourceStream* source) {
    ZUNTypeInfo result;
    if (const char* message = ParseTypeSpecifier(&result, source))
        return message;
    // The tail is the parsed type's own name, not the source text. With a type named "Integer",
    // "A::operator Integer(" gives the name "operator Integer" and the qualified name "A::operator
    // Integer".
    EWideString typeName;
    result.GetTypeName(&typeName);
    *name += u" " + WideTextOf(typeName);
    *qualified += u" " + WideTextOf(typeName);
    prototype->SetReturnType(result);
    if (!source->NextNeedChar(u"("))
        return kNoArguments;
    ClearOperatorVirtual(prototype);
    return nullptr;
}

// The return type, then the name; member functions with a written type are virtual unless
// the options ask for it expressly.
const char* ZUNCompiler::ParseTypedName(ZUNPrototypeInfo* prototype, std::u16string* name,
                                        std::u16string* qualified, ZUNSourceStream* source) {
    ZUNTypeInfo result;
    if (const char* message = ParseTypeSpecifier(&result, source))
        return message;
    prototype->SetReturnType(result);
    FunctionName path = ReadNamePath(source, std::u16string(NextTokenText(source)));
    const bool isOperator = path.name == kOperatorWord;
    // The flag is set whether or not the path contains a "::"; nothing here checks that the name
    // belongs to a class.
    if (!isOperator && !(options & optionExpresslyVirtual))
        prototype->flags |= ZUNFunctionFlag::Virtual;
    if (isOperator) {
        if (const char* message = ParseOperatorName(&path.name, source))
            return message;
        // At this point path.name is already complete, such as "operator +", while path.qualified
        // still ends in the bare word. Only the part after "operator" is appended, so
        // "A::operator" becomes "A::operator +".
        path.qualified += path.name.substr(std::u16string(kOperatorWord).size());
    }
    *name = path.name;
    *qualified = path.qualified;
    if (!source->NextNeedChar(u"("))
        return kNoArguments;
    // This runs after the "(" test, so a prototype refused for its missing arguments causes no
    // warning first.
    if (isOperator)
        ClearOperatorVirtual(prototype);
    return nullptr;
}

// Everything up to the "(" that opens the arguments, which is consumed.
const char* ZUNCompiler::ParsePrototypeHead(ZUNPrototypeInfo* prototype, std::u16string* name,
                                            std::u16string* qualified, ZUNSourceStream* source) {
    // The start of the first word is kept so that a return type can be read again from there.
    // After "virtual" it moves on, or the type parser would meet that keyword.
    unsigned wordStart = source->GetPosition();
    std::u16string word(NextTokenText(source));
    if (CompareKeyword(u"virtual", word.c_str()) == 0) {
        prototype->flags |= ZUNFunctionFlag::Virtual;
        wordStart = source->GetPosition();
        word = NextTokenText(source);
    }
    // A word that no "::" or "(" follows (and no "~" or "operator") is a return type: the
    // typed path reads it again from its start.
    if (word != kDestructorMark && word != kOperatorWord) {
        // One character of lookahead decides. In "Integer F(" an "F" follows, so the position
        // returns to "Integer" for ParseTypedName. In "F(" or "A::F(" the position goes back to
        // just after the word and the name path continues. At the end of the text the typed path
        // is taken.
        const unsigned after = source->GetPosition();
        source->SkipSpace();
        const bool typed = source->AtEnd() || (source->Peek() != u'(' && source->Peek() != u':');
        source->SetPosition(typed ? wordStart : after);
        if (typed)
            return ParseTypedName(prototype, name, qualified, source);
    }
    const FunctionName path = ReadNamePath(source, word);
    *name = path.name;
    *qualified = path.qualified;
    // An operator with no type before it can only be a conversion here: "A::operator Integer("
    // arrives at this point, while "Integer A::operator +(" has already gone to ParseTypedName.
    if (path.name == kOperatorWord)
        return ParseConversionName(prototype, name, qualified, source);
    // A name directly followed by "(" has no written return type. It is recorded as a new
    // ZUNReference, and returnTypeOmitted tells it from a reference that was written. Unlike
    // ParseTypedName, this path does not imply Virtual.
    if (source->NextNeedChar(u"(")) {
        ZUNTypeInfo untyped;
        untyped.SetPrototype(new ZUNReference);
        prototype->SetReturnType(untyped);
        prototype->returnTypeOmitted = true;
        // Under strict typing a non-zero answer from the warning hook refuses the prototype;
        // otherwise the omitted type is accepted.
        if (options & optionStrictType)
            return WarnThroughHook(kReturnTypeOmitted, false);
        return nullptr;
    }
    // The path was really a scoped return type, as in "A::B F(". Reading it changed only the
    // position and the two output names, which ParseTypedName writes again, so going back to
    // wordStart is enough.
    source->SetPosition(wordStart);
    return ParseTypedName(prototype, name, qualified, source);
}

const char* ZUNCompiler::ParsePrototypeModifiers(ZUNPrototypeInfo* prototype,
                                                 ZUNSourceStream* source) {
    // The modifiers take the rest of the source, in any order and with repeats allowed, until an
    // empty token. A word outside the table refuses the prototype.
    for (EWideString word = source->NextToken(); word.GetLength(); word = source->NextToken()) {
        std::uint32_t flag = 0;
        for (const Modifier& modifier : kModifiers)
            if (CompareKeyword(modifier.word, word.GetBuffer()) == 0)
                flag = modifier.flag;
        if (!flag)
            return kBadModifier;
        prototype->flags |= flag;
    }
    // Conflicts are tested after the loop, so "const static" and "static const" are refused alike.
    const std::uint32_t flags = prototype->flags;
    if ((flags & ZUNFunctionFlag::Const) && (flags & ZUNFunctionFlag::Static))
        return kConstWithStatic;
    if ((flags & ZUNFunctionFlag::Abstract) && (flags & ZUNFunctionFlag::Inline))
        return kAbstractWithInline;
    return nullptr;
}

// Answers null or a message; after a message the prototype keeps whatever was filled in so far.
// The stages must run in this order, since each starts reading where the last one stopped. Flags
// are cleared first because the stages add bits to them, while the argument list is added to and
// not emptied.
const char* ZUNCompiler::ParsePrototype(ZUNPrototypeInfo* prototype, ZUNSourceStream* source) {
    prototype->flags = 0;
    std::u16string name, qualified;
    if (const char* message = ParsePrototypeHead(prototype, &name, &qualified, source))
        return message;
    prototype->SetName(name.c_str());
    prototype->SetQualifiedName(qualified.c_str());
    if (const char* message = ParseArgumentDeclarations(prototype, source))
        return message;
    return ParsePrototypeModifiers(prototype, source);
}

// "void" alone declares no arguments.
const char* ZUNCompiler::CloseVoidArguments(const ZUNPrototypeInfo& prototype,
                                            ZUNSourceStream* source) {
    // "(void)" passes, but in "(Integer a, void)" the count is already 1 and the list is refused.
    if (prototype.arguments.GetCount())
        return kVoidAfterArguments;
    return source->NextNeedChar(u")") ? nullptr : kVoidUnclosed;
}

// The constant after ":=" (or "="), which must pass to the argument's type without loss.
const char* ZUNCompiler::ParseDefaultArgument(ZUNPrototypeInfo* prototype, unsigned index,
                                              const std::u16string& mark, ZUNSourceStream* source) {
    // Only "=" warns, and the option silences it. The default is still read unless the hook
    // answers non-zero.
    if (mark == u"=" && !(options & optionNoWarningMoveByEqual))
        if (const char* answer = WarnThroughHook(kDefaultByEqual, true))
            return answer;
    ZUNObject* value = nullptr;
    // The terminators keep the expression from running into the next argument; ParseOneArgument
    // reads the "," or ")" itself afterwards.
    if (const char* message = EvaluateConstantExpression(&value, source, 0, u",)", true))
        return message;
    ZUNTypeInfo given;
    given.flags = ZUNTypeFlag::Constant;
    // The type gets a clone, so that value can be deleted or handed to the prototype below without
    // affecting what given holds.
    given.SetPrototype(CloneObject(value));
    // Costs up to and including conversionSafe pass, with conversion operators taken into account.
    if (prototype->arguments.GetAt(index)->GetConversionCost(given, ZUN_CONVERT_WITH_OPERATORS) >
        conversionSafe) {
        delete value;
        return kDefaultMismatch;
    }
    // From here value belongs to the prototype; before this call each failure has to delete it.
    prototype->SetDefaultArgumentAt(index, value);
    return nullptr;
}

// One argument: its type, an optional name and default; the delimiter read after it.
const char* ZUNCompiler::ParseOneArgument(ZUNPrototypeInfo* prototype, ZUNSourceStream* source,
                                          std::u16string* delimiter, bool* finished) {
    // Allocated because AddArgument is given the pointer. Every return before that call deletes
    // it, and none after it may.
    auto* type = new ZUNTypeInfo;
    if (const char* message = ParseTypeSpecifier(type, source)) {
        delete type;
        return message;
    }
    // A type without a prototype is "void". finished tells the caller that the list has ended, the
    // ")" having been read by CloseVoidArguments.
    if (!type->prototype) {
        delete type;
        *finished = true;
        return CloseVoidArguments(*prototype, source);
    }
    if (!(type->prototype->typeCode == typeReference) && IsClassByValue(*type))
        if (const char* answer = WarnThroughHook(kObjectByValue, true)) {
            delete type;
            return answer;
        }
    // The token kind tells a name from a mark or delimiter. In "(Integer, Integer b := 2)" the
    // first argument finds ",", gets an empty name and returns "," as its delimiter. The second
    // finds "b", then ":=", reads the default and returns ")".
    int kind = -1;
    std::u16string token(NextTokenText(source, &kind));
    const bool named = kind == kWordToken;
    const int index = prototype->AddArgument(type, named ? token.c_str() : u"");
    if (index < 0)
        return ZUNMessage(ZUNMessageId::OutOfMemory);
    if (named)
        token = NextTokenText(source);
    if (token == u":=" || token == u"=") {
        if (const char* message = ParseDefaultArgument(prototype, unsigned(index), token, source))
            return message;
        token = NextTokenText(source);
    }
    *delimiter = token;
    return nullptr;
}

const char* ZUNCompiler::ParseArgumentDeclarations(ZUNPrototypeInfo* prototype,
                                                   ZUNSourceStream* source) {
    // ParsePrototypeHead has consumed the "(", so a ")" here means an empty list.
    if (source->NextNeedChar(u")"))
        return nullptr;
    for (;;) {
        // Tested wherever an argument may start, so "(...)" and "(Integer a, ...)" both work, but
        // nothing except ")" may follow.
        if (source->CompareNextToken(kEllipsis)) {
            prototype->flags |= ZUNFunctionFlag::VariableArguments;
            return source->NextNeedChar(u")") ? nullptr : kEllipsisUnclosed;
        }
        std::u16string delimiter;
        bool finished = false;
        if (const char* message = ParseOneArgument(prototype, source, &delimiter, &finished))
            return message;
        if (finished || delimiter == u")")
            return nullptr;
        // An unclosed list also ends here, because the empty token at the end of the source is not
        // a ",".
        if (delimiter != u",")
            return kArgumentsUnseparated;
    }
}
