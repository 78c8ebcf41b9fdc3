#!/usr/bin/env bash
# Fuzzes one of the libFuzzer targets for a bounded time:
#   fuzz/run_fuzz.sh FUZZ_BINARY SECONDS [WORK_FOLDER]
# FUZZ_JOBS=N in the environment runs N fuzzing processes (libFuzzer's fork
# mode) sharing one corpus.
# Each target has its own seeds, from the committed fixtures:
#   bmp_reader_fuzz      tonemill's BMP reader: tests/fixtures/*.bmp
#   picture_decode_fuzz  tonemill-fit's decoding: those, the small pictures
#                        in tests/fixtures/fit/, the BMPs in tests/fixtures/bmp/
#                        and the files made to hurt it (GIFs of bad code
#                        sizes, a chain of TIFF directories among them),
#                        tests/fixtures/hostile/
#   bmp_decode_fuzz      tonemill-fit's BMP decoder: tests/fixtures/*.bmp and
#                        the real writers' BMPs in tests/fixtures/bmp/
#   fit_core_fuzz        tonemill-fit's conversion core: the decoded fixture
#                        pixels of tests/fixtures/bmp/*.rgba, behind option
#                        bytes for each dither method and framing
# Inputs found go to WORK_FOLDER/corpus, findings (crash-*, leak-*,
# timeout-*, oom-*) to WORK_FOLDER/findings. Exits non-zero on a finding.
set -euo pipefail
fuzzer=$(realpath "$1")
seconds=$2
work=$(realpath -m "${3:-$(mktemp -d)}")
source_dir=$(cd "$(dirname "$0")/.." && pwd)

mkdir -p "$work/seeds" "$work/corpus" "$work/findings"
case "$(basename "$fuzzer")" in
fit_core_fuzz)
    # The option bytes of fit_core_fuzz.cpp for a 21x11 RGBA picture (20, 10,
    # and bit 0 of the third byte), then its pixels: every dither method with
    # one framing each, under the three display models.
    pixels="$source_dir/tests/fixtures/bmp/im-v5-argb8888.rgba"
    for method in 0 1 2 3 4 5; do
        frame=$(( (method % 3) * 2 + 1 ))
        model=$(( method % 3 ))
        printf "\\x14\\x0a\\x$(printf %02x "$frame")\\x0$method\\x80\\x19\\x0$model\\xff\\xe0\\xc0\\x90\\x60\\x40\\x20\\x00" \
            > "$work/seeds/options-$method"
        cat "$pixels" >> "$work/seeds/options-$method"
    done
    ;;
*)
    cp "$source_dir"/tests/fixtures/*.bmp "$work/seeds/"
    ;;
esac
case "$(basename "$fuzzer")" in
picture_decode_fuzz)
    cp "$source_dir"/tests/fixtures/fit/*.png "$source_dir"/tests/fixtures/fit/*.jpg \
        "$source_dir"/tests/fixtures/fit/*.gif "$source_dir"/tests/fixtures/fit/*.webp \
        "$source_dir"/tests/fixtures/fit/*.tif "$source_dir"/tests/fixtures/fit/*.bmp \
        "$source_dir"/tests/fixtures/bmp/*.bmp "$work/seeds/"
    find "$source_dir/tests/fixtures/hostile" -type f ! -name '*.sh' -exec cp {} "$work/seeds/" \;
    ;;
bmp_decode_fuzz)
    cp "$source_dir"/tests/fixtures/bmp/*.bmp "$work/seeds/"
    ;;
esac

echo "fuzzing $(basename "$fuzzer") for $seconds s in $work"
# -timeout: an input that takes a second is a hang. -malloc_limit_mb: one
# allocation of more than 512 MB is a finding (tonemill needs 12 KB of
# buffers, and the decoding targets allow pictures of at most 2^18 pixels).
# -rss_limit_mb: the whole process may grow to 2048 MB, since AddressSanitizer
# keeps freed memory in its quarantine (256 MB by default) beside its shadow
# memory and libvips' caches; at 512 MB a long run of the decoding targets
# was stopped as out of memory with no fault of the decoder's.
jobs=()
if [ "${FUZZ_JOBS:-1}" -gt 1 ]; then
    jobs=(-fork="$FUZZ_JOBS")
fi
set +e
"$fuzzer" "${jobs[@]}" -max_total_time="$seconds" -timeout=1 -rss_limit_mb=2048 -malloc_limit_mb=512 -max_len=32768 \
    -print_final_stats=1 -artifact_prefix="$work/findings/" \
    "$work/corpus" "$work/seeds" > "$work/fuzz.log" 2>&1
status=$?
set -e
# The log without its progress lines.
grep -v -E '^#[0-9]+.*(NEW|REDUCE|pulse|cov:)' "$work/fuzz.log" | tail -n 40 || true

findings=$(find "$work/findings" -type f | wc -l)
echo "fuzzing ended with status $status; findings: $findings; corpus: $(ls "$work/corpus" | wc -l) inputs"
if [ "$status" -ne 0 ] || [ "$findings" -ne 0 ]; then
    ls -l "$work/findings"
    exit 1
fi
