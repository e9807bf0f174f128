// Constant expressions: evaluated while the source is read, by precedence climbing over the
// tokens, with the values' own operations doing the arithmetic, so a constant means what
// the same operators mean at run time. Preprocessor names are operands by reference, so an
// assignment outside value mode changes the variable.
#include "script/compiler/ZUNCompiler.h"
#include "script/compiler/ZUNCompilerMessages.h"

#include "script/runtime/values/ZUNArray.h"
#include "script/runtime/values/ZUNEmptyValue.h"
#include "script/runtime/values/ZUNHash.h"
#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/values/ZUNReal.h"
#include "script/runtime/values/ZUNReference.h"

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

using namespace compilertext;

namespace {

using Value = std::unique_ptr<ZUNObject>;

// Matched exactly and with case, while the "@" names go through CompareKeyword.
constexpr char16_t kStaticCast[] = u"static_cast";
constexpr char16_t kIsDefined[] = u"@IsDefined";
// A single-quoted character code packs at most this many 16-bit units, the first highest.
constexpr unsigned kCharacterCodeUnits = 4;
// Four units of 16 bits fill the 64-bit code exactly, so the shift in ReadQuoted never pushes an
// earlier unit out.
constexpr unsigned kUnitBits = 16;
// A constantSizeLimit of this value turns the size checks off, and Evaluate then skips the walk
// over the value after each operator.
constexpr std::int64_t kUnlimited = std::numeric_limits<std::int64_t>::max();

bool IsReference(const ZUNObject* object) {
    return object && object->typeCode == typeReference;
}

// The caller owns the new Integer; its Boolean mask is what tells it from a plain 0 or 1 when it
// is loaded later.
ZUNInteger* NewBoolean(bool truth) {
    return new ZUNInteger(truth ? ZUN_TRUE : ZUN_FALSE, ZUNIntegerMask::Boolean);
}

// What an operation left in place of its object, if anything, becomes the value.
void TakePromoted(ZUNContext& context, Value* value) {
    // The field is cleared before the old object is handed back, so the promoted object has a
    // single owner at every step.
    if (ZUNObject* promoted = (*value)->promotedResult) {
        (*value)->promotedResult = nullptr;
        // release() empties the holder first, so the reset below takes the promoted object without
        // deleting the old one a second time.
        context.ReleaseObject(value->release());
        value->reset(promoted);
    }
}

// An Array element gives its limit and its own element type, not its elements: copying those
// at every level of nested literals would double the work with each level.
ZUNObject* ElementTypeOf(ZUNObject* first) {
    // Anything that is not an Array leaves this null and is cloned whole.
    ZUNArray* from = first->typeCode == typeArray ? DynamicCastToArray(first) : nullptr;
    if (!from)
        return CloneObject(first);
    // For {{1, 2}, {3}} the outer Array gets an empty Array as its element type, with the limit of
    // {1, 2} and a clone of that one's default element.
    auto* type = new ZUNArray;
    type->limit = from->limit;
    if (from->defaultElement)
        type->SetDefaultElement(CloneObject(from->defaultElement));
    // The new object passes to the caller, which hands it on to SetDefaultElement.
    return type;
}

// Every element of one prototype, none a class object: the Array takes that element type.
void SetElementTypeOf(ZUNArray* array) {
    // Without a first object there is nothing to take a type from, and the Array keeps the element
    // type it was made with.
    ZUNObject* first = array->elements.GetAt(0);
    if (!first)
        return;
    // Starting at 0 compares the first element with itself, but the class object test has to see
    // that one too. One mismatch, as in {1, "a"}, leaves the Array without a common element type.
    for (unsigned i = 0; i < array->elements.GetCount(); ++i) {
        ZUNObject* element = array->elements.GetAt(i);
        if (!element || element->typeCode == typeObject || !EqualPrototypes(first, element))
            return;
    }
    // Reached only when every element passed, so the first can stand for them all.
    array->SetDefaultElement(ElementTypeOf(first));
}

// The value kinds a constant can be built as.
constexpr ZUNTypeSet kConstantTypes =
    ZUNTypes({typeArray, typeHash, typeInteger, typeReal, typeString});

// A Hash can be constructed by name but is not a cast target, so this set is smaller than
// kConstantTypes. A null base is refused as well.
bool IsCastableType(const ZUNObject* base) {
    return base && (base->typeCode == typeArray || base->typeCode == typeInteger ||
                    base->typeCode == typeReal || base->typeCode == typeString);
}

// Text units and elements, nested ones included, counted until the limit is passed.
std::int64_t CountUnits(ZUNObject* value, std::int64_t limit) {
    // A reference counts as what it reaches, and one that reaches nothing counts as 0.
    value = ZUNReference::Follow(value);
    if (!value)
        return 0;
    if (value->typeCode == typeString)
        return static_cast<ZUNString*>(value)->text.GetLength();
    // A Hash gives its entry count alone; what its entries hold is not added.
    if (value->typeCode == typeHash)
        return static_cast<ZUNHash*>(value)->GetCount();
    if (value->typeCode != typeArray)
        return 1;
    auto* array = static_cast<ZUNArray*>(value);
    // Elements count once for their place and again for their content: {"abc", 5} gives 2 + 3 + 1
    // = 6.
    std::int64_t units = array->elements.GetCount();
    // The result is exact only up to the limit. With limit 4, {"abc", "de", "f"} starts at 3,
    // becomes 6 after the first text and stops there, though the full count is 9. Callers may
    // therefore only compare it with the limit. The nested call gets what remains of the limit, so
    // deep values stop early too.
    for (unsigned i = 0; i < array->elements.GetCount() && units <= limit; ++i)
        units += CountUnits(array->elements.GetAt(i), limit - units);
    return units;
}

} // namespace

