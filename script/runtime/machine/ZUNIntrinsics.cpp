/*
 * Runs the built-in global functions of a script context. A name is looked up once to a tag, and
 * the tag indexes a table of functions that share one signature; the name list and the function
 * list therefore have to keep the same order. Each function checks and converts its arguments,
 * then pushes its result onto the context's object stack and answers null, or answers a message as
 * soon as a step fails. The clock functions share the context's last reading and counter, while
 * stopping and suspending work through its state, which a long sleep polls.
 */
#include "script/runtime/machine/ZUNIntrinsics.h"

#include "host/files.h"
#include "host/kernel.h"
#include "runtime/KMWLibrary.h"
#include "runtime/ProcessorSupport.h"
#include "script/runtime/machine/ZUNContext.h"
#include "script/runtime/machine/ZUNEnvironment.h"
#include "script/runtime/values/ZUNMemberDispatch.h"
#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/program/ZUNStructure.h"
#include "sprite/ERealFontImage.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

constexpr std::int32_t kStateStopped = 0;
constexpr std::int32_t kStateSuspended = 3;
constexpr int kEveryProcessorBit = -1;
// Sleep waits from this length up in slices, so that a stop ends it early.
constexpr std::int32_t kSlicedSleepFrom = 1000;
constexpr std::int32_t kSleepSlice = 100;
// The older memory record's figures are 32-bit.
constexpr std::uint64_t kLargestFigure = 0xFFFFFFFFu;

// Scripts pass these numbers, so changing one changes what existing scripts ask for.
enum PerformanceItem : std::int32_t {
    itemProcessorType = 0,
    itemGlyphSwitch = 1,
    itemEnvironmentSwitch = 2,
    itemProcessorCount = 3,
};

using Intrinsic = const char* (*)(ZUNContext*, EPtrArray*);

const char* PushZero(ZUNContext* context) {
    return PushPooledInteger(context, 0);
}

// The item may be left out and is then 0, the processor type. An item outside the list answers 0
// and is no error.
const char* GetSystemPerformance(ZUNContext* context, EPtrArray* arguments) {
    std::int32_t item = 0;
    if (const char* error = ZUNContext::VerifyArgumentCount(arguments, 0, 1))
        return error;
    if (const char* error = ZUNContext::GetIntegerArgument(&item, arguments, 0, 0))
        return error;
    std::int64_t value = 0;
    switch (item) {
    case itemProcessorType:
        value = kmwGetEnabledProcessorType();
        break;
    case itemGlyphSwitch:
        // On reads as -1, all bits set, whereas the environment switch below reads as 1.
        value = GetGlyphSwitch() ? -1 : 0;
        break;
    case itemEnvironmentSwitch:
        value = context->environment ? context->environment->performanceSwitch : 0;
        break;
    case itemProcessorCount:
        value = GetProcessorCount();
        break;
    default:
        break;
    }
    return PushPooledInteger(context, value);
}

// The detected features that `wanted` keeps become the processor type; none disables all.
std::int32_t NarrowProcessorType(std::int32_t wanted) {
    // Passing 0 brings back the whole detected set, so a later call can regain features an earlier
    // one dropped. With detected bits 0111 and wanted 0010, 0010 stays on.
    kmwEnableProcessorType(0);
    const std::int32_t kept = kmwGetEnabledProcessorType() & wanted;
    // An empty set cannot go through kmwEnableProcessorType, where 0 means everything detected; it
    // needs the disabling call instead.
    if (kept)
        kmwEnableProcessorType(kept);
    else
        kmwDisableProcessorType(kEveryProcessorBit);
    return kept;
}

// The processor item answers the features really kept, which may be fewer than asked for. The
// other items answer the given value unchanged, also when the item is unknown and nothing was set.
const char* SetSystemPerformance(ZUNContext* context, EPtrArray* arguments) {
    std::int32_t item = 0, value = 0;
    if (const char* error = ZUNContext::VerifyArgumentCount(arguments, 2, ZUN_EXACT_COUNT))
        return error;
    if (const char* error = ZUNContext::GetIntegerArgument(&item, arguments, 0, 0))
        return error;
    if (const char* error = ZUNContext::GetIntegerArgument(&value, arguments, 1, 0))
        return error;
    if (item == itemProcessorType)
        return PushPooledInteger(context, NarrowProcessorType(value));
    if (item == itemGlyphSwitch)
        SetGlyphSwitch(value != 0);
    else if (item == itemEnvironmentSwitch && context->environment)
        context->environment->performanceSwitch = value != 0;
    return PushPooledInteger(context, value);
}

