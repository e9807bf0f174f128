// How a class of the script library meets the script engine: its member table (the names
// the registry turns into a table, one handler per name), the two ways a class joins the
// indices of a script base class that has members, and its native interface block.
// Compiled programs store member indices, so both layouts keep them fixed.
#pragma once

#include "runtime/EWideString.h"
#include "runtime/QORHeap.h"
#include "script/runtime/values/ZUNMemberDispatch.h"
#include "script/runtime/object/ZUNObjectInterface.h"

#include <cstddef>
#include <new>

template <class Self> using ZUNLibraryHandler = const char* (*)(Self&, ZUNContextCore*, EPtrArray*);

// A class's own members: the registry's cell of its name table, its handlers in name order,
// and the texts of a failed query and of a call out of range (one text may serve both).
template <class Self> struct ZUNClassMembers {
    ZUNStrTagArray* const* cell;
    const ZUNLibraryHandler<Self>* handlers;
    unsigned handlerCount;
    const char* unknownMember;
    const char* invalidMember;

    // The names the table holds; 0 before the tables are built.
    unsigned Count() const {
        const ZUNStrTagArray* table = *cell;
        const unsigned names = table ? table->GetCount() : 0;
        return names < handlerCount ? names : handlerCount;
    }
    // The own position of the name, -1 when the class lacks it.
    int Find(const char16_t* name) const {
        int index = -1;
        QueryMember(*cell, &index, name, nullptr);
        return index;
    }
    const char* Query(int* function, const char16_t* name) const {
        return QueryMember(*cell, function, name, unknownMember);
    }
    // Own entry `function`; the call text for anything outside the table.
    const char* Call(Self& self, ZUNContextCore* context, int function,
                     EPtrArray* arguments) const {
        if (function < 0 || unsigned(function) >= Count())
            return invalidMember;
        return handlers[function](self, context, arguments);
    }
};

// The members of a class whose handler array is `handlers`.
template <class Self, std::size_t N>
constexpr ZUNClassMembers<Self>
MakeClassMembers(ZUNStrTagArray* const* cell, const ZUNLibraryHandler<Self> (&handlers)[N],
                 const char* unknownMember, const char* invalidMember) {
    return {cell, handlers, unsigned(N), unknownMember, invalidMember};
}

// Base first: the base chain keeps its indices, an own member at position p answers
// baseCount + p. Own names are searched first, so they hide the base's.
template <class Base, class Self>
const char* QueryBaseFirst(Self& self, const ZUNClassMembers<Self>& own, unsigned baseCount,
                           ZUNContextCore* context, int* function, const char16_t* name) {
    const int position = own.Find(name);
    if (position >= 0) {
        *function = int(baseCount) + position;
        return nullptr;
    }
    if (!static_cast<Base&>(self).Base::QueryMemberFunction(context, function, name))
        return nullptr;
    *function = -1;
    return own.unknownMember;
}

template <class Base, class Self>
const char* CallBaseFirst(Self& self, const ZUNClassMembers<Self>& own, unsigned baseCount,
                          ZUNContextCore* context, int function, EPtrArray* arguments) {
    if (function < int(baseCount))
        return static_cast<Base&>(self).Base::CallMemberFunction(context, function, arguments);
    return own.Call(self, context, function - int(baseCount), arguments);
}

// Own first: an own member keeps its position, a base index b answers own count + b. A
// failed query gives the base's text.
template <class Base, class Self>
const char* QueryOwnFirst(Self& self, const ZUNClassMembers<Self>& own, ZUNContextCore* context,
                          int* function, const char16_t* name) {
    const int position = own.Find(name);
    if (position >= 0) {
        *function = position;
        return nullptr;
    }
    if (const char* error =
            static_cast<Base&>(self).Base::QueryMemberFunction(context, function, name))
        return error;
    *function += int(own.Count());
    return nullptr;
}

template <class Base, class Self>
const char* CallOwnFirst(Self& self, const ZUNClassMembers<Self>& own, ZUNContextCore* context,
                         int function, EPtrArray* arguments) {
    const int count = int(own.Count());
    if (function >= count)
        return static_cast<Base&>(self).Base::CallMemberFunction(context, function - count,
                                                                 arguments);
    return own.Call(self, context, function, arguments);
}

// A native interface table behind its owner word, on the global library heap; made on the
// first request and freed with the object.
template <class Table> class ZUNLibraryInterface {
public:
    ZUNLibraryInterface() = default;
    ~ZUNLibraryInterface() { qorHeapFree(nullptr, block_, 0); }
    ZUNLibraryInterface(const ZUNLibraryInterface&) = delete;
    ZUNLibraryInterface& operator=(const ZUNLibraryInterface&) = delete;

    // The table when `asked` is `name` (ASCII case ignored), filled by `fill` on the first
    // request; null for another name or when memory runs out.
    Table* Get(void* owner, const char16_t* asked, const char16_t* name, void (*fill)(Table&)) {
        if (!asked || WideStringCompareNoCase(asked, name) != 0)
            return nullptr;
        if (!block_) {
            void* memory = qorHeapAllocate(nullptr, sizeof(ZUNValueInterfaceBlock<Table>), 0);
            if (!memory)
                return nullptr;
            block_ = new (memory) ZUNValueInterfaceBlock<Table>{owner, {}};
            fill(block_->table);
        }
        return &block_->table;
    }

private:
    ZUNValueInterfaceBlock<Table>* block_ = nullptr;
};

// The owner of a library table, found in the word before it.
template <class Owner, class Table> Owner* GetLibraryTableOwner(Table* table) {
    return table ? static_cast<Owner*>(GetValueInterfaceOwner(table)) : nullptr;
}