// One evaluation over one stream; nested texts (macro arguments, "@Compile") get their own.
class ZUNConstantEvaluator {
public:
    // Neither the compiler nor the stream is owned; both have to outlive the evaluator.
    ZUNConstantEvaluator(ZUNCompiler& compiler, ZUNSourceStream* source)
        : c_(compiler), s_(source) {}

    // Returns null on success, otherwise the message to report. Only operators ranking above
    // lowest are consumed. A character from terminators ends the expression and stays in the
    // stream for the caller; null terminators mean reading to the end of the text. With valueMode
    // set, the result is not a reference to a variable but its Duplicate.
    const char* Evaluate(Value* out, int lowest, const char16_t* terminators, bool valueMode);

private:
    // The Read methods start at the stream's position and leave it behind what they consumed. Like
    // Evaluate they return null or a message, and fill out when they succeed.
    const char* ReadOperand(Value* out, const char16_t* terminators, bool valueMode);
    const char* ReadNumber(Value* out, int radix, bool real);
    const char* ReadQuoted(Value* out, char16_t quote);
    const char* ReadParenthesized(Value* out, bool valueMode);
    const char* ReadArray(Value* out);
    const char* ReadName(Value* out, const char16_t* terminators, bool valueMode);
    const char* ReadCompileOperand(Value* out, const EWideString& name, bool valueMode);
    const char* ReadPrefixOperand(Value* out, const ZUNOperatorToken& op,
                                  const char16_t* terminators);
    const char* ReadStaticCast(Value* out, const EWideString& name);
    const char* ReadConstruction(Value* out, int position);
    // The Apply methods work on the value read so far and leave the new value in the same holder.
    const char* Apply(const ZUNOperatorToken& op, Value* left, const char16_t* terminators,
                      bool valueMode);
    // The right operand comes by value: it is freed on each error path, and given up with
    // release() only once the operation has taken it.
    const char* ApplyBinary(const ZUNOperatorToken& op, Value* left, Value right);
    const char* CheckRepetition(const ZUNOperatorToken& op, ZUNObject* left, ZUNObject* right);
    const char* ApplyComparison(const ZUNOperatorToken& op, Value* left, Value right);
    const char* ApplyAssignment(const ZUNOperatorToken& op, Value* left, Value right);
    const char* ApplyPostfix(const ZUNOperatorToken& op, Value* left);
    const char* ApplyMemberCall(Value* left, bool valueMode);
    const char* ApplyElement(Value* left);
    const char* PendingElement(Value* left, int index);
    const char* Named(const EWideString& name, const char* head, const char* tail) {
        return c_.ComposeMessage(name, head, tail);
    }

    ZUNCompiler& c_;
    // The position in this stream is the parser's whole progress. Nested Evaluate calls go on from
    // it, and giving an operator back means setting it back.
    ZUNSourceStream* s_;
};

// Precedence climbing: one operand, then operators as long as they rank above lowest. The right
// side of an operator is read with that operator's own precedence as the new floor, so equal
// operators group from the left. In 10 - 4 - 3 the right side of the first minus is 4 alone, the
// second minus is given back, and the outer loop computes 6 - 3 = 3.
const char* ZUNConstantEvaluator::Evaluate(Value* out, int lowest, const char16_t* terminators,
                                           bool valueMode) {
    out->reset();
    // SkipSpace answers true at the end of the text, so a blank expression is an error here. A
    // caller that accepts blank text has to test for it first, as ReadCompileOperand does.
    if (s_->SkipSpace())
        return kConstantEndOfLine;
    Value value;
    if (const char* error = ReadOperand(&value, terminators, valueMode))
        return error;
    // Running out of text ends the expression without an error. Callers that need a closing
    // character check for it themselves afterwards.
    while (!s_->SkipSpace()) {
        // The terminator is only peeked at, since the caller still has to consume it and may need
        // to know which one it was.
        if (terminators &&
            std::u16string_view(terminators).find(s_->Peek()) != std::u16string_view::npos)
            break;
        // Remembered so that an operator belonging to an outer level can be given back unread.
        const unsigned before = s_->GetPosition();
        const EWideString token = s_->NextToken();
        ZUNOperatorToken op;
        const char* error = c_.ParseOperatorToken(&op, token.GetBuffer(), false);
        // Tested before the error, so a token that is no operator gets this message and not the
        // parser's own.
        if (op.kind == operatorNone)
            return kNoOperator;
        if (error)
            return error;
        // The outer call reads the same operator again from the restored position. Making this
        // test strict would turn left grouping into right grouping.
        if (c_.GetOperatorPrecedence(op) <= lowest) {
            s_->SetPosition(before);
            break;
        }
        if ((error = Apply(op, &value, terminators, valueMode)))
            return error;
        // Measured after each operator, so a chain such as s + s + s stops at the first result
        // past the limit and does not grow on.
        if (c_.constantSizeLimit < kUnlimited &&
            CountUnits(value.get(), c_.constantSizeLimit) > c_.constantSizeLimit)
            return ZUNMessage(ZUNMessageId::OutOfMemory);
    }
    // Done once, at the end: until then the operators of this level can still see the reference,
    // which the element access needs to choose between referring and copying.
    if (valueMode && IsReference(value.get())) {
        Value plain(value->Duplicate());
        if (!plain)
            return ZUNMessage(ZUNMessageId::OutOfMemory);
        value = std::move(plain);
    }
    *out = std::move(value);
    return nullptr;
}

