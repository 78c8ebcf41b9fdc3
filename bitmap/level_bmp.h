// The picture tonemill reads, made from 128x64 levels: a 4-bit BMP with the
// common 40-byte information header (base/bmp_layout.h) and a 16-entry gray
// colour table. Built in memory; no file I/O. The file is always 4214 bytes:
//
//   offset  size  field
//        0    54  file and information headers: width 128, height 64
//                 (positive, so the bottom row comes first), 4 bits per
//                 pixel, no compression, 16 colours used, 2835 pixels per
//                 metre
//       54    64  colour table, 16 entries: entry k (0 to 7) is the "even"
//                 gray of level k; entries 8 to 15 are black and unused
//      118  4096  pixel array: 64 rows of 64 bytes, bottom row first; each
//                 byte holds two pixels, the high nibble on the left; a pixel
//                 is its level
//
// tonemill gives an entry the level 7 - blue / 32, so each entry's gray must
// lie in its own level's eighth of 0 to 255 (checked where the table is made).
#ifndef TONEMILL_LEVEL_BMP_H
#define TONEMILL_LEVEL_BMP_H

#include <cstddef>
#include <cstdint>

#include "bmp_layout.h"
#include "picture.h"

namespace level_bmp {

constexpr std::uint16_t bits_per_pixel = 4;
constexpr std::size_t colour_count = palette_size;
constexpr std::size_t pixels_offset = bmp_layout::pixel_array_start(colour_count);
constexpr std::size_t pixels_size = packed_image_size;
constexpr std::size_t file_size = pixels_offset + pixels_size;

static_assert(pixels_offset == 118, "file header, information header and colour table");
static_assert(file_size == 4214, "the size tonemill expects");
static_assert(packed_row_size % bmp_layout::row_alignment == 0, "BMP rows are padded to 4 bytes; these never need it");

}  // namespace level_bmp

// The gray (0 to 255) in colour-table entry k, which level k's pixels use.
unsigned char level_bmp_gray(unsigned char level);

// Fills bmp (level_bmp::file_size bytes) with the BMP of level_map
// (level_map_size levels, row * 128 + column, 0 to 7).
void make_level_bmp(const level_screen& level_map, unsigned char* bmp);

#endif
