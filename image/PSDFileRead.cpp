// Reading a Photoshop document. The file is outside input: every length and count is
// checked against what remains of the file before it is used, and no image is made
// larger than the data left could describe.
#include "codec/ByteReader.h"
#include "image/PSDBytes.h"
#include "image/PSDFile.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace {

// The first text answers a null file or a short header, the second a wrong signature; failures of
// Open after that answer the third.
const char kHeaderUnreadable[] = "ファイルヘッダを読み込めませんでした。";
const char kSignatureMismatch[] = "ファイルシグネチャが一致しません。";
const char kReadFailed[] = "読み込みに失敗しました。";

// PackBits turns two bytes into at most 128: a channel of more pixels than this many
// times the bytes left cannot be in the file.
constexpr std::uint64_t kMostPixelsPerByte = 64;

// A count of zero still gets one element, so a null result means that the allocation failed. The
// elements are not initialised.
template <class T> std::unique_ptr<T[]> Allocate(std::uint64_t count) {
    return std::unique_ptr<T[]>(new (std::nothrow) T[count ? count : 1]);
}

// A rectangle from its edges; false when it is upside down or too large for a record.
bool ExtentOf(std::int32_t top, std::int32_t left, std::int32_t bottom, std::int32_t right,
              ImageExtent* out) {
    // Widened to 64 bits because the difference of two 32-bit edges can overflow: 2147483647 -
    // (-1) is 2147483648, which is then refused.
    const std::int64_t width = std::int64_t{right} - left, height = std::int64_t{bottom} - top;
    if (width < 0 || height < 0 || width > INT32_MAX || height > INT32_MAX)
        return false;
    *out =
        ImageExtent{left, top, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
    return true;
}

// With 10 bytes left, 640 pixels pass (32 by 20) and 660 do not (33 by 20). Callers keep both
// sides within 31 bits, so the product fits 64 bits. An empty rectangle passes even with no bytes
// left.
bool Describable(std::uint64_t width, std::uint64_t height, std::uint64_t bytesLeft) {
    return width * height <= kMostPixelsPerByte * bytesLeft;
}

// Where a channel's samples go in each pixel.
struct ChannelTarget {
    unsigned bytesPerPixel;
    // Offset within the pixel; 32-bit pixels hold blue, green, red and alpha in this order.
    unsigned byte;
    bool multiply; // into the alpha already there: a = a * (m + 1) >> 8
};

// Besides transparency (-1) and the user mask (-2), ids from 3 up count as alpha too.
bool IsAlphaType(int id) {
    return id < 0 || id > 2;
}

// The first alpha-type channel is stored, later ones multiply. A grey image has one byte
// for every channel.
ChannelTarget TargetOf(const DAVImageInfo* image, int id, bool alphaSeen) {
    if (image->BitsPerPixel == 8)
        return {1, 0, IsAlphaType(id) && alphaSeen};
    switch (id) {
    case 0:
        return {4, 2, false};
    case 1:
        return {4, 1, false};
    case 2:
        return {4, 0, false};
    default:
        return {4, 3, alphaSeen};
    }
}

// Decoded rows of `columns` samples placed at (x, y) of the image, clipped to it.
void PlaceRow(DAVImageInfo* image, const ChannelTarget& target, std::int64_t x, std::int64_t y,
              const std::uint8_t* samples, std::uint32_t columns) {
    if (y < 0 || y >= image->Height)
        return;
    // Samples left of the image are skipped and those right of it cut off: x = -3 starts at sample
    // 3, and x = 5 in an image 8 wide ends before sample 3.
    const std::int64_t first = std::max<std::int64_t>(0, -x);
    const std::int64_t end = std::min<std::int64_t>(columns, image->Width - x);
    std::uint8_t* row = ImageRow(image, static_cast<std::int32_t>(y));
    for (std::int64_t i = first; i < end; ++i) {
        std::uint8_t& sample = row[(x + i) * target.bytesPerPixel + target.byte];
        // The + 1 lets a sample of 255 leave the alpha as it is (200 * 256 >> 8 is 200), while a
        // sample of 0 clears it (200 * 1 >> 8 is 0).
        sample = target.multiply ? static_cast<std::uint8_t>((sample * (samples[i] + 1)) >> 8)
                                 : samples[i];
    }
}

// Reads `rows` rows of `columns` samples, raw or PackBits coded with the given lengths,
// into the image at (x, y).
bool DecodeRows(ByteReader& in, const std::uint16_t* codedLengths, DAVImageInfo* image,
                const ChannelTarget& target, std::int64_t x, std::int64_t y, std::uint32_t rows,
                std::uint32_t columns) {
    // A row buffer for no rows would only cost its columns.
    if (rows == 0 || columns == 0)
        return true;
    auto samples = Allocate<std::uint8_t>(columns);
    // One buffer as long as the longest coded row serves all rows. For raw data codedLengths is
    // null, longest stays 0 and the buffer goes unused.
    std::uint32_t longest = 0;
    for (std::uint32_t r = 0; codedLengths && r < rows; ++r)
        longest = std::max<std::uint32_t>(longest, codedLengths[r]);
    auto coded = Allocate<std::uint8_t>(longest);
    if (!samples || !coded)
        return false;
    for (std::uint32_t r = 0; r < rows; ++r) {
        if (codedLengths) {
            if (!in.Read(coded.get(), codedLengths[r]))
                return false;
            const std::uint32_t got =
                PackBitsDecode(samples.get(), columns, coded.get(), codedLengths[r]);
            // A row whose code ends early is filled up with zeros; otherwise samples of the row
            // before would show through, as the buffer is shared.
            std::memset(samples.get() + got, 0, columns - got);
        } else if (!in.Read(samples.get(), columns)) {
            return false;
        }
        // Rows outside the image are read and decoded like the others and dropped only here,
        // because the next row's bytes follow theirs.
        PlaceRow(image, target, x, y + r, samples.get(), columns);
    }
    return true;
}

// The compression word and, for PackBits, the row lengths that follow it.
bool ReadCompression(ByteReader& in, std::uint64_t rows,
                     std::unique_ptr<std::uint16_t[]>* lengths) {
    std::uint16_t compression;
    if (!in.U16BE(&compression) || compression > 1)
        return false;
    if (compression == 0) {
        // A null table is how DecodeRows learns that the rows are raw.
        lengths->reset();
        return true;
    }
    // Tested before the allocation, so a huge row count cannot claim more memory than the file has
    // bytes for.
    if (2 * rows > in.Remaining())
        return false;
    *lengths = Allocate<std::uint16_t>(rows);
    if (!*lengths || !in.Read(lengths->get(), 2 * rows))
        return false;
    // Converts in place: GetU16 has taken both file bytes of an element before the result
    // overwrites it.
    for (std::uint64_t r = 0; r < rows; ++r)
        (*lengths)[r] = PSD::GetU16(reinterpret_cast<const std::uint8_t*>(&(*lengths)[r]));
    return true;
}

} // namespace

