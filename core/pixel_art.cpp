// Pixel art put on the screen at a whole scale (pixel_art.h).
#include "pixel_art.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "resample_sums.h"
#include "screen.h"

namespace {

// Finds the grid of a picture built from one-colour square blocks and paints it on the screen at a
// whole scale. The grid test shrinks a candidate block at each colour change, then needs enough
// cells, few enough colours and enough edges between cells. The layout step runs that test, picks
// the scale and centres or cuts the result, and the drawing step looks up one picture pixel per
// screen pixel from it. A layout of block 0 carries the answer "no" between these steps, so
// callers look at block before drawing. The colour counter stands apart, keeping its state between
// calls so pixels can come in pieces.
std::size_t common_divisor(std::size_t a, std::size_t b)
{
    while (b != 0) {
        const std::size_t r = a % b;
        a = b;
        b = r;
    }
    return a;
}

// Rows are packed with no padding, and x and y are not checked, so callers stay inside the
// picture.
const unsigned char* pixel_at(const held_picture& picture, std::size_t x, std::size_t y)
{
    return picture.pixels + (y * picture.width + x) * picture.channels;
}

bool same_pixel(const held_picture& picture, const unsigned char* a, const unsigned char* b)
{
    return std::memcmp(a, b, picture.channels) == 0;
}

// The grid's block: the largest square whose blocks, from the top left, are
// each one colour (1 when no larger one is).
std::size_t block_of(const held_picture& picture)
{
    // Start from the whole picture as one block. Both values keep dividing their side, so the
    // cells cover the picture with nothing left over; a picture of one colour ends with the common
    // divisor of its sides.
    std::size_t across = picture.width;
    std::size_t down = picture.height;
    for (std::size_t y = 0; y < picture.height; ++y) {
        for (std::size_t x = 1; x < picture.width && across > 1; ++x) {
            // A colour change at a multiple of across already falls on a block border. Any other
            // cuts a block: in a width of 12 a change at 8 gives 4, and a later one at 6 gives 2.
            // Earlier changes still fall on borders, since the new value divides the old.
            if (x % across != 0 && !same_pixel(picture, pixel_at(picture, x, y), pixel_at(picture, x - 1, y))) {
                across = common_divisor(across, x);
            }
        }
    }
    for (std::size_t y = 1; y < picture.height && down > 1; ++y) {
        if (y % down == 0) {
            continue;
        }
        for (std::size_t x = 0; x < picture.width; ++x) {
            if (!same_pixel(picture, pixel_at(picture, x, y), pixel_at(picture, x, y - 1))) {
                down = common_divisor(down, y);
                // One differing pixel settles this row's border, so the rest of the row can tell
                // nothing more.
                break;
            }
        }
    }
    // Blocks are square: 8 across and 12 down give 4, which divides both sides.
    return common_divisor(across, down);
}

std::uint32_t color_key(const held_picture& picture, const unsigned char* pixel)
{
    std::uint32_t key = 0;
    for (std::size_t c = 0; c < picture.channels; ++c) {
        // One byte per channel, so up to four channels fit the 32 bits and different pixels get
        // different keys.
        key = key << 8 | pixel[c];
    }
    return key;
}

// Few colours, and hard edges between cells all over the grid. The colours
// are counted first, so a photo stops at its 65th.
bool looks_drawn_by_cell(const held_picture& picture, std::size_t block, std::size_t across, std::size_t down)
{
    std::vector<std::uint32_t> colors;
    colors.reserve(pixel_art_max_colors + 1);
    for (std::size_t cy = 0; cy < down; ++cy) {
        for (std::size_t cx = 0; cx < across; ++cx) {
            // The top left pixel stands for its cell, which holds because block_of found each
            // block to be one colour.
            const std::uint32_t key = color_key(picture, pixel_at(picture, cx * block, cy * block));
            if (std::find(colors.begin(), colors.end(), key) == colors.end()) {
                colors.push_back(key);
                if (colors.size() > pixel_art_max_colors) {
                    return false;
                }
            }
        }
    }
    std::size_t edges = 0;
    for (std::size_t cy = 0; cy < down; ++cy) {
        for (std::size_t cx = 0; cx < across; ++cx) {
            const unsigned char* here = pixel_at(picture, cx * block, cy * block);
            // Each cell is compared with its left and upper neighbour, so a pair of neighbours is
            // counted once.
            if (cx > 0 && !same_pixel(picture, here, pixel_at(picture, (cx - 1) * block, cy * block))) {
                ++edges;
            }
            if (cy > 0 && !same_pixel(picture, here, pixel_at(picture, cx * block, (cy - 1) * block))) {
                ++edges;
            }
        }
    }
    // Pairs side by side plus pairs one above the other: 16x16 cells have 240 + 240 = 480, so at
    // least 39 must differ. Both counts must be 1 or more, or the subtraction wraps.
    const std::size_t pairs = (across - 1) * down + across * (down - 1);
    return static_cast<double>(edges) >= pixel_art_min_edge_share * static_cast<double>(pairs);
}

// The whole scale for cells along the screen's size each way: letterbox the
// largest that shows them all, fill the smallest that covers the screen,
// either taken a slack's share past the framing's own scale.
std::size_t whole_scale(std::size_t across, std::size_t down, framing frame)
{
    const double wide = static_cast<double>(screen_width) / static_cast<double>(across);
    const double high = static_cast<double>(screen_height) / static_cast<double>(down);
    if (frame == framing::letterbox) {
        // The cast rounds down: 13x13 cells fit 4.92 times in height, the slack makes it 5.17, and
        // scale 5 gives 65 rows, one of them cut. More cells than the screen can hold give 0,
        // which the caller takes as no layout.
        return static_cast<std::size_t>(std::min(wide, high) * (1 + pixel_art_scale_slack));
    }
    const double cover = std::max(wide, high) * (1 - pixel_art_scale_slack);
    const std::size_t floor = static_cast<std::size_t>(cover);
    // Rounded up, so the cells cover the screen but for the slack: 21x21 cells need 6.10, the
    // slack makes it 5.79, and scale 6 covers 126 of the 128 columns.
    return std::max<std::size_t>(1, static_cast<double>(floor) < cover ? floor + 1 : floor);
}

}  // namespace