const char* ZUNConstantEvaluator::ReadOperand(Value* out, const char16_t* terminators,
                                              bool valueMode) {
    // Parentheses, array literals, prefix operators and arguments all recurse through here, so
    // this one guard bounds the native stack. The counter belongs to the compiler, so evaluators
    // made for nested texts count in it as well.
    ZUNNestingGuard guard(&c_.nestingDepth);
    if (guard.TooDeep())
        return ZUNMessage(ZUNMessageId::ExpressionTooDeep);
    std::int64_t plain = 0;
    // The commonest literal is tried first and skips the scan for radix and kind below.
    if (c_.ScanPlainDecimal(&plain, s_)) {
        out->reset(new ZUNInteger(plain));
        return nullptr;
    }
    int isReal = 0;
    const int radix = c_.ScanNumberKind(s_, &isReal);
    // A negative radix means that no number starts here.
    if (radix >= 0)
        return ReadNumber(out, radix, isReal != 0);
    const char16_t next = s_->Peek();
    if (next == u'"' || next == u'\'')
        return ReadQuoted(out, next);
    if (next == u'(')
        return ReadParenthesized(out, valueMode);
    if (next == u'{')
        return ReadArray(out);
    // Prefix operators are read this way too: ReadName takes the next token and finds out which of
    // the two it is.
    return ReadName(out, terminators, valueMode);
}

const char* ZUNConstantEvaluator::ReadNumber(Value* out, int radix, bool real) {
    if (real) {
        double number = 0;
        if (const char* error = c_.ScanReal(&number, s_, radix))
            return error;
        out->reset(new ZUNReal(number));
        return nullptr;
    }
    std::int64_t number = 0;
    if (const char* error = c_.ScanInteger(&number, s_, radix))
        return error;
    out->reset(new ZUNInteger(number));
    return nullptr;
}

const char* ZUNConstantEvaluator::ReadQuoted(Value* out, char16_t quote) {
    EWideString text;
    if (const char* error = c_.ScanString(&text, s_, quote))
        return error;
    // Double quotes give a text in every mode. Single quotes do so too, unless the option turns
    // them into character codes.
    if (quote == u'"' || !(c_.options & optionCharacterCodeBySingleQuote)) {
        out->reset(new ZUNString(Units(text)));
        return nullptr;
    }
    std::uint64_t code = 0;
    // 'AB' gives 0x0041 shifted up by 16 with 0x0042 below it, 0x00410042 or 4259906. Units after
    // the fourth are ignored, and an empty pair of quotes gives 0.
    for (unsigned i = 0; i < text.GetLength() && i < kCharacterCodeUnits; ++i)
        code = code << kUnitBits | text.GetBuffer()[i];
    // With four units the first one reaches the sign bit, so a code starting with a unit of 0x8000
    // or more is negative.
    out->reset(new ZUNInteger(std::int64_t(code)));
    return nullptr;
}

const char* ZUNConstantEvaluator::ReadParenthesized(Value* out, bool valueMode) {
    // Steps over the parenthesis that ReadOperand only peeked at.
    s_->SetPosition(s_->GetPosition() + 1);
    // The floor of 0 starts precedence afresh inside the parentheses. valueMode is passed on, so a
    // parenthesized variable stays a reference where the outer expression can assign to it.
    if (const char* error = Evaluate(out, 0, u")", valueMode))
        return error;
    // Evaluate also stops at the end of the text, so the closing character must still be checked.
    return s_->NextNeedChar(u")") ? nullptr : kUnclosedParenthesis;
}

