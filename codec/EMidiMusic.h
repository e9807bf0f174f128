// Standard MIDI file music played through a MIDI stream. Loading converts the whole file
// into stream buffers of about 64 KB, kept for looping; playing hands them to the stream
// one at a time from its done callback. Results are null (0) or the address of a fixed
// message.
#pragma once

#include "host/mmsystem.h"
#include "runtime/EObjArray.h"
#include "runtime/EStreamBuffer.h"
#include "runtime/QORCriticalSection.h"
#include "runtime/QOREventObject.h"
#include "runtime/QORResult.h"

class QORFileObject;

extern const char* const kMidiLoadFailed;
extern const char* const kMidiNoData;
extern const char* const kMidiNotPlaying;
extern const char* const kMidiCannotOpen;
extern const char* const kMidiPrepareFailed;
extern const char* const kMidiOutputFailed;
extern const char* const kMidiChannelVolumeFailed;

// A stream buffer is cut once it holds this much.
constexpr unsigned kMidiBufferCut = 0xFE00;
// What one stream buffer may hold; a larger event gets a buffer of its own.
constexpr unsigned kMidiBufferLimit = 0x10000;

struct MidiLoadState;

class EMidiMusic : public QORObject {
    QOR_DECLARE_CLASS(EMidiMusic, QORObject)

public:
    EMidiMusic();
    ~EMidiMusic() override;
    EMidiMusic(const EMidiMusic&) = delete;
    EMidiMusic& operator=(const EMidiMusic&) = delete;

    QORRESULT LoadMidiFile(QORFileObject* file);
    // Starts from the first buffer; a non-zero loop repeats from the loop point.
    QORRESULT Play(int loop);
    // Silences every channel and waits until the stream has returned its buffer.
    QORRESULT Stop();
    QORRESULT Pause();
    QORRESULT Restart();
    // 0 … 0xFFFF, scaling every channel volume of the music.
    QORRESULT SetVolume(DWORD volume);
    QORRESULT SetChannelVolume(DWORD channel, DWORD volume);
    QORRESULT OpenStream();
    QORRESULT CloseStream();
    void Delete();
    // QOR_WAIT_SIGNALLED when playback has ended, QOR_WAIT_TIMEOUT, QOR_WAIT_FAILED.
    int WaitForEnd(unsigned milliseconds);

    int IsPlaying() const { return playing_; }
    unsigned GetBufferCount() const { return buffers_.GetCount(); }
    EStreamBuffer* GetStreamBuffer(unsigned index) const { return buffers_.GetAt(index); }
    unsigned GetLoopBuffer() const { return loopBuffer_; }
    DWORD GetTimeDivision() const { return timeDivision_; }
    HMIDISTRM GetStream() const { return stream_; }

private:
    static void StreamCallback(HMIDIOUT handle, UINT message, DWORD_PTR instance, DWORD_PTR param1,
                               DWORD_PTR param2);
    void OnStreamMessage(HMIDIOUT handle, UINT message, MIDIHDR* header);
    void OnBufferDone(HMIDIOUT handle, MIDIHDR* header);
    void OnPosition(const MIDIHDR* header);
    // Points the header at the current buffer and prepares it.
    MMRESULT PrepareCurrent();
    QORRESULT ReadFile(QORFileObject* file, MidiLoadState& state);
    bool MergeTracks(MidiLoadState& state);
    bool ReadTrackEvents(MidiLoadState& state, unsigned track);
    void MarkLoopPoint(MidiLoadState& state);
    // Moves the pending events into the stream buffers; false when none was pending.
    bool FlushPendingEvents(MidiLoadState& state, DWORD delta);
    bool AppendOutput(MidiLoadState& state);

    HMIDISTRM stream_ = nullptr;
    MIDIHDR header_{};
    UINT device_ = MIDI_MAPPER;
    int playing_ = 0;
    int paused_ = 0;
    int loop_ = 0;
    DWORD timeDivision_ = 0;
    DWORD tempo_ = 0;
    DWORD masterVolume_ = 0xFFFF;
    int channelVolume_[16] = {};
    int sentVolume_[16] = {};
    EObjArray<EStreamBuffer> buffers_;
    unsigned current_ = 0;
    unsigned loopBuffer_ = 0;
    QOREventObject endEvent_;
    QORCriticalSection lock_;
};
