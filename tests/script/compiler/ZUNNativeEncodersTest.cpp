/*
 * Drives the native instruction encoders of ZUNExecutionImageCompiler and checks what they leave
 * in the code buffer. A test emits into a fresh image, then reads the result back as text through
 * ListCode, or as raw bytes through CodeBytes where the layout or an unchanged buffer matters.
 * Tables cover chosen encodings and refusals, and further tests follow the register cache for
 * frame slots. A seeded random run compares listings with lines that the test composes itself. The
 * encoders answer null on success and a message on refusal.
 */
#include "script/compiler/ZUNExecutionImageCompiler.h"

#include "script/compiler/CompilerTestSupport.h"
#include "script/runtime/ScriptTypeSupport.h"
#include "script/runtime/values/ZUNInteger.h"
#include "script/runtime/object/ZUNMessages.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

namespace {

using compilertest::ListCode;
using Lines = std::vector<std::string>;

std::vector<std::uint8_t> CodeBytes(const ZUNExecutionImageCompiler& image) {
    return {image.codeBuffer.data, image.codeBuffer.data + image.GetCodeLength()};
}

// The request keeps the pointer to the caller's register variable, not its value. That variable
// must outlive the request, and the encoder can write another register number into it, as the
// frame load that misses shows. The default exponent 0 means a scale of 1.
ZUNLoadStoreRequest Request(bool store, int mode, int width, std::int32_t* data, int base,
                            std::int32_t displacement = 0, int index = 0, int exponent = 0) {
    ZUNLoadStoreRequest request;
    request.isStore = store;
    request.mode = mode;
    request.width = width;
    request.dataRegister = data;
    request.base = base;
    request.displacement = displacement;
    request.index = index;
    request.scaleExponent = exponent;
    return request;
}

TEST(ZUNNativeEncoders, AnInt32LoadThroughAValueInARegisterIndexesFromZero) {
    ZUNExecutionImageCompiler image;
    ZUNTypeInfo value;
    value.SetPrototype(new ZUNInteger(0, ZUNIntegerMask::Int32));
    value.inRegister = 1;
    value.registerNumber = 20;
    std::int32_t destination = 17;
    ASSERT_EQ(image.EmitLoadFromValue(&destination, value, false, 0), nullptr);
    // The second byte packs the width into its low three bits and the base above them; the index
    // register 20 and the data register 17 follow as whole bytes. No scale bit is set, hence the
    // *1 in the listing.
    const std::vector<std::uint8_t> expected{v2LoadIndexed, widthInt32 | v2ZeroBase << 3, 20, 17};
    EXPECT_EQ(CodeBytes(image), expected);
    EXPECT_EQ(ListCode(image), (Lines{"load.int32 r17,[zp+r20*1]"}));
}

// The width is the referent's, one reference deep, unless the reference itself is asked for.
TEST(ZUNNativeEncoders, AReferenceLoadsWithTheWidthOfItsReferent) {
    // The third case loads 64 bits although keepReference is false: removing one reference from a
    // reference to a reference still leaves a reference, so the Int16 underneath is not reached.
    const struct {
        const char* name;
        ZUNObject* prototype;
        bool keepReference;
        const char* listing;
    } cases[] = {
        {"referent", scripttest::ReferenceTo(scripttest::IntegerOf(ZUNIntegerMask::Int16)), false,
         "load.int16 r17,[zp+r20*1]"},
        {"kept", scripttest::ReferenceTo(scripttest::IntegerOf(ZUNIntegerMask::Int16)), true,
         "load.64 r17,[zp+r20*1]"},
        {"reference to a reference",
         scripttest::ReferenceTo(
             scripttest::ReferenceTo(scripttest::IntegerOf(ZUNIntegerMask::Int16))),
         false, "load.64 r17,[zp+r20*1]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ZUNExecutionImageCompiler image;
        ZUNTypeInfo value = scripttest::TypeOf(c.prototype);
        value.inRegister = 1;
        value.registerNumber = 20;
        std::int32_t destination = 17;
        ASSERT_EQ(image.EmitLoadFromValue(&destination, value, c.keepReference, 0), nullptr);
        EXPECT_EQ(ListCode(image), Lines{c.listing});
    }
}

struct EncodingCase {
    const char* name;
    std::function<void(ZUNExecutionImageCompiler&)> emit;
    Lines listing;
};

// Each request decoded back by the reverse assembler.
TEST(ZUNNativeEncoders, RequestsListAsTheirInstructions) {
    std::int32_t r1 = 1;
    // The multiply cases mark where a shift can replace the instruction: 0x40000000 is 2^30 and
    // becomes a shift by 30, while 0x80000000 is -2147483648 as an int32 and, like -4, keeps its
    // multiply.
    const EncodingCase cases[] = {
        {"exponent 3 sets both scale bits",
         [&](auto& image) {
             // Exponent 3 is binary 11, and its two bits are stored apart, in the top bits of
             // bytes 1 and 2. The listing shows the scale as 1 << 3 = 8.
             ASSERT_EQ(
                 image.EmitLoadStore(Request(false, addressIndexed, width64, &r1, 2, 0, 3, 3)),
                 nullptr);
             EXPECT_EQ(image.codeBuffer.data[1] & 0x80, 0x80);
             EXPECT_EQ(image.codeBuffer.data[2] & 0x80, 0x80);
         },
         {"load.64 r1,[r2+r3*8]"}},
        {"exponent 5 in a frame form",
         [&](auto& image) {
             ASSERT_EQ(image.EmitLoadStore(Request(false, addressIndexedDisplacement, width64, &r1,
                                                   v2FramePointer, -16, 3, 5)),
                       nullptr);
         },
         {"load.64 r1,[bp+r3*32-16]"}},
        {"stack adjustments merge",
         [](auto& image) {
             image.EmitAdjustStack(8);
             image.EmitAdjustStack(-8);
         },
         {"add.sp 0"}},
        {"a move folds into an add",
         [](auto& image) {
             // The fold works because the add both reads and overwrites r17: once it takes r3 as
             // its source, the move has no reader left.
             image.EmitMove(17, 3);
             ASSERT_EQ(image.EmitAddImmediate(17, 17, 4), nullptr);
         },
         {"add r17,r3,4"}},
        {"a move folds into a multiply by one",
         [](auto& image) {
             image.EmitMove(17, 3);
             ASSERT_EQ(image.EmitMultiplyImmediate(17, 17, 1), nullptr);
         },
         {"move r17,r3"}},
        {"a move into another register does not fold",
         [](auto& image) {
             // The add does not read the r18 just written, so dropping the move would lose the
             // value of r18 and both instructions must stay.
             image.EmitMove(18, 3);
             image.EmitAddImmediate(17, 17, 4);
         },
         {"move r18,r3", "add r17,r17,4"}},
        {"multiply by 2^30 shifts",
         [](auto& image) { image.EmitMultiplyImmediate(17, 18, 0x40000000); },
         {"sll r17,r18,30"}},
        {"multiply by 2^31 stays",
         [](auto& image) { image.EmitMultiplyImmediate(17, 18, std::int32_t(0x80000000u)); },
         {"mul r17,r18,-2147483648"}},
        {"multiply by -4 stays",
         [](auto& image) { image.EmitMultiplyImmediate(17, 18, -4); },
         {"mul r17,r18,-4"}},
        {"a shift by nothing copies",
         [](auto& image) { image.EmitShiftRightLogical(17, 18, 0); },
         {"move r17,r18"}},
        {"a store from the zero register",
         [](auto& image) {
             std::int32_t zero = v2ConstantZero;
             ASSERT_EQ(image.EmitLoadStore(
                           Request(true, addressBaseDisplacement, widthInt32, &zero, 2, 8)),
                       nullptr);
         },
         {"store.int32 [r2+8],#zero"}},
        {"a base in a temporary becomes the index",
         [&](auto& image) {
             // r20 is not encoded as the base here. zp takes the base field and r20 becomes the
             // index with scale 1, which leaves the address r20 + 4 unchanged. This needs a free
             // index field, so a request that already has an index is refused.
             ASSERT_EQ(
                 image.EmitLoadStore(Request(false, addressBaseDisplacement, width64, &r1, 20, 4)),
                 nullptr);
         },
         {"load.64 r1,[zp+r20*1+4]"}},
    };
    for (const EncodingCase& c : cases) {
        SCOPED_TRACE(c.name);
        ZUNExecutionImageCompiler image;
        // A failing ASSERT inside the lambda returns only from the lambda, so the listing is still
        // compared afterwards.
        c.emit(image);
        EXPECT_EQ(ListCode(image), c.listing);
    }
}

struct RefusalCase {
    const char* name;
    std::function<const char*(ZUNExecutionImageCompiler&)> emit;
    ZUNMessageId message;
};

TEST(ZUNNativeEncoders, RefusedRequestsLeaveTheCodeAlone) {
    std::int32_t r1 = 1;
    std::int32_t zero = v2ConstantZero;
    const RefusalCase cases[] = {
        {"exponent 5 in a general form",
         [&](auto& image) {
             // The general form has two scale bits, so its largest exponent is 3. The frame form
             // above accepts the same exponent 5.
             return image.EmitLoadStore(Request(false, addressIndexed, width64, &r1, 2, 0, 3, 5));
         },
         ZUNMessageId::NativeScaleFactor},
        {"a load into the zero register",
         [&](auto& image) {
             return image.EmitLoadStore(Request(false, addressBase, width64, &zero, 2));
         },
         ZUNMessageId::NativeRegisterNumber},
        {"an indexed access through a temporary base",
         [&](auto& image) {
             // r3 already occupies the index, so the temporary base cannot be moved there.
             return image.EmitLoadStore(Request(false, addressIndexed, width64, &r1, 20, 0, 3));
         },
         ZUNMessageId::NativeMemoryBase},
        {"a frame access of mode 4",
         [&](auto& image) {
             return image.EmitLoadStore(Request(false, 4, width64, &r1, v2FramePointer));
         },
         ZUNMessageId::NativeAddressingMode},
        {"a value without a location",
         [&](auto& image) { return image.EmitLoadFromValue(&r1, ZUNTypeInfo(), false, 0); },
         ZUNMessageId::NativeNoAddressing},
        {"a multiply into r128", [](auto& image) { return image.EmitMultiplyImmediate(128, 3, 2); },
         ZUNMessageId::NativeOutputRegister},
        {"a push range of 128", [](auto& image) { return image.EmitPushRange(16, 128); },
         ZUNMessageId::NativeImmediate8},
        {"a jump through r200", [](auto& image) { return image.EmitJumpRegister(200); },
         ZUNMessageId::NativeRegisterNumber},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        ZUNExecutionImageCompiler image;
        // Gives the buffer a first instruction, so that a refused request which removed or rewrote
        // its predecessor, as folding does, would show up in the comparison with before.
        image.EmitMove(17, 3);
        const std::vector<std::uint8_t> before = CodeBytes(image);
        EXPECT_STREQ(c.emit(image), ZUNMessage(c.message));
        EXPECT_EQ(CodeBytes(image), before);
    }
}

// The store copies r16 into the cache register r1. The syscall has the value written to [bp-8]
// first, yet r1 still counts as a copy of that slot, so the later load becomes a move from r1
// instead of a memory access.
TEST(ZUNNativeEncoders, ASyscallWritesTheCacheBackAndKeepsItValid) {
    ZUNExecutionImageCompiler image;
    std::int32_t value = 16;
    ZUNLoadStoreRequest store =
        Request(true, addressBaseDisplacement, width64, &value, v2FramePointer, -8);
    ASSERT_EQ(image.EmitLoadStore(store), nullptr);
    image.EmitSyscall(u"object_stack_free");
    std::int32_t destination = 17;
    ASSERT_EQ(image.EmitLoadStore(Request(false, addressBaseDisplacement, width64, &destination,
                                          v2FramePointer, -8)),
              nullptr);
    EXPECT_EQ(ListCode(image), (Lines{"move r1,r16", "store.64 [bp-8],r1",
                                      "syscall 0 (object_stack_free)", "move r17,r1"}));
}

// On a miss the value is loaded into the cache register and destination is rewritten from 17 to 1.
// No move to r17 is emitted, so a caller must go on with the number it finds in destination after
// the call.
TEST(ZUNNativeEncoders, AFrameLoadThatMissesAnswersTheCacheRegister) {
    ZUNExecutionImageCompiler image;
    std::int32_t destination = 17;
    ASSERT_EQ(image.EmitLoadStore(Request(false, addressBaseDisplacement, width64, &destination,
                                          v2FramePointer, -24)),
              nullptr);
    EXPECT_EQ(destination, 1);
    EXPECT_EQ(ListCode(image), (Lines{"load.64 r1,[bp-24]"}));
}

TEST(ZUNNativeEncoders, LeavingStraightLineCodeFlushesTheCache) {
    ZUNExecutionImageCompiler image;
    std::int32_t value = 16;
    image.EmitLoadStore(
        Request(true, addressBaseDisplacement, width64, &value, v2FramePointer, -8));
    // Unlike the syscall, a jump also drops the cached entry. Its argument is relative: 0 lists
    // with the target 0x0F, four bytes past the returned position 11.
    const std::uint32_t at = image.EmitJump(0);
    EXPECT_EQ(image.FindCachedSlot(-8), ZUN_NO_CACHE_ENTRY);
    EXPECT_EQ(ListCode(image), (Lines{"move r1,r16", "store.64 [bp-8],r1", "jump 0 (0x0000000F)"}));
    EXPECT_EQ(at, 11u);
}

// The model of a listing line: mnemonic, then the operands as the reverse assembler prints
// them.
std::string Reg(int reg) {
    // Narrowing to a byte gives out-of-range numbers a name too: -2 is looked up as 254. The
    // random test needs this because it builds a line even for requests that are refused.
    return GetNativeRegisterName(std::uint8_t(reg));
}

std::string Signed(std::int64_t value) {
    return (value < 0 ? "" : "+") + std::to_string(value);
}

std::string MemoryLine(const ZUNLoadStoreRequest& r, int data) {
    const bool indexed = r.mode >= addressIndexed;
    std::string address = "[" + Reg(r.base);
    // Masking keeps the shift count between 0 and 7 when a random request carries exponent -1,
    // which becomes 7; shifting by a negative count is undefined in C++.
    if (indexed)
        address += "+" + Reg(r.index) + "*" + std::to_string(1 << (r.scaleExponent & 7));
    if (r.mode & 1)
        address += Signed(r.displacement);
    address += "]";
    const std::uint8_t opcode = std::uint8_t((r.isStore ? v2Store : v2Load) + r.mode);
    const std::string mnemonic =
        std::string(GetNativeMnemonic(opcode)) + "." + GetNativeWidthName(unsigned(r.width));
    return mnemonic + " " + (r.isStore ? address + "," + Reg(data) : Reg(data) + "," + address);
}

// Random requests, in and out of range: each is either refused with the code unchanged or
// written as one instruction that lists as the request.
TEST(ZUNNativeEncoders, RandomRequestsAreRefusedOrListBackAsAsked) {
    std::mt19937 random(132);
    auto pick = [&random](int low, int high) {
        return low + int(random() % unsigned(high - low + 1));
    };
    const std::uint8_t twoRegisterOps[] = {v2Move, v2Add, v2And, v2Xor, 0xC0, 0xC1, 0xC2, 0xC4};
    const std::uint8_t shiftOps[] = {v2ShiftRightLogicalBy, v2ShiftRightBy, v2ShiftLeftBy};
    int written = 0;
    for (int i = 0; i < 4000; ++i) {
        // A new image per request leaves no earlier move to fold with, and lets a code length of 0
        // prove that a refusal wrote nothing.
        ZUNExecutionImageCompiler image;
        std::string expected;
        const char* message = nullptr;
        switch (i % 5) {
        case 0: {
            // The range ends at 15 and the frame pointer is replaced by 3, because a temporary
            // base is moved to the index and frame slots go through the cache. Either would list
            // as something other than the request.
            int base = pick(-2, 15);
            if (base == v2FramePointer)
                base = 3;
            std::int32_t data = pick(-2, 257);
            ZUNLoadStoreRequest r = Request(random() & 1, pick(-1, 4), pick(0, 7), &data, base,
                                            std::int32_t(random()), pick(-2, 130), pick(-1, 4));
            message = image.EmitLoadStore(r);
            expected = MemoryLine(r, data);
            break;
        }
        case 1: {
            const std::uint8_t op = twoRegisterOps[random() % 8];
            const int rd = pick(-2, 130), rs = pick(-2, 258);
            message = image.EmitTwoRegisters(op, rd, rs);
            expected = std::string(GetNativeMnemonic(op)) + " " + Reg(rd) + "," + Reg(rs);
            break;
        }
        case 2: {
            const std::uint8_t op = random() & 1 ? v2AddImmediate : v2MultiplyImmediate;
            const int rd = pick(-2, 130), rs = pick(-2, 258);
            const auto immediate = std::int32_t(random());
            // Calls the plain encoder, since EmitMultiplyImmediate can turn a factor into a shift
            // or a move, and the listing would then differ from the request.
            message = image.EmitImmediateOp(op, rd, rs, immediate);
            expected = std::string(GetNativeMnemonic(op)) + " " + Reg(rd) + "," + Reg(rs) + "," +
                       std::to_string(immediate);
            break;
        }
        case 3: {
            const std::uint8_t op = shiftOps[random() % 3];
            const int rd = pick(-2, 130), rs = pick(-2, 258), n = pick(-130, 130);
            message = image.EmitShiftImmediate(op, rd, rs, n);
            expected = std::string(GetNativeMnemonic(op)) + " " + Reg(rd) + "," + Reg(rs) + "," +
                       std::to_string(n);
            break;
        }
        default: {
            const std::uint8_t op = random() & 1 ? v2PushRange : v2PopRange;
            const int reg = pick(-2, 130), n = pick(-130, 130);
            // The count is expected as an unsigned byte, so an accepted -3 reads back as 253,
            // while the shift count above keeps its sign.
            message = image.EmitRegisterCount(op, reg, n);
            expected = std::string(GetNativeMnemonic(op)) + " " + Reg(reg) + "," +
                       std::to_string(std::uint8_t(n));
            break;
        }
        }
        SCOPED_TRACE(expected);
        if (message) {
            ASSERT_EQ(image.GetCodeLength(), 0u);
            continue;
        }
        ++written;
        ASSERT_EQ(ListCode(image), Lines{expected});
    }
    // Without this floor, encoders that refused all 4000 requests would pass.
    EXPECT_GT(written, 200) << "the ranges leave room for accepted requests";
}

} // namespace
