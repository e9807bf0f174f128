#include "script/runtime/machine/ZUNProgramFunctions.h"

#include "runtime/QORCriticalSection.h"

#include <map>
#include <string>

namespace {

struct ProgramFunctionTable {
    QORCriticalSection lock;
    std::map<std::string, ZUNProgramFunction> functions;
    ZUNExtendedObjectFactory extendedObjectFactory = nullptr;
};

ProgramFunctionTable& Table() {
    static ProgramFunctionTable table;
    return table;
}

} // namespace

void RegisterProgramFunction(const char* name, ZUNProgramFunction function) {
    ProgramFunctionTable& table = Table();
    table.lock.Lock();
    if (function)
        table.functions[name] = function;
    else
        table.functions.erase(name);
    table.lock.Unlock();
}

ZUNProgramFunction FindProgramFunction(const char* name) {
    ProgramFunctionTable& table = Table();
    table.lock.Lock();
    const auto found = table.functions.find(name ? name : "");
    ZUNProgramFunction function = found == table.functions.end() ? nullptr : found->second;
    table.lock.Unlock();
    return function;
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
