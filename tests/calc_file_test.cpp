// Gray levels, plane bit layout, the fixed header and the checksum, checked
// against the TI-85 layout and the level table written out by hand.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "calc_file_write.h"
#include "level_map.h"
#include "test_support.h"

namespace {

// A palette whose entry i holds index i with the given intensity for every index.
std::vector<palette_entry> uniform_palette(unsigned char intensity)
{
    std::vector<palette_entry> table(16);
    for (unsigned i = 0; i < 16; ++i) {
        table[i] = {static_cast<unsigned char>(i), intensity};
    }
    return table;
}

TEST(GrayLevel, FollowsTheIntensityTable)
{
    // Intensity -> level, at both ends of each eighth of the range.
    const struct {
        int intensity;
        int level;
    } rows[] = {{0, 7},    {31, 7},   {32, 6},   {63, 6},   {64, 5},   {95, 5},
                {96, 4},   {127, 4},  {128, 3},  {159, 3},  {160, 2},  {191, 2},
                {192, 1},  {223, 1},  {224, 0},  {255, 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.intensity);
        // Give each index a different intensity so a wrong lookup shows.
        std::vector<palette_entry> table = uniform_palette(0);
        table[9].intensity = static_cast<unsigned char>(row.intensity);
        EXPECT_EQ(gray_level(table.data(), 9), row.level);
        EXPECT_EQ(gray_level(table.data(), 8), 7);
    }
}

TEST(MakeLevelMap, HighNibbleIsTheLeftPixel)
{
    // Index i has intensity 16 * i + 8, so its level is 7 - i / 2.
    std::vector<palette_entry> table(16);
    for (unsigned i = 0; i < 16; ++i) {
        table[i] = {static_cast<unsigned char>(i), static_cast<unsigned char>(16 * i + 8)};
    }
    unsigned char* packed = new unsigned char[4096]();
    packed[3 * 64 + 7] = 0x5A;   // row 3, columns 14 and 15
    packed[63 * 64 + 63] = 0xF1; // row 63, columns 126 and 127
    std::vector<unsigned char> levels(8192, 0xEE);
    make_level_map(packed, table.data(), levels.data());  // releases packed

    for (int r = 0; r < 64; ++r) {
        for (int c = 0; c < 128; ++c) {
            int expected = 7;  // index 0
            if (r == 3 && c == 14) expected = 7 - 5 / 2;
            if (r == 3 && c == 15) expected = 7 - 10 / 2;
            if (r == 63 && c == 126) expected = 7 - 15 / 2;
            if (r == 63 && c == 127) expected = 7 - 1 / 2;
            ASSERT_EQ(levels[r * 128 + c], expected) << "row " << r << " column " << c;
        }
    }
}

TEST(PlaneByte, PixelPositionsAndBits)
{
    // One pixel of level 7 at a time: which byte of each plane carries it, and in which bit.
    const struct {
        int row, column;
        std::size_t byte;
        unsigned char bit;
    } rows[] = {
        {0, 0, 0, 0x80},   {0, 7, 0, 0x01},    {0, 8, 1, 0x80},      {0, 127, 15, 0x01},
        {1, 0, 16, 0x80},  {31, 64, 504, 0x80}, {63, 127, 1023, 0x01},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "row " << row.row << " column " << row.column);
        std::vector<unsigned char> levels(8192, 0);
        levels[row.row * 128 + row.column] = 7;
        for (unsigned char mask : {4, 2, 1}) {
            for (std::size_t i = 0; i < 1024; ++i) {
                ASSERT_EQ(plane_byte(levels.data(), mask, i), i == row.byte ? row.bit : 0) << "byte " << i;
            }
        }
    }
}

