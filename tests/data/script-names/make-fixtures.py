#!/usr/bin/python3
# Writes the saved layouts of a name table and of a stack's frame list, little-endian:
# a table is its name count, then each name as its length in UTF-16 code units (0 for a
# null name) and its units; a frame is its flags, its name (as a table name), base,
# variable count, handler position and its slot names as a table.
# Run in this folder: /usr/bin/python3 make-fixtures.py
import struct


def name(text):
    if text is None:
        return struct.pack("<I", 0)
    units = text.encode("utf-16-le")
    return struct.pack("<I", len(units) // 2) + units


def table(names):
    return struct.pack("<I", len(names)) + b"".join(name(n) for n in names)


def frame(flags, title, base, count, handler, names):
    return (struct.pack("<I", flags) + name(title) + struct.pack("<iii", base, count, handler)
            + table(names))


files = {
    "table.bin": table(["alpha", None, "変数β", "alpha"]),
    "empty-table.bin": table([]),
    # Three slots: two variables of "main", one of "inner" with a handler.
    "frames.bin": struct.pack("<I", 2)
    + frame(1, "main", 0, 2, 0, ["x", "y"])
    + frame(2, "inner", 2, 1, 0x1234, ["z"]),
}
# Cut inside the last name.
files["table-truncated.bin"] = files["table.bin"][:-3]
files["frames-truncated.bin"] = files["frames.bin"][:-1]

for file_name, data in files.items():
    with open(file_name, "wb") as out:
        out.write(data)
