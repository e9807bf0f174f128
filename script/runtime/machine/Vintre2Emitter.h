// Writes native instructions into a byte vector: the encoder that tests, benchmarks and
// code generators share.
#pragma once

#include "script/runtime/program/ZUNInstructionSet.h"

#include <cstdint>
#include <initializer_list>
#include <vector>

class Vintre2Emitter {
public:
    std::vector<std::uint8_t> bytes;

    std::uint32_t Here() const { return std::uint32_t(bytes.size()); }

    Vintre2Emitter& Byte(unsigned value) {
        bytes.push_back(std::uint8_t(value));
        return *this;
    }
    Vintre2Emitter& Int32(std::int64_t value) { return Little(std::uint64_t(value), 4); }
    Vintre2Emitter& Int64(std::uint64_t value) { return Little(value, 8); }
    // An opcode and its one-byte operands.
    Vintre2Emitter& Op(unsigned opcode, std::initializer_list<unsigned> operands = {}) {
        Byte(opcode);
        for (unsigned operand : operands)
            Byte(operand);
        return *this;
    }

    // The mode byte of the register forms and the index byte of the indexed ones.
    static unsigned Mode(unsigned width, unsigned base, unsigned scale = 0) {
        return (width & 7) | ((base & 15) << 3) | ((scale & 2) << 6);
    }
    static unsigned Index(unsigned reg, unsigned scale = 0) {
        return (reg & 127) | ((scale & 1) << 7);
    }
    static unsigned Frame(unsigned width, unsigned shift = 0) {
        return (width & 7) | ((shift & 7) << 5);
    }

    Vintre2Emitter& Move(unsigned rd, std::uint64_t value) {
        return Op(v2MoveImmediate, {rd}).Int64(value);
    }
    Vintre2Emitter& AddImmediate(unsigned rd, unsigned rs, std::int32_t value) {
        return Op(v2AddImmediate, {rd, rs}).Int32(value);
    }
    Vintre2Emitter& LoadFrame(unsigned width, unsigned rd, std::int32_t displacement) {
        return Op(v2LoadFrame, {Frame(width), rd}).Int32(displacement);
    }
    Vintre2Emitter& StoreFrame(unsigned width, unsigned rs, std::int32_t displacement) {
        return Op(v2StoreFrame, {Frame(width), rs}).Int32(displacement);
    }
    // A jump, cjump or cnjump (register first for the conditional ones) to a later Bind;
    // answers where its displacement goes.
    std::uint32_t JumpForward(unsigned opcode, int reg = -1) {
        Byte(opcode);
        if (reg >= 0)
            Byte(unsigned(reg));
        const std::uint32_t at = Here();
        Int32(0);
        return at;
    }
    // Points the displacement at `at` to `target` (relative to the end of its instruction).
    void Bind(std::uint32_t at, std::uint32_t target) {
        const std::uint32_t relative = target - (at + 4);
        for (unsigned i = 0; i < 4; ++i)
            bytes[at + i] = std::uint8_t(relative >> (8 * i));
    }
    Vintre2Emitter& JumpTo(unsigned opcode, std::uint32_t target, int reg = -1) {
        Bind(JumpForward(opcode, reg), target);
        return *this;
    }
    Vintre2Emitter& Call(std::uint32_t target) { return Op(v2Call).Int32(target); }
    // The native function of the image's naked name `index`.
    Vintre2Emitter& SystemCall(std::uint32_t index) { return Op(v2SystemCall).Int32(index); }

private:
    Vintre2Emitter& Little(std::uint64_t value, unsigned count) {
        for (unsigned i = 0; i < count; ++i)
            Byte(unsigned(value >> (8 * i)) & 0xFF);
        return *this;
    }
};
