// The image record every pixel-handling part passes around, the reference-counted image
// buffers that own their pixels, views of parts of them, and the small primitives many
// callers share. Routines answer 0 for success and 1 for failure unless they answer a
// record.
#pragma once

#include "codec/DAVImageRecord.h"
#include "host/gdi.h"

#include <cstddef>
#include <cstdint>

// CreateImageBuffer flag and BufferFlags bit: the pixels live in a DIB section.
constexpr std::uint32_t ImageBufferDIBSection = 1;

struct DAVImageReleaseHook;
using DAVImageReleaseRoutine = void (*)(DAVImageInfo* image, DAVImageReleaseHook* hook);

// Called when the last reference to a buffer goes; the first two words are the
// installer's.
struct DAVImageReleaseHook {
    void* Owner[2];
    DAVImageReleaseHook* Next;
    DAVImageReleaseRoutine Release;
};

// The buffer form: made by CreateImageBuffer, owns its pixels, reference-counted.
struct DAVImageBuffer : DAVImageInfo {
    DAVImageReleaseHook* ReleaseHooks;
    std::uint32_t BufferFlags;
    HDC MemoryDC;
    HBITMAP Bitmap;
    std::uint8_t** Rows;     // Height row addresses, Pixels + y * Pitch
    std::uint32_t WidthMask; // 2^k - 1 for the largest 2^k <= Width + 1
    std::uint32_t HeightMask;
};

// The buffer form of a record, or null when it is a view.
inline DAVImageBuffer* AsImageBuffer(DAVImageInfo* image) {
    return image && image->InfoSize >= DAVImageBufferInfoSize ? static_cast<DAVImageBuffer*>(image)
                                                              : nullptr;
}

// Row y of an image, by its own signed pitch.
inline std::uint8_t* ImageRow(const DAVImageInfo* image, std::int32_t y) {
    return image->Pixels + static_cast<std::ptrdiff_t>(y) * image->Pitch;
}

// An extent: position and size.
struct ImageExtent {
    std::int32_t x;
    std::int32_t y;
    std::int32_t width;
    std::int32_t height;
};

// A width or height of 0 or less becomes 1. Null when the pixel block would not fit the
// record's 32-bit sizes or memory runs out. An unmakeable DIB section falls back to the
// image heap with the flag cleared.
DAVImageBuffer* CreateImageBuffer(std::uint32_t format, std::int32_t width, std::int32_t height,
                                  std::uint32_t bitsPerPixel, std::uint32_t flags);
int AddRefImageBuffer(DAVImageInfo* image);
// Frees the buffer when the last reference goes; refuses views.
int ReleaseImageBuffer(DAVImageInfo* image);

// Views share the source's pixels and must not outlive it.
int GetSubImageView(DAVImageInfo* view, const DAVImageInfo* source, const ImageExtent* extent);
int GetStereoPairRightView(const DAVImageInfo* source, DAVImageInfo* view);

// Shows the lowest-addressed row at the bottom, whatever the sign of the pitch. The
// source rectangle is inclusive; the size stretches.
int DrawImageBufferToDC(HDC hdc, const DAVImageInfo* image, std::int32_t x, std::int32_t y,
                        const SIZE* size, const RECT* source);
HDC GetImageBufferDC(const DAVImageInfo* image);

int FillImageBuffer(DAVImageInfo* image, std::uint32_t value);
// The two paths behind it, for tests and benchmarks.
int FillImageBufferPlain(DAVImageInfo* image, std::uint32_t value);
int FillImageBufferSSE(DAVImageInfo* image, std::uint32_t value);

std::uint32_t GetImagePixel(const DAVImageInfo* image, std::int32_t x, std::int32_t y);
int SetImagePixel(DAVImageInfo* image, std::int32_t x, std::int32_t y, std::uint32_t value);
int FlipImageBufferVertically(DAVImageInfo* image);

// Clips a source rectangle (inclusive edges, or the whole source size) drawn at a
// destination point against a destination clip (inclusive). Answers out, or null when
// nothing remains.
ImageExtent* ClipImageRectangles(ImageExtent* out, const RECT* destClip, const RECT* source,
                                 const POINT* destPoint, const SIZE* sourceSize);

// Matrices are {m0, m1, m2, m3}: (u, v) maps to (m0 u + m2 v, m1 u + m3 v) plus the offset.
constexpr std::uint32_t AffineAnglesInRadians = 1;
int MakeAffineTransform(float* matrix, POINT* point, const POINT* centre, float scaleX,
                        float scaleY, float angle, float skew, std::uint32_t flags);
// The origin step of MakeAffineTransform alone: moves point so that the source's centre
// lands on it, for callers that keep a matrix already made.
void PlaceAffineCentre(const float* matrix, POINT* point, const POINT* centre);
int MakeTriangleTransform(float* matrix, float* offset, const float* destPoints,
                          const float* sourcePoints);
int TransformPoints(const float* matrix, const float* offset, float* out, const float* in,
                    std::int32_t count);
void TransformPointsPlain(const float* matrix, const float* offset, float* out, const float* in,
                          std::int32_t count);
void TransformPointsSSE(const float* matrix, const float* offset, float* out, const float* in,
                        std::int32_t count);
// out = {cos, sin}.
void ComputeSinCos(float* out, float angle);
void ComputeSinCosPlain(float* out, float angle);
void ComputeSinCosSSE(float* out, float angle);
