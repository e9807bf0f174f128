#!/usr/bin/env python3
"""Writes the seeds of the MIDI music fuzz target: small files of formats 0, 1 and 2."""
import os
import struct

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "EMidiMusic")


def track(body):
    return b"MTrk" + struct.pack(">I", len(body)) + body


def midi(fmt, tracks, division=96, preamble=b""):
    return preamble + b"MThd" + struct.pack(">IHHH", 6, fmt, len(tracks), division) + b"".join(
        track(t) for t in tracks)


notes = bytes([0x00, 0x90, 60, 100, 0x60, 60, 0, 0x00, 0xFF, 0x2F, 0x00])
rich = bytes([0x00, 0xF0, 0x00,                      # loop marker
              0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,
              0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7,
              0x00, 0xB0, 0x07, 0x40, 0x00, 0xC0, 0x05,
              0x10, 0xFF, 0x01, 0x02, 0x68, 0x69,
              0x10, 0xF7, 0x02, 0x01, 0x02, 0x00, 0xF8,
              0x81, 0x00, 0x91, 0x40, 0x40, 0x00, 0xFF, 0x2F, 0x00])
seeds = {
    "format0.mid": midi(0, [notes]),
    "format1.mid": midi(1, [rich, notes]),
    "format2-preamble.mid": midi(2, [notes, rich], preamble=bytes(128)),
    "smpte.mid": midi(1, [rich], division=0xE728),
    "cut.mid": midi(1, [rich])[:-7],
}
os.makedirs(here, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(here, name), "wb") as f:
        f.write(data)
