// Shared by the tonemill-fit fuzz targets.
#ifndef TONEMILL_FUZZ_PROMISE_H
#define TONEMILL_FUZZ_PROMISE_H

#include <cstdint>
#include <cstdlib>

// The pixel limit the targets decode under: small enough that a picture at
// the limit decodes well within libFuzzer's memory limit and its one-second
// timeout.
constexpr std::uint64_t fuzz_max_pixels = 1 << 20;

// A broken promise is a finding: the target aborts, and libFuzzer keeps the input.
inline void check(bool promise)
{
    if (!promise) {
        std::abort();
    }
}

#endif
