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
#   screenshot.png      a desktop window on light gray #eff0f1 with a soft
#                       shadow, a title bar, buttons, a text field and text in
#                       DejaVu Sans (fonts-dejavu-core); drawn here
#   map.png             a map: a thick black border, light relief and water,
#                       roads, and labels in boxes (DejaVu Sans); drawn here
#   log-chart.png       a chart on a logarithmic grid, three decades of thin
#                       gray rules off the screen's pixel grid, two series and
#                       labels (DejaVu Sans); drawn here
#   line-icon.png       a dark-gray (#404040) line icon with strokes three
#                       screen pixels wide; drawn here
#   sprite-80.png, sprite-72.png  pixel art of few colours, 16x16 pixels
#                       scaled 5 times and 18x18 scaled 4 times; drawn here
#   gradients.png       a ramp black to white above a slow sky gradient; drawn
#                       here
#   astronaut-face.png  a face: scikit-image's astronaut.png (public domain,
#                       NASA) cropped to the head
#   astronaut-prophoto.png  a PNG in another colour space, its ICC profile
#                       embedded: scikit-image's astronaut.png (public domain,
#                       NASA) converted from sRGB to ProPhoto RGB by Little CMS
#                       with colord-data's sRGB.icc and ProPhotoRGB.icc (CC0);
#                       as a photo editor set to that space saves it
#
#   make_quality_pictures.sh OUT [SKIMAGE_DATA [ICC_DIR]]
#
# Without SKIMAGE_DATA the dark photo, the face and the ProPhoto one are left out;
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

# A desktop window on a light gray background, 4 times the screen's scale:
# the shadow a blurred dark rectangle under the window.
convert -size 512x256 xc:'#eff0f1' \
    \( -size 512x256 xc:none -fill 'rgba(0,0,0,0.45)' -draw 'rectangle 60,36 452,236' -blur 0x10 \) -composite \
    -fill white -draw 'rectangle 56,28 448,228' -fill '#dee0e2' -draw 'rectangle 56,28 448,64' \
    -fill '#232627' -font "$font" -pointsize 22 -draw 'text 72,54 "Settings"' \
    -fill '#ed1515' -draw 'circle 428,46 428,38' \
    -fill white -stroke '#8c9196' -strokewidth 4 -draw 'rectangle 72,84 300,116' \
    -draw 'rectangle 72,188 196,216' -draw 'rectangle 212,188 336,216' -stroke none \
    -fill '#232627' -draw 'text 80,108 "tonemill"' -draw 'text 72,148 "Screen grays: even"' \
    -draw 'text 72,176 "Dither: auto"' -draw 'text 104,210 "OK"' -draw 'text 236,210 "Cancel"' \
    -fill '#3daee9' -draw 'rectangle 320,92 432,108' \
    -strip "$out/screenshot.png"

# A map, 4 times the screen's scale: land, relief patches, water, roads with
# a casing, labels in white boxes, and a thick black border.
convert -size 512x256 xc:'#f2efe9' -fill '#d8e8c8' -draw 'ellipse 140,90 110,60 0,360' \
    -fill '#e4edd6' -draw 'ellipse 380,170 120,70 0,360' -fill '#aad3df' -draw 'polygon 300,0 512,0 512,80 420,110 330,60' \
    -stroke '#9e9e9e' -strokewidth 14 -draw 'line 0,200 512,140' -draw 'line 200,0 260,256' \
    -stroke white -strokewidth 8 -draw 'line 0,200 512,140' -draw 'line 200,0 260,256' -stroke none \
    -fill white -stroke black -strokewidth 2 -draw 'rectangle 60,120 196,152' -draw 'rectangle 330,196 470,228' -stroke none \
    -fill black -font "$font" -pointsize 22 -draw 'text 70,144 "Vellmoor"' -draw 'text 340,220 "Kestby"' \
    -fill none -stroke black -strokewidth 12 -draw 'rectangle 6,6 505,249' \
    -strip "$out/map.png"

