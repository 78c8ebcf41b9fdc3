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

}  // namespace

unsigned char level_bmp_gray(unsigned char level)
{
    return even_display.grays[level];
}

void make_level_bmp(const level_screen& level_map, unsigned char* bmp)
{
    // File header and information header.
    bmp_layout::put_headers(bmp, {screen_width, screen_height, bits_per_pixel, colour_count, pixels_size});

    // Colour table: blue, green, red, 0; the levels' grays, then black.
    for (std::size_t k = 0; k < colour_count; ++k) {
        unsigned char gray = k < level_count ? level_bmp_gray(static_cast<unsigned char>(k)) : 0;
        unsigned char* entry = bmp + bmp_layout::colour_table_offset + k * bmp_layout::colour_entry_size;
        entry[0] = gray;
        entry[1] = gray;
        entry[2] = gray;
        entry[3] = 0;
    }

    // Pixel array, bottom row first, two levels a byte.
    unsigned char* out = bmp + pixels_offset;
    for (std::size_t r = screen_height; r-- > 0;) {
        const unsigned char* row = level_map.data() + r * screen_width;
        for (std::size_t c = 0; c < screen_width; c += 2) {
            *out++ = static_cast<unsigned char>(row[c] << 4 | row[c + 1]);
        }
    }
}
