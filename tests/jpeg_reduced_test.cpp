// A JPEG far larger than the screen, decoded by libjpeg at the reduction
// its sink takes: the rows against libjpeg's own program scaling the same
// way, the grid of blocks of each EXIF turn, and the crop and the turns of
// tonemill-fit's pipeline counted in the picture's own pixels.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "fit_core.h"
#include "fit_pipeline.h"
#include "picture_decoder.h"
#include "test_support.h"

namespace {

// Rows of a JPEG taken reduced by factor, held.
class reduced_picture final : public picture_rows {
public:
    explicit reduced_picture(std::size_t factor) : factor_(factor) {}
    std::size_t reduction_taken(std::size_t, std::size_t) override { return factor_; }
    void reduced(const reduced_rows& given) override { grid = given; }
    void begin(std::size_t w, std::size_t h, std::size_t c) override
    {
        width = w;
        height = h;
        channels = c;
    }
    void add_row(const unsigned char* row) override { pixels.insert(pixels.end(), row, row + width * channels); }

    reduced_rows grid;
    std::size_t width = 0;
    std::size_t height = 0;
    std::size_t channels = 0;
    bytes pixels;

private:
    std::size_t factor_;
};

bool run_in(const fs::path& dir, const std::string& command)
{
    return std::system(("cd '" + dir.string() + "' && " + command + " > /dev/null 2>&1").c_str()) == 0;
}

// A JPEG taken reduced by 2, 4 or 8 gives the pixels of libjpeg's own
// program scaling it by the same factor (djpeg -scale, the accurate integer
// transform, RGB), turned upright by ImageMagick as its EXIF orientation
// says: odd sizes, 4:2:0 and 4:2:2, progressive, gray, and stored turned,
// whose grid of blocks then starts at the far edge of each axis the turn
// reverses.
TEST(JpegReduced, TakenReducedGivesThePixelsOfDjpegScaling)
{
#ifndef TONEMILL_DIRECT_JPEG
    GTEST_SKIP() << "JPEG is read through libvips here, always at its full size";
#endif
    if (!have_imagemagick() || std::system("djpeg -version > /dev/null 2>&1") != 0 ||
        std::system("exiftool -ver > /dev/null 2>&1") != 0) {
        GTEST_SKIP() << "needs ImageMagick's convert, libjpeg-turbo's djpeg and exiftool";
    }
    temp_dir dir;
    const std::string plasma = "convert -size 1003x517 -seed 7 plasma:fractal -attenuate 0.3 +noise Gaussian ";
    ASSERT_TRUE(run_in(dir.path, plasma + "-sampling-factor 2x2 -quality 90 c420.jpg"));
    ASSERT_TRUE(run_in(dir.path, plasma + "-sampling-factor 2x1 -interlace JPEG -quality 90 c422-progressive.jpg"));
    ASSERT_TRUE(run_in(dir.path, plasma + "-colorspace Gray -quality 90 gray.jpg"));
    const struct {
        const char* name;
        const char* stored;  // the picture it is, tagged with orientation
        int orientation;
        const char* upright;  // ImageMagick's turn of the stored picture
        bool from_right, from_bottom;
    } pictures[] = {
        {"c420.jpg", "c420.jpg", 1, "", false, false},
        {"c422-progressive.jpg", "c422-progressive.jpg", 1, "", false, false},
        {"gray.jpg", "gray.jpg", 1, "", false, false},
        {"c420-2.jpg", "c420.jpg", 2, "-flop", true, false},
        {"c420-3.jpg", "c420.jpg", 3, "-rotate 180", true, true},
        {"c420-6.jpg", "c420.jpg", 6, "-rotate 90", true, false},
        {"c422-progressive-8.jpg", "c422-progressive.jpg", 8, "-rotate 270", false, true},
    };
    for (const auto& picture : pictures) {
        if (picture.orientation != 1) {
            ASSERT_TRUE(run_in(dir.path, std::string("cp ") + picture.stored + " " + picture.name +
                                             " && exiftool -q -overwrite_original -n -Orientation=" +
                                             std::to_string(picture.orientation) + " " + picture.name));
        }
        for (std::size_t factor : {2, 4, 8}) {
            SCOPED_TRACE(std::string(picture.name) + " by " + std::to_string(factor));
            ASSERT_TRUE(run_in(dir.path, "djpeg -dct int -rgb -scale 1/" + std::to_string(factor) + " " +
                                             picture.stored + " | convert - " + picture.upright +
                                             " -depth 8 rgb:out.raw"));
            reduced_picture rows(factor);
            ASSERT_EQ(decode_picture_file((dir.path / picture.name).string(), max_picture_pixels, rows).message, "");
            EXPECT_EQ(rows.grid.factor, factor);
            EXPECT_EQ(rows.grid.from_right, picture.from_right);
            EXPECT_EQ(rows.grid.from_bottom, picture.from_bottom);
            const bool sideways = picture.orientation >= 5;
            EXPECT_EQ(rows.width, ((sideways ? 517 : 1003) + factor - 1) / factor);
            EXPECT_EQ(rows.height, ((sideways ? 1003 : 517) + factor - 1) / factor);
            EXPECT_EQ(rows.pixels == read_file(dir.path / "out.raw"), true);
        }
    }
}

// On a JPEG decoded reduced, the crop counts in the picture's own pixels,
// after its EXIF turn: a picture black left of column 4100 and white from
// it, 8200x4097, upright and stored on its side; crops far larger than the
// screen (so reduced) of either side are one level, and one over the edge
// shows it where it lies.
TEST(JpegReduced, CropCountsInThePicturesPixels)
{
#ifndef TONEMILL_DIRECT_JPEG
    GTEST_SKIP() << "JPEG is read through libvips here, always at its full size";
#endif
    if (!have_imagemagick() || std::system("exiftool -ver > /dev/null 2>&1") != 0) {
        GTEST_SKIP() << "needs ImageMagick's convert and exiftool";
    }
    temp_dir dir;
    ASSERT_TRUE(run_in(dir.path, "convert -size 8200x4097 xc:black -fill white -draw 'rectangle 4100,0 8199,4096' "
                                 "-colorspace Gray -quality 95 half.jpg"));
    ASSERT_TRUE(run_in(dir.path, "convert half.jpg -rotate -90 -quality 95 half-6.jpg && exiftool -q "
                                 "-overwrite_original -n -Orientation=6 half-6.jpg"));
    const struct {
        crop_rect crop;
        int left_level, right_level;  // of the columns left and right of the middle
    } crops[] = {
        {{0, 0, 4096, 2048}, 7, 7},
        {{4100, 2049, 4100, 2048}, 0, 0},
        // The edge in the middle of the screen.
        {{4100 - 2600, 1000, 5200, 2600}, 7, 0},
    };
    for (const char* name : {"half.jpg", "half-6.jpg"}) {
        for (const auto& c : crops) {
            SCOPED_TRACE(std::string(name) + " cropped at " + std::to_string(c.crop.left));
            fit_options options;
            options.crop = c.crop;
            options.frame = framing::stretch;
            ASSERT_GE(largest_reduction(8200, 4097, options), 2u);
            level_screen levels = filled_screen(99);
            std::string crop_problem;
            ASSERT_EQ(fit_picture_file((dir.path / name).string(), options, max_picture_pixels, levels, crop_problem)
                          .message,
                      "");
            for (std::size_t i = 0; i < level_map_size; ++i) {
                const std::size_t column = i % screen_width;
                if (column < screen_width / 2 - 1) {
                    ASSERT_EQ(levels[i], c.left_level) << "column " << column;
                } else if (column > screen_width / 2) {
                    ASSERT_EQ(levels[i], c.right_level) << "column " << column;
                }
            }
        }
    }
}

// A JPEG stored turned and read reduced gives the levels of the same pixels
// stored upright, read reduced and turned by the options as its EXIF
// orientation says (--rotate, then --mirror), to the bit: the decoder's grid
// of blocks, turned upright, is the core's grid turned.
TEST(JpegReduced, TurnedGivesTheLevelsOfTheUprightOneTurned)
{
#ifndef TONEMILL_DIRECT_JPEG
    GTEST_SKIP() << "JPEG is read through libvips here, always at its full size";
#endif
    if (!have_imagemagick() || std::system("exiftool -ver > /dev/null 2>&1") != 0) {
        GTEST_SKIP() << "needs ImageMagick's convert and exiftool";
    }
    temp_dir dir;
    // The example photo stretched to 4101x2103 with a camera's grain: blocks
    // cut short at both far edges.
    ASSERT_TRUE(run_in(dir.path, "convert '" + example("coffee.jpg").string() +
                                     "' -resize '4101x2103!' -seed 3 -attenuate 0.5 +noise Gaussian -quality 90 "
                                     "stored.jpg"));
    const struct {
        int orientation;
        std::size_t quarter_turns;
        bool mirror;
    } turns[] = {{2, 0, true}, {3, 2, false}, {4, 2, true}, {5, 1, true}, {6, 1, false}, {7, 3, true}, {8, 3, false}};
    for (const auto& turn : turns) {
        SCOPED_TRACE("orientation " + std::to_string(turn.orientation));
        const std::string tagged = "tagged-" + std::to_string(turn.orientation) + ".jpg";
        ASSERT_TRUE(run_in(dir.path, "cp stored.jpg " + tagged + " && exiftool -q -overwrite_original -n -Orientation=" +
                                         std::to_string(turn.orientation) + " " + tagged));
        fit_options options;
        options.dither = dither_method::none;
        const picture_size upright = turn.quarter_turns % 2 == 1 ? picture_size{2103, 4101} : picture_size{4101, 2103};
        ASSERT_GE(largest_reduction(upright.width, upright.height, options), 2u);
        level_screen from_tag = filled_screen(99);
        std::string crop_problem;
        ASSERT_EQ(fit_picture_file((dir.path / tagged).string(), options, max_picture_pixels, from_tag, crop_problem)
                      .message,
                  "");
        options.quarter_turns = turn.quarter_turns;
        options.mirror = turn.mirror;
        level_screen from_options = filled_screen(99);
        ASSERT_EQ(fit_picture_file((dir.path / "stored.jpg").string(), options, max_picture_pixels, from_options,
                                   crop_problem)
                      .message,
                  "");
        EXPECT_EQ(from_tag, from_options);
    }
}

}  // namespace
