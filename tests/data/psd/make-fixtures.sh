#!/bin/sh
# Makes the Photoshop fixtures of the image tests with ImageMagick (Debian package
# imagemagick). Run from this folder. Pixel values follow the -fx formulas below, which
# the tests repeat; i is the column and j the row of a pixel.
set -e

# An 8x6 RGB document with two layers: 4x3 at (1, 2) with varying transparency, and an
# opaque 3x2 at (4, 1).
colour_layers() {
    convert -size 8x6 xc:black \
        -channel R -fx 'i*30/255' -channel G -fx 'j*40/255' -channel B -fx '153/255' +channel \
        \( -size 4x3 xc:black -alpha set \
           -channel R -fx '1' -channel G -fx 'i*60/255' -channel B -fx 'j*80/255' \
           -channel A -fx '(64+i*32+j*16)/255' +channel -repage +1+2 \) \
        \( -size 3x2 xc:black \
           -channel R -fx '10/255' -channel G -fx 'i*20/255' -channel B -fx 'j*30/255' \
           +channel -repage +4+1 \) \
        -depth 8 -compress "$1" "$2"
}
colour_layers RLE layers-rle.psd
colour_layers None layers-raw.psd

# A 5x4 grey document with one 2x3 layer at (3, 1).
convert -size 5x4 xc:black -fx 'i*50/255' \
    \( -size 2x3 xc:black -fx '(100+i*20+j*40)/255' -repage +3+1 \) \
    -colorspace Gray -depth 8 -compress RLE grey-layers.psd
