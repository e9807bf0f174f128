// The media loader: turns a BMP, Photoshop, AVI or any file GDI+ decodes into the images,
// frame sequence and total time of an animation, converted to the format and depth the
// caller asks for. The viewer hands it dropped paths; the script resources hand it open
// files.
#pragma once

#include "image/DAVImage.h"
#include "runtime/QORFileObject.h"

#include <cstdint>

class GpImage;
namespace PSD {
class File;
}

// The count limit that reads only a Photoshop file's merged image.
constexpr std::uint32_t MediaMergedImageOnly = 0xFFFFFFFFu;
// The format word that asks only for an alpha channel where the source has one.
constexpr std::uint32_t MediaFormatAlphaOnly = ImageFlagAlpha;
// What GDI+ animations last a frame when the file gives no delays.
constexpr std::uint32_t MediaDefaultFrameTime = 66;

class DAVMediaLoader : public DAVAnimation {
    QOR_DECLARE_CLASS(DAVMediaLoader, DAVAnimation)

public:
    DAVMediaLoader() = default;
    ~DAVMediaLoader() override = default;

    // format and bits: what every image becomes (0 keeps). countLimit: at most this many
    // video frames (0 all); for Photoshop files 0 composes every layer into one image, n
    // gives each of the first n layers an image of its own, and MediaMergedImageOnly reads
    // only the merged image. byteBudget: video frames and layer images stop once they use
    // it up (0 for none). "bmp", "avi" and "psd" files go to their own readers first;
    // anything else, or a file they refuse, goes to the maker's image files and then to
    // GDI+. 0, 1, or the message of a file that cannot be opened.
    QORRESULT LoadFile(const char* path, std::uint32_t format, std::uint32_t bits,
                       std::uint32_t countLimit, std::uint32_t byteBudget);
    // Tries the maker's image files, BMP, Photoshop and GDI+ in turn from the file's
    // position. 0 or 1.
    QORRESULT LoadFromFile(QORFileObject* file, std::uint32_t format, std::uint32_t bits);

    // The single readers: 0, or 1 for anything they cannot read (the Photoshop reader also
    // answers the Photoshop file's messages). Each starts by emptying the loader.
    QORRESULT ReadBitmapFile(QORFileObject* file, std::uint32_t format, std::uint32_t bits);
    QORRESULT ReadPSDFile(QORFileObject* file, std::uint32_t format, std::uint32_t bits,
                          std::uint32_t countLimit, std::uint32_t byteBudget);
    QORRESULT ReadAVIFile(const char* path, std::uint32_t format, std::uint32_t bits,
                          std::uint32_t countLimit, std::uint32_t byteBudget);
    QORRESULT ReadWithGdiplus(const char* path, std::uint32_t format, std::uint32_t bits);
    // Reads from the file's position to its end.
    QORRESULT ReadWithGdiplus(QORFileObject* file, std::uint32_t format, std::uint32_t bits);
    // Every frame of an open GDI+ image; frames read before a failure are kept.
    QORRESULT ReadGdiplusFrames(GpImage* image, std::uint32_t format, std::uint32_t bits);

    // Replaces every image whose format or depth differs from a non-zero format or bits
    // by a converted copy; format MediaFormatAlphaOnly only marks 32-bit RGB images as
    // having alpha. Always 0.
    QORRESULT ConvertImages(std::uint32_t format, std::uint32_t bits);

private:
    // Lists the image (taking over the caller's reference), or releases it when the list
    // cannot take it. 0 or 1.
    QORRESULT AppendImage(DAVImageInfo* image);
    // The maker's image and animation files, through the animation's own reader.
    QORRESULT ReadMakerImageFile(QORFileObject* file);
    QORRESULT ReadPSDLayers(PSD::File& psd, std::uint32_t countLimit, std::uint32_t byteBudget);
};

// The active frame of a GDI+ image as a new image buffer (row 0 the top row): 32-bit
// premultiplied with alpha for sources with alpha, 8-bit with its palette (grey, or with
// a key colour for a transparent entry) for indexed sources, else 32-bit RGB, with alpha
// when format asks for it. Null on failure.
DAVImageBuffer* ReadGdiplusFrame(GpImage* image, std::uint32_t format);
