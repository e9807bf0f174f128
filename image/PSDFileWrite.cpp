// Writing a Photoshop document: WriteBaseImage writes the header and resources and codes
// the merged image, WriteLayer codes each layer, FinishWrite writes the layers and the
// merged image.
#include "image/PSDBytes.h"
#include "image/PSDFile.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace {

// A null image is answered differently by each entry point: kNoBaseImage by WriteBaseImage,
// kNoMergedImage by EncodePSDImageChannels, kNoLayerImage by WriteLayer and kNoLayerChannelImage
// by EncodePSDLayerChannels.
const char kNoBaseImage[] = "ベース画像がありません";
const char kUnsupportedFormat[] = "対応していない画像フォーマットです";
const char kHeaderWriteFailed[] = "ファイルへの書き出しに失敗しました";
const char kNoMergedImage[] = "ベース画像が指定されていません";
const char kNoLayerImage[] = "レイヤー画像がありません";
const char kNoLayerChannelImage[] = "レイヤー画像が指定されていません";
const char kNotReady[] = "書き出しの準備が出来ていません";
const char kInconsistent[] = "書き出し情報が不正です";
const char kWriteFailed[] = "書き出しに失敗しました";

// The encoders cast width and height to unsigned and allocate by them, so neither may be zero or
// negative.
bool HasRows(const DAVImageInfo* image) {
    return image->Pixels && image->Width > 0 && image->Height > 0;
}

QORRESULT Failed(const char* message) {
    return QORMessageResult(message);
}

// Codes each row of one byte of every pixel; the coded lengths go to `lengths`. Row
// lengths are 16-bit: a row coded longer cannot be stored.
QORRESULT EncodeRows(EStreamBuffer* out, const DAVImageInfo* image, unsigned byte,
                     std::uint16_t* lengths) {
    const std::uint32_t columns = static_cast<std::uint32_t>(image->Width);
    const unsigned step = image->BitsPerPixel / 8;
    // Room for the worst case, so PackBitsEncode does not stop short of the row's end: 10 columns
    // get 10 + 12 / 3 = 14 bytes.
    const auto bound = static_cast<std::uint32_t>(PackBitsBound(columns));
    std::unique_ptr<std::uint8_t[]> samples(new (std::nothrow) std::uint8_t[columns]);
    std::unique_ptr<std::uint8_t[]> coded(new (std::nothrow) std::uint8_t[bound]);
    if (!samples || !coded)
        return Failed(kWriteFailed);
    for (std::int32_t y = 0; y < image->Height; ++y) {
        const std::uint8_t* row = ImageRow(image, y);
        // Gathers one channel's samples side by side; for byte 2 of a 32-bit image these are bytes
        // 2, 6, 10 and so on of the row.
        for (std::uint32_t x = 0; x < columns; ++x)
            samples[x] = row[x * step + byte];
        const std::uint32_t length = PackBitsEncode(coded.get(), bound, samples.get(), columns);
        if (length > 0xFFFF)
            return Failed(kUnsupportedFormat);
        if (out->Write(coded.get(), length) != length)
            return Failed(kWriteFailed);
        lengths[y] = static_cast<std::uint16_t>(length);
    }
    return QOR_SUCCESS;
}

