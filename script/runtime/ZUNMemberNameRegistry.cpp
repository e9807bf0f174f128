#include "script/runtime/LibraryEnvironment.h"
#include "script/runtime/ZUNInteger.h"
#include "script/runtime/ZUNReal.h"
#include "script/runtime/ZUNReference.h"

// Rows, in order: the context's intrinsic and built-in naked functions, Reference,
// Integer, Real, String, Array, Hash, Buffer, then the script library's classes.
const ZUNMemberNameRow g_MemberNameRegistry[] = {
    {&g_ReferenceMemberTable, g_ReferenceMemberNames},
    {&g_IntegerMemberTable, g_IntegerMemberNames},
    {&g_RealMemberTable, g_RealMemberNames},
    {nullptr, nullptr},
};
