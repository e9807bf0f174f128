// Written raster image and animation files taken apart for the tests: the records walked one
// by one through the container, and the frames decoded with the image decoder in the order a
// player shows them (a frame coded against two anchors comes before the later anchor).
#pragma once

#include "codec/DAVImageRecord.h"
#include "codec/HKOFileHeader.h"
#include "codec/HKOMADecoder.h"
#include "codec/LBTFile.h"
#include "runtime/EMemoryFile.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace animationtest {

using Bytes = std::vector<std::uint8_t>;

struct Record {
    std::string id;
    Bytes data;
};

struct WrittenFile {
    LBTFileHeader container{};
    std::vector<Record> header; // "FileHdr " first
    std::vector<Record> stream;
    HKOFileHeader fileHeader{};
    HKOImageInfoHeader info{};

    const Record* HeaderRecord(const std::string& id) const {
        for (const Record& record : header)
            if (record.id == id)
                return &record;
        return nullptr;
    }
    std::string StreamOrder() const {
        std::string order;
        for (const Record& record : stream)
            order += (order.empty() ? "" : " ") + record.id;
        return order;
    }
};

// The whole written memory file.
inline Bytes FileBytes(EMemoryFile& file) {
    const auto* begin = static_cast<const std::uint8_t*>(file.GetBuffer());
    return Bytes(begin, begin + file.GetLength());
}

inline std::vector<Record> ReadRecords(LBTFile& container) {
    std::vector<Record> records;
    while (container.DescendRecord(nullptr) == QOR_SUCCESS) {
        Record record;
        record.id.assign(reinterpret_cast<const char*>(container.GetRecordIdentifier()), 8);
        record.data.resize(std::size_t(container.GetLargeLength()));
        if (!record.data.empty())
            container.Read(record.data.data(), unsigned(record.data.size()));
        container.AscendRecord();
        records.push_back(std::move(record));
    }
    return records;
}

inline WrittenFile ReadWrittenFile(Bytes bytes) {
    WrittenFile out;
    EMemoryFile file;
    file.Attach(bytes.data(), unsigned(bytes.size()));
    LBTFile container;
    if (container.Open(&file, nullptr) != QOR_SUCCESS)
        return out;
    out.container = container.GetFileHeader();
    if (container.DescendRecord(HKO_RECORD_HEADER) == QOR_SUCCESS) {
        out.header = ReadRecords(container);
        container.AscendRecord();
    }
    if (container.DescendRecord(HKO_RECORD_STREAM) == QOR_SUCCESS) {
        out.stream = ReadRecords(container);
        container.AscendRecord();
    }
    if (const Record* record = out.HeaderRecord(HKO_RECORD_FILE_HEADER))
        std::memcpy(&out.fileHeader, record->data.data(),
                    std::min(record->data.size(), sizeof out.fileHeader));
    if (const Record* record = out.HeaderRecord(HKO_RECORD_IMAGE_INFO))
        std::memcpy(&out.info, record->data.data(), std::min(record->data.size(), sizeof out.info));
    return out;
}

// A lossy frame coded against both anchors, as its stream flags say.
inline bool HasTwoReferences(const Record& record) {
    return record.id == HKO_RECORD_DIFFERENCE_FRAME && record.data.size() > 1 &&
           (record.data[1] & HKOMA_STREAM_TWO_REFERENCES);
}

// A frame of the file's picture: 4-byte rows (the file's own depth), top row first as stored.
struct Picture {
    int width = 0, height = 0, bits = 0;
    std::uint32_t format = ImageKindRGB;
    Bytes pixels;
    DAVImageInfo Info() {
        DAVImageInfo info{};
        info.InfoSize = DAVImageViewInfoSize;
        info.Format = format;
        info.Width = width;
        info.Height = height;
        info.BitsPerPixel = std::uint32_t(bits);
        info.Pitch = RowBytes();
        info.Pixels = pixels.data();
        return info;
    }
    int RowBytes() const { return (width * bits / 8 + 3) & ~3; }
};

inline Picture BlankPicture(const HKOImageInfoHeader& info) {
    Picture picture;
    picture.width = info.Width;
    picture.height = info.Height < 0 ? -info.Height : info.Height;
    picture.bits = int(info.BitsPerPixel);
    picture.format = info.Format & ~ImageFlagStereoPair;
    picture.pixels.assign(std::size_t(picture.RowBytes()) * std::size_t(picture.height), 0);
    return picture;
}

class FrameDecoder {
public:
    explicit FrameDecoder(const HKOImageInfoHeader& info, std::uint32_t flags = 0)
        : info_(info), flags_(flags) {
        HKOImageInfoHeader decoding = info;
        // The lossy stream is read with the Huffman tree whatever the field says.
        result = decoder_.Initialize(&decoding);
    }

    // One record onto `into`, with up to two references.
    QORRESULT Decode(const Record& record, Picture& into, Picture* first, Picture* second) {
        Bytes data = record.data;
        EMemoryFile file;
        file.Attach(data.data(), unsigned(data.size()));
        HKOMADecodeContext context;
        context.AttachInputFile(&file);
        DAVImageInfo destination = into.Info(), one{}, two{};
        if (first)
            one = first->Info();
        if (second)
            two = second->Info();
        decoder_.SetReferenceImages(first ? &one : nullptr, second ? &two : nullptr);
        const bool difference = record.id == HKO_RECORD_DIFFERENCE_FRAME;
        return decoder_.DecodeImage(&destination, &context,
                                    flags_ | (difference ? HKOMA_DECODE_DIFFERENCE : 0));
    }

    QORRESULT result = QOR_FAILURE;

private:
    HKOImageInfoHeader info_;
    std::uint32_t flags_;
    HKOMADecoder decoder_;
};

// Every frame of the stream in the order shown; a record that fails to decode ends the list.
inline std::vector<Picture> DecodeFrames(const WrittenFile& file, std::uint32_t flags = 0) {
    std::vector<Picture> shown;
    FrameDecoder decoder(file.info, flags);
    if (decoder.result != QOR_SUCCESS)
        return shown;
    Picture older = BlankPicture(file.info), newer = older;
    std::vector<const Record*> waiting;
    for (const Record& record : file.stream) {
        if (record.id != HKO_RECORD_IMAGE_FRAME && record.id != HKO_RECORD_DIFFERENCE_FRAME)
            continue;
        if (HasTwoReferences(record)) {
            waiting.push_back(&record);
            continue;
        }
        Picture next = BlankPicture(file.info);
        if (decoder.Decode(record, next, &newer, nullptr) != QOR_SUCCESS)
            return shown;
        older = newer;
        newer = next;
        for (const Record* between : waiting) {
            Picture picture = BlankPicture(file.info);
            if (decoder.Decode(*between, picture, &older, &newer) != QOR_SUCCESS)
                return shown;
            shown.push_back(std::move(picture));
        }
        waiting.clear();
        shown.push_back(newer);
    }
    return shown;
}

// Over the first `channels` bytes of each pixel of two pictures of one layout.
inline double Psnr(const Picture& a, const Picture& b, int channels) {
    const int bytes = a.bits / 8;
    double sum = 0, count = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            for (int c = 0; c < channels; ++c) {
                const std::size_t at =
                    std::size_t(y) * std::size_t(a.RowBytes()) + std::size_t(x * bytes + c);
                const double d = double(a.pixels[at]) - double(b.pixels[at]);
                sum += d * d;
                count += 1;
            }
    return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * count / sum);
}

} // namespace animationtest
