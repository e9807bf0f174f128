// Motion estimation of the image encoder's difference frames: for each 16 x 16 block a
// whole-pixel search (every offset near the block, odd ones further out), a half-pixel step toward
// the best neighbour, the choice between the references, and the picture turned into half the
// difference from the chosen prediction.
#include "codec/HKOMADecoder.h"
#include "codec/HKOMAEncoder.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr int kSide = HKOMA_MACROBLOCK_SIDE;
constexpr int kPixelBytes = 4;
constexpr int kColours = 3;
// The whole-pixel search reaches 17 pixels each way, at odd offsets beyond the near square.
constexpr int kReach = 17;
// Odd offsets alone never land on a shift with an even part, which every pan along one axis
// has: within this many pixels every whole-pixel offset is tried.
constexpr int kEveryReach = 8;
// Energies of a prediction's difference beyond which it is not used: always, and unless it
// beats the block's own energy.
constexpr std::int64_t kRejectAlways = 0x180000, kRejectUnlessBetter = 0xC0000;
constexpr unsigned kVectorBytes = 4;

int RoundedAverage(int a, int b) {
    return (a + b + 1) >> 1;
}

bool Usable(std::int64_t inter, std::int64_t intra) {
    return !(inter > kRejectAlways || (inter >= intra && inter > kRejectUnlessBetter));
}

} // namespace

std::int64_t BlockSadPlain(const std::uint8_t* a, std::ptrdiff_t strideA, int bytesA,
                           const std::uint8_t* b, std::ptrdiff_t strideB, int bytesB, int width,
                           int height, std::int64_t limit) {
    std::int64_t sum = 0;
    for (int r = 0; r < height && sum < limit; ++r, a += strideA, b += strideB)
        for (int i = 0; i < width; ++i)
            for (int c = 0; c < kColours; ++c)
                sum += std::abs(a[i * bytesA + c] - b[i * bytesB + c]);
    return sum;
}

std::int64_t BlockSadSSE2(const std::uint8_t* a, std::ptrdiff_t strideA, const std::uint8_t* b,
                          std::ptrdiff_t strideB, int height, std::int64_t limit) {
    // The fourth byte of each pixel is left out of both sides.
    const __m128i colours = _mm_set1_epi32(0x00FFFFFF);
    std::int64_t sum = 0;
    for (int r = 0; r < height && sum < limit; ++r, a += strideA, b += strideB) {
        __m128i row = _mm_setzero_si128();
        for (int i = 0; i < kSide * kPixelBytes; i += 16) {
            const __m128i p = _mm_and_si128(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i)), colours);
            const __m128i q = _mm_and_si128(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i)), colours);
            row = _mm_add_epi64(row, _mm_sad_epu8(p, q));
        }
        sum += _mm_cvtsi128_si64(row) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(row, row));
    }
    return sum;
}

// A picture in the encoder's coded row order.
struct HKOMAEncoder::PictureView {
    const std::uint8_t* origin;
    std::ptrdiff_t stride;
    int bytes, width, height;
    const std::uint8_t* At(int x, int y) const {
        return origin + stride * y + std::ptrdiff_t(x) * bytes;
    }
};

// A block's prediction (16 rows of 16 pixels of 4 bytes), its vector in half pixels and its
// sum of absolute differences from the block.
struct HKOMAEncoder::Prediction {
    std::uint8_t pixels[kSide * kSide * kPixelBytes];
    int vx = 0, vy = 0;
    std::int64_t sad = 0;
};

