// The operators after an operand, by precedence climbing: an operator is taken while it binds
// tighter than the caller's minimum, and its right operand is read by a recursive parse with
// the operator's own precedence (one less for the right-associative assignments). The
// conditional, "," and the member forms are laid out here; every other operator goes to
// its semantic compiler.
#include "script/compiler/ZUNCompiler.h"
#include "script/compiler/ZUNCompilerMessages.h"

#include "script/runtime/program/ZUNInstructionSet.h"
#include "script/runtime/values/ZUNReference.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

using namespace compilertext;

namespace {

// Unary codes of "++" and "--" before and after an operand.
constexpr std::int32_t kPreIncrement = 4;
constexpr std::int32_t kPreDecrement = 5;
constexpr std::int32_t kPostIncrement = 6;
constexpr std::int32_t kPostDecrement = 7;
// These two are picked out in Binary before a right operand is read, because
// CompileLogicalOperator takes the source stream and reads that operand itself.
constexpr std::int32_t kLogicalAnd = 8;
constexpr std::int32_t kLogicalOr = 9;
constexpr int kAnyRegister = -1;

// A value with no base type answers false. "." therefore lets it through to the late lookup, while
// "->" refuses it.
bool BaseIs(const ZUNTypeInfo& value, ZUNObjectType type) {
    const ZUNObject* base = value.GetBaseType();
    return base && base->typeCode == type;
}

// What a branch may not change: the temporaries waiting for destruction and the object-stack
// entries waiting for release.
struct DeferredCounts {
    unsigned values;
    std::int32_t objects;

    // Both counts are compared separately, so a change in one can't be offset by a change in the
    // other.
    bool operator==(const DeferredCounts&) const = default;
};

DeferredCounts CountDeferred(const ZUNCompiler& compiler) {
    return {compiler.codegen.deferredValues.GetCount(), compiler.codegen.pendingObjectStackFree};
}

// Does nothing in object code; the register cache matters to naked code.
void FlushRegisterCache(ZUNCompiler& compiler) {
    if (compiler.codegen.naked)
        compiler.codegen.target->FlushRegisterCache();
}

// Reads and compiles the operators after an operand.
class OperatorReader {
public:
    // The reader borrows its pointers and serves one ParseOperators call. `result` is both the
    // left operand on entry to an operator and the place its outcome is written, which is why the
    // methods move or copy it to a local first.
    OperatorReader(ZUNCompiler& compiler, ZUNExpressionValue* result, ZUNSourceStream* source,
                   const char16_t* terminators)
        : c_(compiler), result_(result), source_(source), terminators_(terminators) {}

    // Expects the source just past the operator token, and returns null on success or the message
    // to report.
    const char* Apply(const ZUNOperatorToken& token, int precedence);

private:
    // Goes back through ParseExpression, so each right operand counts against the nesting limit
    // and stops at the same terminators as the level that asked for it.
    const char* Operand(ZUNExpressionValue* value, int minimum) {
        return c_.ParseExpression(value, source_, minimum, terminators_);
    }
    const char* Assignment(std::int32_t code, int precedence);
    const char* Comparison(std::int32_t code, int precedence);
    const char* MoveAssignment(int precedence);
    const char* Element();
    const char* Postfix(std::int32_t code);
    const char* Comma(int precedence);
    const char* Binary(std::int32_t code, int precedence);
    const char* Member();
    const char* Arrow();
    const char* MemberCall(ZUNClassInfo* info, ZUNExpressionValue* object, const char16_t* name);
    const char* DynamicMemberCall(const char16_t* name);
    const char* Conditional(int precedence);
    const char* ReadBranch(ZUNExpressionValue* branch, int precedence);
    void LoadForCall(ZUNExpressionValue* object);
    bool ReadMemberName(EWideString* name);
    // Leaves the source on the "(" for whoever reads the arguments. SkipSpace is tested first so
    // that nothing is peeked at the end of the source.
    bool CallFollows() { return !source_->SkipSpace() && source_->Peek() == u'('; }

