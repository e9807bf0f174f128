// Native instruction encoders: each request becomes the bytes of one register-processor
// instruction, or nothing and a message. Every operand is checked before the first byte
// goes out, so a refused request leaves the code as it was.
#include "script/compiler/ZUNExecutionImageCompiler.h"

#include "script/runtime/object/ZUNMessages.h"
#include "script/runtime/values/ZUNReference.h"

#include <limits>

namespace {

// The base field of a load or store byte has four bits, between the three width bits and one
// exponent bit, so a base register must be below 16. EmitLoadStore rewrites larger bases into
// index form.
constexpr int kLowRegisterCount = 16;
// Registers 128 to 255 are accepted as inputs only. An index register must also stay below 128,
// because bit 7 of its byte carries an exponent bit.
constexpr int kWritableRegisterCount = 128;
constexpr int kRegisterCount = 256;
// The general forms have two exponent bits, split over two bytes, hence 0 to 3; the frame forms
// keep three bits together in one byte, hence 0 to 7.
constexpr int kGeneralScaleLimit = 3;
constexpr int kFrameScaleLimit = 7;
// One step further, 2^31, would not fit a positive 32-bit value.
constexpr int kLargestPowerShift = 30;
constexpr std::uint8_t kExponentHighBit = 2;
constexpr std::uint8_t kExponentLowBit = 1;
constexpr int kHighBitShift = 6;
constexpr int kIndexExponentShift = 7;
constexpr int kBaseShift = 3;
constexpr int kFrameExponentShift = 5;
constexpr unsigned kOpcodeBytes = 1;

// Both ends are inclusive. The 64-bit parameters let EmitAdjustStack test a sum that has outgrown
// 32 bits before narrowing it.
bool Within(std::int64_t value, std::int64_t low, std::int64_t high) {
    return value >= low && value <= high;
}

bool IsOutput(int reg) {
    return Within(reg, 0, kWritableRegisterCount - 1);
}

bool IsInput(int reg) {
    return Within(reg, 0, kRegisterCount - 1);
}

bool IsByte(std::int64_t value) {
    return Within(value, std::numeric_limits<std::int8_t>::min(),
                  std::numeric_limits<std::int8_t>::max());
}

const char* Message(ZUNMessageId id) {
    return ZUNMessage(id);
}

// A store only reads its data register, so 0 to 255 will do; a load writes it, so it must be below
// 128. The request holds a pointer because a cached load may answer in another register than the
// one asked for.
const char* CheckDataRegister(const ZUNLoadStoreRequest& request) {
    if (!request.dataRegister)
        return Message(ZUNMessageId::NativeRegisterNumber);
    const int reg = *request.dataRegister;
    const bool valid = request.isStore ? IsInput(reg) : IsOutput(reg);
    return valid ? nullptr : Message(ZUNMessageId::NativeRegisterNumber);
}

// rd is tested before rs, so when both are out of range the message is the one about the output
// register.
const char* CheckTwoRegisters(int rd, int rs) {
    if (!IsOutput(rd))
        return Message(ZUNMessageId::NativeOutputRegister);
    if (!IsInput(rs))
        return Message(ZUNMessageId::NativeInputRegister);
    return nullptr;
}

// A power of two from 2^0 to 2^30 as its exponent, else -1.
int SmallPowerOfTwo(std::int32_t value) {
    // 8 gives 3 and 1 gives 0, while 0, negative values and numbers such as 12 match no shift.
    // EmitMultiplyImmediate relies on telling 0 apart from -1.
    for (int k = 0; k <= kLargestPowerShift; ++k)
        if (value == std::int32_t(1) << k)
            return k;
    return -1;
}

} // namespace

// Reads back an operand that is already in the code; EmitAdjustStack uses it to add to an earlier
// adjustment.
std::int32_t ZUNExecutionImageCompiler::ReadInt32At(std::uint32_t position) const {
    std::int32_t value = 0;
    ZUNCodeReader(codeBuffer.data, GetCodeLength(), position).ReadInt32(&value);
    return value;
}

