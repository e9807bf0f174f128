// MIDI streams on FluidSynth. The stream's clock is the number of frames rendered while
// it runs: whoever renders (SDL's audio thread, or a test through HostRenderMidiStream)
// plays the events that fall due before each frame it renders. Finished headers and
// position callbacks go to a notice queue that a thread of each stream hands to the
// caller's callback, so that the callback never runs under the stream lock or SDL's.
#include "host/mmsystem.h"

#include "../kernel/RecordTable.h"
#include "../kernel/SessionBus.h"
#include "Sdl.h"
#include "SoundShared.h"

#include <SDL.h>
#include <fluidsynth.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr char kSoundFont[] = "/usr/share/sounds/sf2/default-GM.sf2";
constexpr DWORD kDefaultDivision = 96;
constexpr DWORD kDefaultTempo = 500000; // microseconds per quarter note
// Once the log is this long, further messages are still played but no longer recorded.
constexpr size_t kMessageLogLimit = 1u << 20;

// Something to tell the caller's callback; `offset` is used for MOM_POSITIONCB only.
struct Notice {
    UINT message;
    MIDIHDR* header;
    DWORD offset;
};

// One open stream, kept alive by the table, by its notifier thread and by calls in progress. SDL
// holds only a raw pointer to it, so the device must be closed before the last reference goes.
struct MidiStream {
    HMIDISTRM handle = nullptr;
    MIDICALLBACK callback = nullptr;
    DWORD_PTR instance = 0;
    fluid_settings_t* settings = nullptr;
    fluid_synth_t* synth = nullptr;
    SDL_AudioDeviceID sdl = 0;

    // Guards everything below; SDL's audio thread takes it in Fill.
    std::mutex lock;
    std::deque<MIDIHDR*> queue;
    DWORD offset = 0;       // of the next event in the front header
    bool timed = false;     // due holds the next event's time
    double due = 0;         // in stream frames
    double last = 0;        // when the previous event played
    ULONGLONG position = 0; // frames rendered while running
    bool paused = true;
    DWORD division = kDefaultDivision;
    DWORD tempo = kDefaultTempo;
    std::vector<DWORD> messages;
    std::vector<short> scratch;

    std::deque<Notice> notices;
    // True while the callback runs with the lock released, when an empty notice queue does not yet
    // mean that all is delivered.
    bool calling = false;
    bool ending = false;
    std::condition_variable noticeReady;
    std::condition_variable idle;
    std::thread notifier;

    ~MidiStream() {
        // The synth was built on the settings, so it is deleted before them.
        if (synth)
            delete_fluid_synth(synth);
        if (settings)
            delete_fluid_settings(settings);
    }
};

host::RecordTable<std::shared_ptr<MidiStream>>& Streams() {
    // Never destroyed: a stream left open at exit keeps its thread to the end.
    static auto* table = new host::RecordTable<std::shared_ptr<MidiStream>>(0x5B0000);
    return *table;
}

// Looked at when a stream is opened; streams already open keep the way they render.
std::atomic<bool> renderByHand{false};

// The answer is a reference of its own, so the stream outlives a close made by another thread
// during the call.
std::shared_ptr<MidiStream> Find(const void* handle) {
    return Streams().Find(static_cast<HMIDISTRM>(const_cast<void*>(handle))).value_or(nullptr);
}

// Runs `body` under the stream lock. The mutex is not recursive, so a body must not call anything
// that locks the stream again.
template <class Body> MMRESULT WithLockedStream(const void* handle, Body&& body) {
    const auto stream = Find(handle);
    if (!stream)
        return MMSYSERR_INVALHANDLE;
    std::lock_guard guard(stream->lock);
    return body(*stream);
}

// Under the stream lock.
void Notify(MidiStream& stream, UINT message, MIDIHDR* header, DWORD offset = 0) {
    // Without a callback there is no notifier thread, and a queued notice would never be taken
    // out.
    if (!stream.callback)
        return;
    stream.notices.push_back({message, header, offset});
    stream.noticeReady.notify_one();
}

