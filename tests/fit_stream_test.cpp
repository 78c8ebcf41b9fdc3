// The conversion core fed row by row (picture_fitter): the same levels as the
// whole picture at once, rows outside the framing never read, missing rows
// white, and working memory bounded whatever the picture's shape (counted
// by this program's own operator new). Also the blue-noise table written at
// build time against its construction.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "blue_noise_construction.h"
#include "display_model.h"
#include "dither.h"
#include "fit_core.h"
#include "noise_picture.h"

namespace {

// Bytes held through operator new, now and at most since the last reset.
std::atomic<std::size_t> held_bytes{0};
std::atomic<std::size_t> peak_bytes{0};

void reset_peak()
{
    peak_bytes = held_bytes.load();
}

}  // namespace

void* operator new(std::size_t size)
{
    // The size is kept in front of the block, so delete knows it.
    constexpr std::size_t front = alignof(std::max_align_t);
    void* block = std::malloc(size + front);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    *static_cast<std::size_t*>(block) = size;
    const std::size_t now = held_bytes += size;
    std::size_t peak = peak_bytes.load();
    while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
    }
    return static_cast<char*>(block) + front;
}

void operator delete(void* p) noexcept
{
    if (p == nullptr) {
        return;
    }
    constexpr std::size_t front = alignof(std::max_align_t);
    void* block = static_cast<char*>(p) - front;
    held_bytes -= *static_cast<std::size_t*>(block);
    std::free(block);
}

void operator delete(void* p, std::size_t) noexcept
{
    operator delete(p);
}

namespace {

const framing all_framings[] = {framing::letterbox, framing::fill, framing::stretch};


// Row by row, with null for the rows the framing leaves out, and in strips
// of 1 to 4 rows.
TEST(PictureFitter, RowByRowGivesTheLevelsOfTheWholePicture)
{
    const std::size_t shapes[][2] = {{640, 480}, {97, 301}, {3, 2}, {1, 1}, {1, 3000},
                                     {3000, 1}, {7, 900}, {900, 7}, {128, 64}, {129, 63}};
    for (const auto& shape : shapes) {
        for (std::size_t channels : {3, 4}) {
            const std::size_t width = shape[0];
            const std::size_t height = shape[1];
            const std::vector<unsigned char> pixels = noise_picture(width, height, channels, 7);
            for (framing frame : all_framings) {
                SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) + ", " + std::to_string(channels) +
                             " channels, framing " + std::to_string(static_cast<int>(frame)));
                fit_options options;
                options.frame = frame;
                options.dither = dither_method::floyd_steinberg;
                const level_screen expected = whole(pixels, width, height, channels, options);

                picture_fitter by_rows(width, height, channels, options);
                for (std::size_t y = 0; y < height; ++y) {
                    const bool shown = y >= by_rows.first_row() && y < by_rows.end_row();
                    by_rows.add_row(shown ? pixels.data() + y * width * channels : nullptr);
                }
                level_screen levels = filled_screen(99);
                by_rows.finish(levels);
                EXPECT_EQ(levels, expected) << "row by row";

                picture_fitter in_strips(width, height, channels, options);
                for (std::size_t y = 0, strip = 1; y < height; y += strip, strip = strip % 4 + 1) {
                    in_strips.add_rows(pixels.data() + y * width * channels, std::min(strip, height - y));
                }
                in_strips.add_row(nullptr);  // past the last row: ignored
                std::fill(levels.begin(), levels.end(), 99);
                in_strips.finish(levels);
                EXPECT_EQ(levels, expected) << "in strips";
            }
        }
    }
}

// Finishing again with other tone, dither and display: as if converted anew.
TEST(PictureFitter, FinishingAgainRedithersTheKeptLight)
{
    const std::size_t width = 301;
    const std::size_t height = 97;
    const std::vector<unsigned char> pixels = noise_picture(width, height, 4, 7);
    fit_options first;
    first.frame = framing::fill;
    picture_fitter fitter(width, height, 4, first);
    fitter.add_rows(pixels.data(), height);
    level_screen levels = filled_screen(99);
    fitter.finish(levels);
    EXPECT_EQ(levels, whole(pixels, width, height, 4, first));
    fit_options other = first;
    other.dither = dither_method::blue_noise;
    other.brightness = -10;
    other.contrast = 1.4;
    other.stretch_contrast = true;
    other.display = linear_display();
    fitter.finish(levels, other);
    EXPECT_EQ(levels, whole(pixels, width, height, 4, other));
    fitter.finish(levels);
    EXPECT_EQ(levels, whole(pixels, width, height, 4, first));
}

// Fill on a 100x400 picture keeps rows 175 to 224, the middle 2:1; the rest
// are skipped unread. Letterbox and stretch show every row.
TEST(PictureFitter, TheFramingSaysWhichRowsAreRead)
{
    fit_options options;
    options.frame = framing::fill;
    picture_fitter cropped(100, 400, 3, options);
    EXPECT_EQ(cropped.first_row(), 175u);
    EXPECT_EQ(cropped.end_row(), 225u);
    options.frame = framing::letterbox;
    picture_fitter whole_picture(100, 400, 3, options);
    EXPECT_EQ(whole_picture.first_row(), 0u);
    EXPECT_EQ(whole_picture.end_row(), 400u);
}