void ZUNExecutionImageCompiler::PatchInt32(std::uint32_t position, std::int32_t value) {
    // The sum is taken in 64 bits so that a position near the top of the 32-bit range cannot wrap
    // and pass. A field that does not lie wholly inside the written code is left alone, without a
    // message.
    if (std::uint64_t(position) + sizeof value > GetCodeLength())
        return;
    // The low byte goes first: 0x01020304 is stored as 04 03 02 01. The shift is done on the
    // unsigned value, so negative numbers keep their bit pattern.
    for (unsigned i = 0; i < sizeof value; ++i)
        codeBuffer.data[position + i] = std::uint8_t(std::uint32_t(value) >> (8 * i));
}

// A base held in a temporary becomes the index of a zero-based access; the frame base goes
// through the frame forms and their cache.
const char* ZUNExecutionImageCompiler::EmitLoadStore(const ZUNLoadStoreRequest& original) {
    // The addressing fields are rewritten in a copy, leaving the caller's request intact. The
    // copied dataRegister still points to the caller's variable, so a register chosen by the cache
    // reaches the caller.
    ZUNLoadStoreRequest request = original;
    if (request.base >= kLowRegisterCount) {
        // The base is about to take the index field, so the request must not already have an
        // index.
        if (request.mode != addressBase && request.mode != addressBaseDisplacement)
            return Message(ZUNMessageId::NativeMemoryBase);
        // Base 40 with displacement 8 becomes base v2ZeroBase, index 40, exponent 0 and the same
        // displacement, which addresses the same place. The moved register then has to pass the
        // index check below, so it must be under 128.
        request.mode = request.mode == addressBase ? addressIndexed : addressIndexedDisplacement;
        request.index = request.base;
        request.scaleExponent = 0;
        request.base = v2ZeroBase;
    }
    if (request.base == v2FramePointer) {
        if (!Within(request.mode, addressBase, addressIndexedDisplacement))
            return Message(ZUNMessageId::NativeAddressingMode);
        // The low bit of a mode says whether a displacement is present, and modes from
        // addressIndexed up have an index. The frame forms need only the second fact, so the mode
        // shrinks to 0 or 1.
        const bool indexed = request.mode >= addressIndexed;
        const bool displaced = request.mode & 1;
        request.mode = indexed ? 1 : 0;
        // Frame instructions write a displacement in either form, so one the mode did not ask for
        // must be cleared or it would shift the address.
        if (!displaced)
            request.displacement = 0;
        // Requests arriving this way may be answered from the register cache; a caller that wants
        // real memory access sets noCache and calls EmitFrameLoadStore itself.
        request.noCache = 0;
        return EmitFrameLoadStore(request);
    }
    if (!Within(request.base, 0, kLowRegisterCount - 1))
        return Message(ZUNMessageId::NativeBaseRegister);
    if (!Within(request.scaleExponent, 0, kGeneralScaleLimit))
        return Message(ZUNMessageId::NativeScaleFactor);
    if (const char* message = CheckDataRegister(request))
        return message;
    // The mode is added to the opcode below, so a value outside this range would select an
    // unrelated instruction.
    if (!Within(request.mode, addressBase, addressIndexedDisplacement))
        return Message(ZUNMessageId::NativeAddressingMode);
    const bool indexed = request.mode >= addressIndexed;
    if (indexed && !IsOutput(request.index))
        return Message(ZUNMessageId::NativeIndexRegister);
    const std::uint8_t exponent = std::uint8_t(request.scaleExponent);
    BeginNativeInstruction(std::uint8_t((request.isStore ? v2Store : v2Load) + request.mode));
    // Bits 0 to 2 hold the width, 3 to 6 the base and 7 the exponent's high bit. Base 5 with
    // exponent 2 gives 40 + 128 = 168, plus the width code.
    WriteByte(std::uint8_t((request.width & 7) | request.base << kBaseShift |
                           (exponent & kExponentHighBit) << kHighBitShift));
    // The exponent's low bit travels in bit 7 of the index byte: index 20 with exponent 3 gives 20
    // + 128 = 148, and the exponent's other bit is already in the byte before.
    if (indexed)
        WriteByte(
            std::uint8_t(request.index | (exponent & kExponentLowBit) << kIndexExponentShift));
    const int data = *request.dataRegister;
    WriteByte(std::uint8_t(data));
    // Only the odd modes carry the four displacement bytes, so the instruction's length depends on
    // its mode.
    if (request.mode & 1)
        WriteInt32(request.displacement);
    NoteMemoryOutline(request.isStore, request.base, indexed ? request.index : ZUN_NO_REGISTER,
                      data);
    return nullptr;
}

