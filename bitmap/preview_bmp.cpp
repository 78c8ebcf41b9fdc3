#include "preview_bmp.h"

#include <cassert>
#include <cstring>
#include <vector>

namespace {

// Puts bytes in file order, counting them, so the end can be compared with the layout.
struct bmp_output {
    unsigned char* bytes;
    std::size_t written;
};

void put_bytes(bmp_output& out, const unsigned char* bytes, std::size_t count)
{
    std::memcpy(out.bytes + out.written, bytes, count);
    out.written += count;
}

void put_u8(bmp_output& out, unsigned char value)
{
    put_bytes(out, &value, 1);
}

}  // namespace

unsigned char preview_gray(const display_model& model, unsigned char level)
{
    return model.grays[level];
}

std::size_t preview_pixels_size(std::size_t scale)
{
    return screen_width * scale * screen_height * scale;
}

std::size_t preview_file_size(std::size_t scale)
{
    return bmp_pixels_offset + preview_pixels_size(scale);
}

void make_preview_bmp(const level_screen& level_map, std::size_t scale, const display_model& model,
                      unsigned char* bmp)
{
    const std::size_t width = screen_width * scale;
    const std::size_t height = screen_height * scale;

    // File header and information header.
    bmp_layout::put_headers(bmp, {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                                  bmp_bits_per_pixel, static_cast<std::uint32_t>(bmp_colour_count),
                                  static_cast<std::uint32_t>(preview_pixels_size(scale))});
    bmp_output out{bmp, bmp_layout::colour_table_offset};

    // Colour table: entry i is blue, green and red i, then 0.
    for (std::size_t i = 0; i < bmp_colour_count; ++i) {
        unsigned char gray = static_cast<unsigned char>(i);
        put_u8(out, gray);
        put_u8(out, gray);
        put_u8(out, gray);
        put_u8(out, 0);
    }
    assert(out.written == bmp_pixels_offset);

    // Pixel array, bottom row first; each picture row becomes scale rows.
    std::vector<unsigned char> row(width);
    for (std::size_t r = screen_height; r-- > 0;) {
        for (std::size_t c = 0; c < screen_width; ++c) {
            unsigned char gray = preview_gray(model, level_map[r * screen_width + c]);
            for (std::size_t k = 0; k < scale; ++k) {
                row[c * scale + k] = gray;
            }
        }
        for (std::size_t k = 0; k < scale; ++k) {
            put_bytes(out, row.data(), row.size());
        }
    }

    assert(out.written == preview_file_size(scale));
}
