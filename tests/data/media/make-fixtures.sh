#!/bin/sh
# Makes the media loader's fixtures with ImageMagick (package imagemagick) and FFmpeg
# (package ffmpeg). Run from this folder. Pixel values follow the -fx and geq formulas
# below, which the tests repeat; i (X) is the column and j (Y) the row of a pixel, N the
# frame number.
set -e

# BMP with the 40-byte information header at 1, 4, 8, 24 and 32 bits; widths that leave
# row padding.
convert -size 10x3 xc:black -fx '(i+j)%2' -monochrome BMP3:bits1.bmp
convert -size 7x3 xc:black -channel R -fx '(i%4)*80/255' -channel G -fx 'j*100/255' \
    -channel B -fx '0' +channel +dither -type Palette -compress None BMP3:bits4.bmp
convert -size 9x5 xc:black -channel R -fx 'i*28/255' -channel G -fx 'j*60/255' \
    -channel B -fx '(i*j)*5/255' +channel +dither -type Palette -compress None BMP3:bits8.bmp
convert -size 5x3 xc:black -channel R -fx 'i*50/255' -channel G -fx 'j*100/255' \
    -channel B -fx '(200+i)/255' +channel -depth 8 BMP3:bits24.bmp
convert -size 5x3 xc:black -alpha set -channel R -fx 'i*50/255' -channel G -fx 'j*100/255' \
    -channel B -fx '(200+i)/255' -channel A -fx '(255-i*10)/255' +channel -depth 8 \
    -define bmp3:alpha=true BMP3:bits32.bmp
# Every grey level once: the 256-entry colour table is the grey ramp.
convert -size 16x16 xc:black -fx '(i+j*16)/255' +dither -type Palette -depth 8 -compress None \
    BMP3:grey-ramp.bmp
# The same picture as bits32.bmp with a version 5 header (bit fields with alpha), and an
# 8-bit run-length file: both left to GDI+.
convert -size 5x3 xc:black -alpha set -channel R -fx 'i*50/255' -channel G -fx 'j*100/255' \
    -channel B -fx '(200+i)/255' -channel A -fx '(255-i*10)/255' +channel -depth 8 \
    BMP:version5.bmp
convert -size 9x5 xc:black -channel R -fx 'i*28/255' -channel G -fx 'j*60/255' \
    -channel B -fx '(i*j)*5/255' +channel +dither -type Palette -compress RLE BMP3:rle8.bmp

# PNG with alpha, and a grey PNG.
convert -size 6x4 xc:black -alpha set -channel R -fx 'i*40/255' -channel G -fx 'j*60/255' \
    -channel B -fx '200/255' -channel A -fx '(i*50)/255' +channel -depth 8 PNG32:alpha.png
convert -size 6x4 xc:black -fx '(i*40+j*10)/255' -colorspace Gray -depth 8 \
    -define png:color-type=0 PNG:grey.png

# JPEG of two flat halves, and the same file under a stereo picture's name.
convert -size 16x8 xc:'rgb(200,40,40)' -fill 'rgb(40,60,220)' -draw 'rectangle 8,0 15,7' \
    -sampling-factor 1x1 -quality 95 picture.jpg
cp picture.jpg picture.jps

# TIFF with LZW.
convert -size 5x3 xc:black -channel R -fx 'i*50/255' -channel G -fx 'j*100/255' \
    -channel B -fx '(200+i)/255' +channel -depth 8 -compress LZW picture.tif

# A single-frame GIF whose colour 2 is transparent.
convert -size 4x3 xc:none -fill red -draw 'point 0,0' -fill blue -draw 'point 3,2' \
    -fill lime -draw 'point 1,1' keyed.gif

# A 12-frame GIF on an 8x6 screen with every disposal, transparent pixels and partial
# frames, beside ImageMagick's own composition of it (8-bit RGBA, frame after frame).
convert -delay 10 -dispose none -size 8x6 xc:'#336699' \
    -delay 20 -dispose background -page +1+1 -size 3x2 xc:red \
    -delay 10 -dispose previous -page +4+2 -size 2x3 xc:lime \
    -delay 30 -dispose none -page +2+3 \( -size 3x3 xc:none -fill yellow \
        -draw 'point 0,0' -draw 'point 2,2' \) \
    -delay 10 -dispose none -page +0+0 \( -size 8x6 xc:none -fill white \
        -draw 'point 7,5' \) \
    -delay 10 -dispose background -page +5+0 -size 3x3 xc:blue \
    -delay 10 -dispose previous -page +0+4 -size 4x2 xc:magenta \
    -delay 10 -dispose none -page +6+4 -size 2x2 xc:cyan \
    -delay 10 -dispose previous -page +1+0 \( -size 3x3 xc:none -fill black \
        -draw 'point 1,1' \) \
    -delay 10 -dispose background -page +3+1 -size 2x2 xc:orange \
    -delay 10 -dispose none -page +0+0 -size 2x2 xc:gray \
    -delay 20 -dispose none -page +7+0 -size 1x1 xc:purple \
    -loop 0 animated.gif
convert animated.gif -coalesce -depth 8 RGBA:animated-coalesced.rgba
# Twelve frames without delays.
convert -delay 0 -size 2x2 xc:red xc:blue xc:red xc:blue xc:red xc:blue xc:red xc:blue \
    xc:red xc:blue xc:red xc:blue -loop 0 no-delays.gif

# AVI at 10 frames a second: 36 uncompressed frames of a 4x3 picture, 6 MJPEG frames of an
# 8x8 picture, and 3 palette frames of a 4x3 picture; little room for an index of indexes.
ffmpeg -v error -y -f lavfi -i "nullsrc=size=4x3:rate=10,format=rgb24,geq=r='X*60':g='Y*100':b='N*7'" \
    -frames:v 36 -c:v rawvideo -pix_fmt bgr24 -reserve_index_space 64 uncompressed.avi
ffmpeg -v error -y -f lavfi -i "nullsrc=size=8x8:rate=10,format=rgb24,geq=r='X*30':g='Y*30':b='N*40'" \
    -frames:v 6 -c:v mjpeg -q:v 2 -reserve_index_space 64 mjpeg.avi
ffmpeg -v error -y -f lavfi -i "nullsrc=size=4x3:rate=10,format=rgb24,geq=r='X*60':g='Y*100':b='N*80'" \
    -frames:v 3 -c:v rawvideo -pix_fmt pal8 -reserve_index_space 64 palette.avi
