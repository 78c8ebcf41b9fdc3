// The ordered dither's Bayer matrix, and the blue-noise pattern, whose
// ranks are written at build time (make_blue_noise.cpp) into
// blue_noise_ranks.cpp in the build folder (dither.h).
#include <cstddef>

#include "dither.h"

namespace {

// The 8x8 Bayer matrix: the rank at column x, row y is
// 16 b(x%2, y%2) + 4 b(x/2%2, y/2%2) + b(x/4, y/4), b the 2x2 matrix 0 2 / 3 1.
constexpr std::size_t bayer_size = 8;
constexpr unsigned short bayer_ranks[bayer_size * bayer_size] = {
     0, 32,  8, 40,  2, 34, 10, 42,
    48, 16, 56, 24, 50, 18, 58, 26,
    12, 44,  4, 36, 14, 46,  6, 38,
    60, 28, 52, 20, 62, 30, 54, 22,
     3, 35, 11, 43,  1, 33,  9, 41,
    51, 19, 59, 27, 49, 17, 57, 25,
    15, 47,  7, 39, 13, 45,  5, 37,
    63, 31, 55, 23, 61, 29, 53, 21,
};

}  // namespace

threshold_pattern bayer_pattern()
{
    return {bayer_size, bayer_ranks};
}

threshold_pattern blue_noise_pattern()
{
    return {blue_noise_size, blue_noise_ranks};
}
