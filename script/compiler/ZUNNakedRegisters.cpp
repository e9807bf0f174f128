// The temporary-register stack of naked mode and the loading of value descriptors into it.
// Constants wait until a register is asked for, so that 0, 1, -1 and 1.0 come from the
// constant registers without an immediate.
#include "script/compiler/ZUNCodeGenerator.h"

#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/values/ZUNPointer.h"
#include "script/runtime/values/ZUNReal.h"
#include "script/runtime/values/ZUNReference.h"

#include <bit>
#include <limits>

namespace {

// Passed as the register to keep, this means nothing has to survive the flush; in a descriptor it
// means no register is named.
constexpr int kNoRegister = -1;
constexpr int kFirstTemporary = v2FirstTemporary;
// Exclusive bound: the last usable temporary is one below it.
constexpr int kEndOfTemporaries = v2LastWritable + 1;
constexpr int kLowRegisterCount = 16;
// 2^62 is the largest power of two a signed 64-bit integer can hold.
constexpr int kLargestExponent = 62;
// The range tested against this is symmetric, so -2147483648 does not count as a short immediate
// and takes the full 64-bit load.
constexpr std::int64_t kLargestImmediate = std::numeric_limits<std::int32_t>::max();
constexpr char16_t kObjectStackFree[] = u"object_stack_free";

bool IsTemporary(int reg) {
    return reg >= kFirstTemporary && reg < kEndOfTemporaries;
}

// The cast is unchecked: callers must have established that the object is a reference. The answer
// is null for an unbound one.
ZUNObject* TargetOf(ZUNObject* reference) {
    return static_cast<ZUNReference*>(reference)->referent;
}

// A new type for the value: the location is kept only as the register it names.
void Retype(ZUNTypeInfo* value, ZUNObject* prototype, bool constant) {
    // The fields are read out before the assignment below overwrites them. A constant result names
    // no register and a register result is not constant, so the conversions can tell the two
    // apart; a pending address is dropped in both cases.
    const bool inRegister = value->inRegister;
    const int reg = value->registerNumber;
    const std::uint32_t flags = value->flags;
    ZUNTypeInfo retyped;
    retyped.SetPrototype(prototype);
    retyped.flags = constant ? flags | ZUNTypeFlag::Constant : flags & ~ZUNTypeFlag::Constant;
    retyped.inRegister = constant ? 0 : inRegister;
    retyped.registerNumber = constant ? kNoRegister : reg;
    *value = retyped;
}

// hasAddress has to be cleared here because LoadValueInto tests it first: left set, the address
// would be computed again instead of the register being used.
void PlaceInRegister(ZUNTypeInfo* value, int reg) {
    value->hasAddress = 0;
    value->inRegister = 1;
    value->registerNumber = reg;
}

} // namespace

// Answers -1 for anything that is not a positive power of two: 1 gives 0, 8 gives 3, while 6, 0
// and negative numbers give -1.
int GetPowerOfTwoExponent(std::int64_t value) {
    if (value <= 0)
        return -1;
    const auto bits = std::uint64_t(value);
    if (!std::has_single_bit(bits))
        return -1;
    const int exponent = std::countr_zero(bits);
    return exponent <= kLargestExponent ? exponent : -1;
}

// The number is taken even past r127, so that frees still pair with allocations after the
// report.
int ZUNCodeGenerator::AllocateRegister() {
    const int reg = kFirstTemporary + tempCount;
    // Outside naked mode the next number is answered without being counted, which matches
    // FreeRegister doing nothing there.
    if (!naked)
        return reg;
    ++tempCount;
    if (reg >= kEndOfTemporaries)
        host_.ReportCodeError(ZUNMessage(ZUNMessageId::ExpressionTooComplex));
    return reg;
}

// Place 0 is the newest temporary. With three in use it is kFirstTemporary + 2, and place 1 is
// kFirstTemporary + 1. With none in use, place 0 falls just below the first temporary and is
// reported, though the number is still returned.
int ZUNCodeGenerator::GetStackRegister(int placesBelowTop) {
    const int reg = tempCount - placesBelowTop + kFirstTemporary - 1;
    if (naked && !IsTemporary(reg))
        host_.ReportCodeError(ZUNMessage(ZUNMessageId::RegisterAllocationBad));
    return reg;
}

