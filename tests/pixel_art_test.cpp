// Pixel art put on the screen at a whole scale of its own grid: which
// pictures count as pixel art, where the scaled grid lands, and that auto
// (and auto alone) draws each screen pixel in its cell's light, however the
// picture is turned and however its rows come.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "fit_command_line.h"
#include "fit_core.h"
#include "pixel_art.h"

namespace {

// The sRGB curve as the standard writes it, for expected light.
double srgb_to_light(int code)
{
    const double c = code / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

struct picture {
    std::size_t width = 0;
    std::size_t height = 0;
    std::vector<unsigned char> pixels;  // RGB

    held_picture held() const { return {pixels.data(), width, height, 3}; }
    const unsigned char* at(std::size_t x, std::size_t y) const { return &pixels[(y * width + x) * 3]; }
};

// A face of few colours on a grid of cells, as a sprite is drawn: an outline,
// eyes, a mouth, a light background; cells x cells, each block x block pixels.
picture sprite(std::size_t cells, std::size_t block)
{
    picture p{cells * block, cells * block, {}};
    p.pixels.resize(p.width * p.height * 3);
    const double middle = (static_cast<double>(cells) - 1) / 2;
    for (std::size_t y = 0; y < p.height; ++y) {
        for (std::size_t x = 0; x < p.width; ++x) {
            const double dx = static_cast<double>(x / block) - middle;
            const double dy = static_cast<double>(y / block) - middle;
            const double r = std::sqrt(dx * dx + dy * dy);
            const double outer = middle - 0.5;
            unsigned char rgb[3] = {235, 235, 235};
            if (r > outer - 1 && r <= outer) {
                rgb[0] = 20, rgb[1] = 20, rgb[2] = 40;
            } else if (r <= outer - 1) {
                const bool eye = dy < -1 && dy > -3 && std::abs(std::abs(dx) - 2) < 0.6;
                const bool mouth = dy > 1.5 && dy < 3 && std::abs(dx) < 3;
                rgb[0] = eye ? 20 : mouth ? 200 : 250;
                rgb[1] = eye ? 20 : mouth ? 40 : 200;
                rgb[2] = eye ? 40 : 40;
            }
            std::copy(rgb, rgb + 3, p.pixels.begin() + static_cast<std::ptrdiff_t>((y * p.width + x) * 3));
        }
    }
    return p;
}

// Big flat blocks of grays, as the tests' fixtures are made: across x down
// blocks of the given size, gray stepping with each.
picture blocks(std::size_t across, std::size_t down, std::size_t size)
{
    picture p{across * size, down * size, {}};
    p.pixels.resize(p.width * p.height * 3);
    for (std::size_t y = 0; y < p.height; ++y) {
        for (std::size_t x = 0; x < p.width; ++x) {
            const auto gray = static_cast<unsigned char>((x / size + y / size * across) * 37 % 256);
            for (std::size_t c = 0; c < 3; ++c) {
                p.pixels[(y * p.width + x) * 3 + c] = gray;
            }
        }
    }
    return p;
}

// The picture turned clockwise quarter_turns times, then mirrored.
picture turned(const picture& p, std::size_t quarter_turns, bool mirror)
{
    picture out = p;
    for (std::size_t k = 0; k < quarter_turns; ++k) {
        picture next{out.height, out.width, std::vector<unsigned char>(out.pixels.size())};
        for (std::size_t y = 0; y < out.height; ++y) {
            for (std::size_t x = 0; x < out.width; ++x) {
                // Clockwise: the left column becomes the top row.
                const std::size_t nx = out.height - 1 - y;
                const std::size_t ny = x;
                std::copy(out.at(x, y), out.at(x, y) + 3, next.pixels.begin() + static_cast<std::ptrdiff_t>((ny * next.width + nx) * 3));
            }
        }
        out = next;
    }
    if (mirror) {
        picture flipped = out;
        for (std::size_t y = 0; y < out.height; ++y) {
            for (std::size_t x = 0; x < out.width; ++x) {
                std::copy(out.at(x, y), out.at(x, y) + 3,
                          flipped.pixels.begin() + static_cast<std::ptrdiff_t>((y * out.width + out.width - 1 - x) * 3));
            }
        }
        out = flipped;
    }
    return out;
}

struct fitted {
    linear_screen light;
    std::string advice;
};

fitted fit(const picture& p, const fit_options& options)
{
    picture_fitter fitter(p.width, p.height, 3, options);
    fitter.add_rows(p.pixels.data(), p.height);
    level_screen levels{};
    fitter.finish(levels);
    return {fitter.target_light(), fitter.advice(levels, options, command_line_advice)};
}

TEST(PixelArt, ASpriteIsPixelArtAndBigFlatBlocksAreNot)
{
    struct row {
        const char* what;
        picture shown;
        framing frame;
        std::size_t block, cells, scale;
        screen_rect screen;
        std::size_t skip_top;
    };
    picture noisy = sprite(16, 5);
    noisy.pixels[(2 * noisy.width + 2) * 3] ^= 1;  // one pixel off its block, as a lossy picture has
    picture smooth = blocks(16, 16, 4);
    for (std::size_t i = 0; i < smooth.pixels.size(); i += 3) {  // a ramp of 256 grays
        const std::size_t x = i / 3 % smooth.width / 4;
        const std::size_t y = i / 3 / smooth.width / 4;
        smooth.pixels[i] = smooth.pixels[i + 1] = smooth.pixels[i + 2] = static_cast<unsigned char>(y * 16 + x);
    }
    picture one_mark = blocks(16, 16, 4);
    std::fill(one_mark.pixels.begin(), one_mark.pixels.end(), 200);
    std::fill(one_mark.pixels.begin(), one_mark.pixels.begin() + 12, 0);  // one cell of 4x4, its top row
    const row rows[] = {
        {"16 cells of 5 pixels, letterboxed", sprite(16, 5), framing::letterbox, 5, 16, 4, {32, 0, 64, 64}, 0},
        {"18 cells of 4 pixels, letterboxed: 3x and bars", sprite(18, 4), framing::letterbox, 4, 18, 3, {37, 5, 54, 54}, 0},
        {"18 cells of 4 pixels, filling: 7x, cut", sprite(18, 4), framing::fill, 4, 18, 7, {1, 0, 126, 64}, 31},
        {"a 22-cell icon at its own size: 3x, a few percent cut", sprite(22, 1), framing::letterbox, 1, 22, 3, {31, 0, 66, 64}, 1},
        {"quadrants", blocks(2, 2, 100), framing::letterbox, 0, 0, 0, {}, 0},
        {"bars of gray across", blocks(8, 1, 16), framing::letterbox, 0, 0, 0, {}, 0},
        {"bars down, 4 blocks high", blocks(16, 4, 8), framing::letterbox, 0, 0, 0, {}, 0},
        {"a pixel off the grid", noisy, framing::letterbox, 0, 0, 0, {}, 0},
        {"256 grays", smooth, framing::letterbox, 0, 0, 0, {}, 0},
        {"one mark on a fill", one_mark, framing::letterbox, 0, 0, 0, {}, 0},
        {"stretched", sprite(16, 5), framing::stretch, 0, 0, 0, {}, 0},
        {"too large at any whole scale", sprite(80, 1), framing::letterbox, 0, 0, 0, {}, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const pixel_art_layout layout = find_pixel_art(r.shown.held(), r.frame);
        EXPECT_EQ(layout.block, r.block);
        if (r.block == 0) {
            continue;
        }
        EXPECT_EQ(layout.cells_across, r.cells);
        EXPECT_EQ(layout.scale, r.scale);
        EXPECT_EQ(layout.screen.left, r.screen.left);
        EXPECT_EQ(layout.screen.top, r.screen.top);
        EXPECT_EQ(layout.screen.width, r.screen.width);
        EXPECT_EQ(layout.screen.height, r.screen.height);
        EXPECT_EQ(layout.skip_top, r.skip_top);
    }
}

// Under auto, each screen pixel of the 72-pixel sprite is its cell's light,
// 3 screen pixels a cell, on bars of the background; a named dither takes
// the picture resampled to 64 as before.
TEST(PixelArt, AutoDrawsEachScreenPixelInItsCellsLight)
{
    const picture p = sprite(18, 4);
    fit_options options;
    options.background = srgb_color{0, 0, 0};
    const fitted art = fit(p, options);
    EXPECT_EQ(art.advice.rfind("auto: pixel art 18x18 at 3x", 0), 0u) << art.advice;
    for (std::size_t row = 0; row < screen_height; ++row) {
        for (std::size_t col = 0; col < screen_width; ++col) {
            double expected = 0;  // the black bars
            if (col >= 37 && col < 37 + 54 && row >= 5 && row < 5 + 54) {
                const unsigned char* rgb = p.at((col - 37) / 3 * 4, (row - 5) / 3 * 4);
                expected = 0.2126 * srgb_to_light(rgb[0]) + 0.7152 * srgb_to_light(rgb[1]) +
                           0.0722 * srgb_to_light(rgb[2]);
            }
            ASSERT_NEAR(art.light[row * screen_width + col], expected, 1e-9) << col << "," << row;
        }
    }
    options.dither = dither_method::floyd_steinberg;
    const fitted resampled = fit(p, options);
    EXPECT_EQ(resampled.advice.find("pixel art"), std::string::npos);
    EXPECT_GT(resampled.light[10 * screen_width + 33], 0.5);  // the 64-pixel picture's background, in a bar of auto's
    EXPECT_EQ(art.light[10 * screen_width + 33], 0.0);
}

// The turn, the mirror and a crop are made before the grid is looked at: the
// same screen as the picture turned and cut beforehand; and the rows given in
// pieces, or from the bottom, give the same as given whole.
TEST(PixelArt, TurnsCropsAndTheWayRowsComeGiveTheSameScreen)
{
    picture p = sprite(18, 4);
    p.width = 72;
    p.height = 60;  // cut at the bottom, so a quarter turn changes the shape
    p.pixels.resize(p.width * p.height * 3);
    for (std::size_t turns = 0; turns < 4; ++turns) {
        for (bool mirror : {false, true}) {
            SCOPED_TRACE(std::to_string(turns) + (mirror ? " turns, mirrored" : " turns"));
            fit_options options;
            options.quarter_turns = turns;
            options.mirror = mirror;
            const fitted made = fit(p, options);
            ASSERT_NE(made.advice.find("pixel art"), std::string::npos) << made.advice;
            EXPECT_EQ(made.light, fit(turned(p, turns, mirror), fit_options()).light);
        }
    }
    fit_options cropped;
    cropped.crop = crop_rect{8, 4, 56, 48};
    picture cut{56, 48, {}};
    for (std::size_t y = 0; y < 48; ++y) {
        cut.pixels.insert(cut.pixels.end(), p.at(8, 4 + y), p.at(8, 4 + y) + 56 * 3);
    }
    EXPECT_EQ(fit(p, cropped).light, fit(cut, fit_options()).light);

    // Framed by a border of a colour a pixel, far more than pixel art has:
    // the whole picture is none, the sprite cropped from it still is.
    const std::size_t border = 8;
    picture framed{p.width + 2 * border, p.height + 2 * border, {}};
    for (std::size_t y = 0; y < framed.height; ++y) {
        for (std::size_t x = 0; x < framed.width; ++x) {
            const bool inside = x >= border && y >= border && x < border + p.width && y < border + p.height;
            const std::size_t i = y * framed.width + x;
            const unsigned char noise[3] = {static_cast<unsigned char>(i), static_cast<unsigned char>(i / 256), 90};
            const unsigned char* from = inside ? p.at(x - border, y - border) : noise;
            framed.pixels.insert(framed.pixels.end(), from, from + 3);
        }
    }
    EXPECT_EQ(fit(framed, fit_options()).advice.find("pixel art"), std::string::npos);
    fit_options sprite_only;
    sprite_only.crop = crop_rect{border, border, p.width, p.height};
    const fitted found = fit(framed, sprite_only);
    EXPECT_NE(found.advice.find("pixel art"), std::string::npos) << found.advice;
    EXPECT_EQ(found.light, fit(p, fit_options()).light);

    const fitted whole = fit(p, fit_options());
    picture_fitter pieces(p.width, p.height, 3, fit_options());
    for (std::size_t y = 0; y < p.height; ++y) {
        pieces.add_row_part(p.at(0, y), 30);
        pieces.add_row_part(p.at(30, y), p.width - 30);
    }
    level_screen levels{};
    pieces.finish(levels);
    EXPECT_EQ(pieces.target_light(), whole.light);
    picture_fitter from_bottom(p.width, p.height, 3, fit_options(), picture_fitter::order::rows_from_bottom);
    for (std::size_t y = p.height; y-- > 0;) {
        from_bottom.add_row(p.at(0, y));
    }
    from_bottom.finish(levels);
    EXPECT_EQ(from_bottom.target_light(), whole.light);
}

}  // namespace