// Here mode is just a flag, 0 for no index and anything else for an index, not one of the general
// addressing modes.
const char* ZUNExecutionImageCompiler::EmitFrameLoadStore(const ZUNLoadStoreRequest& request) {
    if (const char* message = CheckDataRegister(request))
        return message;
    const bool indexed = request.mode != 0;
    // The data register has to be checked before this, since the cache may emit moves and loads at
    // once. A cache entry stands for one whole 64-bit slot known by its displacement, so indexed
    // and narrower accesses do not qualify. When no entry can be had, the plain instruction below
    // does the work.
    if (!indexed && request.width == width64 && !request.noCache && AccessThroughCache(request))
        return nullptr;
    if (!Within(request.scaleExponent, 0, kFrameScaleLimit))
        return Message(ZUNMessageId::NativeScaleFactor);
    if (indexed && !IsOutput(request.index))
        return Message(ZUNMessageId::NativeIndexRegister);
    WritePlainFrameAccess(request.isStore, request.width, request.scaleExponent,
                          indexed ? request.index : -1, *request.dataRegister,
                          request.displacement);
    return nullptr;
}

// Writes the instruction without checks or cache lookup: callers must have validated the operands,
// and a negative index means none. AccessThroughCache depends on this to reach memory without
// being sent back to the cache.
void ZUNExecutionImageCompiler::WritePlainFrameAccess(bool store, int width, int exponent,
                                                      int index, int reg,
                                                      std::int32_t displacement) {
    const bool indexed = index >= 0;
    BeginNativeInstruction(std::uint8_t((store ? v2StoreFrame : v2LoadFrame) + (indexed ? 1 : 0)));
    // The width takes bits 0 to 2 and the exponent bits 5 to 7, so exponent 3 adds 96.
    WriteByte(std::uint8_t((width & 7) | exponent << kFrameExponentShift));
    if (indexed)
        WriteByte(std::uint8_t(index));
    WriteByte(std::uint8_t(reg));
    WriteInt32(displacement);
    NoteMemoryOutline(store, v2FramePointer, indexed ? index : ZUN_NO_REGISTER, reg);
}

// A load writes its register and reads the address's; a store reads them all, the stored
// register after the index.
void ZUNExecutionImageCompiler::NoteMemoryOutline(bool store, int base, int index, int data) {
    if (!optimizerEnabled)
        return;
    // NoteOutline takes the written register first, then those read. A store writes none; without
    // an index the data register moves up into the index's place, so no gap is left between the
    // registers read.
    if (store)
        NoteOutline(instructionStore, ZUN_NO_REGISTER, base,
                    index != ZUN_NO_REGISTER ? index : data,
                    index != ZUN_NO_REGISTER ? data : ZUN_NO_REGISTER);
    else
        NoteOutline(instructionLoad, data, base, index);
}

