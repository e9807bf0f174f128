/*
 * Tests MIDI streams by advancing them a chosen number of frames at a time, so that no result
 * depends on a clock. The fixture opens a paused stream whose callback records each notification
 * under a lock, and the tests collect those records and compare them with the short messages taken
 * from the stream. A buffer goes through a fixed order: prepare its header, queue it, restart the
 * stream, render. Headers and their words belong to the test and have to stay in place until they
 * are handed back.
 */
#include "host/mmsystem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

namespace {

// The offset is copied when the callback runs, because the header it comes from belongs to the
// stream's queue and can change later.
struct Heard {
    UINT message;
    MIDIHDR* header;
    DWORD offset;
};

// Streams rendered by hand, with a callback that keeps what it was told.
class MidiStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Rendering by hand is switched on before the stream is opened and off only after it is
        // closed.
        HostRenderMidiStreamsByHand(true);
        UINT device = MIDI_MAPPER;
        ASSERT_EQ(midiStreamOpen(&stream_, &device, 1, reinterpret_cast<DWORD_PTR>(&Callback),
                                 reinterpret_cast<DWORD_PTR>(this), CALLBACK_FUNCTION),
                  MMSYSERR_NOERROR);
    }
    void TearDown() override {
        // A test that closes the stream itself sets stream_ to null, which keeps it from being
        // closed twice.
        if (stream_)
            EXPECT_EQ(midiStreamClose(stream_), MMSYSERR_NOERROR);
        HostRenderMidiStreamsByHand(false);
    }
    // Static to fit the callback signature. The fixture comes back through the instance value
    // given at opening, and a notification without a header gets offset 0.
    static void Callback(HMIDIOUT, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR) {
        auto* self = reinterpret_cast<MidiStreamTest*>(instance);
        auto* header = reinterpret_cast<MIDIHDR*>(param1);
        std::lock_guard guard(self->lock_);
        self->heard_.push_back({message, header, header ? header->dwOffset : 0});
    }
    // Empties the list as it returns it, so the next call sees only newer notifications.
    std::vector<Heard> Take() {
        std::lock_guard guard(lock_);
        return std::exchange(heard_, {});
    }
    // The header points into the vector without copying it, so the vector must not be resized or
    // destroyed while the header is queued.
    void Prepare(MIDIHDR& header, std::vector<DWORD>& words) {
        std::memset(&header, 0, sizeof header);
        header.lpData = reinterpret_cast<LPSTR>(words.data());
        header.dwBufferLength = header.dwBytesRecorded = DWORD(words.size() * 4);
        ASSERT_EQ(midiOutPrepareHeader(HMIDIOUT(stream_), &header, sizeof header),
                  MMSYSERR_NOERROR);
    }

    HMIDISTRM stream_ = nullptr;
    std::mutex lock_;
    std::vector<Heard> heard_;
};

TEST_F(MidiStreamTest, PlaysEventsInTimeAndCallsBack) {
    // At 44,100 frames a second, 500,000 µs are 22,050 frames, and 22,050 / 441 gives 50.
    MIDIPROPTIMEDIV division{sizeof division, 441}; // 50 frames a tick at 500,000 µs
    ASSERT_EQ(midiStreamProperty(stream_, reinterpret_cast<LPBYTE>(&division),
                                 MIDIPROP_SET | MIDIPROP_TIMEDIV),
              MMSYSERR_NOERROR);
    // Each event is three words: ticks since the previous event, a stream number, and the event.
    // In 0x00643C90 the low byte 0x90 is note on, 0x3C the note and 0x64 the velocity.
    std::vector<DWORD> words = {0,  0, 0x00643C90, // note on
                                10, 0, 0x42000000, // a callback after 500 frames
                                10, 0, 0x00003C80};
    MIDIHDR header;
    Prepare(header, words);
    ASSERT_EQ(midiStreamOut(stream_, &header, sizeof header), MMSYSERR_NOERROR);
    EXPECT_EQ(midiOutUnprepareHeader(HMIDIOUT(stream_), &header, sizeof header),
              MIDIERR_STILLPLAYING);
    // Opened paused: nothing plays until the restart.
    ASSERT_EQ(HostRenderMidiStream(stream_, 100, nullptr), MMSYSERR_NOERROR);
    // The 100 frames rendered while paused do not count towards the stream's time.
    EXPECT_EQ(HostTakeMidiMessages(stream_, nullptr, 0), 0u);
    ASSERT_EQ(midiStreamRestart(stream_), MMSYSERR_NOERROR);
    ASSERT_EQ(HostRenderMidiStream(stream_, 500, nullptr), MMSYSERR_NOERROR);
    DWORD messages[4];
    EXPECT_EQ(HostTakeMidiMessages(stream_, messages, 4), 1u);
    EXPECT_EQ(messages[0], 0x643C90u);
    // The last event is due at tick 20, frame 1000. 500 + 600 = 1100 frames pass it, so the buffer
    // finishes.
    ASSERT_EQ(HostRenderMidiStream(stream_, 600, nullptr), MMSYSERR_NOERROR);
    const auto heard = Take();
    ASSERT_EQ(heard.size(), 3u);
    EXPECT_EQ(heard[0].message, MOM_OPEN);
    EXPECT_EQ(heard[1].message, MOM_POSITIONCB);
    // The callback event is the second one, and it starts after three words of four bytes.
    EXPECT_EQ(heard[1].offset, 12u);
    EXPECT_EQ(heard[2].message, MOM_DONE);
    EXPECT_TRUE(header.dwFlags & MHDR_DONE);
    EXPECT_EQ(midiOutUnprepareHeader(HMIDIOUT(stream_), &header, sizeof header), MMSYSERR_NOERROR);
}

