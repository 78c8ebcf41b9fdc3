// Runs the built converter and preview in a temporary folder: the preview of a
// converted picture must show the picture's grays in place, and a damaged
// calculator file must be refused with its first fault.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "test_support.h"

namespace {

// The converter leaves this file in its working folder, and the preview reads it when no FILE is
// given, so the tests that run without arguments rely on this exact name.
const fs::path calc_name = "Velmora.85s";
// The name the preview derives from calc_name when OUT is absent: the .85s ending is dropped and
// -preview.bmp is added.
const fs::path preview_name = "Velmora-preview.bmp";
// Expected on stderr right after the message for a wrong argument. It carries its own newline, so
// callers add one only between the message and this line.
const std::string usage_line = "Usage: tonemill-preview [--scale N] [--display MODEL] [FILE [OUT]]\n";

// Runs the preview with dir as its working folder, so bare names in args and the default names
// resolve inside the test's temporary folder.
run_result run_preview(const fs::path& dir, const std::vector<std::string>& args)
{
    return run_program(PREVIEW_BINARY, dir, args);
}


// The gray that shows each level: 0 white, 7 black, even steps of 255 / 7,
// rounded to the nearest (the default display, even).
using gray_table = std::array<int, 8>;
// Indexed by level. Level 3, for example, is 255 - 3 * 255 / 7 = 145.7, which rounds to 146.
const gray_table level_gray = {255, 219, 182, 146, 109, 73, 36, 0};

// Upper-case and padded to four digits, as the preview prints a checksum: 0x1A becomes "0x001A".
// The text takes six characters and the terminating zero, which fits the eight bytes for any
// 16-bit value; snprintf would cut a longer one short.
std::string hex16(unsigned value)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}


// A preview an earlier run left, which a later one may replace.
bytes earlier_preview()
{
    // The preview program runs on the first call only, and later calls reuse the bytes held here.
    // They are read before temp_dir goes out of scope, so nothing depends on the folder
    // afterwards. At scale 1 the file is smaller than the default scale 4 preview, so the two
    // cannot be mistaken for each other.
    static const bytes earlier = [] {
        temp_dir dir;
        write_file(dir.path / "Velmora.85s", make_calc_file(pattern_levels()));
        run_preview(dir.path, {"--scale", "1"});
        return read_file(dir.path / "Velmora-preview.bmp");
    }();
    return earlier;
}

// A BMP read here from its layout, accepting only what the preview promises:
// 8 bits per pixel, the 40-byte information header, no compression, a gray
// colour table. grays holds the pixels row by row from the top.
struct gray_bmp {
    // In pixels, after scaling: a scale 4 preview is 512 x 256.
    int width = 0;
    int height = 0;
    // The pixel at row r, column c is grays[r * width + c]. It holds gray values already looked up
    // in the colour table, not indices, and stays empty when a header check fails.
    std::vector<int> grays;
};

// Little-endian, as BMP stores its numbers. The top byte is cast before the shift because an
// unsigned char is promoted to int, and a value of 128 or more shifted by 24 would not fit one.
// Reading through at() turns a file that is too short into an exception, which fails the test,
// instead of a read past the end.
std::uint32_t u32_at(const bytes& b, std::size_t at)
{
    return b.at(at) | b.at(at + 1) << 8 | b.at(at + 2) << 16 | static_cast<std::uint32_t>(b.at(at + 3)) << 24;
}

std::uint16_t u16_at(const bytes& b, std::size_t at)
{
    return static_cast<std::uint16_t>(b.at(at) | b.at(at + 1) << 8);
}

