// What the script classes' member dispatch shares: the lookup of a member name in the
// class's table, the call of its handler, and the Integer results the handlers push.
#pragma once

#include "script/runtime/object/ZUNContextCore.h"
#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/object/ZUNStrTagArray.h"

#include <cstddef>

// The name's handler index in *function; `unknown` when the class has no such member.
inline const char* QueryMember(const ZUNStrTagArray* table, int* function, const char16_t* name,
                               const char* unknown) {
    *function = table ? table->Find(name) : -1;
    return *function >= 0 ? nullptr : unknown;
}

// Runs handler `function` on the object; `invalid` for an index outside the table.
template <class Self, std::size_t N>
const char* CallMember(const ZUNStrTagArray* table,
                       const char* (*const (&handlers)[N])(Self&, ZUNContextCore*, EPtrArray*),
                       Self& self, ZUNContextCore* context, int function, EPtrArray* arguments,
                       const char* invalid) {
    const unsigned count = table ? table->GetCount() : 0;
    const auto index = static_cast<unsigned>(function);
    if (index >= count || index >= N)
        return invalid;
    return handlers[index](self, context, arguments);
}

// A fresh Integer with the full mask.
inline const char* PushNewInteger(ZUNContextCore* context, std::int64_t value) {
    return context->PushResult(new ZUNInteger(value));
}

// An Integer from the context's pool with the full mask.
inline const char* PushPooledInteger(ZUNContextCore* context, std::int64_t value) {
    return context->PushResult(ZUNIntegerPool::Allocate(context, value));
}

// The argument's raw entry of the list, not followed through references.
inline ZUNObject* RawArgument(const EPtrArray* arguments, unsigned index) {
    return static_cast<ZUNObject*>(arguments->GetAt(index));
}