TEST_F(MidiStreamTest, RefusesWhatItCannotPlay) {
    std::vector<DWORD> words = {0, 0, 0x00643C90};
    MIDIHDR header{};
    header.lpData = reinterpret_cast<LPSTR>(words.data());
    header.dwBufferLength = header.dwBytesRecorded = 12;
    // The flags are zero because the header never went through midiOutPrepareHeader.
    EXPECT_EQ(midiStreamOut(stream_, &header, sizeof header), MIDIERR_UNPREPARED);
    MIDIPROPTIMEDIV division{sizeof division, 0};
    EXPECT_EQ(midiStreamProperty(stream_, reinterpret_cast<LPBYTE>(&division),
                                 MIDIPROP_SET | MIDIPROP_TIMEDIV),
              MMSYSERR_INVALPARAM);
    UINT device = 5;
    HMIDISTRM other = nullptr;
    EXPECT_EQ(midiStreamOpen(&other, &device, 1, 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(midiStreamPause(HMIDISTRM(nullptr)), MMSYSERR_INVALHANDLE);
}

// Stop and close hand every queued header back done, a long one cut short included.
TEST_F(MidiStreamTest, StopAndCloseReturnQueuedHeaders) {
    // The delay of 1000 ticks keeps this event from playing in the few frames rendered here, so
    // its header can only come back through stop or close.
    std::vector<DWORD> first = {1000, 0, 0x00643C90};
    std::vector<DWORD> cut = {0, 0, 0x80000100}; // 256 bytes of data it does not have
    MIDIHDR a, b;
    Prepare(a, first);
    Prepare(b, cut);
    ASSERT_EQ(midiStreamOut(stream_, &a, sizeof a), MMSYSERR_NOERROR);
    ASSERT_EQ(midiStreamOut(stream_, &b, sizeof b), MMSYSERR_NOERROR);
    ASSERT_EQ(midiStreamStop(stream_), MMSYSERR_NOERROR);
    ASSERT_EQ(HostRenderMidiStream(stream_, 10, nullptr), MMSYSERR_NOERROR);
    auto heard = Take();
    // MOM_OPEN comes first, then the two headers in the order they were queued.
    ASSERT_EQ(heard.size(), 3u);
    EXPECT_EQ(heard[1].header, &a);
    EXPECT_EQ(heard[2].header, &b);
    // The header stays prepared after it is returned, so it can be queued again as it is.
    ASSERT_EQ(midiStreamOut(stream_, &b, sizeof b), MMSYSERR_NOERROR);
    ASSERT_EQ(midiStreamRestart(stream_), MMSYSERR_NOERROR);
    ASSERT_EQ(HostRenderMidiStream(stream_, 10, nullptr), MMSYSERR_NOERROR);
    EXPECT_EQ(HostTakeMidiMessages(stream_, nullptr, 0), 0u);
    ASSERT_EQ(midiStreamOut(stream_, &a, sizeof a), MMSYSERR_NOERROR);
    ASSERT_EQ(midiStreamClose(stream_), MMSYSERR_NOERROR);
    stream_ = nullptr;
    heard = Take();
    ASSERT_EQ(heard.size(), 3u);
    // b was finished by playing, a was returned by the close, and MOM_CLOSE comes after both.
    EXPECT_EQ(heard[0].header, &b);
    EXPECT_EQ(heard[1].header, &a);
    EXPECT_EQ(heard[2].message, MOM_CLOSE);
}

} // namespace
