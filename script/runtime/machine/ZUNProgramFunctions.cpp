/*
 * Keeps one process-wide table that maps names to C++ functions scripts may call, with a separate
 * map for naked functions and a single slot for an object factory. The Register and Find templates
 * take a pointer to the map to use, so both kinds of function share the same code, and the public
 * functions are thin wrappers around them. Every access takes the table's lock, copies a pointer
 * in or out and lets go, so a function found is called with the lock free.
 */
#include "script/runtime/machine/ZUNProgramFunctions.h"

#include "runtime/QORCriticalSection.h"

#include <map>
#include <string>

namespace {

struct ProgramFunctionTable {
    QORCriticalSection lock;
    std::map<std::string, ZUNProgramFunction> functions;
    std::map<std::string, ZUNProgramNakedFunction> nakedFunctions;
    ZUNExtendedObjectFactory extendedObjectFactory = nullptr;
};

ProgramFunctionTable& Table() {
    // Built on first use, so a registration made while another source file's statics are set up
    // already finds a working table.
    static ProgramFunctionTable table;
    return table;
}

// A second registration replaces the first; a null function removes the entry.
template <class Function>
void Register(std::map<std::string, Function> ProgramFunctionTable::*map, const char* name,
              Function function) {
    ProgramFunctionTable& table = Table();
    table.lock.Lock();
    if (function)
        (table.*map)[name] = function;
    else
        (table.*map).erase(name);
    table.lock.Unlock();
}

template <class Function>
Function Find(std::map<std::string, Function> ProgramFunctionTable::*map, const char* name) {
    ProgramFunctionTable& table = Table();
    table.lock.Lock();
    // A null name is looked up as an empty one, because a std::string key cannot be made from a
    // null pointer.
    const auto found = (table.*map).find(name ? name : "");
    Function function = found == (table.*map).end() ? nullptr : found->second;
    table.lock.Unlock();
    return function;
}

} // namespace

void RegisterProgramFunction(const char* name, ZUNProgramFunction function) {
    Register(&ProgramFunctionTable::functions, name, function);
}

ZUNProgramFunction FindProgramFunction(const char* name) {
    return Find(&ProgramFunctionTable::functions, name);
}

void RegisterProgramNakedFunction(const char* name, ZUNProgramNakedFunction function) {
    Register(&ProgramFunctionTable::nakedFunctions, name, function);
}

ZUNProgramNakedFunction FindProgramNakedFunction(const char* name) {
    return Find(&ProgramFunctionTable::nakedFunctions, name);
}

void RegisterExtendedObjectFactory(ZUNExtendedObjectFactory factory) {
    ProgramFunctionTable& table = Table();
    table.lock.Lock();
    table.extendedObjectFactory = factory;
    table.lock.Unlock();
}

ZUNExtendedObjectFactory FindExtendedObjectFactory() {
    ProgramFunctionTable& table = Table();
    table.lock.Lock();
    ZUNExtendedObjectFactory factory = table.extendedObjectFactory;
    table.lock.Unlock();
    return factory;
}
