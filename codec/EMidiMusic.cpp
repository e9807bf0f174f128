/*
 * Turns a Standard MIDI file into MIDI stream records and plays them through a Windows MIDI
 * stream. Loading reads the tracks into memory, merges them by delta time, collects the events of
 * one tick in a pending list and flushes that list into buffers. Play sends the first buffer, and
 * each done callback sends the next until the music ends or goes back to the loop point. Channel
 * volumes travel as do-nothing callback events, so the master volume can scale them during
 * playback. One lock guards the state shared with the callback thread; waiting for the end and
 * closing the stream happen outside it.
 */
#include "codec/EMidiMusic.h"

#include "runtime/DebugTrace.h"
#include "runtime/QORFileObject.h"
#include "runtime/QORHeap.h"
#include "runtime/QORSyncObject.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

const char* const kMidiLoadFailed = "MIDI ファイルの読み込みに失敗しました。";
const char* const kMidiNoData = "MIDI データがありません。";
const char* const kMidiNotPlaying = "MIDI ストリームは再生されていません。";
const char* const kMidiCannotOpen = "MIDI ストリームデバイスを開けませんでした。";
const char* const kMidiPrepareFailed = "midiOutPrepareHeader 関数が失敗しました。";
const char* const kMidiOutputFailed = "MIDI ストリームの出力に失敗しました。";
const char* const kMidiChannelVolumeFailed = "チャネルボリュームの設定に失敗しました。";

namespace {

constexpr unsigned kChannels = 16;
constexpr int kDefaultChannelVolume = 100;
constexpr DWORD kVolumeEvent = 0x42000000;   // MEVT_NOP | MEVT_F_CALLBACK
constexpr DWORD kTempoEvent = 0x41000000;    // MEVT_TEMPO | MEVT_F_CALLBACK
constexpr DWORD kLongLengthLimit = 0xFFFFFF; // what the event word's length field holds
// Short messages keep the status in the low byte, then the controller, then the value. Adding a
// channel number fills in the low nibble: for channel 3 this gives 0x7BB3, controller 0x7B with
// value 0.
constexpr DWORD kAllNotesOff = 0x7BB0;
constexpr DWORD kChannelVolume = 0x07B0;

QORRESULT Message(const char* text) {
    return QORMessageResult(text);
}

DWORD ReadBigEndian(const BYTE* bytes, unsigned count) {
    DWORD value = 0;
    for (unsigned i = 0; i < count; ++i)
        value = value << 8 | bytes[i];
    return value;
}

// The data of one track being read; `position` is null once the track has ended.
struct MidiTrack {
    const BYTE* position = nullptr;
    const BYTE* end = nullptr;
    DWORD remaining = 0;
    BYTE running = 0;

    // Fails at the end of the track without moving, so a cut file ends its track instead of being
    // read past its data.
    bool Byte(BYTE& value) {
        if (position >= end)
            return false;
        value = *position++;
        return true;
    }
    // At most 4 bytes, most significant first; a longer one is as damaged as a cut one.
    bool Quantity(DWORD& value) {
        value = 0;
        for (int i = 0; i < 4; ++i) {
            BYTE b;
            if (!Byte(b))
                return false;
            // Each byte adds seven bits and its high bit says another follows: 0x81 0x48 gives 1 *
            // 128 + 72 = 200.
            value = value << 7 | (b & 0x7F);
            if (!(b & 0x80))
                return true;
        }
        return false;
    }
    bool Skip(DWORD count) {
        // Compares with what is left instead of adding first, so a huge length from the file
        // cannot push the pointer past the end.
        if (DWORD(end - position) < count)
            return false;
        position += count;
        return true;
    }
};

// An event of the current tick waiting for the flush. Long events point into the track's own
// buffer, so that buffer must live until they have been copied out.
struct PendingEvent {
    DWORD event;
    const BYTE* data; // long events: the bytes after the leading F0, if any
    DWORD length;     // long events: the event's length field
    bool leadingF0;
};

bool IsLong(const PendingEvent& e) {
    return (e.event & MEVT_F_LONG) != 0;
}
bool IsShort(const PendingEvent& e) {
    return MEVT_EVENTTYPE(e.event) == MEVT_SHORTMSG;
}
// Matches F0 7E xx 09 01 F7 with any third byte. The length of 6 counts the F0, which is not in
// data, so data holds five bytes.
bool IsSystemOn(const PendingEvent& e) {
    static constexpr BYTE kTail[] = {0x09, 0x01, 0xF7};
    return IsLong(e) && e.leadingF0 && e.length == 6 && e.data[0] == 0x7E &&
           std::memcmp(e.data + 2, kTail, 3) == 0;
}
bool IsProgramOrBank(const PendingEvent& e) {
    const DWORD status = e.event & 0xF0;
    const DWORD controller = (e.event >> 8) & 0xFF;
    return IsShort(e) &&
           (status == 0xC0 || (status == 0xB0 && (controller == 0x00 || controller == 0x20)));
}

} // namespace

