// Image references of skins, read as UTF-8, against one 12 x 8 picture named "pic": a
// reference resolves to the picture, to a view inside it, or to nothing, and a malformed
// one never names the resource.
#include "sprite/EFormResourceManager.h"

#include "TextFuzzing.h"
#include "support/FuzzSupport.h"

namespace {

constexpr std::int32_t kWidth = 12;
constexpr std::int32_t kHeight = 8;

// Built on the first call and kept for the whole process, so every input is resolved against the
// same manager and the same picture.
EFormResourceManager& Manager() {
    static EFormResourceManager* manager = [] {
        auto* made = new EFormResourceManager;
        auto* picture = new DAVAnimation;
        picture->CreateImage(ImageFlagAlpha | ImageKindRGB, kWidth, kHeight, 32, 0);
        made->AddResource(u"pic", picture);
        return made;
    }();
    return *manager;
}

// Size and address are checked apart: a 5 x 5 view passes the first test wherever its Pixels
// point, and only the second ties it to the picture's memory. Rows are 12 * 4 = 48 bytes wide, as
// the picture has 32 bits per pixel.
void CheckView(const DAVImageInfo& view, const DAVImageInfo& whole) {
    const std::uint8_t* first = whole.Pixels;
    const std::uint8_t* last = ImageRow(&whole, whole.Height - 1) + whole.Width * 4;
    // A positive height is required here before view.Height - 1 serves as a row index below.
    fuzzsupport::Require(view.Width > 0 && view.Height > 0 && view.Width <= whole.Width &&
                             view.Height <= whole.Height,
                         "a view lies inside its picture");
    fuzzsupport::Require(view.Pixels >= std::min(first, last) &&
                             ImageRow(&view, view.Height - 1) + view.Width * 4 <=
                                 std::max(first, last) + whole.Width * 4,
                         "a view's pixels are the picture's");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::StartLibrary();
    EWideString text;
    if (!textfuzz::Utf8Text(data, size, &text))
        return 0;
    EFormResourceManager& manager = Manager();
    // Kept as a pointer because a plain reference is later checked by identity, not by equal
    // contents.
    DAVImageInfo* whole = static_cast<DAVAnimation*>(manager.FindResource(u"pic"))->GetImageInfo();
    DAVAnimation* resource = nullptr;
    ImageExtent extent{};
    // Three outcomes matter below: no resource, a resource without a rectangle (the whole
    // picture), or both (a part of it).
    const ImageExtent* rectangle =
        manager.ParseImageReference(text.GetBuffer(), &resource, &extent);
    fuzzsupport::Require(!rectangle || resource, "a rectangle comes with its resource");
    DAVImageInfo view{};
    // The same text is resolved a second time by the call that yields an image, and its answer
    // must agree with the parse above.
    DAVImageInfo* image = manager.GetImageResource(text.GetBuffer(), &view);
    if (!resource)
        fuzzsupport::Require(image == nullptr, "an unresolved reference gives no image");
    else if (!rectangle)
        fuzzsupport::Require(image == whole, "a plain reference gives the picture");
    else if (image)
        CheckView(view, *whole);
    return 0;
}
