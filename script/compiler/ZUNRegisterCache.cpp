// The frame-slot cache of native code: registers r1 to r7 mirror 64-bit frame slots, so that
// a slot read or written again in a statement costs a register move instead of memory.
#include "script/compiler/ZUNExecutionImageCompiler.h"

namespace {

// Entry 0 stands for the accumulator and is never handed out.
constexpr int kFirstCacheRegister = 1;
constexpr std::uint8_t kFrameByteWide = 0;

// Leaves dirty, age, slot and locks as they were. Readers must therefore test valid before dirty,
// as SpillRegister and AnyRegisterDirty do.
void Drop(ZUNRegisterCacheEntry& entry) {
    entry.valid = 0;
    entry.stale = 0;
}

// A locked entry stays in use as a register but no longer stands for memory.
void Invalidate(ZUNRegisterCacheEntry& entry) {
    if (entry.lockCount)
        entry.stale = 1;
    else
        Drop(entry);
}

bool IsCacheRegister(int reg) {
    return reg >= 0 && reg < int(ZUN_REGISTER_CACHE_SIZE);
}

} // namespace

int ZUNExecutionImageCompiler::FindCachedSlot(std::int32_t slot) const {
    for (unsigned i = 0; i < ZUN_REGISTER_CACHE_SIZE; ++i)
        if (registerCache[i].valid && registerCache[i].frameSlot == slot)
            return int(i);
    return ZUN_NO_CACHE_ENTRY;
}

// Prefers the register that already holds the slot, then the first free one, then the unlocked one
// with the highest age; when all are locked it answers ZUN_NO_CACHE_ENTRY. No load is emitted, so
// a newly assigned register does not hold the slot's value yet.
int ZUNExecutionImageCompiler::AllocateCacheRegister(std::int32_t slot) {
    int chosen = FindCachedSlot(slot);
    if (chosen != ZUN_NO_CACHE_ENTRY) {
        TouchCacheRegister(chosen);
        return chosen;
    }
    for (int i = kFirstCacheRegister; i < int(ZUN_REGISTER_CACHE_SIZE); ++i) {
        const ZUNRegisterCacheEntry& entry = registerCache[i];
        if (!entry.valid) {
            chosen = i;
            break;
        }
        // The comparison is strict, so the lower register wins a tie: with ages 2, 5 and 5 in r1
        // to r3 and no free entry, r2 is taken if the rest are younger.
        if (entry.lockCount == 0 &&
            (chosen == ZUN_NO_CACHE_ENTRY || entry.age > registerCache[chosen].age))
            chosen = i;
    }
    if (chosen == ZUN_NO_CACHE_ENTRY)
        return ZUN_NO_CACHE_ENTRY;
    // Must come before frameSlot changes, since the store is addressed by the old slot.
    SpillRegister(chosen);
    ZUNRegisterCacheEntry& entry = registerCache[chosen];
    entry.valid = 1;
    entry.stale = 0;
    entry.dirty = 0;
    entry.age = 0;
    entry.frameSlot = slot;
    TouchCacheRegister(chosen);
    return chosen;
}

// Age counts the touches of other registers since the last use. Touching r1 and then r2 twice
// leaves r1 at 2 and r2 at 0.
void ZUNExecutionImageCompiler::TouchCacheRegister(int chosen) {
    for (int i = 0; i < int(ZUN_REGISTER_CACHE_SIZE); ++i) {
        ZUNRegisterCacheEntry& entry = registerCache[i];
        if (i == chosen)
            entry.age = 0;
        else if (entry.valid)
            ++entry.age;
    }
}

// Locks are counted: a register locked twice can be reassigned only after two unlocks. Numbers
// outside the cache are ignored.
void ZUNExecutionImageCompiler::LockCacheRegister(int reg) {
    if (IsCacheRegister(reg))
        ++registerCache[reg].lockCount;
}

void ZUNExecutionImageCompiler::UnlockCacheRegister(int reg) {
    if (!IsCacheRegister(reg))
        return;
    ZUNRegisterCacheEntry& entry = registerCache[reg];
    // An entry invalidated while locked is released only here, with its last lock.
    if (--entry.lockCount == 0 && entry.stale)
        Drop(entry);
}

// A stale register no longer stands for its slot, so its value is not written back.
void ZUNExecutionImageCompiler::SpillRegister(int index) {
    ZUNRegisterCacheEntry& entry = registerCache[index];
    if (!entry.valid || !entry.dirty)
        return;
    if (!entry.stale) {
        BeginNativeInstruction(v2StoreFrame);
        const std::uint8_t operands[] = {kFrameByteWide, std::uint8_t(index)};
        WriteBytes(operands, sizeof operands);
        WriteInt32(entry.frameSlot);
        NoteMemoryOutline(true, v2FramePointer, ZUN_NO_REGISTER, index);
    }
    entry.dirty = 0;
    lastOpcode = ZUN_NO_LAST_OPCODE;
}

void ZUNExecutionImageCompiler::SpillAllRegisters() {
    for (unsigned i = 0; i < ZUN_REGISTER_CACHE_SIZE; ++i)
        SpillRegister(int(i));
}

// Nothing is written back, so dirty values that are still needed must be spilled first.
void ZUNExecutionImageCompiler::InvalidateRegisterCache() {
    for (ZUNRegisterCacheEntry& entry : registerCache)
        if (entry.valid)
            Invalidate(entry);
}

// The range excludes high: with 16 and 32, slots 16 and 24 are dropped but 32 stays.
void ZUNExecutionImageCompiler::InvalidateRegisterRange(std::int32_t low, std::int32_t high) {
    for (ZUNRegisterCacheEntry& entry : registerCache)
        if (entry.valid && entry.frameSlot >= low && entry.frameSlot < high)
            Invalidate(entry);
}

// Forgets every entry without a store, locked ones included; their lock counts remain.
void ZUNExecutionImageCompiler::DiscardRegisterCache() {
    for (ZUNRegisterCacheEntry& entry : registerCache)
        Drop(entry);
}

void ZUNExecutionImageCompiler::FlushRegisterCache() {
    // Spilling has to come first, because dropped or stale entries are no longer stored and their
    // dirty values would be lost.
    SpillAllRegisters();
    InvalidateRegisterCache();
    lastOpcode = ZUN_NO_LAST_OPCODE;
}

bool ZUNExecutionImageCompiler::AnyRegisterDirty(const ZUNRegisterCacheState& state) {
    for (const ZUNRegisterCacheEntry& entry : state)
        if (entry.valid && entry.dirty)
            return true;
    return false;
}
