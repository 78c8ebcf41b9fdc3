// The picture tonemill reads, made from 128x64 levels: a 4-bit BMP with the
// common 40-byte information header and a 16-entry gray colour table.
// Built in memory; no file I/O.
//
// Numbers are little-endian. The file is always 4214 bytes:
//
//   offset  size  field
//   -- file header --
//        0     2  signature "BM"
//        2     4  file size, 4214
//        6     4  reserved, 0
//       10     4  offset of the pixel array, 118
//   -- information header --
//       14     4  size of the information header, 40
//       18     4  width, 128
//       22     4  height, 64; positive, so the bottom row comes first
//       26     2  colour planes, 1
//       28     2  bits per pixel, 4
//       30     4  compression, 0 (none)
//       34     4  size of the pixel array, 4096
//       38     4  horizontal resolution, 2835 pixels per metre (72 dpi)
//       42     4  vertical resolution, 2835
//       46     4  colours used, 16
//       50     4  important colours, 0 (all)
//   -- colour table --
//       54    64  16 entries of blue, green, red and 0: entry k (0 to 7) is
//                 the "even" gray of level k; entries 8 to 15 are black and
//                 unused
//   -- pixel array --
//      118  4096  64 rows of 64 bytes, bottom row first; each byte holds two
//                 pixels, the high nibble on the left; a pixel is its level
//
// tonemill gives an entry the level 7 - blue / 32, so each entry's gray must
// lie in its own level's eighth of 0 to 255 (checked where the table is made).
#ifndef TONEMILL_LEVEL_BMP_H
#define TONEMILL_LEVEL_BMP_H

#include <cstddef>
#include <cstdint>

#include "picture.h"

namespace level_bmp {

constexpr char signature[] = "BM";
constexpr std::size_t signature_size = sizeof signature - 1;
constexpr std::size_t file_header_size = 14;
constexpr std::uint32_t info_header_size = 40;
constexpr std::uint16_t colour_planes = 1;
constexpr std::uint16_t bits_per_pixel = 4;
constexpr std::uint32_t no_compression = 0;
constexpr std::uint32_t pixels_per_metre = 2835;
constexpr std::size_t colour_count = palette_size;
constexpr std::size_t colour_entry_size = 4;
constexpr std::uint32_t important_colours = 0;

// Field offsets, each following the one before.
constexpr std::size_t signature_offset = 0;
constexpr std::size_t file_size_offset = signature_offset + signature_size;
constexpr std::size_t reserved_offset = file_size_offset + 4;
constexpr std::size_t pixels_offset_offset = reserved_offset + 4;
constexpr std::size_t info_header_offset = pixels_offset_offset + 4;
static_assert(info_header_offset == file_header_size, "the information header follows the file header");
constexpr std::size_t width_offset = info_header_offset + 4;
constexpr std::size_t height_offset = width_offset + 4;
constexpr std::size_t colour_planes_offset = height_offset + 4;
constexpr std::size_t bits_per_pixel_offset = colour_planes_offset + 2;
constexpr std::size_t compression_offset = bits_per_pixel_offset + 2;
constexpr std::size_t pixels_size_offset = compression_offset + 4;
constexpr std::size_t horizontal_resolution_offset = pixels_size_offset + 4;
constexpr std::size_t vertical_resolution_offset = horizontal_resolution_offset + 4;
constexpr std::size_t colours_used_offset = vertical_resolution_offset + 4;
constexpr std::size_t important_colours_offset = colours_used_offset + 4;
constexpr std::size_t colour_table_offset = important_colours_offset + 4;
static_assert(colour_table_offset == file_header_size + info_header_size, "the colour table follows the header");
constexpr std::size_t pixels_offset = colour_table_offset + colour_count * colour_entry_size;
constexpr std::size_t pixels_size = packed_image_size;
constexpr std::size_t file_size = pixels_offset + pixels_size;

static_assert(pixels_offset == 118, "file header, information header and colour table");
static_assert(file_size == 4214, "the size tonemill expects");
static_assert(packed_row_size % 4 == 0, "BMP rows are padded to 4 bytes; these never need it");

}  // namespace level_bmp

// The gray (0 to 255) in colour-table entry k, which level k's pixels use.
unsigned char level_bmp_gray(unsigned char level);

// Fills bmp (level_bmp::file_size bytes) with the BMP of level_map
// (level_map_size levels, row * 128 + column, 0 to 7).
void make_level_bmp(const unsigned char* level_map, unsigned char* bmp);

#endif
