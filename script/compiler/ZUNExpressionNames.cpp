// Names in operand position: constant names, prefix operators, the two casts, type names,
// storage words, "parent", and variables found as locals, members of "this", globals, data
// and external names, in that order.
#include "script/compiler/ZUNCompiler.h"
#include "script/compiler/ZUNCompilerMessages.h"

#include "script/runtime/program/ZUNInstructionSet.h"
#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/values/ZUNReference.h"
#include "script/runtime/program/ZUNStructure.h"

#include <string>
#include <string_view>

using namespace compilertext;

namespace {

// Stands between the class name and the member name in the message of ResolveMemberOfThis: for
// class Foo and name bar the middle text is "Foo クラスに bar", and the tail is added by
// ComposeMessage.
constexpr char16_t kMemberMissingMiddle[] = u" クラスに ";

constexpr char16_t kThis[] = u"this";
constexpr char16_t kParent[] = u"parent";
constexpr char16_t kStaticCast[] = u"static_cast";
constexpr char16_t kDynamicCast[] = u"dynamic_cast";
constexpr char16_t kSeparator[] = u"::";
// The kind of a Catch block.
constexpr int kCatchBlock = 34;
// Naked member functions hold "this" in r10.
constexpr std::int32_t kThisRegister = 10;
// obj.load: opcode, storage class and access kind come before the index operand.
constexpr std::uint32_t kLoadOperandOffset = 3;

// A name with its "::" qualifiers; the last part is the simple name. The parts are read
// in place: only a qualified name makes a text of its own for its qualifier.
struct QualifiedName {
    // For "A::B::c" this holds all seven units, simpleStart is 6 and qualifier is "A::B", without
    // the last separator. An unqualified name has simpleStart 0 and an empty qualifier.
    std::u16string full;
    std::size_t simpleStart = 0;
    std::u16string qualifier;

    // Points into full, so the result is valid only while this object lives and full is not
    // changed. NameResolver keeps such pointers.
    const char16_t* Simple() const { return full.c_str() + simpleStart; }
    const char16_t* Qualifier() const { return qualifier.c_str(); }
};

// A token as a name: a unit 0 inside it ends the name.
std::u16string_view NameOf(std::u16string_view token) {
    // Without a unit 0, find gives npos and substr then takes the whole token.
    return token.substr(0, token.find(u'\0'));
}

// Whether the next token may be "::": most names are followed by something else, which a
// look at the next unit tells without reading the token.
bool MaySeparatorFollow(ZUNSourceStream* source) {
    const unsigned at = source->GetPosition();
    // A single ":" passes this test too, so the caller still has to compare the whole token with
    // "::".
    const bool follows = !source->SkipSpace() && source->Peek() == kSeparator[0];
    // The look must leave no trace: whoever reads the source next gets it from where it stood,
    // skipped space included.
    source->SetPosition(at);
    return follows;
}

QualifiedName ReadQualifiedName(ZUNSourceStream* source) {
    QualifiedName name;
    name.full = NameOf(NextTokenText(source));
    // The cheap look comes first, so the token comparison runs only where a ":" really follows.
    while (MaySeparatorFollow(source) && source->CompareNextToken(kSeparator)) {
        name.full += kSeparator;
        // Set after the separator and before the next part is added, so it is the start of that
        // part. Each further "::" moves it on, which leaves the last part as the simple name.
        name.simpleStart = name.full.size();
        name.full += NameOf(NextTokenText(source));
    }
    // A nonzero simpleStart is at least 2, because the separator was appended before it was taken;
    // the subtraction that drops the "::" therefore cannot wrap.
    if (name.simpleStart)
        name.qualifier = name.full.substr(0, name.simpleStart - 2);
    return name;
}

// Resolves one name once its storage class is known; the compiler's tables do the lookups.
class NameResolver {
public:
    NameResolver(ZUNCompiler& compiler, ZUNExpressionValue* result, ZUNSourceStream* source)
        : c_(compiler), result_(result), source_(source) {}

