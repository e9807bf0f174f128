// Objects that scripts reach but never assign to, operate on or compare (name spaces, the
// stack, segment buffers): the four operators answer the undefined-operation texts.
#pragma once

#include "script/runtime/ZUNMessages.h"
#include "script/runtime/ZUNObject.h"

template <class Base> class ZUNWithoutOperators : public Base {
public:
    using Base::Base;

    const char* Move(ZUNContext*, ZUNObject*) override {
        return ZUNMessage(ZUNMessageId::UndefinedAssignment);
    }
    const char* UnaryOperate(ZUNContext*, int) override {
        return ZUNMessage(ZUNMessageId::UndefinedUnary);
    }
    const char* Operate(ZUNContext*, int, ZUNObject*) override {
        return ZUNMessage(ZUNMessageId::UndefinedOperation);
    }
    const char* Compare(ZUNContext*, int*, int, ZUNObject*) override {
        return ZUNMessage(ZUNMessageId::UndefinedComparison);
    }
};