// Checks the headers first, then turns each pixel's index into its gray. The checks are EXPECTs
// because a function that returns a value cannot use ASSERT, so a caller has to look at HasFailure
// itself before it trusts the result.
gray_bmp read_gray_bmp(const fs::path& path)
{
    bytes b = read_file(path);
    gray_bmp bmp;
    EXPECT_EQ(b.at(0), 'B');
    EXPECT_EQ(b.at(1), 'M');
    EXPECT_EQ(u32_at(b, 2), b.size());        // file size
    EXPECT_EQ(u32_at(b, 14), 40u);            // information header size
    bmp.width = static_cast<int>(u32_at(b, 18));
    int height = static_cast<int>(u32_at(b, 22));
    // A negative height in a BMP means that the top row is stored first. The row flip below
    // assumes the bottom row comes first, so the sign is checked before use.
    EXPECT_GT(height, 0);                     // bottom row first
    bmp.height = height;
    EXPECT_EQ(u16_at(b, 26), 1u);             // colour planes
    EXPECT_EQ(u16_at(b, 28), 8u);             // bits per pixel
    EXPECT_EQ(u32_at(b, 30), 0u);             // no compression
    // Zero in this field stands for the full table of an 8-bit picture, 256 entries.
    std::uint32_t colours = u32_at(b, 46);
    if (colours == 0) {
        colours = 256;
    }
    std::uint32_t pixels = u32_at(b, 10);
    // The pixels must start after the 14-byte file header, the 40-byte information header and four
    // bytes for each colour. With 256 colours that is 54 + 1024 = 1078.
    EXPECT_GE(pixels, 54 + 4 * colours);
    // BMP rows are padded to a multiple of four bytes: a width of 5 takes 8. The preview's widths
    // are multiples of 128, so its rows need no padding.
    std::size_t stride = (static_cast<std::size_t>(bmp.width) + 3) / 4 * 4;
    EXPECT_EQ(b.size(), pixels + stride * bmp.height);
    // The offsets used below make sense only if the header held what was expected. HasFailure
    // covers the whole running test, so a failure from an earlier round of a loop also ends the
    // reading here.
    if (::testing::Test::HasFailure()) {
        return bmp;
    }
    for (int r = 0; r < bmp.height; ++r) {
        for (int c = 0; c < bmp.width; ++c) {
            // Row 0 of the result is the last row stored: in a picture 64 rows high, r = 0 reads
            // stored row 63.
            unsigned index = b.at(pixels + (bmp.height - 1 - r) * stride + c);
            EXPECT_LT(index, colours);
            // Each colour table entry is blue, green, red and a reserved byte. A gray has the
            // first three equal, so any one of them gives its value.
            std::size_t entry = 54 + 4 * index;
            EXPECT_TRUE(b.at(entry) == b.at(entry + 1) && b.at(entry) == b.at(entry + 2)) << "gray entry " << index;
            bmp.grays.push_back(b.at(entry));
        }
    }
    return bmp;
}

// Every pixel of the picture a scale x scale square of its level's gray.
void expect_preview(const fs::path& path, const std::vector<int>& levels, int scale,
                    const gray_table& grays = level_gray)
{
    gray_bmp bmp = read_gray_bmp(path);
    // An ASSERT here leaves this helper, not the test that called it. The size is asserted before
    // the loops because they index both vectors by it.
    ASSERT_FALSE(::testing::Test::HasFailure());
    ASSERT_EQ(bmp.width, 128 * scale);
    ASSERT_EQ(bmp.height, 64 * scale);
    // Both loops stop after five wrong pixels, so a shifted or mirrored picture does not flood the
    // log with thousands of lines.
    int wrong = 0;
    for (int r = 0; r < bmp.height && wrong < 5; ++r) {
        for (int c = 0; c < bmp.width && wrong < 5; ++c) {
            // Integer division maps a screen pixel back to its level. At scale 4, row 5 and column
            // 9 come from picture row 1 and column 2, which is levels[130].
            int expected = grays[levels[(r / scale) * 128 + c / scale]];
            if (bmp.grays[r * bmp.width + c] != expected) {
                ADD_FAILURE() << "row " << r << ", column " << c << ": gray " << bmp.grays[r * bmp.width + c]
                              << ", expected " << expected;
                ++wrong;
            }
        }
    }
}

// The checksum is taken from the bytes of the file that was previewed, so the line follows
// whatever the test or the converter stored there.
std::string passes_line(const std::string& name, const bytes& calc_file)
{
    return name + " passes, checksum " + hex16(stored_checksum(calc_file)) + ".\n";
}

