#!/bin/sh
# Remakes the example pictures with ImageMagick 6 (convert) and the DejaVu fonts;
# the photograph also needs apt-get download and dpkg (Debian).
# The committed files were made with ImageMagick 6.9.11-60.
set -eu
# Mountains under a moon, with a caption: 128x64, 16 grays, 4 bits per pixel, 40-byte header.
convert -size 128x64 gradient:'#ffffff-#202020' \
  -fill '#000000' -draw "rectangle 0,52 127,63" \
  -fill '#e0e0e0' -draw "circle 100,18 100,8" \
  -fill '#606060' -draw "polygon 0,52 30,26 55,52" \
  -fill '#404040' -draw "polygon 35,52 70,20 105,52" \
  -font DejaVu-Sans-Bold -pointsize 11 -fill '#ffffff' -annotate +4+62 'tonemill' \
  -colorspace Gray +dither -colors 16 -type Palette -compress none BMP3:mountains.bmp
# Eight gray bars, one per calculator gray level, darkest on the left.
convert -size 16x64 xc:'#000000' xc:'#242424' xc:'#484848' xc:'#6d6d6d' \
  xc:'#919191' xc:'#b6b6b6' xc:'#dadada' xc:'#ffffff' +append \
  -colorspace Gray +dither -colors 16 -type Palette -compress none BMP3:graybars.bmp
# A photograph for tonemill-fit: the coffee cup of scikit-image's sample data
# (Debian package python3-skimage 0.19.3-8, skimage/data/coffee.png, 600x400;
# CC0 by the photographer, Rachel Michetti; see README.md here), as a JPEG.
skimage=$(mktemp -d)
(cd "$skimage" && apt-get download python3-skimage > /dev/null && dpkg -x python3-skimage_*.deb .)
convert "$skimage"/usr/lib/python3/dist-packages/skimage/data/coffee.png -strip -quality 85 coffee.jpg
rm -rf "$skimage"
