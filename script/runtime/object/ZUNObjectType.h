// The codes that script objects, instructions and references share: what kind an object
// is, where a reference's target lives, and the operator codes that objects receive.
#pragma once

#include <cstdint>

// An object's typeCode, and the exact kinds of naked values (pointer elements, members in
// buffers, exact Integer kinds), which no object carries as its own code.
enum ZUNObjectType : std::int32_t {
    typeObject = 0, // instances of script classes and plug-in objects
    typeReference = 1,
    typeArray = 2, // arrays, the stack of name spaces, the global name space
    typeHash = 3,
    typeInteger = 4, // any width: the width is in the Integer's mask
    typeReal = 5,
    typeString = 6,
    typeInt64 = 7,
    typePointer = 8,
    typeBoolean = 10,
    typeInt8 = 11,
    typeUint8 = 12,
    typeInt16 = 13,
    typeUint16 = 14,
    typeInt32 = 15,
    typeUint32 = 16,
    typeFloat = 19,  // also a Real's code for a float
    typeDouble = 20, // a Real holding a double answers typeReal
    typePointerReference = 21,
    typeBuffer = 22, // buffers and buffer structures
};

// The root a reference's target is reached from, and the operand classes of instructions.
enum ZUNStorageClass : std::int32_t {
    storageNothing = 0, // an immediate operand, or a reference that owns its target
    storageStack = 1,
    storageThis = 2,
    storageGlobal = 3,
    storageData = 4,
    storageAuto = 5,
    storageArgument = 6,
    storageHeap = 7,
};

// The operator codes of UnaryOperate, Operate and Compare, as instructions carry them.
enum ZUNUnaryOperator : std::int32_t {
    unaryPlus = 0,
    unaryNegate = 1,
    unaryNot = 2,
    unaryLogicalNot = 3,
    unaryPreIncrement = 4,
    unaryPreDecrement = 5,
    unaryPostIncrement = 6,
    unaryPostDecrement = 7,
};

enum ZUNBinaryOperator : std::int32_t {
    binaryAdd = 0,
    binarySubtract = 1,
    binaryMultiply = 2,
    binaryDivide = 3,
    binaryModulo = 4,
    binaryAnd = 5,
    binaryOr = 6,
    binaryXor = 7,
    binaryLogicalAnd = 8,
    binaryLogicalOr = 9,
    binaryShiftRight = 10, // arithmetic
    binaryShiftLeft = 11,
};

enum ZUNComparison : std::int32_t {
    compareNotEqual = 0,
    compareEqual = 1,
    compareLess = 2,
    compareLessOrEqual = 3,
    compareGreater = 4,
    compareGreaterOrEqual = 5,
    compareNotSameObject = 6,
    compareSameObject = 7,
};

// Truth values as scripts and native code see them.
constexpr std::int32_t ZUN_TRUE = -1;
constexpr std::int32_t ZUN_FALSE = 0;