    ZUNCompiler& c_;
    ZUNExpressionValue* result_;
    ZUNSourceStream* source_;
    const char16_t* terminators_;
};

const char* OperatorReader::Apply(const ZUNOperatorToken& token, int precedence) {
    switch (token.kind) {
    case operatorAssign:
        return Assignment(token.code, precedence);
    case operatorMember:
        return Member();
    case operatorArrow:
        return Arrow();
    case operatorElement:
        return Element();
    case operatorCompare:
        return Comparison(token.compareCode, precedence);
    case operatorUnary:
        return Postfix(token.unaryCode);
    case operatorConditional:
        // Conditional reads the ":" itself, so a later part of the operator arriving here has no
        // "?" waiting for it and is refused.
        return token.conditionalPart ? kBadOperator : Conditional(precedence);
    case operatorComma:
        return Comma(precedence);
    case operatorMoveAssign:
        return MoveAssignment(precedence);
    case operatorBinary:
        return Binary(token.code, precedence);
    default:
        return kBadOperator;
    }
}

// Assignments group to the right.
const char* OperatorReader::Assignment(std::int32_t code, int precedence) {
    ZUNExpressionValue left(std::move(*result_));
    ZUNExpressionValue right;
    // One less than its own precedence lets an equal operator be taken inside the right operand.
    // If "=" had precedence 1, the b in "a = b = c" would be read with minimum 0, the second "="
    // would pass as 1 > 0, and the result would be a = (b = c).
    if (const char* message = Operand(&right, precedence - 1))
        return message;
    return c_.CompileAssignment(result_, &left, &right, code, 0);
}

const char* OperatorReader::Comparison(std::int32_t code, int precedence) {
    ZUNExpressionValue left(std::move(*result_));
    ZUNExpressionValue right;
    if (const char* message = Operand(&right, precedence))
        return message;
    return c_.CompileComparison(result_, &left, &right, code);
}

const char* OperatorReader::MoveAssignment(int precedence) {
    ZUNExpressionValue left(*result_);
    // The right side is not parsed here: the callee gets the stream and the lowered minimum, so
    // rebinding groups to the right as assignment does.
    return c_.CompileReferenceRebinding(result_, &left, source_, precedence - 1, terminators_);
}

const char* OperatorReader::Element() {
    c_.ResolveNakedValue(result_);
    ZUNExpressionValue left(*result_);
    ZUNExpressionValue index;
    // The index starts afresh with minimum 0 and its own terminator, so the terminators of the
    // surrounding expression don't apply between the brackets.
    if (const char* message = c_.ParseExpression(&index, source_, 0, u"]"))
        return message;
    // ParseExpression stops in front of the "]" without taking it, and also succeeds at the end of
    // the source. This step consumes the bracket and catches its absence.
    if (!source_->NextNeedChar(u"]"))
        return kUnclosedBracket;
    return c_.CompileElementReference(result_, &left, &index);
}

// The token carries the prefix code whichever side of the operand it stands on, so 4 becomes 6 and
// 5 becomes 7 here. Any other unary code after an operand is an error.
const char* OperatorReader::Postfix(std::int32_t code) {
    if (code != kPreIncrement && code != kPreDecrement)
        return kBadPostfix;
    ZUNExpressionValue left(*result_);
    return c_.CompileUnaryOperator(result_, &left,
                                   code == kPreIncrement ? kPostIncrement : kPostDecrement);
}

// "a , b": a is discarded and b is the value.
const char* OperatorReader::Comma(int precedence) {
    // The release has to be emitted before b is compiled, while a is still the latest value.
    c_.codegen.EmitFreeValue(*result_);
    *result_ = ZUNExpressionValue();
    // In "a, b, c" the nested parse stops at the second comma, whose precedence is equal. The
    // outer loop then discards b and reads c.
    return Operand(result_, precedence);
}

const char* OperatorReader::Binary(std::int32_t code, int precedence) {
    c_.ResolveNakedValue(result_);
    if (IsTypedArray(result_->GetBaseType()))
        return kTypedArrayOperand;
    // The right operand must not be compiled before this test, since whether it runs depends on
    // the left one.
    if (code == kLogicalAnd || code == kLogicalOr) {
        ZUNExpressionValue left(*result_);
        return c_.CompileLogicalOperator(result_, &left, code, source_, precedence, terminators_);
    }
    // The operand's value moves into `left`: the result is made anew from both operands.
    ZUNExpressionValue left(std::move(*result_));
    ZUNExpressionValue right;
    // Passing the operator's own precedence groups equal operators to the left. If "-" were 5, the
    // right side of "a - b - c" would be read with minimum 5 and stop at the second "-", giving (a
    // - b) - c.
    if (const char* message = Operand(&right, precedence))
        return message;
    c_.ResolveNakedValue(&right);
    return c_.CompileBinaryOperator(result_, &left, &right, code);
}

bool OperatorReader::ReadMemberName(EWideString* name) {
    int kind = -1;
    *name = source_->NextToken(&kind);
    return kind == EStreamWideString::kTokenWord;
}

const char* OperatorReader::Member() {
    EWideString name;
    if (!ReadMemberName(&name))
        return kBadMemberName;
    c_.ResolveNakedValue(result_);
    if (BaseIs(*result_, typePointer))
        return kDotOnPointer;
    ZUNExpressionValue left(*result_);
    // Without a "(" this is a plain access, and the name alone is enough for it.
    if (!CallFollows())
        return c_.CompileMemberAccess(result_, &left, Units(name));
    // A class known while compiling gives a checked call; otherwise the lookup is left to run
    // time.
    if (ZUNClassInfo* info = c_.GetClassInfoOfValue(left))
        return MemberCall(info, &left, Units(name));
    return DynamicMemberCall(Units(name));
}

const char* OperatorReader::Arrow() {
    EWideString name;
    if (!ReadMemberName(&name))
        return kBadMemberName;
    c_.ResolveNakedValue(result_);
    if (!BaseIs(*result_, typePointer))
        return kArrowOnObject;
    // Unlike ".", the arrow has no late lookup to fall back on, so the pointee's class must be
    // known even for a plain access.
    ZUNClassInfo* info = c_.GetClassInfoOfPointee(*result_);
    if (!info)
        return kArrowNoClass;
    ZUNExpressionValue left(*result_);
    if (!CallFollows())
        return c_.CompileArrowAccess(result_, &left, Units(name));
    ZUNExpressionValue object;
    // For a call the pointer is turned into the object it points to, so that MemberCall gets the
    // same kind of receiver from "->" as from ".".
    if (const char* message = c_.DereferencePointer(&object, left))
        return message;
    c_.ResolveNakedValue(&object);
    return MemberCall(info, &object, Units(name));
}

// Naked calls take the object loaded through its references and in a register.
void OperatorReader::LoadForCall(ZUNExpressionValue* object) {
    if (!c_.codegen.naked)
        return;
    // Each pass loads through one reference; the loop relies on LoadPointerTarget updating the
    // object's prototype.
    while (IsReferenceToBoundReference(object->prototype))
        c_.codegen.LoadPointerTarget(object, kAnyRegister);
    c_.codegen.LoadValueToRegister(object);
}

const char* OperatorReader::MemberCall(ZUNClassInfo* info, ZUNExpressionValue* object,
                                       const char16_t* name) {
    LoadForCall(object);
    ZUNFunctionInfo* function = nullptr;
    const int access = int(object->flags & ZUNTypeFlag::AccessMask);
    if (const char* message =
            c_.CompileMemberCallOnValue(source_, info, object, name, false, &function, access))
        return message;
    // The call was compiled but no function is known to give its result type. Object code can
    // carry on with an untyped reference, naked code can't.
    if (!function) {
        if (c_.codegen.naked)
            return kNakedCallNoPrototype;
        result_->SetType(new ZUNReference, 0);
        return nullptr;
    }
    c_.TakeCallResult(result_, *function);
    return nullptr;
}

// The class is not known: the machine finds the member function by name on the object
// below the arguments.
const char* OperatorReader::DynamicMemberCall(const char16_t* name) {
    // Under strict typing the warning handler decides: a nonzero answer turns the warning into an
    // error.
    if ((c_.options & optionStrictType) && c_.OnCompileWarning(kAbstractReferenceCall, nullptr, 0))
        return kAbstractReferenceCall;
    if (c_.codegen.naked)
        return kNakedCallNoClass;
    // CallFollows left the source on the "(", which is stepped over before the arguments are read.
    source_->SetPosition(source_->GetPosition() + 1);
    std::vector<ZUNExpressionValue> arguments;
    if (const char* message = c_.ParseArgumentList(&arguments, nullptr, source_))
        return message;
    // The call comes after the arguments because parsing them has already emitted their code. Its
    // operands must keep this order: receiver byte, count, name.
    c_.codegen.target->BeginInstruction(opCall);
    c_.codegen.target->WriteByte(receiverFirstArgument);
    // The receiver counts as an argument, so a call with two arguments writes 3.
    c_.codegen.target->WriteInt32(std::int32_t(arguments.size() + 1));
    c_.codegen.target->WriteStringOperand(name);
    result_->SetType(new ZUNReference, 0);
    return nullptr;
}

// One branch of "?:" ends in a register, which is freed again so the other branch takes
// the same one.
const char* OperatorReader::ReadBranch(ZUNExpressionValue* branch, int precedence) {
    if (const char* message = Operand(branch, precedence))
        return message;
    c_.codegen.LoadValueToRegister(branch);
    return nullptr;
}

const char* OperatorReader::Conditional(int precedence) {
    c_.ResolveNakedValue(result_);
    if (const char* message = c_.ConvertToBoolean(*result_, false))
        return message;
    const std::uint32_t whenFalse = c_.codegen.EmitConditionalJump(false, false);
    ZUNRegisterCacheState cache;
    // Both branches start from the state at the jump. What the first one loads must not be taken
    // as loaded in the second, so the state is saved here and restored before the second branch.
    c_.codegen.target->SaveRegisterCache(&cache);
    // Counted after the condition, so temporaries the condition left behind aren't blamed on the
    // branches.
    const DeferredCounts before = CountDeferred(c_);
    ZUNExpressionValue first, second;
    if (const char* message = ReadBranch(&first, precedence))
        return message;
    c_.codegen.FreeValueRegister(first);
    if (!source_->CompareNextToken(u":"))
        return kMissingColon;
    // This jump must be emitted before whenFalse is patched. The false path then lands just past
    // it, at the start of the second branch; the other way round it would hit the jump and skip
    // that branch.
    const std::uint32_t toEnd = c_.codegen.EmitJump();
    c_.codegen.PatchJump(whenFalse, c_.codegen.GetCodePosition());
    c_.codegen.target->RestoreRegisterCache(cache);
    if (const char* message = ReadBranch(&second, precedence))
        return message;
    // Code after the join is reached from either branch, so cache contents that hold for the
    // second branch alone must be dropped.
    FlushRegisterCache(c_);
    c_.codegen.PatchJump(toEnd, c_.codegen.GetCodePosition());
    if (first.IsEqual(second)) {
        // Code after the join reads one register, so equal types are not enough for naked code.
        if (c_.codegen.naked && first.GetRegister() != second.GetRegister())
            return kConditionalRegisters;
        *result_ = first;
    } else if (c_.codegen.naked) {
        // Naked code needs one type settled while compiling, whereas object code can leave it to
        // an untyped reference.
        return kConditionalTypes;
    } else {
        result_->SetType(new ZUNReference, 0);
    }
    // A temporary made in one branch exists at run time only if that branch ran, yet its later
    // release would be emitted for both paths.
    return CountDeferred(c_) == before ? nullptr : kTemporaryInBranch;
}

} // namespace

