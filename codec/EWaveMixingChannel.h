// A mixing server's record for one playing source: walks the source's buffer records,
// converts their samples into the server's format (through ACM first for compressed
// formats), and keeps a copy of what it mixed into each of the server's two output
// buffers so that the server can take it out again. In DirectSound mode it owns the
// source's looping secondary buffer instead. No lock of its own: the server calls it
// under the device lock.
#pragma once

#include "host/dsound.h"
#include "host/msacm.h"
#include "runtime/EPtrArray.h"
#include "runtime/EStreamBuffer.h"
#include "runtime/QORResult.h"

class EWaveMixingServer;
class EWaveStreamBuffer;

// The record a mixing server prepares for a source, laid out as a WAVEHDR so that it
// travels through the same source slots. owner doubles as the played flag once the
// record has been read (0 read, 1 played).
struct WaveBufferRecord {
    LPSTR data;
    DWORD length;
    DWORD lengthAgain;
    DWORD_PTR owner;
    ULONGLONG endPosition; // in source samples
    DWORD_PTR reserved[2];
};
static_assert(sizeof(WaveBufferRecord) == sizeof(WAVEHDR));

extern const char* const kMixingNoSourceFormat;
extern const char* const kMixingCannotOpenAcm;
extern const char* const kMixingCannotCreateBuffer;

class EWaveMixingChannel {
public:
    EWaveMixingChannel() = default;
    ~EWaveMixingChannel();
    EWaveMixingChannel(const EWaveMixingChannel&) = delete;
    EWaveMixingChannel& operator=(const EWaveMixingChannel&) = delete;

    QORRESULT Open(EWaveMixingServer* server, EWaveStreamBuffer* source, WaveBufferRecord* record);
    // QOR_SUCCESS when the channel serves the source again, QOR_FAILURE or a message when
    // it must be replaced. The FIFOs start empty.
    QORRESULT Reopen(EWaveMixingServer* server, EWaveStreamBuffer* source,
                     WaveBufferRecord* record);
    void Close();
    // Converts up to *count samples into store `index` at `position` (index -1: onto the
    // read-ahead FIFO, *count then answering all samples it holds, result null). *count
    // answers the samples produced; the result points at them in the store, null for none.
    const BYTE* Fetch(int index, DWORD position, DWORD* count, const WAVEFORMATEX* mixerFormat);

    void ApplyDirectSoundVolume();
    void StartDirectSound();
    bool WriteHalf(int half);
    void RefillDirectSound();
    ULONGLONG GetDirectSoundPosition();

    EWaveMixingServer* server = nullptr;
    EWaveStreamBuffer* source = nullptr;
    WAVEFORMATEX decodeFormat{};
    int paused = 0;
    LONGLONG startPosition = 0;
    BYTE* stores[2] = {nullptr, nullptr};
    DWORD positions[2] = {0, 0};
    ULONGLONG pausedPosition = 0;
    EStreamBuffer readAhead;
    DWORD bytePosition = 0;
    WaveBufferRecord* current = nullptr;
    ULONGLONG handedOut = 0;
    ETypedPtrArray<WaveBufferRecord> pending;
    ETypedPtrArray<WaveBufferRecord> consumed;
    IDirectSoundBuffer* secondary = nullptr;
    int half = 0;
    ULONGLONG written = 0;
    HACMSTREAM acm = nullptr;
    const WAVEFORMATEX* acmSource = nullptr;
    EStreamBuffer acmOutput;
    EStreamBuffer acmInput;

private:
    void Reset(EWaveMixingServer* server, EWaveStreamBuffer* source, WaveBufferRecord* record);
    QORRESULT OpenAcm();
    // Moves the finished current record to the consumed list and takes the next one.
    void FinishRecord(DWORD samplesThisCall, const WAVEFORMATEX* mixerFormat);
    DWORD ConvertRecord(BYTE* destination, DWORD wanted, const WAVEFORMATEX* mixerFormat);
    DWORD ConvertAcmOutput(BYTE* destination, DWORD wanted, const WAVEFORMATEX* mixerFormat);
    bool RefillAcm(DWORD wanted, const WAVEFORMATEX* mixerFormat);
    DWORD StoreBytes() const;
    bool RestoreLost();

    DWORD storeSize_ = 0;
};
