#!/bin/sh
# Makes the sound fixtures with SoX (package sox). Run from this folder.
set -e
# Half a second of 16-bit stereo at 22050 Hz, a different tone in each channel.
sox -n -r 22050 -b 16 -c 2 -e signed-integer tone-stereo16.wav synth 0.5 sine 440 sine 660 vol 0.8
# A tenth of a second of 8-bit mono at 11025 Hz.
sox -n -r 11025 -b 8 -c 1 -e unsigned-integer tone-mono8.wav synth 0.1 triangle 300 vol 0.9
# Compressed forms of a short stereo tone for the ACM streams, each beside SoX's own 16-bit
# decoding of it.
sox -n -r 8000 -b 16 -c 2 -e signed-integer acm-source.wav synth 0.3 sine 350 sine 520 vol 0.7
sox acm-source.wav -e mu-law -b 8 acm-mulaw.wav
sox acm-source.wav -e a-law -b 8 acm-alaw.wav
sox acm-source.wav -e ima-adpcm acm-ima.wav
sox acm-source.wav -e ms-adpcm acm-msadpcm.wav
for name in mulaw alaw ima msadpcm; do
    sox acm-$name.wav -e signed-integer -b 16 acm-$name-pcm.wav
done
rm acm-source.wav
# The sound codec's signals: a fifth of a second of raw 16-bit stereo at 22050 Hz each (the
# codec tests take mono and 8-bit forms from them).
raw="-r 22050 -b 16 -c 2 -e signed-integer -t raw"
sox -n $raw kfa-sweep.raw synth 0.2 sine 100-9000 vol 0.9
sox -n $raw kfa-chord.raw synth 0.2 sine 262 sine 330 synth 0.2 sine mix 392 vol 0.7
sox -n $raw kfa-noise.raw synth 0.2 whitenoise vol 0.5
sox -n $raw kfa-silence.raw trim 0 0.2
sox -D -n $raw kfa-square.raw synth 0.2 square 440 square 440 gain -n 0
# The same tone in both channels, the right one inverted.
sox -n $raw kfa-antiphase.raw synth 0.2 sine 500 sine 500 remix 1 2v-1 vol 0.8
# Half a second of speech.
espeak-ng -w kfa-speech.wav "Stereo pictures, kept in sound."
sox kfa-speech.wav $raw kfa-speech.raw vol 0.6 remix 1 1 rate 22050 trim 0 0.5
rm kfa-speech.wav
# The sound sources' other layouts: 8-bit stereo and 16-bit mono, an odd-length chunk (with
# its pad byte) between "fmt " and "data", and "data" before "fmt ". SoX writes a 44-byte
# header (RIFF, a 24-byte "fmt " chunk, the "data" header); the chunks are moved by hand.
sox -n -r 8000 -b 8 -c 2 -e unsigned-integer tone-stereo8.wav synth 0.05 sine 500 sine 700 vol 0.8
sox -n -r 8000 -b 16 -c 1 -e signed-integer tone-mono16.wav synth 0.05 sine 600 vol 0.8
{ head -c 36 tone-mono16.wav; printf 'note\003\000\000\000abc\000'; tail -c +37 tone-mono16.wav; } \
    > odd-chunk-mono16.wav
{ head -c 12 tone-mono16.wav; tail -c +37 tone-mono16.wav; tail -c +13 tone-mono16.wav | head -c 24; } \
    > data-first-mono16.wav