void RunNotifier(std::shared_ptr<MidiStream> stream) {
    std::unique_lock guard(stream->lock);
    for (;;) {
        stream->noticeReady.wait(guard, [&] { return stream->ending || !stream->notices.empty(); });
        // Tested after the wait instead of `ending`, so that notices still queued at close,
        // MOM_CLOSE among them, are delivered before the thread ends.
        if (stream->notices.empty())
            break;
        const Notice notice = stream->notices.front();
        stream->notices.pop_front();
        // Set just before the call, not when queued: two flagged events in one header share this
        // field, and each callback must see its own offset.
        if (notice.message == MOM_POSITIONCB)
            notice.header->dwOffset = notice.offset;
        stream->calling = true;
        // Released so that the callback can itself queue headers or stop the stream, which take
        // this lock.
        guard.unlock();
        stream->callback(reinterpret_cast<HMIDIOUT>(stream->handle), notice.message,
                         stream->instance, reinterpret_cast<DWORD_PTR>(notice.header), 0);
        guard.lock();
        stream->calling = false;
        if (stream->notices.empty())
            stream->idle.notify_all();
    }
    stream->idle.notify_all();
}

// Takes a message with its status in the low byte: 0x643C90 is a note-on for channel 0, key 60,
// velocity 100. Values without a status byte and system messages are dropped, neither played nor
// logged.
void SendShort(MidiStream& stream, DWORD message) {
    const int status = message & 0xFF;
    const int data1 = (message >> 8) & 0x7F;
    const int data2 = (message >> 16) & 0x7F;
    if (status < 0x80 || status >= 0xF0)
        return;
    if (stream.messages.size() < kMessageLogLimit)
        stream.messages.push_back(message & 0xFFFFFF);
    const int channel = status & 0x0F;
    switch (status & 0xF0) {
    case 0x80:
        fluid_synth_noteoff(stream.synth, channel, data1);
        break;
    case 0x90:
        fluid_synth_noteon(stream.synth, channel, data1, data2);
        break;
    case 0xA0:
        fluid_synth_key_pressure(stream.synth, channel, data1, data2);
        break;
    case 0xB0:
        fluid_synth_cc(stream.synth, channel, data1, data2);
        break;
    case 0xC0:
        fluid_synth_program_change(stream.synth, channel, data1);
        break;
    case 0xD0:
        fluid_synth_channel_pressure(stream.synth, channel, data1);
        break;
    default:
        // Two seven-bit halves, low one first: 0x00 and 0x40 give 8192, the centre.
        fluid_synth_pitch_bend(stream.synth, channel, data1 | data2 << 7);
        break;
    }
}

// System exclusive with its F0 and F7 framing, as the long events carry it.
void SendLong(MidiStream& stream, const BYTE* data, DWORD length) {
    if (length < 2 || data[0] != 0xF0)
        return;
    // FluidSynth wants the message without its framing, so F0 is skipped and a closing F7 is left
    // off: six bytes with both leave a body of four.
    const DWORD body = length - 1 - (data[length - 1] == 0xF7 ? 1 : 0);
    fluid_synth_sysex(stream.synth, reinterpret_cast<const char*>(data + 1), int(body), nullptr,
                      nullptr, nullptr, 0);
}

// Converts a tick to stream frames, by SMPTE time when bit 15 of the division is set and by tempo
// otherwise. At the defaults a quarter note of 500000 microseconds has 96 ticks, about 5.2 ms
// each.
double FramesPerTick(const MidiStream& stream) {
    if (stream.division & 0x8000) {
        // The high byte is the negated frame rate and the low byte the ticks per frame: 0xE728
        // means 25 times 40, or 1000 ticks a second. A rate of 29 stands for 29.97.
        const int frames = -static_cast<signed char>(stream.division >> 8);
        const double perSecond = (frames == 29 ? 29.97 : frames) * (stream.division & 0xFF);
        return perSecond > 0 ? kHostMidiRate / perSecond : 0;
    }
    return double(stream.tempo) * kHostMidiRate / (1e6 * stream.division);
}

