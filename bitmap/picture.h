// The one picture format tonemill converts: 128 by 64 pixels, 16 palette
// indices of 4 bits, and the buffers that hold it between the stages.
#ifndef TONEMILL_PICTURE_H
#define TONEMILL_PICTURE_H

#include <cstddef>

#include "screen.h"

constexpr std::size_t palette_size = 16;

// packed_image: 64 rows of 64 bytes, top row first; each byte holds two
// palette indices, the high nibble for the left pixel.
constexpr std::size_t packed_row_size = picture_width / 2;
constexpr std::size_t packed_image_size = packed_row_size * picture_height;

static_assert(packed_image_size == 4096, "128x64 pixels at 4 bits");

// One colour-table entry as the converter keeps it: the palette index and
// its intensity (the entry's blue byte, 0 to 255).
struct palette_entry {
    unsigned char index;
    unsigned char intensity;
};

#endif
