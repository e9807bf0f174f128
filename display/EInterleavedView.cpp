#include "display/EInterleavedView.h"

#include "host/user.h"
#include "paint/PainterContext.h"
#include "runtime/ProcessorSupport.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <vector>

namespace {

constexpr std::int64_t kOne = 0x10000;

// Band height of column interleave: about this many output pixels, so that both eyes
// write a band while its rows are still in the cache.
constexpr std::int64_t kBandPixels = 0x20000;

// Written output pixels of one eye and where their sources are (16.16). Every written
// row starts again from the same source x.
struct LineCopy {
    std::uint8_t* out;
    std::ptrdiff_t rowStep;   // bytes between written output rows
    std::ptrdiff_t pixelStep; // bytes between written output pixels
    std::int64_t rows;
    std::int64_t count; // pixels a row
    std::int64_t x, y;
    std::int64_t xStep, yStep;
};

inline void CopyPixel(std::uint8_t* out, const std::uint8_t* in, std::int64_t bytes) {
    if (bytes == 4) {
        std::memcpy(out, in, 4);
    } else {
        // The output's fourth byte is not the source's to change.
        out[0] = in[0];
        out[1] = in[1];
        out[2] = in[2];
    }
}

// Whole rows of a large output go past the cache: the output is drawn from, not read back.
bool StreamOutput(const LineCopy& job) {
    return (GetEnabledProcessorBits() & KMW_PROCESSOR_SSE2) &&
           job.rows * job.count * 4 >= KMW_NON_TEMPORAL_THRESHOLD / 2;
}

void CopyStreamed(std::uint8_t* out, const std::uint8_t* in, std::size_t bytes) {
    std::size_t at = 0;
    for (; at < bytes && (reinterpret_cast<std::uintptr_t>(out + at) & 15); at += 4)
        std::memcpy(out + at, in + at, 4);
    for (; at + 16 <= bytes; at += 16)
        _mm_stream_si128(reinterpret_cast<__m128i*>(out + at),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + at)));
    std::memcpy(out + at, in + at, bytes - at);
}

// Asks for a row that comes next while this one is copied: the eyes' rows are halves of
// a wider picture, where the processor's own prefetch stops at each half's end.
inline void Prefetch(const std::uint8_t* row, std::size_t at) {
    _mm_prefetch(reinterpret_cast<const char*>(row + at), _MM_HINT_T0);
}

// The eye row of a source position (16.16), clamped to the eye.
std::int32_t SourceRow(std::int64_t y, const DAVImageInfo* eye) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(y >> 16, 0, eye->Height - 1));
}

// A row of pixels past the cache, reading the next source row ahead.
void CopyRowAhead(std::uint32_t* out, const std::uint32_t* in, std::int64_t count,
                  const std::uint32_t* next) {
    const auto* ahead = reinterpret_cast<const std::uint8_t*>(next);
    std::int64_t j = 0;
    for (; j < count && (reinterpret_cast<std::uintptr_t>(out + j) & 15); ++j)
        out[j] = in[j];
    for (; j + 16 <= count; j += 16) {
        Prefetch(ahead, 4 * static_cast<std::size_t>(j));
        for (int k = 0; k < 16; k += 4)
            _mm_stream_si128(reinterpret_cast<__m128i*>(out + j + k),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + j + k)));
    }
    for (; j < count; ++j)
        out[j] = in[j];
}

