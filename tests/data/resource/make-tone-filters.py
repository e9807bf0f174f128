#!/usr/bin/env python3
# Writes the tone-filter files of the ToneFilter tests from the file's record table: a
# container (8-byte signature, file type, reserved word, title, body length) of records,
# each an 8-byte tag, a 64-bit length and the data. Run from this folder.
import struct


def record(tag, data):
    return tag + struct.pack('<Q', len(data)) + data


def container(body):
    return (b'Varok\x1a\0\0' + struct.pack('<II', 0, 0) + b'tone filter'.ljust(32, b'\0')
            + b'\0' * 8 + struct.pack('<Q', len(body)) + body)


inverse = bytes(255 - i for i in range(256))
files = {
    # Only the red table and the flags.
    'red-info.ltf': container(record(b'info    ', struct.pack('<I', 4))
                              + record(b'red     ', inverse)),
    # A short blue record fills the start of its table; of two green records the later wins;
    # an unknown tag is passed over.
    'short-repeated.ltf': container(record(b'blue    ', b'\xff' * 16)
                                    + record(b'green   ', b'\x01' * 256)
                                    + record(b'other   ', b'\x07' * 256)
                                    + record(b'green   ', b'\x02' * 256)),
    # A red record inside another record is not read.
    'nested.ltf': container(record(b'group   ', record(b'red     ', inverse))),
    'not-a-container.ltf': b'this is no tone filter file\n',
}
for name, data in files.items():
    with open(name, 'wb') as out:
        out.write(data)
