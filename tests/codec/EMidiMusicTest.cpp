/*
 * Builds MIDI files in memory, loads them and reads back the stream buffers that EMidiMusic made
 * of them; nothing is played. Load hands the bytes over, BufferRecords parses one buffer into
 * records, AllRecords joins the buffers in order, and Words keeps just the delta and event of each
 * record for comparison. The tests cover damaged files, the merging and ordering of tracks, the
 * record for each kind of event, the choice of the loop buffer and the splitting into buffers.
 */
#include "codec/EMidiMusic.h"
#include "codec/MidiFileWriter.h"
#include "runtime/EMemoryFile.h"
#include "runtime/QORSyncObject.h"

#include <gtest/gtest.h>

using namespace miditest;

namespace {

// Marks in the top byte of a record's event word; the lower 24 bits carry the value. kVolume |
// 0x5A07B0 is volume 90 on channel 0, kTempo | 400000 is a tempo in microseconds a quarter note,
// and kLong | 6 announces six bytes of data.
constexpr std::uint32_t kVolume = 0x42000000;
constexpr std::uint32_t kTempo = 0x41000000;
constexpr std::uint32_t kLong = 0x80000000;

// The file and its bytes are gone when this returns, so the buffers the tests read afterwards
// cannot lean on them.
QORRESULT Load(EMidiMusic& music, Bytes bytes) {
    EMemoryFile file;
    file.Attach(bytes.data(), unsigned(bytes.size()));
    return music.LoadMidiFile(&file);
}

// The records are read out at once because the view points at a buffer of the music, and the next
// Load replaces those buffers.
std::vector<Record> BufferRecords(EMidiMusic& music, unsigned index) {
    const EStreamBuffer::EView view = music.GetStreamBuffer(index)->GetBuffer();
    return ReadRecords(view.pointer, view.length);
}

// Joins the buffers in index order, so a check on the whole does not depend on where the loader
// split. A music without buffers gives an empty list.
std::vector<Record> AllRecords(EMidiMusic& music) {
    std::vector<Record> all;
    for (unsigned i = 0; i < music.GetBufferCount(); ++i) {
        const auto records = BufferRecords(music, i);
        all.insert(all.end(), records.begin(), records.end());
    }
    return all;
}

// (delta, event) pairs, for comparing short records.
std::vector<std::pair<std::uint32_t, std::uint32_t>> Words(const std::vector<Record>& records) {
    // The bytes of a long record are left out here: only their number, in the event word, is
    // compared. Tests that need the bytes check `data` themselves.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> words;
    for (const Record& r : records)
        words.emplace_back(r.delta, r.event);
    return words;
}

using Words_t = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// The chain ends in a reference to the temporary writer; std::move carries its contents into the
// returned value before the temporary dies. The track loads as two records, 0x643C90 and 96 ticks
// later 0x3C80; End(0) adds none.
TrackWriter OneNote() {
    return std::move(TrackWriter().Event(0, {0x90, 60, 100}).Event(96, {0x80, 60, 0}).End(0));
}

// Every case first loads the good file into the same music. A refused file must thus clear buffers
// that were there, and an accepted one must replace them rather than add to them.
TEST(EMidiMusicLoadTest, RefusesDamagedHeadersAndKeepsNoBuffers) {
    Bytes good = MidiFile({OneNote()});
    // The header takes 14 bytes: tag, length and six of data. Bytes 14 to 17 are then the tag MTrk
    // and 18 to 21 the track's length, high byte first, so index 21 is its lowest byte.
    Bytes longTrack = good;
    longTrack[21] += 1; // the track's length, one byte beyond the file
    Bytes noTrack = good;
    noTrack[14] = 'X';
    struct Case {
        const char* name;
        Bytes bytes;
        bool loads;
    } cases[] = {
        {"plain", good, true},
        {"preamble", MidiFile({OneNote()}, {.preamble = true}), true},
        {"header length 8", MidiFile({OneNote()}, {.headerLength = 8}), false},
        {"no MThd", Bytes(good.begin() + 1, good.end()), false},
        {"short", Bytes(good.begin(), good.begin() + 3), false},
        {"chunk other than MTrk", noTrack, false},
        {"track past the file", longTrack, false},
        {"fewer tracks than declared", MidiFile({OneNote()}, {.declaredTracks = 2}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EMidiMusic music;
        ASSERT_EQ(Load(music, good), QOR_SUCCESS);
        const QORRESULT result = Load(music, c.bytes);
        if (c.loads) {
            EXPECT_EQ(result, QOR_SUCCESS);
            EXPECT_EQ(Words(AllRecords(music)), (Words_t{{0, 0x643C90}, {96, 0x3C80}}));
        } else {
            EXPECT_EQ(result, QORMessageResult(kMidiLoadFailed));
            EXPECT_EQ(music.GetBufferCount(), 0u);
        }
    }
}

// The first file holds three tracks, and format 0 must still give the two records of the first
// alone. Merged, the two of OneNote and the one of `second` make 3.
TEST(EMidiMusicLoadTest, FormatZeroReadsOnlyTheFirstTrack) {
    TrackWriter second;
    second.Event(0, {0x91, 64, 100}).End(0);
    EMidiMusic music;
    ASSERT_EQ(Load(music, MidiFile({OneNote(), second, second}, {.format = 0})), QOR_SUCCESS);
    EXPECT_EQ(Words(AllRecords(music)), (Words_t{{0, 0x643C90}, {96, 0x3C80}}));
    // Formats 1 and 2 merge every track.
    for (int format : {1, 2}) {
        ASSERT_EQ(Load(music, MidiFile({OneNote(), second}, {.format = format})), QOR_SUCCESS);
        EXPECT_EQ(AllRecords(music).size(), 3u);
    }
}

TEST(EMidiMusicLoadTest, TicksWithoutEventsPassTheirTimeOn) {
    // The text makes no record, so its 96 ticks are added to the next delta: 96 + 96 = 192.
    // Dropping them would play the note-off early.
    TrackWriter track;
    track.Event(0, {0x90, 60, 100}).Text(96, "verse").Event(96, {0x80, 60, 0}).End(0);
    EMidiMusic music;
    ASSERT_EQ(Load(music, MidiFile({track})), QOR_SUCCESS);
    EXPECT_EQ(Words(AllRecords(music)), (Words_t{{0, 0x643C90}, {192, 0x3C80}}));
}

// Within a tick: System On first, then programs and banks, then the other messages,
// then tempo and volume; the first record carries the tick's delta.
TEST(EMidiMusicLoadTest, OrdersTheEventsOfATick) {
    TrackWriter first, second;
    // Both tracks reach tick 10 with their first event and stay there. The System On is last in
    // the second track and must still lead. Program (0x05C1) and bank (0x0120B1, controller 0x20)
    // keep the order they have in the file.
    first.Event(10, {0x90, 60, 100}).Tempo(0, 400000).Event(0, {0xB0, 7, 90}).End(0);
    second.Event(10, {0xC1, 5})
        .Event(0, {0xB1, 0x20, 1})
        .Exclusive(0, 0xF0, {0x7E, 0x7F, 0x09, 0x01, 0xF7})
        .End(0);
    EMidiMusic music;
    ASSERT_EQ(Load(music, MidiFile({first, second})), QOR_SUCCESS);
    const auto records = AllRecords(music);
    ASSERT_EQ(records.size(), 6u);
    EXPECT_EQ(records[0].event, kLong | 6);
    EXPECT_EQ(records[0].data, (Bytes{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}));
    // The delta of 10 belongs to whichever record comes out first. Left on the note-on, it would
    // let the records ahead of it go out 10 ticks early.
    EXPECT_EQ(Words(records), (Words_t{{10, kLong | 6},
                                       {0, 0x05C1},
                                       {0, 0x0120B1},
                                       {0, 0x643C90},
                                       {0, kTempo | 400000},
                                       {0, kVolume | 0x5A07B0}}));
}

TEST(EMidiMusicLoadTest, WritesEveryKindOfEvent) {
    // Every step after the first is one tick, so a 2 in the expected list marks a place where an
    // event without a record passed its tick on: the text and the tempo.
    TrackWriter track;
    track.Event(0, {0x92, 60, 100})
        .Event(1, {61, 101}) // running status
        .Text(1, "x")        // survives meta events
        .Event(1, {62, 102})
        .Event(1, {0xC3, 7})
        .Event(1, {8}) // running status, one data byte
        .Exclusive(1, 0xF0, {1, 2, 3, 0xF7})
        .Exclusive(1, 0xF7, {4, 5})
        .Event(1, {0xF8})
        .Meta(1, 0x51, {1, 2}) // a tempo of the wrong length is skipped
        .End(1);
    EMidiMusic music;
    ASSERT_EQ(Load(music, MidiFile({track})), QOR_SUCCESS);
    const auto records = AllRecords(music);
    EXPECT_EQ(Words(records), (Words_t{{0, 0x643C92},
                                       {1, 0x653D92},
                                       {2, 0x663E92},
                                       {1, 0x07C3},
                                       {1, 0x08C3},
                                       {1, kLong | 5},
                                       {1, kLong | 2},
                                       {1, 0xF8},
                                       // the skipped tempo and the end of the track: the time
                                       // to the end stays, on an event that does nothing
                                       {2, DWORD(MEVT_NOP) << 24}}));
    // An F0 event gets its F0 back in front, which makes 5 bytes of the four given. An F7 event is
    // stored as its bare data, so its 2 bytes stay 2.
    EXPECT_EQ(records[5].data, (Bytes{0xF0, 1, 2, 3, 0xF7}));
    EXPECT_EQ(records[6].data, (Bytes{4, 5}));
}

// A track that runs out ends where its data ends; nothing is read beyond it.
TEST(EMidiMusicLoadTest, TracksEndAtTheirData) {
    // `records` counts what the damaged track adds: the one note before the damage, or nothing for
    // the empty track. OneNote adds its 2 in each case.
    struct Case {
        const char* name;
        Bytes track;
        std::size_t records;
    } cases[] = {
        {"no end of track", {0x00, 0x90, 60, 100}, 1},
        {"event cut short", {0x00, 0x90, 60, 100, 0x00, 0x90, 60}, 1},
        {"delta cut short", {0x00, 0x90, 60, 100, 0x81}, 1},
        {"delta of five bytes", {0x00, 0x90, 60, 100, 0x81, 0x81, 0x81, 0x81, 0x01, 0x90}, 1},
        {"exclusive past the end", {0x00, 0x90, 60, 100, 0x00, 0xF0, 0x7F, 1}, 1},
        {"meta past the end", {0x00, 0x90, 60, 100, 0x00, 0xFF, 0x01, 0x20, 1}, 1},
        {"empty", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrackWriter track;
        // The raw bytes stand in place of written events, so no end-of-track event is added. The
        // two cases past the end state lengths of 0x7F and 0x20 with a single byte left, and a
        // delta may have four bytes at most.
        track.data = c.track;
        EMidiMusic music;
        // Another track keeps the merge going past the damaged one's end.
        ASSERT_EQ(Load(music, MidiFile({track, OneNote()})), QOR_SUCCESS);
        EXPECT_EQ(AllRecords(music).size(), c.records + 2);
    }
}

// 70,000 bytes of note events: one record per event.
TrackWriter ManyNotes(TrackWriter track, unsigned bytes) {
    // A record without data takes 12 bytes, so 70,000 bytes give 5,833 events and the remainder is
    // dropped. The mask keeps the note a valid data byte by starting over after 127.
    for (unsigned i = 0; i < bytes / 12; ++i)
        track.Event(1, {0x90, std::uint8_t(i & 0x7F), 1});
    return track;
}

TEST(EMidiMusicLoadTest, LoopMarkersChooseTheLoopBuffer) {
    EMidiMusic music;
    TrackWriter atStart;
    // A marker ahead of all notes makes buffer 0 the loop buffer and must not leave an empty
    // buffer in front of it.
    atStart.LoopMarker(0);
    ASSERT_EQ(Load(music, MidiFile({ManyNotes(atStart, 1200).End(0)})), QOR_SUCCESS);
    EXPECT_EQ(music.GetLoopBuffer(), 0u);
    EXPECT_EQ(music.GetBufferCount(), 1u);

    // The notes need 5,833 * 12 = 69,996 bytes, which take two buffers. The marker then opens a
    // third, even though the second has room left, and 1,200 bytes of notes give the 100 records
    // in it.
    TrackWriter later = ManyNotes(TrackWriter(), 70000);
    // The first marker is spelled out in bytes: F0, length 1, F7. Neither marker leaves a record,
    // as the counts below show.
    later.Event(1, {0xF0, 0x01, 0xF7}).LoopMarker(0); // the second marker is ignored
    ASSERT_EQ(Load(music, MidiFile({ManyNotes(later, 1200).End(0)})), QOR_SUCCESS);
    ASSERT_EQ(music.GetBufferCount(), 3u);
    EXPECT_EQ(music.GetLoopBuffer(), 2u);
    EXPECT_EQ(BufferRecords(music, 2).size(), 100u);
    std::size_t before = 0;
    for (unsigned i = 0; i < 2; ++i) {
        EXPECT_LE(music.GetStreamBuffer(i)->GetLength(), kMidiBufferLimit);
        before += BufferRecords(music, i).size();
    }
    EXPECT_EQ(before, 70000u / 12);
}

TEST(EMidiMusicLoadTest, LargeExclusiveEventsGetBuffersOfTheirOwn) {
    // 60,000 bytes give 5,000 records in buffer 0. The first exclusive, 10,001 bytes with its F0,
    // goes to buffer 1. The second, 100,001 bytes, gets buffer 2 to itself, uncut, and the note
    // after it has to start buffer 3.
    TrackWriter track = ManyNotes(TrackWriter(), 60000);
    track
        .Exclusive(1, 0xF0, Bytes(10000, 0x11))  // does not fit the first buffer's rest
        .Exclusive(1, 0xF0, Bytes(100000, 0x22)) // larger than any buffer
        .Event(1, {0x90, 1, 1})
        .End(0);
    EMidiMusic music;
    ASSERT_EQ(Load(music, MidiFile({track})), QOR_SUCCESS);
    ASSERT_EQ(music.GetBufferCount(), 4u);
    EXPECT_EQ(BufferRecords(music, 0).size(), 60000u / 12);
    EXPECT_EQ(BufferRecords(music, 1)[0].data.size(), 10001u);
    const auto own = BufferRecords(music, 2);
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0].data.size(), 100001u);
    // data[0] is the F0 put in front, so the first byte given to the writer is at index 1.
    EXPECT_EQ(own[0].data[1], 0x22);
    EXPECT_EQ(BufferRecords(music, 3).size(), 1u);
}

} // namespace
