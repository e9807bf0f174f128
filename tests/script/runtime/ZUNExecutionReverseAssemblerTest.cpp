/*
 * Feeds hand-built instruction bytes to the decoder and checks the text, length, kind and register
 * numbers it answers. Word and Join assemble the bytes, and Decode runs the decoder with text
 * switched on, with or without the names held by ListedImage. Table-driven tests cover single
 * instructions, names, truncated code and registers, and a sweep compares decoding with and
 * without text. The last test walks a whole code block, stepping by each decoded length, and
 * compares the listing with a stored one.
 */
#include "script/runtime/program/ZUNExecutionReverseAssembler.h"

#include "support/TestSupport.h"
#include "script/runtime/program/ZUNExecutionImage.h"
#include "script/runtime/values/ZUNString.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Lowest byte first, the order in which the instruction operands are stored. A negative argument
// wraps modulo 2^32 on conversion, so Word(-8) gives F8 FF FF FF.
Bytes Word(std::uint32_t value) {
    return {std::uint8_t(value), std::uint8_t(value >> 8), std::uint8_t(value >> 16),
            std::uint8_t(value >> 24)};
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Without an image the decoder has no names to look up, which the tests for unknown names rely on.
// The const_cast is needed because the constructor takes a non-const image pointer, while the
// tests hold their image as const.
ZUNDecodedInstruction Decode(const Bytes& code, std::uint32_t address = 0,
                             const ZUNExecutionImage* image = nullptr) {
    ZUNDecodedInstruction decoded;
    ZUNExecutionReverseAssembler(const_cast<ZUNExecutionImage*>(image))
        .DecodeInstruction(&decoded, code.data(), code.size(), address, true);
    return decoded;
}

// An image with a class (and its member), a constant string, native names and a function.
class ListedImage : public ZUNExecutionImage {
public:
    // The order of the additions fixes the indices that the instruction bytes refer to: "Thing" is
    // constant string 0 and "Print" is 1, while the class, its member, the native name and the
    // naked name are each entry 0 of their own table. Adding another entry in front of one of
    // these changes what the operands name.
    ListedImage() {
        auto* point = new ZUNClassInfo;
        point->fullName = u"Point";
        auto* move = new ZUNFunctionInfo;
        move->name = u"Move";
        point->AddMemberFunction(move);
        AddClassInfo(point);
        constantStrings.Add(new ZUNString(u"Thing"));
        constantStrings.Add(new ZUNString(u"Print"));
        nativeNames.AddTagCopy(u"Print");
        nakedNames.AddTagCopy(u"naked memcpy");
        AddFunction(u"Main", 0, 0);
    }
};

// Jump displacements count from the end of the instruction: at 0x100 with length 5, 0x10 leads to
// 0x100 + 5 + 0x10 = 0x115, and -5 at address 8 leads back to 8. The target in the try scope is
// printed as stored, since 0x20 stays 0x20 although the instruction is 16 bytes long. In the
// indexed frame load the top three bits of the second byte are the scale, 7 giving 1 << 7 = 128.
// The bytes of the real read, lowest first, as 0x3FF8000000000000, which is 1.5.
TEST(ZUNExecutionReverseAssembler, TextsOfSingleInstructions) {
    const struct {
        const char* name;
        Bytes code;
        std::uint32_t address;
        const char* mnemonic;
        const char* operands;
        std::uint32_t length;
    } cases[] = {
        {"obj.jump", Join({{6}, Word(0x10)}), 0x100, "obj.jump", "#00000115", 5},
        {"native jump", Join({{0xD0}, Word(0x10)}), 0x100, "jump", "16 (0x00000115)", 5},
        {"frame store", Join({{0x8A, 0, 3}, Word(-8)}), 0, "store.64", "[bp-8],r3", 7},
        {"indexed frame load", Join({{0x89, 7 << 5, 20, 16}, Word(-8)}), 0, "load.64",
         "r16,[bp+r20*128-8]", 8},
        {"cjump flags 0", Join({{7, 0}, Word(0)}), 0, "obj.cjump.z.pop", "#00000006", 6},
        {"cjump flags 3", Join({{7, 3}, Word(0)}), 0, "obj.cjump.nz", "#00000006", 6},
        {"Integer -5", Join({{2, 0, 4}, Word(-5)}), 0, "obj.load", "-5", 7},
        {"Uint32 all ones", Join({{2, 0, 16}, Word(0xFFFFFFFF)}), 0, "obj.load", "FFFFFFFF", 7},
        {"try scope", Join({{4}, Word(1), {u'f', 0}, Word(-1), {0}, Word(0x20)}), 0, "obj.enter",
         "ftry #00000020", 16},
        {"self jump", Join({{0xD0}, Word(-5)}), 8, "jump", "-5 (0x00000008)", 5},
        {"immediate real", Join({{0x9B, 16}, {0, 0, 0, 0, 0, 0, 0xF8, 0x3F}}), 0, "move",
         "r16,0x3FF8000000000000 (1.5)", 10},
        {"store of a plain value", {3, 255}, 0, "obj.store.pop", "", 2},
        {"compound store", {3, 0}, 0, "obj.store.add.pop", "", 2},
        {"undefined native", {0x8C}, 0, "???", "", 1},
        {"object byte 30", {30}, 0, "???", "", 1},
    };
    for (const auto& test : cases) {
        // The rows share the same assertion lines, so the row's name in the failure message is
        // what tells them apart.
        SCOPED_TRACE(test.name);
        const ZUNDecodedInstruction decoded = Decode(test.code, test.address);
        EXPECT_EQ(decoded.mnemonic, test.mnemonic);
        EXPECT_EQ(decoded.operands, test.operands);
        EXPECT_EQ(decoded.length, test.length);
        EXPECT_EQ(decoded.address, test.address);
    }
}

TEST(ZUNExecutionReverseAssembler, NamesComeFromTheImageOrPrintUnknown) {
    const Bytes member = Join({{19}, Word(2), Word(0), Word(0)});
    const Bytes native = Join({{29}, Word(1), Word(0)});
    const Bytes text = Join({{2, 0, 0}, Word(0x80000000), Word(0)});
    const Bytes call = Join({{0xD4}, Word(0)});
    const Bytes syscall = Join({{0xD6}, Word(0)});
    const ListedImage image;
    EXPECT_EQ(Decode(member, 0, &image).operands, "Point.Move,2");
    EXPECT_EQ(Decode(member).operands, "???.???,2");
    EXPECT_EQ(Decode(native, 0, &image).operands, "Print,1");
    EXPECT_EQ(Decode(native).operands, "???,1");
    EXPECT_EQ(Decode(text, 0, &image).operands, "Thing");
    EXPECT_EQ(Decode(text).operands, "???");
    EXPECT_EQ(Decode(call, 0, &image).operands, "0 (Main)");
    EXPECT_EQ(Decode(call, 0).operands, "0 (#00000000)");
    EXPECT_EQ(Decode(syscall, 0, &image).operands, "0 (naked memcpy)");
    EXPECT_EQ(Decode(syscall).operands, "0");
}

// Truncated code must still answer length 1, so that a walk which adds up lengths moves on. This
// holds even for empty input, so a caller has to check its own end of code and not wait for a
// length of 0. A cut native load reports instructionOtherNative instead of instructionLoad, and so
// claims no load that could not be read. The negative count has eight bytes behind it, so that row
// does not simply end after the count.
TEST(ZUNExecutionReverseAssembler, CodeThatEndsTooSoonIsOneUnknownByte) {
    const struct {
        const char* name;
        Bytes code;
        std::int32_t kind;
    } cases[] = {
        {"native operand cut", {0x81, 8, 16, 0}, instructionOtherNative},
        {"object operand cut", {6, 0x10}, instructionObject},
        {"string past the end", Join({{2, 3, 6}, Word(100), {0x41, 0}}), instructionObject},
        {"negative string count", Join({{2, 3, 6}, Word(-2), Bytes(8)}), instructionObject},
        {"nothing", {}, instructionObject},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const ZUNDecodedInstruction decoded = Decode(test.code);
        EXPECT_EQ(decoded.mnemonic, "???");
        EXPECT_EQ(decoded.length, 1u);
        EXPECT_EQ(decoded.kind, test.kind);
    }
}

TEST(ZUNExecutionReverseAssembler, NativeKindsAndRegisters) {
    const struct {
        const char* name;
        Bytes code;
        // A value of -1 means that no register is reported in that place.
        std::int32_t kind, read1, read2, read3, written;
    } cases[] = {
        {"indexed load", {0x82, 0x78, 20, 16}, instructionLoad, 15, 20, -1, 16},
        {"indexed store", {0x86, 0x78, 20, 3}, instructionStore, 15, 20, 3, -1},
        {"frame load", Join({{0x88, 0, 16}, Word(0)}), instructionLoad, 9, -1, -1, 16},
        {"store", {0x84, 0x08, 3}, instructionStore, 1, 3, -1, -1},
        {"move immediate", Bytes{0x9B, 17, 0, 0, 0, 0, 0, 0, 0, 0}, instructionMoveImmediate, -1,
         -1, -1, 17},
        {"move", {0x90, 16, 241}, instructionMove, 241, -1, -1, 16},
        {"shift by", {0x94, 16, 17, 3}, instructionImmediateOperation, 17, -1, -1, 16},
        {"add", {0xA0, 16, 17}, instructionTwoRegister, 16, 17, -1, 16},
        {"negate", {0x9C, 16}, instructionOneRegister, 16, -1, -1, 16},
        {"pop", {0xDD, 9}, instructionOneRegister, 9, -1, -1, 9},
        {"conditional jump", Join({{0xD3, 16}, Word(0)}), instructionBranch, 16, -1, -1, -1},
        {"push", {0xDC, 9}, instructionOtherNative, 9, -1, -1, -1},
        {"pop range", {0xDF, 1, 2}, instructionOtherNative, -1, -1, -1, 1},
        {"object", {1}, instructionObject, -1, -1, -1, -1},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        ZUNDecodedInstruction decoded;
        // No image is given, because kinds and registers come from the bytes alone. Byte 0x78
        // names register 15 (0x78 >> 3) and 0x08 names register 1. The frame load reports reading
        // register 9 although its bytes name only 16, and the pop range reports only its first
        // register as written.
        ZUNExecutionReverseAssembler().DecodeInstruction(&decoded, test.code.data(),
                                                         test.code.size(), 0, false);
        EXPECT_EQ(decoded.kind, test.kind);
        EXPECT_EQ(decoded.read1, test.read1);
        EXPECT_EQ(decoded.read2, test.read2);
        EXPECT_EQ(decoded.read3, test.read3);
        EXPECT_EQ(decoded.written, test.written);
        // Each row holds exactly one instruction, so the decoded length must use up all its bytes.
        EXPECT_EQ(decoded.length, test.code.size());
        EXPECT_EQ(decoded.flags, 0u);
        EXPECT_TRUE(decoded.mnemonic.empty());
    }
}

// The walk without text (the optimiser's) reads the same lengths, kinds and registers as
// the listing, object instructions included.
TEST(ZUNExecutionReverseAssembler, DecodingWithoutTextReadsWhatTheListingReads) {
    for (unsigned opcode = 0; opcode <= 0xDF; ++opcode) {
        SCOPED_TRACE(opcode);
        for (std::uint8_t operand : {0, 1, 4, 6, 9, 17, 0x7F, 0x80, 0xF1, 0xFF}) {
            // Parentheses matter here: they make 64 copies of the operand, while braces would make
            // a two-byte vector. Repeating one value also produces extreme counts, such as
            // 0xFFFFFFFF from 0xFF, so failed decodes are compared too.
            Bytes code(64, operand);
            code[0] = std::uint8_t(opcode);
            ZUNDecodedInstruction listed, walked;
            const ZUNExecutionReverseAssembler decoder;
            decoder.DecodeInstruction(&listed, code.data(), code.size(), 0x40, true);
            decoder.DecodeInstruction(&walked, code.data(), code.size(), 0x40, false);
            EXPECT_EQ(std::tie(walked.kind, walked.length, walked.read1, walked.read2, walked.read3,
                               walked.written, walked.address),
                      std::tie(listed.kind, listed.length, listed.read1, listed.read2, listed.read3,
                               listed.written, listed.address));
            EXPECT_TRUE(walked.operands.empty());
        }
    }
}

// Binary mode keeps line endings and code bytes exactly as stored. A file that cannot be opened
// yields an empty string instead of an error.
std::string ReadFixture(const std::string& name) {
    std::ifstream in(kmwtest::TestDataPath("script-images", name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every opcode form in one block, listed against the image above.
TEST(ZUNExecutionReverseAssembler, GoldenListingOfEveryForm) {
    const std::string code = ReadFixture("code.bin");
    // Without this check, two missing fixtures would compare as equal empty strings and the test
    // would pass.
    ASSERT_FALSE(code.empty());
    const ListedImage image;
    const ZUNExecutionReverseAssembler lister(const_cast<ListedImage*>(&image));
    std::string listing;
    ZUNDecodedInstruction decoded;
    // The loop ends only because a decoded length is at least 1, also for unknown bytes. The
    // offset doubles as the address, so printed jump targets are offsets into the block.
    for (std::size_t at = 0; at < code.size(); at += decoded.length) {
        lister.DecodeInstruction(&decoded, reinterpret_cast<const std::uint8_t*>(code.data()) + at,
                                 code.size() - at, std::uint32_t(at), true);
        char address[16];
        std::snprintf(address, sizeof address, "%04X ", unsigned(at));
        listing += address + decoded.mnemonic +
                   (decoded.operands.empty() ? "" : " " + decoded.operands) + "\n";
    }
    // The listing is written before the comparison, so the new text is available even when the
    // test then fails.
    if (const char* out = std::getenv("KMW_WRITE_LISTING"))
        std::ofstream(out) << listing;
    EXPECT_EQ(listing, ReadFixture("code.lst"));
}

} // namespace
