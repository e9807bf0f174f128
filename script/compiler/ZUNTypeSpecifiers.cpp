// Type specifiers: the built-in type names, declared names resolved through the scopes,
// TypeDef aliases and class infos, container arguments (Array<…>), pointer, reference and
// array suffixes. Text drives the recursion of container arguments, so one nesting counter
// bounds it; the suffixes of one specifier are bounded by the same limit, since every
// suffix wraps the type once more and the wrapped types are freed recursively.
#include "script/compiler/ZUNCompiler.h"
#include "script/compiler/ZUNKeywordIndex.h"

#include "runtime/QORResult.h"
#include "script/runtime/values/ZUNArray.h"
#include "script/runtime/values/ZUNEmptyValue.h"
#include "script/runtime/values/ZUNHash.h"
#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/values/ZUNPointer.h"
#include "script/runtime/values/ZUNReal.h"
#include "script/runtime/values/ZUNReference.h"
#include "script/runtime/values/ZUNString.h"
#include "script/runtime/program/ZUNStructure.h"
#include "script/runtime/values/ZUNInteger.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using namespace compilertext;

namespace {

// Turns the type text of a script into a ZUNTypeInfo: a prototype object that stands for the type,
// with const and naked kept as flags beside it. Control runs from the leading words to a name
// lookup through the scopes, then to a container argument, which re-enters the same parser, and
// last to the suffixes. Each star or ampersand, and each run of brackets, takes the prototype
// built so far and becomes its new owner, so the last suffix read is the outermost object. Methods
// that give a message answer null on success.
struct BuiltinType {
    const char16_t* name;
    ZUNObjectType code;
    std::uint64_t mask;
    // An exact match, case included, accepts such a row before CompareKeyword is asked; it adds a
    // way to match and does not rule the keyword comparison out.
    bool exactSpelling;
};

// FindBuiltinType answers a row number in this table. Several names may share a type: Int64 and
// Integer have the same code and mask, and Real and double are both typeReal, while float has a
// code of its own.
constexpr BuiltinType kBuiltinTypes[] = {
    {u"Array", typeArray, 0, true},
    {u"Boolean", typeInteger, ZUNIntegerMask::Boolean, false},
    {u"Hash", typeHash, 0, true},
    {u"Int16", typeInteger, ZUNIntegerMask::Int16, false},
    {u"Int32", typeInteger, ZUNIntegerMask::Int32, false},
    {u"Int64", typeInteger, ZUNIntegerMask::Integer, false},
    {u"Int8", typeInteger, ZUNIntegerMask::Int8, false},
    {u"Integer", typeInteger, ZUNIntegerMask::Integer, true},
    {u"Pointer", typePointer, 0, true},
    {u"Real", typeReal, 0, true},
    {u"Reference", typeReference, 0, true},
    {u"String", typeString, 0, true},
    {u"Uint16", typeInteger, ZUNIntegerMask::Uint16, false},
    {u"Uint32", typeInteger, ZUNIntegerMask::Uint32, false},
    {u"Uint8", typeInteger, ZUNIntegerMask::Uint8, false},
    {u"double", typeReal, 0, false},
    {u"float", typeFloat, 0, false},
};

constexpr std::int32_t kLargestDimension = 0x7FFFFFFF;

// The value kinds a declared type names; an Integer takes the row's mask.
constexpr ZUNTypeSet kDeclaredTypes = ZUNTypes(
    {typeReference, typeArray, typeHash, typeInteger, typeReal, typeFloat, typeString, typePointer});

// Assigning a fresh info first drops flags left from an earlier use, so callers must add const or
// naked after this call.
void SetNewType(ZUNTypeInfo* type, ZUNObject* prototype) {
    *type = ZUNTypeInfo();
    type->SetPrototype(prototype);
}

// The previous prototype handed to `wrapper`, which owns it.
void Wrap(ZUNTypeInfo* type, ZUNReference* wrapper) {
    ZUNObject* previous = type->prototype;
    // Cleared before SetPrototype runs, so that the old object, which the wrapper now owns, is not
    // also held by the type. With no previous prototype the wrapper simply stays without a target.
    type->prototype = nullptr;
    if (previous)
        wrapper->TakeOver(previous);
    type->SetPrototype(wrapper);
}

// The caller becomes the owner of the answer, which is null for a type without a prototype, such
// as plain void.
ZUNObject* TakePrototype(ZUNTypeInfo* type) {
    ZUNObject* prototype = type->prototype;
    type->prototype = nullptr;
    return prototype;
}

bool IsQualifierStart(char16_t c) {
    return c == u'c' || c == u'n';
}

} // namespace