// Codes the given bytes of every pixel as channels behind one compression word and one
// table of their row lengths.
QORRESULT EncodeChannels(EStreamBuffer* out, const DAVImageInfo* image, const unsigned* bytes,
                         unsigned channels) {
    const std::uint64_t rows = static_cast<std::uint64_t>(image->Height);
    // Two bytes for each row of each channel: three channels of 100 rows take 600. The buffer's
    // calls take an unsigned length, hence the 32-bit limit below.
    const std::uint64_t tableBytes = 2 * channels * rows;
    std::unique_ptr<std::uint16_t[]> lengths(new (std::nothrow) std::uint16_t[channels * rows]);
    std::uint8_t compression[2];
    PSD::PutU16(compression, 1);
    if (!lengths || tableBytes > 0xFFFFFFFFu || out->Write(compression, 2) != 2)
        return Failed(kWriteFailed);
    // The table is filled in once the rows are coded.
    const unsigned tableOffset = out->GetLength();
    unsigned char* room = out->PutBuffer(static_cast<unsigned>(tableBytes));
    if (!room)
        return Failed(kWriteFailed);
    // Counts the reserved room as content, so that EncodeRows appends the rows behind the table.
    out->Flush(static_cast<unsigned>(tableBytes));
    for (unsigned c = 0; c < channels; ++c)
        if (QORRESULT result = EncodeRows(out, image, bytes[c], lengths.get() + c * rows))
            return result;
    // Asked for again by its offset, as the buffer may have moved while the rows were appended;
    // `room` is not to be used any more.
    unsigned char* table = out->GetPointer(tableOffset, static_cast<unsigned>(tableBytes));
    if (!table)
        return Failed(kWriteFailed);
    // Channel c has the entries from c * rows on, the order in which ReadMergedImage looks them
    // up.
    for (std::uint64_t i = 0; i < channels * rows; ++i)
        PSD::PutU16(table + 2 * i, lengths[i]);
    return QOR_SUCCESS;
}

// A stack buffer for the fixed parts of the file.
class Bytes {
public:
    void U8(std::uint32_t value) { data_[size_++] = static_cast<std::uint8_t>(value); }
    void U16(std::uint32_t value) { size_ = PSD::PutU16(data_ + size_, value) - data_; }
    void U32(std::uint32_t value) { size_ = PSD::PutU32(data_ + size_, value) - data_; }
    void Text(const void* text, std::size_t length) {
        std::memcpy(data_ + size_, text, length);
        size_ += length;
    }
    // A length byte and the text, padded with zeros to an even size.
    void PaddedName(const char* name) {
        const std::size_t length = std::strlen(name);
        U8(static_cast<std::uint32_t>(length));
        Text(name, length);
        // The length byte counts too: "Resolution" takes 1 + 10 bytes, so one zero brings it to
        // 12.
        if ((length + 1) % 2)
            U8(0);
    }
    const std::uint8_t* Data() const { return data_; }
    unsigned Size() const { return static_cast<unsigned>(size_); }

private:
    // Callers must stay within this size. The largest use is a layer record in WriteLayer: with 4
    // channels and a name of 255 bytes it takes 18 + 24 + 16 + 4 + 44 + 258 = 364 bytes.
    std::uint8_t data_[1024];
    std::size_t size_ = 0;
};

} // namespace

// Expects 0 to 256. 0 gives 255, 127 and 128 both give 128, 129 gives 127. For 256 the unsigned
// subtraction wraps and the added 1 brings it back to 0.
std::uint8_t PSDTransparencyToOpacity(std::uint32_t transparency) {
    return static_cast<std::uint8_t>(255u - transparency + (transparency >= 128 ? 1u : 0u));
}

QORRESULT EncodePSDImageChannels(EStreamBuffer* out, const DAVImageInfo* image,
                                 std::uint32_t channels) {
    if (!image)
        return QORMessageResult(kNoMergedImage);
    // The last test keeps every byte offset inside the pixel: a 24-bit image can give three
    // channels but not four.
    if (!HasRows(image) || channels == 0 || channels > 4 || channels > image->BitsPerPixel / 8)
        return Failed(kUnsupportedFormat);
    if (!out)
        return Failed(kWriteFailed);
    // Pixels hold blue, green, red, alpha, while the file wants red first, so the coding starts at
    // byte 2.
    const unsigned colour[] = {2, 1, 0, 3};
    const unsigned grey[] = {0};
    return EncodeChannels(out, image, channels == 1 ? grey : colour, channels);
}

