// The execution image under construction: writes instructions and operands into the code
// buffer while recording every position the linker rewrites, keeps frame slots of native
// code in a small register cache, and deletes code with the recorded positions moved along.
//
// Constant texts are found through a hash table and numbered as they come; FinishCode puts
// them in name order and makes the image's "conststr" map and constant-string table from
// them (the linker reads them from there). Positions written since the
// code last grew by other means (a link) are journalled in code order, so that deleting code
// inside the statement being optimised touches only what that statement recorded.
#pragma once

#include "script/compiler/ZUNConstantTextTable.h"
#include "script/runtime/program/ZUNExecutionImage.h"
#include "script/runtime/program/ZUNExecutionReverseAssembler.h"
#include "script/runtime/program/ZUNInstructionSet.h"
#include "script/runtime/program/ZUNTypeInfo.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// One register of the frame-slot cache; entry i stands for native register i.
struct ZUNRegisterCacheEntry {
    std::uint8_t valid = 0;
    // No longer mirrors memory but still in use.
    std::uint8_t stale = 0;
    // Holds a value not yet written to its slot.
    std::uint8_t dirty = 0;
    std::int32_t lockCount = 0;
    // 0 = most recently used.
    std::int32_t age = 0;
    // The bp displacement of the 64-bit slot it mirrors.
    std::int32_t frameSlot = 0;
};

constexpr unsigned ZUN_REGISTER_CACHE_SIZE = 8;
using ZUNRegisterCacheState = std::array<ZUNRegisterCacheEntry, ZUN_REGISTER_CACHE_SIZE>;
// AllocateCacheRegister and FindCachedSlot when no entry serves.
constexpr int ZUN_NO_CACHE_ENTRY = -1;
// lastOpcode when no native instruction is on record.
constexpr std::int32_t ZUN_NO_LAST_OPCODE = -1;

// GetAddressingMode: which of the four register forms an access takes.
enum ZUNAddressingMode : int {
    addressBase = 0,
    addressBaseDisplacement = 1,
    addressIndexed = 2,
    addressIndexedDisplacement = 3,
};

// What EmitLoadStore and EmitFrameLoadStore are asked to write. For the frame forms, mode
// is 0 without and 1 with an index register.
struct ZUNLoadStoreRequest {
    std::uint8_t isStore = 0;
    std::int32_t mode = 0;
    std::int32_t width = 0;
    // A load through the frame cache may answer another register here.
    std::int32_t* dataRegister = nullptr;
    std::int32_t base = 0;
    std::int32_t displacement = 0;
    std::int32_t index = 0;
    std::int32_t scaleExponent = 0;
    // Frame forms: bypass the register cache.
    std::uint8_t noCache = 0;
};

class ZUNExecutionOptimizer;

class ZUNExecutionImageCompiler : public ZUNExecutionImage {
public:
    ZUNExecutionImageCompiler();
    ~ZUNExecutionImageCompiler() override;

    QOR_DECLARE_CLASS(ZUNExecutionImageCompiler, ZUNExecutionImage)

    // The image's Clear, the texts and journal with it; the register cache stays.
    void Clear() override;

    // Code buffer and operands; everything appends at the end of the code.
    void WriteByte(std::uint8_t byte);
    void WriteBytes(const void* bytes, std::size_t count);
    void WriteInt32(std::int32_t value);
    void WriteInt64(std::int64_t value);
    void BeginInstruction(std::uint8_t opcode);
    void BeginNativeInstruction(std::uint8_t opcode);
    // The table form: the marker, then the text's index in name order now.
    void WriteStringOperand(std::u16string_view text);
    void WriteClassIndex(std::uint32_t classIndex);
    void WriteNativeFunctionName(const char16_t* name);
    void WriteNakedFunctionName(const char16_t* name);
    // A zero word that the linker fills with the function's code address.
    void WriteFunctionAddress(const char16_t* name);
    // Appends the text (a null text: only its terminator) to the naked constant data on an
    // even offset; answers its script address.
    std::uint64_t AddConstantText(const char16_t* text);
    // Makes the buffer the image's code (with the decoder's zero padding behind it) and the
    // texts the image's "conststr" map and constant-string table. Writing may go on after.
    void FinishCode();
    // Bytes of code written so far.
    std::uint32_t GetCodeLength() const { return std::uint32_t(std::max(codeBuffer.size, 0)); }

