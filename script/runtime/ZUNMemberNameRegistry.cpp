#include "script/runtime/LibraryEnvironment.h"

// Rows, in order: the context's intrinsic and built-in naked functions, Reference,
// Integer, Real, String, Array, Hash, Buffer, then the script library's classes.
const ZUNMemberNameRow g_MemberNameRegistry[] = {
    {nullptr, nullptr},
};