// Nearest source pixel of each written pixel, its column and row clamped to the source.
template <std::int64_t bytes> void CopyScaled(const LineCopy& job, const DAVImageInfo* source) {
    const std::int64_t width = source->Width;
    const std::int64_t limit = width * kOne;
    const std::int64_t xStep = job.xStep;
    // Pixels [0, first) lie left of the source and take column 0; [first, end) take
    // their own column; [end, count) lie past it and take the last column.
    std::int64_t first = 0, end = 0;
    std::int64_t x = job.x;
    if (xStep > 0) {
        if (x < 0)
            first = std::min(job.count, (-x + xStep - 1) / xStep);
        end = x >= limit ? first : std::clamp((limit - x + xStep - 1) / xStep, first, job.count);
    } else {
        // No step: one column for every pixel.
        const std::int64_t column = std::clamp<std::int64_t>(x >> 16, 0, width - 1);
        x = column * kOne;
        end = job.count;
    }
    const std::int64_t startX = x + first * xStep;
    const bool contiguous = bytes == 4 && job.pixelStep == 4 && xStep == kOne;
    const bool stream = contiguous && StreamOutput(job);
    // Source bytes a step when it moves whole pixels (1:1 columns step two), else 0.
    const std::ptrdiff_t wholeStep =
        xStep > 0 && (xStep & 0xFFFF) == 0 ? static_cast<std::ptrdiff_t>((xStep >> 16) * bytes) : 0;

    std::uint8_t* outRow = job.out;
    std::int64_t y = job.y;
    for (std::int64_t row = 0; row < job.rows; ++row, outRow += job.rowStep, y += job.yStep) {
        const auto sourceRow = static_cast<std::int32_t>(
            std::clamp<std::int64_t>(y >> 16, 0, std::int64_t{source->Height} - 1));
        const std::uint8_t* in = ImageRow(source, sourceRow);
        std::uint8_t* out = outRow;
        std::int64_t k = 0;
        for (; k < first; ++k, out += job.pixelStep)
            CopyPixel(out, in, bytes);
        if (end > first) {
            if (stream) {
                CopyStreamed(out, in + (startX >> 16) * 4,
                             static_cast<std::size_t>(end - first) * 4);
                out += (end - first) * 4;
                k = end;
            } else if (contiguous) {
                std::memcpy(out, in + (startX >> 16) * 4,
                            static_cast<std::size_t>(end - first) * 4);
                out += (end - first) * 4;
                k = end;
            } else if (wholeStep) {
                const std::uint8_t* from = in + (startX >> 16) * bytes;
                for (; k < end; ++k, from += wholeStep, out += job.pixelStep)
                    CopyPixel(out, from, bytes);
            } else {
                for (std::int64_t at = startX; k < end; ++k, at += xStep, out += job.pixelStep)
                    CopyPixel(out, in + (at >> 16) * bytes, bytes);
            }
        }
        const std::uint8_t* last = in + (width - 1) * bytes;
        for (; k < job.count; ++k, out += job.pixelStep)
            CopyPixel(out, last, bytes);
    }
    if (stream)
        _mm_sfence();
}

// One output row of column interleave from the same row of both eyes: columns whose
// parity is `firstParity`'s take eye `a`, the others eye `b`. At one output column an eye
// column (`wide` false), or two (`wide`, the eye's column k in output columns 2k and
// 2k + 1 of its own parity, which is where the eyes' k-th columns meet).
template <bool wide>
void InterleaveColumnsRow(std::uint32_t* out, std::int64_t count, bool aFirst,
                          const std::uint32_t* a, const std::uint32_t* b,
                          const std::uint32_t* nextA, const std::uint32_t* nextB) {
    // Output column j: eye (j even) == aFirst ? a : b, at eye column wide ? j / 2 : j.
    const auto pixel = [&](std::int64_t j) {
        const std::int64_t column = wide ? j / 2 : j;
        return ((j & 1) == 0) == aFirst ? a[column] : b[column];
    };
    std::int64_t j = 0;
    // Whole blocks of four from an even column on, aligned for streaming.
    for (; j < count && ((reinterpret_cast<std::uintptr_t>(out + j) & 15) || (j & 1)); ++j)
        out[j] = pixel(j);
    const std::uint32_t* even = aFirst ? a : b;
    const std::uint32_t* odd = aFirst ? b : a;
    const auto load = [](const std::uint32_t* p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    };
    if ((reinterpret_cast<std::uintptr_t>(out + j) & 15) == 0) {
        if (wide) {
            for (; j + 8 <= count; j += 8) {
                if ((j & 31) == 0) {
                    Prefetch(reinterpret_cast<const std::uint8_t*>(nextA), 2 * j);
                    Prefetch(reinterpret_cast<const std::uint8_t*>(nextB), 2 * j);
                }
                const __m128i e = load(even + j / 2), o = load(odd + j / 2);
                _mm_stream_si128(reinterpret_cast<__m128i*>(out + j), _mm_unpacklo_epi32(e, o));
                _mm_stream_si128(reinterpret_cast<__m128i*>(out + j + 4), _mm_unpackhi_epi32(e, o));
            }
        } else {
            const __m128i evenLanes = _mm_setr_epi32(-1, 0, -1, 0);
            for (; j + 4 <= count; j += 4) {
                if ((j & 15) == 0) {
                    Prefetch(reinterpret_cast<const std::uint8_t*>(nextA), 4 * j);
                    Prefetch(reinterpret_cast<const std::uint8_t*>(nextB), 4 * j);
                }
                const __m128i mixed = _mm_or_si128(_mm_and_si128(evenLanes, load(even + j)),
                                                   _mm_andnot_si128(evenLanes, load(odd + j)));
                _mm_stream_si128(reinterpret_cast<__m128i*>(out + j), mixed);
            }
        }
    }
    for (; j < count; ++j)
        out[j] = pixel(j);
}