namespace {

using View = HKOMAEncoder::PictureView;

// The block at (sx, sy) with half-pixel code `half`, as the decoder's rounding form predicts
// it; reads past the picture take its last column and row.
void PredictBlock(const View& reference, int sx, int sy, int half, std::uint8_t* out) {
    int xs[kSide + 1], ys[kSide + 1];
    for (int i = 0; i <= kSide; ++i) {
        xs[i] = std::clamp(sx + i, 0, reference.width - 1);
        ys[i] = std::clamp(sy + i, 0, reference.height - 1);
    }
    const int bytes = std::min(reference.bytes, kPixelBytes);
    for (int r = 0; r < kSide; ++r)
        for (int i = 0; i < kSide; ++i)
            for (int c = 0; c < bytes; ++c) {
                const int p = reference.At(xs[i], ys[r])[c], pr = reference.At(xs[i + 1], ys[r])[c];
                const int q = reference.At(xs[i], ys[r + 1])[c];
                const int qr = reference.At(xs[i + 1], ys[r + 1])[c];
                const int values[4] = {
                    p, RoundedAverage(p, pr), RoundedAverage(p, q),
                    RoundedAverage(RoundedAverage(p, pr), RoundedAverage(q, qr))};
                out[(r * kSide + i) * kPixelBytes + c] = std::uint8_t(values[half]);
            }
}

// Over the block's pixels inside the picture and their colour bytes.
std::int64_t Sad(const View& current, int x, int y, const std::uint8_t* prediction) {
    const int w = std::min(kSide, current.width - x), h = std::min(kSide, current.height - y);
    constexpr std::ptrdiff_t kPredictionStride = kSide * kPixelBytes;
    if (w == kSide && current.bytes == kPixelBytes)
        return BlockSadSSE2(current.At(x, y), current.stride, prediction, kPredictionStride, h,
                            INT64_MAX);
    return BlockSadPlain(current.At(x, y), current.stride, current.bytes, prediction,
                         kPredictionStride, kPixelBytes, w, h, INT64_MAX);
}

// The same straight from a reference position inside the picture, given up once past `limit`.
std::int64_t SadAt(const View& current, const View& reference, int x, int y, int sx, int sy,
                   std::int64_t limit) {
    const int w = std::min(kSide, current.width - x), h = std::min(kSide, current.height - y);
    const std::uint8_t* a = current.At(x, y);
    const std::uint8_t* b = reference.At(sx, sy);
    if (w == kSide && current.bytes == kPixelBytes && reference.bytes == kPixelBytes)
        return BlockSadSSE2(a, current.stride, b, reference.stride, h, limit);
    return BlockSadPlain(a, current.stride, current.bytes, b, reference.stride, reference.bytes, w,
                         h, limit);
}

// The squared deviation of the block's difference from the prediction (none: from zero)
// around its mean, channel by channel.
std::int64_t Energy(const View& current, int x, int y, const std::uint8_t* prediction) {
    const int w = std::min(kSide, current.width - x), h = std::min(kSide, current.height - y);
    std::int64_t energy = 0;
    for (int c = 0; c < kColours; ++c) {
        std::int64_t sum = 0, squares = 0;
        for (int r = 0; r < h; ++r)
            for (int i = 0; i < w; ++i) {
                const int p = prediction ? prediction[(r * kSide + i) * kPixelBytes + c] : 0;
                const std::int64_t d = current.At(x + i, y + r)[c] - p;
                sum += d;
                squares += d * d;
            }
        energy += squares - sum * sum / std::max(1, w * h);
    }
    return energy;
}

// Whether the decoder takes the vector's source block where it says, rather than falling
// back to the block's own place.
bool InsideForDecoder(const View& view, int x, int y, int vx, int vy) {
    const int sx = x + (vx >> 1), sy = y + (vy >> 1);
    return sx >= 0 && sy >= 0 && sx + kSide <= view.width && sy + kSide <= view.height;
}

} // namespace

void HKOMAEncoder::ClearMotion() {
    motion_.Count = 0;
    motion_.References = 0;
    motion_.Largest = 0;
}

QORRESULT HKOMAEncoder::EstimateMotion(DAVImageInfo* current, const DAVImageInfo* reference1,
                                       const DAVImageInfo* reference2, int* largestDifference) {
    ClearMotion();
    auto fits = [&](const DAVImageInfo* picture) {
        return picture && picture->Pixels && picture->Width == current->Width &&
               picture->Height == current->Height && picture->BitsPerPixel == current->BitsPerPixel;
    };
    const bool accepted = initialized_ && info_.Transformation != HKO_TRANSFORM_LOSSLESS &&
                          current && current->Pixels &&
                          (current->BitsPerPixel == 24 || current->BitsPerPixel == 32) &&
                          current->Width >= layout_.Width && current->Height >= layout_.Height &&
                          fits(reference1) && (!reference2 || fits(reference2));
    if (!accepted)
        return QOR_FAILURE;
    const QORRESULT result = EstimateBlocks(current, reference1, reference2);
    if (largestDifference)
        *largestDifference = motion_.Largest;
    return result;
}

QORRESULT HKOMAEncoder::EstimateBlocks(DAVImageInfo* current, const DAVImageInfo* reference1,
                                       const DAVImageInfo* reference2) {
    auto view = [&](const DAVImageInfo* picture) {
        const SourceRows rows = RowsOf(picture);
        return PictureView{rows.origin, rows.stride, rows.bytesPerPixel, layout_.Width,
                           layout_.Height};
    };
    const PictureView references[2] = {view(reference1),
                                       reference2 ? view(reference2) : view(reference1)};
    const int count = reference2 ? 2 : 1;
    const PictureView picture = view(current);
    const int across = (layout_.Width + kSide - 1) / kSide;
    const int down = (layout_.Height + kSide - 1) / kSide;
    for (int row = 0; row < down; ++row)
        for (int column = 0; column < across; ++column)
            motion_.Largest =
                std::max(motion_.Largest, EstimateBlock(picture, references, count, column, row));
    DifferenceVectors();
    motion_.Count = std::uint64_t(across) * unsigned(down);
    motion_.References = count;
    return QOR_SUCCESS;
}

