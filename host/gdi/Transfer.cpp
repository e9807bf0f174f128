// Pixel transfers between surfaces of any DIB depth.
#include "GdiObject.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace host {

namespace {

// A bottom-up surface has a negative stride with `top` at its highest row in memory, so the same
// sum serves both row orders. Widening y before the multiplication keeps large offsets out of int
// range.
BYTE* RowOf(const Surface& s, int y) {
    return s.top + static_cast<std::ptrdiff_t>(y) * s.stride;
}

// Neither coordinate is checked, so callers must clip first. The value returned is a colour table
// index up to 8 bits and the pixel's own bits above that.
DWORD ReadRaw(const Surface& s, int x, int y) {
    const BYTE* row = RowOf(s, y);
    switch (s.bitCount) {
    case 1:
        // The leftmost pixel sits in the highest bit: x = 10 reads byte 1 and shifts it by 5.
        return (row[x >> 3] >> (7 - (x & 7))) & 1;
    case 4:
        // Even columns are in the high nibble and odd ones in the low nibble.
        return (x & 1) ? row[x >> 1] & 0x0F : row[x >> 1] >> 4;
    case 8:
        return row[x];
    case 16:
        return row[2 * x] | row[2 * x + 1] << 8;
    case 24:
        return row[3 * x] | row[3 * x + 1] << 8 | static_cast<DWORD>(row[3 * x + 2]) << 16;
    default:
        DWORD value;
        std::memcpy(&value, row + 4 * x, 4);
        return value;
    }
}

// The inverse of ReadRaw, with the same need for clipped coordinates. At 1 and 4 bits the
// neighbours sharing the byte are read back and kept, so two threads must not write pixels of the
// same byte.
void WriteRaw(const Surface& s, int x, int y, DWORD value) {
    BYTE* row = RowOf(s, y);
    switch (s.bitCount) {
    case 1: {
        const BYTE bit = static_cast<BYTE>(0x80 >> (x & 7));
        row[x >> 3] = static_cast<BYTE>((row[x >> 3] & ~bit) | (value ? bit : 0));
        break;
    }
    case 4:
        if (x & 1)
            row[x >> 1] = static_cast<BYTE>((row[x >> 1] & 0xF0) | (value & 0x0F));
        else
            row[x >> 1] = static_cast<BYTE>((row[x >> 1] & 0x0F) | (value & 0x0F) << 4);
        break;
    case 8:
        row[x] = static_cast<BYTE>(value);
        break;
    case 16:
        row[2 * x] = static_cast<BYTE>(value);
        row[2 * x + 1] = static_cast<BYTE>(value >> 8);
        break;
    case 24:
        row[3 * x] = static_cast<BYTE>(value);
        row[3 * x + 1] = static_cast<BYTE>(value >> 8);
        row[3 * x + 2] = static_cast<BYTE>(value >> 16);
        break;
    default:
        std::memcpy(row + 4 * x, &value, 4);
        break;
    }
}

// Repeating the top bits at the bottom makes the range reach both ends: 31 becomes 248 | 7 = 255,
// 16 becomes 132 and 0 stays 0.
DWORD Expand5(DWORD v) {
    return (v << 3) | (v >> 2);
}

// Raw pixel to 0xAARRGGBB (bytes blue, green, red, alpha).
DWORD RawToColour(const Surface& s, DWORD raw) {
    switch (s.bitCount) {
    case 16:
        // Five bits a channel, with red highest; bit 15 is ignored.
        return Expand5((raw >> 10) & 31) << 16 | Expand5((raw >> 5) & 31) << 8 | Expand5(raw & 31);
    case 24:
    case 32:
        return raw;
    default: {
        // A table may hold fewer entries than the depth can index, so an index past its end reads
        // as black instead of running off the array.
        if (raw >= static_cast<DWORD>(s.colourCount))
            return 0;
        const RGBQUAD& c = s.colours[raw];
        return static_cast<DWORD>(c.rgbRed) << 16 | c.rgbGreen << 8 | c.rgbBlue;
    }
    }
}

// Indexed surfaces take the nearest entry of their colour table.
class ColourToRaw {
public:
    // Only a reference is kept, so the surface must outlive the converter.
    explicit ColourToRaw(const Surface& s) : s_(s) {}
    DWORD operator()(DWORD colour) {
        switch (s_.bitCount) {
        case 16:
            // Each channel keeps its top five bits: 0xFF8040 gives 31, 16 and 8, packed as 0x7E08.
            return ((colour >> 19) & 31) << 10 | ((colour >> 11) & 31) << 5 | ((colour >> 3) & 31);
        case 24:
            return colour & 0xFFFFFF;
        case 32:
            return colour;
        default:
            // Dropping alpha here lets colours that differ only in alpha share the cached answer.
            return Nearest(colour & 0xFFFFFF);
        }
    }

private:
    // Searches the whole table for the smallest squared distance in RGB. Runs of one colour are
    // common in pictures, so the last answer is remembered and a repeat costs one comparison. An
    // empty table yields index 0.
    DWORD Nearest(DWORD colour) {
        if (cached_ && colour == lastColour_)
            return lastIndex_;
        const int r = (colour >> 16) & 0xFF, g = (colour >> 8) & 0xFF, b = colour & 0xFF;
        // Negative means no entry has been measured yet; real distances run from 0 to 3 * 255 *
        // 255 = 195075, which fits a 32-bit long.
        long best = -1;
        DWORD index = 0;
        for (int i = 0; i < s_.colourCount; ++i) {
            const RGBQUAD& c = s_.colours[i];
            const long dr = c.rgbRed - r, dg = c.rgbGreen - g, db = c.rgbBlue - b;
            const long distance = dr * dr + dg * dg + db * db;
            // The strict comparison keeps the lowest index when two entries are equally near.
            if (best < 0 || distance < best) {
                best = distance;
                index = static_cast<DWORD>(i);
            }
        }
        cached_ = true;
        lastColour_ = colour;
        lastIndex_ = index;
        return index;
    }

