#!/usr/bin/python3
# Writes the seeds of the script context's fuzz target: small runs of object code over the
# target's globals (i, a, h; data s; constant string 0 "i"):
#   /usr/bin/python3 tests/data/script-images/make-execute-seeds.py
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "..", "..", "fuzz", "corpus", "ZUNContextExecute")


def b(*values):
    return bytes(values)


def i32(*values):
    return b"".join(struct.pack("<i", v) for v in values)


def text(s):
    data = s.encode("utf-16-le")
    return i32(len(data) // 2) + data


ENTER = b(4) + text("f") + i32(0)
LOAD_ONE = b(2, 0, 4) + i32(1)
SEEDS = {
    # i = i + 1 in a loop of five rounds, then return i
    "seed-loop": ENTER + b(2, 3, 6) + text("i") + LOAD_ONE + b(3, 0) + b(2, 0, 4) + i32(8)
    + b(14, 2) + b(7, 1) + i32(-(6 + 2 + 7 + 2 + 9 + 14)) + b(2, 3, 6) + text("i") + b(9, 0),
    # a pending element of the global Array and of a temporary Array
    "seed-elements": ENTER + b(2, 3, 6) + text("a") + b(10, 4) + i32(2) + LOAD_ONE + b(3, 255)
    + b(1) + b(2, 0, 2) + b(10, 4) + i32(1) + LOAD_ONE + b(3, 255) + b(9, 0),
    # a Hash element by a string index, a typeof and a duplicate
    "seed-hash": ENTER + b(2, 3, 6) + text("h") + b(2, 0, 6) + struct.pack("<I", 0x80000000)
    + i32(0) + b(11) + LOAD_ONE + b(3, 255) + b(16, 3) + b(16, 6) + b(9, 0),
    # a buffer, a pointer into it, an element reference, a store
    "seed-pointer": ENTER + b(22) + i32(16) + b(24) + i32(4) + b(26, 15) + LOAD_ONE + b(3, 255)
    + b(9, 0),
    # a try frame taking a division by zero
    "seed-try": ENTER + b(4) + text("t") + i32(-1) + b(0) + i32(21) + LOAD_ONE + b(2, 0, 4)
    + i32(0) + b(12, 3) + b(9, 0) + LOAD_ONE + b(9, 0),
    # naked code between object instructions: mov r16, 1; then back to object code
    "seed-naked": ENTER + b(0x9B, 16) + struct.pack("<Q", 1) + LOAD_ONE + b(9, 0),
}

# Calls. The target's image names position 0 "f", its program function "Twice" doubles its
# argument, and native 0 is "Twice".
CALLEE_AT = 64
def callee():
    # g(Integer a, Integer b): return a / b
    return (b(4) + text("g") + i32(2) + b(4) + text("a") + b(4) + text("b")
            + b(2, 1, 6) + text("a") + b(2, 1, 6) + text("b") + b(12, 3) + b(9, 0))
def padded(code):
    return code + b(1) * (CALLEE_AT - len(code)) + callee()
LOAD_TWO = b(2, 0, 4) + i32(2)
SEEDS.update({
    # obj.ex.call by address with two arguments
    "seed-call-address": padded(ENTER + LOAD_ONE + LOAD_TWO + b(17) + i32(2) + b(0, 4)
                                + i32(CALLEE_AT) + b(9, 0)),
    # obj.call.pointer.pop on a tagged code address
    "seed-call-pointer": padded(ENTER + LOAD_ONE + LOAD_TWO + b(2, 0, 7)
                                + struct.pack("<Q", (0x01000000 << 32) | CALLEE_AT) + b(28)
                                + i32(2) + b(9, 0)),
    # a script throw taken by a try frame, the payload bound by the handler
    "seed-throw": ENTER + b(4) + text("t") + i32(-1) + b(0) + i32(21) + LOAD_ONE + b(8, 0)
    + i32(1) + text("x") + b(9, 3) + b(4) + text("c") + i32(1) + b(4) + text("v") + b(9, 0),
    # a tail call of the program function: its value ends the run
    "seed-tail-call": ENTER + LOAD_ONE + b(8, 0) + i32(1) + text("Twice") + b(9, 2),
    # "f" tail-calls itself until the budget ends
    "seed-tail-recursion": ENTER + b(8, 0) + i32(0) + text("f") + b(9, 2),
    # obj.call.native by number, then a member call on a String (which fails here: the
    # target builds no member tables)
    "seed-call-native": ENTER + LOAD_TWO + b(29) + i32(1) + i32(0) + b(2, 0, 6) + i32(2) + "ab".encode("utf-16-le")
    + b(8, 2) + i32(1) + text("GetLength") + b(9, 0),
})

os.makedirs(CORPUS, exist_ok=True)
for name, data in SEEDS.items():
    with open(os.path.join(CORPUS, name), "wb") as f:
        f.write(data)
