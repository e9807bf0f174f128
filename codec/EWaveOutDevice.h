// One wave output device: the waveOut handle, a thread of its own whose message queue
// receives the buffer-done notices, the buffers prepared on it and the device volume.
// Sources hand it buffers; it keeps two of a source queued and tells the source when
// each has played. Results are null (0) or the address of a fixed message. The device
// thread calls the virtual slots until Close returns, so a derived class closes the
// device in its own destructor.
#pragma once

#include "codec/EWaveStreamBuffer.h"
#include "host/messages.h"
#include "host/mmsystem.h"
#include "runtime/EPtrArray.h"
#include "runtime/QORCriticalSection.h"
#include "runtime/QORResult.h"

constexpr UINT WM_WAVEOUT_DONE = WM_USER + 1; // wParam: the header

extern const char* const kWaveOutCannotOpen;
extern const char* const kWaveOutNotOpen;
extern const char* const kWaveOutBadBuffer;

class EWaveOutDevice : public QORObject {
    QOR_DECLARE_CLASS(EWaveOutDevice, QORObject)

public:
    EWaveOutDevice();
    ~EWaveOutDevice() override;
    EWaveOutDevice(const EWaveOutDevice&) = delete;
    EWaveOutDevice& operator=(const EWaveOutDevice&) = delete;

    // Closes what was open, starts the thread and opens the device for the format.
    QORRESULT Open(const WAVEFORMATEX* format);
    // Safe on a closed device; stops the thread.
    virtual void Close();
    // Null when closed. The buffer is listed even when the system refused to prepare it.
    virtual WAVEHDR* PrepareBuffer(EWaveStreamBuffer* source, void* data, DWORD length);
    virtual QORRESULT UnprepareBuffer(WAVEHDR* buffer);
    // Writes the buffer and the source's next one, so that two are always queued.
    virtual QORRESULT WriteBuffer(EWaveStreamBuffer* source, WAVEHDR* buffer);
    // Resets the whole device: every queued buffer comes back done.
    virtual QORRESULT ResetSource(EWaveStreamBuffer* source);
    virtual QORRESULT PauseSource(EWaveStreamBuffer* source);
    virtual QORRESULT RestartSource(EWaveStreamBuffer* source);
    // QOR_FAILURE when the system refuses.
    virtual QORRESULT Pause();
    // Restarts only after Pause.
    virtual QORRESULT Restart();
    // Samples played; 0 when closed or unknown.
    virtual ULONGLONG GetPosition(EWaveStreamBuffer* source);
    // Left and right, 0..0xFFFF once set.
    virtual void GetVolume(DWORD* volume);
    virtual QORRESULT SetVolume(const DWORD* volume);
    virtual void GetSourceVolume(EWaveStreamBuffer* source, float* factors);
    // The device volume becomes the stored volume times the source's factors.
    virtual QORRESULT SetSourceVolume(EWaveStreamBuffer* source, const float* factors);
    virtual void MessageLoop();
    virtual void OnBufferDone(WAVEHDR* header);

    // Taken by every operation on the buffers, the handle and the volumes; recursive.
    void Lock() { lock_.Lock(); }
    void Unlock() { lock_.Unlock(); }
    // The format the device was opened with; null while closed.
    const WAVEFORMATEX* GetFormat() const { return format_; }

protected:
    bool IsOpen() const { return format_ != nullptr; }
    void FreeFormat();
    // Starts the device thread and waits until its message queue exists.
    bool StartThread();

    WAVEFORMATEX* format_ = nullptr;
    HWAVEOUT m_hWaveOut = nullptr;
    HANDLE thread_ = nullptr;
    DWORD threadId_ = 0;
    HANDLE started_ = nullptr;
    DWORD savedVolume_[2] = {0, 0};
    bool volumeRead_ = false;
    DWORD volume_[2] = {0xFFFFFFFF, 0xFFFFFFFF};
    bool paused_ = false;
    ETypedPtrArray<WAVEHDR> headers_;
    QORCriticalSection lock_;

private:
    static DWORD ThreadProc(LPVOID device);
    static void WaveOutProc(HWAVEOUT device, UINT message, DWORD_PTR instance, DWORD_PTR param1,
                            DWORD_PTR param2);
    QORRESULT OpenHandle();
    void ReadVolume();
    void SetDeviceVolume(DWORD left, DWORD right);
    int FindHeader(const WAVEHDR* header) const;
};