const char* GetCurrentTime(ZUNContext* context, EPtrArray*) {
    const std::uint32_t reading = timeGetTime();
    // The unsigned 32-bit difference stays right when the system clock wraps: from 0xFFFFFFF0 to
    // 0x10 it adds 32. This holds as long as less than one full wrap, about 49.7 days, lies
    // between two readings.
    context->timeCounter += std::uint32_t(reading - context->lastTimeReading);
    context->lastTimeReading = reading;
    return PushPooledInteger(context, std::int64_t(context->timeCounter));
}

// A record structure of the type name with integer members set by name.
template <std::size_t N>
const char* PushRecord(ZUNContext* context, const char16_t* typeName,
                       const char16_t* const (&names)[N], const std::int32_t (&values)[N]) {
    ZUNStructure* record = context->CreateStructureObject(typeName);
    if (!record)
        return ZUNMessage(ZUNMessageId::OutOfMemory);
    // N is deduced from both arrays, so a name without a value, or the reverse, does not compile.
    for (std::size_t i = 0; i < N; ++i)
        record->SetInteger(names[i], values[i]);
    return context->PushResult(record);
}

const char* GetLocalTimeIntrinsic(ZUNContext* context, EPtrArray*) {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    static const char16_t* const names[] = {u"nYear", u"nMonth",  u"nDay",   u"nWeek",
                                            u"nHour", u"nMinute", u"nSecond"};
    // The order has to follow the names above. The weekday counts from 0 for Sunday.
    const std::int32_t values[] = {now.wYear, now.wMonth,  now.wDay,   now.wDayOfWeek,
                                   now.wHour, now.wMinute, now.wSecond};
    return PushRecord(context, u"Time", names, values);
}

// Larger amounts are capped at 0xFFFFFFFF, not cut to their low bits. The answer is the same bits
// as a signed number: 3 GB becomes -1073741824, and 5 GB is capped and becomes -1.
std::int32_t Figure(std::uint64_t bytes) {
    return std::int32_t(std::uint32_t(std::min(bytes, kLargestFigure)));
}

const char* GetMemoryStatus(ZUNContext* context, EPtrArray*) {
    MEMORYSTATUS status{};
    status.dwLength = sizeof status;
    GlobalMemoryStatus(&status);
    static const char16_t* const names[] = {u"nTotalPhys", u"nAvailPhys", u"nTotalVirtual",
                                            u"nAvailVirtual"};
    const std::int32_t values[] = {Figure(status.dwTotalPhys), Figure(status.dwAvailPhys),
                                   Figure(status.dwTotalVirtual), Figure(status.dwAvailVirtual)};
    return PushRecord(context, u"MemoryStatus", names, values);
}

const char* AddModule(ZUNContext* context, EPtrArray* arguments) {
    EWideString path;
    if (const char* error = ZUNContext::VerifyArgumentCount(arguments, 1, ZUN_EXACT_COUNT))
        return error;
    if (const char* error = ZUNContext::GetStringArgument(&path, arguments, 0, nullptr))
        return error;
    ZUNEnvironment* environment = context->environment;
    // A context without an environment answers 0 here, but 1 in OpenToAddArchiveFile.
    const int answer = environment ? environment->AddModule(path.GetBuffer(), context) : 0;
    return PushPooledInteger(context, answer);
}

const char* OpenToAddArchiveFile(ZUNContext* context, EPtrArray* arguments) {
    EWideString path, key;
    if (const char* error = ZUNContext::VerifyArgumentCount(arguments, 1, 2))
        return error;
    if (const char* error = ZUNContext::GetStringArgument(&path, arguments, 0, nullptr))
        return error;
    if (const char* error = ZUNContext::GetStringArgument(&key, arguments, 1, nullptr))
        return error;
    ZUNEnvironment* environment = context->environment;
    // The converted key is a temporary that lives until AddArchive returns, so its buffer is valid
    // for the length of that call only.
    const int answer = environment ? environment->AddArchive(path.GetBuffer(),
                                                             EString(key.GetBuffer()).GetBuffer())
                                   : 1;
    return PushPooledInteger(context, answer);
}

bool Stopped(const ZUNContext* context) {
    return context->state.load(std::memory_order_acquire) == kStateStopped;
}

// A wait of 1250 ms becomes twelve slices of 100 and one of 50, with the state checked before
// each, so a stop is noticed after at most about one slice. A wait of 999 ms runs through in one
// piece. Zero and negative lengths return at once.
const char* SleepIntrinsic(ZUNContext* context, EPtrArray* arguments) {
    std::int32_t milliseconds = 0;
    if (const char* error = ZUNContext::VerifyArgumentCount(arguments, 1, ZUN_EXACT_COUNT))
        return error;
    if (const char* error = ZUNContext::GetIntegerArgument(&milliseconds, arguments, 0, 0))
        return error;
    if (milliseconds >= kSlicedSleepFrom) {
        for (std::int32_t left = milliseconds; left > 0 && !Stopped(context); left -= kSleepSlice)
            Sleep(DWORD(std::min(left, kSleepSlice)));
    } else if (milliseconds > 0) {
        Sleep(DWORD(milliseconds));
    }
    return PushZero(context);
}

