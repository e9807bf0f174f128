/*
 * Loads any bytes as a MIDI file and, if that succeeds, steps through the records of each stream
 * buffer it produced.
 */
#include "codec/EMidiMusic.h"
#include "runtime/EMemoryFile.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    EMemoryFile file;
    file.Attach(bytes.data(), unsigned(bytes.size()));
    EMidiMusic music;
    if (music.LoadMidiFile(&file) != QOR_SUCCESS)
        return 0;
    // Walk every record as the stream would, so that a record running past its buffer shows.
    volatile unsigned sum = 0;
    for (unsigned i = 0; i < music.GetBufferCount(); ++i) {
        const EStreamBuffer::EView view = music.GetStreamBuffer(i)->GetBuffer();
        for (unsigned at = 0; at + 12 <= view.length;) {
            uint32_t event;
            __builtin_memcpy(&event, view.pointer + at + 8, 4);
            at += 12;
            // A record has 12 bytes, then a long event's data. The low 24 bits give its length,
            // rounded up to 4: 5 bytes skip 8.
            if (event & MEVT_F_LONG)
                at += ((event & 0xFFFFFF) + 3) & ~3u;
            sum = sum + event;
        }
    }
    return 0;
}