// A 64-bit slot without index: a hit costs at most a reload and a move, a miss takes a cache
// register. False when no cache register is to be had.
bool ZUNExecutionImageCompiler::AccessThroughCache(const ZUNLoadStoreRequest& request) {
    const std::int32_t slot = request.displacement;
    const int reg = *request.dataRegister;
    // The entry number is also the number of the register that caches the slot, which is why it
    // serves below both as an array index and as an operand.
    int entry = FindCachedSlot(slot);
    const bool hit = entry != ZUN_NO_CACHE_ENTRY;
    if (!hit)
        entry = AllocateCacheRegister(slot);
    if (entry == ZUN_NO_CACHE_ENTRY)
        return false;
    ZUNRegisterCacheEntry& cached = registerCache[entry];
    // A store changes only the cache register and marks it dirty; memory receives the value when
    // the cache is spilled. Even on a miss the old slot need not be loaded, because all 64 bits
    // are replaced.
    if (request.isStore) {
        if (reg != entry)
            EmitMove(entry, reg);
        cached.stale = 0;
        cached.dirty = 1;
    } else if (hit) {
        // A stale entry still knows its slot, but its register cannot be relied on, so it is
        // reloaded first. Afterwards register and memory agree, so it is not dirty.
        if (cached.stale) {
            WritePlainFrameAccess(false, width64, 0, -1, entry, slot);
            cached.stale = 0;
            cached.dirty = 0;
        }
        // On a hit the value is copied into the register the caller asked for, unless that is the
        // cache register itself.
        if (reg != entry)
            EmitMove(reg, entry);
    } else {
        // On a miss the slot is loaded straight into the cache register, and the caller is told of
        // it instead of getting a copy: asked for register 20 with entry 60, the load goes to 60
        // and *dataRegister becomes 60. Callers must therefore use *dataRegister after a load, not
        // the number they passed in.
        WritePlainFrameAccess(false, width64, 0, -1, entry, slot);
        cached.dirty = 0;
        *request.dataRegister = entry;
    }
    if (hit)
        TouchCacheRegister(entry);
    return true;
}

namespace {

// The access a value's location describes, or false when it has none.
bool RequestFromValue(ZUNLoadStoreRequest* request, const ZUNTypeInfo& value,
                      std::int32_t extraDisplacement) {
    // An address takes precedence when a value has both an address and a register.
    if (value.hasAddress) {
        const bool indexed = value.indexRegister >= 0;
        const std::int32_t displacement = value.displacement + extraDisplacement;
        // The mode is chosen from the summed displacement, so 8 with an extra -8 counts as zero.
        request->mode = ZUNExecutionImageCompiler::GetAddressingMode(indexed, displacement);
        request->base = value.baseRegister;
        request->index = value.indexRegister;
        request->scaleExponent = value.scale;
        request->displacement = displacement;
        return true;
    }
    // The register holds the address of the data, not the data, so it becomes an unscaled index on
    // the zero base.
    if (value.inRegister) {
        request->mode = addressIndexed;
        request->base = v2ZeroBase;
        request->index = value.registerNumber;
        request->scaleExponent = 0;
        return true;
    }
    return false;
}

// Unless keepReference is set, a bound reference is measured by what it refers to, so the access
// has the referent's width. A reference without a referent keeps its own type's width.
Vintre2Width WidthOfValue(const ZUNTypeInfo& value, bool keepReference) {
    ZUNObject* type = value.prototype;
    if (!keepReference && type && type->typeCode == typeReference &&
        static_cast<ZUNReference*>(type)->referent)
        type = static_cast<ZUNReference*>(type)->referent;
    return ZUNExecutionImageCompiler::GetWidthCode(ZUNObjectType(GetExactTypeCodeOf(type)));
}

} // namespace

// Turns a value's location and type into a request for EmitLoadStore, so the frame cache applies
// here too and a load may change *dataRegister.
const char* ZUNExecutionImageCompiler::EmitValueAccess(bool store, std::int32_t* dataRegister,
                                                       const ZUNTypeInfo& value, bool keepReference,
                                                       std::int32_t extraDisplacement) {
    ZUNLoadStoreRequest request;
    if (!RequestFromValue(&request, value, extraDisplacement))
        return Message(ZUNMessageId::NativeNoAddressing);
    request.isStore = store;
    request.width = WidthOfValue(value, keepReference);
    request.dataRegister = dataRegister;
    return EmitLoadStore(request);
}