    static Vintre2Width GetWidthCode(ZUNObjectType type) { return NativeWidthOfType(type); }
    static ZUNAddressingMode GetAddressingMode(bool hasIndexRegister, std::int32_t displacement);

    // A position of code that names something in a list or under a name in a map, for the
    // writers of later statements; DeleteCode keeps it with its code.
    void RecordPosition(ZUNPositionList& list, std::uint32_t position);
    void RecordPosition(ZUNPositionMap& map, const char16_t* name, std::uint32_t position);

    // The frame-slot cache.
    int FindCachedSlot(std::int32_t slot) const;
    int AllocateCacheRegister(std::int32_t slot);
    void TouchCacheRegister(int entry);
    void LockCacheRegister(int reg);
    void UnlockCacheRegister(int reg);
    void SpillRegister(int entry);
    void SpillAllRegisters();
    void InvalidateRegisterCache();
    void InvalidateRegisterRange(std::int32_t low, std::int32_t high);
    void DiscardRegisterCache();
    void FlushRegisterCache();
    void SaveRegisterCache(ZUNRegisterCacheState* state) const { *state = registerCache; }
    void RestoreRegisterCache(const ZUNRegisterCacheState& state) { registerCache = state; }
    static bool AnyRegisterDirty(const ZUNRegisterCacheState& state);

