#!/bin/sh
# Remakes docs/viewing.png: a photo, a chart and a flat-colour logo, each as
# the source (letterboxed on white to the screen's 2:1, 384x192) beside the
# previews at 3x of tonemill-fit's dbs (the earlier default, made for 30 cm),
# auto (the default, which tells line art from photos) and atkinson.
# Needs ImageMagick 6 (convert), DejaVu Sans and the Adwaita icons (for
# bench/make_quality_pictures.sh), and the programs built in build/; run it in
# the repository's top folder. The committed file was made with ImageMagick
# 6.9.11-60.
set -eu
work=build/viewing-docs
mkdir -p "$work"
bench/make_quality_pictures.sh "$work"
cp examples/coffee.jpg "$work/photo.jpg"
rows=""
for picture in photo.jpg chart.png logo.png; do
    name=${picture%.*}
    convert "$work/$picture" -resize 384x192 -background white -gravity center -extent 384x192 \
        "$work/$name-source.png"
    cells="$work/$name-source.png"
    for dither in dbs auto atkinson; do
        build/tonemill-fit --dither "$dither" --calc "$work/$picture" "$work/$name-$dither.85s" > /dev/null
        build/tonemill-preview --scale 3 "$work/$name-$dither.85s" "$work/$name-$dither.bmp" > /dev/null
        cells="$cells $work/$name-$dither.bmp"
    done
    # shellcheck disable=SC2086
    convert $cells -bordercolor '#888888' -border 2 +append "$work/$name-row.png"
    rows="$rows $work/$name-row.png"
done
convert -background white -fill black -font DejaVu-Sans -pointsize 15 -gravity center \
    \( -size 388x26 label:'Source' \) \( -size 388x26 label:'dbs (the earlier default)' \) \
    \( -size 388x26 label:'auto (the default)' \) \( -size 388x26 label:'atkinson' \) \
    +append "$work/captions.png"
# shellcheck disable=SC2086
convert "$work/captions.png" $rows -append -depth 8 -strip -define png:exclude-chunks=date,time docs/viewing.png
