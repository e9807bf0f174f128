#!/usr/bin/env python3
# Writes the seeds of the container's fuzz target into corpus/LBTFile/:
#   python3 tests/fuzz/corpus/make-LBTFile.py
import os
import struct

def record(identifier, data, length=None):
    return identifier + struct.pack("<Q", len(data) if length is None else length) + data

def container(body, file_type=0, title=b""):
    return (b"Varok\x1a\0\0" + struct.pack("<II", file_type, 0) + title[:32].ljust(32, b"\0")
            + b"\0" * 8 + struct.pack("<Q", len(body)) + body)

seeds = {
    "header-only": container(b"", 0x03000100),
    "two-records": container(record(b"A       ", b"12345") + record(b"B       ", b"")),
    "nested": container(
        record(b"DirEntry", record(b"filedata", b"abc") + record(b"aaaaaaaa", record(b"bbbbbbbb", b"xy")))
        + record(b"filedata", record(b"inner   ", b"tail"), 0xFFFFFFFFFFFFFFFF),
        0x02000400, b"HKOMA-Archive file"),
}
folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "LBTFile")
os.makedirs(folder, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(folder, name), "wb") as out:
        out.write(data)
