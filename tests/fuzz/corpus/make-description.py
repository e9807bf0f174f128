#!/usr/bin/env python3
# Writes the seeds of the description reader's and the usage matcher's fuzz targets:
#   python3 tests/fuzz/corpus/make-description.py
# EDescription seeds begin with the byte that picks the mode (low 2 bits mod 3) and the
# encoding (next bits mod 5); UsageFormat seeds are a format, a line feed and a text.
import os

here = os.path.dirname(os.path.abspath(__file__))

doc = ('<?xml version="1.0" encoding="utf-8"?><skin name="立体" n="00009C40H"><!-- c -->'
       '<w x=1 y=\'2\'>文&lt;&#66;&#x1F600;&amp</w><e/></skin>')
seeds = {
    "EDescription": {
        "utf-8-declared": bytes([2]) + doc.encode(),
        "c-escapes": bytes([1 | 4]) + b'<a v="\\x41\\"" w=b>t\r\n  u</a></b>',
        "shift-jis": bytes([0]) + "<a>立体画像</a>".encode("cp932"),
        "iso-2022-jp": bytes([2 | 8]) + '<a b="画像">右目</a>'.encode("iso-2022-jp"),
        "errors": bytes([0]) + b"<a = x><b/ ><c></d>&unknown;&#1A;<!DOCTYPE x><?pi?>",
    },
    "UsageFormat": {
        "if-template": " (%x) [&!Then& (%x)] [&!Else& (%x)]\\\n (a) Then b Else c".encode(),
        "choice": b"{a|(b)|c}*(%s);\nbcab f(x);",
        "classes": b"(<a-z0-9_>*)<-0-9>%c)%n\nfoo_12 x) -12",
        "literals": b"&then&&!then&&+X&%41\\%\nthenTHENxA%",
        # Once took minutes: a search that climbed back into the repeated choice it was
        # searching.
        "climbing-repeat": bytes.fromhex(
            "7b617c28626337377c7c7d2a2825732ed1c8c80a017a2d395f3e002d0a2d2a29"
            "303c3e003b29627b61622066287829" "3b"),
    },
}
for target, files in seeds.items():
    os.makedirs(os.path.join(here, target), exist_ok=True)
    for name, data in files.items():
        with open(os.path.join(here, target, name), "wb") as f:
            f.write(data)
