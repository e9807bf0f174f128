#!/usr/bin/env python3
"""Reads a save file laid out as: an optional BMP picture, then a tagged container holding a
title record and one data record. Written from the record table alone, to hold the writer
against. Prints one line a part; exits non-zero on anything out of place."""
import struct
import sys


def fail(text):
    print("bad " + text)
    sys.exit(1)


def main():
    data = open(sys.argv[1], "rb").read()
    at = int(sys.argv[2]) if len(sys.argv) > 2 else 0
    if data[at:at + 2] == b"BM":
        total, zero, offset = struct.unpack_from("<IIi", data, at + 2)
        size, width, height, planes, bits, compression, image = struct.unpack_from(
            "<IiiHHII", data, at + 14)
        used, important = struct.unpack_from("<II", data, at + 46)
        if (zero, offset, size, planes, bits, compression) != (0, 54, 40, 1, 32, 0):
            fail("bitmap header")
        if total != 54 + width * height * 4 or image != width * height * 4 or height <= 0:
            fail("bitmap lengths")
        if (used, important) != (0, 0):
            fail("bitmap colours")
        print("thumbnail %d %d %d" % (width, height, total))
        at += total
    magic, file_type, reserved = struct.unpack_from("<8sII", data, at)
    if magic != b"Varok\x1a\x00\x00" or reserved != 0:
        fail("container header")
    description = data[at + 16:at + 48].split(b"\0")[0].decode("ascii")
    print("container %08x %s" % (file_type, description))
    at += 64
    while at < len(data):
        if at + 16 > len(data):
            fail("record header cut")
        tag, length = struct.unpack_from("<8sQ", data, at)
        body = data[at + 16:at + 16 + length]
        if len(body) != length:
            fail("record cut")
        name = tag.decode("ascii").strip()
        if name == "title":
            print("title %d type %d" % (length, body[0] if body else -1))
        else:
            (expanded,) = struct.unpack_from("<I", body, 0)
            print("%s %d expands to %d" % (name, length, expanded))
        at += 16 + length


main()