// Spreads 0..255 over 0..256 by leaving out transparency 128: opacity 0 gives 256, 127 gives 129,
// 128 gives 127 and 255 gives 0.
std::uint32_t PSDOpacityToTransparency(std::uint8_t opacity) {
    return 256u - opacity - (opacity >= 128 ? 1u : 0u);
}

namespace PSD {

// Open and WriteBaseImage call this first, so nothing of an earlier document mixes with the new
// one; layers prepared but not yet written by FinishWrite are dropped.
void File::Close() {
    file_ = nullptr;
    header_ = PSDFileHeader{};
    colorModeData_.Delete();
    layers_.DeleteAll();
    fileLength_ = channelDataStart_ = imageDataStart_ = 0;
    writing_ = false;
    layerRecords_.Delete();
    channelBuffers_.DeleteAll();
    mergedImage_.Delete();
}

// Begins at the file's current position and relies on the readers leaving the file just after the
// bytes they took. Open calls it once per layer, so each record starts where the last one ended.
// On failure the fields read so far stay set.
QORRESULT File::ReadLayerRecord(PSDLayerRecord* record) {
    ByteReader in(file_, fileLength_, file_->GetLargePosition());
    std::uint8_t fixed[18];
    if (!in.Read(fixed, 18))
        return QORMessageResult(kReadFailed);
    record->Top = PSD::GetI32(fixed);
    record->Left = PSD::GetI32(fixed + 4);
    record->Bottom = PSD::GetI32(fixed + 8);
    record->Right = PSD::GetI32(fixed + 12);
    record->ChannelCount = PSD::GetU16(fixed + 16);
    // Tested before the loop, because Channels has room for PSDMaxLayerChannels entries and no
    // more.
    if (record->ChannelCount > PSDMaxLayerChannels)
        return QORMessageResult(kReadFailed);
    for (unsigned c = 0; c < record->ChannelCount; ++c) {
        std::uint8_t channel[6];
        if (!in.Read(channel, 6))
            return QORMessageResult(kReadFailed);
        record->Channels[c] = {static_cast<std::int16_t>(PSD::GetU16(channel)),
                               PSD::GetU32(channel + 2)};
    }
    // Signature, key, four single bytes and the length of the extra data, four bytes each.
    std::uint8_t blend[16];
    if (!in.Read(blend, 16))
        return QORMessageResult(kReadFailed);
    std::memcpy(record->BlendSignature, blend, 4);
    std::memcpy(record->BlendKey, blend + 4, 4);
    record->Opacity = blend[8];
    record->Clipping = blend[9];
    record->Flags = blend[10];
    record->Filler = blend[11];
    record->ExtraLength = PSD::GetU32(blend + 12);

    // The extra data: mask data, blending ranges and the name, each inside it.
    if (record->ExtraLength > in.Remaining())
        return QORMessageResult(kReadFailed);
    auto extra = Allocate<std::uint8_t>(record->ExtraLength);
    if (!extra || !in.Read(extra.get(), record->ExtraLength))
        return QORMessageResult(kReadFailed);
    // From here on, each length is compared with end - at before `at` moves, so `at` cannot pass
    // `end`.
    const std::uint8_t* at = extra.get();
    const std::uint8_t* const end = at + record->ExtraLength;
    if (end - at < 4)
        return QORMessageResult(kReadFailed);
    record->MaskLength = PSD::GetU32(at);
    at += 4;
    // Compared with the bytes left instead of being added to the pointer first, so a length near 4
    // GB cannot carry it out of the buffer.
    if (record->MaskLength > std::uint64_t(end - at))
        return QORMessageResult(kReadFailed);
    // Keeps at most 20 bytes. A shorter block leaves the rest of MaskData zero; a longer one is
    // still skipped by its full length in the next step.
    std::memcpy(record->MaskData, at, std::min<std::uint32_t>(record->MaskLength, 20));
    at += record->MaskLength;
    if (end - at < 4)
        return QORMessageResult(kReadFailed);
    const std::uint32_t rangesLength = PSD::GetU32(at);
    at += 4;
    if (rangesLength > std::uint64_t(end - at))
        return QORMessageResult(kReadFailed);
    at += rangesLength;
    // The name may be absent. Extra data that end here, or a name length reaching past them, leave
    // Name empty and do not fail the record.
    if (at < end) {
        const std::uint8_t nameLength = *at++;
        if (nameLength <= end - at)
            record->Name = EString(reinterpret_cast<const char*>(at), nameLength);
    }
    return QOR_SUCCESS;
}

QORRESULT File::Open(QORFileObject* file) {
    Close();
    if (!file)
        return QORMessageResult(kHeaderUnreadable);
    file_ = file;
    fileLength_ = file->GetLargeLength();
    // The document is expected at the file's current position, which need not be 0.
    ByteReader in(file, fileLength_, file->GetLargePosition());

    std::uint8_t raw[26];
    if (!in.Read(raw, sizeof raw))
        return QORMessageResult(kHeaderUnreadable);
    if (std::memcmp(raw, "8BPS", 4) != 0)
        return QORMessageResult(kSignatureMismatch);
    // Taken field by field because the struct is padded: Height is at byte 14 of the file but at
    // offset 16 of the struct. The depth is stored as found; LayerFormat refuses other depths than
    // 8 when an image is read.
    std::memcpy(header_.Signature, raw, 4);
    header_.Version = PSD::GetU16(raw + 4);
    std::memcpy(header_.Reserved, raw + 6, 6);
    header_.Channels = PSD::GetU16(raw + 12);
    header_.Height = PSD::GetU32(raw + 14);
    header_.Width = PSD::GetU32(raw + 18);
    header_.Depth = PSD::GetU16(raw + 22);
    header_.ColorMode = PSD::GetU16(raw + 24);

    std::uint32_t length;
    if (!in.U32BE(&length) || length > in.Remaining())
        return QORMessageResult(kReadFailed);
    if (length) {
        unsigned char* room = colorModeData_.PutBuffer(length);
        if (!room || !in.Read(room, length))
            return QORMessageResult(kReadFailed);
        colorModeData_.Flush(length);
    }

    // Image resources are not used.
    if (!in.U32BE(&length) || !in.Skip(length))
        return QORMessageResult(kReadFailed);

    if (!in.U32BE(&length) || length > in.Remaining())
        return QORMessageResult(kReadFailed);
    // Derived from the section's length before the records are parsed, so the place of the merged
    // image does not depend on what they hold.
    imageDataStart_ = in.Position() + length;
    if (length) {
        std::uint32_t layerInfoLength;
        std::uint16_t count;
        // The info length is read only to step over it. The section that FinishWrite writes for a
        // document without layers (8, 0, 0) gives a count of 0 here.
        if (!in.U32BE(&layerInfoLength) || !in.U16BE(&count))
            return QORMessageResult(kReadFailed);
        // A negative count only says that the merged image's first extra channel is its
        // transparency.
        const int layers = std::abs(static_cast<int>(static_cast<std::int16_t>(count)));
        // A stored count of 0xFFFD is -3 and so means three records.
        for (int i = 0; i < layers; ++i) {
            auto* record = new PSDLayerRecord;
            if (!record)
                return QORMessageResult(kReadFailed);
            // Once added, the record belongs to layers_. A failing ReadLayerRecord therefore needs
            // no delete, and the partly filled record stays listed until Close.
            if (layers_.Add(record) < 0) {
                delete record;
                return QORMessageResult(kReadFailed);
            }
            if (QORRESULT result = ReadLayerRecord(record))
                return result;
        }
        // The channel data of all layers follow the last record, so this is the base from which
        // ReadLayerImage finds each layer.
        channelDataStart_ = file->GetLargePosition();
    }
    return QOR_SUCCESS;
}

int File::GetLayerInfo(PSDLayerInfo* info, std::int32_t index) const {
    // A negative index is turned away before the cast, which would make a large unsigned number of
    // it.
    const PSDLayerRecord* record = index >= 0 ? layers_.GetAt(unsigned(index)) : nullptr;
    if (!record || !info)
        return 1;
    info->X = record->Left;
    info->Y = record->Top;
    // An upside-down rectangle comes out with a negative size here; it is ReadLayerImage that
    // refuses it, through ExtentOf.
    info->Width = static_cast<std::int32_t>(std::int64_t{record->Right} - record->Left);
    info->Height = static_cast<std::int32_t>(std::int64_t{record->Bottom} - record->Top);
    if (record->MaskLength) {
        const std::uint8_t* mask = record->MaskData;
        // The mask's edges are stored as top, left, bottom, right, at offsets 0, 4, 8 and 12.
        const std::int32_t top = PSD::GetI32(mask), left = PSD::GetI32(mask + 4);
        info->MaskX = left;
        info->MaskY = top;
        info->MaskWidth = static_cast<std::int32_t>(std::int64_t{PSD::GetI32(mask + 12)} - left);
        info->MaskHeight = static_cast<std::int32_t>(std::int64_t{PSD::GetI32(mask + 8)} - top);
    } else {
        info->MaskX = info->X;
        info->MaskY = info->Y;
        info->MaskWidth = info->Width;
        info->MaskHeight = info->Height;
    }
    info->ChannelCount = record->ChannelCount;
    // The whole array is copied; entries from ChannelCount on are zero.
    std::memcpy(info->Channels, record->Channels, sizeof info->Channels);
    std::memcpy(info->BlendKey, record->BlendKey, 4);
    info->Transparency = PSDOpacityToTransparency(record->Opacity);
    info->Flags = record->Flags;
    // Put together low byte first, unlike the numbers of the file, so that the default colour
    // lands in bits 0 to 7. Without a mask the result is 0.
    info->MaskDefault =
        std::uint32_t{record->MaskData[16]} | std::uint32_t{record->MaskData[17]} << 8 |
        std::uint32_t{record->MaskData[18]} << 16 | std::uint32_t{record->MaskData[19]} << 24;
    info->Name = record->Name;
    return 0;
}

bool File::LayerFormat(unsigned channels, std::uint32_t* format, std::uint32_t* bits) const {
    // Samples of any other depth would not fill the one byte a pixel is given.
    if (channels == 0 || header_.Depth != 8)
        return false;
    // Goes by the number of channels alone, not by their ids or the colour mode: 1 or 2 give 8-bit
    // grey, 3 give 32-bit RGB, 4 or more RGB with alpha.
    if (channels <= 2) {
        *format = ImageKindGrey;
        *bits = 8;
    } else {
        *format = channels == 3 ? ImageKindRGB : (ImageFlagAlpha | ImageKindRGB);
        *bits = 32;
    }
    return true;
}

int File::ReadLayerImage(DAVImage* image, std::int32_t index) {
    if (index == -1)
        return ReadMergedImage(image);
    const PSDLayerRecord* record = index >= 0 ? layers_.GetAt(unsigned(index)) : nullptr;
    if (!file_ || writing_ || !image || !record)
        return 1;
    // The file has no table of layer positions: a layer starts after all channels of the layers
    // before it. If layers 0 and 1 hold 100 and 50 bytes, layer 2 starts 150 bytes after
    // channelDataStart_.
    std::uint64_t position = channelDataStart_;
    for (std::int32_t i = 0; i < index; ++i) {
        const PSDLayerRecord* earlier = layers_.GetAt(unsigned(i));
        for (unsigned c = 0; c < earlier->ChannelCount; ++c)
            position += earlier->Channels[c].Length;
    }
    std::uint32_t format, bits;
    ImageExtent layer, mask;
    if (!LayerFormat(record->ChannelCount, &format, &bits) ||
        !ExtentOf(record->Top, record->Left, record->Bottom, record->Right, &layer))
        return 1;
    // Without mask data a user mask channel is taken to cover the layer's own rectangle, as
    // GetLayerInfo reports it.
    mask = layer;
    if (record->MaskLength) {
        const std::uint8_t* data = record->MaskData;
        if (!ExtentOf(PSD::GetI32(data), PSD::GetI32(data + 4), PSD::GetI32(data + 8),
                      PSD::GetI32(data + 12), &mask))
            return 1;
    }

    // Every channel must lie in the file and be able to describe its rectangle.
    if (position > fileLength_ || !Describable(layer.width, layer.height, fileLength_ - position))
        return 1;
    // This pass only checks, so a record that does not fit the file fails before CreateImage
    // touches the caller's image. `at` never exceeds fileLength_, which keeps the subtractions
    // from wrapping.
    for (std::uint64_t c = 0, at = position; c < record->ChannelCount; ++c) {
        const PSDChannelInfo& channel = record->Channels[c];
        const ImageExtent& area = channel.Id == PSDChannelUserMask ? mask : layer;
        if (channel.Length > fileLength_ - at ||
            !Describable(area.width, area.height, fileLength_ - at))
            return 1;
        at += channel.Length;
    }

    DAVImageInfo* out = image->CreateImage(format, layer.width, layer.height, bits, 0);
    if (!out)
        return 1;
    // Done before any row is placed, so that row 0 is the top row and the file's rows can be
    // stored in the order they come.
    FlipImageBufferVertically(out);

    // Fetched for MaskDefault alone.
    PSDLayerInfo info;
    GetLayerInfo(&info, index);
    bool alphaSeen = false;
    for (unsigned c = 0; c < record->ChannelCount; ++c) {
        const PSDChannelInfo& channel = record->Channels[c];
        const bool userMask = channel.Id == PSDChannelUserMask;
        const ImageExtent& area = userMask ? mask : layer;
        // Each channel is read from the start its predecessors' lengths give, so bytes that
        // decoding leaves unread in one channel do not shift the next.
        ByteReader in(file_, fileLength_, position);
        std::unique_ptr<std::uint16_t[]> lengths;
        if (!in.SeekTo(position) || !ReadCompression(in, std::uint64_t(area.height), &lengths))
            return 1;
        const ChannelTarget target = TargetOf(out, channel.Id, alphaSeen);
        // Rows go to the area's place relative to the layer: a mask at x = 30 on a layer at x = 10
        // starts in column 20. PlaceRow cuts off what lies outside the layer.
        if (!DecodeRows(in, lengths.get(), out, target, std::int64_t{area.x} - layer.x,
                        std::int64_t{area.y} - layer.y, std::uint32_t(area.height),
                        std::uint32_t(area.width)))
            return 1;
        // Set only after the channel is placed, so the first alpha channel is stored and the next
        // multiplies: transparency 200 and then a mask sample of 127 give 200 * 128 >> 8 = 100.
        alphaSeen = alphaSeen || IsAlphaType(channel.Id);
        // PlaceRow changed only pixels under the mask's rectangle; the others still hold the alpha
        // from before and are cleared here.
        if (userMask && info.MaskDefault == 0) {
            // Outside the mask the layer is transparent.
            const std::int64_t left = std::int64_t{mask.x} - layer.x;
            const std::int64_t top = std::int64_t{mask.y} - layer.y;
            const unsigned step = bits / 8, byte = bits == 8 ? 0 : 3;
            for (std::int32_t y = 0; y < out->Height; ++y) {
                std::uint8_t* row = ImageRow(out, y);
                const bool rowInside = y >= top && y < top + mask.height;
                for (std::int32_t x = 0; x < out->Width; ++x)
                    if (!rowInside || x < left || x >= left + mask.width)
                        row[x * step + byte] = 0;
            }
        }
        position += channel.Length;
    }
    return 0;
}

int File::ReadMergedImage(DAVImage* image) {
    std::uint32_t format, bits;
    if (!file_ || writing_ || !image || !LayerFormat(header_.Channels, &format, &bits) ||
        header_.Width == 0 || header_.Height == 0 || header_.Width > INT32_MAX ||
        header_.Height > INT32_MAX)
        return 1;
    const std::uint32_t width = header_.Width, height = header_.Height;
    // A grey document's second channel has no place in an 8-bit image.
    const std::uint32_t channels = bits == 8 ? 1 : header_.Channels;
    ByteReader in(file_, fileLength_, imageDataStart_);
    std::unique_ptr<std::uint16_t[]> lengths;
    // The table is read for all channels of the header, even those not decoded, because the rows
    // of the first channel start only after the whole table.
    if (!in.SeekTo(imageDataStart_) ||
        !ReadCompression(in, std::uint64_t{header_.Channels} * height, &lengths) ||
        !Describable(width, height, in.Remaining()))
        return 1;

    DAVImageInfo* out =
        image->CreateImage(format, std::int32_t(width), std::int32_t(height), bits, 0);
    if (!out)
        return 1;
    FlipImageBufferVertically(out);
    for (std::uint32_t c = 0; c < channels; ++c) {
        // Channels carry no ids here, so their order decides: 0 to 2 are red, green and blue, the
        // fourth is stored as alpha, and further ones multiply into it.
        ChannelTarget target = TargetOf(out, c <= 2 ? int(c) : 3, c > 3);
        // One reader runs through all channels, whose rows follow each other without a gap.
        // Channel c's lengths start at c * height: with 100 rows, channel 2 uses entries 200 to
        // 299.
        if (!DecodeRows(in, lengths ? lengths.get() + std::uint64_t{c} * height : nullptr, out,
                        target, 0, 0, height, width))
            return 1;
    }
    return 0;
}

} // namespace PSD
