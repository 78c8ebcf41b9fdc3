#!/bin/sh
# The conversion core built for WebAssembly (the build's target
# fit_levels_digest_wasm, run by node) must give the same levels as the
# native build, byte for byte:
#   fit_wasm_compare.sh NATIVE_DIGEST NODE WASM_DIGEST_JS WORK_DIR
set -eu
native=$1 node=$2 wasm=$3 work=$4
mkdir -p "$work"
# Side by side.
"$native" > "$work/native.txt" &
native_run=$!
"$node" "$wasm" > "$work/wasm.txt"
wait "$native_run"
if ! cmp -s "$work/native.txt" "$work/wasm.txt"; then
    echo "the WebAssembly build gives other levels:"
    diff "$work/native.txt" "$work/wasm.txt" | head -20
    exit 1
fi
echo "$(wc -l < "$work/native.txt") digests alike"