int ZUNCompiler::FindBuiltinType(const char16_t* name) const {
    // Built once, on the first call, and shared by all later ones.
    static const ZUNKeywordIndex index(int(std::size(kBuiltinTypes)),
                                       [](int i) { return kBuiltinTypes[i].name; });
    // The index offers only rows of the name's length.
    return index.Find(name, [&](int i) {
        const BuiltinType& row = kBuiltinTypes[i];
        const bool exact = row.exactSpelling && std::u16string_view(row.name) == name;
        return exact || CompareKeyword(row.name, name) == 0;
    });
}

// Answers a new object that the caller owns, or null when the name is not in the table. Uint8, for
// example, gives an empty typeInteger value with the Uint8 mask.
ZUNObject* ZUNCompiler::LookupBuiltinType(const char16_t* name) {
    const int found = FindBuiltinType(name);
    if (found < 0)
        return nullptr;
    const BuiltinType& row = kBuiltinTypes[found];
    return NewEmptyValue(row.code, kDeclaredTypes, row.mask);
}

const char* ZUNCompiler::LookupTypeName(ZUNTypeInfo* type, const char16_t* name) {
    if (FindTypeNamed(type, name))
        return nullptr;
    // The one quote row opens every message that quotes a name.
    return ComposeMessage(EWideString(name), ZUNMessage(ZUNMessageId::FileOpenFailedHead),
                          ZUNMessage(ZUNMessageId::BadTypeNameTail));
}

// Probes (is this word a type?) ask here: a refusal composes no message.
bool ZUNCompiler::FindTypeNamed(ZUNTypeInfo* type, const char16_t* name) {
    // The first match wins: built-in names, the numbered type names, TypeDef aliases, class infos,
    // and last names that are only declared. A script's alias or class therefore cannot replace a
    // built-in type.
    if (ZUNObject* builtin = LookupBuiltinType(name)) {
        SetNewType(type, builtin);
        return true;
    }
    const int position = FindTypeName(name);
    // Positions 1 to typeString are used directly as ZUNObjectType codes, so the first entries of
    // typeNames must stay in step with that enumeration.
    if (position >= 1 && position <= typeString) {
        SetNewType(type, NewEmptyValue(ZUNObjectType(position), kDeclaredTypes));
        return true;
    }
    const auto alias = typeDefs.find(name);
    // The whole info is copied, so the alias brings its own flags along. An alias without a
    // prototype is passed over and the search goes on.
    if (alias != typeDefs.end() && alias->second.prototype) {
        *type = alias->second;
        return true;
    }
    if (ZUNClassInfo* info = targetImage ? targetImage->FindClassInfo(name) : nullptr) {
        SetNewType(type, new ZUNStructure(info));
        return true;
    }
    if (position < 0)
        return false;
    // Declared but not yet defined: an empty structure under the declared name.
    auto* declared = new ZUNStructure;
    // No class info exists to supply the name, so the structure carries it itself.
    declared->typeName = typeNames.GetName(unsigned(position));
    SetNewType(type, declared);
    return true;
}

int ZUNCompiler::FindTypeName(const char16_t* name) const {
    return typeNames.Find(name);
}

