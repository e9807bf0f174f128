#!/usr/bin/python3
# Writes the execution image file fixtures into this folder, straight from the record
# tables of the image file, and copies them as seeds of the reader's fuzz target into
# tests/fuzz/corpus/ZUNExecutionImageRead/:
#   /usr/bin/python3 tests/data/script-images/make-images.py
# full.img holds every record and every object kind the reader builds; the others each hold
# one variation of the layout: the earlier object format, an 8-byte header record, no
# header record, legacy function entries, and unknown records between records out of order.
import os
import shutil
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "..", "..", "fuzz", "corpus", "ZUNExecutionImageRead")


def u32(*words):
    return b"".join(struct.pack("<I", w & 0xFFFFFFFF) for w in words)


def u64(value):
    return struct.pack("<Q", value & 0xFFFFFFFFFFFFFFFF)


def wide(text):
    data = text.encode("utf-16-le")
    return u32(len(data) // 2) + data


def positions(*items):
    return u32(len(items), *items)


def position_map(entries):
    return u32(len(entries)) + b"".join(wide(name) + positions(*items) for name, items in entries)


def record(tag, data):
    assert len(tag) == 8
    return tag.encode("ascii") + u64(len(data)) + data


def container(body, file_type=0xFFFFFFFF, title=b"Murlane Image file"):
    return (b"Varok\x1a\0\0" + u32(file_type, 0) + title.ljust(32, b"\0") + b"\0" * 8
            + u64(len(body)) + body)


# Object records, current format.
def none():
    return u32(0xFFFFFFFF)


def integer(code, value):
    return u32(code) + u64(value)


def real(code, value):
    return u32(code) + struct.pack("<d", value)


def string(text):
    return u32(6) + wide(text)


def reference(target):
    return u32(1) + target


def array(elements):
    return u32(2, len(elements)) + b"".join(elements)


def dimensioned(default, sizes, elements):
    return u32(17) + default + u32(len(sizes), *sizes) + u32(len(elements)) + b"".join(elements)


def class_object(name):
    return u32(0) + wide(name)


def type_info(flags, prototype):
    return u32(flags) + prototype


CODE = bytes(range(64))


def classes():
    # Shape (plain) and Point (naked, derived from Shape) with a member function.
    shape = (u32(0) + wide("Shape") + wide("Shape") + u32(0)
             + u32(1) + wide("Shape") + u32(0, 0, 0xFFFFFFFF, 0, 0)
             + u32(1) + wide("name") + type_info(0, string(""))
             + u32(0) + u32(4, 0))
    function = (u32(0x8) + wide("Move") + wide("Point::Move") + type_info(0, none())
                + u32(1) + type_info(0, integer(15, 0)) + wide("Point")
                + u32(1, 0, 1, 2, 3, 0, 0x20, 0, 0, 0))
    point = (u32(0x08000000) + wide("Point") + wide("Point") + u32(1, 0) + wide("Shape")
             + u32(2) + wide("Point") + u32(0, 1, 0xFFFFFFFF, 0, 0)
             + wide("Shape") + u32(0, 0, 1, 0, 0x100)
             + u32(2) + wide("x") + type_info(0x08000000, integer(15, 0))
             + wide("y") + type_info(0x08000000, integer(15, 0))
             + u32(1) + function
             + u32(28, 3, 16, 1, 8, 12, 0, 8))
    return u32(2) + wide("Shape") + wide("Point") + shape + point


def global_objects():
    items = [
        ("count", integer(4, -2)),
        ("flag", integer(10, -1)),
        ("small", integer(11, -5)),
        ("byte", integer(12, 200)),
        ("short", integer(13, -300)),
        ("word", integer(14, 60000)),
        ("long", integer(15, -70000)),
        ("unsigned", integer(16, 0xFFFFFFFF)),
        ("wide", integer(7, 1 << 40)),
        ("ratio", real(5, 0.25)),
        ("single", real(19, 1.5)),
        ("double", real(20, 2.5)),
        ("name", string("日本")),
        ("empty", reference(none())),
        ("target", reference(string("t"))),
        ("list", array([integer(4, 1), none(), string("x")])),
        ("grid", dimensioned(integer(4, 0), [3, 4], [integer(4, 9)])),
        ("pointer", u32(8)),
        ("buffer", u32(22)),
        ("shape", class_object("Shape")),
        ("stranger", class_object("Unknown")),
    ]
    return u32(len(items)) + b"".join(wide(name) + obj for name, obj in items)


def data_templates():
    block = u32(2) + wide("a") + integer(4, 1) + wide("b") + string("B")
    return (u32(3) + wide("single") + u32(0x80000000) + integer(4, 7)
            + wide("block") + block + wide("none") + u32(0))


def impnativ(extra=b""):
    return record("impnativ", extra + record("nativfnc", u32(2) + wide("Print") + wide("Input")
                                             + positions(10, 20))
                  + record("nakedfnc", u32(1) + wide("naked memcpy") + positions(30)))


def full(header=u32(1, 64, 0x101)):
    return [
        record("header  ", header),
        record("image   ", CODE),
        record("imgglobl", b"\x01\x02\x03\x04"),
        record("imgconst", b"const\0"),
        record("imgshare", b"\xAA" * 8),
        record("classinf", classes()),
        record("function", positions(0, 8) + positions(16) + u32(0)),
        record("funcinfo", u32(2) + u32(0x10, 0, 24, 0) + wide("Main")
               + u32(0, 24, 0xFFFFFFFF, 0) + wide("Point::Move")),
        record("symblinf", u32(1) + bytes(range(16)) + wide("symbol")),
        record("global  ", global_objects()),
        record("data    ", data_templates()),
        record("conststr", position_map([("alpha", [1, 2]), ("beta", [3])])),
        record("linkinf ", positions(4) + positions(5) + position_map([("count", [6])])
               + position_map([("single", [7, 9])])),
        record("linkex64", u32(0x00070007) + positions(11) + positions(12) + positions()
               + position_map([("g", [13])]) + position_map([]) + position_map([("s", [14])])),
        record("reffunc ", position_map([("Main", [40, 44])])),
        record("refcode ", positions(48)),
        record("refclass", positions(50, 52)),
        impnativ(),
    ]


def earlier_globals():
    items = [
        ("shape", u32(0) + wide("Shape")),
        ("reference", u32(1)),
        ("list", u32(2, 2) + u32(4, 0xFFFFFFFE) + u32(6) + wide("x")),
        ("count", u32(4, 0x80000000)),
        ("ratio", u32(5) + struct.pack("<d", -0.5)),
        ("name", u32(6) + wide("old")),
    ]
    return record("global  ", u32(len(items)) + b"".join(wide(n) + o for n, o in items))


def write(name, body):
    data = container(body)
    with open(os.path.join(HERE, name), "wb") as out:
        out.write(data)
    os.makedirs(CORPUS, exist_ok=True)
    shutil.copyfile(os.path.join(HERE, name), os.path.join(CORPUS, "seed-" + name))


def main():
    write("full.img", b"".join(full()))
    minimal = [record("image   ", CODE), record("classinf", classes())]
    write("earlier.img", record("header  ", u32(1, 1, 0x101)) + b"".join(minimal)
          + earlier_globals())
    write("header8.img", record("header  ", u32(7, 64)) + record("image   ", CODE))
    write("noheader.img", b"".join(minimal) + earlier_globals())
    write("legacy.img", record("image   ", CODE) + record(
        "function", positions() + positions() + u32(2, 4) + wide("Old") + u32(12) + wide("Older")))
    records = full()
    shuffled = ([records[0], record("future  ", b"ignored")] + records[9:11] + records[1:9]
                + records[11:17] + [impnativ(record("nativext", b"?"))])
    write("unknown.img", b"".join(shuffled))


main()
