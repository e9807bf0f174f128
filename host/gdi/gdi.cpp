/*
 * Keeps one process-wide table from handle values to shared GDI objects and implements device
 * contexts, bitmaps, brushes, fonts and drawing calls on top of it. One mutex guards the table and
 * the selection state; helpers ending in Locked expect it to be held, while Find takes it itself,
 * and it is not recursive. Drawing calls look up their contexts, release the lock, obtain a
 * Surface from each, transfer or fill pixels, and then tell the destination context which
 * rectangle changed. Shared pointers keep an object alive through such a call even if its handle
 * is deleted meanwhile.
 */
#include "GdiObject.h"

#include "host/kernel.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <sys/mman.h>
#include <mutex>
#include <new>
#include <unordered_map>

namespace host {

namespace {

// Above what a 32-bit process could map: refused rather than attempted.
constexpr ULONGLONG kMaxDibBytes = 0x7FFFFFFF;

// Allocated once and never destroyed, as is the table below, so calls made while static objects
// are being torn down still find both intact.
std::mutex& GdiLock() {
    static auto* lock = new std::mutex;
    return *lock;
}

// Access needs GdiLock. Erasing an entry drops only the table's share of the object; whoever
// looked it up earlier keeps theirs.
std::unordered_map<std::uintptr_t, std::shared_ptr<GdiObject>>& HandleTable() {
    static auto* table = new std::unordered_map<std::uintptr_t, std::shared_ptr<GdiObject>>;
    return *table;
}

// Apart from the kernel's handle values; never reused within a run.
std::uintptr_t g_nextHandle = 0x40000000;

// Needs GdiLock, which also guards the counter. Handles go up in steps of 4 from 0x40000000, so
// they are never null and stay far above the small values that BrushColour reads as system
// colours.
HGDIOBJ RegisterLocked(std::shared_ptr<GdiObject> object) {
    const std::uintptr_t value = g_nextHandle;
    g_nextHandle += 4;
    HandleTable().emplace(value, std::move(object));
    return reinterpret_cast<HGDIOBJ>(value);
}

// Null means either an unknown handle or an object of another type, and no error is set. Asking
// for a base class accepts its derived types, so DeviceContext also finds memory contexts.
template <class T> std::shared_ptr<T> FindLocked(HGDIOBJ handle) {
    auto found = HandleTable().find(reinterpret_cast<std::uintptr_t>(handle));
    if (found == HandleTable().end())
        return nullptr;
    return std::dynamic_pointer_cast<T>(found->second);
}

// Takes the lock itself, so calling it with GdiLock held would deadlock. The returned pointer
// keeps the object alive after the lock is released.
template <class T> std::shared_ptr<T> Find(HGDIOBJ handle) {
    std::lock_guard guard(GdiLock());
    auto object = FindLocked<T>(handle);
    if (!object)
        SetLastError(ERROR_INVALID_HANDLE);
    return object;
}

// One bitmap serves as the initial selection of all memory contexts. It is created on first use,
// under the caller's lock.
HGDIOBJ StockBitmapLocked() {
    static HGDIOBJ handle = RegisterLocked(DibSection::CreateStock());
    return handle;
}

// The stock flag makes DeleteObject succeed without erasing the brush, so the handles cached by
// the callers stay valid.
HGDIOBJ StockBrushLocked(COLORREF colour, bool hollow) {
    auto brush = std::make_shared<Brush>();
    brush->colour = colour;
    brush->hollow = hollow;
    brush->stock = true;
    return RegisterLocked(std::move(brush));
}

// Bounds GetSysColor and the brush cache, and also the range 1 to 31 that BrushColour takes as an
// index plus one.
constexpr int kSystemColourCount = 31;

// The classic scheme, as a fresh desktop shows it.
constexpr COLORREF kSystemColours[kSystemColourCount] = {
    0xC8C8C8, 0x000000, 0xD1B499, 0xDBCDBF, 0xF0F0F0, 0xFFFFFF, 0x646464, 0x000000,
    0x000000, 0x000000, 0xB4B4B4, 0xFCF7F4, 0xABABAB, 0xFF9933, 0xFFFFFF, 0xF0F0F0,
    0xA0A0A0, 0x6D6D6D, 0x000000, 0x000000, 0xFFFFFF, 0x696969, 0xE3E3E3, 0x000000,
    0xE1FFFF, 0x000000, 0xCC6600, 0xEAD1B9, 0xF2E4D7, 0xFF9933, 0xF0F0F0};

// Objects are made on first request and cached, so repeated requests return the same handle. An
// index out of range or without a case yields null and sets no error.
HGDIOBJ StockObjectLocked(int which) {
    static HGDIOBJ stock[DEFAULT_GUI_FONT + 1] = {};
    if (which < 0 || which > DEFAULT_GUI_FONT)
        return nullptr;
    if (!stock[which]) {
        switch (which) {
        case WHITE_BRUSH:
            stock[which] = StockBrushLocked(0xFFFFFF, false);
            break;
        case LTGRAY_BRUSH:
            stock[which] = StockBrushLocked(0xC0C0C0, false);
            break;
        case GRAY_BRUSH:
            stock[which] = StockBrushLocked(0x808080, false);
            break;
        case DKGRAY_BRUSH:
            stock[which] = StockBrushLocked(0x404040, false);
            break;
        case BLACK_BRUSH:
            stock[which] = StockBrushLocked(0x000000, false);
            break;
        case NULL_BRUSH:
            stock[which] = StockBrushLocked(0, true);
            break;
        // The system font slot is filled by a nested call for the other index. That works because
        // this function relies on the caller's lock instead of taking it.
        case SYSTEM_FONT:
        case DEFAULT_GUI_FONT:
            // One face stands for both: the default GUI font at 12 pixels.
            stock[which] = which == SYSTEM_FONT ? StockObjectLocked(DEFAULT_GUI_FONT)
                                                : RegisterLocked(MakeDefaultGuiFont());
            break;
        default:
            return nullptr;
        }
    }
    return stock[which];
}

// Made on demand and cached as stock brushes, one for each index.
HBRUSH SysColourBrushLocked(int index) {
    static HGDIOBJ brushes[kSystemColourCount] = {};
    if (index < 0 || index >= kSystemColourCount)
        return nullptr;
    if (!brushes[index])
        brushes[index] = StockBrushLocked(kSystemColours[index], false);
    return static_cast<HBRUSH>(brushes[index]);
}

// The checked and derived form of a DIB header, shared by sections and by pixels the caller
// supplies.
struct DibLayout {
    LONG width;
    LONG height; // rows, always positive
    bool bottomUp;
    int bitCount;
    // Bytes in a row including padding, always positive; SurfaceOver applies the sign for
    // bottom-up images.
    LONG stride;
    std::size_t bytes;
    // Zero above 8 bits a pixel.
    int colourCount;
};

// Accepts only uncompressed, single-plane DIBs of the six listed depths with RGB colour tables. On
// failure `out` is left untouched. Success guarantees positive dimensions and a total size within
// kMaxDibBytes, which the narrowing casts below depend on.
bool DescribeDib(const BITMAPINFO* info, UINT usage, DibLayout& out) {
    if (!info || usage != DIB_RGB_COLORS)
        return false;
    const BITMAPINFOHEADER& h = info->bmiHeader;
    const int bits = h.biBitCount;
    if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biWidth <= 0 || h.biHeight == 0 ||
        h.biPlanes != 1 || h.biCompression != BI_RGB ||
        !(bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32))
        return false;
    // Negated in 64 bits because the lowest 32-bit height has no positive 32-bit counterpart. Such
    // a height becomes 2^31 rows and is then refused by the size limit.
    const ULONGLONG rows =
        h.biHeight < 0 ? 0 - static_cast<LONGLONG>(h.biHeight) : static_cast<ULONGLONG>(h.biHeight);
    // Rows are padded to four bytes: 5 pixels at 24 bits are 120 bits, giving (120 + 31) / 32 * 4
    // = 16 bytes. Even the largest width and height keep stride * rows within an unsigned 64-bit
    // value.
    const ULONGLONG stride = (static_cast<ULONGLONG>(h.biWidth) * bits + 31) / 32 * 4;
    if (stride * rows > kMaxDibBytes)
        return false;
    out.width = h.biWidth;
    out.height = static_cast<LONG>(rows);
    out.bottomUp = h.biHeight > 0;
    out.bitCount = bits;
    out.stride = static_cast<LONG>(stride);
    out.bytes = static_cast<std::size_t>(stride * rows);
    out.colourCount = 0;
    if (bits <= 8) {
        const DWORD entries = 1u << bits;
        // Zero or an oversized biClrUsed means a full table: at 8 bits, 16 gives 16 entries, while
        // 0 and 300 both give 256.
        out.colourCount =
            static_cast<int>(h.biClrUsed && h.biClrUsed < entries ? h.biClrUsed : entries);
    }
    return true;
}

// The table follows the header at the size the header itself declares, so longer header versions
// work as well.
const RGBQUAD* ColourTableOf(const BITMAPINFO* info) {
    return reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const BYTE*>(info) +
                                            info->bmiHeader.biSize);
}

