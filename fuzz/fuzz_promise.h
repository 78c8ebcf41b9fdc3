// Shared by the tonemill-fit fuzz targets.
#ifndef TONEMILL_FUZZ_PROMISE_H
#define TONEMILL_FUZZ_PROMISE_H

#include <cstdint>
#include <cstdlib>

// The pixel limit the decoding targets decode under, 512x512: a few bytes of
// RLE BMP can claim a picture at the limit, and freed pictures stay in
// AddressSanitizer's quarantine, so it is kept well below what would carry a
// run past the memory limits of run_fuzz.sh. A picture at the limit also
// decodes well within the one-second timeout.
constexpr std::uint64_t fuzz_max_pixels = 1 << 18;

// A broken promise is a finding: the target aborts, and libFuzzer keeps the input.
inline void check(bool promise)
{
    if (!promise) {
        std::abort();
    }
}

#endif
