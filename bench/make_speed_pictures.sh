#!/bin/sh
# Makes the speed benchmark's big pictures from real ones, with ImageMagick:
#   bench/make_speed_pictures.sh OUT_FOLDER PHOTO TEXTURE
# photo-12mp.jpg: PHOTO (a small real photo) enlarged to 4000x3000 with a
# little noise, as a camera's grain gives, saved at quality 90.
# pano-4096x2048.png: the middle 4096x2048 of TEXTURE (a 4096-pixel picture).
# thin-WxH.bmp: 66-byte RLE8 BMPs of 4096 * 4096 pixels each, square, 1 and
# 16 pixels wide or high: one gray pixel, then the end of the picture, so
# the rest is transparent (white). Their RGBA is 64 MiB.
set -eu
out=$1
mkdir -p "$out"
convert "$2" -resize 4000x3000^ -gravity center -extent 4000x3000 -attenuate 0.5 +noise Gaussian \
    -quality 90 "$out/photo-12mp.jpg"
convert "$3" -gravity center -crop 4096x2048+0+0 +repage "$out/pano-4096x2048.png"

# Little-endian fields, written as octal escapes.
byte() { printf "\\$(printf '%03o' $(($1 & 255)))"; }
u16() { byte "$1"; byte $(($1 >> 8)); }
u32() { u16 $(($1 & 65535)); u16 $(($1 >> 16)); }

# An RLE8 BMP, rows from the bottom:
#   0   2  "BM"                    14  4  info header size, 40
#   2   4  file size, 66           18  4  width   22  4  height
#   6   4  reserved, 0             26  2  planes, 1   28  2  bits, 8
#   10  4  pixel offset, 62        30  4  compression, 1 (RLE8)
#   34  4  RLE data size, 4        38  8  pixels per metre, 2835 twice
#   46  4  colours used, 2         50  4  important colours, 0
#   54  8  colour table: black, gray 128 (blue, green, red, 0)
#   62  4  RLE: 01 01 (one pixel of colour 1), 00 01 (end of picture)
rle8_bmp() {
    {
        printf 'BM'; u32 66; u32 0; u32 62
        u32 40; u32 "$1"; u32 "$2"; u16 1; u16 8; u32 1; u32 4; u32 2835; u32 2835; u32 2; u32 0
        u32 0; u32 8421504
        byte 1; byte 1; byte 0; byte 1
    } > "$3"
}
for size in 4096x4096 1x16777216 16777216x1 16x1048576 1048576x16; do
    rle8_bmp "${size%x*}" "${size#*x}" "$out/thin-$size.bmp"
done

# bmp-10000x10000-32.bmp: PHOTO enlarged to 10000x10000 and saved as a 32-bit
# BMP with alpha (400 MB), for the memory target on a big BMP.
if [ ! -f "$out/bmp-10000x10000-32.bmp" ]; then
    convert "$2" -resize '10000x10000!' -alpha set "BMP:$out/bmp-10000x10000-32.bmp"
fi

# rle8-10000x10000.bmp: a 10000x10000 RLE8 BMP of 256 grays (about 800 KB),
# for the memory target on a big RLE BMP, whose rows come from the bottom:
# each row is 40 runs of 250 pixels, a band of gray each, shifting a gray
# every 40 rows. Written by awk a byte at a time (LC_ALL=C: bytes, not
# characters); the header's fields are as in rle8_bmp above, with 256
# colours, the pixel array at 1078 and the RLE data's size.
if [ ! -f "$out/rle8-10000x10000.bmp" ]; then
    LC_ALL=C awk 'function b(v) { printf "%c", v % 256 }
        function u16(v) { b(v); b(int(v / 256)) }
        function u32(v) { u16(v % 65536); u16(int(v / 65536)) }
        BEGIN {
            w = 10000; h = 10000; runs = 40; run = 250
            data = h * (runs * 2 + 2) + 2
            printf "BM"; u32(1078 + data); u32(0); u32(1078)
            u32(40); u32(w); u32(h); u16(1); u16(8); u32(1); u32(data); u32(2835); u32(2835); u32(256); u32(0)
            for (i = 0; i < 256; ++i) { b(i); b(i); b(i); b(0) }
            for (y = 0; y < h; ++y) {
                for (j = 0; j < runs; ++j) { b(run); b((j * 6 + int(y / 40)) % 256) }
                b(0); b(0)
            }
            b(0); b(1)
        }' > "$out/rle8-10000x10000.bmp"
fi

# batch/photo-NNN.jpg: 200 different JPEGs of 0.5 to 5 megapixels at 3:2,
# PHOTO enlarged, each with noise of its own seed, at quality 85.
mkdir -p "$out/batch"
i=0
while [ $i -lt 200 ]; do
    # Megapixels from 0.5 to 5 in even steps; width = sqrt(pixels * 3 / 2).
    width=$(awk -v i=$i 'BEGIN { p = (0.5 + 4.5 * i / 199) * 1000000; printf "%d", sqrt(p * 1.5) }')
    height=$((width * 2 / 3))
    printf '%03d %d %d\n' $i "$width" "$height"
    i=$((i + 1))
done | xargs -P 4 -n 3 sh -c '[ -f "$1/photo-$3.jpg" ] ||
    convert "$2" -resize "$4x$5!" -seed "$3" -attenuate 0.5 +noise Gaussian -quality 85 "$1/photo-$3.jpg"' sh \
    "$out/batch" "$2"
