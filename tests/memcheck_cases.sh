#!/usr/bin/env bash
# Runs the converter's end-to-end cases under valgrind's memcheck:
#   tests/memcheck_cases.sh TONEMILL_BINARY FIXTURE_FOLDER
# Each case must end with its usual status and last line, and memcheck must
# find no error and no block definitely or indirectly lost. The two working
# buffers are still reachable when a stage ends the run with exit(1); that is
# by design and not counted. Exits 77 (skipped) when valgrind is missing.
set -uo pipefail
tonemill=$(realpath "$1")
fixtures=$(realpath "$2")

if ! command -v valgrind > /dev/null; then
    reason="valgrind is not installed (Debian package valgrind)"
    echo "skipped: $reason"
    # The reason for ctest's summary (cmake/skip_notes.cmake).
    if [ -n "${TONEMILL_SKIP_NOTE:-}" ]; then
        mkdir -p "$(dirname "$TONEMILL_SKIP_NOTE")" && echo "$reason" > "$TONEMILL_SKIP_NOTE"
    fi
    exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
passed=0

# run_case NAME STATUS LAST_LINE STDIN_FILE ARGUMENT...
# Runs in $work/NAME, which the case's setup has prepared, under the file-size
# limit FSIZE_LIMIT (ulimit -f) when that is set.
run_case() {
    local name=$1 status=$2 last_line=$3 input=$4
    shift 4
    local dir="$work/$name"
    (cd "$dir" && ulimit -f "${FSIZE_LIMIT:-unlimited}" && valgrind --quiet --leak-check=full --show-leak-kinds=definite,indirect \
        --errors-for-leak-kinds=definite,indirect --error-exitcode=99 --log-file=memcheck.log \
        "$tonemill" "$@" < "$input" > stdout.txt 2> stderr.txt)
    local got=$?
    local got_line
    got_line=$(tail -n 1 "$dir/stdout.txt")
    if [ "$got" -eq "$status" ] && [ "$got_line" = "$last_line" ] && [ ! -s "$dir/memcheck.log" ] &&
        [ ! -s "$dir/stderr.txt" ]; then
        echo "ok   $name: status $got, \"$got_line\", memcheck clean"
        passed=$((passed + 1))
    else
        echo "FAIL $name: status $got (want $status), last line \"$got_line\" (want \"$last_line\")"
        cat "$dir/memcheck.log" "$dir/stderr.txt" 2> /dev/null
        failures=$((failures + 1))
    fi
}

case_dir() {
    mkdir -p "$work/$1"
    echo "$work/$1"
}

good="$fixtures/pattern-im-bmp3.bmp"
odd="$fixtures/pattern-24bit.bmp"
printf y > "$work/answer-y"
printf n > "$work/answer-n"

d=$(case_dir success)
cp "$good" "$d/pic.bmp"
run_case success 0 "Velmora.85s written ok." /dev/null pic
[ "$(stat -c %s "$d/Velmora.85s" 2> /dev/null)" = 3149 ] || { echo "FAIL success: no 3149-byte file"; failures=$((failures + 1)); }

case_dir usage > /dev/null
run_case usage 1 "       Creates Velmora.85s" /dev/null

case_dir missing-file > /dev/null
run_case missing-file 1 "Unable to open file: missing" /dev/null missing

case_dir declined-prompt > /dev/null
run_case declined-prompt 1 \
    "Input file doesn't appear to be a 128x64 16-grays RGB-encoded BMP-file, continue anyway(Y/n)?" \
    "$work/answer-n" "$odd"

case_dir accepted-prompt > /dev/null
run_case accepted-prompt 0 "Velmora.85s written ok." "$work/answer-y" "$odd"

d=$(case_dir short-file)
head -c 2000 "$good" > "$d/cut.bmp"
run_case short-file 1 "Unable to read file: cut.bmp" /dev/null cut.bmp

# A device is written directly; the link to it stays.
d=$(case_dir full-device)
ln -s /dev/full "$d/Velmora.85s"
run_case full-device 1 "Unable to write file Velmora.85s." /dev/null "$good"
[ "$(readlink "$d/Velmora.85s")" = /dev/full ] || { echo "FAIL full-device: the link was changed"; failures=$((failures + 1)); }

# Past the file-size limit the write fails and the old file stays as it was.
d=$(case_dir failed-write)
printf old > "$d/Velmora.85s"
FSIZE_LIMIT=2 run_case failed-write 1 "Unable to write file Velmora.85s." /dev/null "$good"
[ "$(LC_ALL=C ls -A "$d" | tr '\n' ' ')" = "Velmora.85s memcheck.log stderr.txt stdout.txt " ] &&
    [ "$(cat "$d/Velmora.85s")" = old ] ||
    { echo "FAIL failed-write: the old file was changed or a temporary file was left"; failures=$((failures + 1)); }

echo "$passed passed, $failures failed"
[ "$failures" -eq 0 ]