int ZUNCodeGenerator::FreeRegister() {
    if (!naked)
        return 0;
    // An unpaired free is reported and the count stays at zero, so later allocations still start
    // at the first temporary.
    if (tempCount == 0)
        return host_.ReportCodeError(ZUNMessage(ZUNMessageId::RegisterAllocationBad));
    --tempCount;
    return 0;
}

int ZUNCodeGenerator::FreeValueRegister(const ZUNTypeInfo& value) {
    return value.inRegister ? FreeRegister() : 0;
}

// Registers outside 0 to 15 are ignored. The lock lasts until FlushDeferredOperations, which
// unlocks each recorded register, so an address left in a low register stays usable for the rest
// of the statement.
void ZUNCodeGenerator::PinRegister(int reg) {
    if (reg < 0 || reg >= kLowRegisterCount)
        return;
    pinnedRegisters.push_back(reg);
    target->LockCacheRegister(reg);
}

void ZUNCodeGenerator::MarkStatementStart() {
    target->optimizeStart = std::int32_t(target->GetCodeLength());
}

const char* ZUNCodeGenerator::OptimizeStatement() {
    // The range begins just above the temporaries in use: with two allocated it starts at
    // kFirstTemporary + 2.
    return target->OptimizeCode(kFirstTemporary + tempCount, kEndOfTemporaries);
}

int ZUNCodeGenerator::ResetRegisters() {
    // The flush comes before the count is checked because it allocates temporaries itself; what is
    // still counted afterwards was left over by the statement. That draws a warning, and the count
    // is cleared all the same so that the next statement starts afresh.
    if (naked)
        FlushDeferredOperations(kNoRegister);
    int answer = 0;
    if (tempCount != 0)
        answer = host_.ReportCodeWarning(ZUNMessage(ZUNMessageId::RegisterResetAbnormal));
    tempCount = 0;
    return answer;
}

// The work left for the next sequence point: the naked temporaries of the statement are
// destroyed, last made first, while the value to keep waits on the stack.
void ZUNCodeGenerator::FlushDeferredOperations(int keepRegister) {
    // Three kinds of work are emitted in a fixed order: destructions, the stack adjustment, then
    // the object stack release. Each is cleared once written, so a second flush emits nothing. A
    // negative keepRegister means there is no value to preserve.
    if (!naked)
        return;
    if (deferredValues.GetCount() > 0) {
        // The push is matched by a pop before the stack adjustment below; adjusting in between
        // would make the pop read the wrong place.
        if (keepRegister >= 0)
            ReportEncoder(target->EmitPush(keepRegister));
        for (unsigned i = deferredValues.GetCount(); i-- > 0;) {
            const ZUNTypeInfo& value = *deferredValues.GetAt(i);
            // A value without an address has no memory to destroy.
            if (!value.hasAddress)
                continue;
            // The address is left in the top temporary for DestroyNakedValue, and no FreeRegister
            // follows here. A refusal is reported and the remaining values are still handled.
            LoadAddressInto(AllocateRegister(), value);
            if (const char* message = host_.DestroyNakedValue(value))
                host_.ReportCodeError(message);
        }
        deferredValues.DeleteAll();
        if (keepRegister >= 0)
            ReportEncoder(target->EmitPop(keepRegister));
    }
    if (pendingStackAdjust > 0) {
        target->EmitAdjustStack(pendingStackAdjust);
        pendingStackAdjust = 0;
    }
    if (pendingObjectStackFree > 0) {
        if (keepRegister >= 0)
            ReportEncoder(target->EmitPush(keepRegister));
        // The count travels in a temporary of its own, freed straight after the call, so the
        // register depth is the same before and after this step.
        const int count = AllocateRegister();
        target->EmitLoadImmediate(count, pendingObjectStackFree);
        target->EmitSyscall(kObjectStackFree);
        FreeRegister();
        if (keepRegister >= 0)
            ReportEncoder(target->EmitPop(keepRegister));
        pendingObjectStackFree = 0;
    }
    for (int reg : pinnedRegisters)
        target->UnlockCacheRegister(reg);
    pinnedRegisters.clear();
}

