// The peephole optimiser and the image compiler's entry to it.
#include "script/compiler/ZUNExecutionOptimizer.h"

#include "script/compiler/ZUNExecutionImageCompiler.h"
#include "script/runtime/program/ZUNInstructionSet.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

namespace {

// Where the destination register byte of a retargetable instruction lies.
unsigned DestinationByte(std::uint8_t opcode) {
    switch (opcode) {
    case v2Load:
    case v2LoadDisplaced:
    case v2LoadFrame:
        return 2;
    case v2LoadIndexed:
    case v2LoadIndexedDisplaced:
    case v2LoadFrameIndexed:
        return 3;
    default: // moves, conversions, shifts, add, mul, move of an immediate
        return 1;
    }
}

// The mode byte of the register forms 0x80-0x87: base register in bits 3-6, bit 7 the high
// bit of the scale exponent; the index byte: register in bits 0-6, bit 7 the low bit.
constexpr std::uint8_t kBaseShift = 3;
constexpr std::uint8_t kBaseMask = 0x78;
constexpr std::uint8_t kWidthMask = 0x07;
constexpr std::uint8_t kScaleBit = 0x80;
constexpr std::uint8_t kIndexMask = 0x7F;
// The register forms that carry an index byte, and how much lower their plain forms are.
constexpr std::uint8_t kIndexedBit = 0x02;
constexpr std::uint8_t kIndexByteAt = 2;
constexpr int kLastBaseRegister = 15;

bool IsRegisterAccess(std::uint8_t opcode) {
    return opcode >= v2Load && opcode <= v2StoreIndexedDisplaced;
}

int BaseOf(std::uint8_t mode) {
    return (mode & kBaseMask) >> kBaseShift;
}

// The first record of the ordered list whose target is not below the position.
template <class Targets> auto FindTarget(Targets& targets, std::uint32_t position) {
    return std::lower_bound(
        targets.begin(), targets.end(), position,
        [](const auto& record, std::uint32_t value) { return record.target < value; });
}

// The outline decoding gives a load or store (the register and frame forms) from its bytes
// as they are now.
void ReadAccess(ZUNInstructionOutline& outline, const std::uint8_t* code) {
    const std::uint8_t opcode = code[0];
    const bool frame = opcode >= v2LoadFrame;
    const bool store = frame ? opcode >= v2StoreFrame : opcode >= v2Store;
    const bool indexed = frame ? (opcode & 1) != 0 : (opcode & kIndexedBit) != 0;
    const int base = frame ? v2FramePointer : BaseOf(code[1]);
    const int index =
        !indexed ? ZUN_NO_REGISTER : frame ? code[kIndexByteAt] : code[kIndexByteAt] & kIndexMask;
    const int moved = code[indexed ? 3 : 2];
    outline.flags = 0;
    outline.kind = store ? instructionStore : instructionLoad;
    outline.length = GetNativeInstructionLength(opcode);
    outline.written = store ? ZUN_NO_REGISTER : moved;
    outline.read1 = base;
    outline.read2 = store && !indexed ? moved : index;
    outline.read3 = store && indexed ? moved : ZUN_NO_REGISTER;
    outline.opcode = opcode;
}

bool IsCopy(const ZUNInstructionOutline& instruction) {
    return instruction.kind == instructionMove && instruction.opcode == v2Move;
}

// A single pop also reads and writes sp, which its record does not name.
bool Reads(const ZUNInstructionOutline& instruction, int reg) {
    return instruction.read1 == reg || instruction.read2 == reg || instruction.read3 == reg ||
           (reg == v2StackPointer && instruction.opcode == v2Pop);
}

bool Writes(const ZUNInstructionOutline& instruction, int reg) {
    return instruction.written == reg || (reg == v2StackPointer && instruction.opcode == v2Pop);
}

bool IsMovable(const ZUNInstructionOutline& instruction) {
    const int kind = instruction.kind;
    if (kind != instructionLoad && kind != instructionMoveImmediate && kind != instructionMove &&
        kind != instructionImmediateOperation)
        return false;
    return !Reads(instruction, instruction.written);
}

// A single pop is never deleted: its stack move is a use of its own. No rewrite makes an
// instruction of another kind.
bool MayRewrite(const ZUNInstructionOutline& instruction) {
    return instruction.kind != instructionStore && instruction.kind < instructionBranch &&
           instruction.written != ZUN_NO_REGISTER && instruction.opcode != v2Pop;
}

// A relative jump: the position of its displacement field, 0 for any other instruction.
// Jumps end with their displacement, counted from the end of the instruction.
std::uint32_t JumpField(const ZUNInstructionOutline& instruction) {
    constexpr std::uint32_t kJumpLength = 5, kConditionalJumpLength = 6;
    const std::uint8_t opcode = instruction.opcode;
    const bool jump = (opcode == opJump || opcode == v2Jump) && instruction.length == kJumpLength;
    const bool conditional =
        (opcode == opConditionalJump || opcode == v2JumpWhenClear || opcode == v2JumpWhenSet) &&
        instruction.length == kConditionalJumpLength;
    return jump || conditional ? instruction.address + instruction.length - 4 : 0;
}

} // namespace

