// tonemill-fit's --rotate, --mirror and --invert, run end to end in a
// temporary folder: each screen is byte for byte the one written for the
// picture that ImageMagick turned, flopped or negated first (and that libvips
// turned upright by its EXIF orientation). And a measured display's range:
// black and white fitted to its grays, or kept plain with --plain-tones.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

run_result run_fit(const fs::path& dir, const std::vector<std::string>& args)
{
    return run_program(HOST_DRIVE FIT_BINARY, dir, args);
}

bool shell(const fs::path& dir, const std::string& command)
{
    return std::system(("cd '" + dir.string() + "' && " + command + " > /dev/null 2>&1").c_str()) == 0;
}

// The calculator file tonemill-fit writes for picture in dir with options;
// empty when the run fails.
bytes calc_file(const fs::path& dir, const std::string& picture, std::vector<std::string> options)
{
    fs::remove(dir / "out.85s");
    options.push_back(picture);
    options.push_back("out.85s");
    const run_result run = run_fit(dir, options);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    return run.status == 0 ? read_file(dir / "out.85s") : bytes{};
}

std::vector<int> levels_of(const fs::path& dir, const std::string& picture, const std::vector<std::string>& options)
{
    const bytes file = calc_file(dir, picture, options);
    return file.empty() ? std::vector<int>{} : decode_levels(file);
}

// The photo at an odd size, as an RGB PNG and as one whose alpha grades
// from clear on the left to opaque on the right.
void make_photos(const fs::path& dir)
{
    const std::string photo = "convert '" + example("coffee.jpg").string() + "' -resize 301x197! -strip ";
    ASSERT_TRUE(shell(dir, photo + "PNG24:rgb.png"));
    ASSERT_TRUE(shell(dir, photo + "-alpha set -channel A -fx 'i/w' +channel PNG32:rgba.png"));
}

}  // namespace

// Each turn, with and without the mirror, and the mirror alone, under two
// framings and a crop counted in the turned picture; on PNGs read a row at a
// time, and on an interlaced GIF, whose rows come in passes (a quarter turn
// holds them, a half turn sums them as they come).
TEST(FitTurn, TurnsAndMirrorGiveTheBytesOfThePictureTurnedFirst)
{
    if (!have_imagemagick()) {
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    }
    temp_dir dir;
    make_photos(dir.path);
    fs::copy_file(fixture("fit") / "interlaced.gif", dir.path / "interlaced.gif");
    // The GIF's first frame on its transparent logical screen, as it is read here.
    const struct {
        const char* name;
        const char* imagemagick;
    } pictures[] = {{"rgb.png", "rgb.png"}, {"rgba.png", "rgba.png"}, {"interlaced.gif", "'interlaced.gif[0]' -coalesce"}};
    const struct {
        std::vector<std::string> ours;
        const char* imagemagick;
    } turns[] = {
        {{"--rotate", "90"}, "-rotate 90"},
        {{"--rotate=180"}, "-rotate 180"},
        {{"--rotate", "270"}, "-rotate 270"},
        {{"--mirror"}, "-flop"},
        {{"--mirror", "--rotate", "90"}, "-rotate 90 -flop"},
        {{"--rotate", "180", "--mirror"}, "-rotate 180 -flop"},
        {{"--rotate", "270", "--mirror"}, "-rotate 270 -flop"},
    };
    const std::vector<std::vector<std::string>> framings = {
        {"--framing", "letterbox"}, {"--framing", "fill"}, {"--framing", "stretch", "--crop", "20,30,150,120"}};
    for (const auto& picture : pictures) {
        for (const auto& turn : turns) {
            ASSERT_TRUE(shell(dir.path, std::string("convert ") + picture.imagemagick + " " + turn.imagemagick +
                                            " +repage PNG32:turned.png"));
            for (const auto& framing : framings) {
                SCOPED_TRACE(std::string(picture.name) + " " + turn.imagemagick + " " + framing[1]);
                std::vector<std::string> options = framing;
                options.insert(options.end(), turn.ours.begin(), turn.ours.end());
                const bytes ours = calc_file(dir.path, picture.name, options);
                const bytes theirs = calc_file(dir.path, "turned.png", framing);
                EXPECT_FALSE(ours.empty());
                EXPECT_TRUE(ours == theirs) << "not the screen of the picture turned first";
            }
        }
    }
}