# A log-scale chart, 4 times the screen's scale: rules 3 pixels wide at
# log10 positions over three decades across, two decades down, so most fall
# between the screen's pixels; darker rules at the decades.
grid=''
for decade in 0 1 2; do
    for k in 1 2 3 4 5 6 7 8 9; do
        x=$(awk -v d=$decade -v k=$k 'BEGIN { printf "%d", 52 + 150 * (d + log(k) / log(10)) }')
        [ "$k" = 1 ] && colour='rgb(130,130,130)' || colour='rgb(190,190,190)'
        grid="$grid fill $colour rectangle $x,8 $((x + 2)),227"
    done
done
for decade in 0 1; do
    for k in 1 2 3 4 5 6 7 8 9; do
        y=$(awk -v d=$decade -v k=$k 'BEGIN { printf "%d", 227 - 108 * (d + log(k) / log(10)) }')
        [ "$k" = 1 ] && colour='rgb(130,130,130)' || colour='rgb(190,190,190)'
        grid="$grid fill $colour rectangle 52,$y 502,$((y + 2))"
    done
done
convert -size 512x256 xc:white +antialias -draw "$grid" -antialias \
    -fill black -draw 'rectangle 48,8 51,231' -draw 'rectangle 48,228 502,231' \
    -fill none -strokewidth 5 -stroke 'rgb(31,119,180)' -draw 'polyline 52,220 150,190 250,150 350,100 450,60 500,30' \
    -stroke 'rgb(255,127,14)' -draw 'polyline 52,160 150,170 250,120 350,140 450,90 500,100' -stroke none \
    -fill black -font "$font" -pointsize 20 -draw 'text 4,236 "1"' -draw 'text 4,20 "100"' \
    -draw 'text 190,254 "10"' -draw 'text 340,254 "100"' \
    -strip "$out/log-chart.png"

# A dark-gray line icon, 8 times the screen's scale: a house and a sun drawn
# as strokes 24 pixels wide.
convert -size 512x512 xc:white -fill none -stroke '#404040' -strokewidth 24 \
    -draw 'polyline 96,248 256,96 416,248' -draw 'rectangle 136,232 376,440' -draw 'rectangle 224,328 288,440' \
    -draw 'circle 408,104 408,64' -strip "$out/line-icon.png"

# Pixel art: rows of a 16x16 picture, one letter a pixel, scaled 5 times
# without resampling, and its 18x18 framing scaled 4 times.
sprite_rows='................
.....kkkkkk.....
....kyyyyyyk....
...kyyyyyyyyk...
..kyykkyykkyyk..
..kyykkyykkyyk..
.kyyyyyyyyyyyyk.
.kyyyyyyyyyyyyk.
.kyyryyyyyyryyk.
.kyyyrrrrrryyyk.
..kyyyrrrryyyk..
..kyyyyyyyyyyk..
...kbbbbbbbbk...
....kbbkkbbk....
.....kk..kk.....
................'
sprite_ppm() {
    printf 'P3
%s %s
255
' "$1" "$1"
    printf '%s
' "$2" | sed 's/\./235 235 235 /g; s/k/20 20 40 /g; s/y/250 200 40 /g; s/r/200 40 40 /g; s/b/40 90 200 /g'
}
sprite_ppm 16 "$sprite_rows" | convert ppm:- -scale 500% -strip "$out/sprite-80.png"
wide_rows=$(printf '%s
' "$sprite_rows" | sed 's/^/./; s/$/./')
sprite_ppm 18 "$(printf '..................
%s
..................' "$wide_rows")" | convert ppm:- -scale 400% -strip "$out/sprite-72.png"

# Gradients, 4 times the screen's scale: a ramp black to white across, above
# a slow sky gradient down (16 bits a channel, so it has no steps of its own).
convert \( -size 128x512 gradient:black-white -rotate 270 \) \( -size 512x128 gradient:'#9db8d8'-'#e6eef7' \) \
    -append -depth 16 -strip "$out/gradients.png"

# A dark, flat photo, and a face.
if [ -n "$skimage" ]; then
    convert "$skimage/astronaut.png" -crop 200x100+140+40 +repage -strip "$out/astronaut-face.png"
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
