// Constant names, type names and their construction, and the completion of stack Arrays and
// Hashes from their prototypes.
#include "script/compiler/ZUNCompiler.h"
#include "script/compiler/ZUNCompilerMessages.h"

#include "script/compiler/ZUNMacroBlock.h"
#include "script/runtime/values/ZUNArray.h"
#include "script/runtime/values/ZUNHash.h"
#include "script/runtime/program/ZUNInstructionSet.h"
#include "script/runtime/values/ZUNReference.h"
#include "script/runtime/values/ZUNString.h"

#include <limits>
#include <memory>
#include <string>
#include <string_view>

using namespace compilertext;

namespace {

// All bits are set, so a bitwise complement turns true into false and back.
constexpr std::int64_t kTrue = -1;
constexpr std::int64_t kFalse = 0;

constexpr char16_t kCompileName[] = u"@compile";

// Tested against a class's flags in CompileConstruction, where a set bit ends the construction
// with an error.
constexpr std::uint32_t kAbstractClass = 0x4;
// A base searched from inside the class (no qualifier written) may be protected.
constexpr int kUnqualifiedAccess = ZUN_ACCESS_PROTECTED;
constexpr std::uint8_t kAppend = 0;
// obj.store -1: the value moved into the target.
constexpr std::uint8_t kMove = ZUN_STORE_PLAIN;
// Used as the size of the limits when an Array reports no positive count, since a negative count
// cast to std::size_t would ask for an enormous vector.
constexpr int kNoDimensions = 0;

// The three names every module knows; case counts.
ZUNObject* NewNamedConstant(std::u16string_view name) {
    // Each match is a fresh object that the caller must delete; null means the name is none of the
    // three.
    if (name == u"null")
        return new ZUNReference;
    if (name == u"true")
        return new ZUNInteger(kTrue);
    if (name == u"false")
        return new ZUNInteger(kFalse);
    return nullptr;
}

bool IsOfType(const ZUNObject* object, ZUNObjectType type) {
    return object && object->typeCode == type;
}

// Typed references, typed containers and pointers are made by loading their prototype.
bool IsMadeByLoading(ZUNObject* type) {
    return IsBoundReference(type) || IsTypedArray(type) || IsTypedHash(type) ||
           IsOfType(type, typePointer);
}

} // namespace

// Macro variables are tried first, then macro functions, then the compile name, then the three
// fixed names, so a macro called "true" hides the constant. A null return with lookup->found still
// false means the name is no constant and the caller may try other meanings; a non-null return is
// an error message.
const char* ZUNCompiler::ResolveConstantName(ZUNExpressionValue* result, const char16_t* name,
                                             ZUNSourceStream* source, ZUNConstantLookup* lookup) {
    *lookup = {};
    const char16_t* text = name ? name : u"";
    if (ZUNObject* variable = FindMacroVariable(text)) {
        // lookup->owned stays false from the reset above, so neither IndexConstant nor the error
        // path below deletes the macro's own object.
        lookup->constant = variable;
    } else if (ZUNMacro* macro = preprocessor.FindMacroFunction(text)) {
        if (const char* message = preprocessor.CallMacroFunction(&lookup->constant, macro, source))
            return message;
        lookup->owned = true;
    } else if (IsCompileName(text)) {
        // Set before compiling, and the branch returns at once: the outcome is an expression in
        // result, or the constant 0 for blank text, and no index after the name is looked for
        // here.
        lookup->found = true;
        return CompileTextInPlace(result, source, lookup);
    } else if (ZUNObject* constant = NewNamedConstant(text)) {
        lookup->constant = constant;
        lookup->owned = true;
    } else {
        return nullptr;
    }
    lookup->found = true;
    const char* message = IndexConstant(lookup, source);
    // IndexConstant may have replaced the constant, so what is deleted is whatever lookup holds
    // now. The reset that follows keeps the caller from seeing a deleted object or a found name
    // next to an error.
    if (message && lookup->owned)
        delete lookup->constant;
    if (message)
        *lookup = {};
    return message;
}

