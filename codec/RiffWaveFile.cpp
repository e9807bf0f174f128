/*
 * Finds the format and the sample data of a RIFF WAVE file and checks that both lie inside it.
 * LocateRiffWave walks the file object forward, from the RIFF header to the "fmt " chunk and on to
 * "data", and records offsets and lengths. ReadRiffWaveFile wraps a memory block as a file, runs
 * the same walk and turns the offsets into pointers. Each step depends on the file position the
 * one before it left, and failures are answered with one of the messages below.
 */
#include "codec/RiffWaveFile.h"

#include "runtime/EMemoryFile.h"

#include <algorithm>
#include <cstring>
#include <limits>

const char* const kWaveHeaderReadFailed = "音声ヘッダの読みこみに失敗しました。";
const char* const kWaveBadHeader = "無効な音声ヘッダです。";
const char* const kWaveFormatReadFailed = "音声フォーマットの読み込みに失敗しました。";
const char* const kWaveBadDataHeader = "無効な音声データヘッダです。";
const char* const kWaveDataReadFailed = "音声データの読み込みに失敗しました。";

namespace {

constexpr unsigned kRiffHeaderBytes = 12;
constexpr unsigned kChunkHeaderBytes = 8;

// Built byte by byte, so neither the alignment of at nor the host's byte order matters.
std::uint32_t Little32(const std::uint8_t* at) {
    return std::uint32_t(at[0]) | std::uint32_t(at[1]) << 8 | std::uint32_t(at[2]) << 16 |
           std::uint32_t(at[3]) << 24;
}

// Leaves the file at the body of the next chunk named id; false when the headers run out
// or a skipped chunk claims more than the file holds.
bool FindChunk(QORFileObject* file, const char* id, std::uint32_t& length) {
    const std::uint64_t end = file->GetLargeLength();
    for (;;) {
        std::uint8_t header[kChunkHeaderBytes];
        if (file->Read(header, kChunkHeaderBytes) != kChunkHeaderBytes)
            return false;
        length = Little32(header + 4);
        if (std::memcmp(header, id, 4) == 0)
            return true;
        // Chunk bodies are padded to an even size, so a length of 5 skips 6 bytes. The sum is
        // 64-bit and a huge length can't wrap.
        const std::uint64_t next = file->GetLargePosition() + length + (length & 1);
        if (next > end)
            return false;
        file->SeekLarge(std::int64_t(next), QOR_SEEK_BEGIN);
    }
}

std::uint64_t Remaining(QORFileObject* file) {
    const std::uint64_t at = file->GetLargePosition(), end = file->GetLargeLength();
    // A position past the end gives 0 instead of wrapping to a huge unsigned value.
    return end > at ? end - at : 0;
}

// Rates, channels or PCM frames of zero would divide by zero in every conversion.
bool IsUsableFormat(const WAVEFORMATEX& format) {
    if (format.nChannels == 0 || format.nSamplesPerSec == 0)
        return false;
    // One channel of 4 bits would make a PCM frame of 4 / 8 = 0 whole bytes. Other format tags may
    // leave the bit count at zero.
    return format.wFormatTag != WAVE_FORMAT_PCM ||
           DWORD(format.nChannels) * format.wBitsPerSample >= 8;
}

QORRESULT ReadFormatChunk(QORFileObject* file, std::uint32_t length, RiffWaveLayout* layout) {
    if (length > Remaining(file))
        return QORMessageResult(kWaveFormatReadFailed);
    layout->formatLength = length;
    layout->formatOffset = file->GetLargePosition();
    // A 16-byte chunk ends before cbSize, which then stays 0 because LocateRiffWave cleared the
    // layout. Fields missing from a still shorter chunk also stay 0, and IsUsableFormat refuses
    // the result.
    const unsigned head = std::min<std::uint32_t>(length, sizeof(WAVEFORMATEX));
    if (file->Read(&layout->format, head) != head)
        return QORMessageResult(kWaveFormatReadFailed);
    const std::uint32_t extra = length > sizeof(WAVEFORMATEX) ? length - sizeof(WAVEFORMATEX) : 0;
    // Cuts cbSize to the extra bytes the chunk really has: a claim of 22 in a 20-byte chunk
    // becomes 2.
    layout->format.cbSize = WORD(std::min<std::uint32_t>(layout->format.cbSize, extra));
    if (!IsUsableFormat(layout->format))
        return QORMessageResult(kWaveBadHeader);
    // At most sizeof(WAVEFORMATEX) bytes were read, so the seek passes any extension and the
    // padding byte.
    file->SeekLarge(std::int64_t(layout->formatOffset + length + (length & 1)), QOR_SEEK_BEGIN);
    return QOR_SUCCESS;
}

} // namespace

QORRESULT LocateRiffWave(QORFileObject* file, RiffWaveLayout* layout) {
    *layout = {};
    std::uint8_t riff[kRiffHeaderBytes];
    if (file->Read(riff, kRiffHeaderBytes) != kRiffHeaderBytes)
        return QORMessageResult(kWaveHeaderReadFailed);
    if (!SniffRiffWaveFile(riff, kRiffHeaderBytes))
        return QORMessageResult(kWaveBadHeader);
    std::uint32_t length = 0;
    if (!FindChunk(file, "fmt ", length))
        return QORMessageResult(kWaveBadHeader);
    if (const QORRESULT read = ReadFormatChunk(file, length, layout); read != QOR_SUCCESS)
        return read;
    // The search goes on from the end of the format chunk, so a data chunk placed before it isn't
    // found.
    if (!FindChunk(file, "data", length))
        return QORMessageResult(kWaveBadDataHeader);
    // Data cut short by the end of the file is refused, not shortened.
    if (length > Remaining(file))
        return QORMessageResult(kWaveDataReadFailed);
    layout->dataOffset = file->GetLargePosition();
    layout->dataLength = length;
    return QOR_SUCCESS;
}

bool SniffRiffWaveFile(const std::uint8_t* bytes, std::size_t size) {
    return size >= kRiffHeaderBytes && std::memcmp(bytes, "RIFF", 4) == 0 &&
           std::memcmp(bytes + 8, "WAVE", 4) == 0;
}

// The pointers in wave refer into bytes, which must outlive it; on failure wave is left unchanged.
QORRESULT ReadRiffWaveFile(const std::uint8_t* bytes, std::size_t size, RiffWaveFile* wave) {
    if (size > std::numeric_limits<unsigned>::max())
        return QORMessageResult(kWaveDataReadFailed);
    EMemoryFile file;
    // Only read: the attached bytes are never written.
    file.Attach(const_cast<std::uint8_t*>(bytes), unsigned(size));
    RiffWaveLayout layout;
    if (const QORRESULT located = LocateRiffWave(&file, &layout); located != QOR_SUCCESS)
        return located;
    *wave = {layout.format, bytes + layout.formatOffset, layout.formatLength,
             bytes + layout.dataOffset, layout.dataLength};
    return QOR_SUCCESS;
}