EWideString ZUNCompiler::LookupNamespace() const {
    return GetCurrentNamespace();
}

EWideString ZUNCompiler::LookupClassName() const {
    return GetCurrentClassName();
}

// The name under the scope; base classes are searched once class scopes resolve names.
bool ZUNCompiler::ResolveTypeIn(ZUNTypeInfo* type, const std::u16string& scope,
                                const std::u16string& last) {
    // Joining an empty scope would produce "::Name", so the bare name is looked up instead. Scope
    // "A::B" with last "C" gives "A::B::C".
    if (scope.empty())
        return FindTypeNamed(type, last.c_str());
    const std::u16string full = scope + u"::" + last;
    return FindTypeNamed(type, full.c_str());
}

// Reads an optional const, a name, an optional container argument and the suffixes, in that order.
// Only the errors raised through `fail` put the source back at the start; errors from the argument
// or the suffixes leave it where parsing stopped.
const char* ZUNCompiler::ParseTypeSpecifier(ZUNTypeInfo* type, ZUNSourceStream* source) {
    *type = ZUNTypeInfo();
    const unsigned start = source->GetPosition();
    // Each container argument calls this method again: Array<Hash<Integer>> makes three nested
    // calls, all counted in nestingDepth.
    ZUNNestingGuard guard(&nestingDepth);
    if (guard.TooDeep())
        return ZUNMessage(ZUNMessageId::ExpressionTooDeep);
    const auto fail = [&](ZUNMessageId id) {
        source->SetPosition(std::min(start, source->GetLength()));
        return ZUNMessage(id);
    };
    std::u16string word(NextTokenText(source));
    const bool isConst = CompareKeyword(u"const", word.c_str()) == 0;
    if (isConst)
        word = NextTokenText(source);
    // Taken only after a const has been replaced by the following word, since that assignment
    // could invalidate an earlier pointer into the string.
    const char16_t* text = word.c_str();
    if (CompareKeyword(u"void", text) == 0) {
        const char16_t next = source->NextNeedChar(u"&*[");
        if (next == u'&')
            return fail(ZUNMessageId::VoidReference);
        if (next == u'[')
            return fail(ZUNMessageId::VoidArray);
        if (next == u'*') {
            // The star has already been consumed, so the first pointer is made here and further
            // stars wrap it. The const of "const void*" goes to the pointer because it describes
            // what is pointed to.
            type->SetPrototype(new ZUNPointer(0, 0, isConst));
            int levels = 0;
            return ParsePointerDeclarator(type, source, &levels);
        }
        return nullptr;
    }
    if (!ResolveTypePath(type, source, text))
        return fail(ZUNMessageId::BadTypeSpecifier);
    // Set after the name is resolved, because the lookup overwrites the whole type info, flags
    // included.
    if (isConst)
        type->flags |= ZUNTypeFlag::Const;
    if (const char* message = ParseTypeArgument(type, source))
        return message;
    return ParseTypeSuffixes(type, source);
}

// A name with its "::" path, tried as written, in the current namespace, then in the
// current class.
bool ZUNCompiler::ResolveTypePath(ZUNTypeInfo* type, ZUNSourceStream* source,
                                  const char16_t* first) {
    std::u16string scope;
    std::u16string last;
    if (source->CompareNextToken(u"::")) {
        // For "A::B::C" the first pass leaves last "B" and scope "A", the second last "C" and
        // scope "A::B".
        std::u16string full = first;
        do {
            last = NextTokenText(source);
            scope = full;
            full += u"::" + last;
        } while (source->CompareNextToken(u"::"));
        if (ResolveTypeIn(type, scope, last))
            return true;
    } else {
        // A plain name is looked up as written before any copy of it is made.
        if (FindTypeNamed(type, first))
            return true;
        last = first;
    }
    // Puts the outer name in front of the written path: scope "A" within "N" becomes "N::A", and
    // an empty scope becomes just "N".
    const auto within = [&](const EWideString& outer) {
        return scope.empty() ? WideTextOf(outer) : WideTextOf(outer) + u"::" + scope;
    };
    const EWideString space = LookupNamespace();
    if (space.GetLength() && ResolveTypeIn(type, within(space), last))
        return true;
    const EWideString className = LookupClassName();
    return className.GetLength() && ResolveTypeIn(type, within(className), last);
}

