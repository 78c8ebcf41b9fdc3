#!/bin/bash
# The Windows zip as a user gets it: made by cpack, unpacked, and its
# tonemill-fit.exe run under Wine in a fresh prefix that has nothing but
# Wine's own DLLs, first as it is (Wine 8 lacks ProcessPrng, which the DLL
# imports), then with the ProcessPrng stand-in (tests/windows/
# process_prng_standin.cpp) in its system32.
#
#   zip_under_wine.sh BUILD_DIR WORK_DIR STANDIN_DLL EXAMPLES_DIR FIT_FIXTURES LINUX_FIT
#
# A PNG without a colour profile must give the same BMP and the same
# Velmora.85s, byte for byte, as LINUX_FIT (tonemill-fit built for Linux from
# the same tree). ImageMagick (convert) makes the test pictures from the
# example photo.
set -u
# Every name made absolute: the cases run in a folder of their own.
build=$(realpath -m "$1") work=$(realpath -m "$2") standin=$(realpath -m "$3")
examples=$(realpath -m "$4") fixtures=$(realpath -m "$5") linux_fit=$(realpath -m "$6")

# Skipped without them, or failed with TONEMILL_WINDOWS_ZIP_TEST_REQUIRED=1 (as .ci/run sets).
skip() {
    echo "skipped: $1"
    [ "${TONEMILL_WINDOWS_ZIP_TEST_REQUIRED:-0}" = 1 ] && exit 1
    # The reason for ctest's summary (cmake/skip_notes.cmake).
    if [ -n "${TONEMILL_SKIP_NOTE:-}" ]; then
        mkdir -p "$(dirname "$TONEMILL_SKIP_NOTE")" && echo "$1" > "$TONEMILL_SKIP_NOTE"
    fi
    exit 77
}
[ -x "$linux_fit" ] || skip "no Linux tonemill-fit at $linux_fit to compare with (build it in build/ first)"
command -v convert > /dev/null || skip "ImageMagick's convert is missing"

failures=0
fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}

rm -rf "$work"
mkdir -p "$work/pack" "$work/unpacked" "$work/run"
(cd "$build" && cpack -G ZIP -B "$work/pack" > "$work/cpack.txt" 2>&1) ||
    { cat "$work/cpack.txt"; echo "FAILED: cpack"; exit 1; }
zip=$(ls "$work"/pack/tonemill-*-windows-x86_64.zip)
(cd "$work/unpacked" && cmake -E tar xf "$zip") || { echo "FAILED: unpacking $zip"; exit 1; }
fit=$(ls "$work"/unpacked/*/tonemill-fit.exe)
tonemill=$(ls "$work"/unpacked/*/tonemill.exe)

# A fresh prefix with a lasting server of its own; programs' output goes to
# files, since Wine's background processes would hold a pipe open.
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export LC_ALL=C.UTF-8
mkdir -p "$WINEPREFIX"
trap 'wineserver -k > /dev/null 2>&1 || true' EXIT
wineserver -p > /dev/null 2>&1
timeout 600 wineboot -i > /dev/null 2>&1 || { echo "FAILED: wineboot"; exit 1; }
system32="$WINEPREFIX/drive_c/windows/system32"

cd "$work/run"
# Runs the zip's tonemill-fit.exe here; sets status, out and err.
run_fit() {
    wine "$fit" "$@" > out.txt 2> err.txt < /dev/null
    status=$?
    out=$(cat out.txt)
    err=$(cat err.txt)
    rm -f out.txt err.txt
}
listing() { ls -A | sort | tr '\n' ' '; }
crlf() { printf '%s\r' "$1"; }

# The test pictures, from the example photo.
convert "$examples/coffee.jpg" -strip PNG24:photo.png
convert "$examples/coffee.jpg" -strip -alpha set -channel A -fx 'i/w' +channel -depth 16 PNG64:alpha16.png
convert "$examples/coffee.jpg" -strip -quality 80 lossy.webp
convert "$examples/coffee.jpg" -strip -colors 64 palette.gif
cp "$fixtures/orient-6.jpg" turned.jpg
# Read on Linux straight from libjpeg and libwebp, here through libvips.
convert "$examples/coffee.jpg" -strip -interlace JPEG -quality 85 progressive.jpg
convert "$examples/coffee.jpg" -strip -sampling-factor 2x1 -quality 85 colour-422.jpg
cp "$fixtures/lossless-alpha.webp" "$fixtures/interlaced.gif" .
head -c 3000 photo.png > cut.png
printf 'not a picture\n' > notes.png

echo "== without ProcessPrng (Wine 8 has no bcryptprimitives.dll): a PNG says why, a BMP is still read"
if [ -e "$system32/bcryptprimitives.dll" ]; then
    echo "this Wine has a bcryptprimitives.dll of its own: not tried"