QORRESULT EncodePSDLayerChannels(EStreamBuffer* out, PSDChannelInfo* channels,
                                 const DAVImageInfo* image) {
    if (!image)
        return QORMessageResult(kNoLayerChannelImage);
    if (!HasRows(image))
        return Failed(kUnsupportedFormat);
    if (!out)
        return Failed(kWriteFailed);
    // The caller's array must have room for this many entries, one for each whole byte of a pixel.
    const unsigned count = std::min(image->BitsPerPixel / 8, PSDMaxLayerChannels);
    const bool alpha = image->Format & ImageFlagAlpha;
    for (unsigned i = 0; i < count; ++i) {
        std::int16_t id = static_cast<std::int16_t>(i);
        unsigned byte = i;
        if (alpha) {
            if (i == 0) {
                // With alpha, transparency comes first and the colours move up by one: i = 1 is id
                // 0 (red) from byte 2, and i = 3 is id 2 (blue) from byte 0.
                id = PSDChannelTransparency;
                byte = 3;
            } else if (i <= 3) {
                id = static_cast<std::int16_t>(i - 1);
                byte = 3 - i;
            }
        } else if (i <= 2 && count >= 3) {
            byte = 2 - i;
        }
        // A pixel may be too short for the byte chosen above: an 8-bit image with the alpha flag
        // would ask for byte 3 and gets byte 0.
        if (byte * 8 >= image->BitsPerPixel)
            byte = 0;
        // The length is the growth of the shared buffer, so it includes the compression word and
        // the row table: one row coded in 10 bytes counts 2 + 2 + 10 = 14.
        const unsigned start = out->GetLength();
        if (QORRESULT result = EncodeChannels(out, image, &byte, 1))
            return result;
        channels[i] = {id, out->GetLength() - start};
    }
    return QOR_SUCCESS;
}

