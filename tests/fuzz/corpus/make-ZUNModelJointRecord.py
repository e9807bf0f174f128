#!/usr/bin/env python3
# Writes the seeds of the ZUNModelJointRecord target: a joint's own record (version, block
# length, the 116-byte block, four curves, model references, sub-joints) without the object
# record's head, which the target puts in front. Run from this folder.
import struct

IDENTITY = [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0]
HEAD = b'\x00' + struct.pack('<I', 10) + 'ModelJoint'.encode('utf-16-le')


def curve(points, width):
    return struct.pack('<I', len(points)) + b''.join(struct.pack('<%df' % width, *p) for p in points)


def joint(pos=(0, 0, 0), mode=0, time=0, duration=0, morphing=0, curving=0, curves=None,
          subs=()):
    block = struct.pack('<3f12f', *pos, *IDENTITY)
    block += struct.pack('<IIiiiiII', 0xFFFFFF, 0, 0, mode, time, duration, morphing, curving)
    block += struct.pack('<IIIIii', 0xFFFFFF, 0, 0, 0x102030, 0, 256)
    body = struct.pack('<II', 1, len(block)) + block
    curves = curves or [[], [], [], []]
    for i, points in enumerate(curves):
        body += curve(points, 4 if i == 3 else 3)
    body += struct.pack('<I', 0)
    body += struct.pack('<I', len(subs))
    for sub in subs:
        body += HEAD + sub
    return body


line = [(0, 0, 0), (1, 2, 3), (2, 4, 6), (3, 6, 9)]
quats = [(1, 0, 0, 0), (1, 0, 0, 0), (0, 0, 0, 1), (0, 0, 0, 1)]
seeds = {
    'idle': joint(),
    'running': joint(mode=2, time=30, duration=100, morphing=1, curving=1,
                     curves=[line, line, line, quats]),
    'short-curves': joint(mode=1, duration=10, curving=1, curves=[line[:2], line[:3], [], []]),
    'tree': joint(pos=(1, 2, 3), subs=[joint(pos=(4, 5, 6)), joint(mode=1, duration=5, curving=1,
                                                                  curves=[line, [], [], []])]),
}
for name, data in seeds.items():
    with open('ZUNModelJointRecord/' + name, 'wb') as out:
        out.write(data)