// Finishing early: the rows not given are white, as if they were.
TEST(PictureFitter, RowsNeverGivenAreWhite)
{
    for (framing frame : all_framings) {
        SCOPED_TRACE(static_cast<int>(frame));
        const std::size_t width = 90;
        const std::size_t height = 70;
        std::vector<unsigned char> pixels = noise_picture(width, height, 3, 7);
        const std::size_t given = 41;
        std::fill(pixels.begin() + given * width * 3, pixels.end(), 255);
        fit_options options;
        options.frame = frame;
        picture_fitter fitter(width, height, 3, options);
        fitter.add_rows(pixels.data(), given);
        level_screen levels = filled_screen(99);
        fitter.finish(levels);
        EXPECT_EQ(levels, whole(pixels, width, height, 3, options));
    }
}

// A picture narrower than the screen, stretched: picture column 3 of 7,
// black, covers screen columns 3 * 128 / 7 = 54.9 to 4 * 128 / 7 = 73.1, so
// 55 to 72 are wholly black and the rest beside 54 and 73 wholly white.
// The same across, for a picture 7 rows high.
TEST(PictureFitter, NarrowPicturesStretchOntoTheirScreenColumns)
{
    for (bool across : {false, true}) {
        SCOPED_TRACE(across ? "7 rows high" : "7 columns wide");
        const std::size_t width = across ? 5000 : 7;
        const std::size_t height = across ? 7 : 5000;
        std::vector<unsigned char> pixels(width * height * 3, 255);
        for (std::size_t y = 0; y < height; ++y) {
            for (std::size_t x = 0; x < width; ++x) {
                if ((across ? y : x) == 3) {
                    std::fill_n(&pixels[(y * width + x) * 3], 3, 0);
                }
            }
        }
        fit_options options;
        options.frame = framing::stretch;
        options.dither = dither_method::none;
        const level_screen levels = whole(pixels, width, height, 3, options);
        const std::size_t screen_size = across ? screen_height : screen_width;
        const std::size_t black_from = across ? 28 : 55;  // 3 * 64 / 7 = 27.4, 4 * 64 / 7 = 36.6
        const std::size_t black_end = across ? 36 : 73;
        int wrong = 0;
        for (std::size_t row = 0; row < screen_height; ++row) {
            for (std::size_t column = 0; column < screen_width; ++column) {
                const std::size_t at = across ? row : column;
                const unsigned char level = levels[row * screen_width + column];
                if (at >= black_from && at < black_end) {
                    wrong += level != 7;
                } else if (at + 1 < black_from || at > black_end || at == screen_size) {
                    wrong += level != 0;
                }
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

// The working memory of a picture_fitter stays the same few hundred KB
// however long or wide the picture: spans for the screen's pixels, the
// screen's light, the open rows' sums and at most one row's light.
TEST(PictureFitter, MemoryIsBoundedWhateverTheShape)
{
    constexpr std::size_t bound = 512 * 1024;
    const std::size_t shapes[][2] = {{1, 20'000'000}, {20'000'000, 1}, {10, 2'000'000}, {2'000'000, 10}, {4500, 4444}};
    // Rows come from one buffer of 64 rows, or one row for the widest.
    for (const auto& shape : shapes) {
        const std::size_t width = shape[0];
        const std::size_t height = shape[1];
        const std::size_t rows_held = std::min<std::size_t>(height, 64);
        const std::vector<unsigned char> pixels = noise_picture(width, rows_held, 3, 7);
        for (framing frame : all_framings) {
            SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) + " framing " +
                         std::to_string(static_cast<int>(frame)));
            fit_options options;
            options.frame = frame;
            options.dither = dither_method::floyd_steinberg;
            level_screen levels = filled_screen(99);
            const std::size_t before = held_bytes;
            reset_peak();
            {
                picture_fitter fitter(width, height, 3, options);
                for (std::size_t y = 0; y < height; y += rows_held) {
                    fitter.add_rows(pixels.data(), std::min(rows_held, height - y));
                }
                fitter.finish(levels);
            }
            EXPECT_LT(peak_bytes - before, bound);
            EXPECT_EQ(held_bytes, before);
            EXPECT_NE(levels, filled_screen(99));
        }
    }
}

// The table written at build time holds each rank once and is what the
// void-and-cluster construction makes, here, with this build's arithmetic.
TEST(BlueNoise, TheBuiltTableIsTheConstruction)
{
    const threshold_pattern pattern = blue_noise_pattern();
    ASSERT_EQ(pattern.size, blue_noise::noise_size);
    const std::vector<unsigned short> table(pattern.ranks, pattern.ranks + blue_noise::noise_cells);
    std::vector<unsigned short> sorted = table;
    std::sort(sorted.begin(), sorted.end());
    for (std::size_t rank = 0; rank < sorted.size(); ++rank) {
        ASSERT_EQ(sorted[rank], rank);
    }
    EXPECT_EQ(table, blue_noise::make_blue_noise());
}

}  // namespace
