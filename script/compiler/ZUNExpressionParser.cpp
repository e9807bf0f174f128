// The expression parser: one operand, then the operators that bind tighter than the
// caller's minimum, parsed and emitted in one pass with no tree in between. Every level of
// recursion (operand, bracket, right operand) counts against the nesting limit, so a line
// of brackets or prefix operators fails with a message rather than running off the stack.
#include "script/compiler/ZUNCompiler.h"
#include "script/compiler/ZUNCompilerMessages.h"

#include "script/runtime/values/ZUNArray.h"
#include "script/runtime/program/ZUNInstructionSet.h"
#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/values/ZUNReal.h"
#include "script/runtime/values/ZUNReference.h"
#include "script/runtime/values/ZUNString.h"

#include <bit>
#include <cstdint>

using namespace compilertext;

namespace {

// A character code packs this many UTF-16 units, the first highest.
constexpr int kCharacterCodeUnits = 4;
constexpr int kCharacterCodeShift = 16;
constexpr std::uint64_t kUint16Mask = 0xFFFF;

const char* ParseNumber(ZUNCompiler& compiler, ZUNExpressionValue* result, ZUNSourceStream* source,
                        int radix, bool isReal) {
    if (isReal) {
        double value = 0;
        if (const char* message = compiler.ScanReal(&value, source, radix))
            return message;
        result->SetType(new ZUNReal(value), ZUNTypeFlag::Constant);
        if (!compiler.codegen.naked)
            compiler.codegen.EmitLoadReal(std::bit_cast<std::int64_t>(value));
        return nullptr;
    }
    std::int64_t value = 0;
    if (const char* message = compiler.ScanInteger(&value, source, radix))
        return message;
    compiler.LoadIntegerLiteral(result, value);
    return nullptr;
}

std::int64_t PackCharacterCode(const EWideString& text) {
    std::uint64_t code = 0;
    for (int i = 0; i < int(text.GetLength()) && i < kCharacterCodeUnits; ++i)
        code = (code << kCharacterCodeShift) + text.GetAt(i);
    return std::int64_t(code);
}

// Naked code holds the address of the text: a pointer to const Uint16 in a new temporary.
void SetNakedText(ZUNCompiler& compiler, ZUNExpressionValue* result) {
    const ZUNExpressionValue unit(new ZUNInteger(0, kUint16Mask), ZUNTypeFlag::Const);
    result->MakePointer(unit);
    result->flags |= ZUNTypeFlag::Naked;
    result->SetRegister(compiler.codegen.GetStackRegister(0));
}

const char* ParseQuoted(ZUNCompiler& compiler, ZUNExpressionValue* result, ZUNSourceStream* source,
                        char16_t quote) {
    EWideString text;
    if (const char* message = compiler.ScanString(&text, source, quote))
        return message;
    if (quote == u'\'' && (compiler.options & optionCharacterCodeBySingleQuote)) {
        compiler.LoadIntegerLiteral(result, PackCharacterCode(text));
        return nullptr;
    }
    const char16_t* units = Units(text);
    compiler.codegen.EmitLoadString(units);
    if (compiler.codegen.naked)
        SetNakedText(compiler, result);
    else
        result->SetType(new ZUNString(units), ZUNTypeFlag::Constant);
    return nullptr;
}

const char* ParseParenthesized(ZUNCompiler& compiler, ZUNExpressionValue* result,
                               ZUNSourceStream* source) {
    source->SetPosition(source->GetPosition() + 1);
    if (const char* message = compiler.ParseExpression(result, source, 0, u")"))
        return message;
    return source->NextNeedChar(u")") ? nullptr : kUnclosedParenthesis;
}

// "[" key "]": the entry of the auto storage that the key names.
const char* ParseDynamicVariable(ZUNCompiler& compiler, ZUNExpressionValue* result,
                                 ZUNSourceStream* source) {
    if (compiler.codegen.naked)
        return kNakedDynamicVariable;
    compiler.codegen.BeginObjectLoad(storageAuto, accessStorage);
    source->SetPosition(source->GetPosition() + 1);
    ZUNExpressionValue key;
    if (const char* message = compiler.ParseExpression(&key, source, 0, u"]"))
        return message;
    if (key.IsVoid())
        return kVoidKey;
    if (!source->NextNeedChar(u"]"))
        return kUnclosedBracket;
    compiler.codegen.target->BeginInstruction(opElementPop);
    result->SetType(new ZUNReference, 0);
    return nullptr;
}

// The base type shared by every element so far; void once two differ.
void NarrowElementType(ZUNTypeInfo* common, const ZUNExpressionValue& element, bool first) {
    ZUNTypeInfo base;
    base.SetBaseTypeOf(element);
    if (first)
        *common = base;
    else if (common->prototype && !common->IsEqual(base))
        *common = ZUNTypeInfo();
}

// "{" e1, e2, ... "}": an Array built by appending; typed when every element has one type.
const char* ParseArrayLiteral(ZUNCompiler& compiler, ZUNExpressionValue* result,
                              ZUNSourceStream* source) {
    if (compiler.codegen.naked)
        return kNakedArrayLiteral;
    source->SetPosition(source->GetPosition() + 1);
    compiler.codegen.EmitLoadDefault(typeArray);
    ZUNTypeInfo common;
    bool first = true;
    while (!source->NextNeedChar(u"}")) {
        ZUNExpressionValue element;
        if (const char* message = compiler.ParseExpression(&element, source, 0, u",}"))
            return message;
        if (element.IsVoid())
            return kVoidElement;
        compiler.codegen.EmitOperate(0);
        NarrowElementType(&common, element, first);
        first = false;
        const char16_t next = source->NextNeedChar(u",}");
        if (next == u'}')
            break;
        if (next != u',')
            return kUnclosedBrace;
    }
    auto* array = new ZUNArray;
    if (common.prototype)
        array->SetDefaultElement(CloneObject(common.prototype));
    result->SetType(array, ZUNTypeFlag::Constant);
    return nullptr;
}

} // namespace