// "@Compile" "(" string ")": the text compiled where the name stands; a blank one is 0. It
// nests like a statement compiled inside another.
const char* ZUNCompiler::CompileTextInPlace(ZUNExpressionValue* result, ZUNSourceStream* source,
                                            ZUNConstantLookup* lookup) {
    ZUNObject* argument = nullptr;
    if (const char* message = ReadCompileArgument(&argument, kCompileName, source, true))
        return message;
    // Holds the argument until return, so each of the exits below frees it and its text exists for
    // as long as it is being parsed.
    std::unique_ptr<ZUNObject> owned(argument);
    ZUNSourceStream text(static_cast<ZUNString*>(argument)->text);
    text.SetPosition(0);
    if (text.SkipSpace()) {
        lookup->constant = new ZUNInteger(0);
        lookup->owned = true;
        return nullptr;
    }
    if (!preprocessor.EnterNestedStatement())
        return kMacroNestingTooDeep;
    // The blank test moved the position past leading space; parsing starts again from the first
    // character.
    text.SetPosition(0);
    // The message is kept rather than returned at once, so that the nesting level entered above is
    // left on failure too.
    const char* message = ParseExpression(result, &text, 0, nullptr);
    preprocessor.LeaveNestedStatement();
    return message;
}

// An Integer key selects by position (one beyond 32 bits selects nothing), a String by name.
const char* ZUNCompiler::FindConstantElement(int* index, ZUNObject* container, ZUNObject* key) {
    // *index is written only when the container is asked. The caller starts it at -1, so a
    // position that selects nothing ends there as a missing element, not as a bad index type.
    if (IsOfType(key, typeString))
        return container->GetElementIndexByName(
            index, WideTextOf(static_cast<ZUNString*>(key)->text).c_str());
    if (!IsOfType(key, typeInteger))
        return kBadIndexType;
    const std::int64_t position = static_cast<ZUNInteger*>(key)->value;
    // Checked before narrowing: 4294967296 cast to int would become 0 and wrongly select the first
    // element.
    if (position < std::numeric_limits<int>::min() || position > std::numeric_limits<int>::max())
        return nullptr;
    return container->GetElementIndex(index, int(position));
}

// "[" key "]" after a constant Array, as often as written, at compile time.
const char* ZUNCompiler::IndexConstant(ZUNConstantLookup* lookup, ZUNSourceStream* source) {
    // Each round replaces the constant with the chosen element, so for a nested Array [1][2] first
    // takes element 1 and then element 2 of that. The loop ends as soon as the element is no
    // Array, leaving a following "[" unread.
    while (IsOfType(lookup->constant, typeArray)) {
        const unsigned start = source->GetPosition();
        if (!source->NextNeedChar(u"["))
            return nullptr;
        ZUNObject* key = nullptr;
        if (const char* message = EvaluateConstantExpression(&key, source, 0, u"]", true)) {
            // Back to before the bracket, so that a failed key leaves the source where this round
            // began.
            source->SetPosition(start);
            return message;
        }
        std::unique_ptr<ZUNObject> ownedKey(key);
        if (!source->NextNeedChar(u"]"))
            return kCloseBracketMissing;
        int index = -1;
        if (const char* message = FindConstantElement(&index, lookup->constant, key))
            return message;
        ZUNObject* element = index < 0 ? nullptr : lookup->constant->GetElementAt(index);
        if (!element)
            return kNoConstantElement;
        // The element belongs to its container. An owned container is about to be deleted, so the
        // element is duplicated first and the copy becomes the owned constant; with a container
        // owned elsewhere, the element is only pointed to.
        if (lookup->owned) {
            ZUNObject* copy = element->Duplicate();
            delete lookup->constant;
            element = copy;
        }
        lookup->constant = element;
    }
    return nullptr;
}