// Row 0 of a Surface is the top of the picture. For a bottom-up DIB with stride 16 and 3 rows, top
// is bits + 32 and the stride is -16. Pixels and colours are borrowed and no owner is set, so the
// caller must keep both alive.
Surface SurfaceOver(BYTE* bits, const DibLayout& layout, const RGBQUAD* colours) {
    Surface s;
    s.stride = layout.bottomUp ? -static_cast<std::ptrdiff_t>(layout.stride) : layout.stride;
    s.top = layout.bottomUp
                ? bits + static_cast<std::ptrdiff_t>(layout.stride) * (layout.height - 1)
                : bits;
    s.width = layout.width;
    s.height = layout.height;
    s.bitCount = layout.bitCount;
    s.colours = colours;
    s.colourCount = layout.colourCount;
    return s;
}

} // namespace

constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;
constexpr std::size_t kHugeSectionBytes = std::size_t{4} << 20;

// Copies the header and colour table, so `info` is not needed afterwards. Returns null for a
// refused header or a failed allocation.
std::shared_ptr<DibSection> DibSection::Create(const BITMAPINFO* info) {
    DibLayout layout{};
    if (!DescribeDib(info, DIB_RGB_COLORS, layout))
        return nullptr;
    auto dib = std::shared_ptr<DibSection>(new (std::nothrow) DibSection);
    if (!dib)
        return nullptr;
    // Large sections (a picture, a window, a DirectDraw surface) sit on huge pages where the
    // system offers them: copies across megabytes miss the TLB once per 2 MB, not per 4 KB.
    const bool large = layout.bytes >= kHugeSectionBytes;
    const std::size_t alignment = large ? kHugePageBytes : 64;
    // aligned_alloc wants a size that is a multiple of the alignment, so 100 bytes become 128 at
    // an alignment of 64.
    const std::size_t allocated = (layout.bytes + alignment - 1) / alignment * alignment;
    dib->bits = static_cast<BYTE*>(std::aligned_alloc(alignment, allocated ? allocated : 64));
    if (!dib->bits)
        return nullptr;
    // Must come before the memset, whose first touch of the pages is what makes the system back
    // them with memory. It is only advice: the result is ignored, and a refusal leaves ordinary
    // pages.
    if (large)
        madvise(dib->bits, allocated, MADV_HUGEPAGE);
    std::memset(dib->bits, 0, allocated);
    dib->header = info->bmiHeader;
    // Only the basic header is stored, so its size must no longer claim a longer version.
    dib->header.biSize = sizeof(BITMAPINFOHEADER);
    dib->header.biSizeImage = static_cast<DWORD>(layout.bytes);
    dib->stride = layout.stride;
    dib->colourCount = layout.colourCount;
    // Read through `info`, whose own biSize still locates the table.
    if (layout.colourCount)
        std::memcpy(dib->colours, ColourTableOf(info), sizeof(RGBQUAD) * layout.colourCount);
    return dib;
}