const char* ZUNExecutionImageCompiler::EmitOneRegister(std::uint8_t opcode, int reg) {
    if (!IsInput(reg))
        return Message(ZUNMessageId::NativeRegisterNumber);
    BeginNativeInstruction(opcode);
    WriteByte(std::uint8_t(reg));
    lastDestination = reg;
    // A push only reads its register, while a pop or a unary operation is noted as both reading
    // and writing it. The range test relies on the unary opcodes being numbered consecutively.
    if (opcode == v2Push)
        NoteOutline(instructionOtherNative, ZUN_NO_REGISTER, reg);
    else if (opcode == v2Pop || (opcode >= v2Negate && opcode <= v2RealNegate))
        NoteOutline(instructionOneRegister, reg, reg);
    return nullptr;
}

const char* ZUNExecutionImageCompiler::EmitTwoRegisters(std::uint8_t opcode, int rd, int rs) {
    if (const char* message = CheckTwoRegisters(rd, rs))
        return message;
    BeginNativeInstruction(opcode);
    const std::uint8_t operands[] = {std::uint8_t(rd), std::uint8_t(rs)};
    WriteBytes(operands, sizeof operands);
    // FoldPrecedingMove later reads these two fields to undo a move, so they must describe the
    // instruction just written.
    lastDestination = rd;
    lastSource = rs;
    // Copies and conversions write rd from rs alone; the operations also read rd.
    if (opcode >= v2Move && opcode < v2ShiftRightLogicalBy)
        NoteOutline(instructionMove, rd, rs);
    else if (opcode > v2RealNegate && opcode < v2Jump)
        NoteOutline(instructionTwoRegister, rd, rd, rs);
    return nullptr;
}

// The comparison opcodes follow v2CompareNotEqual in the order of the compare codes, so adding the
// code selects the instruction; the two numberings must stay in step. rd is the left operand and
// is overwritten, so a value needed later has to be compared through a copy.
const char* ZUNExecutionImageCompiler::EmitCompareEqual(int rd, int rs) {
    return EmitTwoRegisters(std::uint8_t(int(v2CompareNotEqual) + int(compareEqual)), rd, rs);
}

const char* ZUNExecutionImageCompiler::EmitCompareLess(int rd, int rs) {
    return EmitTwoRegisters(std::uint8_t(int(v2CompareNotEqual) + int(compareLess)), rd, rs);
}

const char* ZUNExecutionImageCompiler::EmitCompareGreater(int rd, int rs) {
    return EmitTwoRegisters(std::uint8_t(int(v2CompareNotEqual) + int(compareGreater)), rd, rs);
}

const char* ZUNExecutionImageCompiler::EmitRegisterCount(std::uint8_t opcode, int reg, int count) {
    if (!IsOutput(reg))
        return Message(ZUNMessageId::NativeRegisterNumber);
    // The count is stored as one signed byte, so it must lie between -128 and 127.
    if (!IsByte(count))
        return Message(ZUNMessageId::NativeImmediate8);
    BeginNativeInstruction(opcode);
    const std::uint8_t operands[] = {std::uint8_t(reg), std::uint8_t(count)};
    WriteBytes(operands, sizeof operands);
    lastImmediate = count;
    lastDestination = reg;
    return nullptr;
}

const char* ZUNExecutionImageCompiler::EmitShiftImmediate(std::uint8_t opcode, int rd, int rs,
                                                          int count) {
    if (const char* message = CheckTwoRegisters(rd, rs))
        return message;
    if (!IsByte(count))
        return Message(ZUNMessageId::NativeImmediate8);
    BeginNativeInstruction(opcode);
    const std::uint8_t operands[] = {std::uint8_t(rd), std::uint8_t(rs), std::uint8_t(count)};
    WriteBytes(operands, sizeof operands);
    lastImmediate = count;
    lastDestination = rd;
    lastSource = rs;
    NoteOutline(instructionImmediateOperation, rd, rs);
    return nullptr;
}

