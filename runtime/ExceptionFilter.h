// The crash report: the process's unhandled-exception filter, which lets single steps
// and breakpoints go on, retries a fault a few times, and then shows a Japanese report
// that offers to save a log with register, code, stack and data dumps.
#pragma once

#include "host/exceptions.h"

#include <cstdint>

class QORFileObject;

// Installed for the whole process on each thread's first library task.
void InstallExceptionFilter();

LONG TopLevelExceptionFilter(EXCEPTION_POINTERS* exception);

// The report's name of an exception code ("無効例外" for codes it does not know).
const char* GetExceptionKindName(DWORD code);

// Hex-dump rows of the memory at address + first up to address + end, 16 bytes a row,
// then an empty line. The row at offset 0 is headed by the label, the others by their
// address. Memory that cannot be read ends the dump early.
void FormatHexDump(QORFileObject* file, std::uintptr_t address, const char* label, int first,
                   int end);