    const Surface& s_;
    // Needed besides lastColour_, whose initial 0 is also a real colour, black.
    bool cached_ = false;
    DWORD lastColour_ = 0;
    DWORD lastIndex_ = 0;
};

// True when raw values can be copied without going through a colour. Above 8 bits the depth
// settles it; indexed surfaces also need identical tables, since the same index could otherwise
// mean another colour. The comparison covers the reserved byte too, and a difference there merely
// selects the converting path.
bool SameRawFormat(const Surface& a, const Surface& b) {
    if (a.bitCount != b.bitCount)
        return false;
    if (a.bitCount > 8)
        return true;
    return a.colourCount == b.colourCount &&
           std::memcmp(a.colours, b.colours, sizeof(RGBQUAD) * a.colourCount) == 0;
}

// Source position for destination offset i of n, over a source extent of m.
LONGLONG MapNearest(LONGLONG i, LONGLONG n, LONGLONG m, bool mirror) {
    // Samples at the centre of the destination pixel. Shrinking 4 to 2 picks 1 and 3; enlarging 2
    // to 4 picks 0, 0, 1, 1. With n equal to m the result is i itself. For i in [0, n) it stays in
    // [0, m), and extents of at most 2^31 keep the product within 64 bits.
    const LONGLONG k = (2 * i + 1) * m / (2 * n);
    return mirror ? m - 1 - k : k;
}

// The half-open address range of all rows. With a negative stride the last row has the lowest
// address: top 116, stride -8 and 3 rows give [100, 124).
std::pair<std::uintptr_t, std::uintptr_t> BytesOf(const Surface& s) {
    const auto first = reinterpret_cast<std::uintptr_t>(s.top);
    const auto last = reinterpret_cast<std::uintptr_t>(RowOf(s, s.height - 1));
    const std::size_t rowBytes = static_cast<std::size_t>(s.stride < 0 ? -s.stride : s.stride);
    return first < last ? std::pair{first, last + rowBytes} : std::pair{last, first + rowBytes};
}

// Compares whole surfaces, not the rectangles being transferred, so it may report an overlap where
// the pixels themselves are apart. That costs a copy but never a wrong result.
bool Overlap(const Surface& a, const Surface& b) {
    const auto [aFirst, aEnd] = BytesOf(a);
    const auto [bFirst, bEnd] = BytesOf(b);
    return aFirst < bEnd && bFirst < aEnd;
}

// A copy of the source rows, for transfers within one block of memory.
Surface Detach(const Surface& src, std::vector<BYTE>& copy) {
    const std::size_t rowBytes =
        static_cast<std::size_t>(src.stride < 0 ? -src.stride : src.stride);
    copy.resize(rowBytes * static_cast<std::size_t>(src.height));
    // Rows are laid out top-down whatever the source order, which is why the stride below is
    // positive.
    for (int y = 0; y < src.height; ++y)
        std::memcpy(copy.data() + rowBytes * y, RowOf(src, y), rowBytes);
    // Size, depth and colour table carry over, but the pixels belong to `copy`, which must stay
    // alive and unresized while the result is in use.
    Surface detached = src;
    detached.top = copy.data();
    detached.stride = static_cast<std::ptrdiff_t>(rowBytes);
    return detached;
}

} // namespace