void ZUNCodeGenerator::SaveRegisterState(ZUNRegisterState* state) const {
    state->tempCount = tempCount;
    state->pendingStackAdjust = pendingStackAdjust;
    state->pendingObjectStackFree = pendingObjectStackFree;
    // The descriptors are copied rather than pointed to, since the live list deletes its entries
    // at the next flush.
    state->deferredValues.clear();
    for (unsigned i = 0; i < deferredValues.GetCount(); ++i)
        state->deferredValues.push_back(*deferredValues.GetAt(i));
    state->pinnedRegisters = pinnedRegisters;
}

void ZUNCodeGenerator::RestoreRegisterState(const ZUNRegisterState& state) {
    tempCount = state.tempCount;
    pendingStackAdjust = state.pendingStackAdjust;
    pendingObjectStackFree = state.pendingObjectStackFree;
    deferredValues.DeleteAll();
    // Each entry is allocated anew because the list owns and deletes what it holds; the saved
    // state stays intact and can be restored again.
    for (const ZUNTypeInfo& value : state.deferredValues)
        deferredValues.Add(new ZUNTypeInfo(value));
    pinnedRegisters = state.pinnedRegisters;
}

// Afterwards the descriptor names a register. For a value with a pending address, what is loaded
// is that address, not the memory behind it; LoadPointerTarget does the reading. A register that
// is newly taken here must be freed by the caller, as with FreeValueRegister.
void ZUNCodeGenerator::LoadValueToRegister(ZUNTypeInfo* value) {
    if (!naked)
        return;
    if (value->hasAddress) {
        // A value may have both an address and a register; that register is then reused, so no
        // second temporary is counted for it.
        if (!value->inRegister)
            value->registerNumber = AllocateRegister();
        const int reg = value->registerNumber;
        LoadValueInto(reg, *value);
        PlaceInRegister(value, reg);
        return;
    }
    // Already in a register, or without a type: there is nothing to load and no temporary is
    // taken.
    if (value->inRegister || !value->prototype)
        return;
    const int reg = AllocateRegister();
    LoadValueInto(reg, *value);
    PlaceInRegister(value, reg);
    // The number is now a run-time value, so it must no longer be folded as a constant.
    value->flags &= ~ZUNTypeFlag::Constant;
}

// base + index * 2^scale + displacement into the register.
void ZUNCodeGenerator::LoadAddressInto(int reg, const ZUNTypeInfo& value) {
    ZUNExecutionImageCompiler& code = *target;
    // A negative index register means there is no index. Otherwise, with index 5, scale 3 and
    // displacement 16, the result is base + (5 << 3) + 16, which is base + 56.
    if (value.indexRegister < 0) {
        ReportEncoder(code.EmitAddImmediate(reg, value.baseRegister, value.displacement));
        return;
    }
    // Shifting the index straight into reg would destroy the base before it is added, so the
    // scaled index goes through a scratch temporary.
    if (reg == value.baseRegister) {
        const int scaled = AllocateRegister();
        ReportEncoder(code.EmitShiftLeft(scaled, value.indexRegister, value.scale));
        ReportEncoder(code.EmitAdd(reg, scaled));
        FreeRegister();
    } else {
        ReportEncoder(code.EmitShiftLeft(reg, value.indexRegister, value.scale));
        ReportEncoder(code.EmitAdd(reg, value.baseRegister));
    }
    if (value.displacement)
        ReportEncoder(code.EmitAddImmediate(reg, reg, value.displacement));
}

void ZUNCodeGenerator::LoadIntegerConstantInto(int reg, std::int64_t number) {
    ZUNExecutionImageCompiler& code = *target;
    // The cheapest form is tried first. 100 becomes the zero register plus an immediate of 100;
    // numbers beyond the 32-bit range, such as 5000000000, need the full immediate load.
    if (number == -1)
        ReportEncoder(code.EmitMove(reg, v2ConstantFill));
    else if (number == 0)
        ReportEncoder(code.EmitMove(reg, v2ConstantZero));
    else if (number == 1)
        ReportEncoder(code.EmitMove(reg, v2ConstantOne));
    else if (number >= -kLargestImmediate && number <= kLargestImmediate)
        ReportEncoder(code.EmitAddImmediate(reg, v2ConstantZero, std::int32_t(number)));
    else
        code.EmitLoadImmediate(reg, number);
}

