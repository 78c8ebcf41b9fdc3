// The conversion core fed a picture stored turned, as its stored rows come:
// from the bottom row up, or as the upright picture's columns; an
// interlaced one's rows in passes; and rows in pieces. Its levels are those of the upright picture fed row by row from
// the top, to the bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "fit_core.h"
#include "noise_picture.h"

namespace {

const framing all_framings[] = {framing::letterbox, framing::fill, framing::stretch};


// A picture stored on its side comes as the upright picture's columns, from
// the left or the right, each from the top or the bottom; one stored upside
// down comes from the bottom row up. The same levels as the upright picture
// fed whole, to the bit, for every framing, a crop, and the dithers that
// answer to the last bit of the light (dbs, none).
TEST(PictureFitter, TurnedPicturesGiveTheLevelsOfTheWholePicture)
{
    const std::size_t shapes[][2] = {{640, 480}, {97, 301}, {3, 2}, {1, 1}, {1, 3000},
                                     {3000, 1}, {7, 900}, {900, 7}, {128, 64}, {129, 63}, {257, 1000}};
    for (const auto& shape : shapes) {
        for (std::size_t channels : {3, 4}) {
            const std::size_t width = shape[0];
            const std::size_t height = shape[1];
            const std::vector<unsigned char> pixels = noise_picture(width, height, channels, 11);
            // Column x from the top, and the same reversed.
            std::vector<std::vector<unsigned char>> down(width), up(width);
            for (std::size_t x = 0; x < width; ++x) {
                for (std::size_t y = 0; y < height; ++y) {
                    const unsigned char* pixel = &pixels[(y * width + x) * channels];
                    down[x].insert(down[x].end(), pixel, pixel + channels);
                    const unsigned char* mirrored = &pixels[((height - 1 - y) * width + x) * channels];
                    up[x].insert(up[x].end(), mirrored, mirrored + channels);
                }
            }
            std::vector<fit_options> cases;
            for (framing frame : all_framings) {
                for (dither_method dither : {dither_method::dbs, dither_method::none}) {
                    fit_options options;
                    options.frame = frame;
                    options.dither = dither;
                    cases.push_back(options);
                }
            }
            fit_options cropped;
            cropped.crop = {width / 3, height / 4, width - width / 3, height - height / 4 - height / 5};
            cropped.dither = dither_method::none;
            cases.push_back(cropped);
            for (const fit_options& options : cases) {
                SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) + ", " + std::to_string(channels) +
                             " channels, framing " + std::to_string(static_cast<int>(options.frame)) + ", dither " +
                             std::to_string(static_cast<int>(options.dither)) +
                             (options.crop.whole() ? "" : ", cropped"));
                const level_screen expected = whole(pixels, width, height, channels, options);
                for (auto order : {picture_fitter::order::columns_from_left, picture_fitter::order::columns_from_right}) {
                    for (bool from_bottom : {false, true}) {
                        picture_fitter fitter(width, height, channels, options, order);
                        for (std::size_t i = 0; i < width; ++i) {
                            const std::size_t x = order == picture_fitter::order::columns_from_left ? i : width - 1 - i;
                            fitter.add_column((from_bottom ? up : down)[x].data(), from_bottom);
                        }
                        level_screen levels = filled_screen(99);
                        fitter.finish(levels);
                        EXPECT_EQ(levels, expected)
                            << (order == picture_fitter::order::columns_from_left ? "from the left" : "from the right")
                            << (from_bottom ? ", each from the bottom" : ", each from the top");
                    }
                }
                // Rows in the order of an interlaced GIF's four passes, and
                // every row given twice, the first time as noise.
                picture_fitter passes(width, height, channels, options, picture_fitter::order::rows_in_any_order);
                const std::vector<unsigned char> other = noise_picture(width, 2, channels, 11);  // its second row
                for (const std::size_t start_step : {0 * 16 + 8, 4 * 16 + 8, 2 * 16 + 4, 1 * 16 + 2}) {
                    for (std::size_t y = start_step / 16; y < height; y += start_step % 16) {
                        passes.add_row_at(y, other.data() + width * channels);
                        passes.add_row_at(y, pixels.data() + y * width * channels);
                    }
                }
                level_screen passes_levels = filled_screen(99);
                passes.finish(passes_levels);
                EXPECT_EQ(passes_levels, expected) << "rows in passes";

                picture_fitter bottom_up(width, height, channels, options, picture_fitter::order::rows_from_bottom);
                for (std::size_t i = 0; i < height; ++i) {
                    bottom_up.add_row(pixels.data() + (height - 1 - i) * width * channels);
                }
                level_screen levels = filled_screen(99);
                bottom_up.finish(levels);
                EXPECT_EQ(levels, expected) << "rows from the bottom";
            }
        }
    }
}