const char* ZUNConstantEvaluator::ReadArray(Value* out) {
    s_->SetPosition(s_->GetPosition() + 1);
    auto array = std::make_unique<ZUNArray>();
    // Testing for the brace before each element accepts both {} and a comma before the closing
    // brace, as in {1, 2,}.
    while (!s_->NextNeedChar(u"}")) {
        Value element;
        // Elements are always read in value mode, so the Array owns copies and does not refer to
        // variables that may change later.
        if (const char* error = Evaluate(&element, 0, u",}", true))
            return error;
        // The element stays owned by its holder until Add has succeeded; releasing it earlier
        // would leak it when Add fails.
        if (array->elements.Add(element.get()) < 0)
            return ZUNMessage(ZUNMessageId::OutOfMemory);
        element.release();
        const char16_t after = s_->NextNeedChar(u",}");
        if (!after)
            return kUnclosedBrace;
        if (after == u'}')
            break;
    }
    // Needs the complete list, because one differing element anywhere prevents a common type.
    SetElementTypeOf(array.get());
    out->reset(array.release());
    return nullptr;
}

const char* ZUNConstantEvaluator::ReadName(Value* out, const char16_t* terminators,
                                           bool valueMode) {
    EWideString name = s_->NextToken();
    // A qualified name is joined without the spaces around its parts, so "A :: B" is looked up as
    // "A::B".
    while (s_->CompareNextToken(u"::"))
        name = name + EWideString(u"::") + s_->NextToken();
    const char16_t* text = Units(name);
    // The order of these lookups decides what a name means: variables come first, then macro
    // functions, the "@" operands, the literals, prefix operators, static_cast and at last type
    // names. A macro variable named true therefore hides the literal.
    if (ZUNObject* variable = c_.FindMacroVariable(text)) {
        out->reset(new ZUNReference(variable));
        return nullptr;
    }
    if (ZUNMacro* macro = c_.preprocessor.FindMacroFunction(text)) {
        ZUNObject* result = nullptr;
        // The macro reads its arguments from this same stream, so the position is behind the call
        // afterwards.
        const char* error = c_.preprocessor.CallMacroFunction(&result, macro, s_);
        // Taken over even when an error is returned, so a result left by a failed call is freed
        // with the holder.
        out->reset(result);
        return error;
    }
    if (c_.IsCompileName(text) || c_.CompareKeyword(kIsDefined, text) == 0)
        return ReadCompileOperand(out, name, valueMode);
    const std::u16string_view word(text);
    // These words are compared exactly, without any folding of case.
    if (word == u"null") {
        out->reset(new ZUNReference);
        return nullptr;
    }
    if (word == u"true" || word == u"false") {
        out->reset(NewBoolean(word == u"true"));
        return nullptr;
    }
    ZUNOperatorToken op;
    // A token that parses as an operator but has no prefix precedence is not refused here; it goes
    // on to the checks below and ends as a bad symbol if they fail too.
    if (c_.ParseOperatorToken(&op, text, true) == nullptr && GetPrefixOperatorPrecedence(op) > 0)
        return ReadPrefixOperand(out, op, terminators);
    if (word == kStaticCast)
        return ReadStaticCast(out, name);
    // The position doubles as the object type number, which is how ReadConstruction uses it.
    const int position = c_.FindTypeName(text);
    if (position >= 0)
        return ReadConstruction(out, position);
    return Named(name, kBadSymbolHead, kBadSymbolTail);
}

const char* ZUNConstantEvaluator::ReadCompileOperand(Value* out, const EWideString& name,
                                                     bool valueMode) {
    ZUNObject* argument = nullptr;
    // Handles the parentheses and the check for a String, so what arrives here is one.
    if (const char* error = c_.ReadCompileArgument(&argument, name.GetBuffer(), s_, valueMode))
        return error;
    // Owns the argument until the function returns; the source reference below points into it.
    Value text(argument);
    const ZUNSourceStream& source = static_cast<ZUNString*>(text.get())->text;
    // The other name that leads here is "@IsDefined": it asks for the kind of the name in the text
    // and does not evaluate the text.
    if (!c_.IsCompileName(name.GetBuffer())) {
        out->reset(new ZUNInteger(c_.GetDefinedKind(Units(source))));
        return nullptr;
    }
    // A copy with its own position, so the outer stream stays behind the closing parenthesis while
    // the text is evaluated.
    ZUNSourceStream own(source);
    own.SetPosition(0);
    // Blank text counts as 0 here, where Evaluate would answer with an end of line error.
    if (own.SkipSpace()) {
        out->reset(new ZUNInteger(0));
        return nullptr;
    }
    // SkipSpace moved the position, so the text is read again from its start.
    own.SetPosition(0);
    ZUNObject* result = nullptr;
    // Value mode is fixed for the inner text, whatever the outer mode. An assignment in it is
    // refused, and the result does not refer to a variable.
    const char* error = c_.EvaluateConstantExpression(&result, &own, 0, nullptr, true);
    out->reset(result);
    return error;
}