// What one load needs and then drops. It owns the track bytes that tracks and pending point into;
// ended counts the tracks whose position is null, and the merge runs until it equals the number of
// tracks.
struct MidiLoadState {
    std::vector<std::unique_ptr<EStreamBuffer>> trackData;
    std::vector<MidiTrack> tracks;
    std::vector<PendingEvent> pending;
    std::unique_ptr<EStreamBuffer> output;
    unsigned ended = 0;
};

EMidiMusic::EMidiMusic() {
    endEvent_.CreateManualReset(true);
}

EMidiMusic::~EMidiMusic() {
    // Must come before the event is closed: stopping waits on that event, and the callback sets
    // it.
    Delete();
    endEvent_.Close();
}

QORRESULT EMidiMusic::LoadMidiFile(QORFileObject* file) {
    // Stops playback and closes the stream first, so no buffer is with the device when the old
    // music is freed.
    Delete();
    // While loading, loop_ only records that a loop marker was met; Play later overwrites it with
    // the caller's choice. Without a marker, loopBuffer_ stays 0 and repeats start at the
    // beginning.
    loop_ = 0;
    loopBuffer_ = 0;
    MidiLoadState state;
    const QORRESULT result = file ? ReadFile(file, state) : Message(kMidiLoadFailed);
    if (result != QOR_SUCCESS) {
        QORScopedLock guard(lock_);
        // A failure can come after some buffers were already appended, so they go too, and Play
        // then reports that there is no data.
        buffers_.DeleteAll();
    }
    return result;
}

// The header and the tracks' data; then the merge.
QORRESULT EMidiMusic::ReadFile(QORFileObject* file, MidiLoadState& state) {
    BYTE bytes[8];
    unsigned got = file->Read(bytes, 4);
    if (got == 4 && std::memcmp(bytes, "MThd", 4) != 0) {
        // With the four bytes already read, this moves on to offset 128 from where reading began,
        // so a file with a 128-byte prefix still loads.
        file->Seek(124, QOR_SEEK_CURRENT);
        got = file->Read(bytes, 4);
    }
    if (got != 4 || std::memcmp(bytes, "MThd", 4) != 0) {
        DebugTrace("%s\n", kMidiLoadFailed);
        return Message(kMidiLoadFailed);
    }
    if (file->Read(bytes, 4) != 4 || ReadBigEndian(bytes, 4) != 6 || file->Read(bytes, 6) != 6)
        return Message(kMidiLoadFailed);
    // The six bytes are format, track count and time division, two each. Format 0 has a single
    // track, so its count field is ignored.
    const unsigned count = bytes[1] == 0 ? 1 : ReadBigEndian(bytes + 2, 2);
    timeDivision_ = ReadBigEndian(bytes + 4, 2);
    for (unsigned i = 0; i < count; ++i) {
        if (file->Read(bytes, 8) != 8 || std::memcmp(bytes, "MTrk", 4) != 0)
            return Message(kMidiLoadFailed);
        const DWORD length = ReadBigEndian(bytes + 4, 4);
        // Never more than the file still holds.
        const unsigned size = file->GetLength();
        const unsigned at = file->GetPosition();
        // The first test keeps size - at from wrapping below zero in the second.
        if (at > size || length > size - at)
            return Message(kMidiLoadFailed);
        auto data = std::make_unique<EStreamBuffer>();
        unsigned char* room = length ? data->PutBuffer(length) : nullptr;
        if (length && (!room || file->Read(room, length) != length))
            return Message(kMidiLoadFailed);
        data->Flush(length);
        MidiTrack track;
        track.position = data->GetBuffer().pointer;
        track.end = track.position + length;
        // Reads the delta before the first event, so remaining holds the ticks to the next event
        // before the merge starts. A track too short for that, an empty one included, counts as
        // ended at once.
        if (!track.Quantity(track.remaining))
            track.position = nullptr;
        state.ended += track.position ? 0 : 1;
        state.trackData.push_back(std::move(data));
        state.tracks.push_back(track);
    }
    return MergeTracks(state) ? QOR_SUCCESS : Message(kMidiLoadFailed);
}