// A black pixel in a 1 by 1 monochrome bitmap. The local struct places two colours directly behind
// the header, where ColourTableOf looks for them.
std::shared_ptr<DibSection> DibSection::CreateStock() {
    struct {
        BITMAPINFOHEADER header;
        RGBQUAD colours[2];
    } mono{{sizeof(BITMAPINFOHEADER), 1, 1, 1, 1, BI_RGB, 0, 0, 0, 0, 0},
           {{0, 0, 0, 0}, {255, 255, 255, 0}}};
    auto dib = Create(reinterpret_cast<const BITMAPINFO*>(&mono));
    dib->stock = true;
    return dib;
}

// The pixels came from aligned_alloc, whose memory is released with free. Null is fine here, as
// when the allocation in Create failed.
DibSection::~DibSection() {
    std::free(bits);
}

// `self` must be the shared pointer that owns this object. The surface stores it as owner, so
// pixels and colour table outlive the deletion of the handle while the surface is in use.
Surface DibSection::GetSurface(const std::shared_ptr<DibSection>& self) const {
    DibLayout layout{};
    // The stored header already passed this check in Create, so the result needs no test.
    DescribeDib(reinterpret_cast<const BITMAPINFO*>(&header), DIB_RGB_COLORS, layout);
    // Points at the live colour table, so later changes to it show through this surface.
    Surface s = SurfaceOver(bits, layout, colours);
    s.owner = self;
    return s;
}

