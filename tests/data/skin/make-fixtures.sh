#!/bin/sh
# Makes the pictures of the combo skin (combo.inf) with ImageMagick (package imagemagick).
# Run from this folder. Regions, as combo.inf cuts them: the edit frame's sides (grey) and
# text way (white), the drop button (blue, pushed dark blue), the scroll arrows (red), the
# thumb (yellow), the track tile (lime) and the list frame's pane (dark grey).
set -e

convert -size 64x32 xc:black -alpha set \
    -fill 'rgb(128,128,128)' -draw 'rectangle 0,0 3,19' \
    -fill white -draw 'rectangle 4,0 11,19' \
    -fill 'rgb(0,0,255)' -draw 'rectangle 12,0 31,19' \
    -fill 'rgb(0,0,128)' -draw 'rectangle 32,0 51,19' \
    -fill red -draw 'rectangle 0,20 11,31' \
    -fill yellow -draw 'rectangle 12,20 23,27' \
    -fill lime -draw 'rectangle 24,20 35,23' \
    -fill 'rgb(40,40,40)' -draw 'rectangle 36,20 36,20' \
    -depth 8 PNG32:combo-parts.png