std::uint8_t* ZUNExecutionOptimizer::Code(std::uint32_t position) const {
    return compiler_->codeBuffer.data + position;
}

void ZUNExecutionOptimizer::Initialize(std::uint32_t rangeStart, std::uint32_t rangeEnd,
                                       int firstFree, int endOfFree) {
    TakeOutlines(rangeStart, rangeEnd, firstFree, endOfFree);
    Prepare();
}

void ZUNExecutionOptimizer::SetRange(std::uint32_t rangeStart, std::uint32_t rangeEnd,
                                     int firstFree, int endOfFree) {
    rangeStart_ = rangeStart;
    rangeEnd_ = std::min(rangeEnd, compiler_->GetCodeLength());
    firstFree_ = firstFree;
    endOfFree_ = endOfFree;
    edited_ = false;
}

void ZUNExecutionOptimizer::TakeOutlines(std::uint32_t rangeStart, std::uint32_t rangeEnd,
                                         int firstFree, int endOfFree) {
    SetRange(rangeStart, rangeEnd, firstFree, endOfFree);
    jumpTargets_.clear();
    cuts_.clear();
    stableFrom_ = std::numeric_limits<std::size_t>::max();
    startFrom_ = 0;
    // The encoders' outlines stand for decoding wherever one starts at the instruction.
    compiler_->TakeWrittenOutlines(written_);
}

// The first outline of an instruction in the range.
ZUNExecutionOptimizer::Outlines::const_iterator
ZUNExecutionOptimizer::FirstOutline(const Outlines& outlines) const {
    // Mostly the outlines start with the range.
    return outlines.empty() || outlines.front().address >= rangeStart_
               ? outlines.cbegin()
               : std::lower_bound(outlines.cbegin(), outlines.cend(), rangeStart_,
                                  [](const ZUNInstructionOutline& record, std::uint32_t p) {
                                      return record.address < p;
                                  });
}

void ZUNExecutionOptimizer::Prepare() {
    const auto first = FirstOutline(written_);
    if (CoversRange(first)) {
        // The usual statement: every instruction was written by the encoders.
        written_.erase(written_.begin(), first);
        instructions_.swap(written_);
    } else {
        ReadRange(first);
    }
    bool mayRewrite = false;
    for (const ZUNInstructionOutline& instruction : instructions_) {
        mayRewrite = mayRewrite || MayRewrite(instruction);
        // Only branches and object instructions can be relative jumps.
        if (instruction.kind >= instructionBranch && instruction.kind != instructionOtherNative)
            NoteJump(instruction);
    }
    // Nothing to do when no instruction writes a register another could read (object code).
    if (!mayRewrite)
        stableFrom_ = 0;
    // Without jump targets nothing lands anywhere and the list stays empty.
    landings_.clear();
    if (!jumpTargets_.empty()) {
        landings_.resize(instructions_.size());
        for (std::size_t i = 0; i < instructions_.size(); ++i)
            landings_[i] = IsJumpTarget(instructions_[i].address);
    }
    if (reaches_.size() < instructions_.size()) [[unlikely]]
        GrowReaches();
}

// Hands `visit` each of the outlines from `first` on that stands where the instruction
// before it ends; false as soon as one does not or `visit` refuses it, and when the last does
// not end the range.
template <class Visit>
[[gnu::always_inline]] inline bool
ZUNExecutionOptimizer::VisitCovering(const Outlines& outlines, Outlines::const_iterator first,
                                     Visit visit) const {
    const std::uint8_t* const code = Code(0);
    const std::uint32_t end = rangeEnd_;
    std::uint32_t position = rangeStart_;
    // A record that runs past the end leaves the position past it for good (positions only
    // grow): the last test catches it without a test of each length.
    for (auto record = first, last = outlines.cend(); record != last; ++record) {
        if (record->address != position || position >= end || record->opcode != code[position] ||
            !visit(*record))
            return false;
        position += record->length;
    }
    return position == end;
}

// Whether the outlines from `first` on are those of the range's instructions, one after
// another to its end.
bool ZUNExecutionOptimizer::CoversRange(Outlines::const_iterator first) const {
    return VisitCovering(written_, first, [](const ZUNInstructionOutline&) { return true; });
}

