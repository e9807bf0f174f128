// Naked mode of a context: the naked stack block, the processor's resolver, the run of
// native code with its suspension, stack growth and system calls, and the dump.
#include "runtime/EStreamBuffer.h"
#include "script/runtime/object/ZUNScriptEngine.h"
#include "script/runtime/values/ZUNBuffer.h"
#include "script/runtime/object/ZUNContainerSupport.h"
#include "script/runtime/machine/ZUNContext.h"
#include "script/runtime/program/ZUNExecutionImage.h"
#include "script/runtime/program/ZUNInstructionSet.h"
#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/machine/ZUNNakedBuiltins.h"
#include "script/runtime/machine/ZUNProgramFunctions.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace {

constexpr std::int32_t NAKED_STACK_INITIAL_SIZE = 4096;
constexpr std::uint32_t NAKED_STACK_INITIAL_BASE = 0xFFF000;
// The stack's window of offsets ends here; sp starts at the block's address plus it.
constexpr std::uint32_t NAKED_STACK_TOP = 0x1000000;
constexpr std::uint32_t NAKED_STACK_STEP = 4096;
constexpr std::uint32_t STACK_WORD = 8;
constexpr unsigned DUMPED_REGISTERS = 128;
constexpr unsigned REGISTERS_PER_LINE = 4;

void ClearStatus(Vintre2Processor& processor, std::uint32_t bits) {
    processor.status.fetch_and(~bits, std::memory_order_relaxed);
}

// Words the instruction at the position pushes when it runs.
std::uint32_t PushedWords(const ZUNExecutionImage* image, std::uint32_t position) {
    if (!image || position >= image->codeSize)
        return 1;
    const std::uint8_t* at = image->code + position;
    return at[0] == v2PushRange ? at[2] : 1;
}

} // namespace

int ZUNContext::PrepareNakedMode() {
    if (!image)
        return 1;
    if (!nakedStack) {
        ZUNHeld<ZUNBuffer> block = Own(new ZUNBuffer);
        if (!block || block->Create(NAKED_STACK_INITIAL_SIZE, NAKED_STACK_INITIAL_BASE) != 0)
            return 1;
        SuspendAllVintre2Processors();
        const std::uint64_t address = image->AllocateHandle(block.get());
        ResumeAllVintre2Processors();
        if (!address)
            return 1;
        nakedStack = block.release(); // the image's handle table holds it
        nakedStackAddress = address;
    }
    processor.Initialize(ZUN_CODE_SEGMENT_WORD, nakedStackAddress + NAKED_STACK_TOP);
    processor.resolver = &ZUNContext::ResolveNakedSegment;
    processor.resolverOwner = this;
    return 0;
}

// Takes no lock: segment tables change only while every processor is suspended.
ZUNMemoryBlock* ZUNContext::ResolveNakedSegment(void* owner, Vintre2Processor*,
                                                ZUNMemoryBlock* window, std::uint32_t,
                                                std::uint32_t handle) {
    const ZUNExecutionImage* image = static_cast<ZUNContext*>(owner)->image;
    if (!image || !handle)
        return nullptr;
    const EPtrArray* list = image->segments[handle >> 24];
    auto* object = list
                       ? static_cast<ZUNObject*>(list->GetAt(handle & (ZUN_OBJECT_INDEX_LIMIT - 1)))
                       : nullptr;
    if (!object || !object->GetMemoryBlock(window))
        return nullptr;
    window->handle = handle;
    return window;
}

std::uint32_t ZUNContext::GrowNakedStack(std::uint32_t status) {
    status &= ~std::uint32_t(v2StatusStackFull);
    ClearStatus(processor, v2StatusStackFull);
    const std::uint32_t low = std::uint32_t(processor.registers[v2StackPointer]);
    const std::int64_t lowest =
        std::int64_t(low) - std::int64_t(STACK_WORD) * PushedWords(image, position);
    std::int64_t newBase = lowest < 0 ? -1 : lowest / NAKED_STACK_STEP * NAKED_STACK_STEP;
    // At least doubling, so that a deep run moves the old stack a logarithmic number of
    // times rather than once per page.
    if (newBase >= 0 && nakedStack) {
        const std::int64_t doubled =
            std::int64_t(NAKED_STACK_TOP) - 2 * std::int64_t(nakedStack->size);
        newBase = std::max<std::int64_t>(0, std::min(newBase, doubled));
    }
    if (low > NAKED_STACK_TOP || newBase < 0 || !nakedStack ||
        newBase >= std::int64_t(nakedStack->baseAddress)) {
        processor.Raise(v2StatusStackOverflow);
        return status | v2StatusStackOverflow;
    }
    SuspendAllVintre2Processors();
    {
        QORScopedLock lock(GetScriptEngineLock());
        const std::uint32_t oldSize = std::uint32_t(nakedStack->size);
        const std::uint32_t newSize = NAKED_STACK_TOP - std::uint32_t(newBase);
        if (nakedStack->Resize(std::int32_t(newSize), std::uint32_t(newBase)) == 0) {
            std::uint8_t* data = nakedStack->data;
            std::memmove(data + (newSize - oldSize), data, oldSize);
            std::memset(data, 0, newSize - oldSize);
        } else {
            status |= v2StatusStackOverflow;
            processor.Raise(v2StatusStackOverflow);
        }
    }
    ResumeAllVintre2Processors();
    return status;
}

