// Any bytes read as a RIFF WAVE file into a sound, through a file object as the sound
// reads; what it keeps is converted and touched whole, so that a bound it missed shows.
#include "codec/EWaveSound.h"
#include "runtime/EMemoryFile.h"
#include "runtime/KMWLibrary.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const int started = kmwInitializeLibrary();
    (void)started;
    std::vector<uint8_t> bytes(data, data + size);
    EMemoryFile file;
    file.Attach(bytes.data(), unsigned(bytes.size()));
    EWaveSound sound;
    if (sound.ReadWaveFile(&file) != QOR_SUCCESS)
        return 0;
    const DWORD samples = sound.BytesToSamples(sound.GetDataLength());
    volatile std::int64_t sum =
        sound.SamplesToBytes(samples) + sound.SamplesToMilliseconds(samples);
    const auto* format = reinterpret_cast<const std::uint8_t*>(sound.GetFormat());
    for (DWORD i = 0; i < sound.GetFormatLength(); ++i)
        sum = sum + format[i];
    for (DWORD i = 0; i < sound.GetDataLength(); ++i)
        sum = sum + sound.GetData()[i];
    return 0;
}
