#!/bin/sh
# Makes the image codec's round-trip pictures from ImageMagick's (package imagemagick)
# built-in pictures, as binary PPM (P6, 8 bits a sample). Run from this folder.
set -e
convert rose: -depth 8 PPM:rose.ppm
convert logo: -resize 80x60 -depth 8 PPM:logo.ppm