// The range's instructions from the outlines that start exactly at one, the rest decoded.
void ZUNExecutionOptimizer::ReadRange(Outlines::const_iterator next) {
    instructions_.clear();
    // Room for the usual statement at once: native instructions are mostly 3 to 8 bytes.
    constexpr std::uint32_t kTypicalLength = 4;
    instructions_.reserve((rangeEnd_ - std::min(rangeStart_, rangeEnd_)) / kTypicalLength + 1);
    for (std::uint32_t position = rangeStart_; position < rangeEnd_;) {
        const std::uint32_t at = position;
        while (next != written_.end() && next->address < at)
            ++next;
        if (next != written_.end() && next->address == at && next->length <= rangeEnd_ - at &&
            next->opcode == *Code(at))
            instructions_.push_back(*next);
        else
            decoder_.DecodeOutline(&instructions_.emplace_back(), Code(at), rangeEnd_ - at, at);
        position += instructions_.back().length;
    }
}

void ZUNExecutionOptimizer::NoteJump(const ZUNInstructionOutline& instruction) {
    const std::uint32_t field = JumpField(instruction);
    if (field == 0)
        return;
    const std::int64_t target =
        std::int64_t(instruction.address) + instruction.length + compiler_->ReadInt32At(field);
    if (target < 0 || target > std::numeric_limits<std::uint32_t>::max())
        return;
    const auto at = FindTarget(jumpTargets_, std::uint32_t(target));
    if (at != jumpTargets_.end() && at->target == std::uint32_t(target))
        at->displacements.push_back(field);
    else
        jumpTargets_.insert(at, {std::uint32_t(target), {field}});
}

bool ZUNExecutionOptimizer::IsJumpTarget(std::uint32_t position) const {
    const auto at = FindTarget(jumpTargets_, position);
    return at != jumpTargets_.end() && at->target == position;
}

// [zp + r*1 (+d)] with r known to hold a low register's value becomes [low (+d)]: the
// plain form, one byte shorter.
void ZUNExecutionOptimizer::CompactIndexedAccess(std::size_t j, int base) {
    CutDeleted();
    const std::uint32_t position = instructions_[j].address;
    std::uint8_t* code = Code(position);
    code[0] = std::uint8_t(code[0] - kIndexedBit);
    code[1] = std::uint8_t((code[1] & kWidthMask) | (base << kBaseShift));
    DeleteBytes(position + kIndexByteAt, 1);
}

// The instruction leaves the list now and its bytes with the next CutDeleted. A jump that
// lands on it (or inside it) lands on the instruction after it from now on.
void ZUNExecutionOptimizer::DeleteInstruction(std::size_t i) {
    const ZUNInstructionOutline& instruction = instructions_[i];
    // Without jump targets at the start nothing lands anywhere.
    if (!landings_.empty()) {
        bool lands = landings_[i] != 0;
        if (!lands) {
            const auto at = FindTarget(jumpTargets_, instruction.address);
            lands =
                at != jumpTargets_.end() && at->target < instruction.address + instruction.length;
        }
        if (lands && i + 1 < landings_.size())
            landings_[i + 1] = 1;
        landings_.erase(landings_.begin() + std::ptrdiff_t(i));
    }
    cuts_.push_back({instruction.address, instruction.length, 0});
    instructions_.erase(instructions_.begin() + std::ptrdiff_t(i));
    edited_ = true;
    ++mutations_;
}

void ZUNExecutionOptimizer::CutDeleted() {
    if (cuts_.empty())
        return;
    compiler_->CutCode(cuts_);
    bool dropped = false;
    const auto after = [&](std::uint32_t p) {
        return ZUNExecutionImageCompiler::PositionAfterCuts(cuts_, p, &dropped);
    };
    // The instructions and the cuts are both in code order, and no instruction is cut.
    std::size_t passed = 0;
    std::uint32_t removed = 0;
    for (ZUNInstructionOutline& instruction : instructions_) {
        while (passed < cuts_.size() && cuts_[passed].position < instruction.address)
            removed += cuts_[passed++].count;
        instruction.address -= removed;
    }
    // Past the last cut the end moves down by all of them (CutCode filled removedBefore).
    const ZUNExecutionImageCompiler::CodeCut& last = cuts_.back();
    rangeEnd_ = rangeEnd_ >= last.position + last.count
                    ? rangeEnd_ - last.removedBefore - last.count
                    : after(rangeEnd_);
    // Targets keep their order; those that meet merge, those no jump reaches go.
    std::size_t kept = 0;
    for (std::size_t k = 0; k < jumpTargets_.size(); ++k) {
        JumpTarget& record = jumpTargets_[k];
        record.target = after(record.target);
        std::vector<std::uint32_t>& fields = record.displacements;
        std::size_t field = 0;
        for (std::uint32_t p : fields) {
            const std::uint32_t moved = after(p);
            if (!dropped)
                fields[field++] = moved;
        }
        fields.resize(field);
        if (fields.empty())
            continue;
        if (kept > 0 && jumpTargets_[kept - 1].target == record.target) {
            std::vector<std::uint32_t>& into = jumpTargets_[kept - 1].displacements;
            into.insert(into.end(), fields.begin(), fields.end());
            continue;
        }
        if (kept != k)
            jumpTargets_[kept] = std::move(record);
        ++kept;
    }
    jumpTargets_.resize(kept);
    cuts_.clear();
}

