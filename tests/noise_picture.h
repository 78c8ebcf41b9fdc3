// Pictures for the tests of picture_fitter: noise from a fixed sequence, and
// the levels of a picture given whole.
#ifndef TONEMILL_NOISE_PICTURE_H
#define TONEMILL_NOISE_PICTURE_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fit_core.h"

// Noise from a linear congruential sequence started at seed, with some
// pixels part transparent when it has 4 channels.
inline std::vector<unsigned char> noise_picture(std::size_t width, std::size_t height, std::size_t channels,
                                                std::uint32_t seed)
{
    std::vector<unsigned char> pixels(width * height * channels);
    std::uint32_t state = seed;
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        state = state * 1103515245u + 12345u;
        pixels[i] = static_cast<unsigned char>(state >> 16);
        if (channels == 4 && i % 4 == 3 && (i / 4) % 5 != 0) {
            pixels[i] = 255;
        }
    }
    return pixels;
}

// The levels of the picture given whole to fit_picture.
inline level_screen whole(const std::vector<unsigned char>& pixels, std::size_t width, std::size_t height,
                          std::size_t channels, const fit_options& options)
{
    level_screen levels = filled_screen(99);
    fit_picture({width, height, channels, pixels.data()}, options, levels);
    return levels;
}

#endif
