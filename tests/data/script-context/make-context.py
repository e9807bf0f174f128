#!/usr/bin/python3
# Writes a saved script context straight from the record tables of the context file, as a
# writer independent of the runtime's, and copies it as a seed of the loader's fuzz target:
#   /usr/bin/python3 tests/data/script-context/make-context.py
# context.bin: position 12, stopped, register 1 set, no stack segment or naked block, an
# Integer -5 as the result, one global String, one Integer on the stack, no arguments and an
# empty handle table. Object records for the record reader's fuzz target go beside.
import importlib.util
import os
import shutil
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "..", "..", "fuzz", "corpus", "ZUNContextLoad")
OBJECT_CORPUS = os.path.join(HERE, "..", "..", "fuzz", "corpus", "ZUNObjectRecord")

OPEN_LIMIT = 0x80000000
NO_OBJECT = b"\xff"


# The container and word encodings are the image fixtures' own.
_spec = importlib.util.spec_from_file_location(
    "make_images", os.path.join(HERE, "..", "script-images", "make-images.py"))
_images = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(_images)
u32, u64, wide, record = _images.u32, _images.u64, _images.wide, _images.record


def container(body):
    return _images.container(body, title=b"Murlane Script Context")


# Object records: the type byte, then the type's body.
def integer(value):
    return bytes([4]) + u64(value) + u64(0xFFFFFFFFFFFFFFFF)


def string(text):
    return bytes([6]) + wide(text) + u32(0)


def array(elements):
    return u32(len(elements)) + b"".join(elements) + NO_OBJECT + u32(OPEN_LIMIT)


def context_record():
    registers = [0] * 256
    registers[1] = 0x1122334455667788
    return (u32(12, 0, 0) + u64(0) + u64(0) + u64(0)
            + b"".join(u64(r) for r in registers) + integer(-5) + u32(0))


def main():
    body = (record("context ", context_record())
            + record("global  ", u32(1) + wide("greeting") + array([string("こんにちは")]))
            + record("stack   ", array([integer(3)]) + u32(0))
            + record("argument", array([]))
            + record("heap    ", u32(12, 0, 0, 0)))
    path = os.path.join(HERE, "context.bin")
    with open(path, "wb") as out:
        out.write(container(body))
    os.makedirs(CORPUS, exist_ok=True)
    shutil.copyfile(path, os.path.join(CORPUS, "seed-python-context.bin"))
    # Object records for the record reader: values, a container, and a class instance by
    # the name of the fuzz image's class.
    os.makedirs(OBJECT_CORPUS, exist_ok=True)
    seeds = {
        "integer": integer(-5),
        "string": string("こんにちは"),
        "array": bytes([2]) + array([integer(1), NO_OBJECT, string("x")]),
        "point": bytes([0]) + wide("Point") + u32(0) + NO_OBJECT,
        "none": NO_OBJECT,
    }
    for name, data in seeds.items():
        with open(os.path.join(OBJECT_CORPUS, "seed-context-" + name + ".bin"), "wb") as out:
            out.write(data)


if __name__ == "__main__":
    main()
