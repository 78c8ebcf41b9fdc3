#!/usr/bin/env bash
# tonemill-fit's whole-process time and memory against vipsthumbnail and the
# README's ImageMagick recipe, on the same pictures, in one run:
#   bench/fit_speed.sh TONEMILL_FIT [RUNS]
# The pictures are made here from examples/coffee.jpg with ImageMagick: a
# 12-megapixel JPEG (4000x3000, with film-like noise so it compresses like a
# photo) and a 4096x2048 PNG. hyperfine runs the three commands on a picture
# interleaved (RUNS each, default 10, after 2 warm-ups) and gives their mean
# times; GNU time gives each one's peak resident set. Prints the ratios and
# exits 1 if a target is missed: time at most 1.5 times vipsthumbnail's and
# 0.3 times the recipe's; for the JPEG a peak of at most 60 MiB.
# Needs hyperfine, python3, ImageMagick 6, netpbm, libvips-tools, GNU time.
set -euo pipefail
fit=$(realpath "$1")
runs=${2:-10}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

convert "$source_dir/examples/coffee.jpg" -resize '4000x3000!' -attenuate 0.3 +noise Gaussian -quality 90 photo-12mp.jpg
convert "$source_dir/examples/coffee.jpg" -resize '4096x2048!' wide-4096x2048.png

missed=0
for picture in photo-12mp.jpg wide-4096x2048.png; do
    fit_command="$fit $picture fit.bmp"
    vips_command="vipsthumbnail $picture -s 128x64 -o thumbnail.png"
    recipe_command="convert $picture -resize 128x64! -colorspace Gray +dither -colors 16 pgm:- | ppmtobmp -windows -bpp 4 > recipe.bmp"
    hyperfine --style none --warmup 2 --runs "$runs" --export-json times.json \
        "$fit_command" "$vips_command" "$recipe_command" > /dev/null
    peak_kb=$( { /usr/bin/time -f %M $fit_command > /dev/null; } 2>&1 )
    vips_peak_kb=$( { /usr/bin/time -f %M $vips_command > /dev/null; } 2>&1 )
    python3 - "$picture" "$peak_kb" "$vips_peak_kb" <<'EOF' || missed=1
import json, sys
picture, peak_kb, vips_peak_kb = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
fit, vips, recipe = (r["mean"] for r in json.load(open("times.json"))["results"])
peak_mib = peak_kb / 1024
print(f"{picture}: tonemill-fit {fit * 1000:.0f} ms, vipsthumbnail {vips * 1000:.0f} ms, "
      f"recipe {recipe * 1000:.0f} ms; against vipsthumbnail {fit / vips:.2f}x, against the recipe "
      f"{fit / recipe:.2f}x; peak {peak_mib:.0f} MiB (vipsthumbnail {vips_peak_kb / 1024:.0f} MiB)")
misses = []
if fit / vips > 1.5:
    misses.append("more than 1.5 times vipsthumbnail's time")
if fit / recipe > 0.3:
    misses.append("more than 0.3 times the recipe's time")
if picture.endswith(".jpg") and peak_mib > 60:
    misses.append("a peak above 60 MiB")
for miss in misses:
    print(f"  missed: {miss}")
sys.exit(1 if misses else 0)
EOF
done
exit "$missed"
