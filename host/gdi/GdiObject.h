// GDI objects behind handles. Like kernel handles, GDI handles are entries of a table,
// never object addresses, so a stale handle is refused. One lock guards the table and
// which bitmap is selected where; drawing holds its surfaces alive by reference.
#pragma once

#include "host/gdi.h"

#include <cstddef>
#include <memory>

namespace host {

// Pixel memory as transfers see it: row y (from the top) starts at top + y * stride.
// The owner keeps the memory alive while a transfer runs.
struct Surface {
    BYTE* top = nullptr;
    std::ptrdiff_t stride = 0;
    int width = 0;
    int height = 0;
    int bitCount = 0;
    const RGBQUAD* colours = nullptr;
    int colourCount = 0;
    std::shared_ptr<const void> owner;
};

class GdiObject {
public:
    virtual ~GdiObject() = default;
};

class DibSection final : public GdiObject {
public:
    // Null for a description we do not take, or when memory runs out.
    static std::shared_ptr<DibSection> Create(const BITMAPINFO* info);
    // The memory context's initial bitmap: 1 x 1, one bit, black and white.
    static std::shared_ptr<DibSection> CreateStock();
    ~DibSection() override;

    Surface GetSurface(const std::shared_ptr<DibSection>& self) const;
    void Describe(DIBSECTION& out) const;

    BITMAPINFOHEADER header{};
    BYTE* bits = nullptr;
    LONG stride = 0;
    RGBQUAD colours[256]{};
    int colourCount = 0;
    bool stock = false;
    HDC selectedInto = nullptr; // guarded by the GDI lock
};

// Every kind of device context draws onto a surface. A memory context draws onto the
// bitmap selected into it; a window context onto its window's pixels, presenting what a
// transfer changed.
class DeviceContext : public GdiObject {
public:
    // False when there is nothing to draw on.
    virtual bool GetSurface(Surface& surface) = 0;
    // The rectangle (surface coordinates, right and bottom exclusive) a transfer wrote.
    virtual void SurfaceChanged(const RECT& changed) {}

    // Drawing state; a context is used by one thread at a time. Null objects are the
    // defaults (white brush, default GUI font).
    COLORREF textColour = 0;
    COLORREF backColour = 0xFFFFFF;
    int backMode = OPAQUE;
    int stretchMode = BLACKONWHITE;
    HGDIOBJ brush = nullptr;
    HGDIOBJ font = nullptr;
};

class Brush final : public GdiObject {
public:
    COLORREF colour = 0;
    bool hollow = false;
    bool stock = false;
};

class FontInstance;

class Font final : public GdiObject {
public:
    LOGFONTA logFont{};
    std::shared_ptr<FontInstance> instance; // null only when no face is installed at all
    bool stock = false;
};

// The stock GUI font: the Japanese gothic face at an em of 12 pixels.
std::shared_ptr<Font> MakeDefaultGuiFont();
// The font selected into a context, or null.
std::shared_ptr<FontInstance> SelectedFont(HDC hdc);

// Device contexts that other areas make (window, screen) join the GDI handle table.
HDC RegisterDeviceContext(std::shared_ptr<DeviceContext> context);
bool UnregisterDeviceContext(HDC hdc);
std::shared_ptr<DeviceContext> FindDeviceContext(HDC hdc);
// The font a handle names (null: the default GUI font); null for a bad handle.
std::shared_ptr<Font> FindFont(HGDIOBJ font);
// Registers a font; null when the handle table is full.
HFONT RegisterFont(std::shared_ptr<Font> font);

// The colour of a brush handle (also (HBRUSH)(COLOR_x + 1)); false for a hollow or bad one.
bool BrushColour(HBRUSH brush, COLORREF& colour);
// Paints rect (clipped to the surface) with colour on 16-, 24- and 32-bit surfaces;
// answers the rectangle painted (empty when none).
RECT FillSurface(const Surface& surface, const RECT& rect, COLORREF colour);

class MemoryDeviceContext final : public DeviceContext {
public:
    bool GetSurface(Surface& surface) override;

    // Guarded by the GDI lock.
    std::shared_ptr<DibSection> bitmap;
    HGDIOBJ bitmapHandle = nullptr;
};

// Copies src's rectangle onto dest's, scaling by nearest pixel; a negative extent
// mirrors. Pixels outside either surface are left alone. Answers the rectangle of dest
// that was written (empty when none).
RECT TransferPixels(const Surface& dest, LONG x, LONG y, LONG cx, LONG cy, const Surface& src,
                    LONG sourceX, LONG sourceY, LONG sourceCx, LONG sourceCy);

} // namespace host
