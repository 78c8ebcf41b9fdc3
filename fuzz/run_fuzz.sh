#!/usr/bin/env bash
# Fuzzes the BMP reader (bmp_reader_fuzz) or tonemill-fit's decoding
# (picture_decode_fuzz) for a bounded time:
#   fuzz/run_fuzz.sh FUZZ_BINARY SECONDS [WORK_FOLDER]
# FUZZ_JOBS=N in the environment runs N fuzzing processes (libFuzzer's fork
# mode) sharing one corpus.
# Seeds are the committed fixtures: tests/fixtures/*.bmp, and for the decoding
# also the small pictures in tests/fixtures/fit/ and the BMPs in tests/fixtures/bmp/. Inputs found go to
# WORK_FOLDER/corpus, findings (crash-*, leak-*, timeout-*, oom-*) to
# WORK_FOLDER/findings. Exits non-zero on a finding.
set -euo pipefail
fuzzer=$(realpath "$1")
seconds=$2
work=$(realpath -m "${3:-$(mktemp -d)}")
source_dir=$(cd "$(dirname "$0")/.." && pwd)

mkdir -p "$work/seeds" "$work/corpus" "$work/findings"
cp "$source_dir"/tests/fixtures/*.bmp "$work/seeds/"
if [ "$(basename "$fuzzer")" = picture_decode_fuzz ]; then
    cp "$source_dir"/tests/fixtures/fit/*.png "$source_dir"/tests/fixtures/fit/*.jpg \
        "$source_dir"/tests/fixtures/fit/*.gif "$source_dir"/tests/fixtures/fit/*.bmp \
        "$source_dir"/tests/fixtures/bmp/*.bmp "$work/seeds/"
fi

echo "fuzzing $(basename "$fuzzer") for $seconds s in $work"
# -timeout: an input that takes a second is a hang; -rss_limit_mb: a run that
# grows past 512 MB is a finding too (the converter needs 12 KB of buffers).
jobs=()
if [ "${FUZZ_JOBS:-1}" -gt 1 ]; then
    jobs=(-fork="$FUZZ_JOBS")
fi
set +e
"$fuzzer" "${jobs[@]}" -max_total_time="$seconds" -timeout=1 -rss_limit_mb=512 -max_len=32768 \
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