// "<" inner type ">" after a container type.
const char* ZUNCompiler::ParseTypeArgument(ZUNTypeInfo* type, ZUNSourceStream* source) {
    if (source->NextNeedChar(u"<") != u'<')
        return nullptr;
    ZUNObject* container = type->prototype;
    if (!IsType(container, typeReference) && !IsType(container, typeArray) &&
        !IsType(container, typeHash) && !IsType(container, typePointer))
        return ZUNMessage(ZUNMessageId::BadTypeContainer);
    ZUNTypeInfo inner;
    if (const char* message = ParseTypeSpecifier(&inner, source))
        return message;
    if (source->NextNeedChar(u">") != u'>')
        return ZUNMessage(ZUNMessageId::TypeContainerNotClosed);
    type->flags |= inner.flags;
    // Taken out of `inner`, which would otherwise still hold the object when it goes out of scope.
    ZUNObject* element = TakePrototype(&inner);
    if (IsType(container, typeArray)) {
        static_cast<ZUNArray*>(container)->SetDefaultElement(element);
    } else if (IsType(container, typeHash)) {
        static_cast<ZUNHash*>(container)->SetDefaultElement(element);
    } else {
        // Pointer<void> has no inner prototype, so nothing is handed over.
        if (element)
            static_cast<ZUNReference*>(container)->TakeOver(element);
        if (IsType(container, typePointer)) {
            // In Pointer<const Integer> the const belongs to the Integer. It is stored in the
            // pointer and removed from the type's flags, where it would describe the pointer
            // itself.
            static_cast<ZUNPointer*>(container)->pointsToConst = inner.flags & ZUNTypeFlag::Const;
            type->flags &= ~ZUNTypeFlag::Const;
        }
    }
    return nullptr;
}

const char* ZUNCompiler::ParseTypeSuffixes(ZUNTypeInfo* type, ZUNSourceStream* source) {
    // One count for stars, ampersands and brackets together, so mixing them does not get past the
    // limit.
    int levels = 0;
    for (;;) {
        // Only "*", "&" or "[" starts a suffix; most types have none.
        source->SkipSpace();
        const char16_t next = source->Peek();
        if (source->AtEnd() || (next != u'&' && next != u'*' && next != u'['))
            return nullptr;
        // A pass takes stars, then one ampersand, then brackets, so "*&[4]" needs one pass and
        // "&*" two. The check above guarantees that a pass consumes at least one mark.
        if (const char* message = ParsePointerDeclarator(type, source, &levels))
            return message;
        if (source->NextNeedChar(u"&") == u'&') {
            if (++levels >= ZUN_NESTING_LIMIT)
                return ZUNMessage(ZUNMessageId::ExpressionTooDeep);
            if (IsType(type->prototype, typeReference))
                OnCompileWarning(ZUNMessage(ZUNMessageId::ReferenceOfReference), nullptr, 0);
            Wrap(type, new ZUNReference);
        }
        if (const char* message = ParseArrayDimensions(type, source, &levels))
            return message;
    }
}

