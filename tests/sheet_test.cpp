// The sheet of dithers and its PNG: the PNG writer read back by PIL and
// ImageMagick on grays known by construction, its checksums on the published
// check values, and the sheet's layout on screens of known levels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "methods.h"
#include "png_file.h"
#include "sheet.h"
#include "test_support.h"

namespace {

const unsigned char* text_bytes(const char* text)
{
    return reinterpret_cast<const unsigned char*>(text);
}

// The values as Python's zlib gives them (zlib.crc32, zlib.adler32).
TEST(PngFile, ChecksumsGiveTheirPublishedCheckValues)
{
    const struct {
        const char* text;
        std::uint32_t crc;
        std::uint32_t adler;
    } rows[] = {
        {"", 0x00000000, 0x00000001},
        {"123456789", 0xCBF43926, 0x091E01DE},
        {"IEND", 0xAE426082, 0x02D70121},
        {"Wikipedia", 0xADAAC02E, 0x11E60398},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(png_crc32(text_bytes(row.text), std::strlen(row.text)), row.crc);
        EXPECT_EQ(adler32(text_bytes(row.text), std::strlen(row.text)), row.adler);
    }
    // 5552 bytes of 255 are where a sum of 32 bits would first need the modulus.
    const bytes ones(70000, 255);
    std::uint64_t a = 1;
    std::uint64_t b = 0;
    for (unsigned char byte : ones) {
        a += byte;
        b += a;
    }
    EXPECT_EQ(adler32(ones.data(), ones.size()), static_cast<std::uint32_t>((b % 65521) << 16 | (a % 65521)));
}

TEST(PngFile, PilAndImageMagickReadTheGraysBack)
{
    if (!have_pil() || !have_imagemagick()) {
        GTEST_SKIP() << "needs /usr/bin/python3 with PIL and ImageMagick";
    }
    // 1x1; one stored block exactly full (65535 = 255 rows of 1 + 256); one
    // byte past it; several blocks with an odd width.
    const struct {
        std::size_t width;
        std::size_t height;
    } sizes[] = {{1, 1}, {256, 255}, {256, 255 + 1}, {333, 517}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        bytes grays(size.width * size.height);
        for (std::size_t r = 0; r < size.height; ++r) {
            for (std::size_t c = 0; c < size.width; ++c) {
                grays[r * size.width + c] = static_cast<unsigned char>((r * 7 + c * 3 + r * c) % 256);
            }
        }
        const std::vector<unsigned char> png = make_gray_png(grays.data(), size.width, size.height);
        EXPECT_EQ(png.size(), gray_png_size(size.width, size.height));
        temp_dir dir;
        write_file(dir.path / "grays.png", png);

        const std::optional<decoded_gray> pil = read_png_with_pil(dir.path / "grays.png");
        ASSERT_TRUE(pil);
        EXPECT_EQ(pil->kind, "PNG L");
        EXPECT_EQ(pil->width, size.width);
        EXPECT_EQ(pil->height, size.height);
        EXPECT_TRUE(pil->grays == grays);

        const std::optional<decoded_gray> magick = read_png_with_imagemagick(dir.path / "grays.png");
        ASSERT_TRUE(magick);
        EXPECT_EQ(magick->kind, size.width == 1 ? "PNG 8 Bilevel" : "PNG 8 Grayscale");
        EXPECT_EQ(magick->width, size.width);
        EXPECT_EQ(magick->height, size.height);
        EXPECT_TRUE(magick->grays == grays);
    }
}

TEST(PngFile, ADamagedByteIsCaughtByTheReader)
{
    if (!have_pil()) {
        GTEST_SKIP() << "needs /usr/bin/python3 with PIL";
    }
    // The last pixel's byte sits just before the Adler-32 and the CRC.
    const bytes grays(64 * 64, 100);
    std::vector<unsigned char> png = make_gray_png(grays.data(), 64, 64);
    png[png.size() - 12 - 4 - 4 - 1] ^= 1;
    temp_dir dir;
    write_file(dir.path / "damaged.png", png);
    EXPECT_FALSE(read_png_with_pil(dir.path / "damaged.png"));
}

// The sheet's pixel at x, y.
unsigned char at(const gray_image& sheet, std::size_t x, std::size_t y)
{
    return sheet.grays.at(y * sheet.width + x);
}

TEST(Sheet, EachScreenIsItsLevelsInTheModelsGraysAtFourTimes)
{
    const display_model model{{250, 220, 190, 150, 110, 70, 40, 10}};
    std::array<unsigned char, level_map_size> source;
    source.fill(123);
    // Screen k: level k, with its top left pixel the level after it.
    std::vector<sheet_screen> screens;
    for (unsigned char k = 0; k < level_count; ++k) {
        screens.push_back({"x" + std::to_string(k), filled_screen(k)});
        screens.back().levels[0] = static_cast<unsigned char>((k + 1) % level_count);
    }
    const gray_image sheet = make_sheet(source, screens, model);
    ASSERT_EQ(sheet.grays.size(), sheet.width * sheet.height);

    // The screens are found where their grays are: the top left corner of
    // each 512x256 field, in reading order.
    const std::size_t panels = screens.size() + 1;
    std::vector<std::pair<std::size_t, std::size_t>> corners;
    for (std::size_t y = 0; y + 256 <= sheet.height; ++y) {
        for (std::size_t x = 0; x + 512 <= sheet.width; ++x) {
            const unsigned char g = at(sheet, x + 8, y + 8);
            const bool field = g != sheet_paper && at(sheet, x, y + 8) == g && at(sheet, x + 8, y) == g &&
                               (x == 0 || at(sheet, x - 1, y + 8) != g) && (y == 0 || at(sheet, x + 8, y - 1) != g) &&
                               at(sheet, x + 511, y + 255) == g &&
                               (x + 512 == sheet.width || at(sheet, x + 512, y + 255) != g) &&
                               (y + 256 == sheet.height || at(sheet, x + 511, y + 256) != g);
            if (field) {
                corners.emplace_back(x, y);
            }
        }
    }
    ASSERT_EQ(corners.size(), panels);
    std::set<std::size_t> blurred_views;
    for (std::size_t p = 0; p < panels; ++p) {
        SCOPED_TRACE("panel " + std::to_string(p));
        const auto [left, top] = corners[p];
        if (p > 0) {
            EXPECT_TRUE(corners[p - 1].second < top || (corners[p - 1].second == top && corners[p - 1].first < left));
        }
        const unsigned char whole = p == 0 ? 123 : model.grays[p - 1];
        const unsigned char corner = p == 0 ? 123 : model.grays[p % level_count];
        for (std::size_t y = 0; y < 256; ++y) {
            for (std::size_t x = 0; x < 512; ++x) {
                ASSERT_EQ(at(sheet, left + x, top + y), x < 4 && y < 4 ? corner : whole) << x << "," << y;
            }
        }
        // Round it, paper; above it, the label in ink.
        EXPECT_EQ(at(sheet, left - 1, top + 100), sheet_paper);
        EXPECT_EQ(at(sheet, left + 512, top + 100), sheet_paper);
        EXPECT_EQ(at(sheet, left + 100, top + 256), sheet_paper);
        std::size_t ink = 0;
        for (std::size_t y = top - 24; y < top; ++y) {
            for (std::size_t x = left; x < left + 512; ++x) {
                ink += at(sheet, x, y) == sheet_ink;
            }
        }
        EXPECT_GT(ink, 20u);
        // Below it, after the gap, the screen at 1x, and beside that the same
        // blurred: the whole gray away from the corner, the corner's pixel
        // between the two grays.
        const std::size_t small_top = top + 256 + label_gap;
        for (std::size_t y = 0; y < 64; ++y) {
            for (std::size_t x = 0; x < 128; ++x) {
                ASSERT_EQ(at(sheet, left + x, small_top + y), x == 0 && y == 0 ? corner : whole) << x << "," << y;
            }
        }
        const std::size_t blur_left = left + 128 + label_gap;
        EXPECT_EQ(at(sheet, blur_left - 1, small_top + 10), sheet_paper);
        EXPECT_EQ(at(sheet, blur_left + 64, small_top + 32), whole);
        const unsigned char blurred_corner = at(sheet, blur_left, small_top);
        EXPECT_GE(blurred_corner, std::min(whole, corner));
        EXPECT_LE(blurred_corner, std::max(whole, corner));
        EXPECT_TRUE(p == 0 || blurred_corner != corner);
    }
    // Nothing but the screens' grays, paper and ink, outside the blurred views.
    std::vector<bool> seen(256);
    for (std::size_t p = 0; p < panels; ++p) {
        const auto [left, top] = corners[p];
        for (std::size_t y = 0; y < 64; ++y) {
            for (std::size_t x = 0; x < 128; ++x) {
                blurred_views.insert((top + 256 + label_gap + y) * sheet.width + left + 128 + label_gap + x);
            }
        }
    }
    for (std::size_t i = 0; i < sheet.grays.size(); ++i) {
        if (blurred_views.count(i) == 0) {
            seen[sheet.grays[i]] = true;
        }
    }
    for (std::size_t g = 0; g < 256; ++g) {
        const bool expected = g == sheet_paper || g == sheet_ink || g == 123 ||
                              std::find(model.grays.begin(), model.grays.end(), g) != model.grays.end();
        EXPECT_EQ(seen[g], expected) << g;
    }
}

TEST(Sheet, LongLabelsAreDrawnSmallerThenCutAndEveryDitherNameIsDrawn)
{
    for (const dither_entry& row : dither_registry) {
        EXPECT_TRUE(sheet_font_draws(row.name)) << row.name;
    }
    EXPECT_TRUE(sheet_font_draws(sheet_source_label));
    EXPECT_TRUE(sheet_font_draws("Floyd-Steinberg 2"));
    EXPECT_FALSE(sheet_font_draws("dbs_lines"));

    // The second panel's label: the columns its ink spans (its screen black,
    // so no ink).
    std::array<unsigned char, level_map_size> source;
    source.fill(0);
    auto ink_of = [&](const std::string& label) {
        const gray_image sheet = make_sheet(source, {{label, filled_screen(level_count - 1)}}, even_display);
        std::size_t ink_left = sheet.width;
        std::size_t ink_right = 0;
        for (std::size_t i = 0; i < sheet.grays.size(); ++i) {
            if (sheet.grays[i] == sheet_ink && i % sheet.width >= sheet.width / 2) {
                ink_left = std::min(ink_left, i % sheet.width);
                ink_right = std::max(ink_right, i % sheet.width);
            }
        }
        return std::make_pair(ink_left, ink_right);
    };
    // A label of 100 boxes stops at the screen's right edge (512 pixels from
    // the panel's left edge): past it is paper.
    const auto [cut_left, cut_right] = ink_of(std::string(100, '_'));
    EXPECT_LT(cut_left, cut_right);
    EXPECT_LE(cut_right, cut_left + 512 - 1);
    EXPECT_GT(cut_right, cut_left + 512 - 1 - glyph_advance);
    // One of 60, too long at twice the font's size (720 pixels), is drawn
    // whole at its own: 60 boxes of 5 pixels, a pixel apart.
    const auto [whole_left, whole_right] = ink_of(std::string(60, '_'));
    EXPECT_EQ(whole_right - whole_left + 1, 60u * (glyph_width + 1) - 1);
}

}  // namespace
