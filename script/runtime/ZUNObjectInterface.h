// The C function table through which plug-ins see a script object ("ZUN_OBJECT"), and the
// block that carries it. A plug-in holds only the table's address; the owning object
// stands two words in front of it.
#pragma once

#include <cstddef>

class ZUNObject;

constexpr int ZUN_OBJECT_WORD_COUNT = 33;
// Releases the object behind the table; called with the table's address.
constexpr int ZUN_OBJECT_RELEASE = 1;

// Every word is a function of its own signature, or 0; callers cast a word to the
// signature of its place.
using ZUNObjectWord = void (*)();

struct ZUN_OBJECT {
    ZUNObjectWord words[ZUN_OBJECT_WORD_COUNT];
};

using ZUNObjectRelease = void (*)(ZUN_OBJECT* table);

// Zero-filled on the global library heap and owned by its object.
struct ZUNInterfaceBlock {
    // Cleared while the object is destroyed, so that the host's Release does nothing.
    ZUNObject* owner;
    void* reserved;
    ZUN_OBJECT table;
};

static_assert(offsetof(ZUNInterfaceBlock, table) == 2 * sizeof(void*),
              "plug-ins find the owner two words in front of the table");

inline ZUNInterfaceBlock* GetInterfaceBlock(ZUN_OBJECT* table) {
    return reinterpret_cast<ZUNInterfaceBlock*>(reinterpret_cast<char*>(table) -
                                                offsetof(ZUNInterfaceBlock, table));
}