// Displacement fields and instructions inside the bytes go, those behind move down; the
// image compiler moves what it records.
void ZUNExecutionOptimizer::DeleteBytes(std::uint32_t position, std::uint32_t count) {
    const std::uint32_t end = position + count;
    for (JumpTarget& record : jumpTargets_) {
        std::vector<std::uint32_t>& fields = record.displacements;
        fields.erase(std::remove_if(fields.begin(), fields.end(),
                                    [&](std::uint32_t p) { return p >= position && p < end; }),
                     fields.end());
        for (std::uint32_t& field : fields)
            if (field >= end)
                field -= count;
    }
    MoveTargets(position, count);
    std::size_t kept = 0;
    for (std::size_t k = 0; k < instructions_.size(); ++k) {
        ZUNInstructionOutline& instruction = instructions_[k];
        if (instruction.address >= position && instruction.address < end)
            continue;
        if (instruction.address >= end)
            instruction.address -= count;
        if (kept != k) {
            instructions_[kept] = std::move(instruction);
            if (!landings_.empty())
                landings_[kept] = landings_[k];
        }
        ++kept;
    }
    instructions_.resize(kept);
    if (!landings_.empty())
        landings_.resize(kept);
    rangeEnd_ -= std::min(count, rangeEnd_ - std::min(rangeEnd_, position));
    compiler_->DeleteCode(position, count);
    edited_ = true;
    ++mutations_;
}

// Targets inside the bytes move to where they were, later ones down; records that meet are
// merged, and records no jump reaches any more are dropped. The order stays.
void ZUNExecutionOptimizer::MoveTargets(std::uint32_t position, std::uint32_t count) {
    std::size_t kept = 0;
    for (std::size_t k = 0; k < jumpTargets_.size(); ++k) {
        JumpTarget& record = jumpTargets_[k];
        if (record.target >= position)
            record.target = record.target < position + count ? position : record.target - count;
        if (record.displacements.empty())
            continue;
        if (kept > 0 && jumpTargets_[kept - 1].target == record.target) {
            std::vector<std::uint32_t>& into = jumpTargets_[kept - 1].displacements;
            into.insert(into.end(), record.displacements.begin(), record.displacements.end());
            continue;
        }
        if (kept != k)
            jumpTargets_[kept] = std::move(record);
        ++kept;
    }
    jumpTargets_.resize(kept);
}

