#!/usr/bin/env python3
# Writes the seeds of the text fuzz targets into corpus/<target>/:
#   python3 tests/fuzz/corpus/make-text.py
import os

sentence = "立体画像をドラッグしてください。Stereo の写真、ABC です。"

seeds = {
    "DecodeTextShiftJis": {
        "sentence": sentence.encode("cp932"),
        "lead-at-end": b"ab\x82",
        "half-width": "ｶﾀｶﾅ".encode("cp932"),
    },
    "DecodeTextUtf8": {
        "sentence": (sentence + "😀").encode(),
        "halves": b"\xed\xa0\xbd\xed\xb8\x80",
        "damaged": b"\x80<a>\xff\xe3\x81",
    },
    "DecodeTextIso2022Jp": {
        "sentence": sentence.encode("iso-2022-jp"),
        "cut-escape": b"\x1b$B$\"\x1b(J\x1b$",
        "unknown-escape": b"\x1b(Ia",
    },
    "DecodeTextEucJp": {
        "sentence": sentence.encode("euc-jp"),
        "half-width-lead-at-end": "ｶﾀｶﾅ".encode("euc-jp") + b"\xa4",
    },
    "DecodeTextUtf16": {
        "sentence": (sentence + "😀").encode("utf-16-le"),
        "lone-half-odd": b"\x3d\xd8A\x00B",
    },
    "DetectEncoding": {
        "shift-jis": sentence.encode("cp932"),
        "utf-8": sentence.encode("utf-8"),
        "iso-2022-jp": sentence.encode("iso-2022-jp"),
        "euc-jp": sentence.encode("euc-jp"),
        "ascii": b"plain ASCII",
        "none": b"\x80" b"0",
    },
    "DecodeCString": {
        "numbers": b"\\x41\\102\\q\\",
        "letters": b"\\n\\r\\t\\v\\b\\a\\f\\?\\\\\\\"\\'\x01A",
        "kanji": "漢字\\x0".encode(),
    },
    "DecodeXMLString": {
        "entities": b"&lt;&gt;&quot;&amp;&nbsp;&#65;&#x1F600;",
        "odd-references": b"& lt ;&foo;&amp &#0;&#xD800;",
        "text": "a<b c\n漢字".encode(),
    },
    "EStreamWideStringTokens": {
        "operators": b"foo_1+=(bar)",
        "mixed": "  first second, \"quoted\" = 12\r\n漢字<x>;".encode(),
        "line-breaks": b"a\n\rb\rc\n",
    },
    "EStreamWideStringNumbers": {
        "radixes": b"0FFh 1A 101b 17o 19t -1.5 0.8h",
        "edges": b"18446744073709551617 + 7 1.5.2 .5 -",
        "no-numbers": b"12b 1F 19o x1",
    },
}

here = os.path.dirname(os.path.abspath(__file__))
for target, files in seeds.items():
    os.makedirs(os.path.join(here, target), exist_ok=True)
    for name, data in files.items():
        with open(os.path.join(here, target, name), "wb") as f:
            f.write(data)
