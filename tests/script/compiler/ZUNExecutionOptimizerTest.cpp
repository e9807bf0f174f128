/*
 * Checks that the optimiser shortens native statement code without changing what it computes.
 * Tables of small hand-written sequences pin the exact listing each rewrite must leave, or must
 * leave alone. Random statements are then run with and without optimisation, their outlines are
 * compared with decoding, and the image compiler's own route is compared byte for byte with
 * explicit passes. Two generators feed these tests: one writes raw bytes and its own jump
 * displacements, the other goes through the encoders, which note an outline of each native
 * instruction. Code is optimised from optimizeStart to its end, so a test that appends statements
 * to one image sets that mark before writing each of them.
 */
#include "script/compiler/ZUNExecutionOptimizer.h"

#include "script/compiler/CompilerTestSupport.h"
#include "script/compiler/ZUNExecutionImageCompiler.h"
#include "script/runtime/values/ZUNBuffer.h"
#include "script/runtime/machine/ZUNContext.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <random>

namespace {

using compilertest::ListCode;
using Lines = std::vector<std::string>;

// The one frame slot Int32Store writes, which the expected listings show as [bp-8].
constexpr std::int32_t kSlot = -8;

// The code from `start` as "position: bytes  mnemonic operands" lines, for the tables a
// failure prints.
std::string ByteTable(ZUNExecutionImageCompiler& image, std::uint32_t start = 0) {
    std::string table;
    const ZUNExecutionReverseAssembler lister(&image);
    ZUNDecodedInstruction decoded;
    const std::uint8_t* code = image.codeBuffer.data;
    // Steps by the decoded length, so start has to be the first byte of an instruction, or the
    // rows would be decoded from the middle of one.
    for (std::uint32_t at = start; at < image.GetCodeLength(); at += decoded.length) {
        lister.DecodeInstruction(&decoded, code + at, image.GetCodeLength() - at, at, true);
        char line[96];
        std::snprintf(line, sizeof line, "%04X:", at);
        table += line;
        for (std::uint32_t k = 0; k < decoded.length; ++k) {
            std::snprintf(line, sizeof line, " %02X", code[at + k]);
            table += line;
        }
        // Pads the byte column to ten bytes of three characters: a 3-byte move gets 3 * (10 - 3) =
        // 21 spaces. The min keeps the unsigned subtraction from wrapping when an instruction is
        // longer than ten bytes.
        table += std::string(3 * (10 - std::min(decoded.length, 10u)), ' ') + "  " +
                 decoded.mnemonic + " " + decoded.operands + "\n";
    }
    return table;
}

// Small writers over the encoders, for the tables.
void Int32Store(ZUNExecutionImageCompiler& image, int reg) {
    ZUNLoadStoreRequest request;
    request.isStore = 1;
    request.width = widthInt32;
    request.dataRegister = &reg;
    request.displacement = kSlot;
    request.noCache = 1;
    // A fatal assertion returns from this helper alone, so the calling test goes on after a
    // failure here.
    ASSERT_EQ(image.EmitFrameLoadStore(request), nullptr);
}

void Int32Load(ZUNExecutionImageCompiler& image, int reg, int addressRegister,
               std::int32_t displacement) {
    ZUNLoadStoreRequest request;
    // Zero selects the form without a displacement, listed as [r3] for base r3. With 8 and base
    // r18 the same helper gives the indexed [zp+r18*1+8], the long form that the base rewrites
    // start from.
    request.mode = displacement ? addressBaseDisplacement : addressBase;
    request.width = widthInt32;
    request.dataRegister = &reg;
    request.base = addressRegister;
    request.displacement = displacement;
    ASSERT_EQ(image.EmitLoadStore(request), nullptr);
}

// The statement's code from position 0, optimised with registers from firstFree up free.
void Optimize(ZUNExecutionImageCompiler& image, int firstFree) {
    image.optimizeStart = 0;
    // The free range ends before its second bound, so v2LastWritable itself still counts as free.
    ASSERT_EQ(image.OptimizeCode(firstFree, v2LastWritable + 1), nullptr);
}

// One input and the whole listing expected after optimisation, so an instruction too many fails
// just as one too few does. An empty list means that all the code must go.
struct TableCase {
    const char* name;
    std::function<void(ZUNExecutionImageCompiler&)> write;
    // Decides which results are dead at the end of the statement. With 16 a value left in r16 may
    // go; with 17 it has to survive, because later code may read it.
    int firstFree;
    Lines after;
};

// Gives each case a fresh image, so no encoder state or recorded position carries over from the
// case before.
void RunTable(const std::vector<TableCase>& cases) {
    for (const TableCase& c : cases) {
        SCOPED_TRACE(c.name);
        ZUNExecutionImageCompiler image;
        c.write(image);
        // Taken now because the optimiser rewrites the code in place and the old bytes are gone
        // afterwards.
        const std::string before = ByteTable(image);
        Optimize(image, c.firstFree);
        EXPECT_EQ(ListCode(image), c.after) << "before:\n"
                                            << before << "after:\n"
                                            << ByteTable(image);
        // The range marks are spent by the call: both must be back at zero, which is why a caller
        // with a further statement sets optimizeStart again.
        EXPECT_EQ(image.optimizeStart, 0);
        EXPECT_EQ(image.optimizeEnd, 0);
    }
}

TEST(ZUNExecutionOptimizer, RewritesStraightLineCode) {
    RunTable({
        {"a copy onto itself goes",
         [](auto& image) {
             image.EmitMove(20, 20);
             image.EmitAddImmediate(1, 20, 1);
         },
         21,
         {"add r1,r20,1"}},
        {"a free copy's reader reads its source",
         [](auto& image) {
             // r3 does not change between the copy and the add, so the add can read r3 itself.
             // That leaves r17 with no reader, and as a free register it needs no value at the
             // end.
             image.EmitMove(17, 3);
             image.EmitAddImmediate(18, 17, 4);
             Int32Store(image, 18);
         },
         17,
         {"add r18,r3,4", "store.int32 [bp-8],r18"}},
        {"a copy into a low register is read from it as a base",
         [](auto& image) {
             // Reading r4 in place of r18 also lets the access drop the indexed form: [zp+r18*1+8]
             // becomes the shorter [r4+8].
             image.EmitMove(18, 4);
             Int32Load(image, 17, 18, 8);
             Int32Store(image, 17);
         },
         17,
         {"load.int32 r17,[r4+8]", "store.int32 [bp-8],r17"}},
        {"a conversion in place is no copy",
         [](auto& image) { image.EmitConvertIntegerToReal(16, 16); },
         17,
         {"cvt.i2f r16,r16"}},
        {"a conversion is written straight into its copy's destination",
         [](auto& image) {
             // r17 is free and the copy is its one reader, so the conversion can name r5 as its
             // own destination and the copy goes.
             image.EmitConvertRealToInteger(17, 16);
             image.EmitMove(5, 17);
         },
         17,
         {"cvt.f2i r5,r16"}},
        {"a value in a cache register outlives the statement",
         [](auto& image) { image.EmitAddImmediate(1, 16, 4); },
         16,
         {"add r1,r16,4"}},
        {"a value in a free register nobody reads goes",
         [](auto& image) {
             // Both r20 and r21 lie in the free range from 16 up and nothing reads them, so no
             // code is left.
             image.EmitAddImmediate(20, 16, 4);
             image.EmitLoadImmediate(21, 7);
         },
         16,
         {}},
        {"a value is looked at again once its second reader went",
         [](auto& image) {
             // r16 starts with two readers. The copy to r17 is dead and goes, and with one reader
             // left the add can write r5 directly, which was not possible on the first look.
             image.EmitAddImmediate(16, 3, 4);
             image.EmitMove(17, 16);
             image.EmitMove(5, 16);
         },
         16,
         {"add r5,r3,4"}},
        {"a value overwritten before it is read goes",
         [](auto& image) {
             // r3 lies below the free range, so its last value must survive. This first one is
             // replaced before anything reads it and may go all the same.
             image.EmitLoadImmediate(3, 7);
             image.EmitAddImmediate(3, 16, 1);
         },
         17,
         {"add r3,r16,1"}},
        {"a load that rewrites its own address register ends the value",
         [](auto& image) {
             // r18 holds two values in turn: the copied address up to the load, the loaded word
             // after it. Each is followed separately, so the load reads its address from r4 and
             // writes its result to r2.
             image.EmitMove(18, 4);
             Int32Load(image, 18, 18, 0);
             image.EmitMove(2, 18);
         },
         16,
         {"load.int32 r2,[r4]"}},
        {"a reader that also writes the value keeps it",
         [](auto& image) {
             // The add takes r16 as its left operand and also writes it. Retargeting it to r2
             // would make it add r3 to whatever r2 held, so all three instructions stay.
             image.EmitLoadImmediate(16, 7);
             image.EmitAdd(16, 3);
             image.EmitMove(2, 16);
         },
         16,
         {"move r16,0x0000000000000007 (0.)", "add r16,r3", "move r2,r16"}},
        {"a source written again stops the copy's propagation",
         [](auto& image) {
             // r3 becomes 0 + 1 before the last add runs. If that add read r3 in place of r17, it
             // would see 1 and not the value copied earlier.
             image.EmitMove(17, 3);
             image.EmitAddImmediate(3, 240, 1);
             image.EmitAddImmediate(1, 17, 1);
         },
         17,
         {"move r17,r3", "add r3,#zero,1", "add r1,r17,1"}},
        {"a source past a base field's reach keeps the indexed form",
         [](auto& image) {
             // r20 does not fit the base field of the compact form as r4 does. The copy still
             // goes, since the index field can name r20, but the access keeps its length.
             image.EmitMove(18, 20);
             Int32Load(image, 17, 18, 8);
             Int32Store(image, 17);
         },
         17,
         {"load.int32 r17,[zp+r20*1+8]", "store.int32 [bp-8],r17"}},
    });
}

// Object code, a jump, a jump target and a call stop the walk: a value is never followed
// past them.
TEST(ZUNExecutionOptimizer, LeavesValuesAloneAcrossJoinsAndBranches) {
    RunTable({
        {"an object instruction",
         [](auto& image) {
             // Without the object instruction between them this copy and its reader would fold, as
             // r17 is free and r3 is not written natively.
             image.EmitMove(17, 3);
             image.BeginInstruction(opFree);
             image.EmitAddImmediate(1, 17, 4);
         },
         17,
         {"move r17,r3", "obj.free", "add r1,r17,4"}},
        {"a jump target",
         [](auto& image) {
             // The jump skips the move, so the add is reached with r17 either copied from r3 or
             // still holding its earlier value. Reading r3 there would be wrong on the path that
             // jumps.
             const std::uint32_t over = image.EmitJump(0);
             image.EmitMove(17, 3);
             // EmitJump returned the position of its displacement field, 1. The code is now 8
             // bytes long and the displacement counts from the field's end, so 8 - 1 - 4 = 3 lands
             // on the add.
             image.PatchInt32(over, std::int32_t(image.GetCodeLength() - over - 4));
             image.EmitAddImmediate(1, 17, 4);
         },
         17,
         {"jump 3 (0x00000008)", "move r17,r3", "add r1,r17,4"}},
        {"a conditional jump",
         [](auto& image) {
             // The walk ends at the jump even though the add behind it is the one reader of r17,
             // so the copy stays.
             image.EmitMove(17, 3);
             const std::uint32_t over = image.EmitJumpIfTrue(2, 0);
             image.EmitAddImmediate(1, 17, 4);
             // The field sits at 5 and the code ends at 16, so the displacement is 16 - 5 - 4 = 7,
             // the length of the add that is skipped.
             image.PatchInt32(over, std::int32_t(image.GetCodeLength() - over - 4));
         },
         17,
         {"move r17,r3", "cjump r2,+7 (0x00000010)", "add r1,r17,4"}},
    });
}

// The compacted access is one byte shorter and the copy three: a jump over both to the
// statement's end lands there four bytes nearer; one back to the start moves with its field.
TEST(ZUNExecutionOptimizer, JumpsInTheRangeFollowTheirTargets) {
    ZUNExecutionImageCompiler image;
    const std::uint32_t over = image.EmitJump(0);
    image.EmitMove(18, 4);
    Int32Load(image, 18, 18, 8);
    Int32Store(image, 18);
    const std::uint32_t back = image.EmitJumpIfFalse(0, 0);
    // The field starts at 25 and displacements count from its end, so reaching position 0 takes
    // -(25 + 4) = -29.
    image.PatchInt32(back, -std::int32_t(back + 4));
    // Targets the end of the statement, where no instruction of it starts: 29 - 1 - 4 = 24. The
    // optimiser has to move such a target as well.
    image.PatchInt32(over, std::int32_t(image.GetCodeLength() - over - 4));
    const std::string before = ByteTable(image);
    ASSERT_EQ(ListCode(image),
              (Lines{"jump 24 (0x0000001D)", "move r18,r4", "load.int32 r18,[zp+r18*1+8]",
                     "store.int32 [bp-8],r18", "cnjump acc,-29 (0x00000000)"}));
    const std::uint32_t length = image.GetCodeLength();
    // The load takes r4 as its base and the copy goes, while r18 itself stays in use for the
    // loaded value that the store reads. Code length falls from 29 to 25, so the jumps become 20
    // and -25.
    Optimize(image, 17);
    EXPECT_EQ(ListCode(image), (Lines{"jump 20 (0x00000019)", "load.int32 r18,[r4+8]",
                                      "store.int32 [bp-8],r18", "cnjump acc,-25 (0x00000000)"}))
        << "before:\n"
        << before << "after:\n"
        << ByteTable(image);
    EXPECT_EQ(image.GetCodeLength(), length - 4);
}

// Recorded positions stay on their code: a dead load of a text's address takes its
// relocation along, and the one of a later load moves down with it.
TEST(ZUNExecutionOptimizer, DeletedCodeTakesItsRecordedPositionsAlong) {
    ZUNExecutionImageCompiler image;
    // Nothing reads r20 and it is free from 17 up, so this load is deleted together with its
    // recorded position.
    image.EmitLoadStringAddress(20, u"dead");
    image.EmitMove(1, 16);
    const std::uint32_t kept = image.EmitLoadStringAddress(2, u"kept");
    Optimize(image, 17);
    // The 3-byte move and one 10-byte load remain. The move stays because r1 and r16 both lie
    // below the free range.
    EXPECT_EQ(image.GetCodeLength(), 3u + 10u);
    // One entry must be left, ten bytes lower. A stale entry for the deleted load, or an unmoved
    // one, would mark bytes that are no longer a text's address.
    EXPECT_EQ(image.nakedConstantPositions, (ZUNPositionList{kept - 10}));
}

// After a rewrite the encoders must not fold into the instruction they wrote last: it has
// moved or changed.
TEST(ZUNExecutionOptimizer, NothingFoldsIntoCodeTheOptimiserRewrote) {
    ZUNExecutionImageCompiler image;
    Int32Load(image, 17, 3, 0);
    image.EmitMove(16, 17);
    // The load is retargeted from r17 to r16 and the copy goes, so the instruction the encoders
    // wrote last no longer exists.
    Optimize(image, 17);
    ASSERT_EQ(ListCode(image), (Lines{"load.int32 r16,[r3]"}));
    // Reads and writes the very register the rewritten load now fills. It still has to come out as
    // an instruction of its own behind the load.
    ASSERT_EQ(image.EmitAddImmediate(16, 16, 4), nullptr);
    EXPECT_EQ(ListCode(image), (Lines{"load.int32 r16,[r3]", "add r16,r16,4"}));
}

// An image cleared and written again is optimised as its new bytes say, whatever the
// encoders noted of the code it held before: here the old code never read r16 again.
TEST(ZUNExecutionOptimizer, ReadsAClearedImageAsItsNewBytes) {
    // Copies r1 to r16 and r16 to r2. With r16 free this folds to one move, provided the read of
    // r16 in the second instruction is seen.
    const std::uint8_t bytes[] = {v2Move, 16, 1, v2Move, 2, 16};
    ZUNExecutionImageCompiler fresh, cleared;
    fresh.WriteBytes(bytes, sizeof bytes);
    Optimize(fresh, 16);
    ASSERT_EQ(ListCode(fresh), (Lines{"move r2,r1"}));
    // The old code has the same two lengths and the same first move, so leftover notes would match
    // the new bytes by position. Going by them, r16 would look unread and the first move would be
    // dropped, although the new second move reads it.
    ASSERT_EQ(cleared.EmitMove(16, 1), nullptr);
    ASSERT_EQ(cleared.EmitMove(2, 3), nullptr);
    cleared.Clear();
    cleared.WriteBytes(bytes, sizeof bytes);
    Optimize(cleared, 16);
    EXPECT_EQ(ListCode(cleared), ListCode(fresh));
}

// A pop moves the stack whether or not its register is read; a retarget would let the
// copy's destination change before a reader between the two sees its old value.
TEST(ZUNExecutionOptimizer, KeepsWhatTheCodeAroundStillNeeds) {
    RunTable({
        {"a read rewritten in one field of two keeps its writer",
         [](auto& image) {
             // r20 is read by the dead add and by the copy to r5. Once the access also reads r20
             // as its index, the load must keep writing r20: retargeting it to r5 would leave that
             // index without its value.
             Int32Load(image, 20, 3, 0);
             image.EmitAddImmediate(21, 20, 1);
             image.EmitMove(5, 20);
             // Base and index both the copy's destination: only the index can take r20.
             std::int32_t value = 6;
             ZUNLoadStoreRequest request;
             request.mode = addressIndexed;
             request.width = widthInt32;
             request.dataRegister = &value;
             request.base = 5;
             request.index = 5;
             ASSERT_EQ(image.EmitLoadStore(request), nullptr);
             Int32Store(image, 6);
             // Ends the copied value of r5 inside the statement. The access is then the last thing
             // that could need it, and r5's value at the end is the zero.
             image.EmitLoadImmediate(5, 0);
         },
         16,
         {"load.int32 r20,[r3]", "move r5,r20", "load.int32 r6,[r5+r20*1]",
          "store.int32 [bp-8],r6", "move r5,0x0000000000000000 (0.)"}},
        {"a pop into a free temporary", [](auto& image) { image.EmitPop(20); }, 16, {"pop r20"}},
        {"a pop's register read later",
         [](auto& image) {
             // Unlike a load or a conversion, the pop is not retargeted to its copy's destination,
             // so both instructions stay.
             image.EmitPop(20);
             image.EmitMove(1, 20);
         },
         16,
         {"pop r20", "move r1,r20"}},
        {"the copy's destination read in between",
         [](auto& image) {
             // If the load wrote r5 directly, the add after it would read the loaded word and not
             // the old r5. The copy has to stay where it is.
             Int32Load(image, 17, 3, 0);
             image.EmitAddImmediate(18, 5, 1);
             image.EmitMove(5, 17);
             Int32Store(image, 18);
         },
         17,
         {"load.int32 r17,[r3]", "add r18,r5,1", "move r5,r17", "store.int32 [bp-8],r18"}},
        {"the copy's destination written in between, and dead",
         [](auto& image) {
             // The add's result in r5 is overwritten unread and goes. Nothing between the load and
             // the copy touches r5 any more, so the load can write it directly.
             Int32Load(image, 17, 3, 0);
             image.EmitAddImmediate(5, 6, 1);
             image.EmitMove(5, 17);
         },
         17,
         {"load.int32 r5,[r3]"}},
        {"sp set before a pop",
         [](auto& image) {
             // No instruction names sp again before it is overwritten, yet the pop reads it to
             // find its word. Dropping this move as dead would pop from another place.
             image.EmitMove(8, 9);
             image.EmitPop(20);
             image.EmitMove(1, 20);
             image.EmitLoadImmediate(8, 0);
         },
         16,
         {"move sp,bp", "pop r20", "move r1,r20", "move sp,0x0000000000000000 (0.)"}},
    });
}

// Random statements of native code run before and after optimisation: every register the
// code after the statement may read, and the stack memory, end the same.
class NakedRunner {
public:
    // The image must be completely written and optimised by now, as this finishes its code. The
    // context keeps the image's address, so the image has to outlive the runner.
    explicit NakedRunner(ZUNExecutionImageCompiler& image) {
        image.InitSegments();
        image.FinishCode();
        context_.image = &image;
    }

