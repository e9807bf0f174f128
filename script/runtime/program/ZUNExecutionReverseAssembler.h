// Decodes the code of execution images one instruction at a time: its length, kind and the
// registers it reads and writes (what the optimiser walks native code with) and, on
// request, its text as a mnemonic and operands (a listing). Names of classes, functions,
// constant strings and native functions come from the image the decoder is built over;
// without one they print as "???".
#pragma once

#include "runtime/QORObject.h"

#include <cstddef>
#include <cstdint>
#include <string>

class ZUNExecutionImage;

// What DecodeOutline fills: no text, so the optimiser's records hold nothing on the heap.
struct ZUNInstructionOutline {
    std::uint32_t flags;
    std::int32_t kind;
    std::uint32_t length;
    std::int32_t read1, read2, read3;
    std::int32_t written;
    std::uint32_t address;
    // The first byte (0 when no byte was available).
    std::uint8_t opcode;
};

// What DecodeInstruction fills.
struct ZUNDecodedInstruction : ZUNInstructionOutline {
    std::string mnemonic;
    std::string operands;
};

// ZUNInstructionOutline::flags.
constexpr std::uint32_t ZUN_DECODE_TEXT = 0x10000;
// No register in a register field of the record.
constexpr std::int32_t ZUN_NO_REGISTER = -1;

// ZUNInstructionOutline::kind.
enum ZUNInstructionKind : std::int32_t {
    instructionLoad = 0,
    instructionStore = 1,
    instructionMoveImmediate = 2,
    instructionMove = 3,
    instructionImmediateOperation = 4,
    instructionTwoRegister = 5,
    instructionOneRegister = 6,
    instructionBranch = 7,
    instructionOtherNative = 8,
    instructionObject = 9,
};

class ZUNExecutionReverseAssembler : public QORObject {
public:
    explicit ZUNExecutionReverseAssembler(ZUNExecutionImage* image = nullptr) : image_(image) {}

    QOR_DECLARE_CLASS(ZUNExecutionReverseAssembler, QORObject)

    // The instruction at `code`, of which `available` bytes belong to the code, standing at
    // code position `address`. An instruction or string operand that would run past the
    // end, or a string count that is negative without being the table marker, decodes as
    // a one-byte "???".
    void DecodeInstruction(ZUNDecodedInstruction* out, const std::uint8_t* code,
                           std::size_t available, std::uint32_t address, bool textRequested) const;
    // The same without the text.
    void DecodeOutline(ZUNInstructionOutline* out, const std::uint8_t* code, std::size_t available,
                       std::uint32_t address) const;

    static const char* GetStorageName(unsigned storage);
    static const char* GetTypeName(unsigned type);
    static const char* GetBinaryOperatorName(unsigned code);
    static const char* GetUnaryOperatorName(unsigned code);
    static const char* GetComparisonName(unsigned code);
    static const char* GetRegisterName(unsigned reg);
    std::string GetClassNameByIndex(std::uint32_t index) const;
    std::string GetMemberFunctionName(std::uint32_t classIndex, std::uint32_t function) const;
    std::string GetNativeName(std::uint32_t index) const;
    std::string GetNakedNativeName(std::uint32_t index) const;
    // The name of the image's function at that code position, else "#" and 8 hex digits.
    std::string GetFunctionNameByAddress(std::uint32_t address) const;
    // The text of a string operand: inline units, or the image's constant string of the
    // index (empty past the table, "???" without an image).
    std::string GetStringText(const std::uint8_t* units, std::uint32_t count, bool indexed,
                              std::uint32_t index) const;

private:
    // Fills `out`, and `text` (the same record or null) when text is asked for.
    void Decode(ZUNInstructionOutline* out, ZUNDecodedInstruction* text, const std::uint8_t* code,
                std::size_t available, std::uint32_t address) const;
    void AppendNativeNote(ZUNDecodedInstruction* out, const std::uint8_t* code) const;

    ZUNExecutionImage* image_;
};