void ZUNCodeGenerator::LoadConstantInto(int reg, const ZUNTypeInfo& value) {
    ZUNObject* constant = value.prototype;
    ZUNExecutionImageCompiler& code = *target;
    // An unbound reference is a null address and loads as zero. A bound one matches none of the
    // branches and ends in the error below.
    if (IsType(constant, typeReference) && !TargetOf(constant)) {
        ReportEncoder(code.EmitMove(reg, v2ConstantZero));
    } else if (IsType(constant, typeInteger)) {
        LoadIntegerConstantInto(reg, static_cast<ZUNInteger*>(constant)->value);
    } else if (IsType(constant, typeReal)) {
        // A Real other than 0.0 and 1.0 is passed as its bit pattern, not converted to an integer:
        // 2.0 goes in as 0x4000000000000000.
        const double number = static_cast<ZUNReal*>(constant)->value;
        if (number == 0.0)
            ReportEncoder(code.EmitMove(reg, v2ConstantZero));
        else if (number == 1.0)
            ReportEncoder(code.EmitMove(reg, v2ConstantRealOne));
        else
            code.EmitLoadRealImmediate(reg, std::bit_cast<std::int64_t>(number));
    } else {
        host_.ReportCodeError(ZUNMessage(ZUNMessageId::NakedTypeNotEvaluable));
    }
}

void ZUNCodeGenerator::LoadValueInto(int reg, const ZUNTypeInfo& value) {
    if (!naked)
        return;
    // The order matters: a descriptor with a pending address may name a register too, and the
    // address wins. A value already in reg emits no move.
    if (value.hasAddress)
        LoadAddressInto(reg, value);
    else if (value.inRegister)
        ReportEncoder(value.registerNumber == reg ? nullptr
                                                  : target->EmitMove(reg, value.registerNumber));
    else
        LoadConstantInto(reg, value);
}

namespace {

// The reference's target as the value's new type, the location forgotten.
void TakeReferenceTarget(ZUNTypeInfo* value) {
    // The target is reached through value->prototype, so flags and clone are taken before the
    // descriptor is replaced. The caller must give the value a location afterwards.
    const std::uint32_t flags = value->flags;
    ZUNTypeInfo target;
    target.SetPrototype(CloneObject(TargetOf(value->prototype)));
    target.flags = flags;
    *value = target;
}

// True when the value is itself an address, so that it can serve as the base of a later access.
bool KeepsAnAddress(const ZUNTypeInfo& value) {
    return IsBoundReference(value.prototype) || IsType(value.GetBaseType(), typePointer);
}

} // namespace

// A negative reg leaves the choice of register to the helpers. Values that are not bound
// references are left as they are.
void ZUNCodeGenerator::LoadPointerTarget(ZUNTypeInfo* value, int reg) {
    if (!naked || !IsBoundReference(value->prototype))
        return;
    if (value->hasAddress)
        LoadThroughPendingAddress(value, reg);
    else
        LoadThroughRegister(value, reg);
}

// A target that stays in a low register which is itself an address is left there, pinned,
// as the value's new pending address.
void ZUNCodeGenerator::LoadThroughPendingAddress(ZUNTypeInfo* value, int reg) {
    // Records whether this call allocated the temporary, since only then may it be given back
    // below.
    bool taken = false;
    if (reg < 0) {
        taken = !value->inRegister;
        reg = value->inRegister ? value->registerNumber : AllocateRegister();
    }
    // In and out: the wanted register goes in, and the encoder may answer with another that
    // already holds the value. If temporary 40 is asked for and register 5 comes back, an address
    // stays in 5 and any other value is moved to 40.
    std::int32_t loaded = reg;
    ReportEncoder(target->EmitLoadFromValue(&loaded, *value, false, 0));
    // The type is replaced before KeepsAnAddress is asked, so that the test judges the loaded
    // value and not the reference it came through.
    TakeReferenceTarget(value);
    if (loaded != reg && loaded < kLowRegisterCount && KeepsAnAddress(*value)) {
        // Without the pin the register cache could reuse the register while the descriptor still
        // names it as its base.
        PinRegister(loaded);
        value->hasAddress = 1;
        value->baseRegister = loaded;
        if (taken)
            FreeRegister();
        return;
    }
    if (loaded != reg)
        ReportEncoder(target->EmitMove(reg, loaded));
    PlaceInRegister(value, reg);
}