    const char* Resolve(const QualifiedName& name);

private:
    const char* LoadStorage(int storage, const ZUNExpressionValue& thisValue);
    const char* ResolveIn(int storage);
    const char* ResolveMemberOfThis();
    const char* ResolvePlainName();
    bool ResolveGlobal(int storage);
    const char* LoadMember(ZUNClassInfo* info, int index, const ZUNExpressionValue& thisValue,
                           bool plainName);
    // The variable's prototype moves into the reference; the variable is left void.
    const char* LoadByIndex(int storage, int index, ZUNExpressionValue& variable);
    const char* LoadByName(int storage, const ZUNExpressionValue* typed);
    const char* Undefined();
    const char* LoadParent();
    const char* LoadParentPart(ZUNClassInfo* info, const ZUNExpressionValue& thisValue);
    const char* LoadParentByName();
    ZUNClassInfo* ClassOf(const ZUNExpressionValue& thisValue) {
        // An untyped "this" gives null just like one whose class is not known, so callers handle
        // both with the same run-time lookup by name.
        return thisValue.IsUntypedReference() ? nullptr : c_.GetClassOfThis(thisValue);
    }

    ZUNCompiler& c_;
    ZUNExpressionValue* result_;
    ZUNSourceStream* source_;
    // The name looked up, and the parts a call is compiled with: the caller's texts, or
    // memberName_ after a storage word.
    const char16_t* name_ = u"";
    const char16_t* simple_ = u"";
    const char16_t* qualifier_ = u"";
    std::u16string memberName_;
};

// Splits on whether the name is a storage word. The test takes the full name, so a qualified name
// ending in "parent" is not the word "parent". The pointers set here go into the caller's name or
// memberName_, and ResolveIn and the loaders read them instead of taking the name as an argument.
const char* NameResolver::Resolve(const QualifiedName& name) {
    name_ = name.full.c_str();
    const int storage = c_.IsReservedWord(name_);
    if (storage == 0) {
        if (name.full == kParent)
            return LoadParent();
        simple_ = name.Simple();
        qualifier_ = name.Qualifier();
        return ResolveIn(storageAuto);
    }
    ZUNExpressionValue thisValue;
    // A negative index means no such local. The lookup also fills thisValue, whose type
    // LoadStorage needs; for the other storage words it stays void.
    if (storage == storageThis && c_.FindLocalVariable(kThis, &thisValue) < 0)
        return kNoThisObject;
    if (!source_->NextNeedChar(u"."))
        return LoadStorage(storage, thisValue);
    // The token is kept in a member because name_ and simple_ point into it for the rest of the
    // lookup. qualifier_ stays empty, as a name after a storage word is a single token. "parent"
    // has no special meaning here and is looked up like other names.
    memberName_ = Units(source_->NextToken());
    name_ = memberName_.c_str();
    simple_ = name_;
    return ResolveIn(storage);
}

// A storage word alone stands for the whole name space.
const char* NameResolver::LoadStorage(int storage, const ZUNExpressionValue& thisValue) {
    if (c_.codegen.naked)
        return kNakedStorage;
    // The access kind says that the storage itself is meant, so no index or name operand is
    // written after it.
    c_.codegen.BeginObjectLoad(std::uint8_t(storage), accessStorage);
    // The type of "this" is cloned because thisValue is a local of Resolve and ends before the
    // result does. The other name spaces have no type known here and give an untyped reference.
    if (storage == storageThis)
        result_->SetType(CloneObject(thisValue.prototype), thisValue.flags);
    else
        result_->SetType(new ZUNReference, 0);
    return nullptr;
}

const char* NameResolver::ResolveIn(int storage) {
    // A "(" makes the name a call before variables are looked at, so a variable of the same name
    // does not get in the way. The parenthesis is only peeked at and is left for
    // CompileFunctionCall to read.
    if (!source_->SkipSpace() && source_->Peek() == u'(')
        return c_.CompileFunctionCall(result_, source_, storage, qualifier_, simple_);
    ZUNExpressionValue variable;
    switch (storage) {
    case storageStack: {
        const int index = c_.FindLocalVariable(name_, &variable);
        return index < 0 ? Undefined() : LoadByIndex(storageStack, index, variable);
    }
    case storageThis:
        return ResolveMemberOfThis();
    case storageGlobal:
    case storageData:
        // Naked code is turned away before ResolveGlobal, which drops the message LoadByIndex
        // would give.
        if (c_.codegen.naked)
            return storage == storageGlobal ? kNakedGlobal : kNakedStatic;
        return ResolveGlobal(storage) ? nullptr : Undefined();
    // storageAuto and any storage word without a case of its own take the full search order.
    default:
        return ResolvePlainName();
    }
}

const char* NameResolver::ResolveMemberOfThis() {
    ZUNExpressionValue thisValue;
    // The index needs no test: the one way here is from Resolve with storageThis, which has
    // already refused a function without "this".
    c_.FindLocalVariable(kThis, &thisValue);
    ZUNClassInfo* info = ClassOf(thisValue);
    if (!info)
        return LoadByName(storageThis, nullptr);
    const int index = info->memberNames.Find(name_);
    // With a known class a missing member is an error at compile time; the lookup is not put off
    // to run time.
    if (index < 0) {
        const EWideString middle(
            (Units(info->name) + std::u16string(kMemberMissingMiddle) + std::u16string(name_))
                .c_str());
        return c_.ComposeMessage(middle, "", kMemberMissingTail);
    }
    return LoadMember(info, index, thisValue, false);
}

// A local first, then a member of "this", then (object code only) a global, a data variable
// and a name declared external.
const char* NameResolver::ResolvePlainName() {
    ZUNExpressionValue variable;
    const int local = c_.FindLocalVariable(name_, &variable);
    if (local >= 0) {
        // Inside a Catch block a local is loaded by its name, not by its index. Its known type is
        // passed along, so the reference stays typed. In naked code this path ends in the message
        // of LoadByName.
        if (c_.FindEnclosingBlock(kCatchBlock, kCatchBlock, nullptr))
            return LoadByName(storageStack, &variable);
        return LoadByIndex(storageStack, local, variable);
    }
    ZUNExpressionValue thisValue;
    if (c_.FindLocalVariable(kThis, &thisValue) >= 0) {
        ZUNClassInfo* info = ClassOf(thisValue);
        // Without a class the compiler cannot tell whether "this" has such a member, so it warns
        // and leaves the lookup to run time. A nonzero answer from OnCompileWarning makes the
        // warning the error. Either way the search ends here: globals, data and external names are
        // not tried for a plain name in such a function.
        if (!info) {
            const char* warning =
                c_.ComposeMessage(EWideString(name_), kDynamicNameHead, kDynamicNameTail);
            if (c_.OnCompileWarning(warning, c_.fileName.GetBuffer(), c_.lineNumber))
                return warning;
            return LoadByName(storageThis, nullptr);
        }
        const int member = info->memberNames.Find(name_);
        // A member that is found hides a global of the same name even when LoadMember refuses it.
        if (member >= 0)
            return LoadMember(info, member, thisValue, true);
    }
    if (c_.codegen.naked)
        return Undefined();
    // ResolveGlobal writes the load itself when it succeeds, so the second call must not run after
    // a first success; the short circuit sees to that.
    if (ResolveGlobal(storageGlobal) || ResolveGlobal(storageData))
        return nullptr;
    // An external name has no index or type here, so it is loaded by name from the global storage
    // and gives an untyped reference.
    if (c_.externNames.Find(name_) >= 0)
        return LoadByName(storageGlobal, nullptr);
    return Undefined();
}

// True when the name is a variable of that kind, which is then loaded.
bool NameResolver::ResolveGlobal(int storage) {
    ZUNExpressionValue variable;
    // The place where the index of the coming load will be written: with the code at position 100
    // it is 103. It must be worked out before the load is emitted, and nothing else may be written
    // in between, or the position handed to the lookup would be wrong.
    const std::uint32_t position = c_.codegen.GetCodePosition() + kLoadOperandOffset;
    const int index = storage == storageGlobal ? c_.FindGlobalVariable(name_, position, &variable)
                                               : c_.FindDataVariable(name_, position, &variable);
    if (index < 0)
        return false;
    // The message is dropped because LoadByIndex fails for these storages only in naked code,
    // which both callers have ruled out.
    LoadByIndex(storage, index, variable);
    return true;
}

const char* NameResolver::LoadMember(ZUNClassInfo* info, int index,
                                     const ZUNExpressionValue& thisValue, bool plainName) {
    ZUNExpressionValue member;
    // A copy, since the flags are changed below and the class's own table must keep its entry.
    member.CopyFrom(*info->memberTypes.GetAt(unsigned(index)));
    // The name is reached through "this", so access up to and including Private is allowed and
    // only values above it are refused. The test relies on the numeric order of the access flags.
    if ((member.flags & ZUNTypeFlag::AccessMask) > ZUNTypeFlag::Private)
        return kPrivateMember;
    // Members of a const "this" become const as well; the flag is only added, so a member that is
    // const by itself stays so.
    member.flags |= thisValue.flags & ZUNTypeFlag::Const;
    // Members of a naked class are not loaded by index. The name goes on to the arrow or member
    // access, which works on an object value set up here; the member copied above served only for
    // the access test.
    if (info->IsNaked()) {
        ZUNExpressionValue object;
        object.CopyFrom(thisValue);
        // The copy may still carry the address or register of the variable "this". Both are
        // cleared, so that naked code locates the object by r10 alone and object code by the load
        // written below.
        object.ClearAddress();
        object.inRegister = 0;
        if (c_.codegen.naked) {
            object.hasAddress = 1;
            object.baseRegister = kThisRegister;
            return c_.CompileArrowAccess(result_, &object, name_);
        }
        c_.codegen.BeginObjectLoad(storageThis, accessStorage);
        return c_.CompileMemberAccess(result_, &object, name_);
    }
    // Naked code cannot reach the members of an object class; plainName only picks the message, by
    // whether the name was written alone or after a storage word.
    if (c_.codegen.naked)
        return plainName ? kNakedVariable : kNakedObjectMember;
    return LoadByIndex(storageThis, index, member);
}

// A reference to the variable; naked code keeps the local's frame address pending.
const char* NameResolver::LoadByIndex(int storage, int index, ZUNExpressionValue& variable) {
    // Only locals have a frame address that naked code can use; the other storages are reached by
    // object instructions.
    if (c_.codegen.naked && storage != storageStack)
        return kNakedVariable;
    result_->MakeReferenceTaking(variable);
    result_->flags &= ~ZUNTypeFlag::Constant;
    // In naked code no instruction is written: the address goes along with the result for the code
    // that uses it later. Object code writes the load at once.
    if (c_.codegen.naked)
        result_->CopyAddressFrom(variable);
    else
        c_.codegen.EmitLoadVariable(std::uint8_t(storage), index);
    return nullptr;
}

// Found at run time by its name: typed when the compiler knows the variable's type.
const char* NameResolver::LoadByName(int storage, const ZUNExpressionValue* typed) {
    // A lookup by name is an object instruction, so naked code is refused before anything is
    // written.
    if (c_.codegen.naked)
        return kNakedDynamicMember;
    c_.codegen.EmitLoadStringOperand(std::uint8_t(storage), name_);
    if (typed) {
        result_->MakeReference(*typed);
        result_->flags &= ~ZUNTypeFlag::Constant;
    } else {
        result_->SetType(new ZUNReference, 0);
    }
    return nullptr;
}

const char* NameResolver::Undefined() {
    return c_.ComposeMessage(EWideString(name_), kDynamicNameHead, kUndefinedNameTail);
}

// The base-class part of "this", which must have exactly one base.
const char* NameResolver::LoadParent() {
    ZUNExpressionValue thisValue;
    if (c_.FindLocalVariable(kThis, &thisValue) < 0)
        return kNoParent;
    // A null class covers an untyped "this" too. Object code then finds "parent" at run time,
    // while naked code needs the class for the offset of the base and has to give up.
    ZUNClassInfo* info = ClassOf(thisValue);
    if (!info)
        return c_.codegen.naked ? kNakedParentNoClass : LoadParentByName();
    if (c_.codegen.naked && !info->IsNaked())
        return kNakedParentNotNaked;
    if (info->bases.GetCount() == 0)
        return kNoParent;
    // With several bases the word would be ambiguous. Together with the test for none, this lets
    // LoadParentPart take base 0 without a check of its own.
    if (info->bases.GetCount() > 1)
        return kMultipleBases;
    return LoadParentPart(info, thisValue);
}

const char* NameResolver::LoadParentPart(ZUNClassInfo* info, const ZUNExpressionValue& thisValue) {
    // The object must be loaded before CastToBaseClass is called, as the cast applies to the value
    // just loaded.
    if (!c_.codegen.naked)
        c_.codegen.BeginObjectLoad(storageThis, accessStorage);
    ZUNClassInfo* base = info->bases.GetAt(0)->classInfo;
    // A base without class information has no cast entry to look for, so it ends in the same
    // message as a class without an entry for that base.
    ZUNCastEntry* entry = base ? info->FindCastEntry(Units(base->fullName)) : nullptr;
    if (!entry)
        return kNoParentCast;
    const ZUNExpressionValue baseType(new ZUNStructure(base), 0);
    std::uint32_t kept = thisValue.flags;
    // The naked branch writes no code: the base part lies at a fixed distance from "this", so a
    // nakedOffset of 16 gives register r10 with displacement 16.
    if (c_.codegen.naked) {
        result_->MakePointer(baseType);
        result_->hasAddress = 1;
        result_->baseRegister = kThisRegister;
        result_->displacement = entry->nakedOffset;
    } else {
        ZUNExpressionValue object(thisValue);
        ZUNExpressionValue cast;
        if (const char* message =
                c_.CastToBaseClass(&cast, entry, info, &object, ZUN_ACCESS_PRIVATE))
            return message;
        // The flags are taken from the cast in object code and straight from "this" in naked code.
        kept = cast.flags;
        result_->MakeReference(baseType);
    }
    // Flags such as Const carry over to the base part, but its access bits are replaced by Private
    // whatever they were before.
    result_->flags = (kept & ~ZUNTypeFlag::AccessMask) | ZUNTypeFlag::Private;
    return nullptr;
}

// Without class information the runtime's structures keep their parent as the member
// "parent" of the this object.
const char* NameResolver::LoadParentByName() {
    // The order of writing is the encoding: first the load of "this", then the element instruction
    // with its access kind and the name as operand.
    c_.codegen.BeginObjectLoad(storageThis, accessStorage);
    c_.codegen.target->BeginInstruction(opElement);
    c_.codegen.target->WriteByte(accessName);
    c_.codegen.target->WriteStringOperand(kParent);
    result_->SetType(new ZUNReference, 0);
    return nullptr;
}

const char* CastMessage(ZUNCompiler& compiler, const std::u16string& word, const char* tail) {
    return compiler.ComposeMessage(EWideString(word.c_str()), "", tail);
}

// static_cast<type>(value) converts as a written cast; dynamic_cast<name>(value) is checked
// by the machine and gives a reference to the type.
const char* ParseCast(ZUNCompiler& compiler, ZUNExpressionValue* result, ZUNSourceStream* source,
                      const std::u16string& word) {
    if (!source->NextNeedChar(u"<"))
        return CastMessage(compiler, word, kCastWithoutLess);
    const bool isStatic = word == kStaticCast;
    ZUNTypeInfo type;
    // static_cast accepts a full type specifier, while dynamic_cast reads exactly one token and
    // looks it up as a type name.
    const char* message = isStatic ? compiler.ParseTypeSpecifier(&type, source)
                                   : compiler.LookupTypeName(&type, Units(source->NextToken()));
    if (message)
        return message;
    if (!source->NextNeedChar(u">"))
        return CastMessage(compiler, word, kCastWithoutGreater);
    if (!source->NextNeedChar(u"("))
        return CastMessage(compiler, word, kCastWithoutParenthesis);
    ZUNExpressionValue value;
    // The expression is told to end at ")", which is then read here, so a missing one is reported
    // as an unclosed parenthesis.
    if ((message = compiler.ParseExpression(&value, source, 0, u")")))
        return message;
    if (!source->NextNeedChar(u")"))
        return kUnclosedParenthesis;
    if (isStatic)
        return compiler.ConvertValueType(result, type, &value, conversionExplicit, 0);
    // Tested only after the whole cast has been parsed, so a syntax error inside it is reported
    // first.
    if (compiler.codegen.naked)
        return kNakedDynamicCast;
    EWideString typeName;
    type.GetTypeName(&typeName);
    compiler.codegen.target->BeginInstruction(opExOperate);
    compiler.codegen.target->WriteByte(exDynamicCast);
    // The machine gets the type as a name and applies the check to the value whose code was
    // written just before. The type known for that value plays no part here.
    compiler.codegen.target->WriteStringOperand(Units(typeName));
    result->MakeReference(type);
    return nullptr;
}

// "deselect" "[" "]" is one operator; a "[" with something in it is left for the operand.
void ReadDeselectAll(ZUNSourceStream* source, ZUNOperatorToken* token) {
    // Saved before the "[" is read: for "deselect [x]" the source goes back here and the bracket
    // becomes part of the operand.
    const unsigned start = source->GetPosition();
    if (!source->NextNeedChar(u"["))
        return;
    if (source->NextNeedChar(u"]"))
        token->specialCode = specialDeselectAll;
    else
        source->SetPosition(start);
}

bool IsSpecial(const ZUNOperatorToken& token, int code) {
    // The kind is tested first because specialCode has a meaning only for special operators.
    return token.kind == operatorSpecial && token.specialCode == code;
}

const char* ParsePrefixOperator(ZUNCompiler& compiler, ZUNExpressionValue* result,
                                ZUNSourceStream* source, ZUNOperatorToken token,
                                const char16_t* terminators) {
    // "new" reads its own operands, so it must leave before the common operand parse below.
    if (token.kind == operatorNew)
        return compiler.CompileNew(result, source);
    if (IsSpecial(token, specialDeselect))
        ReadDeselectAll(source, &token);
    if (IsSpecial(token, specialSizeOf)) {
        int isType = 0;
        std::int32_t size = 0;
        if (const char* message = compiler.ParseParenthesizedType(source, &isType, &size))
            return message;
        // A type in parentheses makes sizeof a plain integer literal, and no operand is parsed.
        // Otherwise control falls through and sizeof is compiled like the other special operators,
        // on an expression.
        if (isType) {
            compiler.LoadIntegerLiteral(result, size);
            return nullptr;
        }
    }
    ZUNExpressionValue operand;
    // The operand is parsed with the precedence of the operator, which limits how much of the
    // following text it takes in. The caller's terminators are passed on, since the operand may be
    // the last thing before them.
    if (const char* message = compiler.ParseExpression(
            &operand, source, GetPrefixOperatorPrecedence(token), terminators))
        return message;
    if (token.kind == operatorUnary)
        return compiler.CompileUnaryOperator(result, &operand, token.unaryCode);
    if (token.kind == operatorSpecial)
        return compiler.CompileSpecialOperator(result, &operand, token.specialCode);
    return kPrefixInternalError;
}

} // namespace

