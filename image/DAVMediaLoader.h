// The media loader: turns a BMP, Photoshop, AVI or any file GDI+ decodes into the images,
// frame sequence and total time of an animation, converted to the format and depth the
// caller asks for. The viewer hands it dropped paths; the script resources hand it open
// files.
#pragma once

#include "host/com.h"
#include "image/DAVImage.h"
#include "runtime/QORFileObject.h"

#include <cstdint>

class GpImage;
class GpBitmap;
namespace PSD {
class File;
}

// The count limit that reads only a Photoshop file's merged image.
constexpr std::uint32_t MediaMergedImageOnly = 0xFFFFFFFFu;
// The format word that asks only for an alpha channel where the source has one.
constexpr std::uint32_t MediaFormatAlphaOnly = ImageFlagAlpha;
// What GDI+ animations last a frame when the file gives no delays.
constexpr std::uint32_t MediaDefaultFrameTime = 66;

// What the images of one load may take, counted before each image is made: its rows at
// the larger of its own depth and the depth it is converted to. 0 bytes is no limit.
class MediaByteBudget {
public:
    MediaByteBudget(std::uint32_t bytes, std::uint32_t bits)
        : left_(bytes), bits_(bits), limited_(bytes != 0) {}
    // Takes the rows of a width x height image of that depth; false, taking nothing, when
    // they do not fit in what is left.
    bool Take(std::uint64_t width, std::uint64_t height, std::uint32_t depth);

private:
    std::uint64_t left_;
    std::uint32_t bits_;
    bool limited_;
};

class DAVMediaLoader : public DAVAnimation {
    QOR_DECLARE_CLASS(DAVMediaLoader, DAVAnimation)

public:
    DAVMediaLoader() = default;
    ~DAVMediaLoader() override = default;

    // format and bits: what every image becomes (0 keeps). countLimit: at most this many
    // video frames (0 all); for Photoshop files 0 composes every layer into one image, n
    // gives each of the first n layers an image of its own, and MediaMergedImageOnly reads
    // only the merged image. byteBudget (MediaByteBudget; 0 for none): frames, layers and
    // GDI+ frames stop before the first image that would pass it, and a file whose first
    // image does not fit fails. "bmp", "avi" and "psd" files go to their own readers
    // first; anything else, or a file they refuse, goes to the maker's image files and
    // then to GDI+. 0, 1, or the message of a file that cannot be opened.
    QORRESULT LoadFile(const char* path, std::uint32_t format, std::uint32_t bits,
                       std::uint32_t countLimit, std::uint32_t byteBudget);
    // Tries the maker's image files, BMP, Photoshop and GDI+ in turn from the file's
    // position, within the budget as LoadFile. 0 or 1.
    QORRESULT LoadFromFile(QORFileObject* file, std::uint32_t format, std::uint32_t bits,
                           std::uint32_t byteBudget = 0);

    // The single readers: 0, or 1 for anything they cannot read or that does not fit the
    // budget (the Photoshop reader also answers the Photoshop file's messages). Each starts
    // by emptying the loader.
    QORRESULT ReadBitmapFile(QORFileObject* file, std::uint32_t format, std::uint32_t bits,
                             std::uint32_t byteBudget = 0);
    QORRESULT ReadPSDFile(QORFileObject* file, std::uint32_t format, std::uint32_t bits,
                          std::uint32_t countLimit, std::uint32_t byteBudget);
    QORRESULT ReadAVIFile(const char* path, std::uint32_t format, std::uint32_t bits,
                          std::uint32_t countLimit, std::uint32_t byteBudget);
    QORRESULT ReadWithGdiplus(const char* path, std::uint32_t format, std::uint32_t bits,
                              std::uint32_t byteBudget = 0);
    // Reads from the file's position to its end.
    QORRESULT ReadWithGdiplus(QORFileObject* file, std::uint32_t format, std::uint32_t bits,
                              std::uint32_t byteBudget = 0);
    // Every frame of an open GDI+ image; frames read before a failure are kept.
    QORRESULT ReadGdiplusFrames(GpImage* image, std::uint32_t format, std::uint32_t bits,
                                std::uint32_t byteBudget = 0);

    // Replaces every image whose format or depth differs from a non-zero format or bits
    // by a converted copy; format MediaFormatAlphaOnly only marks 32-bit RGB images as
    // having alpha. Always 0.
    QORRESULT ConvertImages(std::uint32_t format, std::uint32_t bits);

    // ---- writing the current image ----

    // The current image as a packed DIB (information header, colour table, bottom-up
    // rows) on the library's global heap, which the caller frees there; bits gets its
    // first row. Null (and a null bits) without a current image or when the DIB would
    // not fit its 32-bit sizes.
    BITMAPINFOHEADER* CreatePackedDIB(std::uint8_t** bits);
    // 0, or 1 without a current image, for a picture too large for the file's 32-bit
    // fields, or on a short write.
    QORRESULT SaveBitmapFile(QORFileObject* file);
    // Every image a layer when the current one has alpha or there are several. 0, 1 or
    // the Photoshop file's message.
    QORRESULT SavePSDFile(QORFileObject* file);
    // Through the GDI+ encoder of the MIME type. 0 or 1; the file is not touched when no
    // encoder has the type.
    QORRESULT SaveWithGdiplus(QORFileObject* file, const char16_t* mimeType);
    // Every frame whose image matches the current one in size and depth, as an
    // uncompressed video over the total time (one second a frame for a total of 0). 0 or 1.
    QORRESULT SaveAVIFile(const char* path);
    // A GDI+ bitmap over the current image's own pixels (premultiplied ARGB for images
    // with alpha), with its palette. 0 or 1.
    QORRESULT CreateGdiplusBitmap(GpBitmap** bitmap);

private:
    // Lists the image (taking over the caller's reference), or releases it when the list
    // cannot take it. 0 or 1.
    QORRESULT AppendImage(DAVImageInfo* image);
    // The maker's image and animation files, through the animation's own reader, within
    // the budget and converted as asked. 0 or 1.
    QORRESULT ReadMakerImageFile(QORFileObject* file, std::uint32_t format, std::uint32_t bits,
                                 std::uint32_t byteBudget);
    QORRESULT ReadPSDLayers(PSD::File& psd, std::uint32_t countLimit, MediaByteBudget& budget);
};

// The class identifier of the installed encoder of the MIME type, compared without case.
// 0, or 1 when none has it.
QORRESULT FindGdiplusEncoder(const char16_t* mimeType, GUID* clsid);

// The active frame of a GDI+ image as a new image buffer (row 0 the top row): 32-bit
// premultiplied with alpha for sources with alpha, 8-bit with its palette (grey, or with
// a key colour for a transparent entry) for indexed sources, else 32-bit RGB, with alpha
// when format asks for it. Null on failure.
DAVImageBuffer* ReadGdiplusFrame(GpImage* image, std::uint32_t format);