// Looks the name up inside the current class first, then from the outermost scope, and constructs
// the type it finds. A null return with *found false means that this is no type name; once *found
// is true, a message comes from the construction itself.
const char* ZUNCompiler::CompileTypeConstruction(ZUNExpressionValue* result,
                                                 ZUNSourceStream* source, bool* found,
                                                 const char16_t* qualifier, const char16_t* name) {
    *found = false;
    const std::u16string_view written = qualifier ? qualifier : u"";
    const char16_t* simple = name ? name : u"";
    // A quick way out for ordinary identifiers. Built-in types are asked for separately because
    // MayNameType does not know them.
    if (written.empty() && !MayNameType(simple) && FindBuiltinType(simple) < 0)
        return nullptr;
    const EWideString& scope = GetCurrentClassName();
    EWideString full;
    bool named = false;
    if (scope.GetLength()) {
        // Inside class A, the written B::C is searched as C in scope A::B, giving A::B::C; an
        // unqualified C is searched in scope A.
        const std::u16string prefix = written.empty()
                                          ? WideTextOf(scope)
                                          : WideTextOf(scope) + u"::" + std::u16string(written);
        named = BuildQualifiedName(&full, prefix.c_str(), simple,
                                   written.empty() ? kUnqualifiedAccess : ZUN_ACCESS_PUBLIC) == 0;
    }
    // Here the qualifier becomes part of the name and the scope is empty, so B::C must be declared
    // under exactly that name.
    if (!named) {
        const std::u16string qualified =
            written.empty() ? std::u16string() : std::u16string(written) + u"::" + simple;
        if (BuildQualifiedName(&full, u"", written.empty() ? simple : qualified.c_str(),
                               ZUN_ACCESS_PUBLIC) != 0)
            return nullptr;
    }
    ZUNTypeInfo type;
    if (!FindTypeNamed(&type, Units(full)) || !type.prototype)
        return nullptr;
    // CompileConstruction reads the prototype and class from result, so the type has to be copied
    // in first.
    result->CopyFrom(type);
    *found = true;
    return CompileConstruction(result, source);
}

namespace {

// A cheap number from 0 to 1023 made of length, first and last unit. "Foo" gives 3 * 31 + 70 * 7 +
// 111 = 694, and so does "Fao": a clear mark proves a name absent, while a set one still needs the
// lookup in typeLastNames_.
std::size_t LastPartMark(std::u16string_view last) {
    if (last.empty())
        return 0;
    return (last.size() * 31 + std::size_t(last.front()) * 7 + last.back()) % 1024;
}

} // namespace

// With the seen counts at 0, the next SyncTypeLastNames notes every name again from the start.
void ZUNCompiler::ForgetTypeLastNames() const {
    typeLastNames_.clear();
    typeLastMarks_.reset();
    typeNamesSeen_ = 0;
    typeDefsSeen_ = 0;
    classesSeen_ = 0;
}

// Brings the set of last name parts up to date with the type names, definitions and image classes,
// reading only names and classes added since the last call. It runs on every MayNameType, so the
// usual case of nothing new must stay cheap.
void ZUNCompiler::SyncTypeLastNames() const {
    const unsigned names = typeNames.GetCount();
    const unsigned classes = targetImage ? targetImage->classInfos.GetCount() : 0;
    const unsigned cuts = targetImage ? targetImage->classCuts : 0;
    // Several full names can share a last part, so a removed name cannot simply be taken out; any
    // sign of removal rebuilds the whole set. The cuts are compared as well because classes cut
    // and then replaced by as many others leave the count unchanged.
    const bool lost = names < typeNamesSeen_ || typeDefs.size() < typeDefsSeen_ ||
                      targetImage != classesImage_ || cuts != classCutsSeen_ ||
                      classes < classesSeen_;
    if (lost)
        ForgetTypeLastNames();
    const auto note = [this](std::u16string_view name) {
        const std::u16string_view last = LastNamePart(name);
        // Looked up by view first, so that a last part already known is not stored again.
        if (typeLastNames_.find(last) == typeLastNames_.end())
            typeLastNames_.emplace(last);
        typeLastMarks_.set(LastPartMark(last));
    };
    for (unsigned i = typeNamesSeen_; i < names; ++i)
        if (const char16_t* name = typeNames.GetName(i))
            note(name);
    // Definitions are few and not in the order they came; all of them are noted again.
    if (typeDefs.size() != typeDefsSeen_)
        for (const auto& entry : typeDefs)
            note(entry.first);
    for (unsigned i = classesSeen_; i < classes; ++i)
        if (const ZUNClassInfo* info = targetImage->GetClassInfo(int(i)))
            if (const char16_t* name = info->fullName.GetBuffer())
                note(name);
    typeNamesSeen_ = names;
    typeDefsSeen_ = typeDefs.size();
    classesImage_ = targetImage;
    classesSeen_ = classes;
    classCutsSeen_ = cuts;
}

// False is certain for declared types, true is only a possibility: a type Other::Item makes every
// name ending in Item possible. The mark is tested first and spares most absent names the set
// lookup.
bool ZUNCompiler::MayNameType(const char16_t* name) const {
    SyncTypeLastNames();
    const std::u16string_view last = LastNamePart(name ? name : u"");
    return typeLastMarks_.test(LastPartMark(last)) &&
           typeLastNames_.find(last) != typeLastNames_.end();
}