const char* ZUNConstantEvaluator::ReadPrefixOperand(Value* out, const ZUNOperatorToken& op,
                                                    const char16_t* terminators) {
    // The parenthesized type is tried first. When isType stays 0 the operand is an ordinary
    // expression, and its size is taken from the value further down.
    if (op.kind == operatorSpecial && op.specialCode == specialSizeOf) {
        int isType = 0;
        std::int32_t size = 0;
        if (const char* error = c_.ParseParenthesizedType(s_, &isType, &size))
            return error;
        if (isType) {
            out->reset(new ZUNInteger(size));
            return nullptr;
        }
    }
    Value operand;
    // The operator's own precedence is the floor, so -a + b negates a alone as long as + does not
    // rank higher. Value mode makes the operand a copy, so the operation below does not change a
    // variable.
    if (const char* error = Evaluate(&operand, GetPrefixOperatorPrecedence(op), terminators, true))
        return error;
    if (op.kind == operatorUnary) {
        if (const char* error = operand->UnaryOperate(&c_.context, op.unaryCode))
            return error;
        // An operation may leave its result in another object; without this step the old operand
        // would be passed on instead.
        TakePromoted(c_.context, &operand);
        *out = std::move(operand);
        return nullptr;
    }
    // The range test relies on the order of the special codes. Whatever lies in it and is neither
    // the boolean nor the size code is answered by TypeOf, so a code inserted between them would
    // be as well.
    if (op.kind != operatorSpecial || op.specialCode < specialBoolean ||
        op.specialCode > specialTypeOf)
        return kBadPrefixOperator;
    if (op.specialCode == specialBoolean) {
        int truth = 0;
        if (const char* error = operand->ConvertToBoolean(&truth))
            return error;
        out->reset(NewBoolean(truth != 0));
    } else if (op.specialCode == specialSizeOf) {
        std::int64_t size = 0;
        if (const char* error = operand->SizeOf(&size))
            return error;
        out->reset(new ZUNInteger(size));
    } else {
        // A value without a type name gives an empty String, not a null buffer.
        const char16_t* type = operand->TypeOf();
        out->reset(new ZUNString(type ? type : u""));
    }
    return nullptr;
}

const char* ZUNConstantEvaluator::ReadStaticCast(Value* out, const EWideString& name) {
    // Each missing piece of the form static_cast<type>(value) has its own message, which the name
    // passed in introduces.
    if (!s_->NextNeedChar(u"<"))
        return Named(name, "", kCastWithoutLess);
    ZUNTypeInfo type;
    if (const char* error = c_.ParseTypeSpecifier(&type, s_))
        return error;
    if (!s_->NextNeedChar(u">"))
        return Named(name, "", kCastWithoutGreater);
    if (!s_->NextNeedChar(u"("))
        return Named(name, "", kCastWithoutParenthesis);
    Value value;
    if (const char* error = Evaluate(&value, 0, u")", true))
        return error;
    if (!s_->NextNeedChar(u")"))
        return kUnclosedParenthesis;
    // Evaluate can succeed without a value when a macro call leaves its result null.
    if (!value)
        return kCastVoidValue;
    if (!type.prototype)
        return kCastToVoid;
    ZUNObject* base = type.GetBaseType();
    if (!IsCastableType(base))
        return kCastBadType;
    // The target is a clone of the base type and the value is moved into it, so the conversion is
    // the one that Move performs, with its errors.
    Value cast(CloneObject(base));
    if (!cast)
        return ZUNMessage(ZUNMessageId::OutOfMemory);
    if (const char* error = cast->Move(&c_.context, value.get()))
        return error;
    // A successful Move has taken the value, so the holder must let go of it. After a failed one
    // the holder still frees it.
    value.release();
    *out = std::move(cast);
    return nullptr;
}

// Built-in value types only: a constant never opens files or other resources.
const char* ZUNConstantEvaluator::ReadConstruction(Value* out, int position) {
    // The position found by FindTypeName serves as the type number. Types outside kConstantTypes
    // give null and are refused.
    Value made(NewEmptyValue(ZUNObjectType(position), kConstantTypes));
    if (!made)
        return kBadConstruction;
    // The parentheses are optional: without them the empty value itself is the result.
    if (s_->NextNeedChar(u"(")) {
        Value argument;
        if (const char* error = Evaluate(&argument, 0, u")", true))
            return error;
        if (!s_->NextNeedChar(u")"))
            return kConstructionNotClosed;
        if (const char* error = made->Move(&c_.context, argument.get()))
            return error;
        // As in the cast, Move has taken the argument by now and a second owner would free it
        // again.
        argument.release();
    }
    *out = std::move(made);
    return nullptr;
}