    // The run's status.
    std::uint32_t Run(const std::vector<std::uint64_t>& registers) {
        // Comes before the registers are filled, because bp is derived below from the stack
        // pointer found afterwards. A failure yields a status that the test's comparison with
        // v2StatusLeftNaked rejects.
        if (context_.PrepareNakedMode() != 0)
            return v2StatusUndefined;
        Vintre2Processor& processor = context_.processor;
        // A random stack pointer would send pushes outside the stack, and a random zero base would
        // shift the indexed accesses, so both keep the values they have.
        for (std::size_t r = 0; r < registers.size(); ++r)
            if (r != v2StackPointer && r != v2ZeroBase)
                processor.registers[r] = registers[r];
        // Overrides the value just copied into bp. The first slot, bp - 8, thus lies 72 bytes
        // below sp, which keeps the frame slots apart from the word a push writes.
        processor.registers[v2FramePointer] = processor.registers[v2StackPointer] - kFrameBelowSp;
        return context_.RunNakedCode();
    }

    std::uint64_t Register(int r) const { return context_.processor.registers[r]; }
    // Copies out the whole block, so a misplaced store shows up in the comparison even when it
    // falls outside the statement's own slots.
    std::vector<std::uint8_t> Stack() const {
        ZUNMemoryBlock block{};
        context_.nakedStack->GetMemoryBlock(&block);
        const auto* bytes = static_cast<const std::uint8_t*>(block.data);
        return {bytes, bytes + block.size};
    }

