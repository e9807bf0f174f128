// Raster image, animation and sound files written record by record for the tests, spelled
// out from the record layouts rather than through the reader's own structures.
#pragma once

#include "ContainerBytes.h"
#include "codec/LBTFile.h"

#include <cstdint>
#include <initializer_list>
#include <string>

namespace codectest {

inline std::string Words(std::initializer_list<std::uint32_t> words) {
    std::string out;
    for (std::uint32_t word : words)
        out += LittleEndian(word, 4);
    return out;
}

inline std::string FileHeaderRecord(std::uint32_t version = 0x00020100,
                                    std::uint32_t contentFlags = 0x1, std::uint32_t frames = 1) {
    return Record("FileHdr ", Words({version, contentFlags, 1, frames, 0}));
}

// A lossless colour picture's information; the words after the block degree stay zero.
inline std::string ImageInfoData(std::int32_t width, std::int32_t height, std::uint32_t format = 1,
                                 std::uint32_t bits = 24) {
    std::string data = Words({0x00020100, 0x03020000, std::uint32_t(-1), format,
                              std::uint32_t(width), std::uint32_t(height), bits, 0, 0});
    data += std::string(16, '\0') + Words({3}) + std::string(12, '\0');
    return data;
}

inline std::string SoundInfoData(std::uint32_t channels, std::uint32_t rate,
                                 std::uint32_t samples) {
    return Words({0x00020100, 5, std::uint32_t(-4), channels, rate, 0, 10, samples, 1, 16});
}

// Header records go into "Header  ", stream records into "Stream  ", in the order added.
class HKOFileBytes {
public:
    HKOFileBytes& Header(const std::string& record) {
        header_ += record;
        return *this;
    }
    HKOFileBytes& Header(const std::string& identifier, const std::string& data) {
        return Header(Record(identifier, data));
    }
    HKOFileBytes& Stream(const std::string& identifier, const std::string& data) {
        stream_ += Record(identifier, data);
        return *this;
    }
    // Without "Stream  " when `withStream` is false.
    std::string Bytes(bool withStream = true) const {
        std::string body = Record("Header  ", header_);
        if (withStream)
            body += Record("Stream  ", stream_);
        return Container(body, LBT_FILE_TYPE_RASTER_IMAGE, "Varok Rasterized Image");
    }

private:
    std::string header_;
    std::string stream_;
};

// A still picture: file header, picture information and one key frame.
inline HKOFileBytes StillImage(const std::string& frame = "coded") {
    HKOFileBytes file;
    file.Header(FileHeaderRecord()).Header("ImageInf", ImageInfoData(4, -3));
    file.Stream("ImageFrm", frame);
    return file;
}

} // namespace codectest
