// Calls into code the host did not compile (plug-in exports) by address, with the argument
// list built at run time, in the platform's C convention.
#pragma once

#include "host/kernel.h"
#include "host/modules.h"

#include <cstdint>

// What one argument is passed as.
enum HOST_FOREIGN_ARGUMENT_KIND : DWORD {
    FOREIGN_ARGUMENT_INT32 = 1,
    FOREIGN_ARGUMENT_POINTER = 2,
    FOREIGN_ARGUMENT_DOUBLE = 3,
};

struct HOST_FOREIGN_ARGUMENT {
    DWORD kind;
    union {
        std::int32_t int32;
        void* pointer;
        double real;
    };
};

constexpr DWORD ERROR_UNHANDLED_EXCEPTION = 574;

// Calls the function with the arguments and stores its 32-bit int result. FALSE with
// ERROR_INVALID_PARAMETER for a null function or an unknown kind (nothing is called), and
// with ERROR_UNHANDLED_EXCEPTION when a C++ exception left the callee.
BOOL HostCallForeignFunction(FARPROC function, const HOST_FOREIGN_ARGUMENT* arguments, DWORD count,
                             std::int32_t* result);