// Needs the stream lock and a queue that is not empty. Clearing MHDR_INQUEUE gives the header back
// to the caller, so it leaves the queue first.
void FinishFront(MidiStream& stream) {
    MIDIHDR* header = stream.queue.front();
    stream.queue.pop_front();
    stream.offset = 0;
    stream.timed = false;
    host::SetHeaderFlags(header, MHDR_DONE, MHDR_INQUEUE);
    Notify(stream, MOM_DONE, header);
}

// Bytes of the event at `offset` of the header, or 0 when it does not fit.
DWORD EventSize(const MIDIHDR& header, DWORD offset) {
    const DWORD recorded = std::min(header.dwBytesRecorded, header.dwBufferLength);
    // Testing the offset first keeps the unsigned subtraction from wrapping.
    if (offset > recorded || recorded - offset < sizeof(MIDIEVENT))
        return 0;
    MIDIEVENT event;
    std::memcpy(&event, header.lpData + offset, sizeof event);
    if (!(event.dwEvent & MEVT_F_LONG))
        return sizeof event;
    // Long data is padded to whole DWORDs, so 5 bytes take up 8. The padded size is compared with
    // what is left, which avoids a sum that could overflow.
    const DWORD padded = (MEVT_EVENTPARM(event.dwEvent) + 3) & ~3u;
    return padded <= recorded - offset - sizeof event ? DWORD(sizeof event) + padded : 0;
}

// Plays the event at the stream's offset; `size` must be EventSize's nonzero answer for it, which
// shows that the data lies within the header. Event types not handled here only take up time.
void PlayEvent(MidiStream& stream, MIDIHDR& header, DWORD size) {
    MIDIEVENT event;
    std::memcpy(&event, header.lpData + stream.offset, sizeof event);
    const DWORD parameter = MEVT_EVENTPARM(event.dwEvent);
    // The callback flag shares the type's byte and would spoil the comparisons below.
    const BYTE type = MEVT_EVENTTYPE(event.dwEvent) & ~BYTE(MEVT_F_CALLBACK >> 24);
    if (type == MEVT_SHORTMSG)
        SendShort(stream, parameter);
    else if (type == MEVT_TEMPO && parameter != 0)
        stream.tempo = parameter;
    else if (type == MEVT_LONGMSG)
        SendLong(stream, reinterpret_cast<const BYTE*>(header.lpData) + stream.offset + 12,
                 parameter);
    if (event.dwEvent & MEVT_F_CALLBACK)
        Notify(stream, MOM_POSITIONCB, &header, stream.offset);
    stream.offset += size;
    stream.timed = false;
    // The next delta counts from the exact due time, not from the whole frame at which the event
    // played, so rounding does not build up.
    stream.last = stream.due;
}

// Plays every event due by now; returns how many frames may be rendered before the next.
DWORD PlayDue(MidiStream& stream, DWORD most) {
    while (!stream.paused && !stream.queue.empty()) {
        MIDIHDR& header = *stream.queue.front();
        const DWORD size = EventSize(header, stream.offset);
        // The header is used up, or its next event is cut short; either way it is finished and the
        // next one follows.
        if (size == 0) {
            FinishFront(stream);
            continue;
        }
        // Timed once, with the tempo and division of that moment; a later change applies from the
        // next event on. The position is the lower bound, so a late event plays at once.
        if (!stream.timed) {
            DWORD delta;
            std::memcpy(&delta, header.lpData + stream.offset, 4);
            stream.due =
                std::max(stream.last + delta * FramesPerTick(stream), double(stream.position));
            stream.timed = true;
        }
        const double wait = stream.due - double(stream.position);
        // Rounded up so that the event is due when the frames are done: 0.3 of a frame gives 1.
        // The result is never 0 for a nonzero `most`, so the render loops always advance.
        if (wait > 0)
            return DWORD(std::min(double(most), std::ceil(wait)));
        PlayEvent(stream, header, size);
    }
    return most;
}

