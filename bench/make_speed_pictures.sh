#!/bin/sh
# Makes the speed benchmark's big pictures from real ones, with ImageMagick:
#   bench/make_speed_pictures.sh OUT_FOLDER PHOTO TEXTURE
# photo-12mp.jpg: PHOTO (a small real photo) enlarged to 4000x3000 with a
# little noise, as a camera's grain gives, saved at quality 90.
# pano-4096x2048.png: the middle 4096x2048 of TEXTURE (a 4096-pixel picture).
set -eu
out=$1
mkdir -p "$out"
convert "$2" -resize 4000x3000^ -gravity center -extent 4000x3000 -attenuate 0.5 +noise Gaussian \
    -quality 90 "$out/photo-12mp.jpg"
convert "$3" -gravity center -crop 4096x2048+0+0 +repage "$out/pano-4096x2048.png"
