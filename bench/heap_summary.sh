#!/usr/bin/env bash
# The converter's heap use against an empty C++ program, from valgrind:
#   bench/heap_summary.sh TONEMILL EMPTY_PROGRAM PICTURE
# Converts PICTURE as "tonemill pic" (so the name "pic.bmp" is composed) and
# lists every allocation valgrind sees that the empty program doesn't make,
# with the peak of bytes in use and valgrind's heap summary for each program.
set -euo pipefail
tonemill=$(realpath "$1")
empty=$(realpath "$2")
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

trace "$empty" > "$work/empty.trace"
trace "$tonemill" pic > "$work/tonemill.trace"

echo "empty program: $(summary "$empty"); peak in use $(peak < "$work/empty.trace") bytes"
echo "tonemill pic:  $(summary "$tonemill" pic); peak in use $(peak < "$work/tonemill.trace") bytes"
echo "allocations of tonemill beyond the empty program's, in order (size in bytes):"
# Drop the empty program's allocations (same function and size), once each.
awk 'NR == FNR { if (/=/) { sub(/ = .*/, ""); seen[$0]++ } next }
     /=/ { call = $0; sub(/ = .*/, "", call); if (seen[call]-- > 0) next; print "  " call }' \
    "$work/empty.trace" "$work/tonemill.trace"
