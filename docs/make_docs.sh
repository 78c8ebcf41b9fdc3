#!/bin/sh
# Remakes the README's pictures. First the two from the BMPs: the example mountains.bmp and
# the preview of the file tonemill makes from it, both 512x256 (the example
# enlarged 4 times by repeating pixels, as the preview is).
# Needs ImageMagick 6 (convert) and the programs built in build/; run it in the
# repository's top folder. The committed files were made with ImageMagick 6.9.11-60.
set -eu
(cd build && ./tonemill ../examples/mountains.bmp && ./tonemill-preview Velmora.85s mountains-preview.bmp)
convert examples/mountains.bmp -scale 400% -strip -define png:exclude-chunks=date,time docs/mountains.png
convert build/mountains-preview.bmp -strip -define png:exclude-chunks=date,time docs/mountains-preview.png

# The photograph three ways, each 384 pixels wide: the source, the preview of
# what the README's ImageMagick recipe gives tonemill, and the preview of what
# tonemill-fit makes of it (both previews at 3x, 384x192).
(cd build && ./tonemill-fit --calc ../examples/coffee.jpg coffee-fit.85s &&
  ./tonemill-preview --scale 3 coffee-fit.85s coffee-fit-preview.bmp)
mkdir -p build/recipe
convert examples/coffee.jpg -resize '128x64!' -colorspace Gray +dither -colors 16 pgm:- |
  ppmtobmp -windows -bpp 4 > build/recipe/coffee.bmp
(cd build/recipe && ../tonemill coffee.bmp && ../tonemill-preview --scale 3 Velmora.85s coffee-recipe-preview.bmp)
convert examples/coffee.jpg -resize 384x -strip -define png:exclude-chunks=date,time docs/coffee.png
convert build/recipe/coffee-recipe-preview.bmp -strip -define png:exclude-chunks=date,time docs/coffee-recipe-preview.png
convert build/coffee-fit-preview.bmp -strip -define png:exclude-chunks=date,time docs/coffee-fit-preview.png