// A row too long to hold comes in pieces of any length: the same levels as
// whole rows, to the bit.
TEST(PictureFitter, RowsInPiecesGiveTheLevelsOfTheWholePicture)
{
    const std::size_t shapes[][2] = {{3000, 1}, {100000, 2}, {640, 48}, {7, 900}, {129, 63}, {1, 1}};
    for (const auto& shape : shapes) {
        for (std::size_t channels : {3, 4}) {
            const std::size_t width = shape[0];
            const std::size_t height = shape[1];
            const std::vector<unsigned char> pixels = noise_picture(width, height, channels, 11);
            for (framing frame : all_framings) {
                for (std::size_t piece : {1, 5, 64, 1000}) {
                    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) + ", " +
                                 std::to_string(channels) + " channels, framing " +
                                 std::to_string(static_cast<int>(frame)) + ", pieces of " + std::to_string(piece));
                    fit_options options;
                    options.frame = frame;
                    options.dither = dither_method::none;
                    const level_screen expected = whole(pixels, width, height, channels, options);
                    picture_fitter fitter(width, height, channels, options);
                    for (std::size_t y = 0; y < height; ++y) {
                        for (std::size_t x = 0; x < width; x += piece) {
                            fitter.add_row_part(&pixels[(y * width + x) * channels], std::min(piece, width - x));
                        }
                    }
                    level_screen levels = filled_screen(99);
                    fitter.finish(levels);
                    EXPECT_EQ(levels, expected);
                }
            }
        }
    }
}

// The picture turned clockwise a quarter, by hand: pixel (x, y) of the
// result is pixel (y, height - 1 - x) of the picture.
struct held_picture {
    std::size_t width;
    std::size_t height;
    std::size_t channels;
    std::vector<unsigned char> pixels;

    const unsigned char* at(std::size_t x, std::size_t y) const { return &pixels[(y * width + x) * channels]; }
};

held_picture quarter_turned(const held_picture& p)
{
    held_picture out{p.height, p.width, p.channels, {}};
    for (std::size_t y = 0; y < out.height; ++y) {
        for (std::size_t x = 0; x < out.width; ++x) {
            const unsigned char* pixel = p.at(y, p.height - 1 - x);
            out.pixels.insert(out.pixels.end(), pixel, pixel + p.channels);
        }
    }
    return out;
}

held_picture mirrored(const held_picture& p)
{
    held_picture out{p.width, p.height, p.channels, {}};
    for (std::size_t y = 0; y < p.height; ++y) {
        for (std::size_t x = 0; x < p.width; ++x) {
            const unsigned char* pixel = p.at(p.width - 1 - x, y);
            out.pixels.insert(out.pixels.end(), pixel, pixel + p.channels);
        }
    }
    return out;
}

