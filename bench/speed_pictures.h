// The speed benchmark's made BMPs, whose levels are known by construction:
// make_speed_bmp writes them, fit_speed checks tonemill-fit's levels on them.
#ifndef TONEMILL_BENCH_SPEED_PICTURES_H
#define TONEMILL_BENCH_SPEED_PICTURES_H

#include <cstddef>

// The squares: the picture cut into 8 by 8 squares (edges at multiples of
// an eighth of each side, rounded down), the square i across and j down
// from the top in the gray that level (i + j) % 8 shows under the even
// display model. A square picture whose side is a multiple of 64
// letterboxed to the 64 by 64 middle of the screen puts each square on 8 by
// 8 screen pixels of that level, the rest level 0 (white, the background).
inline unsigned char squares_level(std::size_t x, std::size_t y, std::size_t width, std::size_t height)
{
    return static_cast<unsigned char>((x * 8 / width + y * 8 / height) % 8);
}

// The dot: an RLE8 picture of one pixel of gray dot_gray at the bottom left,
// then the end of the picture, so every other pixel is transparent (white):
// 66 bytes at any size, and level 0 everywhere on the screen.
constexpr unsigned char dot_gray = 128;

#endif
