#!/bin/sh
# The conversion core built for WebAssembly (emcc, run by node) must give the
# same levels as the native build, byte for byte, with a stack of 64 KiB
# (emscripten's default from 3.1.27 on) and the stack checked for overflow.
#   fit_wasm_compare.sh NATIVE_DIGEST WORK_DIR EMCC_ARGUMENTS...
# where EMCC_ARGUMENTS are the digest program's and the core's sources with
# their flags, as CMake lists them (cmake/core_sources.cmake).
# Exit status 77 (skipped) without emcc or node.
set -eu
native=$1 work=$2
shift 2
if ! command -v emcc > /dev/null 2>&1 || ! command -v node > /dev/null 2>&1; then
    echo "skipped: emcc (Debian's emscripten) or node is not installed"
    exit 77
fi
# emcc's optimizer needs acorn, which Debian keeps in /usr/share/nodejs.
export NODE_PATH="${NODE_PATH:-/usr/share/nodejs}"
mkdir -p "$work"
# The stack's setting was named TOTAL_STACK before emscripten 3.1.25.
stack_size=65536
version=$(emcc -dumpversion)
older=$(printf '%s\n%s\n' "$version" 3.1.25 | sort -V | head -n 1)
if [ "$older" = "$version" ] && [ "$version" != 3.1.25 ]; then
    stack_option=-sTOTAL_STACK=$stack_size
else
    stack_option=-sSTACK_SIZE=$stack_size
fi
emcc -std=c++17 -O2 "$@" \
    -sSINGLE_FILE -sALLOW_MEMORY_GROWTH=1 "$stack_option" -sSTACK_OVERFLOW_CHECK=2 -sASSERTIONS=1 \
    -o "$work/fit_levels_digest.js"
node "$work/fit_levels_digest.js" > "$work/wasm.txt"
"$native" > "$work/native.txt"
if ! cmp -s "$work/native.txt" "$work/wasm.txt"; then
    echo "the WebAssembly build gives other levels:"
    diff "$work/native.txt" "$work/wasm.txt" | head -20
    exit 1
fi
echo "$(wc -l < "$work/native.txt") digests alike"
