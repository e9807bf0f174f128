// The software mixer through which every sound plays: a wave device to its sources, but
// any number of them at once, each in its own format. Three back-ends: waveOut (two
// output buffers mixed just ahead of the play position and handed to the device a slice at
// a time), DirectSound (a looping buffer
// per source) and a memory stream (the waveOut algorithm on a clock of its own, writing
// the output to a stream).
#pragma once

#include "codec/EWaveMixingChannel.h"
#include "codec/EWaveOutDevice.h"

#include <deque>
#include <vector>

extern const char* const kMixingBadChannels;
extern const char* const kMixingBadBits;
extern const char* const kMixingCannotCreateDirectSound;
extern const char* const kMixingBadRecord;
extern const char* const kMixingBadBufferHandle;

class EWaveMixingServer : public EWaveOutDevice {
    QOR_DECLARE_CLASS(EWaveMixingServer, EWaveOutDevice)

public:
    EWaveMixingServer();
    ~EWaveMixingServer() override;

    QORRESULT OpenWaveOutDevice(DWORD bufferMs, DWORD periodMs, DWORD rate, WORD channels,
                                WORD bits);
    QORRESULT OpenDirectSound(DWORD bufferMs, DWORD periodMs, DWORD rate, WORD channels, WORD bits);
    // Memory mode on a stream and a thread of the server's own, which discards the output.
    QORRESULT OpenMemoryStream(DWORD bufferMs, DWORD periodMs, DWORD rate, WORD channels,
                               WORD bits);
    // Memory mode on the caller's stream, advanced by AdvanceMemoryStream.
    QORRESULT OpenOnStream(EStreamBuffer* stream, DWORD bufferMs, DWORD periodMs, DWORD rate,
                           WORD channels, WORD bits);

    void Close() override;
    WAVEHDR* PrepareBuffer(EWaveStreamBuffer* source, void* data, DWORD length) override;
    QORRESULT UnprepareBuffer(WAVEHDR* buffer) override;
    QORRESULT WriteBuffer(EWaveStreamBuffer* source, WAVEHDR* buffer) override;
    // Starts the source's record `lead` ms ahead of the estimated play position.
    QORRESULT AddSource(EWaveStreamBuffer* source, WAVEHDR* record, DWORD leadMs);
    // Reports every record of the source and drops its channel.
    QORRESULT ResetSource(EWaveStreamBuffer* source) override;
    // Before a source frees the channel this server made for it: takes it off the mixer
    // (as a reset does) under the lock, so that no pass can reach it afterwards.
    void ReleaseChannel(EWaveMixingChannel* channel);
    QORRESULT PauseSource(EWaveStreamBuffer* source) override;
    QORRESULT RestartSource(EWaveStreamBuffer* source) override;
    QORRESULT Pause() override;
    QORRESULT Restart() override;
    // Samples of the source played, in its own rate.
    ULONGLONG GetPosition(EWaveStreamBuffer* source) override;
    // Master volume, 0..0xFFFF each.
    QORRESULT SetVolume(const DWORD* volume) override;
    QORRESULT SetSourceVolume(EWaveStreamBuffer* source, const float* factors) override;
    void MessageLoop() override;
    void OnBufferDone(WAVEHDR* header) override;
    // The timer pass.
    virtual void Mix();

    // Memory mode: moves the clock on by `samples`, writing each finished buffer to the
    // stream. QOR_FAILURE without a stream.
    QORRESULT AdvanceMemoryStream(DWORD samples);

    DWORD GetBufferLength() const { return bufferLength_; }
    const DWORD* GetMasterVolume() const { return volume_; }
    IDirectSound* GetDirectSound() const { return directSound_; }

private:
    enum class Mode { Closed, WaveOut, DirectSound, Memory };

