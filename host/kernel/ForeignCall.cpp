/*
 * Calls a function whose argument list is known only at run time, through libffi. Each argument's
 * kind picks a libffi type and the address of the matching field; the two arrays describe and feed
 * the call, whose result is taken as a 32-bit integer.
 */
#include "host/foreigncall.h"

#include <ffi.h>

#include <vector>

namespace {

ffi_type* TypeOf(DWORD kind) {
    switch (kind) {
    case FOREIGN_ARGUMENT_INT32:
        return &ffi_type_sint32;
    case FOREIGN_ARGUMENT_POINTER:
        return &ffi_type_pointer;
    case FOREIGN_ARGUMENT_DOUBLE:
        return &ffi_type_double;
    default:
        return nullptr;
    }
}

// libffi reads each argument through a pointer to its value.
void* ValueOf(const HOST_FOREIGN_ARGUMENT& argument) {
    switch (argument.kind) {
    case FOREIGN_ARGUMENT_INT32:
        return const_cast<std::int32_t*>(&argument.int32);
    case FOREIGN_ARGUMENT_POINTER:
        return const_cast<void**>(&argument.pointer);
    default:
        return const_cast<double*>(&argument.real);
    }
}

} // namespace

BOOL HostCallForeignFunction(FARPROC function, const HOST_FOREIGN_ARGUMENT* arguments, DWORD count,
                             std::int32_t* result) {
    // The prepared cif keeps a pointer to the types array, so it must live until ffi_call is done.
    std::vector<ffi_type*> types(count);
    std::vector<void*> values(count);
    for (DWORD i = 0; i < count; ++i) {
        types[i] = TypeOf(arguments[i].kind);
        values[i] = ValueOf(arguments[i]);
        // An unknown kind is refused here, before the address taken for it is ever read.
        if (!types[i]) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
    }
    ffi_cif cif;
    if (!function ||
        ffi_prep_cif(&cif, FFI_DEFAULT_ABI, count, &ffi_type_sint32, types.data()) != FFI_OK) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A returned int is widened to a full register's word.
    ffi_arg answer = 0;
    // An exception from the called function becomes an error code, and *result stays unwritten.
    try {
        ffi_call(&cif, function, &answer, values.data());
    } catch (...) {
        SetLastError(ERROR_UNHANDLED_EXCEPTION);
        return FALSE;
    }
    if (result)
        *result = std::int32_t(answer);
    return TRUE;
}
