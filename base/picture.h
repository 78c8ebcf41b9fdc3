// The one picture format tonemill converts, and tonemill-fit writes: 128 by
// 64 pixels, 16 palette indices of 4 bits, packed two to a byte.
#ifndef TONEMILL_PICTURE_H
#define TONEMILL_PICTURE_H

#include <cstddef>

#include "screen.h"

constexpr std::size_t palette_size = 16;

// packed_image: 64 rows of 64 bytes, top row first; each byte holds two
// palette indices, the high nibble for the left pixel.
constexpr std::size_t packed_row_size = screen_width / 2;
constexpr std::size_t packed_image_size = packed_row_size * screen_height;

static_assert(packed_image_size == 4096, "128x64 pixels at 4 bits");

#endif