TEST(PreviewRoundTrip, ConvertedPatternShowsItsGraysInPlace)
{
    // The same picture from three BMP writers; its quadrants, its "F" and its
    // alternating columns catch a row flip, a mirror and a nibble swap.
    for (const char* name : {"pattern-im-bmp3.bmp", "pattern-im-v5.bmp", "pattern-netpbm.bmp"}) {
        SCOPED_TRACE(name);
        temp_dir dir;
        ASSERT_EQ(run_tonemill(dir.path, {fixture(name).string()}).status, 0);
        const bytes calc_file = read_file(dir.path / calc_name);

        // Without arguments the preview takes the default names, a scale of 4 and the even
        // display, which the checks below count on.
        run_result run = run_preview(dir.path, {});
        EXPECT_EQ(run.out, passes_line("Velmora.85s", calc_file) + "Velmora-preview.bmp written ok.\n");
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.status, 0);
        expect_preview(dir.path / preview_name, pattern_levels(), 4);
        // The preview must only read the calculator file, so its bytes are compared with those
        // from before the run.
        EXPECT_EQ(read_file(dir.path / calc_name), calc_file);
    }
}

TEST(PreviewRoundTrip, EveryLevelAtEveryScale)
{
    // The example's eight bars of 16 columns, levels 7 (left) to 0 (right).
    std::vector<int> levels(8192);
    for (int i = 0; i < 8192; ++i) {
        // The bar is the column divided by 16: column 40 lies in bar 2, so its level is 7 - 2 = 5.
        levels[i] = 7 - (i % 128) / 16;
    }
    temp_dir dir;
    ASSERT_EQ(run_tonemill(dir.path, {example("graybars.bmp").string()}).status, 0);
    // The option is given before and after the file name, and with a space or an equals sign. OUT
    // comes last in each row, since the loop takes it from args.back().
    const std::vector<std::pair<std::vector<std::string>, int>> cases = {
        {{"--scale", "1", "Velmora.85s", "one.bmp"}, 1},
        {{"Velmora.85s", "--scale=3", "three.bmp"}, 3},
        {{"--scale", "16", "Velmora.85s", "sixteen.bmp"}, 16},
    };
    for (const auto& [args, scale] : cases) {
        SCOPED_TRACE(scale);
        run_result run = run_preview(dir.path, args);
        EXPECT_EQ(run.status, 0);
        const fs::path out = dir.path / args.back();
        EXPECT_EQ(run.out, passes_line("Velmora.85s", read_file(dir.path / calc_name)) + args.back() +
                               " written ok.\n");
        // 1078 bytes of headers and colour table, then one byte a pixel: at scale 3 that is 1078 +
        // 8192 * 9 = 74806. No padding enters the sum, because the row widths are multiples of
        // four.
        EXPECT_EQ(fs::file_size(out), 1078u + 8192u * scale * scale);
        expect_preview(out, levels, scale);
    }
}

TEST(PreviewRoundTrip, DisplayModelGivesTheGrays)
{
    std::vector<int> levels(8192);
    for (int i = 0; i < 8192; ++i) {
        levels[i] = 7 - (i % 128) / 16;
    }
    temp_dir dir;
    ASSERT_EQ(run_tonemill(dir.path, {example("graybars.bmp").string()}).status, 0);
    // linear: the sRGB code nearest to the light 1 - k/7 for level k.
    const std::vector<std::pair<std::vector<std::string>, gray_table>> cases = {
        {{"--display", "even"}, level_gray},
        {{"--display", "linear"}, {255, 238, 220, 199, 175, 146, 106, 0}},
        {{"--display=250,200,150,150,90,60,30,5"}, {250, 200, 150, 150, 90, 60, 30, 5}},
    };
    for (const auto& [args, grays] : cases) {
        SCOPED_TRACE(args.back());
        run_result run = run_preview(dir.path, args);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.status, 0);
        expect_preview(dir.path / preview_name, levels, 4, grays);
    }
}

TEST(PreviewRoundTrip, ImageMagickReadsTheSameGrays)
{
    // Another program may be called convert; only ImageMagick's will do.
    if (std::system("convert -version 2> /dev/null | grep -q ImageMagick") != 0) {
        GTEST_SKIP() << "no convert on the PATH whose -version names ImageMagick";
    }
    temp_dir dir;
    ASSERT_EQ(run_tonemill(dir.path, {fixture("pattern-netpbm.bmp").string()}).status, 0);
    ASSERT_EQ(run_preview(dir.path, {"--scale", "1"}).status, 0);
    // At scale 1 each level is one pixel, so the PGM can be compared with the levels one to one.
    // The option -compress none makes ImageMagick write the grays as text, and the folder is
    // quoted for the shell.
    std::string command = "cd '" + dir.path.string() +
                          "' && convert Velmora-preview.bmp -compress none pgm:preview.pgm";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::vector<int> expected;
    for (int level : pattern_levels()) {
        expected.push_back(level_gray[level]);
    }
    EXPECT_EQ(read_pgm_grays(dir.path / "preview.pgm"), expected);
}