void Synthesize(MidiStream& stream, DWORD frames, short* samples) {
    // The synth must still run when nobody wants the samples, or its voices would not advance.
    if (!samples) {
        stream.scratch.resize(size_t(frames) * 2);
        samples = stream.scratch.data();
    }
    fluid_synth_write_s16(stream.synth, int(frames), samples, 0, 2, samples, 1, 2);
    // A paused stream still sounds, for ringing notes and short messages, but its clock stands
    // still.
    if (!stream.paused)
        stream.position += frames;
}

void SDLCALL Fill(void* user, Uint8* bytes, int length) {
    auto& stream = *static_cast<MidiStream*>(user);
    std::lock_guard guard(stream.lock);
    auto* samples = reinterpret_cast<short*>(bytes);
    // A frame is two 16-bit samples, 4 bytes. The buffer is rendered in stretches that end where
    // an event falls due, so events do not wait for the next period.
    for (DWORD frames = DWORD(length) / 4; frames;) {
        const DWORD n = PlayDue(stream, frames);
        Synthesize(stream, n, samples);
        samples += size_t(n) * 2;
        frames -= n;
    }
}

void QuietLog(int, const char*, void*) {}

// On failure, whatever was made stays in the stream for its destructor to free.
bool MakeSynth(MidiStream& stream) {
    static std::once_flag quiet;
    // FluidSynth's log functions are global to the process, so setting them once is enough. Errors
    // keep their default output.
    std::call_once(quiet, [] {
        for (int level : {FLUID_WARN, FLUID_INFO, FLUID_DBG})
            fluid_set_log_function(level, QuietLog, nullptr);
    });
    host::SettleSessionBus();
    stream.settings = new_fluid_settings();
    if (!stream.settings)
        return false;
    fluid_settings_setnum(stream.settings, "synth.sample-rate", kHostMidiRate);
    fluid_settings_setint(stream.settings, "synth.reverb.active", 0);
    fluid_settings_setint(stream.settings, "synth.chorus.active", 0);
    stream.synth = new_fluid_synth(stream.settings);
    return stream.synth && fluid_synth_sfload(stream.synth, kSoundFont, 1) != FLUID_FAILED;
}

MMRESULT OpenSdlDevice(MidiStream& stream) {
    if (!host::StartAudio())
        return MMSYSERR_NODRIVER;
    const WAVEFORMATEX format = {WAVE_FORMAT_PCM, 2, kHostMidiRate, kHostMidiRate * 4, 4, 16, 0};
    stream.sdl = host::OpenSdlOutput(format, nullptr, Fill, &stream);
    return stream.sdl ? MMSYSERR_NOERROR : MMSYSERR_ALLOCATED;
}

// Under the stream lock. Headers not yet played come back as done too, each with its MOM_DONE, and
// later deltas count from the current position.
void StopLocked(MidiStream& stream) {
    while (!stream.queue.empty())
        FinishFront(stream);
    stream.last = double(stream.position);
    fluid_synth_all_notes_off(stream.synth, -1);
}

} // namespace

