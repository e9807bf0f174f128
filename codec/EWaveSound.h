// A sound source over sample data held in memory, read from a RIFF WAVE file or shared
// with another sound: plays whole, from a sample, in a range or in a loop on a wave
// device or mixing server, handing the data over in pieces, and tells its owner when a
// play ends (an event, a posted message).
#pragma once

#include "codec/EWaveStreamBuffer.h"
#include "host/user.h"
#include "runtime/QORCriticalSection.h"
#include "runtime/QORFileObject.h"

#include <atomic>
#include <cstdint>

// A loop start or range end of this value stands for the end of the data or the start.
constexpr LONG WAVE_SOUND_WHOLE = -1;

// The device's lock, then the sound's: the order in which the device thread takes them
// when it asks a sound for its next piece. A null device takes only the sound's.
class DeviceThenSoundLock {
public:
    DeviceThenSoundLock(EWaveOutDevice* device, QORCriticalSection& sound);
    ~DeviceThenSoundLock();
    DeviceThenSoundLock(const DeviceThenSoundLock&) = delete;
    DeviceThenSoundLock& operator=(const DeviceThenSoundLock&) = delete;

private:
    EWaveOutDevice* device_;
    QORCriticalSection& sound_;
};

class EWaveSound : public EWaveStreamBuffer {
    QOR_DECLARE_CLASS(EWaveSound, EWaveStreamBuffer)

public:
    explicit EWaveSound(EWaveOutDevice* device = nullptr);
    ~EWaveSound() override;

    // A new device drops the mixing channel made by the old one.
    void SetMixingServer(EWaveOutDevice* device);
    EWaveOutDevice* GetDevice() const { return device_; }

    // Reads the file from its position. Null, or one of the sound file's messages.
    QORRESULT ReadWaveFile(QORFileObject* file);

    // Stops a playing sound and lets go of format and data.
    virtual void FreeData();
    // Takes the other's format and holds its data too.
    virtual QORRESULT CopyFrom(EWaveSound* other);
    virtual QORRESULT Play(int loop, HANDLE endEvent);
    virtual QORRESULT PlayLoop(LONG loopStart, int loop, HANDLE endEvent);
    // The first piece is the whole data from `start`, started `leadMs` ahead on a mixer;
    // loops then play from the loop start in pieces of 4096 samples.
    virtual QORRESULT PlayFrom(LONG loopStart, int loop, HANDLE endEvent, DWORD leadMs,
                               DWORD start);
    // Pieces of an eighth of a second from `start` to `end`, then loops from `loopStart`.
    virtual QORRESULT PlayRange(DWORD start, LONG end, int loop, LONG loopStart);
    virtual QORRESULT Stop();
    virtual QORRESULT Pause();
    virtual QORRESULT Restart();
    virtual QORRESULT SetLoopRange(LONG loopStart, LONG end, int loop);
    virtual QORRESULT GetVolume(float* left, float* right);
    virtual QORRESULT SetVolume(float left, float right);

    WAVEHDR* GetNextBuffer(EWaveOutDevice* device) override;
    void OnBufferDone(WAVEHDR* buffer, void* data, DWORD length) override;

    bool IsPlaying() const { return playing_; }
    bool IsLooping() const { return loop_; }
    DWORD GetCurrentSample() const { return current_; }
    DWORD GetDataLength() const { return dataLength_; }
    const std::uint8_t* GetData() const { return data_; }
    // Samples played in loop passes that have been completed.
    ULONGLONG GetLoopCount() const { return loopCount_; }

    // When NotifyWindow is set, the end of a play posts (NotifyMessage, this, NotifyLParam).
    HWND NotifyWindow = nullptr;
    UINT NotifyMessage = 0;
    LPARAM NotifyLParam = 0;

protected:
    bool IsMixingServer() const;
    // A device, data and a format are there; a playing sound has been reset.
    bool ReadyToPlay();
    // The loop settings and the start (0 when beyond the data) of a new play.
    void BeginPlay(DWORD start, int loop, LONG loopStart);
    // The data's sample count.
    DWORD TotalSamples() const;
    // A range end as given, -1 standing for the data's end, held to the data.
    DWORD ClampEnd(LONG end) const;
    // Clears the play state and tells the owner that the play has ended.
    void EndPlay();
    // Held samples of a new length, zero-filled; false when the heap has none.
    bool AllocateData(DWORD length);

    EWaveOutDevice* device_;
    HANDLE endEvent_ = nullptr;
    // Read by the caller's thread while the device thread ends a play.
    std::atomic<bool> playing_ = false;
    bool allSubmitted_ = false;
    bool loop_ = false;
    // Set when this sound holds a reference to its data.
    bool ownsData_ = false;
    DWORD dataLength_ = 0;
    std::uint8_t* data_ = nullptr;
    DWORD loopStart_ = 0;
    DWORD end_ = 0;
    DWORD current_ = 0;
    DWORD startPosition_ = 0;
    DWORD step_ = 0;
    WAVEHDR* lastRecord_ = nullptr;
    ULONGLONG loopCount_ = 0;
    QORCriticalSection lock_;

private:
    QORRESULT ReadFormat(QORFileObject* file, const struct RiffWaveLayout& layout);
    // The bytes [from, to) of a sample range, held inside the data.
    void PieceBytes(DWORD from, DWORD to, DWORD& offset, DWORD& length) const;
};