// The argument has to be there for the count check, but its value is not read.
const char* Suspend(ZUNContext* context, EPtrArray* arguments) {
    if (const char* error = ZUNContext::VerifyArgumentCount(arguments, 1, ZUN_EXACT_COUNT))
        return error;
    context->SetState(kStateSuspended);
    return PushZero(context);
}

const char* Exit(ZUNContext* context, EPtrArray*) {
    // This is the state Stopped looks for, so a sliced sleep of the same context ends early.
    context->SetState(kStateStopped);
    return PushZero(context);
}

const char* Trace(ZUNContext* context, EPtrArray* arguments) {
    EWideString text;
    if (const char* error = ZUNContext::VerifyArgumentCount(arguments, 1, ZUN_EXACT_COUNT))
        return error;
    if (const char* error = ZUNContext::GetStringArgument(&text, arguments, 0, nullptr))
        return error;
    OutputDebugStringA(EString(text.GetBuffer()).GetBuffer());
    return PushZero(context);
}

// Copies count bytes from the start of the source's memory to the start of the
// destination's, which then becomes the result instead of an argument.
const char* Memmove(ZUNContext* context, EPtrArray* arguments) {
    std::int32_t count = 0;
    if (const char* error = ZUNContext::VerifyArgumentCount(arguments, 3, ZUN_EXACT_COUNT))
        return error;
    ZUNObject* target = RawArgument(arguments, 0);
    ZUNObject* source = RawArgument(arguments, 1);
    if (!target || !source)
        return ZUNMessage(ZUNMessageId::MemmoveNullArgument);
    if (const char* error = ZUNContext::GetIntegerArgument(&count, arguments, 2, 0))
        return error;
    const auto size = std::uint32_t(count);
    // The destination is locked first; when the source then gives no memory, the branch below has
    // to release the destination before it answers.
    void* write = target->LockMemory(0, size, 1);
    void* read = write ? source->LockMemory(0, size, 0) : nullptr;
    if (!read) {
        if (write)
            target->UnlockMemory(0, size, write, 1);
        return ZUNMessage(ZUNMessageId::MemmoveNullArgument);
    }
    // Both arguments may be the same object, so the ranges may overlap, which memcpy would not
    // allow.
    std::memmove(write, read, size);
    source->UnlockMemory(0, size, read, 0);
    target->UnlockMemory(0, size, write, 1);
    // The slot is emptied before the push so that the argument list and the object stack do not
    // both hold the object.
    arguments->SetAt(0, nullptr);
    return context->PushResult(target);
}

// The position is the tag. A new entry goes at the same position in g_IntrinsicFunctionNames.
const Intrinsic kIntrinsics[] = {
    &GetSystemPerformance,
    &SetSystemPerformance,
    &GetCurrentTime,
    &GetLocalTimeIntrinsic,
    &GetMemoryStatus,
    &AddModule,
    &OpenToAddArchiveFile,
    &SleepIntrinsic,
    &Suspend,
    &Exit,
    &Trace,
    &Memmove,
};

} // namespace

const char16_t* const g_IntrinsicFunctionNames[] = {
    u"GetSystemPerformance",
    u"SetSystemPerformance",
    u"GetCurrentTime",
    u"GetLocalTime",
    u"GetMemoryStatus",
    u"AddModule",
    u"OpenToAddArchiveFile",
    u"Sleep",
    u"Suspend",
    u"Exit",
    u"Trace",
    u"memmove",
    nullptr,
};
// While this is null, FindIntrinsicFunction knows no name and answers -1.
ZUNStrTagArray* g_IntrinsicFunctionTable = nullptr;

// Compares the lengths only, the extra one being the closing null; two entries swapped in one list
// would still compile.
static_assert(std::size(kIntrinsics) + 1 == std::size(g_IntrinsicFunctionNames),
              "one intrinsic per name");

int FindIntrinsicFunction(const char16_t* name) {
    return g_IntrinsicFunctionTable && name ? g_IntrinsicFunctionTable->Find(name) : -1;
}

const char* CallIntrinsicFunction(ZUNContext* context, int tag, EPtrArray* arguments) {
    // The sign is tested first, and then the unsigned comparison bounds the tag from above.
    if (tag < 0 || unsigned(tag) >= std::size(kIntrinsics))
        return ZUNMessage(ZUNMessageId::InvalidFunctionCall);
    return kIntrinsics[tag](context, arguments);
}

// Moves the starting point without adding to the counter, so the time up to here is not counted.
// With a reading stored at 6000, a GetCurrentTime at 6050 adds 50, whatever the reading was
// before.
void ZUNContext::StoreTimeReading() {
    lastTimeReading = timeGetTime();
}