bool pixel_art_colours::add(const unsigned char* pixels, std::size_t count, std::size_t channels)
{
    const held_picture picture{pixels, count, 1, channels};
    // The limit on looked_ runs over all calls and counts repeated pixels too. Once too_many_ is
    // set the loop no longer runs, so the answer stays false.
    for (std::size_t i = 0; i < count && !too_many_ && looked_ < pixel_art_colour_look; ++i, ++looked_) {
        // A run of one colour is looked up once.
        if (i > 0 && same_pixel(picture, pixels + i * channels, pixels + (i - 1) * channels)) {
            continue;
        }
        const std::uint32_t key = color_key(picture, pixels + i * channels);
        if (std::find(colours_.begin(), colours_.end(), key) == colours_.end()) {
            colours_.push_back(key);
            too_many_ = colours_.size() > pixel_art_max_colors;
        }
    }
    return !too_many_;
}

std::size_t pixel_art_grid(const held_picture& picture)
{
    if (picture.pixels == nullptr || picture.width == 0 || picture.height == 0 ||
        picture.width * picture.height > pixel_art_hold_pixels) {
        return 0;
    }
    const std::size_t block = block_of(picture);
    const std::size_t across = picture.width / block;
    const std::size_t down = picture.height / block;
    // The cell counts are tested first: they are cheap, and they keep the pair count from
    // wrapping.
    return across >= pixel_art_min_cells && down >= pixel_art_min_cells &&
                   looks_drawn_by_cell(picture, block, across, down)
               ? block
               : 0;
}

pixel_art_layout find_pixel_art(const held_picture& picture, framing frame)
{
    pixel_art_layout layout;
    // Stretch scales each way by itself, so the picture is not even searched for a grid.
    const std::size_t block = frame == framing::stretch ? 0 : pixel_art_grid(picture);
    if (block == 0) {
        return layout;
    }
    const std::size_t across = picture.width / block;
    const std::size_t down = picture.height / block;
    const std::size_t scale = whole_scale(across, down, frame);
    if (scale == 0) {
        return layout;
    }
    layout.block = block;
    layout.cells_across = across;
    layout.cells_down = down;
    layout.scale = scale;
    const std::size_t wide = std::min(screen_width, across * scale);
    const std::size_t high = std::min(screen_height, down * scale);
    // Centred as letterbox centres: an odd leftover on the right or bottom.
    layout.screen = screen_rect{(screen_width - wide) / 2, (screen_height - high) / 2, wide, high};
    // Fill of 16x16 cells at scale 8 is 128x128 on 64 rows: skip_top is 32, so cell rows 4 to 11
    // show. An odd excess loses its extra pixel at the right or bottom.
    layout.skip_left = (across * scale - wide) / 2;
    layout.skip_top = (down * scale - high) / 2;
    return layout;
}

void draw_pixel_art(const held_picture& picture, const pixel_art_layout& layout, double background,
                    linear_screen& light)
{
    const screen_rect& area = layout.screen;
    for (std::size_t row = area.top; row < area.top + area.height; ++row) {
        // Back from the screen to the scaled picture, then to its cell. As the area is no larger
        // than the scaled picture less what was skipped, the cell stays inside the grid.
        const std::size_t cy = (row - area.top + layout.skip_top) / layout.scale;
        for (std::size_t col = area.left; col < area.left + area.width; ++col) {
            const std::size_t cx = (col - area.left + layout.skip_left) / layout.scale;
            const unsigned char* pixel = pixel_at(picture, cx * layout.block, cy * layout.block);
            light[row * screen_width + col] =
                picture.channels == 4 ? pixel_light<4>(pixel, background) : pixel_light<3>(pixel, background);
        }
    }
}

// The cells named are the whole picture's, even where fill cuts some of them off the screen.
std::string pixel_art_note(const pixel_art_layout& layout)
{
    return "pixel art " + std::to_string(layout.cells_across) + "x" + std::to_string(layout.cells_down) + " at " +
           std::to_string(layout.scale) + "x";
}
