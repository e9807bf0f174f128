#!/bin/sh
# Makes the script Resource tests' fixtures with ImageMagick (package imagemagick). Run from
# this folder.
set -e

# Three 4x3 frames of flat red, lime and blue, a tenth of a second each.
convert -delay 10 -size 4x3 xc:red xc:lime xc:blue -loop 0 three-frames.gif