// out[j] = row[columns[j]], four at a time streamed past the cache where aligned; with two
// rows, even output pixels from `even` and odd ones from `odd`.
void GatherRow(std::uint32_t* out, const std::int32_t* columns, std::int64_t count,
               const std::uint32_t* even, const std::uint32_t* odd) {
    std::int64_t j = 0;
    const auto pixel = [&](std::int64_t k) {
        return static_cast<int>((k & 1 ? odd : even)[columns[k]]);
    };
    for (; j < count && (reinterpret_cast<std::uintptr_t>(out + j) & 15); ++j)
        out[j] = static_cast<std::uint32_t>(pixel(j));
    // Blocks start on an odd pixel when the row's first aligned pixel is odd.
    for (; j + 4 <= count; j += 4) {
        const __m128i four =
            (j & 1) ? _mm_setr_epi32(pixel(j), pixel(j + 1), pixel(j + 2), pixel(j + 3))
                    : _mm_setr_epi32(even[columns[j]], odd[columns[j + 1]], even[columns[j + 2]],
                                     odd[columns[j + 3]]);
        _mm_stream_si128(reinterpret_cast<__m128i*>(out + j), four);
    }
    for (; j < count; ++j)
        out[j] = static_cast<std::uint32_t>(pixel(j));
}

// Both eyes in one pass: on SSE2, four-byte pixels throughout, eyes of the same size (the
// caller's word) with pixels, and a source position on a whole eye column.
bool CanComposeTogether(const DAVImageInfo* out, const DAVImageInfo* eye0, const DAVImageInfo* eye1,
                        std::int64_t sourceX) {
    return (GetEnabledProcessorBits() & KMW_PROCESSOR_SSE2) && out && out->BitsPerPixel == 32 &&
           eye0->BitsPerPixel == 32 && eye1->BitsPerPixel == 32 && eye0->Pixels && eye1->Pixels &&
           eye0->Height > 0 && (sourceX & 0xFFFF) == 0;
}

bool IsEmpty(const EInterleavedView::Edges& edges) {
    return edges.left > edges.right || edges.top > edges.bottom;
}

// The eye rectangle an image of the record's size covers at (x, y).
EInterleavedView::Edges Covered(int x, int y, const DAVImageInfo& image) {
    return {x, y, std::int64_t{x} + image.Width - 1, std::int64_t{y} + image.Height - 1};
}

std::int64_t WidthOf(const DAVImageInfo* image) {
    return image ? image->Width : 0;
}

std::int64_t HeightOf(const DAVImageInfo* image) {
    return image ? image->Height : 0;
}

} // namespace