ZUNClassInfo* ZUNCompiler::GetClassOfThis(const ZUNTypeInfo& thisValue) {
    // In naked code "this" is a pointer, so the class is that of what it points to; in object code
    // the value itself has the class.
    return codegen.naked ? GetClassInfoOfPointee(thisValue) : GetClassInfoOfValue(thisValue);
}

// The order of the tests decides what a name means: a constant or an operator word wins over a
// type, and a type over a variable, so NameResolver sees only names that none of the earlier steps
// claimed. The qualified name is read once and shared by all of them.
const char* ZUNCompiler::ParseOperandName(ZUNExpressionValue* result, ZUNSourceStream* source,
                                          const char16_t* terminators) {
    const QualifiedName name = ReadQualifiedName(source);
    ZUNConstantLookup lookup;
    if (const char* message = ResolveConstantName(result, name.full.c_str(), source, &lookup))
        return message;
    if (lookup.found) {
        // A find without a constant object ends with no message. An owned constant is deleted only
        // after its type has been read into the result.
        const char* message = lookup.constant ? GetConstantType(result, lookup.constant) : nullptr;
        if (lookup.owned)
            delete lookup.constant;
        return message;
    }
    ZUNOperatorToken token;
    // ParseOperatorToken returns zero when the name is an operator, hence the negation.
    if (!ParseOperatorToken(&token, name.full.c_str(), true))
        return ParsePrefixOperator(*this, result, source, token, terminators);
    if (name.full == kStaticCast || name.full == kDynamicCast)
        return ParseCast(*this, result, source, name.full);
    bool isType = false;
    // A null message alone does not mean that a type was found; isType tells whether the name was
    // used up here or is still to be resolved.
    if (const char* message =
            CompileTypeConstruction(result, source, &isType, name.Qualifier(), name.Simple()))
        return message;
    if (isType)
        return nullptr;
    // The resolver keeps pointers into name, which lives in this call and so outlasts it.
    return NameResolver(*this, result, source).Resolve(name);
}
