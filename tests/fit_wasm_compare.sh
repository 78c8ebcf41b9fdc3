#!/bin/sh
# The conversion core built for WebAssembly (emcc, run by node) must give the
# same levels as the native build, byte for byte.
#   fit_wasm_compare.sh NATIVE_DIGEST WORK_DIR SOURCE_DIR
# Exit status 77 (skipped) without emcc or node.
set -eu
native=$1 work=$2 src=$3
if ! command -v emcc > /dev/null 2>&1 || ! command -v node > /dev/null 2>&1; then
    echo "skipped: emcc (Debian's emscripten) or node is not installed"
    exit 77
fi
# emcc's optimizer needs acorn, which Debian keeps in /usr/share/nodejs.
export NODE_PATH="${NODE_PATH:-/usr/share/nodejs}"
mkdir -p "$work"
emcc -std=c++17 -O2 -ffp-contract=off -I"$src/fit" -I"$src/bitmap" "$src/tests/fit_levels_digest.cpp" \
    "$src/fit/display_model.cpp" "$src/fit/fit_core.cpp" "$src/fit/resample.cpp" \
    "$src/fit/dither.cpp" "$src/fit/dither_patterns.cpp" \
    -sSINGLE_FILE -sALLOW_MEMORY_GROWTH=1 -o "$work/fit_levels_digest.js"
node "$work/fit_levels_digest.js" > "$work/wasm.txt"
"$native" > "$work/native.txt"
if ! cmp -s "$work/native.txt" "$work/wasm.txt"; then
    echo "the WebAssembly build gives other levels:"
    diff "$work/native.txt" "$work/wasm.txt" | head -20
    exit 1
fi
echo "$(wc -l < "$work/native.txt") digests alike"