else
    run_fit photo.png
    [ "$status" = 1 ] && [ "$out" = "" ] &&
        [[ "$err" == "Unable to read picture photo.png: libvips-42.dll needs a part of Windows that this one lacks ("*")"$'\r' ]] ||
        fail "photo.png without ProcessPrng: $status, $out, $err"
    cp "$examples/graybars.bmp" bars.bmp
    run_fit bars.bmp
    [ "$status" = 0 ] && [ "$out" = "$(crlf 'bars-fit.bmp written ok.')" ] || fail "bars.bmp without ProcessPrng: $status, $out, $err"
    rm -f bars.bmp bars-fit.bmp
fi
cp "$standin" "$system32/bcryptprimitives.dll"

echo "== a PNG without a profile: the same BMP and Velmora.85s as on Linux"
mkdir linux
(cd linux && "$linux_fit" ../photo.png > /dev/null && "$linux_fit" --calc ../photo.png > /dev/null) ||
    fail "the Linux tonemill-fit"
run_fit photo.png
[ "$status" = 0 ] && [ "$out" = "$(crlf 'photo-fit.bmp written ok.')" ] || fail "photo.png: $status, $out, $err"
cmp photo-fit.bmp linux/photo-fit.bmp || fail "photo-fit.bmp differs from Linux's"
run_fit --calc photo.png
[ "$status" = 0 ] && [ "$out" = "$(crlf 'Velmora.85s written ok.')" ] || fail "--calc photo.png: $status, $out, $err"
cmp Velmora.85s linux/Velmora.85s || fail "Velmora.85s differs from Linux's"

echo "== JPEG turned by EXIF orientation 6, progressive and 4:2:2, 16-bit PNG with alpha, WebP lossy and lossless,"
echo "   GIF and interlaced GIF: read, and as on Linux"
for picture in turned.jpg progressive.jpg colour-422.jpg alpha16.png lossy.webp lossless-alpha.webp palette.gif \
        interlaced.gif; do
    bmp="${picture%.*}-fit.bmp"
    run_fit "$picture"
    # The DLL's decoders are newer than Debian 12's, yet these come out the
    # same, with the same line (auto's note on line art included).
    linux_out=$(cd linux && "$linux_fit" "../$picture") || fail "the Linux tonemill-fit on $picture"
    [ "$status" = 0 ] && [ "$out" = "$(crlf "$linux_out")" ] && [ "$err" = "" ] &&
        [ "${linux_out%% written ok*}" = "$bmp" ] || fail "$picture: $status, $out, $err"
    cmp "$bmp" "linux/$bmp" || fail "$bmp differs from Linux's"
    # The zip's own tonemill takes the BMP with no question.
    mkdir check && cp "$bmp" check/
    (cd check && wine "$tonemill" "$bmp" > out.txt 2>&1 < /dev/null) ||
        fail "tonemill.exe refused $bmp: $(cat check/out.txt)"
    [ "$(stat -c %s check/Velmora.85s 2> /dev/null)" = 3149 ] || fail "tonemill.exe wrote no Velmora.85s from $bmp"
    rm -rf check
done

echo "== a cut PNG and a text file: status 1, one line, nothing written"
for picture in cut.png notes.png; do
    before=$(listing)
    run_fit "$picture" out.bmp
    case $picture in
        cut.png) reason="it is damaged or cut short: " ;;
        *) reason="not a picture in a format read here (PNG, JPEG, WebP, GIF, TIFF, BMP)" ;;
    esac
    [ "$status" = 1 ] && [ "$out" = "" ] || fail "$picture: status $status, output $out"
    [ "$(printf '%s\n' "$err" | wc -l)" = 1 ] && [[ "$err" == "Unable to read picture $picture: $reason"* ]] ||
        fail "$picture: $err"
    [ "$(listing)" = "$before" ] || fail "$picture left a file: $(listing)"
done

echo "== a read-only OUT is refused and kept"
# An earlier tonemill-fit BMP, which it would replace were it not read-only.
cp linux/photo-fit.bmp kept.bmp
chmod 444 kept.bmp
before=$(listing)
run_fit photo.png kept.bmp
[ "$status" = 1 ] && [ "$err" = "$(crlf 'Unable to write file kept.bmp: Permission denied')" ] ||
    fail "read-only OUT: $status, $out, $err"
cmp -s kept.bmp linux/photo-fit.bmp && [ "$(listing)" = "$before" ] || fail "read-only OUT changed: $(listing)"

echo "== a name in other scripts opens, and its default OUT is named after it"
cp photo.png 'фото-写真.png'
run_fit 'фото-写真.png'
[ "$status" = 0 ] && [ "$out" = "$(crlf 'фото-写真-fit.bmp written ok.')" ] || fail "фото-写真.png: $status, $out, $err"
cmp 'фото-写真-fit.bmp' linux/photo-fit.bmp || fail "фото-写真-fit.bmp differs from photo-fit.bmp"

if [ "$failures" != 0 ]; then
    echo "$failures case(s) failed"
    exit 1
fi
echo "all cases passed"