// Low byte first, as the calculator file stores its lengths: 3092 is 0x0C14 and is written as 14
// 0C. The file must already reach past at + 1, since operator[] does not grow it.
void put_u16(bytes& file, std::size_t at, unsigned value)
{
    file[at] = static_cast<unsigned char>(value & 0xFF);
    file[at + 1] = static_cast<unsigned char>(value >> 8);
}

struct damage {
    std::string what;
    // Edits a fresh copy of the intact file in place, and may change its size.
    std::function<void(bytes&)> apply;
    std::string fault;  // the line after "Velmora.85s refused: ", without its newline
};

TEST(DamagedFile, EachIsRefusedWithItsFirstFault)
{
    const bytes intact = make_calc_file(pattern_levels());
    const std::string intact_sum = hex16(stored_checksum(intact));
    // These two copies get the same damage as the cases of the same kind below, so that the
    // checksum the preview should compute is known when the expected messages are built.
    bytes flipped = intact;
    flipped[74 + 500] ^= 0xFF;
    bytes last_bit = intact;
    // Offset 3145 is the last plane byte: the planes start at 74 and take 3072 bytes. A sum that
    // stopped one byte early would miss this change.
    last_bit[3145] ^= 0x01;

    std::vector<damage> cases = {
        {"empty", [](bytes& f) { f.clear(); }, "the file is empty, expected 3149 bytes"},
        {"header only", [](bytes& f) { f.resize(74); }, "size: expected 3149 bytes, found 74"},
        {"truncated by one", [](bytes& f) { f.pop_back(); }, "size: expected 3149 bytes, found 3148"},
        {"one byte too many", [](bytes& f) { f.push_back(0); }, "size: expected 3149 bytes, found 3150"},
        {"signature", [](bytes& f) { f[5] = '6'; },
         "signature at offset 0: expected \"**TI85**\", found \"**TI86**\""},
        {"byte after the signature", [](bytes& f) { f[10] = 0x01; },
         "bytes after the signature at offset 8: expected 1A 0C 00, found 1A 0C 01"},
        {"type", [](bytes& f) { f[59] = 0x0D; }, "type ID at offset 59: expected 0C (string), found 0D"},
        {"name", [](bytes& f) { f[61] = 'v'; }, "name at offset 61: expected \"Velmora\", found \"velmora\""},
        {"name with a zero", [](bytes& f) { f[67] = 0; },
         "name at offset 61: expected \"Velmora\", found \"Velmor\\x00\""},
        // A quote or a backslash is escaped too, so the quoted text ends at its quote.
        {"name with a quote", [](bytes& f) { f[61] = '"'; },
         "name at offset 61: expected \"Velmora\", found \"\\x22elmora\""},
        {"name with a backslash", [](bytes& f) { f[67] = '\\'; },
         "name at offset 61: expected \"Velmora\", found \"Velmor\\x5C\""},
        {"first content bytes", [](bytes& f) { f[73] = 0x7E; },
         "first content bytes at offset 72: expected 00 7F, found 00 7E"},
        {"last content byte", [](bytes& f) { f[3146] = 0x01; },
         "last content byte at offset 3146: expected 00, found 01"},
        {"flipped plane byte", [](bytes& f) { f[74 + 500] ^= 0xFF; },
         "checksum at offset 3147: stored " + intact_sum + ", computed " + hex16(data_section_sum(flipped))},
        {"last plane bit", [](bytes& f) { f[3145] ^= 0x01; },
         "checksum at offset 3147: stored " + intact_sum + ", computed " + hex16(data_section_sum(last_bit))},
        {"checksum high byte", [](bytes& f) { f[3148] ^= 0x80; },
         "checksum at offset 3147: stored " + hex16(stored_checksum(intact) ^ 0x8000) + ", computed " +
             intact_sum},
        {"name and a plane byte: the name comes first", [](bytes& f) { f[62] = 'E'; f[1500] ^= 0x10; },
         "name at offset 61: expected \"Velmora\", found \"VElmora\""},
    };
    // Each length field one above and one below its value.
    const struct {
        const char* name;
        std::size_t offset;
        // In bytes, 1 or 2; it decides whether the new value is written directly or through
        // put_u16.
        std::size_t size;
        unsigned value;
    } lengths[] = {
        {"data section length", 53, 2, 3092},   {"variable header length", 55, 2, 11},
        {"variable data length", 57, 2, 3077},  {"name length", 60, 1, 7},
        {"repeated variable data length", 68, 2, 3077}, {"string length", 70, 2, 3075},
    };
    // The lengths nest: 3075 covers the string's content, 3077 adds the two bytes of its own
    // length field, and 3092 = 2 + 11 + 2 + 3077 spans offsets 55 to 3146. Changing a field inside
    // that span also upsets the checksum, yet the message must name the field, so the checksum has
    // to be judged after the fields.
    for (const auto& length : lengths) {
        for (int step : {+1, -1}) {
            unsigned value = length.value + step;
            cases.push_back({std::string(length.name) + (step > 0 ? " + 1" : " - 1"),
                             [length, value](bytes& f) {
                                 // The length entry and the value are captured by copy, because
                                 // the lambda runs in the loop further down, when both loop
                                 // variables are gone.
                                 if (length.size == 1) {
                                     f[length.offset] = static_cast<unsigned char>(value);
                                 } else {
                                     put_u16(f, length.offset, value);
                                 }
                             },
                             std::string(length.name) + " at offset " + std::to_string(length.offset) +
                                 ": expected " + std::to_string(length.value) + ", found " + std::to_string(value)});
        }
    }

    for (const damage& d : cases) {
        SCOPED_TRACE(d.what);
        temp_dir dir;
        bytes file = intact;
        d.apply(file);
        write_file(dir.path / calc_name, file);
        run_result run = run_preview(dir.path, {});
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "Velmora.85s refused: " + d.fault + "\n");
        EXPECT_EQ(run.status, 1);
        // A refused file must leave no preview behind, and must itself stay byte for byte as it
        // was.
        EXPECT_FALSE(fs::exists(dir.path / preview_name));
        EXPECT_EQ(read_file(dir.path / calc_name), file);
    }
}

