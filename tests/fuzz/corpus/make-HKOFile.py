#!/usr/bin/env python3
# Writes the seeds of the raster image file's fuzz target into corpus/HKOFile/:
#   python3 tests/fuzz/corpus/make-HKOFile.py
import os
import struct

def record(identifier, data):
    return identifier + struct.pack("<Q", len(data)) + data

def container(body, title):
    return (b"Varok\x1a\0\0" + struct.pack("<II", 0x03000100, 0) + title[:32].ljust(32, b"\0")
            + b"\0" * 8 + struct.pack("<Q", len(body)) + body)

def hko(header, stream, title):
    return container(record(b"Header  ", b"".join(header)) + record(b"Stream  ", b"".join(stream)),
                     title)

def file_header(flags, interval, frames, time=0):
    return record(b"FileHdr ", struct.pack("<5I", 0x00020100, flags, interval, frames, time))

def image_info(width, height, format_word, bits):
    return (struct.pack("<IIiIiiIII", 0x00020100, 0x03020000, -1, format_word, width, height, bits,
                        0, 0) + b"\0" * 16 + struct.pack("<I", 3) + b"\0" * 12)

sound_info = struct.pack("<IIiIIIIIII", 0x00020100, 5, -4, 2, 44100, 0, 10, 4096, 1, 16)
tags = "#title\r\n夜\r\n#hot-spot\r\n1Ah, 8\r\n#resolution\r\n72.5\r\n#comment\r\n##1\r\n"

seeds = {
    "still-image": hko(
        [file_header(0x11, 1, 1), record(b"ImageInf", image_info(4, -4, 0x01000001, 8)),
         record(b"cpyright", "著作".encode("shift_jis")),
         record(b"descript", b"\xff\xfe" + tags.encode("utf-16-le"))],
        [record(b"Palette ", struct.pack("<4I", 0, 0xFF0000, 0xFF00, 0xFF)),
         record(b"ImageFrm", b"\0\1\2\3")],
        b"Varok Rasterized Image"),
    "sound": hko(
        [file_header(0x100, 0, 0), record(b"SoundInf", sound_info),
         record(b"descript", b"#rewind-point\r\n1000h\r\n")],
        [record(b"SoundStm", struct.pack("<BBBBI", 1, 1, 0, 0, 4096) + b"\0" * 8)],
        b"Kinetic Frequency Audio with Lapped Encoding"),
    "animation": hko(
        [file_header(0x1, 0, 2, 500), record(b"PrevwInf", image_info(2, 2, 1, 24)),
         record(b"ImageInf", image_info(8, 8, 1, 24)),
         record(b"Sequence", struct.pack("<4I", 0, 3, 1, 2)), record(b"cpyright", "権利".encode())],
        [record(b"Preview ", b"p"), record(b"DiffeFrm", b"d"), record(b"ImageFrm", b"k"),
         record(b"DiffeFrm", b"d")],
        b"Moving Varok Image"),
}
folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "HKOFile")
os.makedirs(folder, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(folder, name), "wb") as out:
        out.write(data)