ZUNNakedFunction ZUNContext::GetNakedFunction(const char16_t* name) {
    if (ZUNNakedFunction builtin = FindBuiltinNakedFunction(name))
        return builtin;
    // A global naked function's name carries the "naked " mark, which no export name can.
    std::u16string_view plain(name ? name : u"");
    constexpr std::u16string_view kNakedMark = u"naked ";
    if (plain.substr(0, kNakedMark.size()) == kNakedMark)
        plain.remove_prefix(kNakedMark.size());
    const EString narrow(std::u16string(plain).c_str());
    return FindProgramNakedFunction(
        (std::string("zun_nakedcall_") + (narrow.GetBuffer() ? narrow.GetBuffer() : "")).c_str());
}

namespace {

// The cached function of a syscall index, looked up by the image's name for it when
// missing; the cache follows one image.
ZUNNakedFunction CachedNakedFunction(ZUNContext& context, std::uint32_t index,
                                     const char16_t** name) {
    EPtrArray& cache = context.nativeFunctionCache;
    if (context.nakedCacheImage != context.image) {
        cache.RemoveAll();
        context.nakedCacheImage = context.image;
    }
    if (void* cached = cache.GetAt(index))
        return reinterpret_cast<ZUNNakedFunction>(cached);
    *name = context.image ? static_cast<const char16_t*>(context.image->nakedNames.GetAt(index))
                          : nullptr;
    ZUNNakedFunction function = *name ? context.GetNakedFunction(*name) : nullptr;
    // The index names an entry of the image's table, so the cache grows no further.
    if (function && index >= cache.GetCount() && cache.SetSize(index + 1) != 0)
        return function;
    if (function)
        cache.SetAt(index, reinterpret_cast<void*>(function));
    return function;
}

// The words above sp inside the stack block, the rest 0: naked code sets sp as it likes.
void CopyNakedArguments(const ZUNContext& context, std::uint64_t* words) {
    std::memset(words, 0, ZUN_NAKED_ARGUMENT_WORDS * STACK_WORD);
    const ZUNBuffer* block = context.nakedStack;
    const std::uint64_t sp = context.processor.registers[v2StackPointer];
    if (!block || (sp >> 32) != (context.nakedStackAddress >> 32))
        return;
    const std::int64_t start = std::int64_t(std::uint32_t(sp)) - block->baseAddress;
    if (start < 0 || start >= block->size)
        return;
    const std::uint64_t bytes = std::min<std::uint64_t>(std::uint64_t(block->size - start),
                                                        ZUN_NAKED_ARGUMENT_WORDS * STACK_WORD);
    std::memcpy(words, block->data + start, bytes);
}

} // namespace

std::uint32_t ZUNContext::CallNakedFunction(std::uint32_t status) {
    status &= ~std::uint32_t(v2StatusSystemCall);
    ClearStatus(processor, v2StatusSystemCall);
    const char16_t* name = nullptr;
    const ZUNNakedFunction function = CachedNakedFunction(*this, processor.syscallIndex, &name);
    const char* error = nullptr;
    if (!function) {
        const std::string narrow = name ? EString(name).GetBuffer() : "";
        errorText = EString(("naked ネイティブ関数 '" + narrow + "' が見つかりません").c_str());
        error = errorText.GetBuffer();
    } else {
        std::uint64_t arguments[ZUN_NAKED_ARGUMENT_WORDS];
        CopyNakedArguments(*this, arguments);
        error = function(this, arguments);
    }
    if (!error)
        return status;
    if (error != errorText.GetBuffer())
        errorText = EString(error);
    processor.Raise(v2StatusCallFailed);
    return status | v2StatusCallFailed;
}