const char* ZUNConstantEvaluator::Apply(const ZUNOperatorToken& op, Value* left,
                                        const char16_t* terminators, bool valueMode) {
    // In value mode an assignment is not infix, so it falls through to the default case and is
    // refused as a bad operator.
    const bool infix = op.kind == operatorBinary || op.kind == operatorCompare ||
                       (op.kind == operatorAssign && !valueMode);
    if (infix) {
        Value right;
        // The right side is evaluated completely before the operation, whatever the left value is.
        // No operator skips it, so macro calls on the right always run.
        if (const char* error = Evaluate(&right, c_.GetOperatorPrecedence(op), terminators,
                                         op.kind == operatorAssign ? false : valueMode))
            return error;
        if (op.kind == operatorBinary)
            return ApplyBinary(op, left, std::move(right));
        if (op.kind == operatorCompare)
            return ApplyComparison(op, left, std::move(right));
        return ApplyAssignment(op, left, std::move(right));
    }
    switch (op.kind) {
    case operatorUnary:
        // A unary operator found after an operand can only be a postfix one; prefix ones are
        // consumed by ReadName.
        return ApplyPostfix(op, left);
    case operatorMember:
        return ApplyMemberCall(left, valueMode);
    case operatorElement:
        return ApplyElement(left);
    default:
        return kBadConstantOperator;
    }
}

const char* ZUNConstantEvaluator::ApplyBinary(const ZUNOperatorToken& op, Value* left,
                                              Value right) {
    // Operate changes its left object in place. Without the copy, a + 1 outside value mode would
    // change the variable a.
    if (IsReference(left->get())) {
        Value plain((*left)->Duplicate());
        if (!plain)
            return ZUNMessage(ZUNMessageId::OutOfMemory);
        *left = std::move(plain);
    }
    // Comes after the copy, because the check looks for a String on the left and would pass over a
    // reference to one.
    if (const char* error = CheckRepetition(op, left->get(), right.get()))
        return error;
    if (const char* error = (*left)->Operate(&c_.context, op.code, right.get()))
        return error;
    // Operate has taken the right operand on success; on the error return above it is still freed
    // here.
    right.release();
    TakePromoted(c_.context, left);
    return nullptr;
}

// A text times a count is refused before it is made when it would pass the size limit.
const char* ZUNConstantEvaluator::CheckRepetition(const ZUNOperatorToken& op, ZUNObject* left,
                                                  ZUNObject* right) {
    ZUNObject* count = ZUNReference::Follow(right);
    std::int64_t times = 0;
    // A count that cannot be converted is let through here, so that Operate reports the error
    // itself.
    if (c_.constantSizeLimit == kUnlimited || op.code != binaryMultiply ||
        left->typeCode != typeString || !count || count->ConvertToInteger(&times))
        return nullptr;
    // Only the low 32 bits count, read as signed: 4294967295 becomes -1 and so 1 copy. The 64-bit
    // type lets abs turn -2147483648 into 2147483648 without overflow.
    const std::int64_t copies = std::abs(std::int64_t(std::int32_t(std::uint32_t(times))));
    const std::int64_t length = static_cast<ZUNString*>(left)->text.GetLength();
    // Dividing avoids a product that could overflow. With limit 1000 and length 300 the quotient
    // is 3, so 3 copies pass and 4 are refused. An empty text is let through first, which also
    // keeps the divisor from being 0.
    return length && copies > c_.constantSizeLimit / length ? ZUNMessage(ZUNMessageId::OutOfMemory)
                                                            : nullptr;
}

// Identity is the objects reached through references, as the machine compares them.
const char* ZUNConstantEvaluator::ApplyComparison(const ZUNOperatorToken& op, Value* left,
                                                  Value right) {
    int result = ZUN_FALSE;
    // Null when the right side is a reference that reaches nothing. Compare then gets the
    // reference itself, not a null pointer.
    ZUNObject* operand = ZUNReference::Follow(right.get());
    if (op.compareCode == compareNotSameObject || op.compareCode == compareSameObject) {
        const bool same = ZUNReference::Follow(left->get()) == operand;
        // One equation serves both operators: for the same object it is true under
        // compareSameObject and false under compareNotSameObject, and for different objects the
        // other way round. Two references that both reach nothing count as the same.
        result = same == (op.compareCode == compareSameObject) ? ZUN_TRUE : ZUN_FALSE;
    } else if (const char* error = (*left)->Compare(&c_.context, &result, op.compareCode,
                                                    operand ? operand : right.get())) {
        return error;
    }
    // The left object is replaced only after the comparison has finished with it. The right one is
    // not released, so it is freed on return.
    left->reset(NewBoolean(result != ZUN_FALSE));
    return nullptr;
}

const char* ZUNConstantEvaluator::ApplyAssignment(const ZUNOperatorToken& op, Value* left,
                                                  Value right) {
    // The left side is not copied as in ApplyBinary: the operation has to go through the reference
    // to change the variable. A plain assignment moves the value in, while a compound one such as
    // += runs as an operation.
    const char* error = op.code == ZUN_PLAIN_ASSIGNMENT
                            ? (*left)->Move(&c_.context, right.get())
                            : (*left)->Operate(&c_.context, op.code, right.get());
    if (error)
        return error;
    right.release();
    // Unlike in TakePromoted, the promoted object is dropped here, because the value of an
    // assignment is its left side.
    if (ZUNObject* promoted = (*left)->promotedResult) {
        (*left)->promotedResult = nullptr;
        c_.context.ReleaseObject(promoted);
    }
    return nullptr;
}

