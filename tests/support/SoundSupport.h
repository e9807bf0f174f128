// Helpers of the sound tests.
#pragma once

#include "host/mmsystem.h"

namespace kmwtest {

inline WAVEFORMATEX PcmFormat(DWORD rate, WORD channels, WORD bits) {
    const WORD align = WORD(channels * bits / 8);
    return {WAVE_FORMAT_PCM, channels, rate, rate * align, align, bits, 0};
}

} // namespace kmwtest