// A shift by nothing is a copy, or nothing at all in place.
const char* ZUNExecutionImageCompiler::EmitShiftByCount(std::uint8_t opcode, int rd, int rs,
                                                        int count) {
    // Negative counts are treated like 0.
    if (count > 0)
        return EmitShiftImmediate(opcode, rd, rs, count);
    // The registers are checked even when nothing will be written, so a bad number is refused
    // whatever the count.
    if (const char* message = CheckTwoRegisters(rd, rs))
        return message;
    return rd == rs ? nullptr : EmitMove(rd, rs);
}

const char* ZUNExecutionImageCompiler::EmitShiftRightLogical(int rd, int rs, int count) {
    return EmitShiftByCount(v2ShiftRightLogicalBy, rd, rs, count);
}

const char* ZUNExecutionImageCompiler::EmitShiftRightArithmetic(int rd, int rs, int count) {
    return EmitShiftByCount(v2ShiftRightBy, rd, rs, count);
}

const char* ZUNExecutionImageCompiler::EmitShiftLeft(int rd, int rs, int count) {
    return EmitShiftByCount(v2ShiftLeftBy, rd, rs, count);
}

// Three-operand form: rd and rs take a byte each, followed by a 32-bit immediate. Since rs is
// separate from rd, a preceding move can be folded into it.
const char* ZUNExecutionImageCompiler::EmitImmediateOp(std::uint8_t opcode, int rd, int rs,
                                                       std::int32_t immediate) {
    if (const char* message = CheckTwoRegisters(rd, rs))
        return message;
    BeginNativeInstruction(opcode);
    const std::uint8_t operands[] = {std::uint8_t(rd), std::uint8_t(rs)};
    WriteBytes(operands, sizeof operands);
    WriteInt32(immediate);
    NoteOutline(instructionImmediateOperation, rd, rs);
    lastImmediate = immediate;
    lastSource = rs;
    lastDestination = rd;
    return nullptr;
}

// A move straight before an operation in place is taken back, and the operation reads the
// move's source: move r,s then add r,r,8 becomes add r,s,8.
int ZUNExecutionImageCompiler::FoldPrecedingMove(int rd, int rs) {
    // The operation must overwrite the register the move filled; otherwise that register would
    // still be expected to hold the moved value, and the move could not go.
    if (rd != rs || lastOpcode != v2Move || lastDestination != rs)
        return rs;
    const std::uint32_t length = GetCodeLength();
    // The move is the last instruction, so everything from its start to the end of the code is
    // cut.
    if (std::uint32_t(lastPosition) < length)
        DeleteCode(std::uint32_t(lastPosition), length - std::uint32_t(lastPosition));
    // The remembered instruction no longer exists, so it must not be matched again. lastSource is
    // still the deleted move's source.
    lastOpcode = ZUN_NO_LAST_OPCODE;
    return lastSource;
}

const char* ZUNExecutionImageCompiler::EmitAddImmediate(int rd, int rs, std::int32_t immediate) {
    // This check has to precede the fold, because folding deletes code and a later refusal could
    // not bring the move back.
    if (const char* message = CheckTwoRegisters(rd, rs))
        return message;
    return EmitImmediateOp(v2AddImmediate, rd, FoldPrecedingMove(rd, rs), immediate);
}

const char* ZUNExecutionImageCompiler::EmitMultiplyImmediate(int rd, int rs,
                                                             std::int32_t immediate) {
    if (const char* message = CheckTwoRegisters(rd, rs))
        return message;
    // Folding comes first because it can change rs, on which the choices below depend. After move
    // r,s a multiply of r by 1 loses the move, finds rs is now s, and writes the move again.
    rs = FoldPrecedingMove(rd, rs);
    const int shift = SmallPowerOfTwo(immediate);
    // Multiplying by 8 becomes a left shift by 3. Zero, negative factors and other numbers reach
    // the real multiply at the end.
    if (shift > 0)
        return EmitShiftLeft(rd, rs, shift);
    if (shift == 0)
        return rd == rs ? nullptr : EmitMove(rd, rs);
    return EmitImmediateOp(v2MultiplyImmediate, rd, rs, immediate);
}