// Repeatedly picks the live track with the fewest ticks left and reads its events up to its next
// wait. Tracks due at the same tick join one pending batch, because nothing is flushed while
// smallest is 0; on a tie the lower track goes first.
bool EMidiMusic::MergeTracks(MidiLoadState& state) {
    state.output = std::make_unique<EStreamBuffer>();
    DWORD gap = 0;
    while (state.ended < state.tracks.size()) {
        unsigned chosen = 0;
        DWORD smallest = 0xFFFFFFFF;
        bool found = false;
        for (unsigned i = 0; i < state.tracks.size(); ++i) {
            const MidiTrack& track = state.tracks[i];
            if (track.position && (!found || track.remaining < smallest)) {
                chosen = i;
                smallest = track.remaining;
                found = true;
            }
        }
        if (smallest != 0) {
            for (MidiTrack& track : state.tracks)
                track.remaining -= track.position ? smallest : 0;
            // Pending events take the gap built up before them, and a new gap starts. With none
            // pending, time adds up: a note, 96 ticks, a text event, 48 ticks, a note puts 144 on
            // the second note.
            gap = FlushPendingEvents(state, gap) ? smallest : gap + smallest;
        }
        if (!ReadTrackEvents(state, chosen))
            return false;
    }
    // The time from the last event to the end of the track stays in the music as an event
    // that does nothing, so that a loop comes round at the end of the track.
    if (!FlushPendingEvents(state, gap) && gap != 0) {
        const DWORD record[3] = {gap, 0, DWORD(MEVT_NOP) << 24};
        if (unsigned char* room = state.output->PutBuffer(sizeof record)) {
            std::memcpy(room, record, sizeof record);
            state.output->Flush(sizeof record);
        }
    }
    return AppendOutput(state);
}

// Cuts the output here so that the loop point falls on a buffer boundary, since playback can only
// go back to whole buffers. Pending events of this tick are not yet in the output, so they land in
// the loop buffer. Later markers are ignored.
void EMidiMusic::MarkLoopPoint(MidiLoadState& state) {
    if (loop_)
        return;
    if (state.output->GetLength() != 0)
        AppendOutput(state);
    loop_ = 1;
    loopBuffer_ = buffers_.GetCount();
}