const char* ZUNConstantEvaluator::ApplyPostfix(const ZUNOperatorToken& op, Value* left) {
    // The operator token carries the prefix codes for both positions. They are exchanged for the
    // postfix ones here, and other unary operators cannot follow an operand.
    if (op.unaryCode != unaryPreIncrement && op.unaryCode != unaryPreDecrement)
        return kBadPostfixOperator;
    const int code = op.unaryCode == unaryPreIncrement ? unaryPostIncrement : unaryPostDecrement;
    if (const char* error = (*left)->UnaryOperate(&c_.context, code))
        return error;
    TakePromoted(c_.context, left);
    return nullptr;
}

// Only calls are possible after a member operator: a member name without an argument list is an
// error.
const char* ZUNConstantEvaluator::ApplyMemberCall(Value* left, bool valueMode) {
    const EWideString member = s_->NextToken();
    if (!s_->NextNeedChar(u"("))
        return kNoMemberArguments;
    EObjArray<ZUNObject> arguments;
    // The object goes first in the list, before the written arguments. It is added before left
    // releases it, so a failed Add leaves it with its owner.
    if (arguments.Add(left->get()) < 0)
        return ZUNMessage(ZUNMessageId::OutOfMemory);
    // From here on the list owns the object, and self is valid only as long as the list is.
    ZUNObject* self = left->release();
    // An immediate closing parenthesis leaves open false and skips the loop, so a call without
    // arguments passes the object alone.
    for (bool open = !s_->NextNeedChar(u")"); open;) {
        Value argument;
        if (const char* error = Evaluate(&argument, 0, u",)", valueMode))
            return error;
        if (arguments.Add(argument.get()) < 0)
            return ZUNMessage(ZUNMessageId::OutOfMemory);
        argument.release();
        const char16_t after = s_->NextNeedChar(u",)");
        if (!after)
            return kMemberArgumentsNotClosed;
        open = after == u',';
    }
    int function = 0;
    const char16_t* name = Units(member);
    // The name is looked up only after the arguments have been read, so an error in an argument is
    // reported before an unknown member.
    if (const char* error = self->QueryMemberFunction(&c_.context, &function, name))
        return error;
    EObjArray<ZUNObject>& stack = c_.context.stack.elements;
    // Results arrive on the context's own stack. This mark separates what the call pushes from
    // what was there before.
    const unsigned before = stack.GetCount();
    const char* error = self->CallMemberFunction(&c_.context, function, &arguments);
    Value result;
    // Everything above the mark is removed, after a failed call too, so the stack is left at its
    // old height. The topmost object becomes the result and the rest are freed.
    while (stack.GetCount() > before) {
        Value popped(static_cast<ZUNObject*>(stack.PopLast()));
        if (!result)
            result = std::move(popped);
    }
    // Checked only after the stack has been cleared; returning sooner would leave the call's
    // objects on it.
    if (error)
        return error;
    // A call that pushes nothing cannot be an operand of a constant.
    if (!result)
        return kNoMemberResult;
    *left = std::move(result);
    return nullptr;
}

const char* ZUNConstantEvaluator::ApplyElement(Value* left) {
    Value key;
    if (const char* error = Evaluate(&key, 0, u"]", true))
        return error;
    s_->NextNeedChar(u"]");
    int index = 0;
    if (key->typeCode == typeInteger) {
        const std::int64_t subscript = static_cast<ZUNInteger*>(key.get())->value;
        // A typed container makes every element up to the one asked for.
        if (subscript > c_.context.pendingElementLimit ||
            subscript < std::numeric_limits<std::int32_t>::min())
            return kIndexOutOfRange;
        // Negative subscripts are passed on as they are; what they mean is up to GetElementIndex.
        if (const char* error = (*left)->GetElementIndex(&index, int(subscript)))
            return error;
    } else if (key->typeCode == typeString) {
        // A String key looks the element up by name, and its text has to stay alive during the
        // call, which the key holder ensures.
        const ZUNSourceStream& text = static_cast<ZUNString*>(key.get())->text;
        if (const char* error = (*left)->GetElementIndexByName(&index, Units(text)))
            return error;
    } else {
        return kBadIndex;
    }
    if (ZUNObject* element = (*left)->GetElementAt(index)) {
        // Through a reference the element is referred to, so that an assignment can reach it. From
        // a temporary container it is copied, because replacing left frees the container along
        // with its elements.
        Value picked(IsReference(left->get()) ? new ZUNReference(element) : element->Duplicate());
        if (!picked)
            return ZUNMessage(ZUNMessageId::OutOfMemory);
        *left = std::move(picked);
        return nullptr;
    }
    return PendingElement(left, index);
}

