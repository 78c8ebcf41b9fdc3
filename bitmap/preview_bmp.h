// The preview picture: the 128x64 levels of a calculator file as an
// uncompressed 8-bit gray BMP, each pixel enlarged to a square of scale x scale.
//
// Numbers are little-endian. For an enlargement s the file is 1078 + 8192 s^2 bytes:
//
//   offset  size  field
//   -- file header --
//        0     2  signature "BM"
//        2     4  file size
//        6     4  reserved, 0
//       10     4  offset of the pixel array, 1078
//   -- information header, the standard 40-byte one --
//       14     4  size of the information header, 40
//       18     4  width, 128 s
//       22     4  height, 64 s; positive, so the bottom row comes first
//       26     2  colour planes, 1
//       28     2  bits per pixel, 8
//       30     4  compression, 0 (none)
//       34     4  size of the pixel array, 128 s x 64 s
//       38     4  horizontal resolution, 2835 pixels per metre (72 dpi)
//       42     4  vertical resolution, 2835
//       46     4  colours used, 256
//       50     4  important colours, 0 (all)
//   -- colour table --
//       54  1024  256 entries of blue, green, red and 0; entry i is the gray i
//   -- pixel array --
//     1078        64 s rows of 128 s bytes, bottom row first; a byte is a gray
//
// A row of 128 s bytes is a multiple of 4, so rows carry no padding.
#ifndef TONEMILL_PREVIEW_BMP_H
#define TONEMILL_PREVIEW_BMP_H

#include <cstddef>
#include <cstdint>

#include "display_model.h"
#include "picture.h"

// Enlargements the preview accepts.
constexpr std::size_t min_scale = 1;
constexpr std::size_t max_scale = 16;
constexpr std::size_t default_scale = 4;

// BMP fields and sizes.
constexpr char bmp_signature[] = "BM";
constexpr std::size_t bmp_file_header_size = 14;
constexpr std::uint32_t bmp_info_header_size = 40;
constexpr std::uint16_t bmp_colour_planes = 1;
constexpr std::uint16_t bmp_bits_per_pixel = 8;
constexpr std::uint32_t bmp_no_compression = 0;
constexpr std::uint32_t bmp_pixels_per_metre = 2835;
constexpr std::size_t bmp_colour_count = 256;
constexpr std::size_t bmp_colour_entry_size = 4;
constexpr std::uint32_t bmp_important_colours = 0;
constexpr std::size_t bmp_pixels_offset =
    bmp_file_header_size + bmp_info_header_size + bmp_colour_count * bmp_colour_entry_size;

static_assert(bmp_pixels_offset == 1078, "file header, information header and colour table");
static_assert(picture_width % 4 == 0, "BMP rows are padded to 4 bytes; these never need it");

// The gray (0 to 255) that shows a level under the display model.
unsigned char preview_gray(const display_model& model, unsigned char level);

// Size of the pixel array and of the whole file for an enlargement.
std::size_t preview_pixels_size(std::size_t scale);
std::size_t preview_file_size(std::size_t scale);

// Fills bmp (preview_file_size(scale) bytes) with the preview of level_map
// (level_map_size levels, row * 128 + column) at an enlargement from
// min_scale to max_scale, each level in its gray under the display model.
void make_preview_bmp(const unsigned char* level_map, std::size_t scale, const display_model& model,
                      unsigned char* bmp);

#endif
