// The sheet's thumbnail: the whole picture fitted to its box, turned and
// mirrored as the conversion is, each pixel the mean light of those under it
// or, for a picture smaller than the box, the one pixel under it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "thumbnail.h"

namespace {

TEST(Thumbnail, IsTheWholePictureTurnedAsConvertedAndSharp)
{
    // 4x2 pixels of known grays, given as rows from the top.
    const unsigned char grays[2][4] = {{0, 40, 90, 130}, {160, 190, 220, 255}};
    for (std::size_t turns = 0; turns < 4; ++turns) {
        for (bool mirror : {false, true}) {
            SCOPED_TRACE(std::to_string(turns) + (mirror ? " turns, mirrored" : " turns"));
            fit_options options;
            options.quarter_turns = turns;
            options.mirror = mirror;
            picture_thumbnail thumbnail(4, 2, 3, 512, 256, options);
            for (std::size_t y = 0; y < 2; ++y) {
                unsigned char row[4 * 3];
                for (std::size_t x = 0; x < 4; ++x) {
                    row[x * 3] = row[x * 3 + 1] = row[x * 3 + 2] = grays[y][x];
                }
                thumbnail.add_line(row, 4, 0, y, 1, 0);
            }
            const gray_image image = thumbnail.grays();
            // On its side the picture is 2x4, at 64 times; else 4x2 at 128.
            const std::size_t scale = turns % 2 == 1 ? 64 : 128;
            ASSERT_EQ(image.width, (turns % 2 == 1 ? 2 : 4) * scale);
            ASSERT_EQ(image.height, (turns % 2 == 1 ? 4 : 2) * scale);
            for (std::size_t y = 0; y < image.height; ++y) {
                for (std::size_t x = 0; x < image.width; ++x) {
                    // Back from the turned pixel to the picture's: undo the
                    // mirror, then each clockwise turn ((x, y) of a w x h
                    // picture went to (h - 1 - y, x)).
                    std::size_t u = x / scale;
                    std::size_t v = y / scale;
                    std::size_t w = image.width / scale;
                    std::size_t h = image.height / scale;
                    if (mirror) {
                        u = w - 1 - u;
                    }
                    for (std::size_t k = 0; k < turns; ++k) {
                        const std::size_t back_u = v;
                        const std::size_t back_v = w - 1 - u;
                        u = back_u;
                        v = back_v;
                        std::swap(w, h);
                    }
                    ASSERT_EQ(image.grays[y * image.width + x], grays[v][u]) << x << "," << y;
                }
            }
        }
    }
}

// Larger than its box, each thumbnail pixel is the mean light of the
// pixels under it: black and white columns two to a pixel are sRGB 188
// (half the light), not 128; the pixels may come in any order, as
// columns too.
TEST(Thumbnail, AveragesLightWhereThePictureIsLarger)
{
    picture_thumbnail thumbnail(8, 2, 3, 4, 4, fit_options());
    for (std::size_t x = 0; x < 8; ++x) {
        const unsigned char value = x % 2 == 0 ? 0 : 255;
        const unsigned char column[2 * 3] = {value, value, value, value, value, value};
        thumbnail.add_line(column, 2, x, 0, 0, 1);
    }
    const gray_image image = thumbnail.grays();
    ASSERT_EQ(image.width, 4u);
    ASSERT_EQ(image.height, 1u);
    EXPECT_EQ(image.grays, std::vector<unsigned char>(4, 188));
}

}  // namespace