EInterleavedView::EInterleavedView(DAVDrawImage* device, bool rows, bool inverted)
    : device_(device), rows_(rows), inverted_(inverted) {}

EInterleavedView::~EInterleavedView() {
    if (painter_)
        painter_->Destroy(painter_);
    eyes_[0].DeleteImage();
    eyes_[1].DeleteImage();
    output_.DeleteImage();
}

int EInterleavedView::FilterWindowMessage(HWND window, UINT message, WPARAM, LPARAM, LRESULT*) {
    if (message == WM_MOVE) {
        const int before = phase_;
        UpdateScaleAndPhase();
        if (phase_ != before)
            InvalidateRect(window, nullptr, FALSE);
    }
    return 0;
}

int EInterleavedView::SetSourceView(int, int, int width, int height, int) {
    for (DAVImage& eye : eyes_) {
        const DAVImageInfo* image = eye.GetImageInfo();
        if (!image || image->Width != width || image->Height != height)
            eye.CreateImage(ImageKindRGB, width, height, 32, 0);
    }
    UpdateScaleAndPhase();
    return 0;
}

int EInterleavedView::SetDestinationRect(int x, int y, int width, int height) {
    IDovrel::SetDestinationRect(x, y, width, height);
    const DAVImageInfo* image = output_.GetImageInfo();
    if (!image || image->Width != width || image->Height != height) {
        // Bottom-up, as GDI keeps a DIB section, with row 0 at the top.
        if (DAVImageInfo* made =
                output_.CreateImage(ImageKindRGB, width, height, 32, ImageBufferDIBSection))
            FlipImageBufferVertically(made);
    }
    UpdateScaleAndPhase();
    return 0;
}

void EInterleavedView::UpdateScaleAndPhase() {
    const std::int64_t outWidth = WidthOf(Output());
    const std::int64_t outHeight = HeightOf(Output());
    const std::int64_t eyeWidth = WidthOf(Eye(0));
    const std::int64_t eyeHeight = HeightOf(Eye(0));
    xOutPerEye_ = xEyePerOut_ = yOutPerEye_ = yEyePerOut_ = kOne;
    if (eyeWidth > 0 && outWidth > 0) {
        xOutPerEye_ = outWidth * kOne / eyeWidth;
        xEyePerOut_ = eyeWidth * kOne / outWidth;
    }
    if (eyeHeight > 0 && outHeight > 0) {
        yOutPerEye_ = outHeight * kOne / eyeHeight;
        yEyePerOut_ = eyeHeight * kOne / outHeight;
    }

    POINT at{0, 0};
    if (destinationSet_)
        at = POINT{destinationX_, destinationY_};
    if (window_ && IsWindow(window_))
        ClientToScreen(window_, &at);
    const int odd = (rows_ ? at.y : at.x) & 1;
    phase_ = static_cast<std::uint8_t>(inverted_ ? odd : odd ^ 1);
}

EInterleavedView::Edges EInterleavedView::MapRectToOutput(const Edges& eye) const {
    const std::int64_t eyeWidth = WidthOf(Eye(0));
    const std::int64_t eyeHeight = HeightOf(Eye(0));
    if (eye.left <= 0 && eye.top <= 0 && eye.right + 1 >= eyeWidth && eye.bottom + 1 >= eyeHeight)
        return {0, 0, WidthOf(Output()) - 1, HeightOf(Output()) - 1};
    // Coordinates of 32-bit sums times scales of up to 2^47 need more than 64 bits on the
    // way; the results fit again.
    const auto scale = [](std::int64_t value, std::int64_t factor, std::int64_t round) {
        return static_cast<std::int64_t>((static_cast<__int128>(value) * factor + round) / kOne);
    };
    return {scale(eye.left, xOutPerEye_, 0), scale(eye.top, yOutPerEye_, 0),
            scale(eye.right + 1, xOutPerEye_, kOne - 1) - 1,
            scale(eye.bottom + 1, yOutPerEye_, kOne - 1) - 1};
}