// A missing element of a container reached through a reference: assigning to the new
// reference makes it.
const char* ZUNConstantEvaluator::PendingElement(Value* left, int index) {
    // A temporary container would be gone before anything could be stored in it, so a missing
    // element is an error there.
    ZUNObject* container = IsReference(left->get()) ? ZUNReference::Follow(left->get()) : nullptr;
    if (!container)
        return kIndexOutOfRange;
    auto pending = std::make_unique<ZUNReference>();
    // The reference has no referent yet; it records the container and the index at which the
    // element is missing.
    pending->SetReferent(nullptr, &c_.context, 0, -1, 0, container, index);
    // The hold is taken before left is replaced, since left is the reference through which the
    // container was reached.
    if (!pending->HoldContainer(container, false))
        return ZUNMessage(ZUNMessageId::OutOfMemory);
    left->reset(pending.release());
    return nullptr;
}

// The entry for the rest of the compiler. On success the caller owns the result, which may be
// null; on any error the result is null and the message is returned.
const char* ZUNCompiler::EvaluateConstantExpression(ZUNObject** result, ZUNSourceStream* source,
                                                    int lowestPrecedence,
                                                    const char16_t* terminators, bool valueMode) {
    *result = nullptr;
    Value value;
    try {
        ZUNConstantEvaluator evaluator(*this, source);
        if (const char* error =
                evaluator.Evaluate(&value, lowestPrecedence, terminators, valueMode))
            return error;
    } catch (const std::bad_alloc&) {
        // The evaluator allocates with plain new, so exhaustion arrives as an exception. It
        // becomes an ordinary message here, and the holders on the way have freed what they owned.
        return ZUNMessage(ZUNMessageId::OutOfMemory);
    }
    *result = value.release();
    return nullptr;
}

// Every fold leaves "@" as it is, so a name not starting with it is neither spelling.
bool ZUNCompiler::IsCompileName(const char16_t* name) const {
    return name && *name == u'@' &&
           (std::u16string_view(name) == u"@" || CompareKeyword(u"@Compile", name) == 0);
}

ZUNObject* ZUNCompiler::FindMacroVariable(const char16_t* name) {
    // Block variables come first and so hide global ones of the same name.
    if (ZUNObject* found = preprocessor.FindBlockVariable(name))
        return found;
    // A quick refusal: a negative answer saves the full lookup by namespace, class and line for
    // names that are no variables.
    if (!preprocessor.MayHaveGlobalVariable(name))
        return nullptr;
    return preprocessor.FindGlobalVariable(name, LookupNamespace(), LookupClassName(), lineNumber);
}

// On success the caller owns the String left in text; on every error text is null.
const char* ZUNCompiler::ReadCompileArgument(ZUNObject** text, const char16_t* name,
                                             ZUNSourceStream* source, bool valueMode) {
    *text = nullptr;
    const EWideString quoted(name ? name : u"");
    if (!source->NextNeedChar(u"("))
        return kCompileWithoutArgument;
    ZUNObject* argument = nullptr;
    if (const char* error = EvaluateConstantExpression(&argument, source, 0, u")", valueMode))
        return error;
    // Frees the argument on each of the error paths below.
    Value owned(argument);
    if (!source->NextNeedChar(u")"))
        return ComposeMessage(quoted, "", kCompileArgumentNotClosed);
    // The String may be the argument itself, which is then handed over without a copy. One reached
    // through a reference is not the argument's own, so the caller gets a duplicate.
    ZUNObject* reached = ZUNReference::Follow(argument);
    if (!reached || reached->typeCode != typeString)
        return ComposeMessage(quoted, "", kCompileArgumentNotString);
    *text = reached == argument ? owned.release() : reached->Duplicate();
    return *text ? nullptr : ZUNMessage(ZUNMessageId::OutOfMemory);
}

// The first match decides, so the order of the tests is part of the answer: a name that is both a
// macro and a type gives 7, not 3. The numbers do not follow that order.
std::int64_t ZUNCompiler::GetDefinedKind(const char16_t* name) {
    constexpr std::int64_t kMacro = 7, kGlobalMacroVariable = 2, kMacroName = 1, kType = 3,
                           kLocal = 4, kGlobal = 5, kData = 6, kNothing = 0;
    if (preprocessor.IsMacro(name))
        return kMacro;
    if (preprocessor.HasGlobalVariable(name))
        return kGlobalMacroVariable;
    // Global macro variables were answered above with 2, so 1 is left for what else
    // FindMacroVariable finds, such as block variables.
    if (FindMacroVariable(name))
        return kMacroName;
    if (FindTypeName(name) >= 0 || typeDefs.count(name))
        return kType;
    if (FindLocalVariable(name, nullptr) >= 0)
        return kLocal;
    // The lookup can return without an error and still find nothing, so the index starts at -1 and
    // is tested as well.
    int index = -1;
    if (targetImage && !targetImage->globalTemplates.GetElementIndexByName(&index, name) &&
        index >= 0)
        return kGlobal;
    // Set back because the lookup above may have written to it.
    index = -1;
    if (targetImage && !targetImage->dataTemplates.GetElementIndexByName(&index, name) &&
        index >= 0)
        return kData;
    // An extern name counts as global even when there is no target image to search.
    if (externNames.Find(name) >= 0)
        return kGlobal;
    return kNothing;
}