// Clips, stretches and converts in one pass and returns the bounding rectangle of the destination
// pixels written, right and bottom exclusive, or an empty one if there were none. Negative extents
// mirror. Destination pixels whose source lies outside the source surface are left as they were.
RECT TransferPixels(const Surface& dest, LONG x, LONG y, LONG cx, LONG cy, const Surface& source,
                    LONG sourceX, LONG sourceY, LONG sourceCx, LONG sourceCy) {
    // Held in 64 bits so that negating an extent or adding it to a position cannot overflow.
    LONGLONG dx = x, dy = y, dw = cx, dh = cy;
    LONGLONG sx = sourceX, sy = sourceY, sw = sourceCx, sh = sourceCy;
    bool mirrorX = false, mirrorY = false;
    // Turns a negative extent into a positive one over the same span: at 10 with extent -4 becomes
    // at 6 with extent 4. The flag toggles, so mirroring both source and destination cancels out.
    auto normalise = [](LONGLONG& at, LONGLONG& extent, bool& mirror) {
        if (extent < 0) {
            at += extent;
            extent = -extent;
            mirror = !mirror;
        }
    };
    normalise(dx, dw, mirrorX);
    normalise(sx, sw, mirrorX);
    normalise(dy, dh, mirrorY);
    normalise(sy, sh, mirrorY);
    RECT changed{0, 0, 0, 0};
    if (!dest.top || !source.top || dw == 0 || dh == 0 || sw == 0 || sh == 0)
        return changed;

    // Only the loop range is clipped. Mapping still starts from the unclipped dx and dy, so a
    // partly hidden picture keeps its scale and position.
    const LONGLONG x0 = std::max<LONGLONG>(dx, 0), x1 = std::min<LONGLONG>(dx + dw, dest.width);
    const LONGLONG y0 = std::max<LONGLONG>(dy, 0), y1 = std::min<LONGLONG>(dy + dh, dest.height);
    if (x0 >= x1 || y0 >= y1)
        return changed;

    std::vector<BYTE> copy;
    const bool overlapping = Overlap(dest, source);
    // Without the copy, rows or pixels already written could be read again as source.
    const Surface src = overlapping ? Detach(source, copy) : source;

    // Source column of every destination column in range; -1 where it falls outside.
    std::vector<int> columns(static_cast<std::size_t>(x1 - x0));
    // The mapping is monotonic, so the columns inside the source form one unbroken run, and these
    // two mark its ends.
    LONG firstX = -1, lastX = -1;
    for (LONGLONG i = x0; i < x1; ++i) {
        const LONGLONG col = sx + MapNearest(i - dx, dw, sw, mirrorX);
        const bool inside = col >= 0 && col < src.width;
        columns[static_cast<std::size_t>(i - x0)] = inside ? static_cast<int>(col) : -1;
        if (inside) {
            if (firstX < 0)
                firstX = static_cast<LONG>(i);
            lastX = static_cast<LONG>(i);
        }
    }
    if (firstX < 0)
        return changed;

    const bool sameFormat = SameRawFormat(src, dest);
    const bool wholeBytes = dest.bitCount >= 8;
    // Equal widths without mirroring advance the source one column at a time, so a row is a single
    // block. Vertical stretching or mirroring does not matter here.
    const bool straight = sw == dw && !mirrorX;
    const int bytesPerPixel = dest.bitCount / 8;
    ColourToRaw toRaw(dest);
    LONG firstY = -1, lastY = -1;
    // -1 matches no source row, so the first row is always built from the source.
    int lastSourceRow = -1, lastRow = -1;
    for (LONGLONG j = y0; j < y1; ++j) {
        const LONGLONG row = sy + MapNearest(j - dy, dh, sh, mirrorY);
        if (row < 0 || row >= src.height)
            continue;
        const int dRow = static_cast<int>(j), sRow = static_cast<int>(row);
        if (firstY < 0)
            firstY = dRow;
        lastY = dRow;
        if (sameFormat && wholeBytes && straight) {
            const int from = columns[static_cast<std::size_t>(firstX - x0)];
            std::memcpy(RowOf(dest, dRow) + firstX * bytesPerPixel,
                        RowOf(src, sRow) + from * bytesPerPixel,
                        static_cast<std::size_t>(lastX - firstX + 1) * bytesPerPixel);
            continue;
        }
        if (sameFormat && bytesPerPixel == 4) {
            // The columns map in order, so every one in [firstX, lastX] is inside. A row
            // whose source row is the last one's is that row again.
            auto* out = reinterpret_cast<std::uint32_t*>(RowOf(dest, dRow)) + firstX;
            if (sRow == lastSourceRow) {
                std::memcpy(out, reinterpret_cast<std::uint32_t*>(RowOf(dest, lastRow)) + firstX,
                            static_cast<std::size_t>(lastX - firstX + 1) * 4);
            } else {
                const auto* in = reinterpret_cast<const std::uint32_t*>(RowOf(src, sRow));
                const int* column = columns.data() + (firstX - x0);
                for (LONG i = 0; i <= lastX - firstX; ++i)
                    std::memcpy(out + i, in + column[i], 4);
            }
            lastSourceRow = sRow;
            lastRow = dRow;
            continue;
        }
        for (LONG i = firstX; i <= lastX; ++i) {
            const int col = columns[static_cast<std::size_t>(i - x0)];
            if (col < 0)
                continue;
            DWORD raw = ReadRaw(src, col, sRow);
            // With matching formats an index passes through unchanged, so equal table entries are
            // not merged into the first of them.
            if (!sameFormat)
                raw = toRaw(RawToColour(src, raw));
            WriteRaw(dest, i, dRow, raw);
        }
    }
    if (firstY >= 0)
        changed = RECT{firstX, firstY, lastX + 1, lastY + 1};
    return changed;
}

} // namespace host
