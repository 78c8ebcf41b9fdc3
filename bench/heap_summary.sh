#!/usr/bin/env bash
# The converter's heap use against the floor program's, from valgrind:
#   bench/heap_summary.sh TONEMILL FLOOR PICTURE
# Converts PICTURE as "tonemill pic" (so the name "pic.bmp" is composed), runs
# "floor pic.bmp floor.85s", and lists every allocation valgrind sees that the
# floor doesn't make, with the peak of bytes in use and valgrind's heap
# summary for each program.
set -euo pipefail
tonemill=$(realpath "$1")
floor=$(realpath "$2")
picture=$(realpath "$3")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$picture" "$work/pic.bmp"

# Allocation and release calls from valgrind's malloc trace, then the peak of
# bytes in use (addresses mapped to sizes).
trace() {
    (cd "$work" && valgrind --trace-malloc=yes "$@" 2>&1 > /dev/null) |
        grep -E '^--[0-9]+-- [A-Za-z_0-9]+\(' | grep -v 'free(0x0)' | sed 's/^--[0-9]*-- //' || true
}
peak() {
    awk '{ gsub(/[()=]/, " ") }
         NF == 3 { size[$3] = $2; live += $2; if (live > top) top = live; next }
         NF == 2 { live -= size[$2] }
         END { print top + 0 }'
}
summary() {
    (cd "$work" && valgrind "$@" 2>&1 > /dev/null) | grep 'total heap usage' | sed 's/^==[0-9]*== *//'
}

trace "$floor" pic.bmp floor.85s > "$work/floor.trace"
trace "$tonemill" pic > "$work/tonemill.trace"

echo "floor pic.bmp floor.85s: $(summary "$floor" pic.bmp floor.85s); peak in use $(peak < "$work/floor.trace") bytes"
echo "tonemill pic:  $(summary "$tonemill" pic); peak in use $(peak < "$work/tonemill.trace") bytes"
echo "allocations of tonemill beyond the floor's, in order (size in bytes):"
# Drop the floor's allocations (same function and size), once each; the
# first file is told by its name, as it may be empty.
awk 'FILENAME == ARGV[1] { if (/=/) { sub(/ = .*/, ""); seen[$0]++ } next }
     /=/ { call = $0; sub(/ = .*/, "", call); if (seen[call]-- > 0) next; print "  " call }' \
    "$work/floor.trace" "$work/tonemill.trace"
