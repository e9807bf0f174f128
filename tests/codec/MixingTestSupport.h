// Sources and captures for the mixing server tests.
#pragma once

#include "codec/EWaveMixingServer.h"
#include "host/kernel.h"

#include <cstdint>
#include <random>
#include <vector>

namespace mixtest {

using Bytes = std::vector<std::uint8_t>;

// A source over its own samples, handed over in records of `piece` bytes (0: one record).
// It counts what the server tells it; reads of those lists take the server's lock.
class RecordSource : public EWaveStreamBuffer {
public:
    RecordSource(EWaveMixingServer& server, const WAVEFORMATEX& format, Bytes data,
                 DWORD piece = 0);
    ~RecordSource() override;

    QORRESULT Start(DWORD leadMs = 0);
    // Prepares the next record without handing it over.
    WAVEHDR* PrepareNext();
    bool WaitUntilPlayed(DWORD milliseconds);
    // Every record prepared has been reported.
    bool AllReported();
    // Plays from the start again on the next Start.
    void Rewind() {
        offset_ = 0;
        prepared.clear();
        reported.clear();
        ResetEvent(done_);
    }

    WAVEHDR* GetNextBuffer(EWaveOutDevice* device) override;
    void OnBufferDone(WAVEHDR* buffer, void* data, DWORD length) override;

    EWaveMixingServer& server;
    Bytes data;
    std::vector<WAVEHDR*> prepared;
    std::vector<WAVEHDR*> reported;
    DWORD endTime = 0;
    // When false, records come only through AddSource.
    bool suppliesNext = true;

private:
    DWORD piece_;
    DWORD offset_ = 0;
    HANDLE done_;
};

// Little noise for `frames` frames of the format, small enough that 32 of them never
// saturate a 16-bit sum. mu-law samples are codes of small values.
Bytes QuietNoise(const WAVEFORMATEX& format, DWORD frames, std::mt19937& random);
WAVEFORMATEX MuLawFormat(DWORD rate, WORD channels);
// Advances a memory-mode server on the test's stream and takes what it wrote.
Bytes Advance(EWaveMixingServer& server, EStreamBuffer& stream, DWORD samples, DWORD step);
std::vector<std::int16_t> AsSamples(const Bytes& bytes);

} // namespace mixtest
