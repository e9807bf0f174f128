// BMP of our own: palette pictures at their depth with their palette, pictures with alpha
// at 32 bits, the rest at 24; bottom-up rows with a 40-byte information header.
#include "GdiplusEncode.h"

#include <algorithm>

namespace host::gdiplus {
namespace {

// Writes a BMP into the caller's vector: EncodeBmp settles depth, palette length and sizes first,
// since the headers carry them ahead of the pixels. The headers and palette follow through the
// little-endian PutU16 and PutU32, then PutRow fills the rows from the last to the first. Output
// is appended to whatever the vector already holds, while the offsets in the header count from the
// start of the BMP.
constexpr std::uint32_t kFileHeaderBytes = 14;
constexpr std::uint32_t kInfoHeaderBytes = 40;
constexpr std::uint64_t kMaxFileBytes = 0xFFFFFFFFu;

void PutU16(std::vector<std::uint8_t>& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}
void PutU32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    PutU16(out, value);
    PutU16(out, value >> 16);
}

void PutRow(const EncodeSource& source, UINT y, UINT bits, std::vector<std::uint8_t>& scratch,
            std::uint8_t* out) {
    if (source.Indexed()) {
        source.PackedIndices(y, scratch.data(), out);
        return;
    }
    source.Colours(y, scratch.data());
    // Colours gives four bytes a pixel as blue, green, red, alpha, so copying bits / 8 of them
    // drops the alpha at 24 bits.
    for (UINT x = 0; x < source.width; ++x)
        std::copy_n(scratch.data() + 4 * x, bits / 8, out + std::size_t(x) * (bits / 8));
}

} // namespace

Status EncodeBmp(const EncodeSource& source, std::vector<std::uint8_t>& out) {
    const UINT bits = source.Indexed() ? source.indexBits : source.RowAlpha() ? 32 : 24;
    const std::size_t entries =
        source.Indexed() ? std::min<std::size_t>(source.palette.size(), 1u << bits) : 0;
    // Rows are padded to four bytes: 5 pixels at 24 bits are 120 bits, (120 + 31) / 32 * 4 = 16
    // bytes, one of them padding.
    const std::uint64_t rowBytes = (std::uint64_t{source.width} * bits + 31) / 32 * 4;
    const std::uint64_t pixelOffset = kFileHeaderBytes + kInfoHeaderBytes + 4 * entries;
    const std::uint64_t imageBytes = rowBytes * source.height;
    if (pixelOffset + imageBytes > kMaxFileBytes)
        return GenericError;
    out.reserve(out.size() + pixelOffset + imageBytes);
    out.push_back('B');
    out.push_back('M');
    PutU32(out, static_cast<std::uint32_t>(pixelOffset + imageBytes));
    PutU32(out, 0);
    PutU32(out, static_cast<std::uint32_t>(pixelOffset));
    PutU32(out, kInfoHeaderBytes);
    PutU32(out, source.width);
    // A positive height marks the rows as bottom-up, which the loop below must match.
    PutU32(out, source.height);
    PutU16(out, 1);
    PutU16(out, bits);
    PutU32(out, 0); // no compression
    PutU32(out, static_cast<std::uint32_t>(imageBytes));
    PutU32(out, 0);
    PutU32(out, 0);
    PutU32(out, static_cast<std::uint32_t>(entries));
    PutU32(out, 0);
    for (std::size_t i = 0; i < entries; ++i)
        PutU32(out, source.palette[i] & 0x00FFFFFFu);
    std::vector<std::uint8_t> scratch(std::size_t(source.width) * 4);
    for (UINT row = source.height; row-- > 0;) {
        const std::size_t at = out.size();
        // The new bytes are zero, and that is what the row padding keeps.
        out.resize(at + rowBytes);
        PutRow(source, row, bits, scratch, out.data() + at);
    }
    return Ok;
}

} // namespace host::gdiplus
