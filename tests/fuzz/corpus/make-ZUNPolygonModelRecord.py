#!/usr/bin/env python3
# Writes the seeds of the ZUNPolygonModelRecord target: PolygonModel object records as the
# context's object writer lays them out (type byte 0, the type name, then the model's own
# record: the model file's name, the image kind, the image reference's record, frame,
# rectangle, centre, scale and the 88-byte surface). Run from this folder.
import struct


def surface(flags=0x1400, mul=0xFFFFFF, transparency=0):
    return struct.pack('<IIII 8x 4x4x 8x 8x iiiiii II if', flags, 0, mul, 0,
                       0, 256, 128, 0, transparency, 0, 0, 0, 0, 0.0)


def record(name='', kind=0, rect=(0, 0, 63, 31), centre=(31.5, 15.5), scale=(1.0, 1.0),
           name_length=None):
    body = struct.pack('<I', len(name) if name_length is None else name_length)
    body += name.encode('utf-16-le') + struct.pack('<i', kind)
    # The image reference: offset, length, function base, storage class, no path; no object.
    body += struct.pack('<iiiiI', 0, -1, 0, 0, 0) + b'\xff'
    body += struct.pack('<i4i2f2f', 0, *rect, *centre, *scale) + surface()
    head = b'\x00' + struct.pack('<I', 12) + 'PolygonModel'.encode('utf-16-le')
    return head + body


seeds = {
    'empty': record(),
    'model-file': record('a.model'),
    'missing-file': record('none.model'),
    'image-polygon': record(kind=2),
    'image-primitive': record(kind=256),
    'long-name': record('a.model', name_length=4000),
}
for name, data in seeds.items():
    with open('ZUNPolygonModelRecord/' + name, 'wb') as out:
        out.write(data)