// The turn comes after the EXIF orientation, on every path that turns a
// stored picture as its rows come: a PNG tagged with each orientation, and
// JPEGs read a row at a time stored on their side. The reference is the
// picture turned upright by libvips, then by ImageMagick.
TEST(FitTurn, TheTurnFollowsTheExifOrientation)
{
    if (!have_imagemagick() || std::system("vips --version > /dev/null 2>&1") != 0 ||
        std::system("exiftool -ver > /dev/null 2>&1") != 0) {
        GTEST_SKIP() << "needs ImageMagick's convert, libvips' vips and exiftool";
    }
    temp_dir dir;
    make_photos(dir.path);
    std::vector<std::string> pictures;
    for (int orientation = 2; orientation <= 8; ++orientation) {
        const std::string name = "orient-" + std::to_string(orientation) + ".png";
        fs::copy_file(dir.path / "rgb.png", dir.path / name);
        ASSERT_TRUE(shell(dir.path, "exiftool -q -overwrite_original -n -Orientation=" + std::to_string(orientation) +
                                        " " + name));
        pictures.push_back(name);
    }
    for (const char* jpeg : {"orient-6.jpg", "orient-8.jpg", "wide-4to1-turned.jpg"}) {
        fs::copy_file(fixture("fit") / jpeg, dir.path / jpeg);
        pictures.push_back(jpeg);
    }
    for (const std::string& picture : pictures) {
        ASSERT_TRUE(shell(dir.path, "vips autorot " + picture + " upright.png"));
        for (const char* degrees : {"90", "180", "270"}) {
            SCOPED_TRACE(picture + " turned " + degrees);
            ASSERT_TRUE(shell(dir.path, std::string("convert upright.png -rotate ") + degrees + " -flop turned.png"));
            const bytes ours = calc_file(dir.path, picture, {"--rotate", degrees, "--mirror", "--dither", "dbs"});
            EXPECT_FALSE(ours.empty());
            EXPECT_TRUE(ours == calc_file(dir.path, "turned.png", {"--dither", "dbs"}));
        }
    }
}

// --invert is ImageMagick's -negate of red, green and blue alone; the
// background that shows through is not negated.
TEST(FitTurn, InvertGivesTheBytesOfThePictureNegatedFirst)
{
    if (!have_imagemagick()) {
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    }
    temp_dir dir;
    make_photos(dir.path);
    const std::vector<std::vector<std::string>> choices = {
        {}, {"--background", "black"}, {"--rotate", "90", "--framing", "fill"}};
    for (const char* picture : {"rgb.png", "rgba.png"}) {
        ASSERT_TRUE(shell(dir.path, std::string("convert ") + picture + " -channel RGB -negate negated.png"));
        for (const auto& choice : choices) {
            SCOPED_TRACE(std::string(picture) + (choice.empty() ? "" : " " + choice[0]));
            std::vector<std::string> options = choice;
            options.push_back("--invert");
            const bytes ours = calc_file(dir.path, picture, options);
            std::vector<std::string> plain = choice;
            if (!plain.empty() && plain[0] == "--rotate") {
                ASSERT_TRUE(shell(dir.path, "convert negated.png -rotate 90 negated-turned.png"));
                plain.erase(plain.begin(), plain.begin() + 2);
                EXPECT_TRUE(ours == calc_file(dir.path, "negated-turned.png", plain));
            } else {
                EXPECT_TRUE(ours == calc_file(dir.path, "negated.png", plain));
            }
            EXPECT_FALSE(ours.empty());
        }
    }
}

