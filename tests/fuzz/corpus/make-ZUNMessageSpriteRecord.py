#!/usr/bin/env python3
# Writes the seeds of the ZUNMessageSpriteRecord target: MessageSprite object records as the
# context's object writer lays them out (type byte 0, the type name, the Resource's record
# with its sound reference, the style source's reference, then the message's own fields).
# Also the seeds of ZUNMessageSpriteText: a byte choosing clip (odd) or not, then a marked-up
# text as UTF-16LE. Run from this folder.
import struct

NO_REFERENCE = struct.pack('<iiiiI', 0, -1, 0, 0, 0) + b'\xff'


def units(text):
    return struct.pack('<I', len(text)) + text.encode('utf-16-le')


def record(text, style, width=200, height=100, clip=0, name='msg', area=(0, 0, 199, 32767)):
    body = struct.pack('<7i2fI', 0, -1, -1, -1, 0, -1, 2, 1.0, 1.0, 0) + NO_REFERENCE
    body += NO_REFERENCE
    body += struct.pack('<iii', 0x4000001, width, height)
    body += units(name)
    document = style.encode('utf-8')
    body += struct.pack('<I', len(document)) + document
    body += struct.pack('<10i', 10, 10, 100, 100, 0, clip, *area)
    body += struct.pack('<5d', 0.0, 4.0, 1.0, 1.0, 0.0)
    body += units(text)
    return b'\x00' + units('MessageSprite') + body


STYLE = ('<?xml version="1.0" encoding="shift_jis"?>\n'
         '<font face="IPAGothic" size="16"/><arrange line_height="20"/><text color="0FFFFFFH"/>')
seeds = {
    'plain': record('hello', STYLE),
    'markup': record('a\\c;FF0000:b\\n:\\s;+4:c\\r;漢字;かんじ:\\n;word;group:', STYLE),
    'clipped': record('あ' * 40, STYLE, clip=1, area=(0, 0, 199, 39)),
    'no-image': record('text', STYLE, width=0, height=0),
    'empty-style': record('x', ''),
}
for name, data in seeds.items():
    with open('ZUNMessageSpriteRecord/' + name, 'wb') as out:
        out.write(data)

texts = {
    'plain': 'plain text',
    'escapes': 'a\\\\b\\qc\\cat\\n:\\nq\\b\\i\\nb\\ni\\',
    'styles': '\\s;+4:a\\s;-4:b\\s:\\h;30:c\\h:\\f;IPAGothic:d\\f:\\style;msg:e',
    'colours': '\\c;FF0000;00FF00:a\\c:b\\center:c\\right:d',
    'pace': '\\v;0:a\\v;5;20:b\\v:c',
    'groups': '\\n;word;another;last:\\r;base;ruby:\\x;ICON:\\x;none:',
    'cut': '\\c;12',
}
for index, (name, text) in enumerate(texts.items()):
    with open('ZUNMessageSpriteText/' + name, 'wb') as out:
        out.write(bytes([index & 1]) + text.encode('utf-16-le'))