// Expects `result` to hold the operand already read. It returns null at the end of the source, at
// a terminator or at an operator too weak for this level, and leaves the last two unread.
const char* ZUNCompiler::ParseOperators(ZUNExpressionValue* result, ZUNSourceStream* source,
                                        int minimumPrecedence, const char16_t* terminators) {
    OperatorReader reader(*this, result, source, terminators);
    while (!source->SkipSpace()) {
        const unsigned start = source->GetPosition();
        // Tested before the token is read as an operator, so with terminators ",}" a comma ends an
        // array element instead of acting as the comma operator.
        if (IsTerminatorOf(terminators, source->Peek()))
            return nullptr;
        // Operators are short: the token is read in place, without a string of its own.
        source->SkipToken();
        const TokenWord word(
            std::u16string_view(source->GetBuffer() + start, source->GetPosition() - start));
        const char16_t* text = word.c_str();
        ZUNOperatorToken token;
        // A nonzero return means the word is no operator. The source goes back to its start before
        // the message is made.
        if (ParseOperatorToken(&token, text, false)) {
            source->SetPosition(start);
            return ComposeMessage(EWideString(text), kNotOperatorHead, kNotOperatorTail);
        }
        const int precedence = GetOperatorPrecedence(token);
        // The token is put back for an outer level to read again. If "*" were 6 and "+" 5, then in
        // "a * b + c" the operand b is read with minimum 6, "+" is returned, and the outer loop
        // takes it with a * b as its left operand.
        if (precedence <= minimumPrecedence) {
            source->SetPosition(start);
            return nullptr;
        }
        if (const char* message = reader.Apply(token, precedence))
            return message;
    }
    return nullptr;
}
