#!/usr/bin/env python3
# Writes the seeds of the ZUNResourceRecord target: Resource object records as the context's
# object writer lays them out (type byte 0, the type name, then the Resource's own record and
# its sound reference's record). Run from this folder.
import struct


def record(kind, group, name, frm=0, loop=0):
    body = struct.pack('<7i2fI', kind, group, -1, -1, frm, -1, loop, 1.0, 0.5, len(name))
    body += name.encode('utf-16-le')
    # The sound reference: offset, length, function base, storage class, no path; no object.
    body += struct.pack('<iiiiI', 0, -1, 0, 0, 0) + b'\xff'
    head = b'\x00' + struct.pack('<I', 8) + 'Resource'.encode('utf-16-le')
    return head + body


seeds = {
    'empty': record(0, -1, ''),
    'image': record(1, -1, 'a.bmp'),
    'sound': record(2, -1, 'a.wav'),
    'sound-playing': record(2, 1, 'a.wav', frm=2, loop=1),
    'missing': record(1, -1, 'none.bmp'),
}
for name, data in seeds.items():
    with open('ZUNResourceRecord/' + name, 'wb') as out:
        out.write(data)