namespace {

// The processor stops for a suspension outside its run loop and waits for the resume.
std::uint32_t WaitWhileSuspended(std::uint32_t status) {
    if ((status | std::uint32_t(ReadVintre2Flags())) & Vintre2SuspendRequested) {
        SetEvent(g_Vintre2Globals.pauseEvent);
        WaitForSingleObject(g_Vintre2Globals.resumeEvent, INFINITE);
    }
    return status & ~std::uint32_t(Vintre2SuspendRequested);
}

} // namespace

std::uint32_t ZUNContext::RunNakedCode() {
    // A context made without the naked stack block prepares it before running.
    if (!image || (!nakedStack && PrepareNakedMode() != 0))
        return v2StatusUndefined;
    for (;;) {
        __atomic_add_fetch(&g_Vintre2Globals.running, 1, __ATOMIC_ACQ_REL);
        std::uint32_t status = std::uint32_t(ReadVintre2Flags());
        if (!(status & Vintre2SuspendRequested)) {
            ZUNMemoryBlock stack{};
            nakedStack->GetMemoryBlock(&stack);
            stack.handle = std::uint32_t(nakedStackAddress >> 32);
            // Code without its zero bytes behind it is not run.
            const bool padded = image->codePadding >= VINTRE2_CODE_PADDING;
            processor.Enter(image->code, padded ? image->codeSize : 0, stack,
                            image->codeGeneration);
            processor.ip = position;
            // The run spends the context's steps on its branches; with none left it does
            // not start (an empty budget would wrap to a boundless one).
            processor.branchBudget = stepBudget;
            status = stepBudget ? processor.Run() : std::uint32_t(v2StatusBudgetSpent);
            stepBudget = processor.branchBudget;
            position = processor.ip;
            // Taken with the status, so a change made after it waits for the next run.
            status |= processor.attention.exchange(0, std::memory_order_acq_rel);
        }
        __atomic_sub_fetch(&g_Vintre2Globals.running, 1, __ATOMIC_ACQ_REL);
        status = WaitWhileSuspended(status);
        if (status & v2StatusSystemCall)
            status = CallNakedFunction(status);
        else if (status & v2StatusStackFull)
            status = GrowNakedStack(status);
        if (status)
            return status;
    }
}

const char* ZUNContext::GetNakedStatusMessage(std::uint32_t status) {
    static const struct {
        std::uint32_t bit;
        ZUNMessageId message;
    } faults[] = {
        {v2StatusReadFault, ZUNMessageId::NakedReadFault},
        {v2StatusWriteFault, ZUNMessageId::NakedWriteFault},
        {v2StatusStackOverflow, ZUNMessageId::NakedStackOverflow},
        {v2StatusUndefined, ZUNMessageId::NakedUndefinedInstruction},
        {v2StatusDivideByZero, ZUNMessageId::NakedDivisionByZero},
    };
    if (status & v2StatusFaults) {
        for (const auto& fault : faults)
            if (status & fault.bit)
                return ZUNMessage(fault.message);
        if (status & v2StatusCallFailed)
            return errorText.GetBuffer();
        if (status & v2StatusBadPosition)
            return ZUNMessage(ZUNMessageId::BadInstructionPointer);
        return nullptr;
    }
    if ((status & v2StatusSegmentChanged) && processor.codeSegment != ZUN_CODE_SEGMENT_WORD)
        return ZUNMessage(ZUNMessageId::BadInstructionPointer);
    return nullptr;
}

void ZUNContext::DumpContext(EStreamBuffer* out) {
    ZUNObject* global = image ? &image->globals : nullptr;
    ZUNObject* data = image ? &image->data : nullptr;
    for (ZUNObject* object :
         {global, data, static_cast<ZUNObject*>(&stack), static_cast<ZUNObject*>(&arguments)})
        if (object)
            object->RelinkChildren();
    const struct {
        const char* title;
        ZUNObject* object;
    } sections[] = {{"\n[stack]\n", &stack}, {"\n[global]\n", global}, {"\n[data]\n", data}};
    for (const auto& section : sections) {
        WriteDumpText(out, section.title);
        if (section.object)
            section.object->DumpObject(out, 0, this);
    }
    char line[160];
    std::snprintf(line, sizeof line, "\n[Vintre2 processor context]\nip = %08X:%08X\n",
                  processor.codeSegment, position);
    WriteDumpText(out, line);
    for (unsigned first = 0; first < DUMPED_REGISTERS; first += REGISTERS_PER_LINE) {
        std::string text;
        for (unsigned i = first; i < first + REGISTERS_PER_LINE; ++i) {
            const std::uint64_t value = processor.registers[i];
            std::snprintf(line, sizeof line, "%sr%u=%08X%08X", i == first ? "" : " ", i,
                          unsigned(value >> 32), unsigned(value));
            text += line;
        }
        WriteDumpText(out, text + "\n");
    }
}