    static constexpr std::uint64_t kFrameBelowSp = 64;

private:
    ZUNContext context_;
};

// Writes random native statements: values in cache registers r1-r7 and temporaries
// r16-r23, frame slots below bp, accesses through copies of bp, pushes and pops, and
// forward jumps.
class RandomStatement {
public:
    explicit RandomStatement(std::mt19937& random) : random_(random) {}

    // Writes the steps first and fills in the jumps afterwards, since a forward target has no
    // position until its step is written. starts_ records steps, not instructions, so a jump
    // cannot land inside a step of several instructions. Call it once per object: the vectors are
    // not cleared.
    std::vector<std::uint8_t> Write(int count) {
        for (int k = 0; k < count; ++k) {
            starts_.push_back(std::uint32_t(bytes_.size()));
            WriteOne();
        }
        // Object code follows: the run leaves naked code there, and jumps to the end land
        // inside the code.
        starts_.push_back(std::uint32_t(bytes_.size()));
        bytes_.push_back(opFree);
        for (const auto& [field, target] : jumps_) {
            // Jumps near the end may name a step past the last one. The min sends them to the
            // closing object instruction, whose position is the last entry.
            const std::uint32_t to = starts_[std::min<std::size_t>(target, starts_.size() - 1)];
            // Counts from the end of the four-byte field: a field at 6 and a target at 20 give 20
            // - 6 - 4 = 10, stored low byte first.
            const std::int32_t displacement = std::int32_t(to - field - 4);
            for (unsigned b = 0; b < 4; ++b)
                bytes_[field + b] = std::uint8_t(std::uint32_t(displacement) >> (8 * b));
        }
        return bytes_;
    }

private:
    int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
    // Leaves out r0, sp and bp. bp must not change during a run, since the frame slots are
    // addressed from it.
    int Destination() { return Pick(0, 1) ? Pick(1, 7) : Pick(16, 23); }
    // Five draws in six give a register that Destination also gives, so that values get read
    // again. The sixth takes 240, 241, 242 or bp, which this generator reads but does not write.
    int Source() {
        static const int kConstants[] = {240, 241, 242, v2FramePointer};
        return Pick(0, 5) ? Destination() : kConstants[Pick(0, 3)];
    }
    // From bp - 8 down to bp - 192 in steps of 8, so accesses of different widths meet at the same
    // slot starts.
    std::int32_t Slot() { return -8 * Pick(1, 24); }
    void Bytes(std::initializer_list<int> list) {
        for (int b : list)
            bytes_.push_back(std::uint8_t(b));
    }
    void Word(std::int32_t value) {
        for (unsigned b = 0; b < 4; ++b)
            bytes_.push_back(std::uint8_t(std::uint32_t(value) >> (8 * b)));
    }