TEST(DamagedFile, EndlessInputIsCutShort)
{
    // A device that never ends is counted to 16 MiB (2^24 bytes), then refused.
    temp_dir dir;
    // OUT is named explicitly, so that a preview written by mistake would land in the temporary
    // folder and not beside the device.
    run_result run = run_preview(dir.path, {"/dev/zero", "zero.bmp"});
    EXPECT_EQ(run.err, "/dev/zero refused: size: expected 3149 bytes, found more than 16777216\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_FALSE(fs::exists(dir.path / "zero.bmp"));
}

TEST(DamagedFile, TheFileBuiltHereAndAnyCommentPass)
{
    // The comment is free text in a TI-85 file, outside the data section.
    bytes file = make_calc_file(pattern_levels());
    // The comment takes the 42 bytes from offset 11 to 52, between the signature bytes and the
    // data section length at 53. The stored checksum is left as it was and must still match.
    std::fill(file.begin() + 11, file.begin() + 53, '-');
    temp_dir dir;
    write_file(dir.path / calc_name, file);
    run_result run = run_preview(dir.path, {});
    EXPECT_EQ(run.out, passes_line("Velmora.85s", file) + "Velmora-preview.bmp written ok.\n");
    EXPECT_EQ(run.status, 0);
    expect_preview(dir.path / preview_name, pattern_levels(), 4);
}

TEST(DamagedFile, AnExistingPreviewIsLeftAlone)
{
    temp_dir dir;
    bytes file = make_calc_file(pattern_levels());
    file[59] = 0x11;
    write_file(dir.path / calc_name, make_calc_file(pattern_levels()));
    // This first run, on an intact file, makes the preview that the refused run must not touch.
    // The damaged file takes its place only afterwards.
    ASSERT_EQ(run_preview(dir.path, {}).status, 0);
    const bytes earlier = read_file(dir.path / preview_name);
    write_file(dir.path / calc_name, file);
    run_result run = run_preview(dir.path, {});
    EXPECT_EQ(run.err, "Velmora.85s refused: type ID at offset 59: expected 0C (string), found 11\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(read_file(dir.path / preview_name), earlier);
}

TEST(PreviewCommandLine, WrongArgumentsAreNamedWithTheUsage)
{
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--frobnicate"}, "Unknown option: --frobnicate"},
        {{"-s", "2"}, "Unknown option: -s"},
        {{"a.85s", "b.bmp", "c"}, "Too many names: c"},
        // Each option's own words are tested in-process (options_test).
        {{"--scale", "-3"}, "--scale needs a whole number from 1 to 16, found \"-3\""},
        {{"--display"}, "--display needs even, linear or 8 grays G0,...,G7"},
        // Control characters are shown as \xNN, so the message stays one line.
        {{"--odd\nname"}, "Unknown option: --odd\\x0Aname"},
        {{"--scale", "2\r"}, "--scale needs a whole number from 1 to 16, found \"2\\x0D\""},
    };
    for (const auto& [args, message] : cases) {
        SCOPED_TRACE(message);
        temp_dir dir;
        // A valid file is in place, so the arguments are the one reason left for a refusal, and
        // the absent preview shows that they are judged before any output is written.
        write_file(dir.path / calc_name, make_calc_file(pattern_levels()));
        run_result run = run_preview(dir.path, args);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, message + "\n" + usage_line);
        EXPECT_EQ(run.status, 1);
        EXPECT_FALSE(fs::exists(dir.path / preview_name));
    }
}