const char* ZUNCompiler::ParsePointerDeclarator(ZUNTypeInfo* type, ZUNSourceStream* source,
                                                int* levels) {
    while (source->NextNeedChar(u"*") == u'*') {
        if (++*levels >= ZUN_NESTING_LIMIT)
            return ZUNMessage(ZUNMessageId::ExpressionTooDeep);
        if (IsType(type->prototype, typeReference))
            OnCompileWarning(ZUNMessage(ZUNMessageId::PointerToReference), nullptr, 0);
        // A const seen so far describes the pointee, so it moves into the new pointer and is
        // cleared. In "const Integer* const" the first const ends up in the pointer and the second
        // in the type's flags.
        Wrap(type, new ZUNPointer(0, 0, type->flags & ZUNTypeFlag::Const));
        type->flags &= ~ZUNTypeFlag::Const;
        // Only a word can follow as a qualifier; a run of marks is never read as a token.
        while (!source->SkipSpace() && IsQualifierStart(source->Peek())) {
            // A following name such as "count" also starts with a qualifier's letter; it matches
            // neither word and ends the loop.
            if (source->CompareNextToken(u"const"))
                type->flags |= ZUNTypeFlag::Const;
            else if (source->CompareNextToken(u"naked"))
                type->flags |= ZUNTypeFlag::Naked;
            else
                break;
        }
    }
    return nullptr;
}

const char* ZUNCompiler::ParseArrayDimensions(ZUNTypeInfo* type, ZUNSourceStream* source,
                                              int* levels) {
    // Adjacent brackets form one array object: "[2][3]" collects 2 and 3 for a single ZUNArray,
    // though each bracket counts as a level.
    std::vector<std::uint32_t> dimensions;
    while (source->NextNeedChar(u"[") == u'[') {
        if (++*levels >= ZUN_NESTING_LIMIT)
            return ZUNMessage(ZUNMessageId::ExpressionTooDeep);
        if (source->NextNeedChar(u"]") == u']') {
            dimensions.push_back(ZUN_OPEN_ARRAY_LIMIT);
            continue;
        }
        std::int64_t size = 0;
        if (const char* message = ReadArraySize(&size, source))
            return message;
        // Checked in 64 bits before the cast, which would turn 4294967299 into 3. Zero is
        // accepted.
        if (size < 0 || size > kLargestDimension)
            return ZUNMessage(ZUNMessageId::ArraySizeOutOfRange);
        if (source->NextNeedChar(u"]") != u']')
            return ZUNMessage(ZUNMessageId::ArraySizeNotClosed);
        dimensions.push_back(std::uint32_t(size));
    }
    if (dimensions.empty())
        return nullptr;
    auto* array = new ZUNArray;
    array->SetDimensions(dimensions.data(), int(dimensions.size()), TakePrototype(type));
    type->SetPrototype(array);
    return nullptr;
}

// A constant expression up to "]" that gives an Integer. Its whole value is checked against
// the largest dimension: a size beyond it is refused, not cut to its low 32 bits.
const char* ZUNCompiler::ReadArraySize(std::int64_t* size, ZUNSourceStream* source) {
    ZUNObject* evaluated = nullptr;
    if (const char* message = EvaluateConstantExpression(&evaluated, source, 0, u"]", true))
        return message;
    // Owns the evaluated object from here on, so both the refusal and the normal return free it.
    const std::unique_ptr<ZUNObject> value(evaluated);
    if (!value || value->typeCode != typeInteger)
        return ZUNMessage(ZUNMessageId::ArraySizeNotInteger);
    *size = static_cast<ZUNInteger*>(value.get())->value;
    return nullptr;
}

// A trial parse: when the text is not a parenthesized type, the message is dropped, the source is
// put back and null is answered with *isType 0. On success the source stays after ")", and a
// message can then only come from the layout.
const char* ZUNCompiler::ParseParenthesizedType(ZUNSourceStream* source, int* isType,
                                                std::int32_t* size) {
    const unsigned start = source->GetPosition();
    *isType = 0;
    *size = 0;
    if (source->NextNeedChar(u"(") == u'(') {
        ZUNTypeInfo type;
        if (!ParseTypeSpecifier(&type, source) && source->NextNeedChar(u")") == u')') {
            *isType = 1;
            std::int32_t slots = 0;
            return type.GetNakedLayout(size, &slots);
        }
    }
    source->SetPosition(std::min(start, source->GetLength()));
    return nullptr;
}
