#include "script/runtime/environment/LibraryEnvironment.h"
#include "script/runtime/values/ZUNArray.h"
#include "script/runtime/values/ZUNBuffer.h"
#include "script/runtime/values/ZUNHash.h"
#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/machine/ZUNIntrinsics.h"
#include "script/runtime/machine/ZUNNakedBuiltins.h"
#include "script/runtime/values/ZUNReal.h"
#include "script/runtime/values/ZUNReference.h"
#include "script/runtime/values/ZUNString.h"

// Rows, in order: the context's intrinsic and built-in naked functions, Reference,
// Integer, Real, String, Array, Hash, Buffer, then the script library's classes.
const ZUNMemberNameRow g_MemberNameRegistry[] = {
    {&g_IntrinsicFunctionTable, g_IntrinsicFunctionNames},
    {&g_NakedFunctionTable, g_NakedFunctionNames},
    {&g_ReferenceMemberTable, g_ReferenceMemberNames},
    {&g_IntegerMemberTable, g_IntegerMemberNames},
    {&g_RealMemberTable, g_RealMemberNames},
    {&g_StringMemberTable, g_StringMemberNames},
    {&g_ArrayMemberTable, g_ArrayMemberNames},
    {&g_HashMemberTable, g_HashMemberNames},
    {&g_BufferMemberTable, g_BufferMemberNames},
    {nullptr, nullptr},
};