// --scale's value sets the preview's size (its values and refusals are
// tested in-process, options_test).
TEST(PreviewCommandLine, ScaleSetsThePreviewsSize)
{
    // "02" is read as the decimal number 2, so a leading zero is accepted.
    const std::vector<std::pair<std::string, std::size_t>> taken = {{"1", 1}, {"16", 16}, {"02", 2}};
    for (const auto& [text, scale] : taken) {
        SCOPED_TRACE(text);
        temp_dir dir;
        write_file(dir.path / calc_name, make_calc_file(pattern_levels()));
        run_result run = run_preview(dir.path, {"--scale", text});
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.status, 0);
        const gray_bmp preview = read_gray_bmp(dir.path / preview_name);
        EXPECT_EQ(preview.width, 128 * static_cast<int>(scale));
        EXPECT_EQ(preview.height, 64 * static_cast<int>(scale));
    }
}

TEST(PreviewCommandLine, NamesOfTheFileAndThePreview)
{
    // (file to create, arguments, preview expected)
    const std::vector<std::tuple<std::string, std::vector<std::string>, std::string>> cases = {
        {"Velmora.85s", {}, "Velmora-preview.bmp"},
        {"pic.85s", {"pic.85s"}, "pic-preview.bmp"},
        {"pic", {"pic"}, "pic-preview.bmp"},
        {"pic.85S", {"pic.85S"}, "pic-preview.bmp"},
        {"sub.d/pic.85s", {"sub.d/pic.85s"}, "sub.d/pic-preview.bmp"},
        {"pic.85s", {"pic.85s", "sub.d/out.bmp"}, "sub.d/out.bmp"},
        {"-odd.85s", {"--", "-odd.85s"}, "-odd-preview.bmp"},
    };
    for (const auto& [file, args, preview] : cases) {
        SCOPED_TRACE(file + " -> " + preview);
        temp_dir dir;
        fs::create_directory(dir.path / "sub.d");
        const bytes calc_file = make_calc_file(pattern_levels());
        write_file(dir.path / file, calc_file);
        run_result run = run_preview(dir.path, args);
        EXPECT_EQ(run.out, passes_line(file, calc_file) + preview + " written ok.\n");
        EXPECT_EQ(run.status, 0);
        EXPECT_TRUE(fs::exists(dir.path / preview));
    }
}

TEST(PreviewCommandLine, MissingOrUnreadableFile)
{
    // One folder serves all the cases, since no run here should write anything. It holds no
    // Velmora.85s, which the first case needs.
    temp_dir dir;
    fs::create_directory(dir.path / "folder.85s");
    // On Linux a folder can be opened for reading and fails only at the first read, hence the
    // different wording of the third message.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, "Unable to open file Velmora.85s: No such file or directory"},
        {{"missing.85s"}, "Unable to open file missing.85s: No such file or directory"},
        {{"folder.85s"}, "Unable to read file folder.85s: Is a directory"},
    };
    for (const auto& [args, message] : cases) {
        SCOPED_TRACE(message);
        run_result run = run_preview(dir.path, args);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, message + "\n");
        EXPECT_EQ(run.status, 1);
    }
    EXPECT_FALSE(fs::exists(dir.path / preview_name));
}

