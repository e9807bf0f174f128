// Loading a 1 MB format-1 MIDI file of 16 tracks beside libsmf parsing the same bytes and
// walking its merged events: both read every event and put the tracks in time order.
#include "codec/EMidiMusic.h"
#include "codec/MidiFileWriter.h"
#include "runtime/EMemoryFile.h"
#include "support/BenchMain.h"

#include <smf.h>

#include <random>

namespace {

constexpr int kTracks = 16;
constexpr std::size_t kFileBytes = 1u << 20;

// Built once, on the first call, and then shared, so both loaders work on identical bytes.
const miditest::Bytes& TheFile() {
    static const miditest::Bytes file = [] {
        std::mt19937 random(132);
        std::vector<miditest::TrackWriter> tracks(kTracks);
        for (int t = 0; t < kTracks; ++t) {
            auto& track = tracks[t];
            const auto channel = std::uint8_t(t & 15);
            track.Text(0, "track").Event(0, {std::uint8_t(0xC0 | channel), std::uint8_t(t)});
            // Each track grows to about a sixteenth of the file, 65536 - 64 = 65472 bytes; the
            // margin leaves room for the last pass's events and the end marker.
            while (track.data.size() < kFileBytes / kTracks - 64) {
                const auto key = std::uint8_t(36 + random() % 48);
                // Notes take keys 36 to 83. The second event reuses the note-on status with
                // velocity 0, which MIDI treats as a note-off, 12 to 35 ticks later.
                track.Event(random() % 24, {std::uint8_t(0x90 | channel), key, 100})
                    .Event(12 + random() % 24, {key, 0}); // running status
                if (random() % 64 == 0)
                    track.Event(0, {std::uint8_t(0xB0 | channel), 7, std::uint8_t(random() % 128)});
                // Tempo changes go to the first track only, as format 1 expects. 400000 to 599999
                // microseconds a quarter note is 150 down to just over 100 beats a minute.
                if (t == 0 && random() % 256 == 0)
                    track.Tempo(0, 400000 + random() % 200000);
            }
            track.End(0);
        }
        return miditest::MidiFile(tracks, {.division = 480});
    }();
    return file;
}

void LoadMusic(benchmark::State& state) {
    miditest::Bytes bytes = TheFile();
    // One object takes every load in turn, so iterations after the first load over the previous
    // music.
    EMidiMusic music;
    for (auto _ : state) {
        // The file object is made anew each time, so no read position carries over from the last
        // iteration.
        EMemoryFile file;
        file.Attach(bytes.data(), unsigned(bytes.size()));
        if (music.LoadMidiFile(&file) != QOR_SUCCESS) {
            state.SkipWithError("the file did not load");
            break;
        }
        benchmark::DoNotOptimize(music.GetBufferCount());
    }
    // Throughput counts the file's real size, which only comes near kFileBytes.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes.size()));
}

void ParseWithLibsmf(benchmark::State& state) {
    const miditest::Bytes& bytes = TheFile();
    for (auto _ : state) {
        smf_t* smf = smf_load_from_memory(bytes.data(), int(bytes.size()));
        if (!smf) {
            state.SkipWithError("libsmf refused the file");
            break;
        }
        std::size_t events = 0;
        // Each call gives the next event in time order over all tracks, and null after the last,
        // so the merge is part of what is timed.
        while (smf_get_next_event(smf))
            ++events;
        benchmark::DoNotOptimize(events);
        // Freeing the event objects is inside the timed loop too, and without it each iteration
        // would leak a whole song.
        smf_delete(smf);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes.size()));
}

void RegisterAll() {
    benchmark::RegisterBenchmark("EMidiMusic/load-1MB-format-1/anchor:libsmf", ParseWithLibsmf)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("EMidiMusic/load-1MB-format-1/EMidiMusic", LoadMusic)
        ->Unit(benchmark::kMillisecond);
    // One pass over each track and a merge by the smallest delta, against libsmf's event
    // objects: well below its time.
    benchsupport::SetTarget("EMidiMusic/load-1MB-format-1", "EMidiMusic", 0.25, "<= 0.25");
}

// Initializing this constant runs RegisterAll; the comma expression then discards its result and
// yields 0.
const int kRegistered = (RegisterAll(), 0);

} // namespace