MMRESULT midiStreamOpen(LPHMIDISTRM result, UINT* deviceId, DWORD deviceCount, DWORD_PTR callback,
                        DWORD_PTR instance, DWORD flags) {
    const DWORD callbackType = flags & CALLBACK_TYPEMASK;
    if (callbackType != CALLBACK_NULL && callbackType != CALLBACK_FUNCTION)
        return MMSYSERR_NOTSUPPORTED;
    if (!result || !deviceId || deviceCount != 1)
        return MMSYSERR_INVALPARAM;
    if (*deviceId != MIDI_MAPPER && *deviceId != 0)
        return MMSYSERR_BADDEVICEID;
    auto stream = std::make_shared<MidiStream>();
    if (!MakeSynth(*stream))
        return MMSYSERR_NODRIVER;
    if (callbackType == CALLBACK_FUNCTION)
        stream->callback = reinterpret_cast<MIDICALLBACK>(callback);
    stream->instance = instance;
    // Rendering by hand opens no SDL device; time then passes only in HostRenderMidiStream.
    if (!renderByHand.load()) {
        if (const MMRESULT opened = OpenSdlDevice(*stream); opened != MMSYSERR_NOERROR)
            return opened;
    }
    stream->handle = Streams().Add<HMIDISTRM>(stream);
    if (stream->callback) {
        // The thread is stored before MOM_OPEN is queued, so a callback that closes the stream
        // from that notice finds it in EndNoticeThread.
        stream->notifier = std::thread(RunNotifier, stream);
        std::lock_guard guard(stream->lock);
        Notify(*stream, MOM_OPEN, nullptr);
    }
    // Starts SDL's pulling, not the stream: `paused` stays true until midiStreamRestart, though
    // short messages can already be heard.
    if (stream->sdl)
        SDL_PauseAudioDevice(stream->sdl, 0);
    *result = stream->handle;
    return MMSYSERR_NOERROR;
}

MMRESULT midiStreamClose(HMIDISTRM handle) {
    const auto stream = Find(handle);
    // Two closes may both get past Find, so Remove's answer counts as well.
    if (!stream || !Streams().Remove(handle))
        return MMSYSERR_INVALHANDLE;
    if (stream->sdl)
        SDL_CloseAudioDevice(stream->sdl); // waits for a running Fill: never under the lock
    {
        std::lock_guard guard(stream->lock);
        // The order reaches the callback: MOM_DONE for each remaining header, then MOM_CLOSE, then
        // the end of the thread.
        StopLocked(*stream);
        Notify(*stream, MOM_CLOSE, nullptr);
        stream->ending = true;
        stream->noticeReady.notify_one();
    }
    // Outside the lock, which the notifier needs to deliver what is left.
    host::EndNoticeThread(stream->notifier);
    return MMSYSERR_NOERROR;
}

MMRESULT midiStreamProperty(HMIDISTRM handle, LPBYTE property, DWORD flags) {
    return WithLockedStream(handle, [&](MidiStream& stream) {
        const DWORD which = flags & (MIDIPROP_TIMEDIV | MIDIPROP_TEMPO);
        const DWORD how = flags & (MIDIPROP_SET | MIDIPROP_GET);
        if (!property || (which != MIDIPROP_TIMEDIV && which != MIDIPROP_TEMPO) ||
            (how != MIDIPROP_SET && how != MIDIPROP_GET))
            return MMSYSERR_INVALPARAM;
        DWORD word[2]; // size, value: both structures have that shape
        std::memcpy(word, property, sizeof word);
        if (word[0] < sizeof word)
            return MMSYSERR_INVALPARAM;
        DWORD& field = which == MIDIPROP_TIMEDIV ? stream.division : stream.tempo;
        if (how == MIDIPROP_GET) {
            std::memcpy(property + 4, &field, 4);
            return MMSYSERR_NOERROR;
        }
        // For an SMPTE division the ticks per frame must not be zero, so 0xE700 is refused and
        // 0xE728 taken. Otherwise the whole value must not be zero, as FramesPerTick divides by
        // the division.
        const bool smpte = which == MIDIPROP_TIMEDIV && (word[1] & 0x8000);
        if ((word[1] & (smpte ? 0xFF : 0xFFFFFF)) == 0 || word[1] > 0xFFFFFF)
            return MMSYSERR_INVALPARAM;
        field = word[1];
        return MMSYSERR_NOERROR;
    });
}