// Chooses the block's mode and vectors and writes what the frame codes into the picture:
// half its difference from the prediction, or half its pixels when there is none.
int HKOMAEncoder::EstimateBlock(const PictureView& current, const PictureView* references,
                                int count, int column, int row) {
    const int x = column * kSide, y = row * kSide;
    Prediction found[2], chosen;
    for (int k = 0; k < count; ++k) {
        SearchBlock(current, references[k], x, y, found[k]);
        RefineHalfPixels(current, references[k], x, y, found[k]);
    }
    const std::uint8_t mode = ChooseMode(current, x, y, found, count, chosen);
    const std::size_t index =
        std::size_t(row) * unsigned((layout_.Width + kSide - 1) / kSide) + unsigned(column);
    motion_.Modes[index] = mode;
    std::uint8_t* vectors = motion_.Vectors + index * kVectorBytes;
    for (int k = 0; k < 2; ++k) {
        const bool used = k < count && mode != HKOMA_MODE_NONE;
        vectors[2 * k] = std::uint8_t(used ? found[k].vx : 0);
        vectors[2 * k + 1] = std::uint8_t(used ? found[k].vy : 0);
    }
    const int w = std::min(kSide, current.width - x), h = std::min(kSide, current.height - y);
    const int channels = layout_.Channels == 4 ? 4 : kColours;
    for (int r = 0; r < h; ++r) {
        // The picture is the caller's to change; its view only reads.
        std::uint8_t* out = const_cast<std::uint8_t*>(current.At(x, y + r));
        for (int i = 0; i < w; ++i)
            for (int c = 0; c < channels; ++c) {
                std::uint8_t& b = out[i * current.bytes + c];
                const int p = chosen.pixels[(r * kSide + i) * kPixelBytes + c];
                b = mode == HKOMA_MODE_NONE ? std::uint8_t(b >> 1)
                                            : std::uint8_t(std::int8_t((b - p) / 2));
            }
    }
    const std::int64_t sad = mode == HKOMA_MODE_NONE ? found[0].sad : chosen.sad;
    return int(sad / (w * h));
}

// The whole-pixel winner: the zero vector, then every offset of the near square and odd ones
// beyond it, inside the picture, by their sum of absolute differences, then the best one's
// neighbours; a moved winner must not leave more energy than staying.
void HKOMAEncoder::SearchBlock(const PictureView& current, const PictureView& reference, int x,
                               int y, Prediction& best) const {
    PredictBlock(reference, x, y, 0, best.pixels);
    best.vx = best.vy = 0;
    best.sad = Sad(current, x, y, best.pixels);
    int bx = 0, by = 0;
    std::int64_t least = best.sad;
    for (int dy = -kReach; dy <= kReach; ++dy)
        for (int dx = -kReach; dx <= kReach; ++dx) {
            const bool odd = (dx & 1) && (dy & 1);
            const bool near =
                dx >= -kEveryReach && dx <= kEveryReach && dy >= -kEveryReach && dy <= kEveryReach;
            if (!odd && !near)
                continue;
            const int sx = x + dx, sy = y + dy;
            if (sx < 0 || sy < 0 || sx + kSide > reference.width || sy + kSide > reference.height)
                continue;
            const std::int64_t sad = SadAt(current, reference, x, y, sx, sy, least);
            if (sad < least) {
                least = sad;
                bx = dx;
                by = dy;
            }
        }
    // Beyond the near square only odd offsets were tried: the winner's eight whole-pixel
    // neighbours are tried as well.
    if (bx != 0 || by != 0) {
        const int cx = bx, cy = by;
        for (int ny = -1; ny <= 1; ++ny)
            for (int nx = -1; nx <= 1; ++nx) {
                const int dx = cx + nx, dy = cy + ny;
                const int sx = x + dx, sy = y + dy;
                if ((nx == 0 && ny == 0) || (dx == 0 && dy == 0) || dx < -kReach || dx > kReach ||
                    dy < -kReach || dy > kReach || sx < 0 || sy < 0 ||
                    sx + kSide > reference.width || sy + kSide > reference.height)
                    continue;
                const std::int64_t sad = SadAt(current, reference, x, y, sx, sy, least);
                if (sad < least) {
                    least = sad;
                    bx = dx;
                    by = dy;
                }
            }
    }
    if (bx == 0 && by == 0)
        return;
    Prediction moved;
    PredictBlock(reference, x + bx, y + by, 0, moved.pixels);
    if (Energy(current, x, y, moved.pixels) > Energy(current, x, y, best.pixels))
        return;
    std::memcpy(best.pixels, moved.pixels, sizeof best.pixels);
    best.vx = 2 * bx;
    best.vy = 2 * by;
    best.sad = least;
}

