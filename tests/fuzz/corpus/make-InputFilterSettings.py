#!/usr/bin/env python3
# Writes the seeds of the input filter settings' fuzz target into
# corpus/InputFilterSettings/:
#   python3 tests/fuzz/corpus/make-InputFilterSettings.py
# The first byte 0x05 reads the rest as UTF-8 with entities after a declaration.
import os

seeds = {
    "flags": b'<filter flags="joy_mouse transparent" mouse_threshold="0" joystick_count="300"/>',
    "assignments": (
        b'<filter flags="stick_key context_key">'
        b'<key_assign><input key="code:38" command="x"/><output device="command" command="a\\b"/></key_assign>'
        b'<key_assign><input device="joystick" key="button:31"/><output key="ascii:Q"/></key_assign>'
        b'<key_assign><input device="mouse" key="bad"/><output device="joystick" key="left"/></key_assign>'
        b"</filter>"
    ),
}

here = os.path.dirname(os.path.abspath(__file__))
folder = os.path.join(here, "InputFilterSettings")
os.makedirs(folder, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(folder, name), "wb") as f:
        f.write(b"\x05" + data)
with open(os.path.join(here, "..", "..", "data", "input", "filter.xml"), "rb") as f:
    fixture = f.read()
with open(os.path.join(folder, "fixture"), "wb") as f:
    f.write(b"\x05" + fixture)
