// Compressed RIFF WAVE data (mu-law, A-law, IMA and MS ADPCM, or any tag) decoded to 16-bit
// PCM through the ACM stream on libavcodec, piece by piece as the mixer streams it: what a
// conversion says it used and wrote must lie inside the buffers it was given, and every
// byte it wrote is read back.
#include "codec/RiffWaveFile.h"
#include "host/msacm.h"
#include "tests/fuzz/support/FuzzSupport.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr DWORD kPiece = 4096;
constexpr DWORD kMostOutput = 64u << 20;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RiffWaveFile wave;
    if (ReadRiffWaveFile(data, size, &wave) != QOR_SUCCESS || wave.format.wFormatTag == 1)
        return 0;
    // The format with the extra bytes its chunk holds, which the ADPCM formats read.
    std::vector<std::uint8_t> format(sizeof(WAVEFORMATEX));
    std::memcpy(format.data(), &wave.format, sizeof(WAVEFORMATEX));
    if (wave.formatLength > sizeof(WAVEFORMATEX))
        format.insert(format.end(), wave.formatChunk + sizeof(WAVEFORMATEX),
                      wave.formatChunk + wave.formatLength);
    WAVEFORMATEX pcm{1, wave.format.nChannels, wave.format.nSamplesPerSec, 0, 0, 16, 0};
    pcm.nBlockAlign = WORD(pcm.nChannels * 2);
    pcm.nAvgBytesPerSec = pcm.nSamplesPerSec * pcm.nBlockAlign;
    HACMSTREAM stream = nullptr;
    if (acmStreamOpen(&stream, nullptr, reinterpret_cast<WAVEFORMATEX*>(format.data()), &pcm,
                      nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME) != MMSYSERR_NOERROR)
        return 0;
    std::vector<std::uint8_t> input(wave.data, wave.data + wave.dataLength);
    DWORD outputSize = 0;
    if (acmStreamSize(stream, kPiece, &outputSize, ACM_STREAMSIZEF_SOURCE) == MMSYSERR_NOERROR &&
        outputSize > 0 && outputSize <= kMostOutput) {
        std::vector<std::uint8_t> output(outputSize);
        for (DWORD at = 0; at < input.size();) {
            const DWORD piece = std::min<DWORD>(kPiece, DWORD(input.size()) - at);
            const bool last = at + piece == input.size();
            ACMSTREAMHEADER header{};
            header.cbStruct = sizeof header;
            header.pbSrc = input.data() + at;
            header.cbSrcLength = piece;
            header.pbDst = output.data();
            header.cbDstLength = outputSize;
            if (acmStreamPrepareHeader(stream, &header, 0) != MMSYSERR_NOERROR)
                break;
            const DWORD flags = ACM_STREAMCONVERTF_BLOCKALIGN |
                                (at == 0 ? ACM_STREAMCONVERTF_START : 0) |
                                (last ? ACM_STREAMCONVERTF_END : 0);
            const bool converted = acmStreamConvert(stream, &header,
                                                    last ? flags & ~ACM_STREAMCONVERTF_BLOCKALIGN
                                                         : flags) == MMSYSERR_NOERROR;
            acmStreamUnprepareHeader(stream, &header, 0);
            if (!converted)
                break;
            fuzzsupport::Require(header.cbSrcLengthUsed <= piece, "more source used than given");
            fuzzsupport::Require(header.cbDstLengthUsed <= outputSize, "more output than room");
            volatile unsigned sum = 0;
            for (DWORD k = 0; k < header.cbDstLengthUsed; ++k)
                sum = sum + output[k];
            // A piece that uses nothing ends the stream: the rest is less than a block.
            if (header.cbSrcLengthUsed == 0)
                break;
            at += header.cbSrcLengthUsed;
        }
    }
    acmStreamClose(stream, 0);
    return 0;
}
