// The stereo view interface. Every view is an IDovrel; clients hold only the pointer to
// its embedded function table and call through that, so a view made by one part of the
// program can be driven by another that knows nothing of its class.
#pragma once

#include "host/ddraw.h"
#include "image/DAVImageInfo.h"

#include <cstdint>

struct PainterContext;

// StereoImageDesc flags: which fields are valid.
constexpr std::uint32_t StereoImagePixels = 0x01;
constexpr std::uint32_t StereoImageSourceRect = 0x02;
constexpr std::uint32_t StereoImageDC = 0x04;
constexpr std::uint32_t StereoImageBitmap = 0x08;
constexpr std::uint32_t StereoImageSurface = 0x20;

// One eye's image as a client hands it over. In an array of descriptors, entry 0 is the
// right eye and entry 1 the left.
struct StereoImageDesc {
    std::uint32_t Flags;
    std::uint32_t Reserved;
    std::int32_t Width;
    std::int32_t Height;
    std::uint32_t BitsPerPixel;
    std::int32_t Pitch;   // bytes from row y to row y + 1
    std::uint8_t* Pixels; // row 0
    std::int32_t SourceX;
    std::int32_t SourceY;
    std::int32_t SourceWidth;
    std::int32_t SourceHeight;
    HDC DC;
    HBITMAP Bitmap;
    IDirectDrawSurface* Surface;

    // Describes a whole image buffer, with its device context and bitmap when its
    // pixels live in a DIB section. Answers the bitmap, else the context, else null.
    void* Assign(const DAVImageInfo* image);

    // The view record of the descriptor's pixels, narrowed and clipped to its source
    // rectangle when that is valid. False, leaving `out` alone, without valid pixels.
    static bool ToImageInfo(const StereoImageDesc* desc, DAVImageInfo* out);
};

// Plain functions that take the table pointer first. Entry 0 deletes the view; entry i
// calls the view's operation i. Through a null table pointer, Release does nothing and
// the others answer 0 (a query, or nothing taken or handled) or 5 (no view).
struct IDovrelTable {
    void (*Release)(IDovrelTable* self);
    int (*IsFullScreenView)(IDovrelTable* self);
    int (*GetViewCapabilities)(IDovrelTable* self);
    int (*GetRequiredBitsPerPixel)(IDovrelTable* self);
    int (*AttachWindow)(IDovrelTable* self, HWND window);
    int (*DetachWindow)(IDovrelTable* self);
    int (*BeginDraw)(IDovrelTable* self);
    int (*EndDraw)(IDovrelTable* self);
    int (*FilterWindowMessage)(IDovrelTable* self, HWND window, UINT message, WPARAM wParam,
                               LPARAM lParam, LRESULT* result);
    int (*SetSourceView)(IDovrelTable* self, int x, int y, int width, int height, int viewCount);
    int (*SetDestinationRect)(IDovrelTable* self, int x, int y, int width, int height);
    int (*SetFullScreenMode)(IDovrelTable* self, HMONITOR monitor, int width, int height,
                             int bitsPerPixel, int refreshRate);
    int (*RestoreWindowMode)(IDovrelTable* self);
    int (*DrawBuffer)(IDovrelTable* self, std::uint32_t flags, int x, int y,
                      StereoImageDesc** descriptors, int count);
    int (*PrepareView)(IDovrelTable* self);
    int (*Present)(IDovrelTable* self, std::uint32_t flags);
};

class IDovrel {
    // Right behind the class table pointer: GetTable steps back one pointer from it.
    IDovrelTable table_;

public:
    IDovrel();
    virtual ~IDovrel() = default;
    IDovrel(const IDovrel&) = delete;
    IDovrel& operator=(const IDovrel&) = delete;

    virtual int IsFullScreenView() = 0;
    virtual int GetViewCapabilities() = 0;
    // 1: any depth.
    virtual int GetRequiredBitsPerPixel() = 0;
    virtual int AttachWindow(HWND window);
    virtual int DetachWindow();
    virtual int BeginDraw();
    virtual int EndDraw();
    // 1 when the view handled the message and stored the window procedure's answer.
    virtual int FilterWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                    LRESULT* result);
    // Views use only the width and height, the size of each eye's image.
    virtual int SetSourceView(int x, int y, int width, int height, int viewCount) = 0;
    virtual int SetDestinationRect(int x, int y, int width, int height);
    // 0: the view stays in a window; 1: it took a full screen; 2: it did, and the
    // hosting window need neither be shown nor confine the cursor.
    virtual int SetFullScreenMode(HMONITOR monitor, int width, int height, int bitsPerPixel,
                                  int refreshRate);
    // Non-zero when the view itself gave the display back to windowed use.
    virtual int RestoreWindowMode();
    // flags 3: the descriptors are the whole new frame. count is 1 or 2; with 1 the one
    // descriptor serves both eyes.
    virtual int DrawBuffer(std::uint32_t flags, int x, int y, StereoImageDesc** descriptors,
                           int count) = 0;
    virtual int PrepareView();
    virtual int Present(std::uint32_t flags);

    IDovrelTable* GetTablePointer();
    // The view whose table this is; null for a null table.
    static IDovrel* GetTable(IDovrelTable* table);

protected:
    HWND window_ = nullptr;
    bool destinationSet_ = false;
    int destinationX_ = 0;
    int destinationY_ = 0;
    int destinationWidth_ = 0;
    int destinationHeight_ = 0;
};

// Copies the source into the image with its top-left pixel at (x, y), scaled by
// {x scale, y scale} when given, through the view's paint context (made on first use).
// False when nothing could be drawn.
bool PaintImageInto(PainterContext*& painter, DAVImageInfo* image, DAVImageInfo* source, int x,
                    int y, const float* scale);