// The bitmap part reports a positive height, while the copied header keeps the sign that tells the
// row order. Members not assigned here stay zero.
void DibSection::Describe(DIBSECTION& out) const {
    out = DIBSECTION{};
    out.dsBm.bmWidth = header.biWidth;
    out.dsBm.bmHeight = header.biHeight < 0 ? -header.biHeight : header.biHeight;
    out.dsBm.bmWidthBytes = stride;
    out.dsBm.bmPlanes = 1;
    out.dsBm.bmBitsPixel = header.biBitCount;
    out.dsBm.bmBits = bits;
    out.dsBmih = header;
}

// Holds the lock only to copy the pointer, so the caller must not hold it already. Returns false,
// leaving `surface` alone, once DeleteDC has taken the bitmap away from a context somebody still
// references.
bool MemoryDeviceContext::GetSurface(Surface& surface) {
    std::shared_ptr<DibSection> selected;
    {
        std::lock_guard guard(GdiLock());
        selected = bitmap;
    }
    if (!selected)
        return false;
    surface = selected->GetSurface(selected);
    return true;
}

} // namespace host

using namespace host;

// `hdc` is only checked: null is accepted, any other value must name a context. Nothing is copied
// from it.
HDC CreateCompatibleDC(HDC hdc) {
    std::lock_guard guard(GdiLock());
    if (hdc && !FindLocked<DeviceContext>(hdc)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    auto dc = std::make_shared<MemoryDeviceContext>();
    // The stock bitmap gets no selectedInto mark, because many contexts hold it at the same time.
    dc->bitmapHandle = StockBitmapLocked();
    dc->bitmap = FindLocked<DibSection>(dc->bitmapHandle);
    return static_cast<HDC>(RegisterLocked(std::move(dc)));
}

// Works for every kind of context. A memory context also gives up its bitmap, which survives and
// may then be selected elsewhere or deleted.
BOOL DeleteDC(HDC hdc) {
    std::lock_guard guard(GdiLock());
    auto dc = FindLocked<DeviceContext>(hdc);
    if (!dc) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (auto memory = std::dynamic_pointer_cast<MemoryDeviceContext>(dc)) {
        // Has to happen before the reset. A mark left behind would make DeleteObject refuse the
        // bitmap and keep other contexts from selecting it.
        if (!memory->bitmap->stock)
            memory->bitmap->selectedInto = nullptr;
        memory->bitmap.reset();
    }
    HandleTable().erase(reinterpret_cast<std::uintptr_t>(hdc));
    return TRUE;
}

// The section owns the pixel memory whose address goes to `bits`; the caller must not free it.
// Neither `hdc` nor `offset` has any influence on the result.
HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section,
                         DWORD offset) {
    // Cleared first, so each failing path leaves the caller with null.
    if (bits)
        *bits = nullptr;
    if (usage != DIB_RGB_COLORS || section) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto dib = DibSection::Create(info);
    if (!dib) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Read before the pointer is moved into the table, after which `dib` is empty.
    if (bits)
        *bits = dib->bits;
    // Allocating and clearing the pixels happened without the lock, so a large section does not
    // hold up other threads.
    std::lock_guard guard(GdiLock());
    return static_cast<HBITMAP>(RegisterLocked(std::move(dib)));
}