EInterleavedView::OutputPart EInterleavedView::CutToOutput(const Edges& output,
                                                           std::int64_t& sourceX,
                                                           std::int64_t& sourceY) const {
    const DAVImageInfo* out = Output();
    OutputPart part{output.left, output.top, output.right - output.left + 1,
                    output.bottom - output.top + 1};
    // A mapped edge times the inverse scale stays within the eye's 16.16 range.
    if (part.left < 0) {
        part.width += part.left;
        sourceX -= part.left * xEyePerOut_;
        part.left = 0;
    }
    if (part.top < 0) {
        part.height += part.top;
        sourceY -= part.top * yEyePerOut_;
        part.top = 0;
    }
    // Only what remains of the output from the first written pixel on.
    part.width = std::min<std::int64_t>(part.width, WidthOf(out) - part.left);
    part.height = std::min<std::int64_t>(part.height, HeightOf(out) - part.top);
    return part;
}

void EInterleavedView::ScaleInto(const Edges& output, const DAVImageInfo* source,
                                 std::int64_t sourceX, std::int64_t sourceY, int eye) {
    DAVImageInfo* out = Output();
    if (!out || !source || !source->Pixels || source->Width <= 0 || source->Height <= 0)
        return;
    // Only whole-byte colour pixels hold the three colour bytes that are copied.
    if (source->BitsPerPixel != 24 && source->BitsPerPixel != 32)
        return;
    auto [left, top, width, height] = CutToOutput(output, sourceX, sourceY);
    if (width <= 0 || height <= 0)
        return;

    const std::int64_t outBytes = out->BitsPerPixel / 8;
    const int parity = LineParity(eye);
    LineCopy job{};
    if (rows_) {
        if ((top + parity) & 1) {
            ++top;
            --height;
            sourceY += yEyePerOut_;
        }
        job.rows = (height + 1) / 2;
        job.count = width;
        job.rowStep = 2 * static_cast<std::ptrdiff_t>(out->Pitch);
        job.pixelStep = static_cast<std::ptrdiff_t>(outBytes);
        job.xStep = xEyePerOut_;
        job.yStep = 2 * yEyePerOut_;
    } else {
        if ((left + parity) & 1) {
            ++left;
            --width;
            sourceX += xEyePerOut_;
        }
        job.rows = height;
        job.count = (width + 1) / 2;
        job.rowStep = out->Pitch;
        job.pixelStep = static_cast<std::ptrdiff_t>(2 * outBytes);
        job.xStep = 2 * xEyePerOut_;
        job.yStep = yEyePerOut_;
    }
    if (job.rows <= 0 || job.count <= 0)
        return;
    job.out = ImageRow(out, static_cast<std::int32_t>(top)) + left * outBytes;
    job.x = sourceX;
    job.y = sourceY;
    if (outBytes == 4 && source->BitsPerPixel == 32)
        CopyScaled<4>(job, source);
    else
        CopyScaled<3>(job, source);
}