namespace {

enum class TrackStep { Next, Ended, Failed };

// One system-exclusive event, a loop marker when it carries nothing.
TrackStep ReadExclusive(MidiTrack& track, BYTE status, std::vector<PendingEvent>& pending,
                        bool& loopMarker) {
    DWORD length;
    if (!track.Quantity(length))
        return TrackStep::Ended;
    // Taken as the marker: an exclusive event with no data, or with only the closing F7.
    if (length == 0 || (length == 1 && track.position < track.end && *track.position == 0xF7)) {
        loopMarker = true;
        return track.Skip(length) ? TrackStep::Next : TrackStep::Ended;
    }
    const BYTE* data = track.position;
    if (!track.Skip(length))
        return TrackStep::Ended;
    // The file's length leaves out a leading F0 but the stream needs it, so it is counted here and
    // written by the flush. An event too long for the length field is dropped, and reading goes on
    // behind it.
    const DWORD recorded = status == 0xF0 ? length + 1 : length;
    if (recorded < kLongLengthLimit)
        pending.push_back({MEVT_F_LONG | recorded, data, recorded, status == 0xF0});
    return TrackStep::Next;
}

// Keeps tempo changes and skips other meta events by their length. Type 0x2F, the end of track,
// ends the track just as damaged data does.
TrackStep ReadMeta(MidiTrack& track, std::vector<PendingEvent>& pending) {
    BYTE type;
    if (!track.Byte(type) || type == 0x2F)
        return TrackStep::Ended;
    DWORD length;
    if (!track.Quantity(length))
        return TrackStep::Ended;
    const BYTE* data = track.position;
    if (!track.Skip(length))
        return TrackStep::Ended;
    // The three bytes are microseconds per quarter note and fit the event word unchanged: 07 A1 20
    // is 500000 and gives 0x4107A120.
    if (type == 0x51 && length == 3)
        pending.push_back({kTempoEvent | ReadBigEndian(data, 3), nullptr, 0, false});
    return TrackStep::Next;
}

TrackStep ReadChannel(MidiTrack& track, BYTE first, std::vector<PendingEvent>& pending) {
    BYTE status = first;
    BYTE data1;
    // A data byte in the status position means running status: the last channel status applies
    // again, and this byte is already the first data byte.
    if (first < 0x80) {
        status = track.running;
        data1 = first;
    } else {
        track.running = first;
        if (!track.Byte(data1))
            return TrackStep::Ended;
    }
    BYTE data2 = 0;
    const BYTE kind = status & 0xF0;
    // Program change (C0) and channel pressure (D0) have one data byte, the other kinds two.
    if (kind != 0xC0 && kind != 0xD0 && !track.Byte(data2))
        return TrackStep::Ended;
    const DWORD word = status | DWORD(data1) << 8 | DWORD(data2) << 16;
    const bool volume = kind == 0xB0 && data1 == 0x07;
    // A volume change goes in as a no-operation that calls back, so the device does not get the
    // unscaled value. B3 07 50 becomes 0x425007B3, which OnPosition takes apart again.
    pending.push_back({volume ? kVolumeEvent | word : word, nullptr, 0, false});
    return TrackStep::Next;
}

TrackStep ReadEvent(MidiTrack& track, std::vector<PendingEvent>& pending, bool& loopMarker) {
    BYTE first;
    if (!track.Byte(first))
        return TrackStep::Ended;
    if (first <= 0xEF)
        return ReadChannel(track, first, pending);
    if (first == 0xF0 || first == 0xF7)
        return ReadExclusive(track, first, pending, loopMarker);
    if (first == 0xFF)
        return ReadMeta(track, pending);
    pending.push_back({first, nullptr, 0, false});
    return TrackStep::Next;
}

} // namespace

// The events of one track up to its next non-zero delta time.
bool EMidiMusic::ReadTrackEvents(MidiLoadState& state, unsigned index) {
    MidiTrack& track = state.tracks[index];
    for (;;) {
        bool loopMarker = false;
        TrackStep step = ReadEvent(track, state.pending, loopMarker);
        if (loopMarker)
            MarkLoopPoint(state);
        DWORD delta = 0;
        if (step == TrackStep::Next && !track.Quantity(delta))
            step = TrackStep::Ended;
        if (step == TrackStep::Ended) {
            track.position = nullptr;
            ++state.ended;
            return true;
        }
        if (delta != 0) {
            track.remaining = delta;
            return true;
        }
    }
}

// Hands the filled buffer to buffers_, which owns it from then on, and starts a fresh one.
// Ownership is released only after Add has succeeded; an empty buffer is not added, so none
// without events is played.
bool EMidiMusic::AppendOutput(MidiLoadState& state) {
    if (state.output->GetLength() == 0)
        return true;
    if (buffers_.Add(state.output.get()) < 0)
        return false;
    state.output.release();
    state.output = std::make_unique<EStreamBuffer>();
    return true;
}