// The type of the object decides which selection is replaced, and the previous object of that kind
// is returned. Brushes and fonts are remembered by handle alone, while a bitmap is also held by
// shared pointer and marked with its context.
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object) {
    std::lock_guard guard(GdiLock());
    auto context = FindLocked<DeviceContext>(hdc);
    auto target = FindLocked<GdiObject>(object);
    if (!context || !target) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (std::dynamic_pointer_cast<Brush>(target)) {
        // A context with no brush chosen reports the white stock brush, so the caller always gets
        // a handle it can select back.
        HGDIOBJ previous = context->brush ? context->brush : StockObjectLocked(WHITE_BRUSH);
        context->brush = object;
        return previous;
    }
    if (std::dynamic_pointer_cast<Font>(target)) {
        HGDIOBJ previous = context->font ? context->font : StockObjectLocked(DEFAULT_GUI_FONT);
        context->font = object;
        return previous;
    }
    // Bitmaps go only into memory contexts. A device context passed as the object also ends up
    // here and is refused.
    auto dc = std::dynamic_pointer_cast<MemoryDeviceContext>(context);
    auto dib = std::dynamic_pointer_cast<DibSection>(target);
    if (!dc || !dib) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // A section can be selected into one context at a time; selecting it again into the same one
    // is allowed.
    if (!dib->stock && dib->selectedInto && dib->selectedInto != hdc)
        return nullptr;
    HGDIOBJ previous = dc->bitmapHandle;
    // The old mark is cleared before the new one is set. When the same bitmap is reselected, the
    // reverse order would leave it selected but unmarked.
    if (!dc->bitmap->stock)
        dc->bitmap->selectedInto = nullptr;
    if (!dib->stock)
        dib->selectedInto = hdc;
    dc->bitmap = std::move(dib);
    dc->bitmapHandle = object;
    return previous;
}

// Uses the same fallbacks as SelectObject, so both agree on what an untouched context holds.
// Failures return null without setting an error.
HGDIOBJ GetCurrentObject(HDC hdc, UINT type) {
    std::lock_guard guard(GdiLock());
    auto context = FindLocked<DeviceContext>(hdc);
    if (!context)
        return nullptr;
    switch (type) {
    case OBJ_BRUSH:
        return context->brush ? context->brush : StockObjectLocked(WHITE_BRUSH);
    case OBJ_FONT:
        return context->font ? context->font : StockObjectLocked(DEFAULT_GUI_FONT);
    case OBJ_BITMAP:
        if (auto memory = std::dynamic_pointer_cast<MemoryDeviceContext>(context))
            return memory->bitmapHandle;
        return nullptr;
    default:
        return nullptr;
    }
}

