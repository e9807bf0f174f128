// The built-in naked functions: what naked code reaches through syscall to allocate
// memory, make and convert script objects and trade values with the object stack.
#pragma once

#include "runtime/EWideString.h"

#include <cstdint>

class ZUNContext;
class ZUNExecutionImage;
class ZUNStrTagArray;

// A naked native function, given the words the caller pushed (first argument lowest). It
// leaves its result in the accumulator and answers null or a message.
using ZUNNakedFunction = const char* (*)(ZUNContext* context, const std::uint64_t* arguments);

// The argument words a naked function is handed; those the stack does not hold read as 0.
constexpr unsigned ZUN_NAKED_ARGUMENT_WORDS = 4;

// The built-ins' names in tag order, null-terminated, and their table.
extern const char16_t* const g_NakedFunctionNames[];
extern ZUNStrTagArray* g_NakedFunctionTable;

// The built-in of the name, else null.
ZUNNakedFunction FindBuiltinNakedFunction(const char16_t* name);

// The zero-terminated UTF-16 text at the offset of the handle's object, under the script
// engine lock. With a memory block: an offset outside the block gives the empty text, a
// text the block does not terminate leaves `text` as it was. Without one the text is read a
// unit at a time through LockMemory until a zero or a refused lock. No object leaves `text`
// as it was.
void ReadWideStringFromBuffer(ZUNExecutionImage* image, EWideString* text, std::uint32_t offset,
                              std::uint32_t handle);
