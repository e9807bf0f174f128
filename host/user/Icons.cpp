// Icons from resource tables: drawn onto device contexts and shown on platform windows.
#include "Window.h"

#include "../gdi/GdiObject.h"
#include "../kernel/RecordTable.h"

#include "host/resources.h"

#include <cstdlib>
#include <cstring>

namespace host {

namespace {

// Icons are shared: one handle for each table, never freed.
RecordTable<const ICON_RESOURCE*>& Icons() {
    static auto* icons = new RecordTable<const ICON_RESOURCE*>(0x50010);
    return *icons;
}

const ICON_RESOURCE* FindIcon(HICON icon) {
    return Icons().Find(icon).value_or(nullptr);
}

// Compares widths only and skips images without a size or rows; null when none is left. On a tie
// the earlier image stays: for size 24, images 16 and 32 wide are both 8 away and the first listed
// wins.
const ICON_IMAGE_RESOURCE* NearestImage(const ICON_RESOURCE& icon, int size) {
    const ICON_IMAGE_RESOURCE* best = nullptr;
    for (std::size_t i = 0; i < icon.imageCount; ++i) {
        const ICON_IMAGE_RESOURCE& image = icon.images[i];
        if (image.width <= 0 || image.height <= 0 || !image.rows)
            continue;
        if (!best || std::abs(image.width - size) < std::abs(best->width - size))
            best = &image;
    }
    return best;
}

// The pixel's colour, or false where it is transparent.
bool PixelOf(const ICON_IMAGE_RESOURCE& image, int x, int y, COLORREF& colour) {
    const char* row = image.rows[y];
    // Looks at no more than x + 1 characters, so a row shorter than the image is never read past
    // its end; its missing pixels are transparent.
    if (!row || static_cast<int>(strnlen(row, static_cast<std::size_t>(x) + 1)) <= x)
        return false;
    const char c = row[x];
    // One hexadecimal digit in lower case for each pixel: 'b' is colour 11. Other characters, and
    // digits beyond the image's colours, mean transparent.
    const int index = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (index < 0 || static_cast<std::size_t>(index) >= image.colourCount)
        return false;
    colour = image.colours[index];
    return true;
}

} // namespace

// Passes on every usable image rather than choosing one by size. It does not start the GUI thread:
// without one, nothing happens.
void ShowWindowIcon(HWND window, HICON handle) {
    const ICON_RESOURCE* icon = FindIcon(handle);
    if (!icon || !gui::Started())
        return;
    std::vector<IconImage> images;
    for (std::size_t i = 0; i < icon->imageCount; ++i) {
        const ICON_IMAGE_RESOURCE& image = icon->images[i];
        if (image.width <= 0 || image.height <= 0 || image.width > 256 || image.height > 256 ||
            !image.rows)
            continue;
        IconImage out{image.width, image.height, {}};
        // Zero is fully transparent, so the loop writes only the opaque pixels.
        out.pixels.assign(static_cast<std::size_t>(image.width) * image.height, 0);
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x) {
                // COLORREF keeps red in its low byte, the icon image keeps blue there: 0x00112233
                // becomes 0xFF332211.
                COLORREF colour = 0;
                if (PixelOf(image, x, y, colour))
                    out.pixels[static_cast<std::size_t>(y) * image.width + x] =
                        0xFF000000u | GetRValue(colour) << 16 | GetGValue(colour) << 8 |
                        GetBValue(colour);
            }
        images.push_back(std::move(out));
    }
    gui::SetIcon(window, images);
}

} // namespace host

using namespace host;

HICON LoadIconA(HINSTANCE instance, LPCSTR name) {
    HRSRC resource = FindResourceA(instance, name, RT_GROUP_ICON);
    const auto* icon =
        static_cast<const ICON_RESOURCE*>(LockResource(LoadResource(instance, resource)));
    if (!icon)
        return nullptr;
    static std::mutex lock;
    static auto* loaded = new std::unordered_map<const ICON_RESOURCE*, HICON>;
    // Held through Add, so two threads loading the same table cannot each make a handle for it.
    std::lock_guard guard(lock);
    HICON& handle = (*loaded)[icon];
    if (!handle)
        handle = Icons().Add<HICON>(icon);
    return handle;
}

// Frees nothing, since other callers hold the same handle; the result only tells whether the
// handle is known.
BOOL DestroyIcon(HICON icon) {
    return FindIcon(icon) != nullptr;
}

BOOL DrawIcon(HDC hdc, int x, int y, HICON icon) {
    return DrawIconEx(hdc, x, y, icon, 0, 0, 0, nullptr, DI_NORMAL);
}

BOOL DrawIconEx(HDC hdc, int x, int y, HICON handle, int cx, int cy, UINT, HBRUSH, UINT) {
    const ICON_RESOURCE* icon = FindIcon(handle);
    auto context = FindDeviceContext(hdc);
    // The requested width picks the image; without one the system icon width does, and the image
    // is then drawn at its own size.
    const ICON_IMAGE_RESOURCE* image =
        icon ? NearestImage(*icon, cx > 0 ? cx : GetSystemMetrics(SM_CXICON)) : nullptr;
    Surface surface;
    if (!image || !context || !context->GetSurface(surface)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (cx <= 0)
        cx = image->width;
    if (cy <= 0)
        cy = image->height;
    // Starts empty at the icon's corner and grows by what each fill reports as painted.
    RECT changed{x, y, x, y};
    for (int dy = 0; dy < cy; ++dy)
        for (int dx = 0; dx < cx; ++dx) {
            COLORREF colour = 0;
            // Nearest-pixel scaling: 16 columns drawn 32 wide map dx 0 and 1 to column 0, and dx
            // 31 to column 15. As dx stays below cx, the column stays inside the image.
            if (!PixelOf(*image, dx * image->width / cx, dy * image->height / cy, colour))
                continue;
            const RECT painted =
                FillSurface(surface, RECT{x + dx, y + dy, x + dx + 1, y + dy + 1}, colour);
            if (painted.right > painted.left)
                changed =
                    RECT{std::min(changed.left, painted.left), std::min(changed.top, painted.top),
                         std::max(changed.right, painted.right),
                         std::max(changed.bottom, painted.bottom)};
        }
    // Reported once for the whole icon instead of once for each pixel.
    if (changed.right > changed.left)
        context->SurfaceChanged(changed);
    return TRUE;
}
