#include "level_bmp.h"

#include "display_model.h"

namespace {

using namespace level_bmp;

// Every entry's gray lies in the eighth that tonemill reads as its level.
constexpr bool grays_in_their_bands()
{
    for (std::size_t k = 0; k < level_count; ++k) {
        if (7 - even_display.grays[k] / 32 != static_cast<int>(k)) {
            return false;
        }
    }
    return true;
}
static_assert(level_count * 2 == colour_count, "8 levels in a 16-entry table");
static_assert(grays_in_their_bands(), "the even grays lie in tonemill's level bands");

void put_u16(unsigned char* bmp, std::size_t at, std::uint16_t value)
{
    bmp[at] = static_cast<unsigned char>(value & 0xFF);
    bmp[at + 1] = static_cast<unsigned char>(value >> 8);
}

void put_u32(unsigned char* bmp, std::size_t at, std::uint32_t value)
{
    for (std::size_t i = 0; i < 4; ++i) {
        bmp[at + i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

}  // namespace

unsigned char level_bmp_gray(unsigned char level)
{
    return even_display.grays[level];
}

void make_level_bmp(const unsigned char* level_map, unsigned char* bmp)
{
    // File header.
    bmp[signature_offset] = signature[0];
    bmp[signature_offset + 1] = signature[1];
    put_u32(bmp, file_size_offset, file_size);
    put_u32(bmp, reserved_offset, 0);
    put_u32(bmp, pixels_offset_offset, pixels_offset);

    // Information header.
    put_u32(bmp, info_header_offset, info_header_size);
    put_u32(bmp, width_offset, picture_width);
    put_u32(bmp, height_offset, picture_height);
    put_u16(bmp, colour_planes_offset, colour_planes);
    put_u16(bmp, bits_per_pixel_offset, bits_per_pixel);
    put_u32(bmp, compression_offset, no_compression);
    put_u32(bmp, pixels_size_offset, pixels_size);
    put_u32(bmp, horizontal_resolution_offset, pixels_per_metre);
    put_u32(bmp, vertical_resolution_offset, pixels_per_metre);
    put_u32(bmp, colours_used_offset, colour_count);
    put_u32(bmp, important_colours_offset, important_colours);

    // Colour table: blue, green, red, 0; the levels' grays, then black.
    for (std::size_t k = 0; k < colour_count; ++k) {
        unsigned char gray = k < level_count ? level_bmp_gray(static_cast<unsigned char>(k)) : 0;
        unsigned char* entry = bmp + colour_table_offset + k * colour_entry_size;
        entry[0] = gray;
        entry[1] = gray;
        entry[2] = gray;
        entry[3] = 0;
    }

    // Pixel array, bottom row first, two levels a byte.
    unsigned char* out = bmp + pixels_offset;
    for (std::size_t r = picture_height; r-- > 0;) {
        const unsigned char* row = level_map + r * picture_width;
        for (std::size_t c = 0; c < picture_width; c += 2) {
            *out++ = static_cast<unsigned char>(row[c] << 4 | row[c + 1]);
        }
    }
}