void EInterleavedView::Compose(const Edges& output0, const Edges& output1, const DAVImageInfo* eye0,
                               const DAVImageInfo* eye1, const POINT* origin) {
    const std::int64_t sourceX = origin ? std::int64_t{origin->x} * kOne : 0;
    const std::int64_t sourceY = origin ? std::int64_t{origin->y} * kOne : 0;
    const DAVImageInfo* out = Output();
    const bool alike = out && eye0 && eye1 && eye0->Width == eye1->Width &&
                       eye0->Height == eye1->Height && output0 == output1;
    // Scaled by other ratios than those of the passes below: each output row gathered once.
    if (alike && (rows_ ? xEyePerOut_ != kOne : xEyePerOut_ != kOne && xEyePerOut_ != kOne / 2) &&
        ComposeGathered(output0, eye0, eye1, sourceX, sourceY))
        return;
    if (!rows_ && alike) {
        const std::int64_t width = output0.right - output0.left + 1;
        if (width <= 0)
            return;
        const std::int64_t band = std::max<std::int64_t>(kBandPixels / width, 2);
        Edges part = output0;
        std::int64_t y = sourceY;
        // Rows above the output write nothing; start the bands at its top.
        if (part.top < 0) {
            y -= part.top * yEyePerOut_;
            part.top = 0;
        }
        const std::int64_t last = std::min<std::int64_t>(output0.bottom, out->Height - 1);
        for (std::int64_t top = part.top; top <= last; top += band, y += band * yEyePerOut_) {
            part.top = top;
            part.bottom = std::min(top + band - 1, last);
            if (ComposeColumnsTogether(part, eye0, eye1, sourceX, y))
                continue;
            ScaleInto(part, eye0, sourceX, y, 0);
            ScaleInto(part, eye1, sourceX, y, 1);
        }
        return;
    }
    if (rows_ && alike && ComposeRowsTogether(output0, eye0, eye1, sourceX, sourceY))
        return;
    ScaleInto(output0, eye0, sourceX, sourceY, 0);
    ScaleInto(output1, eye1, sourceX, sourceY, 1);
}

bool EInterleavedView::ComposeColumnsTogether(const Edges& part, const DAVImageInfo* eye0,
                                              const DAVImageInfo* eye1, std::int64_t sourceX,
                                              std::int64_t sourceY) {
    DAVImageInfo* out = Output();
    if (!CanComposeTogether(out, eye0, eye1, sourceX))
        return false;
    // Output columns per eye column: one, or two as in FFmpeg's full-width layout.
    const bool wide = xEyePerOut_ == kOne / 2;
    if (xEyePerOut_ != kOne && !wide)
        return false;
    // Only a band that lies within the output's columns, every column inside the eyes.
    const std::int64_t count = part.right - part.left + 1;
    const std::int64_t firstColumn = sourceX >> 16;
    const std::int64_t lastColumn = firstColumn + (wide ? (count - 1) / 2 : count - 1);
    if (part.left < 0 || part.right >= out->Width || part.top < 0 || count <= 0 ||
        firstColumn < 0 || lastColumn >= eye0->Width)
        return false;
    // Eye 0 takes the columns c with (c + its parity) even.
    const bool eye0First = ((part.left + LineParity(0)) & 1) == 0;
    const auto pixels = [firstColumn](const DAVImageInfo* eye, std::int32_t row) {
        return reinterpret_cast<const std::uint32_t*>(ImageRow(eye, row)) + firstColumn;
    };
    std::int64_t y = sourceY;
    for (std::int64_t row = part.top; row <= part.bottom && row < out->Height;
         ++row, y += yEyePerOut_) {
        const std::int32_t sourceRow = SourceRow(y, eye0);
        const std::int32_t nextRow = SourceRow(y + yEyePerOut_, eye0);
        auto* to = reinterpret_cast<std::uint32_t*>(ImageRow(out, static_cast<std::int32_t>(row))) +
                   part.left;
        if (wide)
            InterleaveColumnsRow<true>(to, count, eye0First, pixels(eye0, sourceRow),
                                       pixels(eye1, sourceRow), pixels(eye0, nextRow),
                                       pixels(eye1, nextRow));
        else
            InterleaveColumnsRow<false>(to, count, eye0First, pixels(eye0, sourceRow),
                                        pixels(eye1, sourceRow), pixels(eye0, nextRow),
                                        pixels(eye1, nextRow));
    }
    _mm_sfence();
    return true;
}

