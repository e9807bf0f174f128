#!/bin/sh
# Include files of the compiler's tests, one text in the three encodings a source may come
# in, each with its byte-order mark; iconv makes them from the UTF-8 text below.
set -eu
cd "$(dirname "$0")"
text='Option loose type
Include "ない.mur" ; 日本語の注釈
'
printf '\357\273\277' > utf8.mur
printf '%s' "$text" | iconv -f UTF-8 -t UTF-8 >> utf8.mur
printf '\377\376' > utf16le.mur
printf '%s' "$text" | iconv -f UTF-8 -t UTF-16LE >> utf16le.mur
printf '\376\377' > utf16be.mur
printf '%s' "$text" | iconv -f UTF-8 -t UTF-16BE >> utf16be.mur