// The rewrites, over the optimiser's list or a statement's compact form (the List, Size,
// Lands, Reaches, Code, DeleteInstruction and CompactIndexedAccess of `S`, and its fields
// named as the optimiser's).
template <class S> class ZUNOptimizerPasses {
public:
    using Rewrite = ZUNExecutionOptimizer::Rewrite;
    using Uses = ZUNExecutionOptimizer::Uses;
    static constexpr std::size_t kEverything = ZUNExecutionOptimizer::kEverything;

    // An instruction's rewrite depends only on it and the instructions after it. Those the
    // last pass looked at after its last change are known to stay as they are, so a pass
    // that has changed nothing before it reaches them ends there. Nor does a pass look again
    // at the instructions before the first that a later change of the last pass may have
    // given a rewrite: one that stays after its own rewrite, or one whose last look found
    // nothing and reached a change that touched its registers (a change never reaches
    // back, so none before it).
    [[gnu::always_inline]] static int Pass(S& s) {
        int changes = 0;
        bool changedCode = false;
        std::size_t stableFrom = 0;
        std::size_t dirtyFrom = kEverything;
        for (std::size_t i = s.startFrom_; i < s.Size();) {
            if (!changedCode && i >= s.stableFrom_)
                break;
            const std::size_t at = i;
            const std::uint64_t mutationsBefore = s.mutations_;
            switch (Classify(s, i)) {
            case Rewrite::none:
                ++i;
                break;
            case Rewrite::retargeted:
                ++changes;
                ++i;
                break;
            case Rewrite::deleted:
            case Rewrite::propagated:
                ++changes;
                break;
            }
            if (s.mutations_ != mutationsBefore) {
                changedCode = true;
                stableFrom = i;
                if (s.Lands())
                    s.touched_ = ~std::uint64_t(0);
                dirtyFrom = FirstReaching(s, at, std::min(at, dirtyFrom), dirtyFrom);
                // The rewritten instruction is still there.
                if (i > at)
                    dirtyFrom = std::min(dirtyFrom, at);
            } else {
                s.Reaches()[at] = s.reach_;
            }
        }
        s.stableFrom_ = stableFrom;
        s.startFrom_ = std::min(dirtyFrom, stableFrom);
        return changes;
    }

private:
    static std::uint64_t Bit(int reg) { return std::uint64_t(1) << (unsigned(reg) & 63); }

    // s.reach_ says what a result of none depended on, s.touched_ what a change touched.
    [[gnu::always_inline]] static Rewrite Classify(S& s, std::size_t i) {
        const ZUNInstructionOutline& instruction = s.List()[i];
        // Nothing after it: no later change can reach it.
        s.reach_.last = std::uint32_t(i);
        if (!MayRewrite(instruction))
            return Rewrite::none;
        if (IsCopy(instruction) && instruction.read1 == instruction.written) {
            s.touched_ = Bit(instruction.written);
            s.DeleteInstruction(i);
            return Rewrite::deleted;
        }
        const Uses uses = FollowValue(s, i);
        s.reach_.last = std::uint32_t(uses.reach);
        if (uses.blocked)
            return Rewrite::none;
        if (uses.count == 0) {
            s.touched_ = Bit(instruction.written) | Bit(instruction.read1) |
                         Bit(instruction.read2) | Bit(instruction.read3);
            s.DeleteInstruction(i);
            return Rewrite::deleted;
        }
        if (uses.count == 1 && uses.nonCopies == 0 && IsMovable(instruction)) {
            // The copy's destination must not be seen or changed before the copy would
            // have written it.
            const int destination = s.List()[uses.copy].written;
            if (!TouchedBetween(s, i, uses.copy, destination)) {
                s.touched_ = Bit(instruction.written) | Bit(destination);
                Retarget(s, i, uses.copy);
                return Rewrite::retargeted;
            }
            s.reach_.copied = destination;
        }
        if (IsCopy(instruction) && !uses.sourceOverwritten) {
            // A read through an index may become one through a base instead of zp.
            s.touched_ = Bit(instruction.written) | Bit(instruction.read1) | Bit(v2ZeroBase);
            if (Propagate(s, i, uses.end))
                return Rewrite::propagated;
        }
        return Rewrite::none;
    }

    // Some instruction strictly between the two reads or writes the register.
    static bool TouchedBetween(const S& s, std::size_t from, std::size_t to, int reg) {
        const ZUNInstructionOutline* const list = s.List();
        for (std::size_t k = from + 1; k < to; ++k)
            if (Reads(list[k], reg) || Writes(list[k], reg))
                return true;
        return false;
    }

    // Some instruction after the i-th writes the register (a single pop's write of sp
    // aside).
    static bool WrittenAfter(const S& s, std::size_t i, int reg) {
        const ZUNInstructionOutline* const list = s.List();
        for (std::size_t j = i + 1, size = s.Size(); j < size; ++j)
            if (list[j].written == reg)
                return true;
        return false;
    }

    // Walks on from the writer until its value ends: written again, or, past the last
    // instruction, in a free register. A join, a branch or a reader that also writes it
    // (other than a load or a copy) leaves the value alone, as does any reader but a copy
    // when the writer is not a copy itself.
    [[gnu::always_inline]] static Uses FollowValue(const S& s, std::size_t i) {
        const ZUNInstructionOutline* const list = s.List();
        const std::size_t size = s.Size();
        const std::uint8_t* const lands = s.Lands();
        const ZUNInstructionOutline& writer = list[i];
        const int value = writer.written;
        const int source = IsCopy(writer) ? writer.read1 : ZUN_NO_REGISTER;
        Uses uses;
        // A kept value no later instruction writes ends nowhere: whatever reads it, it stays
        // (as the walk would find, at more cost).
        const bool kept = value < s.firstFree_ || value >= s.endOfFree_;
        if (kept && value != v2StackPointer && !WrittenAfter(s, i, value)) {
            uses.blocked = true;
            uses.reach = i;
            return uses;
        }
        for (std::size_t j = i + 1; j < size; ++j) {
            const ZUNInstructionOutline& next = list[j];
            if (lands && lands[j]) {
                uses.blocked = true;
                uses.reach = j;
                return uses;
            }
            if (source != ZUN_NO_REGISTER && Writes(next, source))
                uses.sourceOverwritten = true;
            const bool reads = Reads(next, value), writes = Writes(next, value);
            if (reads) {
                ++uses.count;
                if (IsCopy(next)) {
                    uses.copy = j;
                } else if (source == ZUN_NO_REGISTER) {
                    // Read by other than a copy, a value the writer did not copy stays where
                    // it is whatever follows: nothing after this reader can change that.
                    uses.blocked = true;
                    uses.reach = j;
                    return uses;
                } else {
                    ++uses.nonCopies;
                }
                if (writes && next.kind == instructionLoad) {
                    uses.end = j + 1;
                    uses.reach = j;
                    return uses;
                }
                if (writes && !IsCopy(next)) {
                    uses.blocked = true;
                    uses.reach = j;
                    return uses;
                }
            } else if (writes) {
                uses.end = j;
                uses.reach = j;
                return uses;
            }
            if (next.kind >= instructionBranch) {
                uses.blocked = true;
                uses.reach = j;
                return uses;
            }
        }
        uses.end = size;
        uses.blocked = kept;
        // A kept value no later instruction writes but by copying it onto itself stays live
        // to the end whatever happens after it: no rewrite adds a write of it (a retargeted
        // writer takes over the register of the copy it replaces).
        uses.reach = uses.blocked ? i : kEverything;
        return uses;
    }

    // The writer puts its value straight into the copy's destination; the copy goes.
    static void Retarget(S& s, std::size_t i, std::size_t copy) {
        const std::uint32_t position = s.List()[i].address;
        const int destination = s.List()[copy].written;
        std::uint8_t* const code = s.Code(position);
        code[DestinationByte(*code)] = std::uint8_t(destination);
        // Decoding would give the same outline with the new register written.
        s.List()[i].written = destination;
        s.DeleteInstruction(copy);
    }

    // Every read of the copy's destination up to `end` reads its source instead; the copy
    // goes when all of them could be rewritten. Rewrites made before a failure stay: they
    // read the same value while the copy stays.
    static bool Propagate(S& s, std::size_t i, std::size_t end) {
        const int destination = s.List()[i].written;
        const int source = s.List()[i].read1;
        for (std::size_t j = i + 1; j < end; ++j)
            if (Reads(s.List()[j], destination) && !ReplaceRead(s, j, destination, source))
                return false;
        s.DeleteInstruction(i);
        return true;
    }

    // Rewrites the register fields of instruction j that read `from`; false when one of them
    // cannot hold `to` (a base field holds r0-r15, an index field r0-r127).
    static bool ReplaceRead(S& s, std::size_t j, int from, int to) {
        std::uint8_t* code = s.Code(s.List()[j].address);
        const std::uint8_t opcode = code[0];
        s.edited_ = true;
        ++s.mutations_;
        if (IsRegisterAccess(opcode)) {
            if ((opcode & kIndexedBit) && (code[kIndexByteAt] & kIndexMask) == from &&
                !(code[1] & kScaleBit) && !(code[kIndexByteAt] & kScaleBit) &&
                BaseOf(code[1]) == v2ZeroBase && to <= kLastBaseRegister) {
                s.CompactIndexedAccess(j, to);
                code = s.Code(s.List()[j].address);
            }
            const std::uint8_t form = code[0];
            if ((form & kIndexedBit) && (code[kIndexByteAt] & kIndexMask) == from) {
                if (to > v2LastWritable)
                    return false;
                code[kIndexByteAt] = std::uint8_t((code[kIndexByteAt] & kScaleBit) | to);
            }
            if (BaseOf(code[1]) == from) {
                // The index may read `to` already: the outline must say so.
                if (to > kLastBaseRegister) {
                    ReadAccess(s.List()[j], code);
                    return false;
                }
                code[1] = std::uint8_t((code[1] & ~kBaseMask) | (to << kBaseShift));
            }
            const unsigned stored = (form & kIndexedBit) ? 3 : 2;
            if (form >= v2Store && code[stored] == from)
                code[stored] = std::uint8_t(to);
        } else if (opcode == v2LoadFrameIndexed || opcode == v2StoreFrameIndexed) {
            if (code[2] == from) {
                if (to > v2LastWritable)
                    return false;
                code[2] = std::uint8_t(to);
            }
            if (opcode == v2StoreFrameIndexed && code[3] == from)
                code[3] = std::uint8_t(to);
        } else {
            // The outline changes as the bytes do: byte 2 is the second read of a frame
            // store or a two-register operation and the only read of a move or an immediate
            // operation; byte 1 of a one-register operation is both read and written.
            ZUNInstructionOutline& outline = s.List()[j];
            const int kind = outline.kind;
            if (opcode == v2StoreFrame || kind == instructionMove ||
                kind == instructionImmediateOperation || kind == instructionTwoRegister) {
                if (code[2] == from) {
                    code[2] = std::uint8_t(to);
                    const bool second = opcode == v2StoreFrame || kind == instructionTwoRegister;
                    (second ? outline.read2 : outline.read1) = to;
                }
            } else if (kind == instructionOneRegister && code[1] == from) {
                code[1] = std::uint8_t(to);
                outline.read1 = outline.written = to;
            }
            return !Reads(outline, from);
        }
        ReadAccess(s.List()[j], code);
        return !Reads(s.List()[j], from);
    }

    // The first instruction before `end` whose last look reached the change at `changed`
    // and saw registers it touched; `none` when there is none.
    static std::size_t FirstReaching(S& s, std::size_t changed, std::size_t end,
                                     std::size_t none) {
        const ZUNExecutionOptimizer::Reach* const reaches = s.Reaches();
        const ZUNInstructionOutline* const list = s.List();
        for (std::size_t k = 0; k < end; ++k) {
            if (reaches[k].last < changed)
                continue;
            // Unchanged since that look: changes come after the instruction they start at.
            const ZUNInstructionOutline& instruction = list[k];
            const std::uint64_t seen = Bit(instruction.written) |
                                       (IsCopy(instruction) ? Bit(instruction.read1) : 0) |
                                       Bit(reaches[k].copied);
            if (seen & s.touched_)
                return k;
        }
        return none;
    }
};

