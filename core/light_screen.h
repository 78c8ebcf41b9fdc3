// The working buffers of the conversion core, one value per calculator pixel,
// entry row * 128 + column, as level_map is.
#ifndef TONEMILL_LIGHT_SCREEN_H
#define TONEMILL_LIGHT_SCREEN_H

#include <array>
#include <cstddef>

#include "screen.h"

// Linear light (relative luminance, 0 black to 1 white) for each pixel.
using linear_screen = std::array<double, level_map_size>;

// The pixels of the screen that show the picture; the rest are white bars.
struct screen_rect {
    std::size_t left = 0;
    std::size_t top = 0;
    std::size_t width = screen_width;
    std::size_t height = screen_height;

    bool holds(std::size_t column, std::size_t row) const
    {
        return column >= left && column < left + width && row >= top && row < top + height;
    }
};

#endif
