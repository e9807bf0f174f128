#!/bin/sh
# The File's text fixtures: the same lines (lines.txt, UTF-8) with CR LF line ends, each
# converted by iconv into one of the five encodings the File reads and writes.
set -e
cd "$(dirname "$0")"
sed 's/$/\r/' lines.txt > crlf.tmp
iconv -f UTF-8 -t SHIFT_JIS crlf.tmp > lines.shift_jis
iconv -f UTF-8 -t UTF-8 crlf.tmp > lines.utf-8
iconv -f UTF-8 -t ISO-2022-JP crlf.tmp > lines.iso-2022-jp
iconv -f UTF-8 -t EUC-JP crlf.tmp > lines.euc-jp
iconv -f UTF-8 -t UTF-16LE crlf.tmp > lines.utf-16
rm crlf.tmp
