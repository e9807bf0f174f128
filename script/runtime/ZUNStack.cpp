#include "script/runtime/ZUNStack.h"

#include "script/runtime/ZUNMessages.h"

ZUNStack::~ZUNStack() {
    DeleteAll();
}

const char16_t* ZUNStack::GetTypeName() const {
    return u"Stack";
}

const char* ZUNStack::Move(ZUNContext*, ZUNObject*) {
    return ZUNMessage(ZUNMessageId::UndefinedAssignment);
}

const char* ZUNStack::UnaryOperate(ZUNContext*, int) {
    return ZUNMessage(ZUNMessageId::UndefinedUnary);
}

const char* ZUNStack::Operate(ZUNContext*, int, ZUNObject*) {
    return ZUNMessage(ZUNMessageId::UndefinedOperation);
}

const char* ZUNStack::Compare(ZUNContext*, int*, int, ZUNObject*) {
    return ZUNMessage(ZUNMessageId::UndefinedComparison);
}

const char* ZUNStack::QueryMemberFunction(ZUNContext*, int*, const char16_t*) {
    return ZUNMessage(ZUNMessageId::UndefinedFunctionCall);
}

// Unlike the base, no result is pushed: the stack is where it would go.
const char* ZUNStack::CallMemberFunction(ZUNContext*, int, EPtrArray*) {
    return ZUNMessage(ZUNMessageId::UndefinedFunctionCall);
}

const char* ZUNStack::SizeOf(std::int64_t*) {
    return ZUNMessage(ZUNMessageId::StackSizeOf);
}

void ZUNStack::DeleteAll() {
    elements.DeleteAll();
    frames.DeleteAll();
    currentFrame = nullptr;
    searchDepth = 1;
}
