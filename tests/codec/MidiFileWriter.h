// Writes standard MIDI files for the music tests and benchmarks, and reads back the
// stream event records the player makes of them.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace miditest {

using Bytes = std::vector<std::uint8_t>;

// Cuts the value into 7-bit groups from the low end, then writes them highest first, with 0x80 on
// every byte but the last. 200 gives groups 0x48 and 0x01 and is written as 81 48. The do loop
// runs once even for 0, which so becomes a single 00 byte. Five groups are enough for 32 bits.
inline void PutQuantity(Bytes& out, std::uint32_t value) {
    std::uint8_t groups[5];
    int n = 0;
    do {
        groups[n++] = value & 0x7F;
        value >>= 7;
    } while (value);
    while (n--)
        out.push_back(groups[n] | (n ? 0x80 : 0));
}

// Writes the low `count` bytes of the value, highest first, and drops whatever lies above them.
// 500000 with a count of 3 gives 07 A1 20. The count must not exceed 4, or the shift would pass
// the width of the value.
inline void PutBigEndian(Bytes& out, std::uint32_t value, int count) {
    while (count--)
        out.push_back(std::uint8_t(value >> (8 * count)));
}

class TrackWriter {
public:
    // An event of raw bytes after `delta` ticks (running status is the caller's choice).
    TrackWriter& Event(std::uint32_t delta, std::initializer_list<std::uint8_t> bytes) {
        PutQuantity(data, delta);
        data.insert(data.end(), bytes);
        return *this;
    }
    // Event writes the delta, FF and the type; the body's length follows as a variable-length
    // quantity, so bodies over 127 bytes take a longer length field.
    TrackWriter& Meta(std::uint32_t delta, std::uint8_t type, const Bytes& body) {
        Event(delta, {0xFF, type});
        PutQuantity(data, std::uint32_t(body.size()));
        data.insert(data.end(), body.begin(), body.end());
        return *this;
    }
    TrackWriter& Text(std::uint32_t delta, const std::string& text) {
        return Meta(delta, 0x01, Bytes(text.begin(), text.end()));
    }
    TrackWriter& Tempo(std::uint32_t delta, std::uint32_t microseconds) {
        Bytes body;
        PutBigEndian(body, microseconds, 3);
        return Meta(delta, 0x51, body);
    }
    // F0 or F7 followed by the body's length and the body.
    TrackWriter& Exclusive(std::uint32_t delta, std::uint8_t status, const Bytes& body) {
        Event(delta, {status});
        PutQuantity(data, std::uint32_t(body.size()));
        data.insert(data.end(), body.begin(), body.end());
        return *this;
    }
    // An exclusive event whose length is zero, so the next delta follows at once.
    TrackWriter& LoopMarker(std::uint32_t delta) { return Event(delta, {0xF0, 0x00}); }
    TrackWriter& End(std::uint32_t delta) { return Event(delta, {0xFF, 0x2F, 0x00}); }

    Bytes data;
};

struct FileOptions {
    int format = 1;
    int division = 96;
    int declaredTracks = -1; // the track count written; -1: the real one
    // Written as given. Above 6, zero bytes pad the header to that length; below 6, the three
    // header fields are still written in full.
    std::uint32_t headerLength = 6;
    bool preamble = false;
};

// Each chunk length comes from the track's own bytes. No end event is added, so a track has one
// only if its writer called End.
inline Bytes MidiFile(const std::vector<TrackWriter>& tracks, FileOptions options = {}) {
    Bytes out;
    if (options.preamble)
        out.assign(128, 0x55);
    out.insert(out.end(), {'M', 'T', 'h', 'd'});
    PutBigEndian(out, options.headerLength, 4);
    PutBigEndian(out, options.format, 2);
    PutBigEndian(out, options.declaredTracks < 0 ? tracks.size() : options.declaredTracks, 2);
    PutBigEndian(out, options.division, 2);
    for (std::uint32_t i = 6; i < options.headerLength; ++i)
        out.push_back(0);
    for (const TrackWriter& track : tracks) {
        out.insert(out.end(), {'M', 'T', 'r', 'k'});
        PutBigEndian(out, std::uint32_t(track.data.size()), 4);
        out.insert(out.end(), track.data.begin(), track.data.end());
    }
    return out;
}

// One stream event record: delta, event word and, for long events, the data.
struct Record {
    std::uint32_t delta;
    std::uint32_t event;
    Bytes data;
};

// Walks records of three 32-bit words, keeping the first and third and skipping the second. The
// top bit of the event word marks a long event, whose low 24 bits give the data length. Fewer than
// 12 bytes left at the end are ignored.
inline std::vector<Record> ReadRecords(const std::uint8_t* bytes, std::size_t length) {
    std::vector<Record> records;
    std::size_t at = 0;
    while (at + 12 <= length) {
        Record record{};
        std::uint32_t words[3];
        std::memcpy(words, bytes + at, 12);
        record.delta = words[0];
        record.event = words[2];
        at += 12;
        if (record.event & 0x80000000u) {
            const std::uint32_t n = record.event & 0xFFFFFF;
            record.data.assign(bytes + at, bytes + at + n);
            // Data is padded to a multiple of four: 5 bytes advance the position by 8.
            at += (n + 3) & ~3u;
        }
        records.push_back(record);
    }
    return records;
}

} // namespace miditest