bool EInterleavedView::ComposeRowsTogether(const Edges& output, const DAVImageInfo* eye0,
                                           const DAVImageInfo* eye1, std::int64_t sourceX,
                                           std::int64_t sourceY) {
    DAVImageInfo* out = Output();
    if (!CanComposeTogether(out, eye0, eye1, sourceX) || xEyePerOut_ != kOne)
        return false;
    // Only a rectangle within the output's columns, every column inside the eyes.
    const std::int64_t count = output.right - output.left + 1;
    const std::int64_t firstColumn = sourceX >> 16;
    if (output.left < 0 || output.right >= out->Width || count <= 0 || firstColumn < 0 ||
        firstColumn + count > eye0->Width)
        return false;
    std::int64_t top = output.top, y = sourceY;
    if (top < 0) {
        y -= top * yEyePerOut_;
        top = 0;
    }
    const std::int64_t last = std::min<std::int64_t>(output.bottom, out->Height - 1);
    // Eye 0 takes the rows r with (r + its parity) even; the rows go down in order, each
    // from its own eye, so that the output is written once from top to bottom.
    const int parity0 = LineParity(0);
    const auto pixels = [firstColumn](const DAVImageInfo* eye, std::int32_t row) {
        return reinterpret_cast<const std::uint32_t*>(ImageRow(eye, row)) + firstColumn;
    };
    for (std::int64_t row = top; row <= last; ++row, y += yEyePerOut_) {
        const DAVImageInfo* eye = ((row + parity0) & 1) == 0 ? eye0 : eye1;
        const DAVImageInfo* nextEye = eye == eye0 ? eye1 : eye0;
        auto* to = reinterpret_cast<std::uint32_t*>(ImageRow(out, static_cast<std::int32_t>(row))) +
                   output.left;
        CopyRowAhead(to, pixels(eye, SourceRow(y, eye)), count,
                     pixels(nextEye, SourceRow(y + yEyePerOut_, nextEye)));
    }
    _mm_sfence();
    return true;
}

bool EInterleavedView::ComposeGathered(const Edges& output, const DAVImageInfo* eye0,
                                       const DAVImageInfo* eye1, std::int64_t sourceX,
                                       std::int64_t sourceY) {
    DAVImageInfo* out = Output();
    if (!CanComposeTogether(out, eye0, eye1, 0) || eye0->Width <= 0)
        return false;
    const auto [left, top, width, height] = CutToOutput(output, sourceX, sourceY);
    if (width <= 0 || height <= 0)
        return true;
    // Both eyes take their pixel at output column c from the same eye column, clamped.
    std::vector<std::int32_t> columns(static_cast<std::size_t>(width));
    for (std::int64_t j = 0; j < width; ++j)
        columns[static_cast<std::size_t>(j)] = static_cast<std::int32_t>(std::clamp<std::int64_t>(
            (sourceX + j * xEyePerOut_) >> 16, 0, std::int64_t{eye0->Width} - 1));
    const int parity0 = LineParity(0);
    const auto row = [](const DAVImageInfo* image, std::int64_t y) {
        return reinterpret_cast<std::uint32_t*>(ImageRow(image, static_cast<std::int32_t>(y)));
    };
    std::int32_t lastSource = -1;
    std::int64_t y = sourceY;
    for (std::int64_t r = top; r < top + height; ++r, y += yEyePerOut_) {
        const std::int32_t source = SourceRow(y, eye0);
        std::uint32_t* to = row(out, r) + left;
        if (rows_) {
            const std::uint32_t* in = row(((r + parity0) & 1) == 0 ? eye0 : eye1, source);
            GatherRow(to, columns.data(), width, in, in);
        } else if (source == lastSource) {
            // Both eyes' pixels of the row above again.
            CopyStreamed(reinterpret_cast<std::uint8_t*>(to),
                         reinterpret_cast<const std::uint8_t*>(row(out, r - 1) + left),
                         static_cast<std::size_t>(width) * 4);
        } else {
            const bool eye0Even = ((left + parity0) & 1) == 0;
            GatherRow(to, columns.data(), width, row(eye0Even ? eye0 : eye1, source),
                      row(eye0Even ? eye1 : eye0, source));
        }
        lastSource = source;
    }
    _mm_sfence();
    return true;
}

bool EInterleavedView::PaintInto(DAVImageInfo* image, DAVImageInfo* source, int x, int y,
                                 const float* scale) {
    return PaintImageInto(painter_, image, source, x, y, scale);
}