    QORRESULT PrepareFormat(DWORD bufferMs, DWORD periodMs, DWORD rate, WORD channels, WORD bits);
    void ResetCounters();
    bool AllocateOutputBuffers();
    void FreeOutputBuffers();
    DWORD GetPlayPosition(DWORD leadMs) const;
    DWORD PlayPositionWithin(DWORD leadMs) const;
    void FetchAndMix(EWaveMixingChannel* channel, int index, DWORD position, DWORD count);
    void StartChannel(EWaveMixingChannel* channel, DWORD leadMs);
    QORRESULT AttachChannel(EWaveStreamBuffer* source, WaveBufferRecord* record);
    bool CopyDeviceFormat();
    void FillBuffer(int index, DWORD count);
    // The first frame, counted from the playing buffer's start, not yet handed to the device.
    DWORD FirstOwned() const;
    // Hands finished slices to the device until two are queued and the play position plus
    // two slices is covered.
    void SubmitAhead();
    // Takes back the slices the device has played, in order, and turns the buffers over.
    void CollectPlayed();
    void BufferPlayed(int done);
    void FillBufferTo(int index, DWORD target);
    // Reports played records; true when the channel has nothing left and was removed.
    bool RetireRecords(EWaveMixingChannel* channel, ULONGLONG position, ULONGLONG margin);
    void ReportRecord(EWaveStreamBuffer* source, WaveBufferRecord* record);
    void FlipMemoryStream();
    void MixDirectSound();
    void OnTimer();
    int FindChannel(const EWaveStreamBuffer* source) const;
    // Takes the channel's samples out of both buffers from `from` in the playing one.
    DWORD RemoveMixed(EWaveMixingChannel* channel, DWORD from, const float* oldFactors,
                      EStreamBuffer* collected);
    void PauseDirectSound(EWaveMixingChannel* channel, EStreamBuffer* collected);
    void RemixChannel(EWaveMixingChannel* channel, DWORD from, const float* newFactors,
                      const float* oldFactors);
    // Reports the channel's records, closes it and unlists it.
    void DropChannel(EWaveMixingChannel* channel);
    void ResetAllSources();
    void CloseWaveOut();
    void CloseMemory();
    static DWORD MemoryThreadProc(LPVOID server);
    void MemoryMixLoop();

    Mode mode_ = Mode::Closed;
    DWORD bufferLength_ = 0;
    ULONGLONG samplesCompleted_ = 0;
    int playing_ = 0;
    DWORD bufferStart_ = 0;
    DWORD pauseTime_ = 0;
    BYTE* output_[2] = {nullptr, nullptr};
    // A slice belongs to the device from its write until it comes back done, and the mixer
    // writes only behind the slices it has handed over.
    std::vector<WAVEHDR> slices_[2];
    DWORD sliceLength_ = 0;
    DWORD submitted_[2] = {0, 0};
    std::deque<WAVEHDR*> queued_;
    DWORD filled_[2] = {0, 0};
    HANDLE idle_ = nullptr;
    bool idleFlags_[2] = {false, false};
    DWORD period_ = 33;
    UINT_PTR timer_ = 0;
    // Set while closing: returned buffers are no longer queued again.
    bool closing_ = false;
    IDirectSound* directSound_ = nullptr;
    IDirectSoundBuffer* primary_ = nullptr;
    bool comInitialized_ = false;
    EStreamBuffer* stream_ = nullptr;
    DWORD streamPosition_ = 0;
    bool ownsStream_ = false;
    HANDLE memoryThread_ = nullptr;
    DWORD memoryThreadId_ = 0;
    HANDLE memoryStarted_ = nullptr;
    WAVEFORMATEX mixFormat_{};
    ETypedPtrArray<EWaveMixingChannel> channels_;
    // Every channel this server made that its source still holds, listed or not: they
    // forget the server when it goes.
    ETypedPtrArray<EWaveMixingChannel> made_;
};

// The process's mixer, made on first demand. The wave-out form falls back to memory mode
// and always answers a server; the DirectSound form answers null when it cannot open.
EWaveMixingServer* CreateWaveOutSoundServer(DWORD bufferMs, DWORD periodMs, DWORD rate,
                                            WORD channels, WORD bits);
EWaveMixingServer* CreateDirectSoundServer(DWORD bufferMs, DWORD periodMs, DWORD rate,
                                           WORD channels, WORD bits);
// The global sound server, and the cell the script resources read; null until made.
EWaveMixingServer* GetGlobalSoundServer();
EWaveMixingServer* GetPublishedSoundServer();
// Test hook: deletes the global server and clears both cells.
void DestroyGlobalSoundServer();
// Test hook: a server the test opened (on its own stream, say) becomes the process's
// server, which DestroyGlobalSoundServer deletes. False, taking nothing, while one exists.
bool InstallGlobalSoundServer(EWaveMixingServer* server);