// Consecutive stack adjustments become one, unless their sum no longer fits the operand.
std::uint32_t ZUNExecutionImageCompiler::EmitAdjustStack(std::int32_t amount) {
    // The operand starts right after the opcode byte. The field is used only if the last
    // instruction is a stack adjustment.
    const std::uint32_t field = std::uint32_t(lastPosition) + kOpcodeBytes;
    if (lastOpcode == v2AddStack) {
        const std::int64_t sum = std::int64_t(ReadInt32At(field)) + amount;
        // Adjustments of 16 and -8 merge into one of 8. If the sum overflows 32 bits, the earlier
        // instruction stays and a second one follows.
        if (Within(sum, std::numeric_limits<std::int32_t>::min(),
                   std::numeric_limits<std::int32_t>::max())) {
            PatchInt32(field, std::int32_t(sum));
            lastImmediate = std::int32_t(sum);
            // The caller gets the position of the merged operand, which already includes the
            // earlier amount; patching it replaces the whole sum, not just this call's share.
            return field;
        }
    }
    BeginNativeInstruction(v2AddStack);
    const std::uint32_t position = GetCodeLength();
    WriteInt32(amount);
    NoteOutline(instructionOtherNative, ZUN_NO_REGISTER);
    lastImmediate = amount;
    return position;
}

// The opcode and register of a 64-bit move; answers where its value goes.
std::uint32_t ZUNExecutionImageCompiler::BeginMoveImmediate(int rd) {
    BeginNativeInstruction(v2MoveImmediate);
    WriteByte(std::uint8_t(rd));
    return GetCodeLength();
}

// The returned position is that of the eight value bytes, not of the instruction, so the value can
// be replaced later.
std::uint32_t ZUNExecutionImageCompiler::EmitLoadImmediate(int rd, std::int64_t value) {
    const std::uint32_t position = BeginMoveImmediate(rd);
    WriteInt64(value);
    NoteOutline(instructionMoveImmediate, rd);
    return position;
}

std::uint32_t ZUNExecutionImageCompiler::EmitLoadFunctionAddress(int rd, const char16_t* name) {
    const std::uint32_t position = BeginMoveImmediate(rd);
    WriteFunctionAddress(name);
    // The function's address is followed by the code segment word, which forms the upper half of
    // the 64-bit operand.
    WriteInt32(std::int32_t(ZUN_CODE_SEGMENT_WORD));
    NoteOutline(instructionMoveImmediate, rd);
    return position;
}

std::uint32_t ZUNExecutionImageCompiler::EmitLoadClassIndex(int rd, const char16_t* className) {
    const std::uint32_t position = BeginMoveImmediate(rd);
    // The operand is an index into the class table, not an address, and its position is recorded
    // so that it can be found again once the code is written.
    RecordPosition(classPositions, position);
    WriteInt64(std::int64_t(FindClassInfoIndex(className)));
    NoteOutline(instructionMoveImmediate, rd);
    return position;
}

std::uint32_t ZUNExecutionImageCompiler::EmitLoadStringAddress(int rd, const char16_t* text) {
    const std::uint32_t position = BeginMoveImmediate(rd);
    // As with class indexes, the operand is only the number AddConstantText gives the text, and
    // its position goes into a list of its own.
    RecordPosition(nakedConstantPositions, position);
    WriteInt64(std::int64_t(AddConstantText(text)));
    NoteOutline(instructionMoveImmediate, rd);
    return position;
}

// Control leaves straight-line code: the cache is written back and forgotten first.
void ZUNExecutionImageCompiler::BeginLeavingInstruction(std::uint8_t opcode) {
    // Spilling must come before forgetting, or values held only in dirty registers would be lost.
    // Both come before the opcode, because code written after a jump would not run on the way out.
    SpillAllRegisters();
    InvalidateRegisterCache();
    BeginNativeInstruction(opcode);
}

