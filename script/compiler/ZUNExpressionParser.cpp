// The expression parser: one operand, then the operators that bind tighter than the
// caller's minimum, parsed and emitted in one pass.
#include "script/compiler/ZUNCompiler.h"

const char* ZUNCompiler::ParseExpression(ZUNExpressionValue* result, ZUNSourceStream* source,
                                         int minimumPrecedence, const char16_t* terminators) {
    return ZUNNotImplemented();
}
