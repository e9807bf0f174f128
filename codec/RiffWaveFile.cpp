#include "codec/RiffWaveFile.h"

#include <algorithm>
#include <cstring>

namespace {

const char* const kHeaderReadFailed = "音声ヘッダの読みこみに失敗しました。";
const char* const kBadHeader = "無効な音声ヘッダです。";
const char* const kFormatReadFailed = "音声フォーマットの読み込みに失敗しました。";
const char* const kBadDataHeader = "無効な音声データヘッダです。";
const char* const kDataReadFailed = "音声データの読み込みに失敗しました。";

std::uint32_t Little32(const std::uint8_t* at) {
    return std::uint32_t(at[0]) | std::uint32_t(at[1]) << 8 | std::uint32_t(at[2]) << 16 |
           std::uint32_t(at[3]) << 24;
}

// Moves offset to the body of the first chunk named id; false when the headers run out.
bool FindChunk(const std::uint8_t* bytes, std::size_t size, std::size_t& offset, const char* id,
               std::uint32_t& length) {
    while (size - std::min(offset, size) >= 8) {
        const std::uint8_t* header = bytes + offset;
        length = Little32(header + 4);
        offset += 8;
        if (std::memcmp(header, id, 4) == 0)
            return true;
        offset += length;
    }
    return false;
}

} // namespace

bool SniffRiffWaveFile(const std::uint8_t* bytes, std::size_t size) {
    return size >= 12 && std::memcmp(bytes, "RIFF", 4) == 0 &&
           std::memcmp(bytes + 8, "WAVE", 4) == 0;
}

QORRESULT ReadRiffWaveFile(const std::uint8_t* bytes, std::size_t size, RiffWaveFile* wave) {
    if (size < 12)
        return QORMessageResult(kHeaderReadFailed);
    if (!SniffRiffWaveFile(bytes, size))
        return QORMessageResult(kBadHeader);
    std::size_t offset = 12;
    std::uint32_t length = 0;
    if (!FindChunk(bytes, size, offset, "fmt ", length))
        return QORMessageResult(kBadHeader);
    if (length > size - offset)
        return QORMessageResult(kFormatReadFailed);
    *wave = {};
    std::memcpy(&wave->format, bytes + offset, std::min<std::size_t>(length, sizeof(WAVEFORMATEX)));
    wave->formatChunk = bytes + offset;
    wave->formatLength = length;
    offset += length;
    if (!FindChunk(bytes, size, offset, "data", length))
        return QORMessageResult(kBadDataHeader);
    if (length > size - offset)
        return QORMessageResult(kDataReadFailed);
    wave->data = bytes + offset;
    wave->dataLength = length;
    return QOR_SUCCESS;
}
