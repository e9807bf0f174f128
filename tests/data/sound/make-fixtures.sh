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