bool EMidiMusic::FlushPendingEvents(MidiLoadState& state, DWORD delta) {
    using Pass = bool (*)(const PendingEvent&);
    // The order within one tick: System On first, since it resets the synthesizer and would undo
    // what came before; then programs and banks, so that notes sound with the right instrument;
    // then other messages; last tempo and volume. Within a pass the order of reading is kept.
    static constexpr Pass kPasses[] = {
        IsSystemOn, IsProgramOrBank, [](const PendingEvent& e) { return IsShort(e) || IsLong(e); },
        [](const PendingEvent&) { return true; }};
    const bool any = !state.pending.empty();
    std::vector<bool> moved(state.pending.size(), false);
    for (Pass pass : kPasses) {
        for (size_t i = 0; i < state.pending.size(); ++i) {
            const PendingEvent& e = state.pending[i];
            if (moved[i] || !pass(e))
                continue;
            moved[i] = true;
            // Stream records are DWORD aligned, so long data is padded with zeros: 6 bytes take 8,
            // making a record of 20. The event's own length field stays 6.
            const DWORD padded = IsLong(e) ? (e.length + 3) & ~3u : 0;
            EStreamBuffer& out = *state.output;
            // Cuts before an event that would overflow the buffer. The test for an empty buffer
            // lets a single oversized event through into one of its own.
            if (out.GetLength() != 0 && out.GetLength() + 12 + padded > kMidiBufferLimit)
                AppendOutput(state);
            const DWORD record[3] = {delta, 0, e.event};
            // Only the first event of the batch carries the wait; the rest follow at the same tick
            // with delta 0.
            delta = 0;
            unsigned char* room = state.output->PutBuffer(12 + padded);
            if (!room)
                continue;
            std::memcpy(room, record, 12);
            std::memset(room + 12, 0, padded);
            if (IsLong(e) && e.leadingF0)
                room[12] = 0xF0;
            // The length counts the F0 already written, so one byte less is copied from the track.
            if (IsLong(e))
                std::memcpy(room + 12 + (e.leadingF0 ? 1 : 0), e.data, e.length - e.leadingF0);
            state.output->Flush(12 + padded);
            if (state.output->GetLength() >= kMidiBufferCut)
                AppendOutput(state);
        }
    }
    state.pending.clear();
    return any;
}

// Opens the stream once and keeps it for later plays. The callback gets this object's address, so
// the stream must be closed before the object goes away, which the destructor does through Delete.
QORRESULT EMidiMusic::OpenStream() {
    QORScopedLock guard(lock_);
    if (stream_)
        return QOR_SUCCESS;
    device_ = MIDI_MAPPER;
    if (midiStreamOpen(&stream_, &device_, 1, reinterpret_cast<DWORD_PTR>(&StreamCallback),
                       reinterpret_cast<DWORD_PTR>(this), CALLBACK_FUNCTION) != MMSYSERR_NOERROR) {
        stream_ = nullptr;
        return Message(kMidiCannotOpen);
    }
    // A MIDI stream opens paused, so it is started here.
    midiStreamRestart(stream_);
    return QOR_SUCCESS;
}

// The single header_ is reused for each buffer, so the previous one must have come back and been
// unprepared first. Call with the lock held.
MMRESULT EMidiMusic::PrepareCurrent() {
    std::memset(&header_, 0, sizeof header_);
    const EStreamBuffer::EView data = buffers_.GetAt(current_)->GetBuffer();
    header_.lpData = reinterpret_cast<LPSTR>(data.pointer);
    header_.dwBufferLength = header_.dwBytesRecorded = data.length;
    return midiOutPrepareHeader(reinterpret_cast<HMIDIOUT>(stream_), &header_, sizeof header_);
}

