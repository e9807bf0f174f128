#!/usr/bin/env python3
# Writes the seeds of the decode contexts' fuzz target into corpus/HKOMADecodeContext/:
#   python3 tests/fuzz/corpus/make-HKOMADecodeContext.py
# Short streams of each mode. The first four are worked out by hand bit by bit; the last
# four were written by the encode context ("stereo pair", five zero bytes, " left"; the
# values 0 0 256 -3 5 1000 0; the scramble under the key "fuzz"). Inputs the fuzzer found
# faults with stay as regressions.
import os

SEEDS = {
    "bits-1-then-5-in-three": "D0 00 00 00",
    "gamma-runs-0-0-5-minus3-0": "48 B7 00 00",
    "huffman-0-0-0-7": "00 D0 70 00",
    "huffman-two-values": "41 A1 00 00",
    "arithmetic-bytes": "00 00 73 00 7D 43 9D 77 0F 6D 71 9E EE AF E8 E5 29 44 85 00 2C CE C9 00",
    "arithmetic-values": "00 00 00 01 FC 04 FC F6 21 D0 0D B2 44 E4 DF 00",
    "huffman-per-context": "73 74 65 72 65 B7 90 38 30 B4 B9 40 2D 20 B6 32 99 9D 20 10",
    "scramble-key-fuzz": "0A 00 83 02 11 80 08 07 00 A6 04 34 41 A4 09 82"
                         " 04 01 C5 81 00 49 80 01 12 00 0C 24 0A 88 22 F0",
    # Found by the fuzzer: a zero run whose length is the largest gamma number.
    "regression-largest-gamma-length": "00 73 FF FF FF FF FF FF FF FF A9 1B 00 00 00 A9"
                                       " 00 2C CE C9 00",
}

folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "HKOMADecodeContext")
os.makedirs(folder, exist_ok=True)
for name, hex_bytes in SEEDS.items():
    with open(os.path.join(folder, name), "wb") as seed:
        seed.write(bytes.fromhex(hex_bytes))
