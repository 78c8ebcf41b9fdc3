// tonemill-fit's --crop, run end to end in a temporary folder on pictures
// whose levels are known from how they were drawn
// (fixtures/fit/make_fit_fixtures.sh): the levels are read back from the BMP
// by the real tonemill, and refused crops give their one line and no file.
#include <gtest/gtest.h>

#include <functional>

#include "test_support.h"

namespace {

const std::string usage_line = "Usage: tonemill-fit [OPTIONS] PICTURE [OUT]\n";

run_result run_fit(const fs::path& dir, const std::vector<std::string>& args)
{
    return run_program(HOST_DRIVE FIT_BINARY, dir, args);
}

// The levels of the BMP that tonemill-fit writes for a fixture with these
// options, as tonemill reads them; empty when a run fails.
std::vector<int> cropped_levels(const std::string& picture, const std::vector<std::string>& options)
{
    temp_dir dir;
    fs::copy_file(fixture("fit") / picture, dir.path / picture);
    std::vector<std::string> args = options;
    args.push_back(picture);
    args.push_back("fit.bmp");
    const run_result fit = run_fit(dir.path, args);
    EXPECT_EQ(fit.err, "");
    // A crop of one gray comes out one level, which the success line notes.
    EXPECT_EQ(fit.out.rfind("fit.bmp written ok", 0), 0u) << fit.out;
    if (fit.status != 0) {
        ADD_FAILURE() << "tonemill-fit status " << fit.status;
        return {};
    }
    const run_result read = run_tonemill(dir.path, {"fit.bmp"});
    EXPECT_EQ(read.out, banner + success);
    return read.status == 0 ? decode_levels(read_file(dir.path / "Velmora.85s")) : std::vector<int>{};
}

void expect_levels(const std::vector<int>& levels, const std::function<int(int, int)>& expected)
{
    ASSERT_EQ(levels.size(), 8192u);
    int wrong = 0;
    for (int r = 0; r < 64; ++r) {
        for (int c = 0; c < 128; ++c) {
            const int want = expected(r, c);
            if (want >= 0 && levels[r * 128 + c] != want && ++wrong <= 5) {
                ADD_FAILURE() << "row " << r << ", column " << c << ": level " << levels[r * 128 + c]
                              << ", expected " << want;
            }
        }
    }
    EXPECT_EQ(wrong, 0) << "levels wrong";
}

}  // namespace

// quadrants.png, 200x120: level 0 top left, 7 top right, 2 bottom left, 5
// bottom right, each 100x60. The crop is framed as the whole picture.
TEST(FitCrop, TheCroppedPartFillsTheScreen)
{
    const std::vector<std::string> plain = {"--dither", "none"};
    const struct {
        const char* crop;
        const char* framing;
        std::function<int(int, int)> expected;
    } cases[] = {
        {"0,0,100,60", "stretch", [](int, int) { return 0; }},
        {"100,0,100,60", "stretch", [](int, int) { return 7; }},
        {"0,60,100,60", "stretch", [](int, int) { return 2; }},
        {"100,60,100,60", "stretch", [](int, int) { return 5; }},
        {"110,70,3,2", "stretch", [](int, int) { return 5; }},
        // Across the bottom two: their edge at the screen's middle column.
        {"50,60,100,60", "stretch", [](int, int c) { return c < 64 ? 2 : 5; }},
        // 4:1 of black, letterboxed: 32 rows in the middle, white bars.
        {"100,0,100,25", "letterbox", [](int r, int) { return r >= 16 && r < 48 ? 7 : 0; }},
        // 1:1 filled: the middle 100x50 of the crop, rows 25 to 74, whose
        // rows up to 59 are black and the rest level 5 (row 44 holds both).
        {"100,0,100,100", "fill", [](int r, int) { return r < 44 ? 7 : r > 44 ? 5 : -1; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.crop) + " " + c.framing);
        std::vector<std::string> options = plain;
        options.insert(options.end(), {"--framing", c.framing, "--crop=" + std::string(c.crop)});
        expect_levels(cropped_levels("quadrants.png", options), c.expected);
    }
}

// The crop is in the picture's pixels after its EXIF turn: orient-6.jpg is
// stored 64x128 and upright 128x64, left half white, the right half black
// above level 4. Stored, 64,32,64,32 would reach past its right edge.
TEST(FitCrop, IsTakenFromTheUprightPicture)
{
    const std::vector<std::string> stretch = {"--dither", "none", "--framing", "stretch"};
    std::vector<std::string> options = stretch;
    options.insert(options.end(), {"--crop", "64,32,64,32"});
    expect_levels(cropped_levels("orient-6.jpg", options), [](int, int) { return 4; });
    options = stretch;
    options.insert(options.end(), {"--crop", "72,8,48,16"});
    expect_levels(cropped_levels("orient-6.jpg", options), [](int, int) { return 7; });
}

