// Photoshop documents (version 1, 8 bits per channel): the merged image and the layers
// read one by one into image objects, and a base image with optional layers written.
// Numbers in the file are big-endian; everything handed to callers is in host order.
// Channel data are raw or PackBits run-length coded.
#pragma once

#include "image/DAVImage.h"
#include "runtime/EObjArray.h"
#include "runtime/EStreamBuffer.h"
#include "runtime/EString.h"
#include "runtime/QORFileObject.h"

#include <cstdint>

// The 26 bytes at the start of the file, in host order and natural alignment.
struct PSDFileHeader {
    char Signature[4]; // "8BPS"
    std::uint16_t Version;
    std::uint8_t Reserved[6];
    std::uint16_t Channels;
    std::uint32_t Height;
    std::uint32_t Width;
    std::uint16_t Depth;     // bits per channel
    std::uint16_t ColorMode; // 1 grey, 2 indexed, 3 RGB
};

constexpr std::uint16_t PSDModeGrey = 1;
constexpr std::uint16_t PSDModeIndexed = 2;
constexpr std::uint16_t PSDModeRGB = 3;

// Channel ids: 0 red or grey, 1 green, 2 blue, -1 transparency, -2 user mask.
constexpr std::int16_t PSDChannelTransparency = -1;
constexpr std::int16_t PSDChannelUserMask = -2;
constexpr unsigned PSDMaxLayerChannels = 24;

struct PSDChannelInfo {
    std::int16_t Id;
    std::uint32_t Length; // bytes of the channel's data, compression word included
};

// One layer as the file describes it.
struct PSDLayerRecord : QORObject {
    std::int32_t Top = 0, Left = 0, Bottom = 0, Right = 0;
    std::uint16_t ChannelCount = 0;
    PSDChannelInfo Channels[PSDMaxLayerChannels] = {};
    char BlendSignature[4] = {};
    char BlendKey[4] = {};
    std::uint8_t Opacity = 0;
    std::uint8_t Clipping = 0;
    std::uint8_t Flags = 0;
    std::uint8_t Filler = 0;
    std::uint32_t ExtraLength = 0;
    std::uint32_t MaskLength = 0;
    // Top, left, bottom, right, default colour, flags, as in the file.
    std::uint8_t MaskData[20] = {};
    EString Name;
};

struct PSDLayerInfo {
    std::int32_t X, Y, Width, Height;
    // The layer's own rectangle when it has no mask.
    std::int32_t MaskX, MaskY, MaskWidth, MaskHeight;
    std::uint32_t ChannelCount;
    PSDChannelInfo Channels[PSDMaxLayerChannels];
    char BlendKey[4]; // in file order: "norm", "mul ", "scrn", ...
    // 0 opaque to 256 invisible.
    std::uint32_t Transparency;
    std::uint32_t Flags;
    // The mask's default colour (low byte), flags and the two bytes after them.
    std::uint32_t MaskDefault;
    EString Name;
};

struct PSDLayerParam {
    DAVImageInfo* Image;
    const char* Name; // null: "Layer " and the layer's number
    std::int32_t X;
    std::int32_t Y;
    std::uint32_t Transparency; // 0 opaque to 256 invisible
    std::uint32_t BlendMode;    // the key's bytes big-endian: "norm" is 0x6E6F726D
};

// 0 opaque to 256 invisible, and back; opacity 128 is transparency 127 and the reverse.
std::uint32_t PSDOpacityToTransparency(std::uint8_t opacity);
std::uint8_t PSDTransparencyToOpacity(std::uint32_t transparency);

namespace PSD {

// Reads or writes one document at a time. Failures answer one of the fixed texts.
class File : public QORObject {
public:
    File() = default;
    ~File() override { Close(); }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    const char* GetClassName() const override { return "PSD::File"; }
    int IsKindOf(const char* name) const override {
        return QORIsClassName(name, "PSD::File") ? 1 : QORObject::IsKindOf(name);
    }
    void* DynamicCast(const char* name) override {
        return QORIsClassName(name, "PSD::File") ? this : QORObject::DynamicCast(name);
    }

    // Header, colour-mode data and layer records; what was read stays after a failure.
    QORRESULT Open(QORFileObject* file);
    // Frees everything read or prepared and forgets the file (which is not owned).
    void Close();

    void GetHeader(PSDFileHeader* header) const { *header = header_; }
    std::uint32_t GetLayerCount() const { return layers_.GetCount(); }
    // 1 past the end.
    int GetLayerInfo(PSDLayerInfo* info, std::int32_t index) const;
    const EStreamBuffer& GetColorModeData() const { return colorModeData_; }
    // 0 or 1; index -1 reads the merged image. Row 0 of the image is the top row.
    int ReadLayerImage(DAVImage* image, std::int32_t index);
    int ReadMergedImage(DAVImage* image);

    // Starts a document of the image's size with it as the merged image.
    QORRESULT WriteBaseImage(QORFileObject* file, DAVImageInfo* image);
    QORRESULT WriteLayer(const PSDLayerParam* param);
    // Writes the layers and the merged image after what WriteBaseImage wrote.
    QORRESULT FinishWrite();

private:
    // The layer's image format by its channel count; 0 when it cannot be read.
    bool LayerFormat(unsigned channels, std::uint32_t* format, std::uint32_t* bits) const;
    QORRESULT ReadLayerRecord(PSDLayerRecord* record);

    QORFileObject* file_ = nullptr;
    PSDFileHeader header_{};
    EStreamBuffer colorModeData_;
    EObjArray<PSDLayerRecord> layers_;
    std::uint64_t fileLength_ = 0;
    std::uint64_t channelDataStart_ = 0;
    std::uint64_t imageDataStart_ = 0;
    bool writing_ = false;
    EStreamBuffer layerRecords_;
    EObjArray<EStreamBuffer> channelBuffers_;
    EStreamBuffer mergedImage_;
};

} // namespace PSD

// One row: the bytes written, at most outLength; a short input ends the row early.
std::uint32_t PackBitsDecode(std::uint8_t* out, std::uint32_t outLength, const std::uint8_t* in,
                             std::uint32_t inLength);
// One row: the bytes written; stops before a piece that would not fit the capacity.
std::uint32_t PackBitsEncode(std::uint8_t* out, std::uint32_t capacity, const std::uint8_t* in,
                             std::uint32_t inLength);
// The most bytes PackBitsEncode may need for a row of n bytes: a lone byte between runs
// of two costs as much as the run.
constexpr std::uint64_t PackBitsBound(std::uint64_t n) {
    return n + (n + 2) / 3;
}

// The merged image: compression 1, the row lengths of every channel, then each channel's
// rows. `channels` of the image's bytes: 1 (byte 0), 3 (red, green, blue) or 4 (and
// alpha).
QORRESULT EncodePSDImageChannels(EStreamBuffer* out, const DAVImageInfo* image,
                                 std::uint32_t channels);
// One layer: for each channel its compression, row lengths and rows; the channels' ids
// and lengths go to `channels` (bits per pixel / 8 of them).
QORRESULT EncodePSDLayerChannels(EStreamBuffer* out, PSDChannelInfo* channels,
                                 const DAVImageInfo* image);