std::uint32_t ZUNExecutionImageCompiler::EmitJump(std::int32_t displacement) {
    BeginLeavingInstruction(v2Jump);
    const std::uint32_t position = GetCodeLength();
    WriteInt32(displacement);
    NoteOutline(instructionBranch, ZUN_NO_REGISTER);
    // With no last opcode, the next instruction cannot be merged with or folded into anything
    // before the jump; it may be reached from elsewhere.
    lastOpcode = ZUN_NO_LAST_OPCODE;
    return position;
}

// Unlike EmitJump, this neither spills nor forgets the cache. Execution may continue on either
// path, so before the call the cache must be in a state that suits both.
std::uint32_t ZUNExecutionImageCompiler::EmitConditionalJump(std::uint8_t opcode, int reg,
                                                             std::int32_t displacement) {
    BeginNativeInstruction(opcode);
    WriteByte(std::uint8_t(reg));
    const std::uint32_t position = GetCodeLength();
    WriteInt32(displacement);
    NoteOutline(instructionBranch, ZUN_NO_REGISTER, reg);
    return position;
}

std::uint32_t ZUNExecutionImageCompiler::EmitJumpIfFalse(int reg, std::int32_t displacement) {
    return EmitConditionalJump(v2JumpWhenClear, reg, displacement);
}

std::uint32_t ZUNExecutionImageCompiler::EmitJumpIfTrue(int reg, std::int32_t displacement) {
    return EmitConditionalJump(v2JumpWhenSet, reg, displacement);
}

const char* ZUNExecutionImageCompiler::EmitLeavingRegister(std::uint8_t opcode, int reg) {
    // The check must come first because BeginLeavingInstruction may already write spill code.
    if (!IsOutput(reg))
        return Message(ZUNMessageId::NativeRegisterNumber);
    BeginLeavingInstruction(opcode);
    WriteByte(std::uint8_t(reg));
    NoteOutline(instructionBranch, ZUN_NO_REGISTER, reg);
    lastOpcode = ZUN_NO_LAST_OPCODE;
    return nullptr;
}

const char* ZUNExecutionImageCompiler::EmitJumpRegister(int reg) {
    return EmitLeavingRegister(v2JumpRegister, reg);
}

const char* ZUNExecutionImageCompiler::EmitCallRegister(int reg) {
    return EmitLeavingRegister(v2CallRegister, reg);
}

// Returns the position of the function address, just behind the opcode.
std::uint32_t ZUNExecutionImageCompiler::EmitCall(const char16_t* functionName) {
    BeginLeavingInstruction(v2Call);
    const std::uint32_t position = GetCodeLength();
    WriteFunctionAddress(functionName);
    NoteOutline(instructionBranch, ZUN_NO_REGISTER);
    lastOpcode = ZUN_NO_LAST_OPCODE;
    return position;
}

// A system call keeps the cached registers valid; only their values go to memory first.
std::uint32_t ZUNExecutionImageCompiler::EmitSyscall(const char16_t* nakedFunctionName) {
    // Without InvalidateRegisterCache, a later load of a cached slot can still be answered from
    // its register; the spill lets the called function find current values in memory.
    SpillAllRegisters();
    BeginNativeInstruction(v2SystemCall);
    const std::uint32_t position = GetCodeLength();
    WriteNakedFunctionName(nakedFunctionName);
    NoteOutline(instructionBranch, ZUN_NO_REGISTER);
    lastOpcode = ZUN_NO_LAST_OPCODE;
    return position;
}

// By this point EmitNakedFunctionReturn has popped the caller's frame pointer, so a slot still
// dirty here would be spilled relative to the wrong frame. That is why LeaveNakedScope must drop
// the locals' slots from the cache beforehand.
void ZUNExecutionImageCompiler::EmitReturn() {
    BeginLeavingInstruction(v2Return);
    NoteOutline(instructionBranch, ZUN_NO_REGISTER);
    lastOpcode = ZUN_NO_LAST_OPCODE;
}