void ZUNCodeGenerator::LoadThroughRegister(ZUNTypeInfo* value, int reg) {
    int address = value->registerNumber;
    if (!value->inRegister)
        address = reg >= 0 ? reg : AllocateRegister();
    // With no register requested, the loaded value overwrites its own address and no further
    // temporary is needed.
    if (reg < 0)
        reg = address;
    // Built before the descriptor is overwritten, because the width of the load comes from the
    // type pointed to and not from the reference.
    ZUNTypeInfo pointee;
    pointee.SetBaseTypeOf(*value);
    ZUNLoadStoreRequest request;
    std::int32_t loaded = reg;
    request.mode = addressBase;
    request.width = ZUNExecutionImageCompiler::GetWidthCode(
        ZUNObjectType(GetExactTypeCodeOf(pointee.prototype)));
    request.dataRegister = &loaded;
    request.base = address;
    ReportEncoder(target->EmitLoadStore(request));
    if (loaded != reg)
        ReportEncoder(target->EmitMove(reg, loaded));
    *value = pointee;
    PlaceInRegister(value, reg);
}

// Only Reals are converted: in place when in a register, at compile time when constant. A value
// still waiting behind an address is left unchanged, so it has to be loaded first.
void ZUNCodeGenerator::ConvertToNakedInteger(ZUNTypeInfo* value) {
    ZUNObject* base = value->GetBaseType();
    if (!IsType(base, typeReal))
        return;
    if (value->inRegister) {
        const int reg = value->registerNumber;
        ReportEncoder(target->EmitConvertRealToInteger(reg, reg));
        Retype(value, new ZUNInteger(0), false);
    } else if (value->flags & ZUNTypeFlag::Constant) {
        // Read before Retype replaces the prototype it comes from.
        const double number = static_cast<ZUNReal*>(base)->value;
        Retype(value, new ZUNInteger(TruncateToInteger(number)), true);
    }
}

// Values that are already Boolean, and types other than Integer and Real, pass through unchanged.
void ZUNCodeGenerator::ConvertToNakedBoolean(ZUNTypeInfo* value) {
    ZUNObject* base = value->GetBaseType();
    if (IsBooleanPrototype(base) || !(IsType(base, typeInteger) || IsType(base, typeReal)))
        return;
    if (value->inRegister) {
        // A Real is compared by its bits: -0.0 in a register is true.
        const int reg = value->registerNumber;
        ReportEncoder(target->EmitCompareNotEqual(reg, v2ConstantZero));
        Retype(value, new ZUNInteger(0, ZUNIntegerMask::Boolean), false);
    } else if (value->flags & ZUNTypeFlag::Constant) {
        // True is stored as -1, all bits set: the constant 5 becomes -1 and 0 stays 0.
        const bool truth = IsType(base, typeReal) ? static_cast<ZUNReal*>(base)->value != 0.0
                                                  : static_cast<ZUNInteger*>(base)->value != 0;
        Retype(value, new ZUNInteger(truth ? -1 : 0, ZUNIntegerMask::Boolean), true);
    }
}

// Answers -1 when the base type is Integer, otherwise the code of the type that was left alone,
// with typeObject standing in when there is no base type. A Real therefore answers typeReal.
int ZUNCodeGenerator::ConvertToNakedReal(ZUNTypeInfo* value) {
    ZUNObject* base = value->GetBaseType();
    if (!IsType(base, typeInteger))
        return base ? base->typeCode : typeObject;
    if (value->inRegister) {
        const int reg = value->registerNumber;
        ReportEncoder(target->EmitConvertIntegerToReal(reg, reg));
        Retype(value, new ZUNReal(0.0), false);
    } else if (value->flags & ZUNTypeFlag::Constant) {
        // Integers beyond 2^53 may be rounded here: 9007199254740993 becomes 9007199254740992.0.
        const double number = double(static_cast<ZUNInteger*>(base)->value);
        Retype(value, new ZUNReal(number), true);
    }
    return -1;
}