// The turn, mirror and negation of fit_options, made on the rows in every
// order a decoder gives them (from the top, in pieces, from the bottom, as
// columns each way, in an interlaced picture's passes): the levels of the
// picture turned, mirrored and negated by hand first, fed whole with none of
// them, to the bit, for every framing and a crop counted in the turned picture.
TEST(PictureFitter, TurnMirrorAndInvertGiveTheLevelsOfThePictureChangedFirst)
{
    const std::size_t shapes[][2] = {{301, 197}, {7, 900}, {3, 2}, {1, 1}, {129, 63}};
    for (const auto& shape : shapes) {
        for (std::size_t channels : {3, 4}) {
            const held_picture picture{shape[0], shape[1], channels, noise_picture(shape[0], shape[1], channels, 5)};
            for (std::size_t turns = 0; turns < quarter_turn_count; ++turns) {
                for (bool mirror : {false, true}) {
                    for (bool invert : {false, true}) {
                        held_picture changed = picture;
                        for (std::size_t k = 0; k < turns; ++k) {
                            changed = quarter_turned(changed);
                        }
                        if (mirror) {
                            changed = mirrored(changed);
                        }
                        for (std::size_t i = 0; invert && i < changed.pixels.size(); ++i) {
                            if (channels == 3 || i % 4 != 3) {
                                changed.pixels[i] = static_cast<unsigned char>(255 - changed.pixels[i]);
                            }
                        }
                        std::vector<fit_options> cases;
                        for (framing frame : all_framings) {
                            fit_options options;
                            options.frame = frame;
                            options.dither = dither_method::none;
                            cases.push_back(options);
                        }
                        fit_options cropped;
                        cropped.dither = dither_method::dbs;
                        cropped.crop = {changed.width / 3, changed.height / 4, changed.width - changed.width / 3,
                                        changed.height - changed.height / 4 - changed.height / 5};
                        cases.push_back(cropped);
                        for (const fit_options& plain : cases) {
                            fit_options options = plain;
                            options.quarter_turns = turns;
                            options.mirror = mirror;
                            options.invert = invert;
                            SCOPED_TRACE(std::to_string(picture.width) + "x" + std::to_string(picture.height) + ", " +
                                         std::to_string(channels) + " channels, " + quarter_turn_names[turns] +
                                         " degrees" + (mirror ? ", mirrored" : "") + (invert ? ", negated" : "") +
                                         ", framing " + std::to_string(static_cast<int>(options.frame)) +
                                         (options.crop.whole() ? "" : ", cropped"));
                            const level_screen expected =
                                whole(changed.pixels, changed.width, changed.height, channels, plain);
                            const std::size_t w = picture.width;
                            const std::size_t h = picture.height;
                            const std::size_t row_size = w * channels;
                            const auto finished = [](picture_fitter& fitter) {
                                level_screen levels = filled_screen(99);
                                fitter.finish(levels);
                                return levels;
                            };

                            EXPECT_EQ(whole(picture.pixels, w, h, channels, options), expected) << "whole";

                            picture_fitter pieces(w, h, channels, options);
                            for (std::size_t y = 0; y < h; ++y) {
                                for (std::size_t x = 0; x < w; x += 64) {
                                    pieces.add_row_part(picture.at(x, y), std::min<std::size_t>(64, w - x));
                                }
                            }
                            EXPECT_EQ(finished(pieces), expected) << "rows in pieces";

                            picture_fitter bottom_up(w, h, channels, options, picture_fitter::order::rows_from_bottom);
                            for (std::size_t i = 0; i < h; ++i) {
                                bottom_up.add_row(picture.at(0, h - 1 - i));
                            }
                            EXPECT_EQ(finished(bottom_up), expected) << "rows from the bottom";

                            for (auto order :
                                 {picture_fitter::order::columns_from_left, picture_fitter::order::columns_from_right}) {
                                for (bool from_bottom : {false, true}) {
                                    picture_fitter columns(w, h, channels, options, order);
                                    std::vector<unsigned char> column;
                                    for (std::size_t i = 0; i < w; ++i) {
                                        const std::size_t x =
                                            order == picture_fitter::order::columns_from_left ? i : w - 1 - i;
                                        column.clear();
                                        for (std::size_t j = 0; j < h; ++j) {
                                            const unsigned char* pixel = picture.at(x, from_bottom ? h - 1 - j : j);
                                            column.insert(column.end(), pixel, pixel + channels);
                                        }
                                        columns.add_column(column.data(), from_bottom);
                                    }
                                    EXPECT_EQ(finished(columns), expected)
                                        << (order == picture_fitter::order::columns_from_left ? "columns from the left"
                                                                                              : "columns from the right")
                                        << (from_bottom ? ", each from the bottom" : ", each from the top");
                                }
                            }

                            picture_fitter passes(w, h, channels, options, picture_fitter::order::rows_in_any_order);
                            for (const std::size_t start_step : {0 * 16 + 8, 4 * 16 + 8, 2 * 16 + 4, 1 * 16 + 2}) {
                                for (std::size_t y = start_step / 16; y < h; y += start_step % 16) {
                                    passes.add_row_at(y, picture.pixels.data() + y * row_size);
                                }
                            }
                            EXPECT_EQ(finished(passes), expected) << "rows in passes";
                        }
                    }
                }
            }
        }
    }
}

}  // namespace

