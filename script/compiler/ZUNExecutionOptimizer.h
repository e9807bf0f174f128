// The peephole optimiser of native code: takes the code one statement has just written,
// deletes dead register writes and copies, writes a value straight into the register it is
// copied to, and reads a copied register from its source. Code goes only through the image
// compiler's DeleteCode and CutCode, so every position the image records stays on its code;
// jumps inside the range are rewritten at the end. Deleted instructions leave the list at
// once, their bytes all together when the range is done (or before a rewrite that shortens
// an instruction), so the image's records are walked once a statement. A statement without
// jumps whose instructions the encoders outlined runs the same passes over an array on the
// stack instead of the list.
//
// Registers in [firstFree, endOfFree) hold nothing the code after the range reads; every
// other register keeps its value at the end of the range. A value is never followed across
// a jump target, a branch, a call or an object instruction.
#pragma once

#include "runtime/QORObject.h"
#include "script/compiler/ZUNExecutionImageCompiler.h"
#include "script/runtime/program/ZUNExecutionReverseAssembler.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class ZUNExecutionOptimizer : public QORObject {
public:
    explicit ZUNExecutionOptimizer(ZUNExecutionImageCompiler* compiler)
        : compiler_(compiler), decoder_(nullptr) {}

    QOR_DECLARE_CLASS(ZUNExecutionOptimizer, QORObject)

    // Decodes [rangeStart, rangeEnd) and notes the targets of its relative jumps.
    void Initialize(std::uint32_t rangeStart, std::uint32_t rangeEnd, int firstFree, int endOfFree);
    // One walk over the instructions; the number of rewrites (each deletes an instruction).
    int RunPass();
    // Writes every jump displacement of the range for its target's present position.
    void FixJumps();
    // Whether any byte of the range was changed or deleted.
    bool Edited() const { return edited_; }
    // The range's instructions as the optimiser holds them; after FixJumps, those of the code.
    const std::vector<ZUNInstructionOutline>& Instructions() const { return instructions_; }

private:
    // OptimizeCode runs the passes in line.
    friend class ZUNExecutionImageCompiler;

    // A position jumped to and the displacement fields that jump there.
    struct JumpTarget {
        std::uint32_t target;
        std::vector<std::uint32_t> displacements;
    };

    enum class Rewrite { none, deleted, retargeted, propagated };
    using Outlines = std::vector<ZUNInstructionOutline>;

    // What follows the value an instruction writes, up to where that value ends.
    struct Uses {
        bool blocked = false;
        int count = 0;
        int nonCopies = 0;
        // The copy that reads the value (when it is the one use).
        std::size_t copy = 0;
        // The copy's source is written again before the value ends.
        bool sourceOverwritten = false;
        // The instructions after the writer that see its value end before this one.
        std::size_t end = 0;
        // The last instruction whose change could change what was found (kEverything: any).
        std::size_t reach = 0;
    };
    static constexpr std::size_t kEverything = ~std::size_t(0);

    // What a rewrite that found nothing to do depended on: the instructions up to `last`
    // (kEverything: any) and what they do with the registers it reads and writes itself,
    // and with `copied` (the destination of the copy it would have put its value into, or
    // any register). A change that touches none of those registers, or none of those
    // instructions, leaves it with nothing to do.
    struct Reach {
        std::uint32_t last;
        std::int32_t copied;
    };

    // The range and its free registers, nothing edited yet.
    void SetRange(std::uint32_t rangeStart, std::uint32_t rangeEnd, int firstFree, int endOfFree);
    // Takes the outlines the encoders wrote and sets up the passes over the range.
    void TakeOutlines(std::uint32_t rangeStart, std::uint32_t rangeEnd, int firstFree,
                      int endOfFree);
    void Prepare();
    Outlines::const_iterator FirstOutline(const Outlines& outlines) const;
    // The statement of the range set through its compact form, read from the encoders'
    // outlines where they lie, when it has no jumps and they cover all of it (the usual
    // statement): then they are cleared. False, the outlines as they were, when the passes
    // over the list must run instead.
    bool RunCompact(Outlines& outlines);
    // Passes until one rewrites nothing.
    void RunPasses();
    // The jumps written and the deleted bytes cut, as FixJumps does; without jumps the list
    // keeps its old positions (nothing reads it before the next Initialize).
    void Finish();
    bool CoversRange(Outlines::const_iterator first) const;
    template <class Visit>
    bool VisitCovering(const Outlines& outlines, Outlines::const_iterator first,
                       Visit visit) const;
    void ReadRange(Outlines::const_iterator next);
    bool IsJumpTarget(std::uint32_t position) const;
    void DeleteInstruction(std::size_t i);
    // Deletes the bytes of the instructions taken off the list since the last time.
    void CutDeleted();
    void DeleteBytes(std::uint32_t position, std::uint32_t count);
    void MoveTargets(std::uint32_t position, std::uint32_t count);
    void CompactIndexedAccess(std::size_t j, int base);
    [[gnu::noinline]] void GrowReaches();
    void NoteJump(const ZUNInstructionOutline& instruction);
    std::uint8_t* Code(std::uint32_t position) const;

    // What the passes see of the list (shared with the compact form).
    ZUNInstructionOutline* List() { return instructions_.data(); }
    const ZUNInstructionOutline* List() const { return instructions_.data(); }
    std::size_t Size() const { return instructions_.size(); }
    const std::uint8_t* Lands() const { return landings_.empty() ? nullptr : landings_.data(); }
    Reach* Reaches() { return reaches_.data(); }
    template <class> friend class ZUNOptimizerPasses;
    friend class ZUNCompactStatement;

    ZUNExecutionImageCompiler* compiler_;
    ZUNExecutionReverseAssembler decoder_;
    std::uint32_t rangeStart_ = 0;
    std::uint32_t rangeEnd_ = 0;
    int firstFree_ = 0;
    int endOfFree_ = 0;
    // Ordered by target.
    std::vector<JumpTarget> jumpTargets_;
    Outlines instructions_;
    // The outlines the encoders wrote since the last statement (their storage reused).
    Outlines written_;
    // Whether a jump lands on instructions_[i] (or on instructions deleted just before it).
    std::vector<std::uint8_t> landings_;
    // The bytes of deleted instructions, still in the code.
    std::vector<ZUNExecutionImageCompiler::CodeCut> cuts_;
    bool edited_ = false;
    // Counts every change to the code or the list.
    std::uint64_t mutations_ = 0;
    // Instructions from this index on give no rewrite (RunPass).
    std::size_t stableFrom_ = 0;
    // Instructions before this index give no rewrite (RunPass).
    std::size_t startFrom_ = 0;
    // What the last Classify looked at, and what each instruction's last Classify that
    // changed nothing looked at, its storage reused.
    Reach reach_{};
    std::vector<Reach> reaches_;
    // The registers whose readers or writers the last change touched (every one where
    // jumps land: a deletion moves a landing).
    std::uint64_t touched_ = 0;
};