// Device contexts are refused because DeleteDC has to release their bitmap. Stock objects report
// success and stay.
BOOL DeleteObject(HGDIOBJ object) {
    std::lock_guard guard(GdiLock());
    auto target = FindLocked<GdiObject>(object);
    if (!target || std::dynamic_pointer_cast<DeviceContext>(target)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (auto dib = std::dynamic_pointer_cast<DibSection>(target)) {
        if (dib->stock)
            return TRUE;
        // A selected bitmap must first be replaced in its context by another one.
        if (dib->selectedInto)
            return FALSE;
    }
    if (auto brush = std::dynamic_pointer_cast<Brush>(target); brush && brush->stock)
        return TRUE;
    if (auto font = std::dynamic_pointer_cast<Font>(target); font && font->stock)
        return TRUE;
    HandleTable().erase(reinterpret_cast<std::uintptr_t>(object));
    return TRUE;
}

namespace {

// A font answers the LOGFONTA it was made from.
int DescribeFont(HGDIOBJ object, int size, LPVOID buffer) {
    const std::shared_ptr<Font> font = FindFont(object);
    if (!font)
        return 0;
    // A null buffer asks for the size needed, whatever `size` says.
    if (!buffer)
        return sizeof(LOGFONTA);
    if (size < static_cast<int>(sizeof(LOGFONTA)))
        return 0;
    std::memcpy(buffer, &font->logFont, sizeof(LOGFONTA));
    return sizeof(LOGFONTA);
}

} // namespace

// Bitmaps are tried first, then fonts; other objects give 0. A bitmap fills a whole DIBSECTION if
// the buffer has room, otherwise just its leading BITMAP, and nothing if even that does not fit.
int GetObjectA(HGDIOBJ object, int size, LPVOID buffer) {
    auto dib = Find<DibSection>(object);
    // The null test matters because FindFont would turn a null handle into the default font.
    if (!dib)
        return object ? DescribeFont(object, size, buffer) : 0;
    DIBSECTION described;
    dib->Describe(described);
    if (!buffer)
        return sizeof(DIBSECTION);
    if (size >= static_cast<int>(sizeof(DIBSECTION))) {
        std::memcpy(buffer, &described, sizeof(DIBSECTION));
        return sizeof(DIBSECTION);
    }
    if (size >= static_cast<int>(sizeof(BITMAP))) {
        std::memcpy(buffer, &described.dsBm, sizeof(BITMAP));
        return sizeof(BITMAP);
    }
    return 0;
}

namespace {

// The entries [start, start + count) of hdc's colour table that exist, or null.
RGBQUAD* ColourTableRange(HDC hdc, UINT start, UINT& count) {
    auto dc = FindLocked<MemoryDeviceContext>(hdc);
    // Needs GdiLock, and the returned pointer may be used only while it is held. The test on start
    // also keeps the subtraction below from wrapping.
    if (!dc || dc->bitmap->stock || start >= static_cast<UINT>(dc->bitmap->colourCount))
        return nullptr;
    // The caller's count shrinks to what exists: 16 entries, start 10 and count 20 leave 6.
    count = std::min<UINT>(count, dc->bitmap->colourCount - start);
    return dc->bitmap->colours + start;
}

} // namespace

// Returns the number of entries copied after clamping, or 0 for a null buffer, a start past the
// table or a bitmap without one.
UINT GetDIBColorTable(HDC hdc, UINT start, UINT count, RGBQUAD* colours) {
    std::lock_guard guard(GdiLock());
    RGBQUAD* table = colours ? ColourTableRange(hdc, start, count) : nullptr;
    if (!table)
        return 0;
    std::memcpy(colours, table, sizeof(RGBQUAD) * count);
    return count;
}

// Pixels keep their indices, so what is already drawn takes on the new colours. The context is not
// told of a change.
UINT SetDIBColorTable(HDC hdc, UINT start, UINT count, const RGBQUAD* colours) {
    std::lock_guard guard(GdiLock());
    RGBQUAD* table = colours ? ColourTableRange(hdc, start, count) : nullptr;
    if (!table)
        return 0;
    std::memcpy(table, colours, sizeof(RGBQUAD) * count);
    return count;
}

// Succeeds even when clipping leaves nothing to draw; only a bad handle, another raster operation
// or a context without a surface fails. The lock is not held while pixels move, and GetSurface on
// a memory context relies on that because it takes the lock itself.
BOOL StretchBlt(HDC dest, int x, int y, int cx, int cy, HDC source, int sourceX, int sourceY,
                int sourceCx, int sourceCy, DWORD rop) {
    auto destDc = Find<DeviceContext>(dest);
    auto sourceDc = Find<DeviceContext>(source);
    if (!destDc || !sourceDc)
        return FALSE;
    if (rop != SRCCOPY) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Surface to, from;
    if (!destDc->GetSurface(to) || !sourceDc->GetSurface(from))
        return FALSE;
    const RECT changed =
        TransferPixels(to, x, y, cx, cy, from, sourceX, sourceY, sourceCx, sourceCy);
    // An empty rectangle means no pixel was written, so the context is not notified.
    if (changed.right > changed.left)
        destDc->SurfaceChanged(changed);
    return TRUE;
}

// Passing the same extents for both sides makes the mapping one to one, which lets matching
// formats of 8 bits and more copy whole rows.
BOOL BitBlt(HDC dest, int x, int y, int cx, int cy, HDC source, int sourceX, int sourceY,
            DWORD rop) {
    return StretchBlt(dest, x, y, cx, cy, source, sourceX, sourceY, cx, cy, rop);
}

// Draws straight from the caller's memory, which has to hold the full image that `info` describes
// for the duration of the call.
int StretchDIBits(HDC dest, int x, int y, int cx, int cy, int sourceX, int sourceY, int sourceCx,
                  int sourceCy, const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop) {
    DibLayout layout{};
    if (!bits || rop != SRCCOPY || !DescribeDib(info, usage, layout)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return GDI_ERROR;
    }
    auto destDc = Find<DeviceContext>(dest);
    Surface to;
    if (!destDc || !destDc->GetSurface(to))
        return GDI_ERROR;
    // The cast only satisfies Surface, whose pointer is writable; TransferPixels just reads from
    // its source.
    const Surface from =
        SurfaceOver(static_cast<BYTE*>(const_cast<void*>(bits)), layout, ColourTableOf(info));
    // A bottom-up DIB counts source rows from its bottom row.
    const LONGLONG top =
        layout.bottomUp ? static_cast<LONGLONG>(layout.height) - sourceY - sourceCy : sourceY;
    // With 100 rows, sourceY 10 and sourceCy 20 a bottom-up image starts at 100 - 10 - 20 = 70
    // from the top. The sum is formed in 64 bits and must fit the LONG parameter below.
    if (top < INT32_MIN || top > INT32_MAX)
        return 0;
    const RECT changed =
        TransferPixels(to, x, y, cx, cy, from, sourceX, static_cast<LONG>(top), sourceCx, sourceCy);
    if (changed.right > changed.left)
        destDc->SurfaceChanged(changed);
    // The result is the number of source rows asked for, not the number that survived clipping.
    // Negating in 64 bits and capping handles the lowest int value.
    const LONGLONG rows = sourceCy < 0 ? -static_cast<LONGLONG>(sourceCy) : sourceCy;
    return static_cast<int>(std::min<LONGLONG>(rows, INT32_MAX));
}

namespace host {

HDC RegisterDeviceContext(std::shared_ptr<DeviceContext> context) {
    std::lock_guard guard(GdiLock());
    return static_cast<HDC>(RegisterLocked(std::move(context)));
}

// Removes only the handle. Unlike DeleteDC it does not release a memory context's bitmap, and it
// sets no error on failure.
bool UnregisterDeviceContext(HDC hdc) {
    std::lock_guard guard(GdiLock());
    if (!FindLocked<DeviceContext>(hdc))
        return false;
    HandleTable().erase(reinterpret_cast<std::uintptr_t>(hdc));
    return true;
}

// Takes the lock and sets ERROR_INVALID_HANDLE when nothing matches.
std::shared_ptr<DeviceContext> FindDeviceContext(HDC hdc) {
    return Find<DeviceContext>(hdc);
}

// Null stands for the default GUI font, so a context with no font chosen can pass its field
// directly.
std::shared_ptr<Font> FindFont(HGDIOBJ font) {
    std::lock_guard guard(GdiLock());
    return FindLocked<Font>(font ? font : StockObjectLocked(DEFAULT_GUI_FONT));
}

HFONT RegisterFont(std::shared_ptr<Font> font) {
    std::lock_guard guard(GdiLock());
    return static_cast<HFONT>(RegisterLocked(std::move(font)));
}

// Accepts a system colour index plus one in place of a handle: 6 gives entry 5, white. Returns
// false for an unknown handle or a hollow brush and leaves `colour` alone, so callers paint
// nothing.
bool BrushColour(HBRUSH handle, COLORREF& colour) {
    const auto value = reinterpret_cast<std::uintptr_t>(handle);
    if (value >= 1 && value <= kSystemColourCount) {
        colour = kSystemColours[value - 1];
        return true;
    }
    std::lock_guard guard(GdiLock());
    auto brush = FindLocked<Brush>(handle);
    if (!brush || brush->hollow)
        return false;
    colour = brush->colour;
    return true;
}

// Clips to the surface and returns the rectangle actually filled. Indexed surfaces are not filled
// and give an empty rectangle. No lock is taken, so the caller must keep the pixels alive.
RECT FillSurface(const Surface& surface, const RECT& rect, COLORREF colour) {
    RECT r{std::max<LONG>(rect.left, 0), std::max<LONG>(rect.top, 0),
           std::min<LONG>(rect.right, surface.width), std::min<LONG>(rect.bottom, surface.height)};
    if (r.left >= r.right || r.top >= r.bottom || surface.bitCount < 16)
        return RECT{0, 0, 0, 0};
    const BYTE red = GetRValue(colour), green = GetGValue(colour), blue = GetBValue(colour);
    // Five bits a channel with red on top, the layout TransferPixels uses: pure red becomes
    // 0x7C00.
    const WORD packed = static_cast<WORD>(((red >> 3) << 10) | ((green >> 3) << 5) | (blue >> 3));
    const int bytes = surface.bitCount / 8;
    if (bytes == 4) {
        // Whole words, which the compiler stores many at a time.
        const std::uint32_t pixel = blue | green << 8 | static_cast<std::uint32_t>(red) << 16;
        for (LONG y = r.top; y < r.bottom; ++y) {
            auto* p = reinterpret_cast<std::uint32_t*>(surface.top + y * surface.stride) + r.left;
            std::fill_n(p, r.right - r.left, pixel);
        }
        return r;
    }
    for (LONG y = r.top; y < r.bottom; ++y) {
        BYTE* p = surface.top + y * surface.stride + r.left * bytes;
        // Only 16-bit and 24-bit surfaces get here. Stepping by bytes suits 24-bit pixels, which
        // have no matching integer type.
        for (LONG x = r.left; x < r.right; ++x, p += bytes) {
            if (bytes == 2) {
                std::memcpy(p, &packed, 2);
                continue;
            }
            p[0] = blue;
            p[1] = green;
            p[2] = red;
            if (bytes == 4)
                p[3] = 0;
        }
    }
    return r;
}

} // namespace host

HGDIOBJ GetStockObject(int object) {
    std::lock_guard guard(GdiLock());
    return StockObjectLocked(object);
}

HBRUSH CreateSolidBrush(COLORREF colour) {
    auto brush = std::make_shared<Brush>();
    // Drops the high byte, so GetRValue and its companions see a plain RGB value.
    brush->colour = colour & 0xFFFFFF;
    std::lock_guard guard(GdiLock());
    return static_cast<HBRUSH>(RegisterLocked(std::move(brush)));
}

// An index out of range gives 0, which cannot be told apart from black. The table is constant, so
// no lock is needed.
DWORD GetSysColor(int index) {
    return index >= 0 && index < kSystemColourCount ? kSystemColours[index] : 0;
}

// Returns the same handle on each call for an index; DeleteObject leaves it in place.
HBRUSH GetSysColorBrush(int index) {
    std::lock_guard guard(GdiLock());
    return SysColourBrushLocked(index);
}

// `brush` may be a handle or a system colour index plus one. Hollow brushes count as failure,
// while a rectangle entirely outside the surface succeeds without notifying the context.
int FillRect(HDC hdc, const RECT* rect, HBRUSH brush) {
    COLORREF colour = 0;
    auto context = Find<DeviceContext>(hdc);
    Surface surface;
    if (!context || !rect || !BrushColour(brush, colour) || !context->GetSurface(surface))
        return FALSE;
    const RECT changed = FillSurface(surface, *rect, colour);
    if (changed.right > changed.left)
        context->SurfaceChanged(changed);
    return TRUE;
}

namespace {

// Reads or replaces one field of a context's drawing state; `invalid` for a bad handle.
template <class T> T ExchangeState(HDC hdc, T DeviceContext::*field, const T* value, T invalid) {
    // Held over both the read and the write, so two threads exchanging a value cannot lose one.
    std::lock_guard guard(GdiLock());
    auto context = FindLocked<DeviceContext>(hdc);
    if (!context) {
        SetLastError(ERROR_INVALID_HANDLE);
        return invalid;
    }
    // Copied before the overwrite, because setters return the old value. A null `value` makes the
    // call a plain read.
    T previous = (*context).*field;
    if (value)
        (*context).*field = *value;
    return previous;
}

} // namespace

COLORREF SetTextColor(HDC hdc, COLORREF colour) {
    return ExchangeState(hdc, &DeviceContext::textColour, &colour, CLR_INVALID);
}
COLORREF GetTextColor(HDC hdc) {
    // The type is spelt out because nullptr gives the compiler nothing to deduce it from.
    return ExchangeState<COLORREF>(hdc, &DeviceContext::textColour, nullptr, CLR_INVALID);
}
COLORREF SetBkColor(HDC hdc, COLORREF colour) {
    return ExchangeState(hdc, &DeviceContext::backColour, &colour, CLR_INVALID);
}
COLORREF GetBkColor(HDC hdc) {
    return ExchangeState<COLORREF>(hdc, &DeviceContext::backColour, nullptr, CLR_INVALID);
}
int SetBkMode(HDC hdc, int mode) {
    // Checked before the context is touched. Neither valid mode is 0, so 0 stays unambiguous as
    // the failure result.
    if (mode != TRANSPARENT && mode != OPAQUE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return ExchangeState(hdc, &DeviceContext::backMode, &mode, 0);
}
int GetBkMode(HDC hdc) {
    return ExchangeState<int>(hdc, &DeviceContext::backMode, nullptr, 0);
}
// The mode is stored and reported back; StretchBlt takes the nearest source pixel whichever one is
// set.
int SetStretchBltMode(HDC hdc, int mode) {
    if (mode < BLACKONWHITE || mode > HALFTONE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return ExchangeState(hdc, &DeviceContext::stretchMode, &mode, 0);
}
int GetStretchBltMode(HDC hdc) {
    return ExchangeState<int>(hdc, &DeviceContext::stretchMode, nullptr, 0);
}
