/*
 * Lets clients drive a C++ view through a table of plain functions, and holds the default
 * operations and image helpers for views. A call through the table reaches Forward, which turns
 * the table pointer back into its view with GetTable and makes a virtual call, so a derived
 * class's override answers. The defaults answer 0; the window and destination setters also record
 * their values in the base's fields. StereoImageDesc carries an image across the table: Assign
 * fills one from an image record, and ToImageInfo turns it back into a record.
 */
#include "display/IDovrel.h"

#include "paint/PainterContext.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace {

// What an entry answers through a null table: no view is there.
constexpr int kNoView = 5;

// The virtual destructor makes this delete the whole derived view, and deleting the null that
// GetTable answers for a null table does nothing. The table lies inside the view, so its pointer
// is dead afterwards.
void ReleaseEntry(IDovrelTable* self) {
    delete IDovrel::GetTable(self);
}

// Entries 1 to 15: the same operation of the view, or `missing` without one.
template <int missing, auto operation, class... Args>
int Forward(IDovrelTable* self, Args... args) {
    // A pointer to a virtual member still dispatches virtually, so this one instantiation per
    // operation serves every derived class.
    IDovrel* view = IDovrel::GetTable(self);
    return view ? (view->*operation)(args...) : missing;
}

// The entries are matched to IDovrelTable's fields by position, so both lists must keep the same
// order.
constexpr IDovrelTable kTable = {
    ReleaseEntry,
    Forward<0, &IDovrel::IsFullScreenView>,
    Forward<0, &IDovrel::GetViewCapabilities>,
    Forward<0, &IDovrel::GetRequiredBitsPerPixel>,
    Forward<kNoView, &IDovrel::AttachWindow, HWND>,
    Forward<kNoView, &IDovrel::DetachWindow>,
    Forward<kNoView, &IDovrel::BeginDraw>,
    Forward<kNoView, &IDovrel::EndDraw>,
    Forward<0, &IDovrel::FilterWindowMessage, HWND, UINT, WPARAM, LPARAM, LRESULT*>,
    Forward<kNoView, &IDovrel::SetSourceView, int, int, int, int, int>,
    Forward<kNoView, &IDovrel::SetDestinationRect, int, int, int, int>,
    Forward<0, &IDovrel::SetFullScreenMode, HMONITOR, int, int, int, int>,
    Forward<0, &IDovrel::RestoreWindowMode>,
    Forward<kNoView, &IDovrel::DrawBuffer, std::uint32_t, int, int, StereoImageDesc**, int>,
    Forward<kNoView, &IDovrel::PrepareView>,
    Forward<kNoView, &IDovrel::Present, std::uint32_t>,
};

} // namespace

IDovrel::IDovrel() : table_(kTable) {}

IDovrelTable* IDovrel::GetTablePointer() {
    return &table_;
}

IDovrel* IDovrel::GetTable(IDovrelTable* table) {
    if (!table)
        return nullptr;
    // Relies on table_ being the first member, one pointer past the object's start. A member or a
    // second polymorphic base put before it would make this step land on the wrong address.
    return reinterpret_cast<IDovrel*>(reinterpret_cast<std::byte*>(table) - sizeof(void*));
}

int IDovrel::AttachWindow(HWND window) {
    window_ = window;
    return 0;
}

int IDovrel::DetachWindow() {
    window_ = nullptr;
    return 0;
}

int IDovrel::BeginDraw() {
    return 0;
}

int IDovrel::EndDraw() {
    return 0;
}

int IDovrel::FilterWindowMessage(HWND, UINT, WPARAM, LPARAM, LRESULT*) {
    return 0;
}

int IDovrel::SetDestinationRect(int x, int y, int width, int height) {
    destinationX_ = x;
    destinationY_ = y;
    destinationWidth_ = width;
    destinationHeight_ = height;
    // Tells a rectangle that was set from the initial zeros, even when the one set is itself all
    // zeros.
    destinationSet_ = true;
    return 0;
}

int IDovrel::SetFullScreenMode(HMONITOR, int, int, int, int) {
    return 0;
}

int IDovrel::RestoreWindowMode() {
    return 0;
}

int IDovrel::PrepareView() {
    return 0;
}

int IDovrel::Present(std::uint32_t) {
    return 0;
}

void* StereoImageDesc::Assign(const DAVImageInfo* image) {
    // Clearing first leaves SourceX, SourceY and Surface zero, so the source rectangle set below
    // covers the whole image.
    std::memset(this, 0, sizeof *this);
    Flags = StereoImagePixels | StereoImageSourceRect;
    Width = image->Width;
    Height = image->Height;
    BitsPerPixel = image->BitsPerPixel;
    Pitch = image->Pitch;
    Pixels = image->Pixels;
    SourceWidth = image->Width;
    SourceHeight = image->Height;
    DC = GetImageBufferDC(image);
    // Null here only means there is no device context; the pixel fields are already filled and
    // flagged as valid.
    if (!DC)
        return nullptr;
    Flags |= StereoImageDC;
    // The buffer's own bitmap is the one its context has selected.
    Bitmap = static_cast<const DAVImageBuffer*>(image)->Bitmap;
    if (!Bitmap)
        return DC;
    Flags |= StereoImageBitmap;
    return Bitmap;
}

bool StereoImageDesc::ToImageInfo(const StereoImageDesc* desc, DAVImageInfo* out) {
    if (!(desc->Flags & StereoImagePixels) || !desc->Pixels)
        return false;
    // The pitch may be negative, so its magnitude is used, widened first so that the product
    // cannot overflow 32 bits: pitch -1920 and height 1080 give 2073600. Both refusals come before
    // `out` is touched.
    const std::int64_t size = std::llabs(std::int64_t{desc->Pitch}) * desc->Height;
    if (size > INT32_MAX)
        return false;
    std::memset(out, 0, sizeof *out);
    out->InfoSize = DAVImageViewInfoSize;
    out->Format = ImageKindRGB;
    out->Pixels = desc->Pixels;
    out->Width = desc->Width;
    out->Height = desc->Height;
    out->BitsPerPixel = desc->BitsPerPixel;
    out->Pitch = desc->Pitch;
    out->ImageSize = static_cast<std::int32_t>(size);
    if (desc->Flags & StereoImageSourceRect) {
        const ImageExtent extent{desc->SourceX, desc->SourceY, desc->SourceWidth,
                                 desc->SourceHeight};
        // A copy, because `out` is about to receive the narrowed view while the whole one is still
        // being read.
        const DAVImageInfo whole = *out;
        GetSubImageView(out, &whole, &extent);
    }
    return true;
}

bool PaintImageInto(PainterContext*& painter, DAVImageInfo* image, DAVImageInfo* source, int x,
                    int y, const float* scale) {
    // The new context is stored through the reference, so the caller keeps it and later calls use
    // it again.
    if (!painter)
        painter = CreatePainterContext();
    if (!painter || !image || painter->AttachDestination(painter, image, nullptr, nullptr) != 0)
        return false;
    // A diagonal matrix: scale {2, 0.5} becomes {2, 0, 0, 0.5}. Without a scale the request gets a
    // null matrix instead.
    const float matrix[4] = {scale ? scale[0] : 1.0f, 0, 0, scale ? scale[1] : 1.0f};
    PaintRequest request{};
    request.X = x;
    request.Y = y;
    request.Source = source;
    request.Matrix = scale ? matrix : nullptr;
    // Draw runs only when PrepareDraw answered 0. The request and matrix are locals, alive until
    // both calls are over.
    return painter->PrepareDraw(painter, &request) == 0 && painter->Draw(painter) == 0;
}