// Matches the full name against the same three sources that SyncTypeLastNames reads. A source
// added only here would be missed, because BuildQualifiedName drops the scope when MayNameType
// says no.
bool ZUNCompiler::IsDeclaredTypeName(const char16_t* name) const {
    return FindTypeName(name) >= 0 || typeDefs.count(name) != 0 ||
           (targetImage && targetImage->FindClassInfo(name));
}

// Tries scope::name, then the same search in each permitted base, then the name alone. With class
// B derived from A and a type A::T, the name T in scope B fails as B::T and is found as A::T.
// Returns 0 when found and 1 otherwise, leaving *full untouched.
int ZUNCompiler::BuildQualifiedName(EWideString* full, const char16_t* scope, const char16_t* name,
                                    int access) {
    constexpr int kFound = 0, kNotFound = 1;
    // Every name tried below ends as this one does.
    if (scope && *scope && !MayNameType(name))
        scope = nullptr;
    if (scope && *scope) {
        const std::u16string_view scopeText(scope), nameText(name);
        std::u16string joined;
        joined.reserve(scopeText.size() + 2 + nameText.size());
        joined.append(scopeText).append(u"::").append(nameText);
        if (IsDeclaredTypeName(joined.c_str())) {
            *full = joined.c_str();
            return kFound;
        }
        ZUNClassInfo* info = targetImage ? targetImage->FindClassInfo(scope) : nullptr;
        for (unsigned i = 0; info && i < info->bases.GetCount(); ++i) {
            const ZUNClassBase* base = info->bases.GetAt(i);
            // Other flag bits are masked off before comparing. The limit is handed on unchanged to
            // the bases of bases, so it holds along the whole chain.
            if (!base->classInfo || (base->access & ZUNTypeFlag::AccessMask) > unsigned(access))
                continue;
            if (BuildQualifiedName(full, base->classInfo->fullName.GetBuffer(), name, access) ==
                kFound)
                return kFound;
        }
    }
    if (FindBuiltinType(name) >= 0 || IsDeclaredTypeName(name)) {
        *full = name;
        return kFound;
    }
    return kNotFound;
}

// Object mode: a default instance of the type, then its constructor.
const char* ZUNCompiler::CompileConstruction(ZUNExpressionValue* result, ZUNSourceStream* source) {
    // The instance is loaded before the source is looked at, since each way of constructing below
    // works on an object already on the stack.
    if (codegen.naked)
        return kNakedConstruction;
    ZUNExpressionValue loaded;
    if (const char* message = GetConstantType(&loaded, result->prototype))
        return message;
    // For these the load is the whole construction; a following "(" is left unread.
    if (IsMadeByLoading(result->prototype))
        return nullptr;
    ZUNClassInfo* info = result->GetClassInfo();
    if (info && (info->flags & kAbstractClass))
        return ComposeMessage(info->fullName, "", kAbstractTail);
    const unsigned start = source->GetPosition();
    // Without parentheses, a class with a default constructor has it called, and any other type
    // keeps its default instance as loaded.
    if (!source->NextNeedChar(u"(")) {
        source->SetPosition(start);
        return info && FindDefaultConstructor(*info) ? EmitDefaultConstructorCall(info, true)
                                                     : nullptr;
    }
    if (!info || info->IsNative())
        return ConstructFromInitialValue(result, info, source);
    // The parenthesis was read only to look ahead; CallConstructorOn needs it again to read the
    // arguments.
    source->SetPosition(start);
    // The call gets a copy, so that result goes on describing the new instance whatever the call
    // does to its operand.
    ZUNExpressionValue instance(*result);
    return CallConstructorOn(&instance, info, source);
}

// A native class or one without class information takes one initial value.
const char* ZUNCompiler::ConstructFromInitialValue(ZUNExpressionValue* result, ZUNClassInfo* info,
                                                   ZUNSourceStream* source) {
    ZUNExpressionValue value;
    if (const char* message = ParseExpression(&value, source, 0, u")"))
        return message;
    // A second argument fails here, since a comma is not the closing parenthesis.
    if (!source->NextNeedChar(u")"))
        return kUnclosedParenthesis;
    // With class information, a constructor must accept the value's type; without it, there is
    // nothing to check against and the store alone decides.
    if (info) {
        EPtrArray argumentTypes;
        argumentTypes.Add(&value);
        EPtrArray candidates;
        if (!FindConstructors(&candidates, *info, argumentTypes))
            return ComposeMessage(info->fullName, "", kNoNativeConstructorTail);
    }
    // Moves the value into the instance that CompileConstruction loaded before it.
    codegen.EmitStore(kMove);
    return nullptr;
}

