// Dithering: the screen's target light onto the 8 levels' light.
#ifndef TONEMILL_FIT_DITHER_H
#define TONEMILL_FIT_DITHER_H

#include "fit_core.h"
#include "light_screen.h"

// The light each level shows, level 0 the lightest.
using level_lights = std::array<double, level_count>;

level_lights lights_of(const display_model& model);

// Fills level_map inside area from target (linear light, already inside the
// range the levels show) by the method; outside area it is left as it is.
void dither_screen(const linear_screen& target, const screen_rect& area, const level_lights& lights,
                   dither_method method, unsigned char* level_map);

// The ordered and blue-noise threshold patterns: rank (0 to size^2 - 1) of
// each cell, row by row; thresholds are (rank + 1/2) / size^2.
struct threshold_pattern {
    std::size_t size;
    const unsigned short* ranks;
};
threshold_pattern bayer_pattern();
threshold_pattern blue_noise_pattern();

// The blue-noise pattern's ranks, blue_noise_size squared, made by
// void-and-cluster when the core is built (make_blue_noise.cpp writes them;
// a table of another size fails to compile against this).
constexpr std::size_t blue_noise_size = 64;
extern const unsigned short blue_noise_ranks[blue_noise_size * blue_noise_size];

#endif