    // Native instruction encoders (ZUNNativeEncoders.cpp). The checking ones answer null or
    // a message and write nothing when they answer a message; those answering a position
    // give the code position of the operand that a patch or relocation addresses.
    const char* EmitLoadStore(const ZUNLoadStoreRequest& request);
    const char* EmitFrameLoadStore(const ZUNLoadStoreRequest& request);
    const char* EmitLoadFromValue(std::int32_t* dataRegister, const ZUNTypeInfo& value,
                                  bool keepReference, std::int32_t extraDisplacement) {
        return EmitValueAccess(false, dataRegister, value, keepReference, extraDisplacement);
    }
    const char* EmitStoreToValue(std::int32_t* dataRegister, const ZUNTypeInfo& value,
                                 bool keepReference, std::int32_t extraDisplacement) {
        return EmitValueAccess(true, dataRegister, value, keepReference, extraDisplacement);
    }
    // Through the value's address, or through the address its register holds.
    const char* EmitValueAccess(bool store, std::int32_t* dataRegister, const ZUNTypeInfo& value,
                                bool keepReference, std::int32_t extraDisplacement);
    const char* EmitOneRegister(std::uint8_t opcode, int reg);
    const char* EmitPush(int reg) { return EmitOneRegister(v2Push, reg); }
    const char* EmitPop(int reg) { return EmitOneRegister(v2Pop, reg); }
    const char* EmitTwoRegisters(std::uint8_t opcode, int destination, int source);
    const char* EmitMove(int rd, int rs) { return EmitTwoRegisters(v2Move, rd, rs); }
    const char* EmitConvertRealToInteger(int rd, int rs) {
        return EmitTwoRegisters(v2ConvertToInteger, rd, rs);
    }
    const char* EmitConvertIntegerToReal(int rd, int rs) {
        return EmitTwoRegisters(v2ConvertToReal, rd, rs);
    }
    const char* EmitAdd(int rd, int rs) { return EmitTwoRegisters(v2Add, rd, rs); }
    const char* EmitAnd(int rd, int rs) { return EmitTwoRegisters(v2And, rd, rs); }
    const char* EmitXor(int rd, int rs) { return EmitTwoRegisters(v2Xor, rd, rs); }
    const char* EmitCompareNotEqual(int rd, int rs) {
        return EmitTwoRegisters(v2CompareNotEqual, rd, rs);
    }
    const char* EmitCompareEqual(int rd, int rs);
    const char* EmitCompareLess(int rd, int rs);
    const char* EmitCompareGreater(int rd, int rs);
    const char* EmitRegisterCount(std::uint8_t opcode, int reg, int count);
    const char* EmitPushRange(int reg, int count) {
        return EmitRegisterCount(v2PushRange, reg, count);
    }
    const char* EmitPopRange(int reg, int count) {
        return EmitRegisterCount(v2PopRange, reg, count);
    }
    const char* EmitShiftImmediate(std::uint8_t opcode, int rd, int rs, int count);
    const char* EmitShiftRightLogical(int rd, int rs, int count);
    const char* EmitShiftRightArithmetic(int rd, int rs, int count);
    const char* EmitShiftLeft(int rd, int rs, int count);
    const char* EmitImmediateOp(std::uint8_t opcode, int rd, int rs, std::int32_t immediate);
    const char* EmitAddImmediate(int rd, int rs, std::int32_t immediate);
    const char* EmitMultiplyImmediate(int rd, int rs, std::int32_t immediate);
    std::uint32_t EmitAdjustStack(std::int32_t amount);
    std::uint32_t EmitLoadImmediate(int rd, std::int64_t value);
    std::uint32_t EmitLoadRealImmediate(int rd, std::int64_t bits) {
        return EmitLoadImmediate(rd, bits);
    }
    std::uint32_t EmitLoadFunctionAddress(int rd, const char16_t* name);
    std::uint32_t EmitLoadClassIndex(int rd, const char16_t* className);
    std::uint32_t EmitLoadStringAddress(int rd, const char16_t* text);
    std::uint32_t EmitJump(std::int32_t displacement);
    std::uint32_t EmitJumpIfFalse(int reg, std::int32_t displacement);
    std::uint32_t EmitJumpIfTrue(int reg, std::int32_t displacement);
    const char* EmitJumpRegister(int reg);
    std::uint32_t EmitCall(const char16_t* functionName);
    const char* EmitCallRegister(int reg);
    std::uint32_t EmitSyscall(const char16_t* nakedFunctionName);
    void EmitReturn();
    // The 32-bit operand at a code position, read and rewritten in place.
    std::int32_t ReadInt32At(std::uint32_t position) const;
    void PatchInt32(std::uint32_t position, std::int32_t value);

    // Removes the recorded positions inside [position, position + count) and moves the code
    // and the positions behind it down by count.
    void DeleteCode(std::uint32_t position, std::uint32_t count);
    // Bytes to delete at once: [position, position + count), and how many bytes the cuts
    // before it delete (CutCode fills it).
    struct CodeCut {
        std::uint32_t position;
        std::uint32_t count;
        std::uint32_t removedBefore;
    };
    // DeleteCode of every cut in one walk over the recorded positions and the bytes. The cuts
    // are put in code order; they must not overlap and must lie inside the code.
    void CutCode(std::vector<CodeCut>& cuts);
    // Where a position lands once the cuts (in order, their removedBefore filled) are made: a
    // position inside a cut lands where the cut was; *dropped says whether it was inside.
    static std::uint32_t PositionAfterCuts(const std::vector<CodeCut>& cuts, std::uint32_t p,
                                           bool* dropped);
    // Moves every recorded position at or after `position` by delta, and the bytes with
    // them (a gap opened by a positive delta holds zero bytes).
    void ShiftCode(std::uint32_t position, std::int64_t delta);
    // Peephole optimiser (ZUNExecutionOptimizer.cpp): rewrites the native code of
    // [optimizeStart, code length), registers from firstFreeRegister below
    // endOfFreeRegisters holding nothing after it; then optimizeStart = optimizeEnd = 0.
    // Null. With optimizerEnabled clear (tests compare both) the code stays as written.
    const char* OptimizeCode(int firstFreeRegister, int endOfFreeRegisters);
    bool optimizerEnabled = true;
    // While the optimiser is on: the outline of each native instruction the encoders wrote
    // since the last OptimizeCode, in code order, as decoding it would give, so that the
    // optimiser decodes none of them again. Instructions written by other means have none;
    // a change of the code's positions drops those at and after it.
    const std::vector<ZUNInstructionOutline>& GetWrittenOutlines() const {
        return writtenOutlines_;
    }
    // Hands the outlines over in exchange for `outlines`' storage, which is cleared.
    void TakeWrittenOutlines(std::vector<ZUNInstructionOutline>& outlines) {
        outlines.swap(writtenOutlines_);
        writtenOutlines_.clear();
    }

