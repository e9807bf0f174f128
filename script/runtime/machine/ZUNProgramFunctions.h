// Functions the program offers to scripts by name ("zun_" + name for calls by name,
// "zun_nakedcall_" + name for naked syscalls). The program exports nothing: the library
// and tests register them here, so that a call by name reaches only what was put in the
// table.
#pragma once

#include <cstdint>

class EPtrArray;
class ZUNContext;
class ZUNObject;

// Called with the context and its argument list; its result goes onto the object stack.
using ZUNProgramFunction = const char* (*)(ZUNContext* context, EPtrArray* arguments);

// The name is the full one ("zun_Name"); a second registration replaces the first, a null
// function removes the entry.
void RegisterProgramFunction(const char* name, ZUNProgramFunction function);
// The registered function, else null.
ZUNProgramFunction FindProgramFunction(const char* name);

// Naked syscalls beyond the built-ins: called with the context and the naked stack at the
// arguments. The name is the full one ("zun_nakedcall_Name"); registration as above.
using ZUNProgramNakedFunction = const char* (*)(ZUNContext* context,
                                                const std::uint64_t* arguments);
void RegisterProgramNakedFunction(const char* name, ZUNProgramNakedFunction function);
ZUNProgramNakedFunction FindProgramNakedFunction(const char* name);

// The program's maker of objects the factory knows no other way ("zun_CreateExtendedObject"):
// a new object of the class name, or null. Null unregisters it.
using ZUNExtendedObjectFactory = ZUNObject* (*)(ZUNContext* context, const char16_t* className);
void RegisterExtendedObjectFactory(ZUNExtendedObjectFactory factory);
ZUNExtendedObjectFactory FindExtendedObjectFactory();

// What obj.call.native found for one native number, kept by the context so that the name is
// resolved once.
class ZUNNativeBinder {
public:
    virtual ~ZUNNativeBinder() = default;
    virtual const char* Call(ZUNContext* context, EPtrArray* arguments) = 0;
};
