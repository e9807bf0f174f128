#!/usr/bin/env python3
# Writes the seeds of the ZUNToneFilterRecord target: ToneFilter object records as the
# context's object writer lays them out (type byte 0, the type name, flags and four tables).
# Run from this folder.
import struct

head = b'\x00' + struct.pack('<I', 10) + 'ToneFilter'.encode('utf-16-le')
identity = bytes(range(256))
seeds = {
    'identity': head + struct.pack('<I', 0) + identity * 4,
    'inverse-flags': head + struct.pack('<I', 7) + bytes(255 - i for i in range(256)) * 4,
    'cut-short': head + struct.pack('<I', 1) + identity * 2,
}
for name, data in seeds.items():
    with open('ZUNToneFilterRecord/' + name, 'wb') as out:
        out.write(data)