// A script class's constructor called on the new instance, which stays on the stack; a
// value it returns is dropped after a warning.
// The source stands before "(".
const char* ZUNCompiler::CallConstructorOn(ZUNExpressionValue* instance, ZUNClassInfo* info,
                                           ZUNSourceStream* source) {
    ZUNFunctionInfo* function = nullptr;
    if (const char* message = CompileMemberCallOnValue(
            source, info, instance, info->name.GetBuffer(), true, &function, ZUN_ACCESS_PUBLIC))
        return message;
    if (!function || !ReturnsValue(*function))
        return nullptr;
    // A true answer turns the warning into an error, and its text is returned as the message.
    if (OnCompileWarning(kConstructorReturns, fileName.GetBuffer(), lineNumber))
        return kConstructorReturns;
    // Without this the returned value would lie above the instance, which has to be the top entry
    // afterwards.
    codegen.EmitFreeTop();
    return nullptr;
}

// The Array on top of the stack gets its element type and dimensions, then the prototype's
// elements appended in order.
const char* ZUNCompiler::EmitArrayInitializer(ZUNObject* prototype) {
    if (codegen.naked)
        return kNakedContainer;
    auto* array = static_cast<ZUNArray*>(prototype);
    ZUNExpressionValue loaded;
    if (ZUNObject* element = array->GetBaseElement()) {
        // The element type is loaded first, so that it is on the stack when the dimension
        // instruction runs.
        if (const char* message = GetConstantType(&loaded, element))
            return message;
        const int count = array->GetDimensionCount();
        std::vector<std::uint32_t> limits(std::size_t(count > 0 ? count : kNoDimensions));
        array->GetDimensions(limits.data(), count);
        codegen.target->BeginInstruction(opExOperator);
        codegen.target->WriteByte(exArrayDim);
        // The count goes before the limits, telling how many 32-bit numbers follow; an Array
        // without dimensions writes 0 and nothing more.
        codegen.target->WriteInt32(count);
        for (std::uint32_t limit : limits)
            codegen.target->WriteInt32(std::int32_t(limit));
    }
    for (unsigned i = 0; i < array->elements.GetCount(); ++i) {
        ZUNObject* element = array->elements.GetAt(i);
        if (!element)
            continue;
        if (const char* message = GetConstantType(&loaded, element))
            return message;
        // Each element is stored right after it is loaded, so the Array is on top again for the
        // next one.
        codegen.EmitStore(kAppend);
    }
    return nullptr;
}

// The Hash on top of the stack gets its element type, then each entry moved in by tag.
const char* ZUNCompiler::EmitHashInitializer(ZUNObject* prototype) {
    if (codegen.naked)
        return kNakedContainer;
    auto* hash = static_cast<ZUNHash*>(prototype);
    ZUNExpressionValue loaded;
    if (hash->defaultElement) {
        if (const char* message = GetConstantType(&loaded, hash->defaultElement))
            return message;
        codegen.target->BeginInstruction(opExOperator);
        codegen.target->WriteByte(exHashContainerPop);
    }
    for (unsigned i = 0; i < hash->GetCount(); ++i) {
        const ZUNHashPair* pair = hash->PairAt(i);
        if (!pair || !pair->value)
            continue;
        // The Hash is loaded again because selecting the element uses up an entry. Per pair the
        // stack goes from Hash to Hash, Hash; then Hash, element; then Hash, element, value; the
        // store takes the value and EmitFreeTop the element, leaving the Hash for the next pair.
        codegen.EmitLoadStackEntry(0);
        codegen.target->BeginInstruction(opElement);
        codegen.target->WriteByte(accessName);
        codegen.target->WriteStringOperand(pair->Tag());
        if (const char* message = GetConstantType(&loaded, pair->value))
            return message;
        codegen.EmitStore(kMove);
        codegen.EmitFreeTop();
    }
    return nullptr;
}
