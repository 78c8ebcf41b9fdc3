// The TI-85's screen as every part of tonemill sees it: 128 by 64 pixels,
// each showing one of 8 gray levels, and level_map, one level per pixel.
#ifndef TONEMILL_SCREEN_H
#define TONEMILL_SCREEN_H

#include <array>
#include <cstddef>

constexpr std::size_t screen_width = 128;
constexpr std::size_t screen_height = 64;

// Gray levels 0 (the lightest) to 7 (the darkest): three bits a pixel.
constexpr std::size_t level_count = 8;

// level_map: one gray level (0 to 7) per pixel, entry row * 128 + column,
// rows from the top, pixels from the left.
constexpr std::size_t level_map_size = screen_width * screen_height;

static_assert(level_map_size == 8192, "128x64 pixels at one byte");

// A whole screen of levels, laid out as level_map.
using level_screen = std::array<unsigned char, level_map_size>;

// A screen with every pixel at one level.
inline level_screen filled_screen(unsigned char level)
{
    level_screen levels;
    levels.fill(level);
    return levels;
}

#endif
