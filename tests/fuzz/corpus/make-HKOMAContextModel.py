#!/usr/bin/env python3
# Writes the seeds of the context-model decoder's fuzz target into corpus/HKOMAContextModel/:
#   python3 tests/fuzz/corpus/make-HKOMAContextModel.py
# Streams written by the encode context: "stereo pair, stereo pair, stereo pair" with copies;
# 16 "a" and 20 "b" with repeats; 300 zero bytes; and "left eye, right eye, left eye" coded
# and then scrambled under the key "fuzz", as the target's second reading takes it.
# Inputs the fuzzer found faults with stay as regressions.
import os

SEEDS = {
    "copies": "00 00 73 01 0B 04 6F E5 55 8A 22 6E 92 EF FA DF 69 6E 0C E7 F4 1B 5C 00",
    "repeats": "00 00 61 9D 03 0F 17 E3 E9 4B 0C 00",
    "zeros": "00 00 FF 01 FB 06 5B CE BA 00 00 00",
    "crypt": (
        "A2 31 7C 07 1B 84 41 31 00 83 16 05 6A 04 01 96 50 05 39 61 57 5D F5 1C "
        "87 14 2D 84 2A 18 08 17"
    ),
}

folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "HKOMAContextModel")
os.makedirs(folder, exist_ok=True)
for name, hex_bytes in SEEDS.items():
    with open(os.path.join(folder, name), "wb") as seed:
        seed.write(bytes.fromhex(hex_bytes))
