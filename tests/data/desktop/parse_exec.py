#!/usr/bin/env python3
"""Reads the Exec key of each desktop entry named and prints its argument vector, one
argument per line as a JSON string and a line "=" after each file, by the desktop entry rules: the value's string escapes first, then
the quoting rules, then "%%" as a literal percent sign."""
import json
import sys

STRING_ESCAPES = {"s": " ", "n": "\n", "t": "\t", "r": "\r", "\\": "\\"}
QUOTED_ESCAPES = '"`$\\'


def unescape_value(value):
    out, i = [], 0
    while i < len(value):
        c = value[i]
        if c == "\\" and i + 1 < len(value) and value[i + 1] in STRING_ESCAPES:
            out.append(STRING_ESCAPES[value[i + 1]])
            i += 2
        else:
            out.append(c)
            i += 1
    return "".join(out)


def split_exec(text):
    args, current, in_arg, i = [], [], False, 0
    while i < len(text):
        c = text[i]
        if c == '"':
            in_arg = True
            i += 1
            while True:
                if i >= len(text):
                    raise ValueError("unterminated quote")
                c = text[i]
                if c == "\\" and i + 1 < len(text) and text[i + 1] in QUOTED_ESCAPES:
                    current.append(text[i + 1])
                    i += 2
                elif c == '"':
                    i += 1
                    break
                else:
                    current.append(c)
                    i += 1
        elif c == " ":
            if in_arg:
                args.append("".join(current))
            current, in_arg = [], False
            i += 1
        else:
            current.append(c)
            in_arg = True
            i += 1
    if in_arg:
        args.append("".join(current))
    return [arg.replace("%%", "%") for arg in args]


def main():
    for name in sys.argv[1:]:
        with open(name, encoding="utf-8") as entry:
            for line in entry:
                if line.startswith("Exec="):
                    for arg in split_exec(unescape_value(line[5:].rstrip("\n"))):
                        print(json.dumps(arg, ensure_ascii=False))
                    break
            else:
                return 1
        print("=")
    return 0


sys.exit(main())