bool ZUNCompiler::IsTerminatorOf(const char16_t* terminators, char16_t c) {
    if (!terminators || !c)
        return false;
    for (const char16_t* t = terminators; *t; ++t) {
        if (*t == c)
            return true;
    }
    return false;
}

const char* ZUNCompiler::ParseExpression(ZUNExpressionValue* result, ZUNSourceStream* source,
                                         int minimumPrecedence, const char16_t* terminators) {
    ZUNNestingGuard guard(&nestingDepth);
    if (guard.TooDeep())
        return ZUNMessage(ZUNMessageId::ExpressionTooDeep);
    if (const char* message = ParseOperand(result, source, terminators))
        return message;
    return ParseOperators(result, source, minimumPrecedence, terminators);
}

const char* ZUNCompiler::ParseOperand(ZUNExpressionValue* result, ZUNSourceStream* source,
                                      const char16_t* terminators) {
    if (source->SkipSpace())
        return kEndOfLine;
    const char16_t next = source->Peek();
    if (IsTerminatorOf(terminators, next)) {
        source->SetPosition(source->GetPosition() + 1);
        const char16_t found[] = {next, 0};
        return ComposeMessage(EWideString(found), kFoundSymbolHead, kFoundSymbolTail);
    }
    // Most numbers are short decimal integers, read where they stand.
    if (std::int64_t plain = 0; ScanPlainDecimal(&plain, source)) {
        LoadIntegerLiteral(result, plain);
        return nullptr;
    }
    int isReal = 0;
    const int radix = ScanNumberKind(source, &isReal);
    if (radix >= 0)
        return ParseNumber(*this, result, source, radix, isReal != 0);
    switch (next) {
    case u'"':
    case u'\'':
        return ParseQuoted(*this, result, source, next);
    case u'(':
        return ParseParenthesized(*this, result, source);
    case u'[':
        return ParseDynamicVariable(*this, result, source);
    case u'{':
        return ParseArrayLiteral(*this, result, source);
    default:
        return ParseOperandName(result, source, terminators);
    }
}

// Object code loads it at once; naked code when a register is asked for.
void ZUNCompiler::LoadIntegerLiteral(ZUNExpressionValue* result, std::int64_t value) {
    result->SetType(new ZUNInteger(value, ZUNIntegerMask::Integer), ZUNTypeFlag::Constant);
    if (!codegen.naked)
        codegen.EmitLoadInteger(value);
}

// The value of an expression statement is not wanted.
const char* ZUNCompiler::CompileExpressionStatement(ZUNSourceStream* line) {
    codegen.MarkStatementStart();
    ZUNExpressionValue value;
    if (const char* message = ParseExpression(&value, line, 0, nullptr))
        return message;
    codegen.EmitFreeValue(value);
    if (const char* message = codegen.OptimizeStatement())
        return message;
    codegen.ResetRegisters();
    return nullptr;
}