    void WriteOne() {
        static const int kTwoRegister[] = {0xA0, 0xA1, 0xA2, 0xA5, 0xA6, 0xA7, 0xC0, 0xC2, 0xC5};
        static const int kImmediate[] = {v2AddImmediate, v2MultiplyImmediate};
        static const int kShift[] = {v2ShiftRightLogicalBy, v2ShiftRightBy, v2ShiftLeftBy};
        // Fourteen equal draws. 12 and 13 both reach the default, so jumps are as frequent as
        // plain moves.
        switch (Pick(0, 13)) {
        case 0:
            // The immediate has eight bytes, written as two words with the upper one zero. A drawn
            // -1 therefore loads 0x00000000FFFFFFFF, not a negative 64-bit number.
            Bytes({v2MoveImmediate, Destination()});
            Word(Pick(-1000, 1000));
            return Word(0);
        case 1:
        case 2:
            return Bytes({v2Move, Destination(), Source()});
        case 3:
            return Bytes(
                {Pick(0, 1) ? v2ConvertToReal : v2ConvertToInteger, Destination(), Source()});
        case 4:
            Bytes({kImmediate[Pick(0, 1)], Destination(), Source()});
            return Word(Pick(-9, 9));
        case 5:
            return Bytes({kShift[Pick(0, 2)], Destination(), Source(), Pick(0, 63)});
        case 6:
            return Bytes({kTwoRegister[Pick(0, 8)], Destination(), Source()});
        case 7:
            return Bytes({Pick(0, 1) ? v2Negate : v2Not, Destination()});
        case 8:
            Bytes({v2LoadFrame, Pick(0, 7), Destination()});
            return Word(Slot());
        case 9:
            Bytes({v2StoreFrame, kStoreWidths[Pick(0, 6)], Source()});
            return Word(Slot());
        case 10:
            return ThroughCopyOfBp();
        case 11:
            // Push and pop form one step, so no jump can separate them and the stack pointer is
            // back in place at every jump target.
            Bytes({v2Push, Source()});
            return Bytes({v2Pop, Destination()});
        default:
            return ForwardJump();
        }
    }