TEST(FitTurn, RotateTakesQuarterTurnsAlone)
{
    temp_dir dir;
    fs::copy_file(fixture("fit") / "tiny.png", dir.path / "tiny.png");
    for (const char* value : {"0", "45", "360", "-90", "+90", "90.0", "90 ", "ninety", ""}) {
        SCOPED_TRACE(value);
        const run_result run = run_fit(dir.path, {"--rotate", value, "tiny.png"});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.substr(0, run.err.find('\n')),
                  "--rotate needs 90, 180 or 270, found \"" + std::string(value) + "\"");
        EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"tiny.png"});
    }
}

namespace {

// A display measured on a screen that shows neither white nor black.
const std::string narrow_display = "--display=200,175,150,125,100,75,50,30";

std::array<double, 8> level_shares(const std::vector<int>& levels)
{
    std::array<double, 8> shares{};
    for (int level : levels) {
        shares[static_cast<std::size_t>(level)] += 1.0 / static_cast<double>(levels.size());
    }
    return shares;
}

double mean_level(const std::vector<int>& levels)
{
    double sum = 0;
    for (int level : levels) {
        sum += level;
    }
    return levels.empty() ? -1 : sum / static_cast<double>(levels.size());
}

}  // namespace

// With the range fitted, a ramp from black to white uses every level for a
// fair share of its pixels (a plain mapping gives the levels at its ends a
// quarter each and more), and lighter flat grays stay apart.
TEST(FitTurn, ANarrowDisplayKeepsHighlightsAndShadows)
{
    if (!have_imagemagick()) {
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    }
    temp_dir dir;
    ASSERT_TRUE(shell(dir.path, "convert -size 64x1024 gradient:black-white -rotate 90 -depth 8 PNG24:ramp.png"));
    for (const char* dither : {"auto", "floyd-steinberg", "dbs", "ordered"}) {
        SCOPED_TRACE(dither);
        const std::array<double, 8> shares =
            level_shares(levels_of(dir.path, "ramp.png", {narrow_display, "--framing", "stretch", "--dither", dither}));
        for (std::size_t k = 0; k < 8; ++k) {
            EXPECT_GE(shares[k], 0.04) << "level " << k;
            EXPECT_LE(shares[k], 0.25) << "level " << k;
        }
    }

    // Flat grays fitted into the range: a dither that spreads a fill's tone
    // shows each at its own mean level; auto draws a flat fill near a level
    // in that level alone, so 230 and 210, both within half a step of level
    // 1's light once fitted, are that level everywhere.
    const int grays[] = {255, 230, 210};
    for (int gray : grays) {
        const std::string name = "flat-" + std::to_string(gray) + ".png";
        ASSERT_TRUE(shell(dir.path, "convert -size 200x100 xc:'rgb(" + std::to_string(gray) + "," +
                                        std::to_string(gray) + "," + std::to_string(gray) + ")' PNG24:" + name));
        // Kept plain, whatever is lighter than level 0's gray is level 0.
        const run_result run = run_fit(dir.path, {narrow_display, "--plain-tones", name, "plain.85s"});
        EXPECT_EQ(run.out, "plain.85s written ok (every pixel is level 0).\n");
        EXPECT_EQ(mean_level(decode_levels(read_file(dir.path / "plain.85s"))), 0.0);
    }
    for (const char* dither : {"floyd-steinberg", "dbs"}) {
        SCOPED_TRACE(dither);
        std::vector<double> means;
        for (int gray : grays) {
            const std::string name = "flat-" + std::to_string(gray) + ".png";
            means.push_back(mean_level(levels_of(dir.path, name, {narrow_display, "--dither", dither})));
        }
        EXPECT_EQ(means[0], 0.0) << "white is level 0's gray";
        EXPECT_GE(means[1], means[0] + 0.2);
        EXPECT_GE(means[2], means[1] + 0.2);
    }
    const double expected_auto[] = {0.0, 1.0, 1.0};
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string name = "flat-" + std::to_string(grays[i]) + ".png";
        EXPECT_EQ(mean_level(levels_of(dir.path, name, {narrow_display})), expected_auto[i]) << grays[i];
    }
}
