#!/usr/bin/env python3
# Writes the seeds of the FTP fuzz targets into corpus/FtpUrl/, FtpReply/, FtpPassive/ and
# FtpSize/:
#   python3 tests/fuzz/corpus/make-Ftp.py
import os

seeds = {
    "FtpUrl": {
        "full": b"ftp://joe:secret@ftp.example.org:2121/pub/a%20b.txt",
        "escaped-break": b"//host/x%0D%0A",
        "no-path": b"u%40x:p@host",
    },
    "FtpReply": {
        # The first byte sets the size of the pieces the bytes arrive in.
        "multi-line": b"\x07220-Welcome\r\nsecond line\r\n220 \r\n331 Password required\r\n",
        "pasv-retr": b"\x00227 Entering Passive Mode (127,0,0,1,4,1)\r\n150 Opening (100 bytes)\r\n",
    },
    "FtpPassive": {
        "six": b"227 Entering Passive Mode (10,0,0,5,19,137)\r\n",
        "blanks": b"227 ( 127, 0,0 ,1,\t4,1 )",
        "five": b"227 (10,0,0,5,19)",
    },
    "FtpSize": {
        "size": b"150 Opening data connection (12345 bytes)\r\n",
        "sign": b"150 (-12 bytes)",
        "overflow": b"150 (99999999999 bytes)",
    },
}

here = os.path.dirname(os.path.abspath(__file__))
for target, files in seeds.items():
    os.makedirs(os.path.join(here, target), exist_ok=True)
    for name, data in files.items():
        with open(os.path.join(here, target, name), "wb") as f:
            f.write(data)
