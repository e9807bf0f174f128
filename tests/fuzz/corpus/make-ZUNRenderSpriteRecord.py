#!/usr/bin/env python3
# Writes the seeds of the ZUNRenderSpriteRecord target: RenderSprite object records as the
# context's object writer lays them out (type byte 0, the type name, then the view's own
# record: version, the target reference, the 120-byte restore block, the lights and, from
# version 2, the root reference). Run from this folder.
import struct

HEAD = b'\x00' + struct.pack('<I', 12) + 'RenderSprite'.encode('utf-16-le')
# An unbound reference: offset, length, function base, storage class, no path; no object.
REF = struct.pack('<iiiiI', 0, -1, 0, 0, 0) + b'\xff'


def block(duration=0, time=0, flags=0):
    return struct.pack('<4i4i2f12f2dIiii', 0, 1048576, 32768, 1, 0, 0, -1, -1, 1.0, 4294967296.0,
                       0, 0, -5, 3, 0, -4, 0, 0, 0, 0, 0, 0, 5.0, 15.0, 3, flags, duration, time)


def light(kind=2, word=0):
    return struct.pack('<IIff3fI', kind, 0xFFFFFF, 1.0, 1000.0, 0.0, 0.0, 1.0, word)


def record(version=2, lights=(), length=120, count=None, body=None):
    data = struct.pack('<I', version) + REF + struct.pack('<I', length)
    data += (body if body is not None else block(200, 40, 1))[:length]
    data += struct.pack('<I', len(lights) if count is None else count) + b''.join(lights)
    if version >= 2:
        data += REF
    return HEAD + data


seeds = {
    'plain': record(),
    'version-1': record(version=1),
    'lights': record(lights=[light(0), light(2), light(0x80000002, 0x12345678)]),
    'short-block': record(length=40),
    'long-block': record(length=200, body=block() + bytes(80)),
    'light-count-past-end': record(lights=[light()], count=0x10000001),
}
for name, data in seeds.items():
    with open('ZUNRenderSpriteRecord/' + name, 'wb') as out:
        out.write(data)