TEST(PreviewOutput, FailedWriteIsReportedWithItsReason)
{
    // What is left after each way a write can end is replace_file_test's;
    // here, a refusal before writing, a failed write and the file size limit
    // each give their reason in tonemill-preview's words after the line that
    // FILE passes, and an old preview stays whole with no temporary file left.
    // The shell limits files to 64 blocks of 1024 bytes, well under the
    // 132150-byte preview, and leaves SIGXFSZ at its default: the preview
    // must not be killed by it.
    const struct {
        const char* name;
        // Runs before the preview does and receives the full path of OUT.
        std::function<void(const fs::path&)> make;  // what stands at OUT
        // The program, then its arguments. In the shell's row, the word after the script becomes
        // $0, which is how the script learns the preview's path; exec then puts the preview in the
        // shell's place, so the status seen is the preview's own.
        std::vector<std::string> command;           // run in the folder
        std::string err;
    } rows[] = {
        {"folder as OUT", [](const fs::path& out) { fs::create_directory(out); }, {PREVIEW_BINARY},
         "Unable to write file Velmora-preview.bmp: Is a directory\n"},
        // A device is not a partial file, so the link to it stays.
        {"full device", [](const fs::path& out) { fs::create_symlink("/dev/full", out); }, {PREVIEW_BINARY},
         "Unable to write file Velmora-preview.bmp: No space left on device\n"},
        {"file size limit", [](const fs::path& out) { write_file(out, earlier_preview()); },
         {"/bin/sh", "-c", "trap - XFSZ; ulimit -f 64 && exec \"$0\"", PREVIEW_BINARY},
         "Unable to write file Velmora-preview.bmp: File too large\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        temp_dir dir;
        const bytes calc_file = make_calc_file(pattern_levels());
        write_file(dir.path / calc_name, calc_file);
        row.make(dir.path / preview_name);
        // symlink_status does not follow the link, so for the full device this records a link, and
        // the check after the run notices if a regular file replaced it.
        const auto before = fs::symlink_status(dir.path / preview_name).type();
        // is_regular_file does follow the link and finds a device there, so /dev/full is not read;
        // it would yield zeros without end.
        const bytes old = fs::is_regular_file(dir.path / preview_name) ? read_file(dir.path / preview_name) : bytes{};

        std::vector<std::string> args(row.command.begin() + 1, row.command.end());
        run_result run = run_program(row.command[0], dir.path, args);
        // The calculator file is judged before the write begins, so its line is printed even
        // though the write fails, but no "written ok" line follows.
        EXPECT_EQ(run.out, passes_line("Velmora.85s", calc_file));
        EXPECT_EQ(run.err, row.err);
        EXPECT_EQ(run.status, 1);
        // The exact list shows that no temporary file is left. The preview comes first because '-'
        // sorts before '.'.
        EXPECT_EQ(names_in(dir.path), (std::vector<std::string>{"Velmora-preview.bmp", "Velmora.85s"}));
        EXPECT_EQ(fs::symlink_status(dir.path / preview_name).type(), before);
        if (before == fs::file_type::regular) {
            EXPECT_EQ(read_file(dir.path / preview_name), old);
        }
        EXPECT_EQ(read_file(dir.path / calc_name), calc_file);
    }
}

TEST(PreviewOutput, LinkLeadsToThePreviewItNames)
{
    temp_dir dir;
    fs::create_directory(dir.path / "keep");
    const bytes calc_file = make_calc_file(pattern_levels());
    write_file(dir.path / calc_name, calc_file);
    write_file(dir.path / "keep" / "shown.bmp", earlier_preview());
    // The target is relative, so it resolves from the folder that holds the link.
    fs::create_symlink("keep/shown.bmp", dir.path / preview_name);
    run_result run = run_preview(dir.path, {"--scale", "1"});
    EXPECT_EQ(run.status, 0);
    // Replacing the file must go through to the link's target; renaming a new file over OUT itself
    // would turn the link into a regular file.
    EXPECT_TRUE(fs::is_symlink(dir.path / preview_name));
    expect_preview(dir.path / "keep" / "shown.bmp", pattern_levels(), 1);
    // No temporary file may stay in the target's folder either.
    EXPECT_EQ(names_in(dir.path / "keep"), std::vector<std::string>{"shown.bmp"});
}

}  // namespace
