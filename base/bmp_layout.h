// The BMP file with the common 40-byte information header: the layout that
// tonemill reads, that the two BMP writers make and that the BMP decoder
// shares with the longer header versions. Numbers are little-endian; offsets
// are from the start of the file.
//
//   offset  size  field                       (name in the format)
//   -- file header, 14 bytes --
//        0     2  signature "BM"              bfType
//        2     4  file size                   bfSize
//        6     4  reserved, 0                 bfReserved1, bfReserved2
//       10     4  offset of the pixel array   bfOffBits
//   -- information header, 40 bytes --
//       14     4  size of this header, 40     biSize
//       18     4  width, signed               biWidth
//       22     4  height, signed; positive:   biHeight
//                 the bottom row comes first
//       26     2  colour planes, 1            biPlanes
//       28     2  bits per pixel              biBitCount
//       30     4  compression, 0 for none     biCompression
//       34     4  size of the pixel array     biSizeImage
//       38     4  horizontal resolution,      biXPelsPerMeter
//                 pixels per metre
//       42     4  vertical resolution         biYPelsPerMeter
//       46     4  colours used; 0: 2 to the   biClrUsed
//                 power of bits per pixel
//       50     4  important colours; 0: all   biClrImportant
//   -- colour table --
//       54        entries of 4 bytes: blue, green, red, 0
//   -- pixel array, from its offset --
//                 rows padded to a multiple of 4 bytes
#ifndef TONEMILL_BMP_LAYOUT_H
#define TONEMILL_BMP_LAYOUT_H

#include <cstddef>
#include <cstdint>

#include "byte_order.h"

namespace bmp_layout {

// A field: where it starts and how many bytes it takes.
struct field {
    std::size_t offset;
    std::size_t size;
    constexpr std::size_t end() const { return offset + size; }
};

// File header, each field following the one before.
constexpr field signature{0, 2};
constexpr field file_size{signature.end(), 4};
constexpr field reserved{file_size.end(), 4};
constexpr field pixel_array_offset{reserved.end(), 4};
constexpr std::size_t file_header_size = pixel_array_offset.end();

// Information header.
constexpr field info_header_size_field{file_header_size, 4};
constexpr field width{info_header_size_field.end(), 4};
constexpr field height{width.end(), 4};
constexpr field colour_planes{height.end(), 2};
constexpr field bits_per_pixel{colour_planes.end(), 2};
constexpr field compression{bits_per_pixel.end(), 4};
constexpr field pixel_array_size{compression.end(), 4};
constexpr field horizontal_resolution{pixel_array_size.end(), 4};
constexpr field vertical_resolution{horizontal_resolution.end(), 4};
constexpr field colours_used{vertical_resolution.end(), 4};
constexpr field important_colours{colours_used.end(), 4};
constexpr std::size_t info_header_size = important_colours.end() - info_header_size_field.offset;

// Colour table, after the 40-byte information header.
constexpr std::size_t colour_table_offset = important_colours.end();
constexpr std::size_t colour_entry_size = 4;

// Field values.
constexpr char signature_text[] = "BM";
constexpr std::uint16_t one_colour_plane = 1;
constexpr std::uint32_t no_compression = 0;
// RLE8: runs of a colour index (a count of 1 to 255, then the index) and
// escapes (a count of 0, then the code): each row from the bottom ends with
// end_of_row, the last with end_of_picture; pixels never set are transparent.
constexpr std::uint32_t rle8_compression = 1;
constexpr unsigned char rle_end_of_row = 0;
constexpr unsigned char rle_end_of_picture = 1;
constexpr std::uint32_t all_colours_important = 0;
constexpr std::size_t row_alignment = 4;

static_assert(file_header_size == 14, "the file header");
static_assert(width.offset == 18 && height.offset == 22 && bits_per_pixel.offset == 28 &&
                  compression.offset == 30 && colours_used.offset == 46,
              "information header fields");
static_assert(info_header_size == 40, "the 40-byte information header");
static_assert(colour_table_offset == 54, "the colour table follows the two headers");
static_assert(sizeof signature_text - 1 == signature.size, "two signature bytes");

// A field of two or four bytes read from a file, or put into one.
constexpr std::uint32_t read_field(const unsigned char* file, field f)
{
    return f.size == 2 ? read_u16_le(file + f.offset) : read_u32_le(file + f.offset);
}

constexpr void put_field(unsigned char* file, field f, std::uint32_t value)
{
    if (f.size == 2) {
        put_u16_le(file + f.offset, static_cast<std::uint16_t>(value));
    } else {
        put_u32_le(file + f.offset, value);
    }
}

// What sets one uncompressed, colour-table BMP apart from another; the
// writers here give every other field the same value.
struct picture_header {
    std::uint32_t width;
    std::uint32_t height;  // positive: the bottom row comes first
    std::uint16_t bits_per_pixel;
    std::uint32_t colour_count;
    std::uint32_t pixel_array_size;
};

// 72 dots per inch.
constexpr std::uint32_t pixels_per_metre = 2835;

constexpr std::size_t pixel_array_start(std::size_t colour_count)
{
    return colour_table_offset + colour_count * colour_entry_size;
}

// Puts the file header and the information header, the first
// colour_table_offset bytes of the file; the colour table follows them, and
// the pixel array the table.
constexpr void put_headers(unsigned char* file, const picture_header& h)
{
    const std::size_t pixels_at = pixel_array_start(h.colour_count);

    // File header.
    file[signature.offset] = static_cast<unsigned char>(signature_text[0]);
    file[signature.offset + 1] = static_cast<unsigned char>(signature_text[1]);
    put_field(file, file_size, static_cast<std::uint32_t>(pixels_at + h.pixel_array_size));
    put_field(file, reserved, 0);
    put_field(file, pixel_array_offset, static_cast<std::uint32_t>(pixels_at));

    // Information header.
    put_field(file, info_header_size_field, info_header_size);
    put_field(file, width, h.width);
    put_field(file, height, h.height);
    put_field(file, colour_planes, one_colour_plane);
    put_field(file, bits_per_pixel, h.bits_per_pixel);
    put_field(file, compression, no_compression);
    put_field(file, pixel_array_size, h.pixel_array_size);
    put_field(file, horizontal_resolution, pixels_per_metre);
    put_field(file, vertical_resolution, pixels_per_metre);
    put_field(file, colours_used, h.colour_count);
    put_field(file, important_colours, all_colours_important);
}

}  // namespace bmp_layout

#endif
