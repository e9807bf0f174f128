// A context to run the value types' operations and member functions in.
#pragma once

#include "script/runtime/LibraryEnvironment.h"
#include "script/runtime/ZUNContext.h"
#include "script/runtime/ZUNReference.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>

namespace scripttest {

// A reference that owns its object, as a value held only by a reference is.
inline ZUNReference* OwningReference(ZUNObject* object) {
    auto* reference = new ZUNReference;
    reference->TakeOver(object);
    return reference;
}

class ScriptValueTest : public ::testing::Test {
protected:
    // The member-name tables, as the environment builds them.
    static void SetUpTestSuite() { ASSERT_EQ(BuildMemberNameTables(g_MemberNameRegistry), 0); }

    // Calls the named member on `self` the way the virtual machine does: entry 0 a
    // reference to the object, then the given arguments, which the list owns. Answers the
    // member's message; its result is in `result`.
    const char* Call(ZUNObject& self, const char16_t* name,
                     std::initializer_list<ZUNObject*> arguments = {}) {
        int function = -1;
        if (const char* error = self.QueryMemberFunction(&context, &function, name))
            return error;
        return CallIndex(self, function, arguments);
    }

    const char* CallIndex(ZUNObject& self, int function,
                          std::initializer_list<ZUNObject*> arguments = {}) {
        EPtrArray& list = context.arguments.elements;
        list.Add(new ZUNReference(&self));
        for (ZUNObject* argument : arguments)
            list.Add(argument);
        const unsigned before = context.stack.elements.GetCount();
        const char* error = self.CallMemberFunction(&context, function, &list);
        context.arguments.elements.DeleteAll();
        pushed = context.stack.elements.GetCount() - before;
        result.reset(static_cast<ZUNObject*>(context.stack.elements.PopLast()));
        return error;
    }

    ZUNContext context;
    std::unique_ptr<ZUNObject> result;
    // Objects the last call left on the stack.
    unsigned pushed = 0;
};

} // namespace scripttest