int ZUNExecutionOptimizer::RunPass() {
    return ZUNOptimizerPasses<ZUNExecutionOptimizer>::Pass(*this);
}

void ZUNExecutionOptimizer::RunPasses() {
    while (ZUNOptimizerPasses<ZUNExecutionOptimizer>::Pass(*this) > 0) {
    }
}

void ZUNExecutionOptimizer::GrowReaches() {
    reaches_.resize(instructions_.size());
}

void ZUNExecutionOptimizer::Finish() {
    if (!jumpTargets_.empty()) {
        FixJumps();
    } else if (cuts_.size() == 1) {
        // The usual statement: one instruction went.
        compiler_->DeleteCode(cuts_.front().position, cuts_.front().count);
        cuts_.clear();
    } else if (!cuts_.empty()) {
        compiler_->CutCode(cuts_);
        cuts_.clear();
    }
}

void ZUNExecutionOptimizer::FixJumps() {
    CutDeleted();
    for (const JumpTarget& record : jumpTargets_)
        for (std::uint32_t field : record.displacements)
            compiler_->PatchInt32(field, std::int32_t(std::int64_t(record.target) - field - 4));
}

// A statement without jumps whose every instruction the encoders outlined: the outlines in
// an array of its own, the bytes of deleted instructions noted and cut together at the end.
// Living on the stack of the one call that runs it, nothing written to the code can reach
// it, so the passes keep it in registers and cache.
class ZUNCompactStatement {
public:
    static constexpr std::size_t kCapacity = 32;

