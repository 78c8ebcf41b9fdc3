#!/bin/sh
# Remakes the README's two pictures from the BMPs: the example mountains.bmp and
# the preview of the file tonemill makes from it, both 512x256 (the example
# enlarged 4 times by repeating pixels, as the preview is).
# Needs ImageMagick 6 (convert) and the programs built in build/; run it in the
# repository's top folder. The committed files were made with ImageMagick 6.9.11-60.
set -eu
(cd build && ./tonemill ../examples/mountains.bmp && ./tonemill-preview)
convert examples/mountains.bmp -scale 400% -strip -define png:exclude-chunks=date,time docs/mountains.png
convert build/Velmora-preview.bmp -strip -define png:exclude-chunks=date,time docs/mountains-preview.png