QORRESULT EMidiMusic::Play(int loop) {
    if (buffers_.GetCount() == 0)
        return Message(kMidiNoData);
    // A stream left from an earlier play is reused once its buffer has come back. Both calls stand
    // before the lock is taken, because Stop waits for a callback that needs it.
    if (stream_)
        Stop();
    else if (const QORRESULT opened = OpenStream(); opened != QOR_SUCCESS)
        return opened;
    midiStreamPause(stream_);
    QORScopedLock guard(lock_);
    std::fill(std::begin(channelVolume_), std::end(channelVolume_), kDefaultChannelVolume);
    // No scaled volume is negative, so -1 makes the first volume of each channel go out.
    std::fill(std::begin(sentVolume_), std::end(sentVolume_), -1);
    MIDIPROPTIMEDIV division{sizeof division, timeDivision_};
    midiStreamProperty(stream_, reinterpret_cast<LPBYTE>(&division),
                       MIDIPROP_SET | MIDIPROP_TIMEDIV);
    MIDIPROPTEMPO tempo{sizeof tempo, 0};
    midiStreamProperty(stream_, reinterpret_cast<LPBYTE>(&tempo), MIDIPROP_GET | MIDIPROP_TEMPO);
    tempo_ = tempo.dwTempo;
    current_ = 0;
    if (PrepareCurrent() != MMSYSERR_NOERROR)
        return Message(kMidiPrepareFailed);
    loop_ = loop;
    midiStreamRestart(stream_);
    if (midiStreamOut(stream_, &header_, sizeof header_) != MMSYSERR_NOERROR)
        return Message(kMidiOutputFailed);
    // The buffer is already out, but its done callback needs the lock held here, so it cannot run
    // before the event is reset and playing_ is set. A start that fails earlier leaves the event
    // as it was.
    endEvent_.Reset();
    paused_ = 0;
    playing_ = 1;
    return QOR_SUCCESS;
}

QORRESULT EMidiMusic::Stop() {
    {
        QORScopedLock guard(lock_);
        if (!stream_ || !playing_)
            return QOR_SUCCESS;
        // Cleared before the stream is stopped, so that the returning buffer makes OnBufferDone
        // set the end event instead of sending the next one.
        playing_ = 0;
        midiStreamStop(stream_);
        for (DWORD channel = 0; channel < kChannels; ++channel)
            midiOutShortMsg(reinterpret_cast<HMIDIOUT>(stream_), kAllNotesOff + channel);
    }
    // Unlocked: the callback that sets the end event takes the lock.
    WaitForEnd(INFINITE);
    return QOR_SUCCESS;
}

QORRESULT EMidiMusic::Pause() {
    QORScopedLock guard(lock_);
    if (!playing_ || !stream_)
        return Message(kMidiNotPlaying);
    if (!paused_) {
        midiStreamPause(stream_);
        paused_ = 1;
    }
    return QOR_SUCCESS;
}

QORRESULT EMidiMusic::Restart() {
    QORScopedLock guard(lock_);
    if (!playing_ || !stream_)
        return Message(kMidiNotPlaying);
    if (paused_) {
        midiStreamRestart(stream_);
        paused_ = 0;
    }
    return QOR_SUCCESS;
}

QORRESULT EMidiMusic::SetVolume(DWORD volume) {
    QORScopedLock guard(lock_);
    // Kept even without a stream: OnPosition scales later volume events of the music by it.
    masterVolume_ = std::min<DWORD>(volume, 0xFFFF);
    if (stream_) {
        for (DWORD channel = 0; channel < kChannels; ++channel)
            SetChannelVolume(channel, volume);
    }
    return QOR_SUCCESS;
}

// Here volume is the master scale, not the channel's own volume, which comes from the music. The
// lock is taken again under SetVolume and OnPosition, so it has to allow nested entry by one
// thread.
QORRESULT EMidiMusic::SetChannelVolume(DWORD channel, DWORD volume) {
    QORScopedLock guard(lock_);
    if (!stream_)
        return QOR_SUCCESS;
    const unsigned c = channel & 15;
    // Scales by 0xFFFF as full volume: a channel at 100 gives 100 for 0xFFFF and 50 for 0x8000.
    // The largest product, 0xFFFF * 127, fits a DWORD.
    const int value = int(std::min<DWORD>(volume, 0xFFFF) * DWORD(channelVolume_[c]) / 0xFFFF);
    // Skips a value the channel already has, so repeated callbacks within one tick send nothing
    // twice.
    if (value != sentVolume_[c]) {
        sentVolume_[c] = value;
        if (midiOutShortMsg(reinterpret_cast<HMIDIOUT>(stream_),
                            DWORD(value) << 16 | kChannelVolume | c) != MMSYSERR_NOERROR)
            return Message(kMidiChannelVolumeFailed);
    }
    return QOR_SUCCESS;
}