    explicit ZUNCompactStatement(ZUNExecutionOptimizer& optimizer)
        : compiler_(optimizer.compiler_), cuts_(optimizer.cuts_),
          firstFree_(optimizer.firstFree_), endOfFree_(optimizer.endOfFree_) {}

    ZUNInstructionOutline* List() { return list_; }
    const ZUNInstructionOutline* List() const { return list_; }
    std::size_t Size() const { return size_; }
    static constexpr const std::uint8_t* Lands() { return nullptr; }
    ZUNExecutionOptimizer::Reach* Reaches() { return reaches_; }
    std::uint8_t* Code(std::uint32_t position) const {
        return compiler_->codeBuffer.data + position;
    }

    // The outlines of the statement, at most kCapacity of them.
    void Take(const ZUNInstructionOutline* outlines, std::size_t count) {
        std::memcpy(list_, outlines, count * sizeof(ZUNInstructionOutline));
        size_ = count;
    }

    void DeleteInstruction(std::size_t i) {
        deleted_[deletedCount_++] = {list_[i].address, list_[i].length};
        // Mostly none, one or two instructions follow the one that goes: they move down
        // here, without a call.
        const std::size_t after = size_ - i - 1;
        if (after > 2) [[unlikely]] {
            std::memmove(list_ + i, list_ + i + 1, after * sizeof(ZUNInstructionOutline));
        } else if (after > 0) {
            list_[i] = list_[i + 1];
            if (after == 2)
                list_[i + 1] = list_[i + 2];
        }
        --size_;
        edited_ = true;
        ++mutations_;
    }

    // [zp + r*1 (+d)] with r known to hold a low register's value becomes [low (+d)]: the
    // plain form, one byte shorter. The bytes deleted so far go first.
    void CompactIndexedAccess(std::size_t j, int base) {
        CutDeleted();
        const std::uint32_t position = list_[j].address;
        std::uint8_t* const code = Code(position);
        code[0] = std::uint8_t(code[0] - kIndexedBit);
        code[1] = std::uint8_t((code[1] & kWidthMask) | (base << kBaseShift));
        // The index byte goes; no instruction starts inside it.
        const std::uint32_t cut = position + kIndexByteAt;
        for (std::size_t k = 0; k < size_; ++k)
            if (list_[k].address > cut)
                --list_[k].address;
        compiler_->DeleteCode(cut, 1);
        edited_ = true;
        ++mutations_;
    }