MMRESULT midiStreamOut(HMIDISTRM handle, LPMIDIHDR header, UINT size) {
    return WithLockedStream(handle, [&](MidiStream& stream) {
        if (!header || size < sizeof(MIDIHDR) || !header->lpData)
            return MMSYSERR_INVALPARAM;
        const DWORD flags = host::HeaderFlags(header);
        if (!(flags & MHDR_PREPARED))
            return MIDIERR_UNPREPARED;
        // Keeps a header from entering the queue twice.
        if (flags & MHDR_INQUEUE)
            return MIDIERR_STILLPLAYING;
        host::SetHeaderFlags(header, MHDR_INQUEUE | MHDR_ISSTRM, MHDR_DONE);
        // After a gap the new header's first delta counts from now: with the last event at frame
        // 3000 and the position at 5000, it counts from 5000.
        if (stream.queue.empty())
            stream.last = std::max(stream.last, double(stream.position));
        stream.queue.push_back(header);
        return MMSYSERR_NOERROR;
    });
}

// Holds the events and the clock; notes already sounding are not cut off.
MMRESULT midiStreamPause(HMIDISTRM handle) {
    return WithLockedStream(handle, [](MidiStream& stream) {
        stream.paused = true;
        return MMSYSERR_NOERROR;
    });
}

MMRESULT midiStreamRestart(HMIDISTRM handle) {
    return WithLockedStream(handle, [](MidiStream& stream) {
        stream.paused = false;
        return MMSYSERR_NOERROR;
    });
}

MMRESULT midiStreamStop(HMIDISTRM handle) {
    return WithLockedStream(handle, [](MidiStream& stream) {
        // Leaves `paused`, the tempo and the division as they are.
        StopLocked(stream);
        return MMSYSERR_NOERROR;
    });
}

MMRESULT midiOutShortMsg(HMIDIOUT handle, DWORD message) {
    return WithLockedStream(handle, [&](MidiStream& stream) {
        // Played at once, ahead of queued events and even while the stream is paused.
        SendShort(stream, message);
        return MMSYSERR_NOERROR;
    });
}

MMRESULT midiOutPrepareHeader(HMIDIOUT handle, LPMIDIHDR header, UINT size) {
    return WithLockedStream(
        handle, [&](MidiStream&) { return host::PrepareHeader(header, size, MHDR_PREPARED); });
}

MMRESULT midiOutUnprepareHeader(HMIDIOUT handle, LPMIDIHDR header, UINT size) {
    return WithLockedStream(handle, [&](MidiStream&) {
        return host::UnprepareHeader(header, size, MHDR_PREPARED, MHDR_INQUEUE,
                                     MIDIERR_STILLPLAYING);
    });
}

void HostRenderMidiStreamsByHand(bool byHand) {
    renderByHand.store(byHand);
}

// Must not be called from the stream's own callback: it waits for callbacks to finish, and that
// one would be waiting for itself.
MMRESULT HostRenderMidiStream(HMIDISTRM handle, DWORD frames, short* samples) {
    const auto stream = Find(handle);
    if (!stream)
        return MMSYSERR_INVALHANDLE;
    std::unique_lock guard(stream->lock);
    while (frames) {
        DWORD n = PlayDue(*stream, frames);
        // What the callbacks queue may fall due before these frames.
        while (!stream->notices.empty() || stream->calling) {
            // Waiting releases the lock, which the notifier needs to deliver the notices.
            stream->idle.wait(guard, [&] {
                return stream->ending || (stream->notices.empty() && !stream->calling);
            });
            // Asked again because a callback may have queued an event that falls due sooner.
            // Playing it can raise new notices, hence the loop.
            n = PlayDue(*stream, frames);
        }
        Synthesize(*stream, n, samples);
        if (samples)
            samples += size_t(n) * 2;
        frames -= n;
    }
    return MMSYSERR_NOERROR;
}

UINT HostTakeMidiMessages(HMIDISTRM handle, DWORD* messages, UINT capacity) {
    const auto stream = Find(handle);
    if (!stream)
        return 0;
    std::lock_guard guard(stream->lock);
    // The full count is answered even when fewer fit, and the whole log is cleared: with 5 logged
    // and room for 3, 3 are copied, 5 is returned and none remain. A null `messages` just counts
    // and clears.
    const UINT count = UINT(stream->messages.size());
    if (messages)
        std::copy_n(stream->messages.begin(), std::min(count, capacity), messages);
    stream->messages.clear();
    return count;
}