TEST(PlaneByte, EachPlaneHoldsOneLevelBit)
{
    // Top row starts 7, 0, 0, 0, 0, 0, 0, 1.
    std::vector<unsigned char> levels(8192, 0);
    levels[0] = 7;
    levels[7] = 1;
    EXPECT_EQ(plane_byte(levels.data(), 4, 0), 0x80);
    EXPECT_EQ(plane_byte(levels.data(), 2, 0), 0x80);
    EXPECT_EQ(plane_byte(levels.data(), 1, 0), 0x81);
}

TEST(Checksum, WrapsModulo65536)
{
    const unsigned char one[] = {0x01};
    const unsigned char two[] = {0xFF, 0x02};
    EXPECT_EQ(add_to_checksum(0xFFFF, one, 1), 0x0000);
    EXPECT_EQ(add_to_checksum(0xFF00, two, 2), 0x0001);
    EXPECT_EQ(add_to_checksum(0x1234, one, 0), 0x1234);
}

TEST(HeaderTemplate, MatchesTheTi85Layout)
{
    bytes expected = expected_calc_header();
    ASSERT_EQ(expected.size(), ti85::header_template.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(ti85::header_template[i], expected[i]) << "offset " << i;
    }
}

// write_calc_file writes into the current folder, so each case runs in a temporary one.
struct WriteCalcFile : testing::Test {
    void SetUp() override
    {
        previous = fs::current_path();
        fs::current_path(dir.path);
    }
    void TearDown() override { fs::current_path(previous); }

    bytes write_levels(unsigned char level)
    {
        unsigned char* levels = new unsigned char[8192];
        std::memset(levels, level, 8192);
        write_calc_file(ti85::header_template.data(), levels);  // releases levels
        return read_file(dir.path / "Velmora.85s");
    }

    // Sum of the header's data-section bytes, offsets 55 to 73.
    static unsigned header_seed()
    {
        bytes header = expected_calc_header();
        unsigned sum = 0;
        for (std::size_t i = 55; i < 74; ++i) {
            sum += header[i];
        }
        return sum;
    }

    temp_dir dir;
    fs::path previous;
};

TEST_F(WriteCalcFile, AllWhiteGivesEmptyPlanesAndTheSeedAsChecksum)
{
    bytes file = write_levels(0);
    ASSERT_EQ(file.size(), 3149u);
    EXPECT_EQ(bytes(file.begin(), file.begin() + 74), expected_calc_header());
    for (std::size_t i = 74; i < 3147; ++i) {
        ASSERT_EQ(file[i], 0x00) << "offset " << i;
    }
    EXPECT_EQ(stored_checksum(file), header_seed());
}

TEST_F(WriteCalcFile, AllBlackGivesFullPlanesAndAWrappedChecksum)
{
    bytes file = write_levels(7);
    ASSERT_EQ(file.size(), 3149u);
    for (std::size_t i = 74; i < 3146; ++i) {
        ASSERT_EQ(file[i], 0xFF) << "offset " << i;
    }
    EXPECT_EQ(file[3146], 0x00);
    EXPECT_EQ(stored_checksum(file), (header_seed() + 3072 * 255) % 65536);
    EXPECT_EQ(stored_checksum(file), data_section_sum(file));
}

TEST_F(WriteCalcFile, PlanesComeInBitOrderTwoOneZero)
{
    // Level 4 sets only bit 2, level 1 only bit 0.
    bytes four = write_levels(4);
    bytes one = write_levels(1);
    const struct {
        const bytes* file;
        unsigned char first, second, third;
    } rows[] = {{&four, 0xFF, 0x00, 0x00}, {&one, 0x00, 0x00, 0xFF}};
    for (const auto& row : rows) {
        EXPECT_EQ((*row.file)[74], row.first);
        EXPECT_EQ((*row.file)[1097], row.first);
        EXPECT_EQ((*row.file)[1098], row.second);
        EXPECT_EQ((*row.file)[2121], row.second);
        EXPECT_EQ((*row.file)[2122], row.third);
        EXPECT_EQ((*row.file)[3145], row.third);
        EXPECT_EQ(stored_checksum(*row.file), data_section_sum(*row.file));
    }
}

}  // namespace