    std::int32_t lastPosition = 0;
    std::int32_t lastOpcode = ZUN_NO_LAST_OPCODE;
    std::int32_t lastDestination = 0;
    std::int32_t lastSource = 0;
    std::int32_t lastImmediate = 0;
    ZUNRegisterCacheState registerCache{};
    std::int32_t optimizeStart = 0;
    std::int32_t optimizeEnd = 0;

private:
    struct JournalEntry {
        std::uint32_t position;
        ZUNPositionList* list;
    };

public:
    // What happens to a recorded position p: inside [dropStart, dropEnd) it goes; at or
    // after shiftFrom it moves by delta. With cuts set, the cuts (in order, dropStart the
    // first one's position) say instead.
    struct PositionChange {
        std::uint32_t dropStart;
        std::uint32_t dropEnd;
        std::uint32_t shiftFrom;
        std::int64_t delta;
        const std::vector<CodeCut>* cuts = nullptr;
        std::uint32_t Lowest() const { return dropStart < shiftFrom ? dropStart : shiftFrom; }
        bool Drops(std::uint32_t p) const {
            if (cuts) {
                bool dropped = false;
                PositionAfterCuts(*cuts, p, &dropped);
                return dropped;
            }
            return p >= dropStart && p < dropEnd;
        }
        std::uint32_t Moved(std::uint32_t p) const {
            if (cuts) {
                bool dropped = false;
                return PositionAfterCuts(*cuts, p, &dropped);
            }
            return p >= shiftFrom ? std::uint32_t(std::int64_t(p) + delta) : p;
        }
        // Where p lands: a dropped position where its bytes were.
        std::uint32_t Landing(std::uint32_t p) const {
            if (cuts) {
                bool dropped = false;
                return PositionAfterCuts(*cuts, p, &dropped);
            }
            return Drops(p) ? dropStart : Moved(p);
        }
    };

private:
    // A string operand's index word and its text's number in texts_.
    using TextUse = ZUNConstantTextTable::Use;