    // The bytes of the instructions deleted, one cut through DeleteCode for the usual one.
    void Finish() {
        if (deletedCount_ == 1)
            compiler_->DeleteCode(deleted_[0].position, deleted_[0].count);
        else
            CutDeleted();
    }

    ZUNExecutionImageCompiler* const compiler_;
    std::vector<ZUNExecutionImageCompiler::CodeCut>& cuts_;
    const int firstFree_;
    const int endOfFree_;
    bool edited_ = false;
    std::uint64_t mutations_ = 0;
    std::size_t stableFrom_ = std::numeric_limits<std::size_t>::max();
    std::size_t startFrom_ = 0;
    ZUNExecutionOptimizer::Reach reach_{};
    std::uint64_t touched_ = 0;

private:
    struct Deleted {
        std::uint32_t position;
        std::uint32_t count;
    };

    // Cuts the bytes deleted so far; the instructions after each move down.
    void CutDeleted() {
        if (deletedCount_ == 0)
            return;
        cuts_.clear();
        for (std::size_t k = 0; k < deletedCount_; ++k)
            cuts_.push_back({deleted_[k].position, deleted_[k].count, 0});
        deletedCount_ = 0;
        // CutCode puts the cuts in code order, as the instructions are.
        compiler_->CutCode(cuts_);
        std::size_t passed = 0;
        std::uint32_t removed = 0;
        for (std::size_t k = 0; k < size_; ++k) {
            while (passed < cuts_.size() && cuts_[passed].position < list_[k].address)
                removed += cuts_[passed++].count;
            list_[k].address -= removed;
        }
        cuts_.clear();
    }

    std::size_t size_ = 0;
    std::size_t deletedCount_ = 0;
    ZUNInstructionOutline list_[kCapacity];
    ZUNExecutionOptimizer::Reach reaches_[kCapacity];
    Deleted deleted_[kCapacity];
};

bool ZUNExecutionOptimizer::RunCompact(Outlines& outlines) {
    const auto first = FirstOutline(outlines);
    const std::size_t count = std::size_t(outlines.cend() - first);
    // The outlines cover the range when the first starts it, the last ends it and each one
    // starts where the one before it ends (so none runs past the end).
    if (count == 0 || count > ZUNCompactStatement::kCapacity || first->address != rangeStart_ ||
        outlines.back().address + outlines.back().length != rangeEnd_)
        return false;
    const std::uint8_t* const code = Code(0);
    std::uint32_t position = rangeStart_;
    bool mayRewrite = false;
    for (auto record = first, last = outlines.cend(); record != last; ++record) {
        if (record->address != position || record->opcode != code[position])
            return false;
        // Only branches and object instructions can be relative jumps.
        if (record->kind >= instructionBranch && record->kind != instructionOtherNative &&
            JumpField(*record) != 0)
            return false;
        mayRewrite |= MayRewrite(*record);
        position += record->length;
    }
    // Nothing to do when no instruction writes a register another could read (object code).
    if (!mayRewrite) {
        outlines.clear();
        return true;
    }
    ZUNCompactStatement statement(*this);
    statement.Take(&*first, count);
    // Copied: the code's changes need drop none of them.
    outlines.clear();
    // A pass with nothing to look at again would find nothing.
    while (ZUNOptimizerPasses<ZUNCompactStatement>::Pass(statement) > 0 &&
           statement.startFrom_ < statement.stableFrom_) {
    }
    statement.Finish();
    edited_ = statement.edited_;
    return true;
}

const char* ZUNExecutionImageCompiler::OptimizeCode(int firstFreeRegister, int endOfFreeRegisters) {
    optimizeEnd = std::int32_t(GetCodeLength());
    if (optimizerEnabled && optimizeStart >= 0 && optimizeStart < optimizeEnd) {
        if (!optimizer_)
            optimizer_ = std::make_unique<ZUNExecutionOptimizer>(this);
        ZUNExecutionOptimizer& optimizer = *optimizer_;
        optimizer.SetRange(std::uint32_t(optimizeStart), std::uint32_t(optimizeEnd),
                           firstFreeRegister, endOfFreeRegisters);
        if (!optimizer.RunCompact(writtenOutlines_)) {
            optimizer.TakeOutlines(std::uint32_t(optimizeStart), std::uint32_t(optimizeEnd),
                                   firstFreeRegister, endOfFreeRegisters);
            optimizer.Prepare();
            optimizer.RunPasses();
            optimizer.Finish();
        }
        // The last instruction on record may have moved or changed: nothing folds into it.
        if (optimizer.Edited())
            lastOpcode = ZUN_NO_LAST_OPCODE;
    }
    writtenOutlines_.clear();
    optimizeStart = optimizeEnd = 0;
    return nullptr;
}
