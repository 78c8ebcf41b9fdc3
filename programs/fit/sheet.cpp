/*
 * Paints a sheet of labelled panels into one gray image in memory. make_sheet works out the grid,
 * fills the image with paper, then walks the panels in order and has a canvas write each label,
 * enlarged screen and small view straight into the image's grays. The canvas does no clipping, so
 * the layout arithmetic in make_sheet keeps its writes inside the image, which must have its final
 * size before drawing starts. Labels and sheet_font_draws share one glyph lookup, so a caller can
 * ask beforehand whether a text would need the box.
 */
#include "sheet.h"

#include <algorithm>
#include <cctype>

#include "srgb.h"

namespace {

// The font: each glyph's rows from the top, '#' ink and '.' paper.
struct glyph {
    char character;
    const char* rows[glyph_height];
};

// find_glyph searches this from the start, so the order is free. Letters must be entered small, as
// a capital entry would never match, and each row needs glyph_width characters because label reads
// that many.
constexpr glyph font[] = {
    {'a', {".....", ".....", ".###.", "....#", ".####", "#...#", ".####"}},
    {'b', {"#....", "#....", "#.##.", "##..#", "#...#", "#...#", "####."}},
    {'c', {".....", ".....", ".###.", "#....", "#....", "#...#", ".###."}},
    {'d', {"....#", "....#", ".##.#", "#..##", "#...#", "#...#", ".####"}},
    {'e', {".....", ".....", ".###.", "#...#", "#####", "#....", ".###."}},
    {'f', {"..##.", ".#..#", ".#...", "###..", ".#...", ".#...", ".#..."}},
    {'g', {".....", ".....", ".####", "#...#", ".####", "....#", ".###."}},
    {'h', {"#....", "#....", "#.##.", "##..#", "#...#", "#...#", "#...#"}},
    {'i', {"..#..", ".....", ".##..", "..#..", "..#..", "..#..", ".###."}},
    {'j', {"...#.", ".....", "..##.", "...#.", "...#.", "#..#.", ".##.."}},
    {'k', {"#....", "#....", "#..#.", "#.#..", "##...", "#.#..", "#..#."}},
    {'l', {".##..", "..#..", "..#..", "..#..", "..#..", "..#..", ".###."}},
    {'m', {".....", ".....", "##.#.", "#.#.#", "#.#.#", "#...#", "#...#"}},
    {'n', {".....", ".....", "#.##.", "##..#", "#...#", "#...#", "#...#"}},
    {'o', {".....", ".....", ".###.", "#...#", "#...#", "#...#", ".###."}},
    {'p', {".....", ".....", "####.", "#...#", "####.", "#....", "#...."}},
    {'q', {".....", ".....", ".##.#", "#..##", ".####", "....#", "....#"}},
    {'r', {".....", ".....", "#.##.", "##..#", "#....", "#....", "#...."}},
    {'s', {".....", ".....", ".###.", "#....", ".###.", "....#", "####."}},
    {'t', {".#...", ".#...", "###..", ".#...", ".#...", ".#..#", "..##."}},
    {'u', {".....", ".....", "#...#", "#...#", "#...#", "#..##", ".##.#"}},
    {'v', {".....", ".....", "#...#", "#...#", "#...#", ".#.#.", "..#.."}},
    {'w', {".....", ".....", "#...#", "#...#", "#.#.#", "#.#.#", ".#.#."}},
    {'x', {".....", ".....", "#...#", ".#.#.", "..#..", ".#.#.", "#...#"}},
    {'y', {".....", ".....", "#...#", "#...#", ".####", "....#", ".###."}},
    {'z', {".....", ".....", "#####", "...#.", "..#..", ".#...", "#####"}},
    {'0', {".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."}},
    {'1', {"..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."}},
    {'2', {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"}},
    {'3', {"#####", "...#.", "..#..", "...#.", "....#", "#...#", ".###."}},
    {'4', {"...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."}},
    {'5', {"#####", "#....", "####.", "....#", "....#", "#...#", ".###."}},
    {'6', {"..##.", ".#...", "#....", "####.", "#...#", "#...#", ".###."}},
    {'7', {"#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."}},
    {'8', {".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###."}},
    {'9', {".###.", "#...#", "#...#", ".####", "....#", "...#.", ".##.."}},
    {'-', {".....", ".....", ".....", "#####", ".....", ".....", "....."}},
    {' ', {".....", ".....", ".....", ".....", ".....", ".....", "....."}},
    {':', {".....", "..#..", "..#..", ".....", "..#..", "..#..", "....."}},
    {',', {".....", ".....", ".....", ".....", "..#..", "..#..", ".#..."}},
    {'%', {"##...", "##..#", "...#.", "..#..", ".#...", "#..##", "...##"}},
};

// Drawn for a character the font lacks.
constexpr glyph unknown = {'?', {"#####", "#...#", "#...#", "#...#", "#...#", "#...#", "#####"}};

// Returns null for a character without a glyph; otherwise a pointer into the constant table, which
// stays valid and is not to be freed.
const glyph* find_glyph(char character)
{
    // tolower accepts only EOF or values that fit an unsigned char, so a byte above 127 must not
    // arrive negative where char is signed.
    const char small = static_cast<char>(std::tolower(static_cast<unsigned char>(character)));
    for (const glyph& g : font) {
        if (g.character == small) {
            return &g;
        }
    }
    return nullptr;
}

// Holds a reference to the image, not a copy, so the image must outlive the canvas and keep its
// width while it is drawn on.
struct canvas {
    gray_image& image;

    // The rectangle must lie wholly inside the image; a zero width or height paints nothing.
    void fill(std::size_t left, std::size_t top, std::size_t width, std::size_t height, unsigned char gray)
    {
        for (std::size_t r = top; r < top + height; ++r) {
            for (std::size_t c = left; c < left + width; ++c) {
                image.grays[r * image.width + c] = gray;
            }
        }
    }

    // The label from (left, top), smaller where it is too long for width at
    // glyph_scale, cut at width.
    void label(const std::string& text, std::size_t left, std::size_t top, std::size_t width)
    {
        // The last glyph needs no column of paper after it, hence the extra glyph_scale. In a
        // width of 512, 42 characters take 504 and are drawn double; 43 take 516, more than 514,
        // and are drawn once over.
        const std::size_t scale = text.size() * glyph_advance <= width + glyph_scale ? glyph_scale : 1;
        const std::size_t advance = (glyph_width + 1) * scale;
        // Moves small glyphs down 7 rows, so that they end on the same bottom row as double ones.
        top += (glyph_scale - scale) * glyph_height;
        // Stops before the first glyph whose ink would pass width. At scale 1 in 512, 85
        // characters fit, as 85 * 6 = 510 is within 513.
        for (std::size_t i = 0; i < text.size() && (i + 1) * advance <= width + scale; ++i) {
            const glyph* g = find_glyph(text[i]);
            const glyph& shown = g != nullptr ? *g : unknown;
            for (std::size_t r = 0; r < glyph_height; ++r) {
                for (std::size_t c = 0; c < glyph_width; ++c) {
                    if (shown.rows[r][c] == '#') {
                        fill(left + i * advance + c * scale, top + r * scale, scale, scale, sheet_ink);
                    }
                }
            }
        }
    }

    // A screen of grays at 1x, and blurred by sheet_blur in linear light
    // (the screen's edge pixels repeated beyond it).
    void small(std::size_t left, std::size_t top, const std::array<unsigned char, level_map_size>& grays)
    {
        for (std::size_t at = 0; at < level_map_size; ++at) {
            image.grays[(top + at / screen_width) * image.width + left + at % screen_width] = grays[at];
        }
    }
    // Blurs in two passes, along the rows and then down the columns, which gives the same result
    // as a square Gaussian with 7 + 7 weights a pixel instead of 49.
    void blurred(std::size_t left, std::size_t top, const std::array<unsigned char, level_map_size>& grays)
    {
        // 7 weights give a reach of 3 on either side. The arithmetic is signed because c + d and r
        // + d go below zero at the edges.
        constexpr long reach = static_cast<long>(sizeof sheet_blur / sizeof sheet_blur[0] / 2);
        constexpr long w = static_cast<long>(screen_width);
        constexpr long h = static_cast<long>(screen_height);
        std::vector<double> across(level_map_size, 0.0);
        // The weights add up to 0.999731, not 1; dividing by their sum keeps an even area at its
        // own light instead of darkening it slightly.
        double total = 0;
        for (double weight : sheet_blur) {
            total += weight;
        }
        for (long r = 0; r < h; ++r) {
            for (long c = 0; c < w; ++c) {
                double sum = 0;
                for (long d = -reach; d <= reach; ++d) {
                    // The clamp repeats the edge pixel: at column 0 the offsets -3 to 0 all read
                    // column 0.
                    sum += sheet_blur[d + reach] * srgb_light[grays[static_cast<std::size_t>(r * w + std::clamp(c + d, 0L, w - 1))]];
                }
                across[static_cast<std::size_t>(r * w + c)] = sum / total;
            }
        }
        for (long r = 0; r < h; ++r) {
            for (long c = 0; c < w; ++c) {
                double sum = 0;
                for (long d = -reach; d <= reach; ++d) {
                    // Reads the first pass's light, kept as doubles, so rounding to a gray code
                    // happens only once, at the end.
                    sum += sheet_blur[d + reach] * across[static_cast<std::size_t>(std::clamp(r + d, 0L, h - 1) * w + c)];
                }
                image.grays[(top + static_cast<std::size_t>(r)) * image.width + left + static_cast<std::size_t>(c)] =
                    srgb_code_of_light(sum / total);
            }
        }
    }

    // A screen of grays, each pixel a square of sheet_scale.
    template <typename Gray>
    void screen(std::size_t left, std::size_t top, Gray gray_at)
    {
        // gray_at is called once a pixel with row * screen_width + column, the same index the
        // level and gray arrays use.
        for (std::size_t r = 0; r < screen_height; ++r) {
            for (std::size_t c = 0; c < screen_width; ++c) {
                fill(left + c * sheet_scale, top + r * sheet_scale, sheet_scale, sheet_scale,
                     gray_at(r * screen_width + c));
            }
        }
    }
};

}  // namespace

// An empty text gives true. make_sheet does not ask this; it draws the box for a character the
// font lacks.
bool sheet_font_draws(const std::string& text)
{
    for (char character : text) {
        if (find_glyph(character) == nullptr) {
            return false;
        }
    }
    return true;
}

gray_image make_sheet(const std::array<unsigned char, level_map_size>& source_grays,
                      const std::vector<sheet_screen>& screens, const display_model& model,
                      const gray_image* thumbnail)
{
    // Shifts the later panels by one when there is a thumbnail: the source is panel first, and
    // screens[i] is panel first + 1 + i.
    const std::size_t first = thumbnail != nullptr ? 1 : 0;  // the source's panel
    const std::size_t panels = first + 1 + screens.size();
    // The source is always there, so panels is at least 1 and the division below never meets zero
    // columns. A sheet with fewer panels than sheet_columns is made narrower.
    const std::size_t columns = std::min(panels, sheet_columns);
    // Rounds up: 4 panels in 3 columns give (4 + 2) / 3 = 2 rows.
    const std::size_t rows = (panels + columns - 1) / columns;
    gray_image image;
    image.width = sheet_margin + columns * (sheet_screen_width + sheet_margin);
    image.height = sheet_margin + rows * (sheet_panel_height + sheet_margin);
    image.grays.assign(image.width * image.height, sheet_paper);
    canvas out{image};

    for (std::size_t panel = 0; panel < panels; ++panel) {
        // Panel 4 of a three-column sheet is in column 1, row 1, so left is 16 + 528 = 544 and top
        // is 16 + 362 = 378.
        const std::size_t left = sheet_margin + panel % columns * (sheet_screen_width + sheet_margin);
        const std::size_t top = sheet_margin + panel / columns * (sheet_panel_height + sheet_margin);
        const std::size_t screen_top = top + label_height + label_gap;
        if (panel < first) {
            out.label(sheet_picture_label, left, top, sheet_screen_width);
            // The thumbnail is copied pixel for pixel, never scaled here; one larger than the box
            // loses its right and bottom parts.
            const std::size_t w = std::min(thumbnail->width, sheet_screen_width);
            const std::size_t h = std::min(thumbnail->height, sheet_screen_height);
            // An odd remainder leaves the extra column on the right: a width of 341 starts 85 in,
            // with 86 after it.
            const std::size_t x0 = left + (sheet_screen_width - w) / 2;
            const std::size_t y0 = screen_top + (sheet_screen_height - h) / 2;
            for (std::size_t r = 0; r < h; ++r) {
                for (std::size_t c = 0; c < w; ++c) {
                    image.grays[(y0 + r) * image.width + x0 + c] = thumbnail->grays[r * thumbnail->width + c];
                }
            }
            continue;
        }
        // A fresh copy for each panel, since a dither's panel overwrites it with its own grays.
        std::array<unsigned char, level_map_size> grays = source_grays;
        if (panel == first) {
            out.label(sheet_source_label, left, top, sheet_screen_width);
        } else {
            const sheet_screen& shown = screens[panel - first - 1];
            out.label(shown.label, left, top, sheet_screen_width);
            for (std::size_t at = 0; at < level_map_size; ++at) {
                // Each level is used as an index, so it must be within the model's grays.
                grays[at] = model.grays[shown.levels[at]];
            }
        }
        out.screen(left, screen_top, [&](std::size_t at) { return grays[at]; });
        const std::size_t small_top = screen_top + sheet_screen_height + label_gap;
        out.small(left, small_top, grays);
        out.blurred(left + screen_width + label_gap, small_top, grays);
    }
    return image;
}