int EInterleavedView::DrawBuffer(std::uint32_t flags, int x, int y, StereoImageDesc** descriptors,
                                 int count) {
    if (!descriptors || (count != 1 && count != 2))
        return 2;
    DAVImageInfo records[2];
    if (count == 1) {
        // One picture, scaled to the destination, with no interleave.
        if (!descriptors[0] || !StereoImageDesc::ToImageInfo(descriptors[0], &records[0]))
            return 2;
        DAVImageInfo* out = Output();
        const DAVImageInfo* eye = Eye(0);
        if (!out || !eye)
            return 5;
        float scale[2] = {1.0f, 1.0f};
        if (eye->Width != 0)
            scale[0] = static_cast<float>(destinationWidth_) / static_cast<float>(eye->Width);
        if (eye->Height != 0)
            scale[1] = static_cast<float>(destinationHeight_) / static_cast<float>(eye->Height);
        PaintInto(out, &records[0], x, y, destinationSet_ ? scale : nullptr);
        return 0;
    }
    if ((flags & 3) == 3) {
        // The whole frame: straight into the output.
        Edges mapped[2];
        for (int i = 0; i < 2; ++i) {
            if (!descriptors[i] || !StereoImageDesc::ToImageInfo(descriptors[i], &records[i]))
                return 1;
            mapped[i] = MapRectToOutput(Covered(x, y, records[i]));
        }
        Compose(mapped[0], mapped[1], &records[0], &records[1], nullptr);
        return 0;
    }
    for (int i = 0; i < 2; ++i) {
        if (!descriptors[i] || !StereoImageDesc::ToImageInfo(descriptors[i], &records[i]))
            continue;
        // Copied every time: a client may have drawn new pixels under the same descriptor.
        if (!PaintInto(Eye(i), &records[i], x, y, nullptr))
            continue;
        const Edges drawn = Covered(x, y, records[i]);
        if (IsEmpty(changedRect_)) {
            changedRect_ = drawn;
        } else {
            changedRect_.left = std::min(changedRect_.left, drawn.left);
            changedRect_.top = std::min(changedRect_.top, drawn.top);
            changedRect_.right = std::max(changedRect_.right, drawn.right);
            changedRect_.bottom = std::max(changedRect_.bottom, drawn.bottom);
        }
        changed_ = true;
    }
    return 0;
}

int EInterleavedView::PrepareView() {
    if (!changed_)
        return 0;
    changed_ = false;
    // Only what lies inside the eye images changed; the rectangle itself keeps growing.
    const Edges changed{std::max<std::int64_t>(changedRect_.left, 0),
                        std::max<std::int64_t>(changedRect_.top, 0),
                        std::min(changedRect_.right, WidthOf(Eye(0)) - 1),
                        std::min(changedRect_.bottom, HeightOf(Eye(0)) - 1)};
    if (IsEmpty(changed))
        return 0;
    const Edges mapped = MapRectToOutput(changed);
    const POINT origin{static_cast<LONG>(changed.left), static_cast<LONG>(changed.top)};
    Compose(mapped, mapped, Eye(0), Eye(1), &origin);
    return 0;
}

int EInterleavedView::Present(std::uint32_t) {
    const DAVImageInfo* out = Output();
    if (!out || !window_ || !IsWindow(window_))
        return 5;
    if (HDC dc = GetDC(window_)) {
        const int x = destinationSet_ ? destinationX_ : 0;
        const int y = destinationSet_ ? destinationY_ : 0;
        DrawImageBufferToDC(dc, out, x, y, nullptr, nullptr);
        ReleaseDC(window_, dc);
    }
    return 0;
}

bool IsInterleavedViewAvailable() {
    return true;
}

IDovrelTable* CreateInterleavedView(DAVDrawImage* device, std::uint32_t selector) {
    auto* view = new (std::nothrow) EInterleavedView(device, selector & 1, selector & 2);
    return view ? view->GetTablePointer() : nullptr;
}
