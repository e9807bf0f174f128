// The steps of lossless block reconstruction over a pair of kernels, so that the plain and
// the SSE2 path differ only in how they add a run of bytes and integrate one row. Included
// by the decoder's block sources only.
#pragma once

#include "codec/HKOMAPictureLayout.h"

#include <cstring>

namespace hkomareconstruct {

struct Block {
    const HKOMAPictureLayout& layout;
    std::uint8_t* samples;
    const std::uint8_t* symbols;
    std::uint8_t* rowCarry;
};

inline void IntegrateRowPlain(std::uint8_t* row, unsigned n, std::uint8_t& carry) {
    std::uint8_t previous = carry;
    for (unsigned x = 0; x < n; ++x)
        previous = row[x] = std::uint8_t(row[x] + previous);
    carry = previous;
}

// Kernels: AddBytes(to, from, count): to[i] += from[i]; IntegrateRow(row, n, carry): the
// running sum of the row starting from carry, which then takes the row's last sum.
template <class Kernels>
void Reconstruct(const Block& b, std::uint8_t operation, int rows, std::uint8_t* columnLine) {
    const unsigned n = unsigned(b.layout.BlockSide), area = b.layout.BlockArea;
    const unsigned samples = unsigned(rows) * n;
    const int planes = rows / int(n);
    const unsigned order = (operation >> HKOMA_OPERATION_SCAN_SHIFT) & 3;
    if (order == 0) {
        std::memcpy(b.samples, b.symbols, samples);
    } else {
        const std::uint8_t* symbol = b.symbols;
        HKOMAWalkScanOrder(order, n, unsigned(planes),
                           [&](unsigned position) { b.samples[position] = *symbol++; });
    }

    const unsigned code = operation & HKOMA_OPERATION_COLOUR;
    const HKOMAColourOperation& colour = ColourOperationTable[code];
    if (colour.Base >= 0 && HKOMAColourOperationFits(code, planes))
        for (std::int8_t receiver : colour.Receivers)
            if (receiver >= 0)
                Kernels::AddBytes(b.samples + unsigned(receiver) * area,
                                  b.samples + unsigned(colour.Base) * area, area);

    for (int r = 0; r < rows; ++r) {
        std::uint8_t* row = b.samples + unsigned(r) * n;
        if (operation & HKOMA_OPERATION_HORIZONTAL)
            Kernels::IntegrateRow(row, n, b.rowCarry[r]);
        else
            b.rowCarry[r] = row[n - 1];
    }

    if (!(operation & HKOMA_OPERATION_VERTICAL))
        return;
    for (int c = 0; c < planes; ++c) {
        const std::uint8_t* above = columnLine + unsigned(c) * n;
        std::uint8_t* row = b.samples + unsigned(c) * area;
        for (unsigned y = 0; y < n; ++y, above = row, row += n)
            Kernels::AddBytes(row, above, n);
        std::memcpy(columnLine + unsigned(c) * n, row - n, n);
    }
}

} // namespace hkomareconstruct
