/*
 * Maps a PCM format onto an SDL device request whose buffer holds at least 20 ms, up to 8192
 * frames.
 */
#include "Sdl.h"

#include "SoundShared.h"

namespace host {

std::mutex& SdlSubsystemLock() {
    static std::mutex lock;
    return lock;
}

namespace {

// A power of two, as SDL prefers.
Uint16 PeriodFrames(DWORD rate) {
    Uint16 frames = 256;
    // At 44100 Hz the target is 882 frames, so 256 doubles twice to 1024.
    while (frames < 8192 && frames < rate / 50)
        frames *= 2;
    return frames;
}

} // namespace

SDL_AudioDeviceID OpenSdlOutput(const WAVEFORMATEX& format, const char* name,
                                SDL_AudioCallback fill, void* user) {
    if (!StartAudio())
        return 0;
    SDL_AudioSpec want{};
    want.freq = int(format.nSamplesPerSec);
    want.format = format.wBitsPerSample == 8 ? AUDIO_U8 : AUDIO_S16LSB;
    want.channels = Uint8(format.nChannels);
    want.samples = PeriodFrames(format.nSamplesPerSec);
    want.callback = fill;
    want.userdata = user;
    SDL_AudioSpec have{};
    // The last 0 allows no format changes, so SDL converts where the hardware differs.
    return SDL_OpenAudioDevice(name, 0, &want, &have, 0);
}

} // namespace host