namespace PSD {

QORRESULT File::WriteBaseImage(QORFileObject* file, DAVImageInfo* image) {
    Close();
    if (!image)
        return QORMessageResult(kNoBaseImage);
    std::uint16_t channels, mode;
    switch (image->BitsPerPixel) {
    case 8:
        channels = 1;
        // An 8-bit image of any format but grey is written as indexed, together with its palette.
        mode = image->Format == ImageKindGrey ? PSDModeGrey : PSDModeIndexed;
        break;
    case 24:
        channels = 3;
        mode = PSDModeRGB;
        break;
    case 32:
        // Without the alpha flag the fourth byte of a 32-bit pixel is left out of the merged
        // image.
        channels = (image->Format & ImageFlagAlpha) ? 4 : 3;
        mode = PSDModeRGB;
        break;
    default:
        return QORMessageResult(kUnsupportedFormat);
    }
    if (!HasRows(image))
        return QORMessageResult(kUnsupportedFormat);
    if (!file)
        return QORMessageResult(kHeaderWriteFailed);

    // Nothing is written until the checks above have passed.
    Bytes head;
    head.Text("8BPS", 4);
    head.U16(1);
    head.Text("\0\0\0\0\0\0", 6);
    head.U16(channels);
    head.U32(static_cast<std::uint32_t>(image->Height));
    head.U32(static_cast<std::uint32_t>(image->Width));
    head.U16(8);
    head.U16(mode);
    // An indexed document keeps its colour table here, all reds, then greens, then blues.
    const bool palette = mode == PSDModeIndexed;
    head.U32(palette ? 768 : 0);
    if (file->Write(head.Data(), head.Size()) != head.Size())
        return QORMessageResult(kHeaderWriteFailed);
    if (palette) {
        std::uint8_t table[768] = {};
        // A palette entry holds red in bits 16 to 23, then green, then blue. Entry 5 goes to
        // table[5], table[261] and table[517]; entries the palette lacks stay black.
        for (std::uint32_t i = 0; image->Palette && i < std::min(image->PaletteEntries, 256u); ++i)
            for (unsigned c = 0; c < 3; ++c)
                table[256 * c + i] = static_cast<std::uint8_t>(image->Palette[i] >> (16 - 8 * c));
        if (file->Write(table, sizeof table) != sizeof table)
            return QORMessageResult(kHeaderWriteFailed);
    }

    Bytes resources;
    // The bytes of the two blocks below, to be kept in step with them: 4 + 2 + 12 + 4 + 16 = 38
    // for the first and 4 + 2 + 20 + 4 + 4 = 34 for the second.
    resources.U32(72);
    resources.Text("8BIM", 4);
    resources.U16(1005);
    resources.PaddedName("Resolution");
    resources.U32(16);
    for (int axis = 0; axis < 2; ++axis) {
        resources.U32(72u << 16); // 72.0 pixels per inch, 16.16
        resources.U16(1);
        resources.U16(2);
    }
    resources.Text("8BIM", 4);
    resources.U16(1049);
    resources.PaddedName("FX Global Altitude");
    resources.U32(4);
    resources.U32(30);
    if (file->Write(resources.Data(), resources.Size()) != resources.Size())
        return QORMessageResult(kHeaderWriteFailed);

    // Coded now but held in memory, because the layers, which are still to come, stand before the
    // merged image in the file.
    if (QORRESULT result = EncodePSDImageChannels(&mergedImage_, image, channels)) {
        mergedImage_.Delete();
        return result;
    }
    // Set only after everything succeeded; after a failure FinishWrite answers kNotReady.
    file_ = file;
    writing_ = true;
    return QOR_SUCCESS;
}

QORRESULT File::WriteLayer(const PSDLayerParam* param) {
    if (!param || !param->Image)
        return QORMessageResult(kNoLayerImage);
    const DAVImageInfo* image = param->Image;
    // Each channel is a whole byte of the pixel.
    if (image->BitsPerPixel != 8 && image->BitsPerPixel != 24 && image->BitsPerPixel != 32)
        return QORMessageResult(kUnsupportedFormat);

    auto* record = new PSDLayerRecord;
    if (!record)
        return QORMessageResult(kWriteFailed);
    record->Top = param->Y;
    record->Left = param->X;
    // Bottom and right are the edges just past the image: Y = 10 and a height of 20 give 30. The
    // sum is formed in 64 bits to avoid signed overflow.
    record->Bottom = static_cast<std::int32_t>(std::int64_t{param->Y} + image->Height);
    record->Right = static_cast<std::int32_t>(std::int64_t{param->X} + image->Width);
    // The same count that EncodePSDLayerChannels fills in for the 8, 24 and 32 bits let through
    // above.
    record->ChannelCount = static_cast<std::uint16_t>(image->BitsPerPixel / 8);
    std::memcpy(record->BlendSignature, "8BIM", 4);
    PSD::PutU32(reinterpret_cast<std::uint8_t*>(record->BlendKey), param->BlendMode);
    record->Opacity = PSDTransparencyToOpacity(param->Transparency);
    // The record is not in layers_ yet, so the count plus one names the first layer "Layer 1".
    if (param->Name)
        record->Name = param->Name;
    else
        record->Name =
            EString("Layer ") + EString::FromInteger(int(layers_.GetCount() + 1)).GetBuffer();
    // The name's length is stored in a single byte.
    if (record->Name.GetLength() > 255)
        record->Name = record->Name.Left(255);
    const unsigned nameLength = record->Name.GetLength();
    // Must equal the bytes written after it below: 4 for the mask length, 44 for the ranges, then
    // the length byte, the name and one or two zeros. A name of 4 bytes gives 55 & ~1 = 54, one of
    // 5 gives 56.
    record->ExtraLength = (nameLength + 51) & ~1u;

    const unsigned index = layers_.GetCount();
    if (layers_.Add(record) < 0) {
        delete record;
        return QORMessageResult(kWriteFailed);
    }
    auto* channels = new EStreamBuffer;
    // Has to run before the record is put into bytes, since it fills in the channel ids and
    // lengths that the record carries.
    QORRESULT result = channels ? EncodePSDLayerChannels(channels, record->Channels, image)
                                : QORMessageResult(kWriteFailed);

    Bytes bytes;
    bytes.U32(static_cast<std::uint32_t>(record->Top));
    bytes.U32(static_cast<std::uint32_t>(record->Left));
    bytes.U32(static_cast<std::uint32_t>(record->Bottom));
    bytes.U32(static_cast<std::uint32_t>(record->Right));
    bytes.U16(record->ChannelCount);
    for (unsigned c = 0; c < record->ChannelCount; ++c) {
        bytes.U16(static_cast<std::uint16_t>(record->Channels[c].Id));
        bytes.U32(record->Channels[c].Length);
    }
    bytes.Text(record->BlendSignature, 4);
    bytes.Text(record->BlendKey, 4);
    bytes.U8(record->Opacity);
    // Clipping, flags and filler are written as zero.
    bytes.U8(0);
    bytes.U8(0);
    bytes.U8(0);
    bytes.U32(record->ExtraLength);
    bytes.U32(0); // no layer mask
    bytes.U32(40);
    for (int i = 0; i < 10; ++i)
        bytes.U32(0x0000FFFF);
    bytes.U8(nameLength);
    bytes.Text(record->Name.GetBuffer(), nameLength);
    // One zero, and a second after an odd length, make the name's part even: 1 + 4 + 1 = 6 and 1 +
    // 5 + 2 = 8.
    bytes.U8(0);
    if (nameLength % 2)
        bytes.U8(0);

    if (result == QOR_SUCCESS && (layerRecords_.Write(bytes.Data(), bytes.Size()) != bytes.Size() ||
                                  channelBuffers_.Add(channels) < 0))
        result = QORMessageResult(kWriteFailed);
    // Takes the record out again and frees the channel data, so that layers_ and channelBuffers_
    // keep the equal counts FinishWrite insists on.
    if (result != QOR_SUCCESS) {
        delete channels;
        layers_.DeleteAt(index);
    }
    return result;
}

QORRESULT File::FinishWrite() {
    if (!writing_ || !file_)
        return QORMessageResult(kNotReady);
    const unsigned layers = layers_.GetCount();
    // Each successful WriteLayer adds one record and one channel buffer.
    if (channelBuffers_.GetCount() != layers)
        return QORMessageResult(kInconsistent);

    QORRESULT result = QOR_SUCCESS;
    Bytes section;
    if (layers) {
        // The 2 is the layer count word that stands before the records.
        std::uint64_t infoLength = 2 + std::uint64_t{layerRecords_.GetLength()};
        for (unsigned i = 0; i < layers; ++i)
            infoLength += channelBuffers_.GetAt(i)->GetLength();
        // The section also holds the 4 bytes of the info length itself. Records of 100 bytes and
        // channel data of 200 give an info length of 302 and a section length of 306.
        if (infoLength + 4 > 0xFFFFFFFFu)
            result = QORMessageResult(kWriteFailed);
        section.U32(static_cast<std::uint32_t>(infoLength + 4));
        section.U32(static_cast<std::uint32_t>(infoLength));
        section.U16(layers);
    } else {
        // Without layers the section is eight zero bytes, from which Open reads a layer count of
        // 0.
        section.U32(8);
        section.U32(0);
        section.U32(0);
    }
    if (result == QOR_SUCCESS && (file_->Write(section.Data(), section.Size()) != section.Size() ||
                                  layerRecords_.WriteToFile(file_)))
        result = QORMessageResult(kWriteFailed);
    // The channel data come after all the records and in the same layer order, which is what
    // ReadLayerImage's summing of lengths depends on.
    for (unsigned i = 0; result == QOR_SUCCESS && i < layers; ++i)
        if (channelBuffers_.GetAt(i)->WriteToFile(file_))
            result = QORMessageResult(kWriteFailed);
    if (result == QOR_SUCCESS && mergedImage_.WriteToFile(file_))
        result = QORMessageResult(kWriteFailed);
    // Runs after a failure too, so the object can take a new document, and a second FinishWrite
    // answers kNotReady.
    Close();
    return result;
}

} // namespace PSD