QORRESULT EMidiMusic::CloseStream() {
    Stop();
    HMIDISTRM stream;
    {
        QORScopedLock guard(lock_);
        stream = stream_;
        stream_ = nullptr;
    }
    // Unlocked: closing waits for the callback thread, which may be waiting for the lock.
    if (stream)
        midiStreamClose(stream);
    return QOR_SUCCESS;
}

void EMidiMusic::Delete() {
    CloseStream();
    QORScopedLock guard(lock_);
    buffers_.DeleteAll();
}

int EMidiMusic::WaitForEnd(unsigned milliseconds) {
    return endEvent_.Wait(milliseconds);
}

void EMidiMusic::StreamCallback(HMIDIOUT handle, UINT message, DWORD_PTR instance, DWORD_PTR param1,
                                DWORD_PTR) {
    reinterpret_cast<EMidiMusic*>(instance)->OnStreamMessage(handle, message,
                                                             reinterpret_cast<MIDIHDR*>(param1));
}

// The parameter is taken as a header only for these messages; others, such as open and close, are
// ignored.
void EMidiMusic::OnStreamMessage(HMIDIOUT handle, UINT message, MIDIHDR* header) {
    if (message == MOM_DONE || message == MM_STREAM_DONE)
        OnBufferDone(handle, header);
    else if (message == MOM_POSITIONCB)
        OnPosition(header);
}

void EMidiMusic::OnBufferDone(HMIDIOUT handle, MIDIHDR* header) {
    QORScopedLock guard(lock_);
    midiOutUnprepareHeader(handle, header, sizeof(MIDIHDR));
    // A caller's header sent on this stream with its events right behind it in one block of
    // the global heap is the stream's to free; it moves nothing on.
    if (header != &header_ && header->lpData == reinterpret_cast<LPSTR>(header + 1)) {
        qorHeapFree(nullptr, header, 0);
        return;
    }
    if (!playing_) {
        endEvent_.Set();
        return;
    }
    // Moves on to the next buffer. With three buffers and loopBuffer_ 1, a looping play runs 0, 1,
    // 2, 1, 2 and so on; without looping, the end event is set after buffer 2.
    if (++current_ >= buffers_.GetCount()) {
        if (!loop_) {
            endEvent_.Set();
            playing_ = 0;
            return;
        }
        current_ = loopBuffer_;
    }
    PrepareCurrent();
    midiStreamOut(stream_, &header_, sizeof header_);
}

// Carried channel-volume messages from the event that called back on, within its tick.
void EMidiMusic::OnPosition(const MIDIHDR* header) {
    QORScopedLock guard(lock_);
    const DWORD recorded = std::min(header->dwBytesRecorded, header->dwBufferLength);
    // Testing offset against recorded first keeps the unsigned subtraction from wrapping when the
    // offset lies past the data.
    for (DWORD offset = header->dwOffset; offset <= recorded && recorded - offset >= 12;
         offset += 12) {
        MIDIEVENT event;
        std::memcpy(&event, header->lpData + offset, sizeof event);
        // A later event with its own delta belongs to another tick and is not due yet. The first
        // event's delta has already passed, so it does not count.
        if (offset != header->dwOffset && event.dwDeltaTime != 0)
            break;
        // A long event is followed by its data, so the fixed step of 12 bytes would no longer land
        // on a record.
        if (event.dwEvent & MEVT_F_LONG)
            break;
        const BYTE type = MEVT_EVENTTYPE(event.dwEvent) & ~BYTE(MEVT_F_CALLBACK >> 24);
        // Undoes the packing of ReadChannel: 0x425007B3 is channel 3 with volume 0x50, or 80,
        // which goes out as 40 when the master volume is 0x8000.
        if (type == MEVT_NOP && (event.dwEvent & 0xFFF0) == kChannelVolume) {
            const unsigned channel = event.dwEvent & 0x0F;
            channelVolume_[channel] = (event.dwEvent >> 16) & 0x7F;
            SetChannelVolume(channel, masterVolume_);
        }
    }
}