    // [zp + t*1 + d] with t a copy of bp, maybe by way of a cache register.
    void ThroughCopyOfBp() {
        // The copies and the access belong to one step. A jump between them could otherwise leave
        // the temporary with an arbitrary number, and the access would miss the stack.
        const int temporary = Pick(16, 23);
        if (Pick(0, 1)) {
            const int low = Pick(1, 7);
            Bytes({v2Move, low, v2FramePointer});
            Bytes({v2Move, temporary, low});
        } else {
            Bytes({v2Move, temporary, v2FramePointer});
        }
        const bool store = Pick(0, 1);
        const int width = store ? kStoreWidths[Pick(0, 6)] : Pick(0, 7);
        const int reg = store ? Source() : Destination();
        // The width takes the low three bits and the base register the bits above them, so widths
        // up to 7 leave the base untouched.
        Bytes({store ? v2StoreIndexedDisplaced : v2LoadIndexedDisplaced, width | v2ZeroBase << 3,
               temporary, reg});
        Word(Slot());
    }

    void ForwardJump() {
        // starts_ already holds this step, so its size is the index of the next one: at step 5 the
        // target is 6, 7, 8 or 9. Every jump leads forward, so each run comes to an end.
        const std::size_t target = starts_.size() + std::size_t(Pick(0, 3));
        if (Pick(0, 2)) {
            Bytes({Pick(0, 1) ? v2JumpWhenSet : v2JumpWhenClear, Source()});
        } else {
            Bytes({v2Jump});
        }
        // Remembers where the placeholder word begins, so this must come before the word is
        // written.
        jumps_.push_back({std::uint32_t(bytes_.size()), target});
        Word(0);
    }

    // Every width but float, whose store of an arbitrary double is out of its range.
    static constexpr int kStoreWidths[] = {0, 1, 2, 3, 5, 6, 7};

    std::mt19937& random_;
    std::vector<std::uint8_t> bytes_;
    std::vector<std::uint32_t> starts_;
    std::vector<std::pair<std::uint32_t, std::size_t>> jumps_;
};

TEST(ZUNExecutionOptimizer, RandomStatementsComputeTheSameWithTheOptimiserOnAndOff) {
    // The fixed seed lets a failing statement come up again in the next run of the same build.
    std::mt19937 random(98);
    int rewritten = 0;
    constexpr int kStatements = 1500;
    for (int n = 0; n < kStatements; ++n) {
        const std::vector<std::uint8_t> code =
            RandomStatement(random).Write(std::uniform_int_distribution<int>(2, 30)(random));
        // At 16 all the generator's temporaries r16 to r23 are free at the end; at 24 none of them
        // is.
        const int firstFree = std::uniform_int_distribution<int>(16, 24)(random);
        std::vector<std::uint64_t> registers(32);
        for (std::uint64_t& value : registers)
            value = std::uniform_int_distribution<std::uint64_t>(0, 5000)(random);
        ZUNExecutionImageCompiler plain, optimized;
        plain.WriteBytes(code.data(), code.size());
        optimized.WriteBytes(code.data(), code.size());
        const std::string before = ByteTable(optimized);
        Optimize(optimized, firstFree);
        ASSERT_LE(optimized.GetCodeLength(), plain.GetCodeLength());
        // Counts statements that became shorter. A rewrite that merely changes a register keeps
        // the length and is not counted.
        rewritten += optimized.GetCodeLength() < plain.GetCodeLength();
        const std::string after = ByteTable(optimized);
        // Built after both listings and the length checks, because a runner finishes the code of
        // its image.
        NakedRunner left(plain), right(optimized);
        ASSERT_EQ(left.Run(registers), v2StatusLeftNaked) << before;
        ASSERT_EQ(right.Run(registers), v2StatusLeftNaked) << after;
        // r0 to r7 and bp must agree for any free range. The loop adds the temporaries later code
        // may read: with firstFree 18 these are r16 and r17. bp comes from sp, so comparing it
        // also requires both runs to start at the same stack address.
        std::vector<int> kept = {0, 1, 2, 3, 4, 5, 6, 7, 9};
        for (int r = v2FirstTemporary; r < firstFree; ++r)
            kept.push_back(r);
        for (int r : kept)
            ASSERT_EQ(left.Register(r), right.Register(r))
                << "r" << r << ", first free r" << firstFree << "\nbefore:\n"
                << before << "after:\n"
                << after;
        ASSERT_EQ(left.Stack(), right.Stack()) << "before:\n" << before << "after:\n" << after;
    }
    // The statements exercise the rewrites, not only the walk.
    EXPECT_GT(rewritten, kStatements / 2);
}

// Statements written through the encoders, the way the code generator writes them: what the
// encoders note of each instruction agrees with decoding it, and the optimiser, reading the
// notes, writes the same bytes as over the same code taken as plain bytes.
class EncodedStatement {
public:
    EncodedStatement(std::mt19937& random, ZUNExecutionImageCompiler& image)
        : random_(random), image_(image) {}