// Half a pixel toward the best of the eight whole-pixel neighbours, when that one comes within
// 5/4 of the winner and the decoder takes the vector where it points.
void HKOMAEncoder::RefineHalfPixels(const PictureView& current, const PictureView& reference, int x,
                                    int y, Prediction& best) const {
    static constexpr int kNeighbours[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0},
                                              {1, 0},   {-1, 1}, {0, 1},  {1, 1}};
    const int wx = best.vx / 2, wy = best.vy / 2;
    Prediction candidate;
    std::int64_t least = -1;
    int ox = 0, oy = 0;
    for (const auto& n : kNeighbours) {
        PredictBlock(reference, x + wx + n[0], y + wy + n[1], 0, candidate.pixels);
        const std::int64_t sad = Sad(current, x, y, candidate.pixels);
        if (least < 0 || sad < least) {
            least = sad;
            ox = n[0];
            oy = n[1];
        }
    }
    const int vx = 2 * wx + ox, vy = 2 * wy + oy;
    if (4 * least >= 5 * best.sad || !InsideForDecoder(reference, x, y, vx, vy))
        return;
    PredictBlock(reference, x + (vx >> 1), y + (vy >> 1), (vy & 1) << 1 | (vx & 1),
                 candidate.pixels);
    candidate.vx = vx;
    candidate.vy = vy;
    candidate.sad = Sad(current, x, y, candidate.pixels);
    best = candidate;
}

// The mode from the predictions' energies against the block's own, and the prediction it uses.
std::uint8_t HKOMAEncoder::ChooseMode(const PictureView& current, int x, int y,
                                      const Prediction* found, int count,
                                      Prediction& chosen) const {
    const std::int64_t intra = Energy(current, x, y, nullptr);
    const bool first = Usable(Energy(current, x, y, found[0].pixels), intra);
    if (count < 2) {
        chosen = found[0];
        return first ? HKOMA_MODE_FIRST : HKOMA_MODE_NONE;
    }
    chosen = found[1];
    if (!first)
        return HKOMA_MODE_SECOND;
    Prediction both;
    for (std::size_t i = 0; i < sizeof both.pixels; ++i)
        both.pixels[i] = std::uint8_t(RoundedAverage(found[0].pixels[i], found[1].pixels[i]));
    both.sad = Sad(current, x, y, both.pixels);
    const std::int64_t g = both.sad, h = found[0].sad, m = found[1].sad;
    // Both are averaged when the average beats each and neither is three times the other.
    if (Usable(Energy(current, x, y, both.pixels), intra) && h >= g && m >= g && m < 3 * h &&
        h < 3 * m) {
        chosen = both;
        return HKOMA_MODE_BOTH;
    }
    if (m >= h) {
        chosen = found[0];
        return HKOMA_MODE_FIRST;
    }
    return HKOMA_MODE_SECOND;
}

// The inverse of the decoder's sums: along each row from the right, then up the columns.
void HKOMAEncoder::DifferenceVectors() {
    const int across = (layout_.Width + kSide - 1) / kSide;
    const int down = (layout_.Height + kSide - 1) / kSide;
    const std::size_t rowBytes = std::size_t(across) * kVectorBytes;
    std::uint8_t* v = motion_.Vectors;
    for (int j = 0; j < down; ++j)
        for (std::size_t k = rowBytes; k-- > kVectorBytes;)
            v[j * rowBytes + k] -= v[j * rowBytes + k - kVectorBytes];
    for (int j = down; j-- > 1;)
        for (std::size_t k = 0; k < rowBytes; ++k)
            v[j * rowBytes + k] -= v[(j - 1) * rowBytes + k];
}

// A difference picture's macroblock is coded against its prediction when it has one.
std::uint32_t HKOMAEncoder::MacroBlockFlags(std::size_t index) const {
    if (!(pictureFlags_ & HKOMA_ENCODE_DIFFERENCE))
        return 0;
    const bool predicted = motion_.Count && motion_.Modes[index] != HKOMA_MODE_NONE;
    return HKOMA_QUANTIZE_DIFFERENCE_PICTURE | (predicted ? HKOMA_ENCODE_DIFFERENCE : 0);
}
