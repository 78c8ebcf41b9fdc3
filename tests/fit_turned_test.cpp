// The conversion core fed a picture stored turned, as its stored rows come:
// from the bottom row up, or as the upright picture's columns; an
// interlaced one's rows in passes; and rows in pieces. Its levels are those of the upright picture fed row by row from
// the top, to the bit.
#include <gtest/gtest.h>

#include <algorithm>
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

}  // namespace
