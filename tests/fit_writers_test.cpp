// The in-memory writers of tonemill-fit and the page, on levels known by
// construction (the test pattern): the BMP as the real tonemill and
// ImageMagick read it, and the calculator file against tonemill's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "calc_file.h"
#include "level_bmp.h"
#include "test_support.h"

namespace {

// The copy takes its length from the vector and checks nothing, so pattern_levels() must not give
// more entries than level_screen holds.
level_screen pattern_level_map()
{
    const std::vector<int> levels = pattern_levels();
    level_screen screen{};
    std::copy(levels.begin(), levels.end(), screen.begin());
    return screen;
}

bytes level_bmp_of(const level_screen& level_map)
{
    // Sized beforehand because make_level_bmp gets only a pointer, with no length to check
    // against.
    bytes bmp(level_bmp::file_size);
    make_level_bmp(level_map, bmp.data());
    return bmp;
}

TEST(LevelBmp, TonemillReadsTheLevelsWithNoQuestion)
{
    const level_screen level_map = pattern_level_map();
    temp_dir dir;
    write_file(dir.path / "pattern.bmp", level_bmp_of(level_map));
    EXPECT_EQ(fs::file_size(dir.path / "pattern.bmp"), 4214u);

    // Standard input is /dev/null: a question would stop the run.
    run_result run = run_tonemill(dir.path, {"pattern.bmp"});
    // Asserted, not expected: after a failed run there may be no Velmora.85s to decode.
    ASSERT_EQ(run.out, banner + success);
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(decode_levels(read_file(dir.path / "Velmora.85s")), pattern_levels());
}

TEST(LevelBmp, ImageMagickSeesEachLevelsEvenGray)
{
    if (std::system("convert -version > /dev/null 2>&1") != 0) {
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    }
    // Level n is 255 * (7 - n) / 7, rounded: level 1 gives 218.57, so 219, and level 4 gives
    // 109.29, so 109.
    const int even_gray[8] = {255, 219, 182, 146, 109, 73, 36, 0};
    temp_dir dir;
    write_file(dir.path / "pattern.bmp", level_bmp_of(pattern_level_map()));
    // The gray: output has no header, just one byte per pixel in row order at this depth, so byte
    // i can be compared directly with level i.
    std::string command = "cd '" + dir.path.string() + "' && convert pattern.bmp -depth 8 gray:pattern.gray";
    ASSERT_EQ(std::system(command.c_str()), 0);

    bytes grays = read_file(dir.path / "pattern.gray");
    std::vector<int> levels = pattern_levels();
    ASSERT_EQ(grays.size(), levels.size());
    for (std::size_t i = 0; i < levels.size(); ++i) {
        ASSERT_EQ(grays[i], even_gray[levels[i]]) << "row " << i / 128 << ", column " << i % 128;
    }
}

TEST(CalcFileImage, IsTheFileTonemillWrites)
{
    const level_screen level_map = pattern_level_map();
    bytes image(ti85::calc_file_size);
    make_calc_file_image(ti85::header_template.data(), level_map.data(), image.data());

    // Header, levels and checksum are checked separately first, so a failure shows which part is
    // wrong; the comparison with tonemill's file at the end covers every byte.
    EXPECT_EQ(bytes(image.begin(), image.begin() + 74), expected_calc_header());
    EXPECT_EQ(decode_levels(image), pattern_levels());
    EXPECT_EQ(stored_checksum(image), data_section_sum(image));

    temp_dir dir;
    write_file(dir.path / "pattern.bmp", level_bmp_of(level_map));
    ASSERT_EQ(run_tonemill(dir.path, {"pattern.bmp"}).status, 0);
    EXPECT_EQ(image, read_file(dir.path / "Velmora.85s"));
}

}  // namespace
