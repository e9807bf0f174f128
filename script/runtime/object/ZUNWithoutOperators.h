// Objects that scripts reach but never assign to, operate on or compare (name spaces, the
// stack): the four operators answer the undefined-operation texts.
#pragma once

#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/object/ZUNObject.h"

template <class Base> class ZUNWithoutOperators : public Base {
public:
    using Base::Base;

    const char* Move(ZUNContextCore*, ZUNObject*) override {
        return ZUNMessage(ZUNMessageId::UndefinedAssignment);
    }
    const char* UnaryOperate(ZUNContextCore*, int) override {
        return ZUNMessage(ZUNMessageId::UndefinedUnary);
    }
    const char* Operate(ZUNContextCore*, int, ZUNObject*) override {
        return ZUNMessage(ZUNMessageId::UndefinedOperation);
    }
    const char* Compare(ZUNContextCore*, int*, int, ZUNObject*) override {
        return ZUNMessage(ZUNMessageId::UndefinedComparison);
    }
};
