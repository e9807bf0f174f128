#!/usr/bin/env python3
# Writes the seeds of the ZUNParticleModelRecord target: ParticleModel object records as the
# context's object writer lays them out (type byte 0, the type name, the joint's record,
# then the slots, the rate, the 272-byte parameters and the 184-byte particles). Run from
# this folder.
import struct

HEAD = b'\x00' + struct.pack('<I', 13) + 'ParticleModel'.encode('utf-16-le')
REF = struct.pack('<iiiiI', 0, -1, 0, 0, 0) + b'\xff'
IDENTITY = [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0]


def joint():
    block = struct.pack('<3f12f', 0, 0, 0, *IDENTITY)
    block += struct.pack('<IIiiiiII', 0xFFFFFF, 0, 0, 0, 0, 0, 0, 0)
    block += struct.pack('<IIIIii', 0xFFFFFF, 0, 0, 0, 0, 0)
    body = struct.pack('<II', 1, len(block)) + block
    body += struct.pack('<I', 0) * 4  # four empty curves
    return body + struct.pack('<II', 0, 0)  # no model references, no sub-joints


def parameters(duration=1000, flags=0, speed=256, fadein=100, fadeout=100):
    data = struct.pack('<iIIIII d', flags, duration, speed, fadein, fadeout, 256, 0.5)
    data += struct.pack('<3f3f dddd 3f4x dd 3f4x ddd', 1, 1, 1, 0, 0, 1, 30, 2, 1, 0.1,
                        0, 0, 1, 90, 10, 1, 0, 0, 15, 1, 0.5)
    data += struct.pack('<8d', 0.1, 0.05, 2, 1, 0, 0, 0, 0)
    data += struct.pack('<3f4x d 3f 3f', 0, 1, 0, 0.5, 0, 0, 0.1, 0, -1, 0)
    assert len(data) == 272
    return data


def particle(slot=0, age=10):
    data = struct.pack('<iIi', slot, age, 5) + struct.pack('<15f', *([0.5] * 15))
    data += struct.pack('<11d', 30, 90, 1, 0.1, 0, 2, 0, 0, 0, 0, 0)
    data += struct.pack('<6f', 1, 0, 0, 0, 1, 0)
    assert len(data) == 184
    return data


def record(slots=1, particles=(), count=None, slot_count=None):
    data = HEAD + joint() + struct.pack('<I', slots if slot_count is None else slot_count)
    data += (REF + struct.pack('<2f', 8, 8)) * slots
    data += struct.pack('<i', 700) + parameters()
    data += struct.pack('<I', len(particles) if count is None else count) + b''.join(particles)
    return data


seeds = {
    'empty': record(),
    'particles': record(2, [particle(0), particle(1, 990), particle(5, 20)]),
    'no-slots': record(0, [particle(0)]),
    'slot-count-past-end': record(1, [], slot_count=0x20000000),
    'particle-count-past-end': record(1, [particle()], count=0x01000000),
}
for name, data in seeds.items():
    with open('ZUNParticleModelRecord/' + name, 'wb') as out:
        out.write(data)
