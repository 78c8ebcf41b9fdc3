// The light of a picture must not depend on the file it comes in: a photo
// as JPEG and the same decoded pixels as PNG give the same mean lightness
// through tonemill-fit, within 0.25 L*. A JPEG decoded at a reduced size
// averages its sRGB codes, not its light, and comes out darker.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "test_support.h"

namespace {

// The display model "even": the gray of each level, 0 to 7.
constexpr int even_grays[8] = {255, 219, 182, 146, 109, 73, 36, 0};

double srgb_light(double code)
{
    double v = code / 255;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

double lightness(double light)
{
    return light > 216.0 / 24389 ? 116 * std::cbrt(light) - 16 : light * 24389 / 27;
}

// CIE L* of the mean light that the calculator file's levels show.
double mean_lightness(const bytes& calc_file)
{
    std::vector<int> levels = decode_levels(calc_file);
    double sum = 0;
    for (int level : levels) {
        sum += srgb_light(even_grays[level]);
    }
    return lightness(sum / static_cast<double>(levels.size()));
}

TEST(DecodedLight, JpegAndPngOfTheSamePixelsGiveTheSameLightness)
{
    if (std::system("convert -version > /dev/null 2>&1") != 0) {
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    }
    // The example photo tiled to 2560x1600 keeps a real photo's detail in
    // every pixel; ImageMagick saves it as JPEG and decodes that to PNG.
    temp_dir dir;
    const std::string jpeg = (dir.path / "photo.jpg").string();
    const std::string png = (dir.path / "photo.png").string();
    ASSERT_EQ(std::system(("convert -size 2560x1600 tile:" + example("coffee.jpg").string() + " -quality 90 " + jpeg +
                           " && convert " + jpeg + " PNG24:" + png)
                              .c_str()),
              0);
    // Filled, the whole screen is picture; letterboxed, the white bars count too.
    for (const char* frame : {"fill", "letterbox"}) {
        SCOPED_TRACE(frame);
        double lightness_of[2] = {};
        int i = 0;
        for (const char* picture : {"photo.jpg", "photo.png"}) {
            run_result run = run_program(FIT_BINARY, dir.path, {"--calc", "--framing", frame, picture, "out.85s"});
            ASSERT_EQ(run.out, "out.85s written ok.\n") << run.err;
            lightness_of[i++] = mean_lightness(read_file(dir.path / "out.85s"));
        }
        EXPECT_NEAR(lightness_of[0], lightness_of[1], 0.25) << "JPEG " << lightness_of[0] << ", PNG " << lightness_of[1];
    }
}

}  // namespace
