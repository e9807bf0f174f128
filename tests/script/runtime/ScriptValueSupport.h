// A context to run the value types' operations and member functions in.
#pragma once

#include "runtime/EStreamBuffer.h"
#include "runtime/EWideString.h"
#include "script/runtime/environment/LibraryEnvironment.h"
#include "script/runtime/machine/ZUNContext.h"
#include "script/runtime/values/ZUNReference.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace scripttest {

// A reference that owns its object, as a value held only by a reference is.
inline ZUNReference* OwningReference(ZUNObject* object) {
    auto* reference = new ZUNReference;
    reference->TakeOver(object);
    return reference;
}

inline std::u16string Text(const EWideString& text) {
    return text.GetText() ? std::u16string(text.GetText(), text.GetLength()) : u"";
}

// What the object's DumpObject writes.
inline std::string Dump(ZUNObject& object, ZUNContext* context = nullptr) {
    EStreamBuffer buffer;
    EXPECT_EQ(object.DumpObject(&buffer, 0, context), nullptr);
    std::string text(buffer.GetLength(), '\0');
    buffer.Read(text.data(), static_cast<unsigned>(text.size()));
    return text;
}

// The bytes of a file in tests/data/script-names/.
inline std::string Fixture(const std::string& name) {
    std::ifstream in(kmwtest::TestDataPath("script-names", name), std::ios::binary);
    EXPECT_TRUE(in) << name;
    return {std::istreambuf_iterator<char>(in), {}};
}

// The referrer lists of the objects hold together: each referrer refers to its list's
// object and links back to the one before it, no reference is in two lists, and a
// reference that owns an object is in that object's list.
inline void ExpectReferrerListsSound(std::initializer_list<ZUNObject*> objects) {
    std::set<const ZUNReference*> seen;
    for (ZUNObject* object : objects) {
        const ZUNReference* previous = nullptr;
        for (ZUNReference* r = object->firstReferrer; r; previous = r, r = r->nextReferrer) {
            EXPECT_EQ(r->referent, object) << "a referrer refers to its list's object";
            EXPECT_EQ(r->previousReferrer, previous) << "the back link";
            EXPECT_TRUE(seen.insert(r).second) << "a reference in two lists or twice in one";
        }
    }
    for (ZUNObject* object : objects) {
        if (object->typeCode != typeReference)
            continue;
        auto* owner = static_cast<ZUNReference*>(object);
        if (!owner->ownedObject)
            continue;
        bool listed = false;
        for (ZUNReference* r = owner->ownedObject->firstReferrer; r; r = r->nextReferrer)
            listed = listed || r == owner;
        EXPECT_TRUE(listed) << "an owner is in its object's list";
    }
}

class ScriptValueTest : public ::testing::Test {
protected:
    // The member-name tables, as the environment builds them.
    static void SetUpTestSuite() { ASSERT_EQ(BuildMemberNameTables(g_MemberNameRegistry), 0); }

    // Calls the named member on `self` the way the virtual machine does: entry 0 a
    // reference to the object, then the given arguments, which the list owns. Answers the
    // member's message; its result is in `result`.
    const char* Call(ZUNObject& self, const char16_t* name,
                     const std::vector<ZUNObject*>& arguments = {}) {
        int function = -1;
        if (const char* error = self.QueryMemberFunction(&context, &function, name))
            return error;
        return CallIndex(self, function, arguments);
    }

    const char* CallIndex(ZUNObject& self, int function,
                          const std::vector<ZUNObject*>& arguments = {}) {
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
