#include "script/runtime/ZUNStack.h"

#include "script/runtime/ZUNMessages.h"

ZUNStack::~ZUNStack() {
    DeleteAll();
}

const char16_t* ZUNStack::GetTypeName() const {
    return u"Stack";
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