// A picture decoded reduced (libjpeg's DCT scaling) comes as one pixel a
// block. A picture drawn in blocks of one colour each, on the grid the
// decoder says (from either edge), gives the same light from its blocks as
// from all its pixels, under every turn, mirror, framing and a crop, given
// from the top or as the turned decoder gives it: the crop and the framing
// counted in the picture's own pixels, the blocks cut short at the edge
// where the grid ends weighed by what lies inside.
TEST(PictureFitter, ReducedRowsGiveTheLightOfTheWholePicture)
{
    const struct {
        std::size_t width, height, factor;
        bool from_right, from_bottom;
    } grids[] = {
        {1003, 517, 8, false, false}, {1003, 517, 8, true, false}, {1003, 517, 4, false, true},
        {1001, 2003, 2, true, true},  {4096, 64, 8, true, true},   {130, 1030, 8, false, true},
    };
    for (const auto& g : grids) {
        const std::size_t k = g.factor;
        const std::size_t blocks_wide = (g.width + k - 1) / k;
        const std::size_t blocks_high = (g.height + k - 1) / k;
        const std::vector<unsigned char> blocks = noise_picture(blocks_wide, blocks_high, 3, 5);
        // Pixel (x, y) is block ((x + before) / k, ...), the grid starting
        // before the picture by what its last block lacks.
        const std::size_t left_before = g.from_right ? blocks_wide * k - g.width : 0;
        const std::size_t top_before = g.from_bottom ? blocks_high * k - g.height : 0;
        std::vector<unsigned char> whole(g.width * g.height * 3);
        for (std::size_t y = 0; y < g.height; ++y) {
            for (std::size_t x = 0; x < g.width; ++x) {
                const std::size_t b = ((y + top_before) / k) * blocks_wide + (x + left_before) / k;
                std::copy(&blocks[b * 3], &blocks[b * 3] + 3, &whole[(y * g.width + x) * 3]);
            }
        }
        std::vector<fit_options> cases;
        for (std::size_t turns = 0; turns < quarter_turn_count; ++turns) {
            for (bool mirror : {false, true}) {
                for (framing frame : all_framings) {
                    fit_options options;
                    options.quarter_turns = turns;
                    options.mirror = mirror;
                    options.frame = frame;
                    options.dither = dither_method::none;
                    cases.push_back(options);
                }
            }
            fit_options cropped;
            cropped.quarter_turns = turns;
            const picture_size turned = turned_size(g.width, g.height, cropped);
            cropped.crop = {turned.width / 3 + 1, turned.height / 5 + 3, turned.width / 2, turned.height / 2};
            cropped.dither = dither_method::none;
            cases.push_back(cropped);
        }
        const reduced_rows grid{k, g.from_right, g.from_bottom};
        for (const fit_options& options : cases) {
            SCOPED_TRACE(std::to_string(g.width) + "x" + std::to_string(g.height) + " by " + std::to_string(k) +
                         (g.from_right ? ", from the right" : "") + (g.from_bottom ? ", from the bottom" : "") +
                         ", turns " + std::to_string(options.quarter_turns) + (options.mirror ? ", mirror" : "") +
                         ", framing " + std::to_string(static_cast<int>(options.frame)) +
                         (options.crop.whole() ? "" : ", cropped"));
            picture_fitter full(g.width, g.height, 3, options);
            full.add_rows(whole.data(), g.height);
            level_screen full_levels{};
            full.finish(full_levels);

            picture_fitter reduced(g.width, g.height, 3, options, grid);
            reduced.add_rows(blocks.data(), blocks_high);
            level_screen reduced_levels{};
            reduced.finish(reduced_levels);

            // The blocks from the bottom row up, as a picture turned upside down gives them.
            picture_fitter bottom_up(g.width, g.height, 3, options, stored_order::rows_from_bottom, grid);
            for (std::size_t y = blocks_high; y-- > 0;) {
                bottom_up.add_row(&blocks[y * blocks_wide * 3]);
            }
            level_screen bottom_up_levels{};
            bottom_up.finish(bottom_up_levels);

            double worst = 0;
            double worst_bottom_up = 0;
            for (std::size_t i = 0; i < level_map_size; ++i) {
                worst = std::max(worst, std::abs(full.target_light()[i] - reduced.target_light()[i]));
                worst_bottom_up =
                    std::max(worst_bottom_up, std::abs(full.target_light()[i] - bottom_up.target_light()[i]));
            }
            EXPECT_LT(worst, 1e-9);
            EXPECT_LT(worst_bottom_up, 1e-9);
        }
    }
}
