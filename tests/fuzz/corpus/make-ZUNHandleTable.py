#!/usr/bin/env python3
# Writes the seeds of the handle-table target into corpus/ZUNHandleTable/:
#   /usr/bin/python3 tests/fuzz/corpus/make-ZUNHandleTable.py
# A record is four little-endian words (header size, table size, live count, cursor), any
# further header words, then one object record per entry (type byte 255 for none).
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))
NONE = b"\xff"
REAL = bytes([5, 0]) + struct.pack("<d", 2.5)
STRING = bytes([6]) + struct.pack("<I", 2) + "ab".encode("utf-16-le") + struct.pack("<I", 0)


def record(entries, live, cursor, extra=b""):
    header = struct.pack("<IIII", 12 + len(extra), len(entries), live, cursor)
    return header + extra + b"".join(entries)


seeds = {
    "seed-empty": record([], 0, 0),
    "seed-free-entries": record([NONE] * 16, 0, 0),
    "seed-values": record([REAL, NONE, STRING, NONE], 2, 1),
    "seed-longer-header": record([NONE, REAL], 1, 2, struct.pack("<II", 7, 9)),
}

folder = os.path.join(here, "ZUNHandleTable")
os.makedirs(folder, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)