    // Mixes in about one jump per sixteen steps, all aimed at the end of the statement. They can
    // be patched once the length is known, and a jump written last gets displacement 0.
    void Write(int count) {
        std::vector<std::uint32_t> forward;
        for (int k = 0; k < count; ++k) {
            if (Pick(0, 15) == 0) {
                forward.push_back(Pick(0, 1) ? image_.EmitJumpIfFalse(Temporary(), 0)
                                             : image_.EmitJump(0));
                continue;
            }
            WriteOne();
        }
        for (std::uint32_t field : forward)
            image_.PatchInt32(field, std::int32_t(image_.GetCodeLength() - field - 4));
    }

private:
    int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
    int Temporary() { return Pick(16, 23); }
    // Four draws in five give a temporary; the rest split evenly between bp and 240, which
    // listings show as #zero.
    int Source() { return Pick(0, 4) ? Temporary() : Pick(0, 1) ? v2FramePointer : 240; }
    std::int32_t Slot() { return -8 * Pick(1, 12); }
    // The assertion returns from Check alone, so a refused instruction is recorded as a failure
    // and the statement is written on.
    void Check(const char* message) { ASSERT_EQ(message, nullptr); }

    void Access(bool store, bool frame) {
        std::int32_t reg = store ? Source() : Temporary();
        ZUNLoadStoreRequest request;
        request.isStore = store;
        request.width = Pick(0, 1) ? width64 : widthInt32;
        request.dataRegister = &reg;
        request.displacement = Slot();
        if (frame) {
            request.noCache = Pick(0, 3) == 0;
            // One frame access in five is indexed, so outlines that read an index register besides
            // the frame are covered too.
            if (Pick(0, 4) == 0) {
                request.mode = 1;
                request.index = Temporary();
                request.scaleExponent = Pick(0, 3);
            }
            return Check(image_.EmitFrameLoadStore(request));
        }
        // Draws any integer between the two enumerators, so each value in between has to be a mode
        // that EmitLoadStore accepts.
        request.mode = Pick(addressBase, addressIndexedDisplacement);
        request.base = Pick(0, 1) ? Pick(1, 7) : Temporary();
        // A base from r16 up is limited to the two modes without an index, replacing the mode
        // drawn above.
        if (request.base >= 16)
            request.mode = Pick(0, 1) ? addressBase : addressBaseDisplacement;
        request.index = Temporary();
        request.scaleExponent = Pick(0, 3);
        Check(image_.EmitLoadStore(request));
    }

    // Results go to temporaries alone, so firstFree decides how much of the statement is dead. The
    // tests that use this generator do not run the code: addresses may be arbitrary and the stack
    // need not balance.
    void WriteOne() {
        const int rd = Temporary();
        switch (Pick(0, 13)) {
        case 0:
            image_.EmitLoadImmediate(rd, Pick(-1000, 1000));
            return;
        case 1:
            return Check(image_.EmitMove(rd, Source()));
        case 2:
            return Check(Pick(0, 1) ? image_.EmitConvertIntegerToReal(rd, Source())
                                    : image_.EmitConvertRealToInteger(rd, Source()));
        case 3:
            // Half of the adds work in place, reading the register they write, which is the case
            // where a value cannot simply be retargeted.
            return Check(image_.EmitAddImmediate(rd, Pick(0, 1) ? rd : Source(), Pick(-9, 9)));
        case 4:
            return Check(image_.EmitMultiplyImmediate(rd, Pick(0, 1) ? rd : Source(), Pick(0, 9)));
        case 5:
            return Check(image_.EmitShiftLeft(rd, Source(), Pick(0, 9)));
        case 6:
            return Check(Pick(0, 1) ? image_.EmitAdd(rd, Source()) : image_.EmitCompareLess(rd, Source()));
        case 7:
            return Check(image_.EmitOneRegister(Pick(0, 1) ? v2Negate : v2Not, rd));
        case 8:
        case 9:
            return Access(Pick(0, 1), true);
        case 10:
            return Access(Pick(0, 1), false);
        case 11:
            Check(image_.EmitPush(Source()));
            return Check(image_.EmitPop(rd));
        case 12:
            image_.EmitAdjustStack(8 * Pick(-2, 2));
            return;
        default:
            // One draw in four writes object code, which ends the optimiser's walk; the others
            // flush the register cache.
            if (Pick(0, 3) == 0)
                image_.BeginInstruction(opFree);
            else
                image_.FlushRegisterCache();
            return;
        }
    }

