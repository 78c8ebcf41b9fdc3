// Shared by the tonemill-fit fuzz targets.
#ifndef TONEMILL_FUZZ_PROMISE_H
#define TONEMILL_FUZZ_PROMISE_H

#include <cstdlib>

// A broken promise is a finding: the target aborts, and libFuzzer keeps the input.
inline void check(bool promise)
{
    if (!promise) {
        std::abort();
    }
}

#endif
