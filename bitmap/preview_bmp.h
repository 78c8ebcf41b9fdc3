// The preview picture: the 128x64 levels of a calculator file as an
// uncompressed 8-bit gray BMP with the common 40-byte information header
// (base/bmp_layout.h), each pixel enlarged to a square of scale x scale.
// For an enlargement s the file is 1078 + 8192 s^2 bytes:
//
//   offset  size  field
//        0    54  file and information headers: width 128 s, height 64 s
//                 (positive, so the bottom row comes first), 8 bits per
//                 pixel, no compression, 256 colours used, 2835 pixels per
//                 metre
//       54  1024  colour table, 256 entries: entry i is the gray i
//     1078        pixel array: 64 s rows of 128 s bytes, bottom row first; a
//                 byte is a gray
//
// A row of 128 s bytes is a multiple of 4, so rows carry no padding.
#ifndef TONEMILL_PREVIEW_BMP_H
#define TONEMILL_PREVIEW_BMP_H

#include <cstddef>
#include <cstdint>

#include "bmp_layout.h"
#include "display_model.h"
#include "picture.h"

// Enlargements the preview accepts.
constexpr std::size_t min_scale = 1;
constexpr std::size_t max_scale = 16;
constexpr std::size_t default_scale = 4;

// The preview's own fields.
constexpr std::uint16_t bmp_bits_per_pixel = 8;
constexpr std::size_t bmp_colour_count = 256;
constexpr std::size_t bmp_pixels_offset = bmp_layout::pixel_array_start(bmp_colour_count);

static_assert(bmp_pixels_offset == 1078, "file header, information header and colour table");
static_assert(screen_width % bmp_layout::row_alignment == 0, "BMP rows are padded to 4 bytes; these never need it");

// The gray (0 to 255) that shows a level under the display model.
unsigned char preview_gray(const display_model& model, unsigned char level);

// Size of the pixel array and of the whole file for an enlargement.
std::size_t preview_pixels_size(std::size_t scale);
std::size_t preview_file_size(std::size_t scale);

// Fills bmp (preview_file_size(scale) bytes) with the preview of level_map
// (level_map_size levels, row * 128 + column) at an enlargement from
// min_scale to max_scale, each level in its gray under the display model.
void make_preview_bmp(const level_screen& level_map, std::size_t scale, const display_model& model,
                      unsigned char* bmp);

#endif