    std::mt19937& random_;
    ZUNExecutionImageCompiler& image_;
};

// Turns an outline into text, so one comparison covers the listed fields and a failure prints both
// sides. A field added to the outline goes unchecked until it is added here.
std::string Fields(const ZUNInstructionOutline& o) {
    char text[128];
    std::snprintf(text, sizeof text, "@%u op %02X len %u kind %d writes %d reads %d %d %d flags %u",
                  o.address, o.opcode, o.length, o.kind, o.written, o.read1, o.read2, o.read3,
                  o.flags);
    return text;
}

TEST(ZUNExecutionOptimizer, ReadsWhatTheEncodersWroteAsDecodingWould) {
    std::mt19937 random(110);
    ZUNExecutionImageCompiler written, plain;
    const ZUNExecutionReverseAssembler decoder;
    std::size_t noted = 0;
    for (int n = 0; n < 3000; ++n) {
        const std::uint32_t start = written.GetCodeLength();
        written.optimizeStart = std::int32_t(start);
        EncodedStatement(random, written).Write(std::uniform_int_distribution<int>(1, 12)(random));
        const std::uint32_t end = written.GetCodeLength();
        // Every native instruction of the statement carries its outline, as decoded.
        const std::vector<ZUNInstructionOutline>& outlines = written.GetWrittenOutlines();
        auto next = outlines.begin();
        ZUNInstructionOutline decoded;
        for (std::uint32_t at = start; at < end; at += decoded.length) {
            // Passes over entries below this position, those of earlier statements included. It
            // relies on the outlines being ordered by rising address.
            decoder.DecodeOutline(&decoded, written.codeBuffer.data + at, end - at, at);
            while (next != outlines.end() && next->address < at)
                ++next;
            // Object instructions must carry no outline, so finding one at this position is an
            // error.
            if (decoded.kind == instructionObject) {
                EXPECT_TRUE(next == outlines.end() || next->address != at) << at;
                continue;
            }
            ASSERT_TRUE(next != outlines.end() && next->address == at)
                << "no outline at " << at << "\n"
                << ByteTable(written);
            EXPECT_EQ(Fields(*next), Fields(decoded));
            ++noted;
        }
        // The same bytes without outlines optimise to the same code. A stack adjustment may
        // have been added to the one before the statement.
        if (start)
            std::memcpy(plain.codeBuffer.data, written.codeBuffer.data, start);
        // plain is exactly start bytes long, as the lengths were compared in the round before. The
        // copied prefix replaces all it holds, and the statement lands at the same address as in
        // the other image.
        plain.WriteBytes(written.codeBuffer.data + start, end - start);
        plain.optimizeStart = std::int32_t(start);
        const int firstFree = std::uniform_int_distribution<int>(16, 24)(random);
        ASSERT_EQ(written.OptimizeCode(firstFree, v2LastWritable + 1), nullptr);
        ASSERT_EQ(plain.OptimizeCode(firstFree, v2LastWritable + 1), nullptr);
        ASSERT_EQ(written.GetCodeLength(), plain.GetCodeLength());
        // Covers the image from its first byte, so damage to an earlier statement is caught as
        // well.
        ASSERT_EQ(std::memcmp(written.codeBuffer.data, plain.codeBuffer.data,
                              written.GetCodeLength()),
                  0)
            << "statement " << n << " from " << start << "\nwith outlines:\n"
            << ByteTable(written) << "decoded:\n"
            << ByteTable(plain);
    }
    // Statements of object code alone would satisfy the loop without comparing a single outline,
    // so a minimum is required.
    EXPECT_GT(noted, 10000u);
}

// Rewrites change the outlines the optimiser holds as they change the bytes: when it is
// done, every outline is the one decoding its instruction gives.
TEST(ZUNExecutionOptimizer, KeepsItsOutlinesAsDecodingTheRewrittenCodeWould) {
    std::mt19937 random(1101);
    ZUNExecutionImageCompiler image;
    ZUNExecutionOptimizer optimizer(&image);
    const ZUNExecutionReverseAssembler decoder;
    int rewritten = 0;
    for (int n = 0; n < 2000; ++n) {
        const std::uint32_t start = image.GetCodeLength();
        EncodedStatement(random, image).Write(std::uniform_int_distribution<int>(1, 12)(random));
        optimizer.Initialize(start, image.GetCodeLength(),
                             std::uniform_int_distribution<int>(16, 24)(random),
                             v2LastWritable + 1);
        // Each pass returns how many rewrites it made. One rewrite can open the way for another,
        // so passes repeat until one makes none.
        while (optimizer.RunPass() > 0) {
        }
        // Follows the last pass, when no more code moves, and must precede the comparison, which
        // decodes the final bytes.
        optimizer.FixJumps();
        // Keeps the next statement's first instruction from folding into the last one here, which
        // may have moved or changed.
        image.lastOpcode = ZUN_NO_LAST_OPCODE;
        rewritten += optimizer.Edited();
        const std::uint32_t end = image.GetCodeLength();
        ZUNInstructionOutline decoded;
        std::size_t k = 0;
        // The list and the bytes are walked in step. Object instructions have entries in this
        // list, unlike in the outlines the encoders write, so nothing is skipped.
        for (std::uint32_t at = start; at < end; at += decoded.length, ++k) {
            decoder.DecodeOutline(&decoded, image.codeBuffer.data + at, end - at, at);
            ASSERT_LT(k, optimizer.Instructions().size()) << "statement " << n;
            ASSERT_EQ(Fields(optimizer.Instructions()[k]), Fields(decoded))
                << "statement " << n << "\n"
                << ByteTable(image);
        }
        // Catches entries left over behind the last instruction, such as one whose code was
        // deleted.
        ASSERT_EQ(k, optimizer.Instructions().size()) << "statement " << n;
    }
    EXPECT_GT(rewritten, 500);
}

} // namespace

namespace {

// The passes over the optimiser's full list, jumps and all: what the image compiler's
// statement path must write, byte for byte.
bool OptimizeThroughTheList(ZUNExecutionImageCompiler& image, std::uint32_t start,
                            int firstFree) {
    // Leaves the image's range marks as they are, so a caller that goes on writing to the image
    // has to reset them.
    ZUNExecutionOptimizer optimizer(&image);
    optimizer.Initialize(start, image.GetCodeLength(), firstFree, v2LastWritable + 1);
    while (optimizer.RunPass() > 0) {
    }
    optimizer.FixJumps();
    // Reset after an edit alone. An unchanged last instruction stays open to folding, and both
    // images must allow the same folds or their next statements would differ.
    if (optimizer.Edited())
        image.lastOpcode = ZUN_NO_LAST_OPCODE;
    return optimizer.Edited();
}

// The start position merely shortens the printed tables; the comparison covers all bytes from 0.
void ExpectSameCode(ZUNExecutionImageCompiler& statementPath, ZUNExecutionImageCompiler& listPath,
                    const std::string& before, int n, std::uint32_t start = 0) {
    // Lengths come first because the memcmp below reads that many bytes from both buffers.
    ASSERT_EQ(statementPath.GetCodeLength(), listPath.GetCodeLength())
        << "statement " << n << "\nbefore:\n" << before;
    ASSERT_EQ(std::memcmp(statementPath.codeBuffer.data, listPath.codeBuffer.data,
                          statementPath.GetCodeLength()),
              0)
        << "statement " << n << "\nbefore:\n"
        << before << "statement path:\n"
        << ByteTable(statementPath, start) << "list path:\n"
        << ByteTable(listPath, start);
}

} // namespace

