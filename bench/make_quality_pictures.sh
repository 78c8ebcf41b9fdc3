#!/bin/sh
# Makes the quality benchmark's drawings, text, logo and dark photo in OUT
# with ImageMagick (6.9.11-60 here), from what Debian packages hold:
#
#   lines.png           light gray lines one pixel wide on white at the screen's
#                       scale; no source (drawn here)
#   chart.png           a chart at 4 times the screen's scale: a light gray
#                       grid, black axes, two data lines, labels in DejaVu Sans
#                       (fonts-dejavu-core: Bitstream Vera licence, and public
#                       domain for DejaVu's changes)
#   text.png            small text, DejaVu Sans at 9 and 11 pixels, at the
#                       screen's scale (fonts-dejavu-core)
#   logo.png            a flat-colour logo: three flat fills and a lettering in
#                       DejaVu Sans Bold (fonts-dejavu-core)
#   white-on-clear.png  a white symbolic icon on transparent: Adwaita's
#                       emblem-symbolic-link recoloured white (adwaita-icon-theme:
#                       CC-BY-SA 3.0 or LGPL-3); converted on black
#   dark-photo.jpg      a dark low-contrast photo: scikit-image's coffee.png
#                       (python3-skimage's data: CC0, Rachel Michetti) with its
#                       levels squeezed into 2% to 30%, as JPEG
#   astronaut-prophoto.png  a PNG in another colour space, its ICC profile
#                       embedded: scikit-image's astronaut.png (public domain,
#                       NASA) converted from sRGB to ProPhoto RGB by Little CMS
#                       with colord-data's sRGB.icc and ProPhotoRGB.icc (CC0);
#                       as a photo editor set to that space saves it
#
#   make_quality_pictures.sh OUT [SKIMAGE_DATA [ICC_DIR]]
#
# Without SKIMAGE_DATA the dark photo and the ProPhoto one are left out;
# ICC_DIR is where colord-data's profiles are (/usr/share/color/icc/colord).
set -eu
out=$1
skimage=${2:-}
icc=${3:-/usr/share/color/icc/colord}
font=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
bold=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
icon=/usr/share/icons/Adwaita/512x512/emblems/emblem-symbolic-link.png
mkdir -p "$out"

# Lines one pixel wide, with no antialiasing, in four light grays: across,
# down and at 45 degrees.
convert -size 128x64 xc:white +antialias -strokewidth 1 \
    -stroke 'rgb(230,230,230)' -draw 'line 4,6 123,6' -draw 'line 8,2 8,61' \
    -stroke 'rgb(211,211,211)' -draw 'line 4,20 123,20' -draw 'line 40,2 40,61' \
    -stroke 'rgb(192,192,192)' -draw 'line 4,34 123,34' -draw 'line 72,2 72,61' -draw 'line 12,40 36,64' \
    -stroke 'rgb(160,160,160)' -draw 'line 4,48 123,48' -draw 'line 104,2 104,61' -draw 'line 80,63 122,21' \
    -strip "$out/lines.png"

# The chart: grid lines 4 pixels wide on multiples of 4, so each is one
# screen pixel; axes and data lines drawn on top, labels antialiased.
convert -size 512x256 xc:white +antialias -fill 'rgb(200,200,200)' \
    -draw 'rectangle 96,8 99,231' -draw 'rectangle 192,8 195,231' -draw 'rectangle 288,8 291,231' \
    -draw 'rectangle 384,8 387,231' -draw 'rectangle 480,8 483,231' \
    -draw 'rectangle 48,48 503,51' -draw 'rectangle 48,104 503,107' -draw 'rectangle 48,160 503,163' \
    -fill black -draw 'rectangle 44,8 47,235' -draw 'rectangle 44,232 503,235' \
    -antialias -strokewidth 4 -stroke 'rgb(60,60,60)' \
    -draw 'line 48,200 144,150' -draw 'line 144,150 240,170' -draw 'line 240,170 336,90' \
    -draw 'line 336,90 432,110' -draw 'line 432,110 500,40' -stroke 'rgb(140,140,140)' \
    -draw 'line 48,220 144,200' -draw 'line 144,200 240,130' -draw 'line 240,130 336,150' \
    -draw 'line 336,150 432,60' -draw 'line 432,60 500,70' \
    -stroke none -fill black -font "$font" -pointsize 24 \
    -draw 'text 4,60 "30"' -draw 'text 4,172 "10"' -draw 'text 180,254 "2024"' -draw 'text 372,254 "2026"' \
    -strip "$out/chart.png"

# Small text as a calculator shows it, at the screen's scale.
convert -size 128x64 xc:white -fill black -font "$font" \
    -pointsize 9 -draw 'text 2,10 "The quick brown fox jumps"' -draw 'text 2,21 "over the lazy dog 0123456"' \
    -pointsize 11 -draw 'text 2,36 "y = 3x + 2, r = 0.98"' -draw 'text 2,50 "Mean 12.5 Max 40"' \
    -pointsize 9 -draw 'text 2,62 "Press ENTER to go on"' \
    -strip "$out/text.png"

# A flat-colour logo: a disc, a bar and a square in three flat colours, with
# white lettering, on white.
convert -size 512x256 xc:white -fill 'rgb(215,10,83)' -draw 'circle 128,128 128,16' \
    -fill 'rgb(0,128,128)' -draw 'rectangle 256,40 496,104' \
    -fill 'rgb(240,180,20)' -draw 'rectangle 256,136 352,232' \
    -fill white -font "$bold" -pointsize 96 -draw 'text 68,162 "T"' \
    -fill 'rgb(40,40,40)' -pointsize 48 -draw 'text 372,210 "mill"' \
    -strip "$out/logo.png"

# White on transparent.
convert "$icon" -alpha on -channel RGB -fill white -colorize 100 +channel -strip "PNG32:$out/white-on-clear.png"

# A dark, flat photo.
if [ -n "$skimage" ]; then
    convert "$skimage/coffee.png" -colorspace sRGB +level 2%,30% -quality 90 -strip "$out/dark-photo.jpg"
    # The first -profile stands for what the picture is in (it replaces
    # astronaut.png's own sRGB profile), the second converts it, 8 bits a
    # channel, and is kept in the file's iCCP chunk.
    if [ ! -f "$icc/ProPhotoRGB.icc" ]; then
        echo "make_quality_pictures.sh: no $icc/ProPhotoRGB.icc (Debian: colord-data)" >&2
        exit 1
    fi
    convert "$skimage/astronaut.png" -profile "$icc/sRGB.icc" -profile "$icc/ProPhotoRGB.icc" \
        -define png:exclude-chunk=date,time "$out/astronaut-prophoto.png"
fi
