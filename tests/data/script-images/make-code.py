#!/usr/bin/python3
# Writes a hand-assembled block of code with every object opcode form and every native
# opcode form into this folder (code.bin, listed by the reverse assembler's golden test
# into code.lst when KMW_WRITE_LISTING names that file; the listing was checked by hand
# against the listing rules) and as the seed of the reverse assembler's fuzz target:
#   /usr/bin/python3 tests/data/script-images/make-code.py
import os
import shutil
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "..", "..", "fuzz", "corpus", "ZUNExecutionReverseAssembler")


def b(*values):
    return bytes(values)


def i32(*values):
    return b"".join(struct.pack("<i", v) for v in values)


def inline(text):
    data = text.encode("utf-16-le")
    return i32(len(data) // 2) + data


def table(index):
    return struct.pack("<I", 0x80000000) + struct.pack("<I", index)


OBJECT = [
    b(0, 1, 4) + inline("x"),                       # obj.new.stack Integer x
    b(0, 2, 9) + i32(0) + inline("p"),              # obj.new.this with a class index
    b(0, 1, 0) + inline("Thing") + table(0),        # obj.new with a type name
    b(1),
    b(2, 3, 6) + inline("g"),                       # obj.load gloabl.g
    b(2, 1, 4) + i32(-1),                           # obj.load stack[-1]
    b(2, 2, 1),                                     # obj.load this
    b(2, 0, 4) + i32(-5),
    b(2, 0, 5) + struct.pack("<d", 1.5),
    b(2, 0, 6) + inline('a"b\n'),
    b(2, 0, 7) + struct.pack("<q", -(1 << 40)),
    b(2, 0, 9) + i32(1),
    b(2, 0, 10, 0xFF), b(2, 0, 12, 0xFF),
    b(2, 0, 13) + struct.pack("<h", -2), b(2, 0, 14) + struct.pack("<H", 65535),
    b(2, 0, 16) + struct.pack("<I", 0xFFFFFFFF),
    b(2, 0, 1), b(2, 0, 3),
    b(3, 255), b(3, 0),
    b(4) + inline("f") + i32(2) + b(4) + inline("a") + b(9) + i32(0) + inline("b"),
    b(4) + inline("t") + i32(-1) + b(0) + i32(0x10),
    b(4) + inline("u") + i32(-1) + b(1),
    b(5),
    b(6) + i32(0x10),
    b(7, 0) + i32(-6), b(7, 3) + i32(0),
    b(8, 0) + i32(2) + table(1),
    b(9, 0), b(9, 2), b(9, 3),
    b(10, 4) + i32(3), b(10, 6) + table(0), b(10, 1),
    b(11), b(12, 11), b(13, 6), b(14, 7),
    b(15, 0) + i32(2) + i32(3, -0x80000000), b(15, 1), b(15, 2), b(15, 9),
    b(16, 4) + i32(1, 2, 3), b(16, 5) + table(0), b(16, 3), b(16, 8),
    b(17) + i32(1) + b(0, 6) + inline("go"), b(17) + i32(0) + b(0, 4) + i32(0), b(17) + i32(2) + b(1, 4),
    b(18, 1),
    b(19) + i32(1, 0, 0), b(20) + i32(0, 7, 7),
    b(21, 0) + i32(-1, -2),
    b(22) + i32(16), b(23), b(24) + i32(-8), b(25), b(26, 15), b(27), b(28) + i32(3),
    b(29) + i32(1, 0),
    b(30), b(127),
]

NATIVE = [
    b(0x80, 0x08 | 0, 16), b(0x81, 0x0F << 3 | 1, 17) + i32(8),
    b(0x82, 0x78 | 0x80 | 2, 0x80 | 20, 16), b(0x83, 0x78 | 3, 20, 16) + i32(-4),
    b(0x84, 0x08, 3), b(0x85, 0x08 | 5, 3) + i32(0),
    b(0x86, 0x78, 20, 3), b(0x87, 0x78 | 6, 0x80 | 20, 3) + i32(12),
    b(0x88, 0, 16) + i32(-8), b(0x89, 7 << 5, 20, 16) + i32(-8),
    b(0x8A, 0, 3) + i32(-8), b(0x8B, 1 << 5 | 4, 20, 3) + i32(16),
    b(0x90, 16, 241), b(0x92, 16, 17), b(0x93, 17, 16),
    b(0x94, 16, 17, 3), b(0x95, 16, 17, 0xFF), b(0x96, 16, 17, 63),
    b(0x98, 16, 17) + i32(-1), b(0x99, 16, 17) + i32(3),
    b(0x9A) + i32(-16),
    b(0x9B, 16) + struct.pack("<d", 2.0),
    b(0x9C, 16), b(0x9D, 16), b(0x9E, 16),
    b(0xA0, 16, 17), b(0xA4, 16, 17), b(0xAA, 16, 242), b(0xB3, 16, 250),
    b(0xC2, 16, 17), b(0xCD, 16, 249),
    b(0xD0) + i32(-5), b(0xD1, 16), b(0xD2, 16) + i32(4), b(0xD3, 16) + i32(-6),
    b(0xD4) + i32(0), b(0xD5, 16), b(0xD6) + i32(0), b(0xD6) + i32(5),
    b(0xD8), b(0xDC, 9), b(0xDD, 9), b(0xDE, 1, 7), b(0xDF, 1, 0),
    b(0x8C), b(0xFF),
]


def main():
    code = b"".join(OBJECT + NATIVE)
    with open(os.path.join(HERE, "code.bin"), "wb") as out:
        out.write(code)
    os.makedirs(CORPUS, exist_ok=True)
    shutil.copyfile(os.path.join(HERE, "code.bin"), os.path.join(CORPUS, "seed-code.bin"))


main()