// Statements written through the encoders, one after another into two images: one
// optimised as the compiler does, one through the passes over the full list.
TEST(ZUNExecutionOptimizer, StatementPathWritesWhatTheListPathWrites) {
    // left and right share a seed, so the two writers draw identical statements. Sizes and free
    // ranges come from a third engine, drawn once per round for both images.
    std::mt19937 left(1102), right(1102), choices(7);
    ZUNExecutionImageCompiler statementPath, listPath;
    int rewritten = 0;
    for (int n = 0; n < 6000; ++n) {
        const std::uint32_t start = statementPath.GetCodeLength();
        ASSERT_EQ(start, listPath.GetCodeLength());
        const int count = std::uniform_int_distribution<int>(1, 12)(choices);
        statementPath.optimizeStart = std::int32_t(start);
        listPath.optimizeStart = std::int32_t(start);
        EncodedStatement(left, statementPath).Write(count);
        EncodedStatement(right, listPath).Write(count);
        // Checked before optimising as well: a difference here means the previous round left the
        // encoders of the two images in different states.
        ExpectSameCode(statementPath, listPath, "", n, start);
        const std::string before = ByteTable(statementPath, start);
        const int firstFree = std::uniform_int_distribution<int>(16, 24)(choices);
        ASSERT_EQ(statementPath.OptimizeCode(firstFree, v2LastWritable + 1), nullptr);
        rewritten += OptimizeThroughTheList(listPath, start, firstFree);
        // Does by hand what OptimizeCode does for the other image, which it leaves with both marks
        // at zero.
        listPath.optimizeStart = listPath.optimizeEnd = 0;
        ExpectSameCode(statementPath, listPath, before, n, start);
        // The assertions in ExpectSameCode return from that helper alone. Without this check the
        // differing images would fail again in the remaining rounds.
        if (HasFailure())
            return;
    }
    EXPECT_GT(rewritten, 2000);
}

// Random bytes, jumps and object code among them, through both paths.
TEST(ZUNExecutionOptimizer, StatementPathWritesWhatTheListPathWritesOverPlainBytes) {
    std::mt19937 random(1103);
    int rewritten = 0;
    for (int n = 0; n < 3000; ++n) {
        const std::vector<std::uint8_t> code =
            RandomStatement(random).Write(std::uniform_int_distribution<int>(2, 30)(random));
        const int firstFree = std::uniform_int_distribution<int>(16, 24)(random);
        ZUNExecutionImageCompiler statementPath, listPath;
        // Raw bytes bring no outlines from the encoders, so here both paths depend on decoding.
        statementPath.WriteBytes(code.data(), code.size());
        listPath.WriteBytes(code.data(), code.size());
        const std::string before = ByteTable(statementPath);
        Optimize(statementPath, firstFree);
        rewritten += OptimizeThroughTheList(listPath, 0, firstFree);
        ExpectSameCode(statementPath, listPath, before, n);
        if (HasFailure())
            return;
    }
    EXPECT_GT(rewritten, 1500);
}

namespace {

// The rewrites one more pass over the optimised code of [start, end) finds.
int RewritesLeft(const ZUNExecutionImageCompiler& image, std::uint32_t start, int firstFree) {
    // Works on a copy, so the image under test is not altered by the probing pass. Jumps are
    // relative and stay within the statement, so they keep their meaning when it moves to position
    // 0.
    ZUNExecutionImageCompiler statement;
    statement.WriteBytes(image.codeBuffer.data + start, image.GetCodeLength() - start);
    ZUNExecutionOptimizer optimizer(&statement);
    optimizer.Initialize(0, statement.GetCodeLength(), firstFree, v2LastWritable + 1);
    // A single pass is enough, since any count above zero already proves the optimiser stopped
    // early. The copy is thrown away, so its jumps need no fixing.
    return optimizer.RunPass();
}

std::string Listing(const std::vector<std::uint8_t>& code) {
    ZUNExecutionImageCompiler image;
    image.WriteBytes(code.data(), code.size());
    return ByteTable(image);
}

} // namespace

// The passes end only when a pass would rewrite nothing more, however few instructions the
// later passes look at again: one more pass over the whole statement finds nothing.
TEST(ZUNExecutionOptimizer, LeavesNothingForAnotherPassToRewrite) {
    std::mt19937 random(1104), choices(8);
    ZUNExecutionImageCompiler image;
    int rewritten = 0;
    for (int n = 0; n < 20000; ++n) {
        const std::uint32_t start = image.GetCodeLength();
        image.optimizeStart = std::int32_t(start);
        EncodedStatement(random, image).Write(std::uniform_int_distribution<int>(1, 12)(choices));
        // Holds a copy of the bytes, since the optimiser overwrites them in place and the buffer
        // may move as the image grows.
        const std::vector<std::uint8_t> before(image.codeBuffer.data + start,
                                               image.codeBuffer.data + image.GetCodeLength());
        const int firstFree = std::uniform_int_distribution<int>(16, 24)(choices);
        ASSERT_EQ(image.OptimizeCode(firstFree, v2LastWritable + 1), nullptr);
        rewritten += image.GetCodeLength() - start < before.size();
        // Uses the same firstFree as the optimisation did; a lower one would free more registers
        // and find rewrites that were rightly left out.
        ASSERT_EQ(RewritesLeft(image, start, firstFree), 0)
            << "statement " << n << ", first free r" << firstFree << "\nbefore:\n"
            << Listing(before) << "after:\n"
            << ByteTable(image, start);
    }
    EXPECT_GT(rewritten, 5000);
    // The second half uses the byte generator, whose jumps can land in the middle of a statement
    // and which also writes r1 to r7. It goes on with the same engine, so changing the first loop
    // changes these statements too.
    for (int n = 0; n < 10000; ++n) {
        const std::vector<std::uint8_t> code =
            RandomStatement(random).Write(std::uniform_int_distribution<int>(2, 30)(random));
        const int firstFree = std::uniform_int_distribution<int>(16, 24)(random);
        ZUNExecutionImageCompiler plain;
        plain.WriteBytes(code.data(), code.size());
        Optimize(plain, firstFree);
        ASSERT_EQ(RewritesLeft(plain, 0, firstFree), 0)
            << "random statement " << n << ", first free r" << firstFree << "\nbefore:\n"
            << Listing(code) << "after:\n"
            << ByteTable(plain);
    }
}
