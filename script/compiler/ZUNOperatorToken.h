// An operator as the expression parser meets it: its kind and the codes it carries into
// obj.operate, obj.compare and the unary obj.operate.
#pragma once

#include <cstdint>

enum ZUNOperatorKind : std::int32_t {
    operatorNone = -1,
    operatorAssign = 0,
    operatorMember = 1,
    operatorArrow = 2,
    operatorElement = 3,
    operatorNew = 4,
    operatorCompare = 5,
    operatorUnary = 6,
    operatorConditional = 7,
    operatorComma = 8,
    operatorMoveAssign = 9,
    operatorSpecial = 10,
    operatorBinary = 11,
};

// The code of a plain assignment (kind operatorAssign).
constexpr std::int32_t ZUN_PLAIN_ASSIGNMENT = -1;
// unaryCode of a binary operator that has no unary reading.
constexpr std::int32_t ZUN_NO_UNARY_READING = 8;
// moveMarker of "::=".
constexpr std::int32_t ZUN_MOVE_MARKER = 2;
// Special codes the parser makes itself or that have no text.
enum ZUNSpecialOperator : std::int32_t {
    specialDeselect = 0,
    specialBoolean = 1,
    specialSizeOf = 2,
    specialTypeOf = 3,
    specialDeselectAll = 8,
    specialAddressOf = 9,
    specialDereference = 10,
};

struct ZUNOperatorToken {
    std::int32_t kind = operatorNone;
    std::int32_t code = 0;
    std::int32_t unaryCode = 0;
    std::int32_t compareCode = 0;
    std::int32_t conditionalPart = 0;
    std::int32_t moveMarker = 0;
    std::int32_t specialCode = 0;
};

// Binding strength where the token precedes an operand: 14 or 0.
int GetPrefixOperatorPrecedence(const ZUNOperatorToken& token);
// The canonical text of the token, or null.
const char16_t* OperatorTokenToText(const ZUNOperatorToken& token);
