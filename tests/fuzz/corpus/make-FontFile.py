#!/usr/bin/env python3
# Writes the seeds of the font file fuzz target into corpus/FontFile/: small TrueType faces
# of a few square and triangular glyphs, with and without the OS/2 table that gives the
# cell, average width and strike-out line.
#   python3 tests/fuzz/corpus/make-FontFile.py
import os
import struct

UNITS = 1000


def glyph(points):
    # One closed contour of on-curve points, coordinates as 16-bit deltas.
    xs = [p[0] for p in points]
    ys = [p[1] for p in points]
    data = struct.pack(">hhhhh", 1, min(xs), min(ys), max(xs), max(ys))
    data += struct.pack(">H", len(points) - 1) + struct.pack(">H", 0)
    data += bytes([1] * len(points))
    px = py = 0
    for x, _ in points:
        data += struct.pack(">h", x - px)
        px = x
    for _, y in points:
        data += struct.pack(">h", y - py)
        py = y
    return data + b"\0" * (len(data) % 2)


def cmap(codes):
    # Format 12: every code maps to its own glyph, starting at glyph 1.
    groups = b"".join(struct.pack(">III", c, c, i + 1) for i, c in enumerate(codes))
    table = struct.pack(">HHIII", 12, 0, 16 + len(groups), 0, len(codes)) + groups
    return struct.pack(">HHHHI", 0, 1, 3, 10, 12) + table


def font(codes, shapes, os2=True, bold=False):
    glyphs = [b""] + [glyph(s) for s in shapes]
    offsets, glyf = [], b""
    for g in glyphs:
        offsets.append(len(glyf))
        glyf += g
    offsets.append(len(glyf))
    count = len(glyphs)
    tables = {
        b"head": struct.pack(">IIIIHHQQhhhhHHhhh", 0x10000, 0x10000, 0, 0x5F0F3CF5, 0,
                             UNITS, 0, 0, 0, -200, 1000, 800, 1 if bold else 0, 8, 2, 1, 0),
        b"hhea": struct.pack(">IhhhHhhhhhhhhhhhH", 0x10000, 800, -200, 0, 1000, 0, 0,
                             1000, 1, 0, 0, 0, 0, 0, 0, 0, count),
        b"maxp": struct.pack(">IHHHHHHHHHHHHHH", 0x10000, count, 8, 1, 0, 0, 2, 0, 0, 0, 0,
                             0, 0, 0, 0),
        b"hmtx": b"".join(struct.pack(">Hh", 600, 50) for _ in glyphs),
        b"cmap": cmap(codes),
        b"loca": b"".join(struct.pack(">I", o) for o in offsets),
        b"glyf": glyf,
        b"post": struct.pack(">IIhhIIIII", 0x30000, 0, -100, 50, 0, 0, 0, 0, 0),
    }
    if os2:
        tables[b"OS/2"] = (struct.pack(">HhHHHhhhhhhhhhhh", 1, 500, 700 if bold else 400, 5, 0,
                                       650, 600, 0, 75, 650, 600, 0, 350, 50, 250, 0)
                           + b"\0" * 10 + b"\0" * 16 + b"NONE"
                           + struct.pack(">HHHhhhHH", 0x40, 0x20, 0x3042, 800, -200, 0, 900, 250)
                           + b"\0" * 8)
    tags = sorted(tables)
    out = struct.pack(">IHHHH", 0x10000, len(tags), 128, 3, len(tags) * 16 - 128)
    offset = 12 + 16 * len(tags)
    directory, body = b"", b""
    for tag in tags:
        data = tables[tag]
        directory += struct.pack(">4sIII", tag, 0, offset + len(body), len(data))
        body += data + b"\0" * (-len(data) % 4)
    return out + directory + body


SQUARE = [(100, 0), (100, 700), (500, 700), (500, 0)]
TRIANGLE = [(50, 0), (300, 750), (550, 0)]
seeds = {
    "squares.ttf": font([0x41, 0x78, 0x3042], [SQUARE, TRIANGLE, SQUARE]),
    "no-os2-bold.ttf": font([0x2D, 0x41], [TRIANGLE, SQUARE], os2=False, bold=True),
}
folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "FontFile")
os.makedirs(folder, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(folder, name), "wb") as out:
        out.write(data)
