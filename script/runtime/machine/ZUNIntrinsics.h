// The intrinsics: the global functions built into every context (processor and glyph
// switches, the clock, the local time and memory status, plug-in modules and archives,
// sleeping, suspending and ending the script, debugger output and a raw memory copy).
#pragma once

class EPtrArray;
class ZUNContext;
class ZUNStrTagArray;

// Names in tag order, null-terminated, and their table.
extern const char16_t* const g_IntrinsicFunctionNames[];
extern ZUNStrTagArray* g_IntrinsicFunctionTable;

// The tag of the intrinsic, -1 when the name is none.
int FindIntrinsicFunction(const char16_t* name);
// Runs intrinsic `tag` with the argument list, whose entry 0 is the first script argument;
// its result goes onto the object stack. Null or a message; an unknown tag answers the
// invalid-call message.
const char* CallIntrinsicFunction(ZUNContext* context, int tag, EPtrArray* arguments);
