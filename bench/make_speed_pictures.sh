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

# An RLE8 BMP, rows from the bottom, written by awk a byte at a time
# (LC_ALL=C: bytes, not characters), N colours, D bytes of RLE data:
#   0   2  "BM"                    14  4  info header size, 40
#   2   4  file size, 54 + 4N + D  18  4  width   22  4  height
#   6   4  reserved, 0             26  2  planes, 1   28  2  bits, 8
#   10  4  pixel offset, 54 + 4N   30  4  compression, 1 (RLE8)
#   34  4  RLE data size, D        38  8  pixels per metre, 2835 twice
#   46  4  colours used, N         50  4  important colours, 0
#   54  4N colour table (blue, green, red, 0), then the RLE data
# rle8_bmp W H dot OUT: black and gray 128; RLE 01 01 (one pixel of colour
# 1), 00 01 (end of picture): 66 bytes.
# rle8_bmp W H bands OUT: 256 grays; each row 40 runs of W/40 pixels, a band
# of gray each, shifting a gray every 40 rows, then 00 00 (end of row).
rle8_bmp() {
    LC_ALL=C awk -v w="$1" -v h="$2" -v kind="$3" 'function b(v) { printf "%c", v % 256 }
        function u16(v) { b(v); b(int(v / 256)) }
        function u32(v) { u16(v % 65536); u16(int(v / 65536)) }
        BEGIN {
            runs = 40; run = int(w / runs)
            colours = kind == "dot" ? 2 : 256
            data = kind == "dot" ? 4 : h * (runs * 2 + 2) + 2
            offset = 54 + 4 * colours
            printf "BM"; u32(offset + data); u32(0); u32(offset)
            u32(40); u32(w); u32(h); u16(1); u16(8); u32(1); u32(data); u32(2835); u32(2835); u32(colours); u32(0)
            if (kind == "dot") {
                u32(0); u32(8421504)
                b(1); b(1)
            } else {
                for (i = 0; i < 256; ++i) { b(i); b(i); b(i); b(0) }
                for (y = 0; y < h; ++y) {
                    for (j = 0; j < runs; ++j) { b(run); b((j * 6 + int(y / 40)) % 256) }
                    b(0); b(0)
                }
            }
            b(0); b(1)
        }' > "$4"
}
for size in 4096x4096 1x16777216 16777216x1 16x1048576 1048576x16; do
    rle8_bmp "${size%x*}" "${size#*x}" dot "$out/thin-$size.bmp"
done

# bmp-10000x10000-32.bmp: PHOTO enlarged to 10000x10000 and saved as a 32-bit
# BMP with alpha (400 MB), for the memory target on a big BMP.
if [ ! -f "$out/bmp-10000x10000-32.bmp" ]; then
    convert "$2" -resize '10000x10000!' -alpha set "BMP:$out/bmp-10000x10000-32.bmp"
fi

# rle8-10000x10000.bmp: bands of 256 grays in runs of 250 pixels (about
# 800 KB), for the memory target on a big RLE BMP, whose rows come from the
# bottom.
if [ ! -f "$out/rle8-10000x10000.bmp" ]; then
    rle8_bmp 10000 10000 bands "$out/rle8-10000x10000.bmp"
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

# Pictures that were held whole: photo-12mp-turned.jpg, the 12 MP JPEG tagged
# with EXIF orientation 6 (exiftool), summed as its stored rows come;
# photo-12mp.webp, the same as a lossy WebP (cwebp, quality 85), read
# straight from libwebp; rle8-100000000x1.bmp, one row of 100000000 pixels
# (66 bytes, one gray pixel), read and summed a piece of its row at a time.
cp "$out/photo-12mp.jpg" "$out/photo-12mp-turned.jpg"
exiftool -q -overwrite_original -n -Orientation=6 "$out/photo-12mp-turned.jpg"
cwebp -quiet -q 85 "$out/photo-12mp.jpg" -o "$out/photo-12mp.webp"
rle8_bmp 100000000 1 dot "$out/rle8-100000000x1.bmp"
