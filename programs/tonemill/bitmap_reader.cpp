#include "bitmap_reader.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "bmp_layout.h"
#include "plain_io.h"
#include "read_key.h"

namespace {

// The BMP fields the reader looks at (base/bmp_layout.h). For the expected
// picture (40-byte information header):
//
//   offset  size  field
//        0     2  signature "BM"
//        2     4  file size (4214 = 0x1076)
//       10     4  offset of the pixel array (118)
//       14     4  information header size (40)
//       18     4  width (128)
//       22     4  height (64; negative for a top-down file)
//       28     2  bits per pixel (4)
//       30     4  compression (0)
//       54    64  colour table, 16 entries of blue, green, red, reserved
//      118  4096  pixel array, 64 rows of 64 bytes, bottom row first; each
//                 byte holds two pixels, the high nibble on the left
//
// The colour table follows the information header, so it starts at 14 plus
// that header's size; the pixel array starts where its offset field says.
using bmp_layout::colour_entry_size;
using bmp_layout::file_header_size;

// The header check looks at five single bytes of the first 32: the signature,
// the second byte of the file size, and the low bytes of width and height.
constexpr std::size_t header_check_size = 32;
struct expected_byte {
    std::size_t offset;
    unsigned char value;
};
constexpr expected_byte header_check[] = {
    {bmp_layout::signature.offset, 0x42},      // 'B'
    {bmp_layout::signature.offset + 1, 0x4D},  // 'M'
    {bmp_layout::file_size.offset + 1, 0x10},  // file size 0x10xx: 4214 is 0x1076
    {bmp_layout::width.offset, 0x80},          // width 128
    {bmp_layout::height.offset, 0x40},         // height 64, bottom-up
};
static_assert(bmp_layout::pixel_array_offset.end() <= header_check_size &&
                  bmp_layout::info_header_size_field.end() <= header_check_size &&
                  bmp_layout::height.end() <= header_check_size,
              "the fields read from the header lie in its first 32 bytes");

constexpr char default_extension[] = ".bmp";

// Composes argument + ".bmp" in storage sized to it, opens it, and gives the
// storage back before returning.
int open_with_default_extension(const char* argument)
{
    std::size_t length = std::strlen(argument);
    char* name = new (std::nothrow_t{}) char[length + sizeof default_extension];
    if (name == nullptr) {
        out_of_memory();
    }
    std::memcpy(name, argument, length);
    std::memcpy(name + length, default_extension, sizeof default_extension);
    int input = open_to_read(name);
    delete[] name;
    return input;
}

int open_input(const char* argument)
{
    if (std::strchr(argument, '.') != nullptr) {
        return open_to_read(argument);
    }
    return open_with_default_extension(argument);
}

[[noreturn]] void unreadable(int input, const char* argument)
{
    close_file(input);
    print_text("Unable to read file: ", argument, "\n");
    std::exit(1);
}

// Positions the file at an absolute offset; an offset beyond the end is
// accepted here and makes the next read come up short.
bool seek_absolute(int input, std::uint64_t offset)
{
    return offset <= static_cast<std::uint64_t>(LONG_MAX) && seek_to(input, offset);
}

bool header_looks_right(const unsigned char* header)
{
    for (const expected_byte& check : header_check) {
        if (header[check.offset] != check.value) {
            return false;
        }
    }
    return true;
}

bool user_goes_on()
{
    print_text(
        "Input file doesn't appear to be a 128x64 16-grays RGB-encoded BMP-file, "
        "continue anyway(Y/n)?\n");
    int key = read_key();
    return key == 'y' || key == 'Y';
}

}  // namespace

void read_bitmap(const char* argument, unsigned char* packed_image, unsigned char* level_map,
                 palette_entry* palette_table)
{
    int input = open_input(argument);
    if (input < 0) {
        print_text("Unable to open file: ", argument, "\n");
        std::exit(1);
    }

    // The file's leading bytes go to packed_image, which the rows overwrite later.
    unsigned char* header = packed_image;
    if (!read_fully(input, header, header_check_size)) {
        unreadable(input, argument);
    }
    if (!header_looks_right(header) && !user_goes_on()) {
        close_file(input);
        std::exit(1);
    }

    // Only the blue byte of each colour-table entry is used: in a gray
    // palette it equals green and red. The table is read up to the last
    // entry's blue byte, the first of that entry.
    std::uint64_t colour_table_offset =
        file_header_size + std::uint64_t{bmp_layout::read_field(header, bmp_layout::info_header_size_field)};
    std::uint64_t pixel_array_offset = bmp_layout::read_field(header, bmp_layout::pixel_array_offset);

    unsigned char colour_table[(palette_size - 1) * colour_entry_size + 1];
    if (!seek_absolute(input, colour_table_offset) || !read_fully(input, colour_table, sizeof colour_table)) {
        unreadable(input, argument);
    }
    for (std::size_t i = 0; i < palette_size; ++i) {
        palette_table[i].index = static_cast<unsigned char>(i);
        palette_table[i].intensity = colour_table[i * colour_entry_size];
    }

    // Rows are stored bottom-up; the last row of the file is the top row.
    unsigned char* rows = level_map;
    if (!seek_absolute(input, pixel_array_offset) || !read_fully(input, rows, packed_image_size)) {
        unreadable(input, argument);
    }
    for (std::size_t r = 0; r < screen_height; ++r) {
        std::memcpy(packed_image + r * packed_row_size, rows + (screen_height - 1 - r) * packed_row_size,
                    packed_row_size);
    }

    close_file(input);
}