// A wrong --crop is one line, and the usage line when the text itself is
// wrong; status 1 and nothing written. One past the picture is refused once
// its size is known, in the upright picture's pixels.
TEST(FitCrop, BadCropsAreRefusedWithTheirReason)
{
    const std::string numbers = "--crop needs X,Y,W,H, four whole numbers, found ";
    // No picture has a side longer than its most pixels.
    const auto too_large = [](const std::string& number) {
        return "--crop: " + number + " is too large (a picture is at most 100000000 pixels wide or high)\n" +
               usage_line;
    };
    const struct {
        std::string crop;
        std::string picture;
        std::string err;
    } cases[] = {
        {"1,2,3", "quadrants.png", numbers + "\"1,2,3\"\n" + usage_line},
        {"1,2,3,4,5", "quadrants.png", numbers + "\"1,2,3,4,5\"\n" + usage_line},
        {"-1,0,5,5", "quadrants.png", numbers + "\"-1,0,5,5\"\n" + usage_line},
        {"1.5,0,5,5", "quadrants.png", numbers + "\"1.5,0,5,5\"\n" + usage_line},
        {"0, 0,5,5", "quadrants.png", numbers + "\"0, 0,5,5\"\n" + usage_line},
        {"0,0,,5", "quadrants.png", numbers + "\"0,0,,5\"\n" + usage_line},
        {"", "quadrants.png", numbers + "\"\"\n" + usage_line},
        {"0,0,1234567890,5", "quadrants.png", too_large("1234567890")},
        {"4294967295,0,1,1", "quadrants.png", too_large("4294967295")},
        {"0,100000001,1,1", "quadrants.png", too_large("100000001")},
        {"0,0,0,5", "quadrants.png", "--crop needs a width and height of at least 1, found \"0,0,0,5\"\n" + usage_line},
        {"0,0,5,0", "quadrants.png", "--crop needs a width and height of at least 1, found \"0,0,5,0\"\n" + usage_line},
        {"150,0,51,60", "quadrants.png",
         "--crop 150,0,51,60 reaches past the picture's right edge (the picture is 200x120 pixels)\n"},
        {"0,120,1,1", "quadrants.png",
         "--crop 0,120,1,1 reaches past the picture's bottom edge (the picture is 200x120 pixels)\n"},
        {"0,0,201,121", "quadrants.png",
         "--crop 0,0,201,121 reaches past the picture's right and bottom edges (the picture is 200x120 pixels)\n"},
        // Upright 2048x512 (stored 512x2048, EXIF orientation 6).
        {"0,0,600,600", "wide-4to1-turned.jpg",
         "--crop 0,0,600,600 reaches past the picture's bottom edge (the picture is 2048x512 pixels)\n"},
        // GIF, by the project's own decoder, from its screen descriptor.
        {"0,64,1,1", "animated.gif",
         "--crop 0,64,1,1 reaches past the picture's bottom edge (the picture is 128x64 pixels)\n"},
        // BMP, by the project's own decoder: refused once decoded.
        {"0,0,200,10", "bands-even-24bit.bmp",
         "--crop 0,0,200,10 reaches past the picture's right edge (the picture is 128x64 pixels)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("--crop " + c.crop + " on " + c.picture);
        temp_dir dir;
        fs::copy_file(fixture("fit") / c.picture, dir.path / c.picture);
        const run_result run = run_fit(dir.path, {"--crop", c.crop, c.picture, "out.bmp"});
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(names_in(dir.path), std::vector<std::string>{c.picture});
    }
}

// Upright, the same JPEG takes a crop far from the stored picture's width,
// at its full size (reduced while decoding, the crop would lie outside the
// pixels and give white): a flat gray 128, between levels 3 and 4 (146 and
// 109), comes out as one of them everywhere.
TEST(FitCrop, CropsAJpegAtFullSize)
{
    const std::vector<int> levels =
        cropped_levels("wide-4to1-turned.jpg", {"--dither", "none", "--framing", "stretch", "--crop", "1900,400,2,1"});
    ASSERT_EQ(levels.size(), 8192u);
    EXPECT_TRUE(levels[0] == 3 || levels[0] == 4) << levels[0];
    for (int level : levels) {
        ASSERT_EQ(level, levels[0]);
    }
}
