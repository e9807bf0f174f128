#!/bin/sh
# Makes the image codec's round-trip pictures from ImageMagick's (package imagemagick)
# built-in pictures, as binary PPM (P6, 8 bits a sample). Run from this folder.
set -e
convert rose: -depth 8 PPM:rose.ppm
convert logo: -resize 80x60 -depth 8 PPM:logo.ppm
convert -seed 7 -size 96x72 plasma:fuchsia-yellow -depth 8 PPM:plasma.ppm
convert -size 64x48 gradient:blue-orange -depth 8 PPM:gradient.ppm
# The text needs the DejaVu fonts (package fonts-dejavu-core).
convert -size 120x40 xc:white -font DejaVu-Sans -pointsize 18 -fill black \
    -draw "text 4,26 'Lossy 3:2 ok'" -depth 8 PPM:text.ppm