    // The code buffer, ready to be appended to: the decoder's padding is written over.
    ZUNBuffer& Bytes() {
        codePadding = 0;
        return codeBuffer;
    }
    void WritePlainFrameAccess(bool store, int width, int exponent, int index, int reg,
                               std::int32_t displacement);
    bool AccessThroughCache(const ZUNLoadStoreRequest& request);
    const char* EmitShiftByCount(std::uint8_t opcode, int rd, int rs, int count);
    int FoldPrecedingMove(int rd, int rs);
    std::uint32_t BeginMoveImmediate(int rd);
    void BeginLeavingInstruction(std::uint8_t opcode);
    std::uint32_t EmitConditionalJump(std::uint8_t opcode, int reg, std::int32_t displacement);
    const char* EmitLeavingRegister(std::uint8_t opcode, int reg);
    // The code's length is the one we last left it at unless others wrote or cut it.
    // Positions written by others (a link appends to the code) were not journalled: the
    // journal covers only what comes after them.
    void NoteCodeGrowth() {
        const std::uint32_t length = GetCodeLength();
        if (length != knownLength_) [[unlikely]]
            NoteChangeByOthers(length);
    }
    [[gnu::noinline]] void NoteChangeByOthers(std::uint32_t length);
    // The outline of the native instruction just written from lastPosition. Checked here so
    // that writing with the optimiser off costs no call.
    void NoteOutline(std::int32_t kind, std::int32_t written, std::int32_t read1 = ZUN_NO_REGISTER,
                     std::int32_t read2 = ZUN_NO_REGISTER, std::int32_t read3 = ZUN_NO_REGISTER) {
        if (optimizerEnabled)
            RecordOutline(kind, written, read1, read2, read3);
    }
    // Instructions are written one after another; one written over an earlier one (a fold)
    // drops the outlines it reaches.
    void RecordOutline(std::int32_t kind, std::int32_t written, std::int32_t read1,
                       std::int32_t read2, std::int32_t read3) {
        const std::uint32_t address = std::uint32_t(lastPosition);
        if (!writtenOutlines_.empty() &&
            writtenOutlines_.back().address + writtenOutlines_.back().length > address)
            [[unlikely]] DropOutlinesFrom(address);
        writtenOutlines_.push_back({0, kind, GetCodeLength() - address, read1, read2, read3,
                                    written, address, std::uint8_t(lastOpcode)});
    }
    // Forgets the outlines of instructions that reach `position` or beyond.
    void DropOutlinesFrom(std::uint32_t position) {
        while (!writtenOutlines_.empty() &&
               writtenOutlines_.back().address + writtenOutlines_.back().length > position)
            writtenOutlines_.pop_back();
    }
    void NoteMemoryOutline(bool store, int base, int index, int data);
    void Journal(ZUNPositionList& list, std::uint32_t position);
    std::uint32_t TextNumber(std::u16string_view text);
    void LoadTextsFromImage();
    void StoreTextsInImage();
    void ClearTexts();
    void ChangePositions(const PositionChange& change);
    void ChangeRecentPositions(const PositionChange& change);
    void ChangeAllPositions(const PositionChange& change);
    void ChangeTextUses(std::size_t first, const PositionChange& change);
    void MoveBytes(std::uint32_t length, std::uint32_t position, std::int64_t delta);
    // The code's address and length as its buffer now holds them, ours.
    void NoteCodeResized() {
        code = codeBuffer.size > 0 ? codeBuffer.data : nullptr;
        codeSize = GetCodeLength();
        knownLength_ = codeSize;
    }
    template <class Visit> void ForEachPlainList(Visit visit);
    std::array<ZUNPositionMap*, 6> NamedMaps();

    // Texts with their Strings; while live they (and textUses_) stand for the image's map and
    // table, which FinishCode makes from them.
    ZUNConstantTextTable texts_;
    std::vector<TextUse>& textUses_ = texts_.Uses();
    bool textsLive_ = false;
    // Map positions recorded at or after journalFloor_, in code order.
    std::vector<JournalEntry> journal_;
    std::uint32_t journalFloor_ = 0;
    // One past the highest position recorded here (in a list, a text use or the journal), or
    // more: a change at or after it meets no recorded position. 0 while none is.
    std::uint32_t recordedEnd_ = 0;
    void NoteRecorded(std::uint32_t position) {
        recordedEnd_ = std::max(recordedEnd_, position + 1);
    }
    void FindRecordedEnd();
    // The lists a change below the journal's end touches, its storage reused.
    std::vector<ZUNPositionList*> touched_;
    // The name of the last named position recorded (RecordPosition), its storage reused.
    std::u16string recordKey_;
    // The code length after the last write of ours; another length means the code grew
    // by other means.
    std::uint32_t knownLength_ = 0;
    // Kept from one OptimizeCode to the next, so a statement's records reuse their storage.
    std::unique_ptr<ZUNExecutionOptimizer> optimizer_;
    std::vector<ZUNInstructionOutline> writtenOutlines_;
};
