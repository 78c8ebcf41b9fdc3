// The BMP decoder: the same picture saved by real BMP writers, decoded and
// compared with the picture's construction and with what ImageMagick decodes
// from each file; small BMPs put together here field by field for the kinds
// no writer at hand makes; and a table of malformed files that must be
// refused, each with its reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "bmp_decode.h"
#include "test_support.h"

namespace {

constexpr std::uint64_t no_limit = 100'000'000;

// ---------------------------------------------------------------------------
// The fixture picture, as fixtures/bmp/make_bmp_pattern.py builds it: 21x11,
// quadrants split at column 10 and row 5, a mark shaped like an "F" in the
// top-left quadrant and three distinct corners, so a flip, a mirror or a
// shifted row shows.
constexpr int pattern_width = 21, pattern_height = 11;

enum class region { top_left, top_right, bottom_left, bottom_right, mark, corner_tr, corner_bl, corner_br };

region region_at(int x, int y)
{
    const bool mark = (x == 1 && y < 5) || (y == 0 && x >= 1 && x <= 4) || (y == 2 && x >= 1 && x <= 3);
    if (mark) return region::mark;
    if (x == pattern_width - 1 && y == 0) return region::corner_tr;
    if (x == 0 && y == pattern_height - 1) return region::corner_bl;
    if (x == pattern_width - 1 && y == pattern_height - 1) return region::corner_br;
    const int q = (x >= 10 ? 1 : 0) + (y >= 5 ? 2 : 0);
    return static_cast<region>(q);
}

struct rgba {
    int r, g, b, a;
};

enum class picture { colour, gray, bilevel, alpha };

rgba constructed(picture kind, int x, int y)
{
    const region at = region_at(x, y);
    const int quadrant = (x >= 10 ? 1 : 0) + (y >= 5 ? 2 : 0);
    if (kind == picture::gray) {
        static const int grays[] = {51, 102, 153, 204, 255, 0, 119, 17};
        const int g = grays[static_cast<int>(at)];
        return {g, g, g, 255};
    }
    if (kind == picture::bilevel) {
        static const bool black[] = {false, true, true, false, true, false, false, true};
        const int v = black[static_cast<int>(at)] ? 0 : 255;
        return {v, v, v, 255};
    }
    static const rgba colours[] = {{255, 0, 0, 255},   {0, 255, 0, 255},   {0, 0, 255, 255}, {255, 255, 0, 255},
                                   {255, 255, 255, 255}, {0, 255, 255, 255}, {255, 0, 255, 255}, {0, 0, 0, 255}};
    rgba c = colours[static_cast<int>(at)];
    if (kind == picture::alpha) {
        static const int alphas[] = {255, 255, 0, 204};
        c.a = alphas[quadrant];
    }
    return c;
}

// An 8-bit value stored by the writer in a channel of the given bits (the
// nearest value; ImageMagick stores a 1-bit alpha of 1 for opaque pixels
// only), widened back to 8 by repeating its bits, as the decoder must give it.
int through_bits(int value, int bits)
{
    if (bits >= 8) return value;
    if (bits == 1) return value == 255 ? 255 : 0;
    const int max = (1 << bits) - 1;
    const int stored = (value * max + 127) / 255;
    int widened = 0;
    for (int filled = 0; filled < 8; filled += bits) widened = widened << bits | stored;
    const int filled = (8 + bits - 1) / bits * bits;
    return widened >> (filled - 8);
}

struct fixture_case {
    const char* file;
    picture kind;
    int bits[4];       // bits each channel is stored in: red, green, blue, alpha
    bool has_alpha;    // false: the decoder gives opaque pixels, whatever the file holds
    bool im_decodes;   // a NAME.rgba from ImageMagick stands beside it
};

const fixture_case fixture_cases[] = {
    {"im-core-24.bmp", picture::colour, {8, 8, 8, 8}, false, true},
    {"im-bmp3-24.bmp", picture::colour, {8, 8, 8, 8}, false, true},
    {"im-v5-24.bmp", picture::colour, {8, 8, 8, 8}, false, true},
    {"im-bmp3-4.bmp", picture::colour, {8, 8, 8, 8}, false, true},
    {"im-bmp3-rle8.bmp", picture::colour, {8, 8, 8, 8}, false, true},
    {"im-bmp3-gray-rle8.bmp", picture::gray, {8, 8, 8, 8}, false, true},
    {"im-bmp3-gray-4.bmp", picture::gray, {8, 8, 8, 8}, false, true},
    {"im-bmp3-1.bmp", picture::bilevel, {8, 8, 8, 8}, false, true},
    {"im-v4-1.bmp", picture::bilevel, {8, 8, 8, 8}, false, true},
    {"im-v5-rgb565.bmp", picture::colour, {5, 6, 5, 8}, false, true},
    {"im-v5-argb1555.bmp", picture::alpha, {5, 5, 5, 1}, true, false},
    {"im-v5-argb4444.bmp", picture::alpha, {4, 4, 4, 4}, true, false},
    {"im-v5-argb8888.bmp", picture::alpha, {8, 8, 8, 8}, true, true},
    // 32 bits without bit fields: the fourth byte holds alpha, which the decoder ignores.
    {"im-bmp3-32.bmp", picture::alpha, {8, 8, 8, 8}, false, true},
    {"netpbm-1.bmp", picture::bilevel, {8, 8, 8, 8}, false, true},
    {"netpbm-gray-4.bmp", picture::gray, {8, 8, 8, 8}, false, true},
    {"netpbm-8.bmp", picture::colour, {8, 8, 8, 8}, false, true},
    {"netpbm-24.bmp", picture::colour, {8, 8, 8, 8}, false, true},
    {"netpbm-core-4.bmp", picture::colour, {8, 8, 8, 8}, false, true},
    {"netpbm-core-gray-8.bmp", picture::gray, {8, 8, 8, 8}, false, true},
};

bytes bmp_fixture(const std::string& name)
{
    return read_file(fixture("bmp/" + name));
}

// The decoder reads from a buffer of exactly the file's size, so a read past
// its end is a sanitizer report in the sanitizer build.
std::string decode(const bytes& file, decoded_bmp& out, std::uint64_t max_pixels = no_limit)
{
    const bytes exact(file.begin(), file.end());
    return decode_bmp(exact.data(), exact.size(), max_pixels, out);
}

TEST(BmpDecode, RealWritersGiveThePictureTheyWereGiven)
{
    for (const fixture_case& c : fixture_cases) {
        SCOPED_TRACE(c.file);
        decoded_bmp out;
        ASSERT_EQ(decode(bmp_fixture(c.file), out), "");
        ASSERT_EQ(out.width, static_cast<std::size_t>(pattern_width));
        ASSERT_EQ(out.height, static_cast<std::size_t>(pattern_height));
        ASSERT_EQ(out.rgba.size(), out.width * out.height * 4);

        const std::string im_name = std::string(c.file).replace(std::string(c.file).size() - 3, 3, "rgba");
        const bytes im = c.im_decodes ? bmp_fixture(im_name) : bytes();
        if (c.im_decodes) {
            ASSERT_EQ(im.size(), out.rgba.size());
        }
        int wrong = 0;
        for (int y = 0; y < pattern_height; ++y) {
            for (int x = 0; x < pattern_width; ++x) {
                const rgba e = constructed(c.kind, x, y);
                const int expected[4] = {through_bits(e.r, c.bits[0]), through_bits(e.g, c.bits[1]),
                                         through_bits(e.b, c.bits[2]), c.has_alpha ? through_bits(e.a, c.bits[3]) : 255};
                const std::size_t at = (static_cast<std::size_t>(y) * pattern_width + x) * 4;
                for (int k = 0; k < 4; ++k) {
                    const int got = out.rgba[at + k];
                    // ImageMagick shows the fourth byte of a 32-bit file without bit fields as alpha.
                    const bool im_compares = c.im_decodes && (k < 3 || c.has_alpha);
                    if ((got != expected[k] || (im_compares && got != im[at + k])) && ++wrong <= 5) {
                        ADD_FAILURE() << "pixel (" << x << ", " << y << ") channel " << k << ": decoded " << got
                                      << ", constructed " << expected[k]
                                      << (im_compares ? ", ImageMagick " + std::to_string(im[at + k]) : "");
                    }
                }
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

using file_bytes = bytes;  // within a bmp_bytes, bytes names its member

// A file read through a window of a few bytes, as a file on disk is read
// a window at a time; fails every read from fail_from on, as a disk can.
class windowed_file final : public bmp_windowed_bytes {
public:
    windowed_file(const file_bytes& file, std::size_t window, std::uint64_t fail_from = UINT64_MAX)
        : bmp_windowed_bytes(file.size(), window), file_(file), fail_from_(fail_from) {}
    int reads = 0;

private:
    bool read_at(std::uint64_t offset, std::size_t count, unsigned char* out, std::string& reason) override
    {
        ++reads;
        EXPECT_LE(offset + count, file_.size());
        if (offset + count > fail_from_) {
            reason = "input/output error";
            return false;
        }
        std::copy_n(file_.begin() + static_cast<std::ptrdiff_t>(offset), count, out);
        return true;
    }
    const file_bytes& file_;
    std::uint64_t fail_from_;
};

struct collected_rows final : bmp_rows {
    std::size_t width = 0, height = 0, rows = 0;
    std::vector<unsigned char> rgba;
    void begin(std::size_t w, std::size_t h) override
    {
        width = w;
        height = h;
    }
    void add_row(const unsigned char* row) override
    {
        ++rows;
        rgba.insert(rgba.end(), row, row + width * 4);
    }
};

TEST(BmpDecode, AFileReadAWindowAtATimeGivesTheSameRows)
{
    // Windows smaller than a row, than the headers, and larger than the file:
    // bottom-up rows are read backwards, RLE data forwards.
    for (const std::size_t window : {std::size_t{1}, std::size_t{5}, std::size_t{64}, bmp_windowed_bytes::default_window}) {
        for (const fixture_case& c : fixture_cases) {
            SCOPED_TRACE(std::string(c.file) + ", window " + std::to_string(window));
            const bytes file = bmp_fixture(c.file);
            decoded_bmp whole;
            ASSERT_EQ(decode(file, whole), "");
            windowed_file windowed(file, window);
            collected_rows rows;
            ASSERT_EQ(decode_bmp(windowed, no_limit, rows), "");
            EXPECT_EQ(rows.width, whole.width);
            EXPECT_EQ(rows.rows, whole.height);
            EXPECT_EQ(rows.rgba, whole.rgba);
            if (window >= file.size()) {
                EXPECT_EQ(windowed.reads, 1);
            }
        }
    }
}

TEST(BmpDecode, AReadErrorIsTheReason)
{
    // In the headers, and in the pixels of an uncompressed and an RLE file.
    const struct {
        const char* file;
        std::uint64_t fail_from;
    } cases[] = {{"im-bmp3-24.bmp", 20}, {"im-bmp3-24.bmp", 200}, {"im-bmp3-rle8.bmp", 1100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " failing from byte " + std::to_string(c.fail_from));
        const bytes file = bmp_fixture(c.file);
        ASSERT_LT(c.fail_from, file.size());
        windowed_file windowed(file, 16, c.fail_from);
        collected_rows rows;
        EXPECT_EQ(decode_bmp(windowed, no_limit, rows), "input/output error");
    }
}

TEST(BmpDecode, LooksLikeBmpChecksTheSignature)
{
    const unsigned char bm[] = {'B', 'M'}, ba[] = {'B', 'A'};
    EXPECT_TRUE(looks_like_bmp(bm, 2));
    EXPECT_FALSE(looks_like_bmp(bm, 1));
    EXPECT_FALSE(looks_like_bmp(ba, 2));
    EXPECT_FALSE(looks_like_bmp(nullptr, 0));
}

// Every BMP that a real writer made (the converter's fixtures and the
// decoder's) is taken for a BMP by its first 64 bytes; "BM" and text, or a
// header field no BMP has, is not.
TEST(BmpDecode, LooksLikeBmpFileChecksTheFixedFields)
{
    std::size_t seen = 0;
    for (const fs::path& folder : {fixture("bmp"), fixture("")}) {
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (entry.path().extension() != ".bmp") {
                continue;
            }
            SCOPED_TRACE(entry.path().string());
            const bytes file = read_file(entry.path());
            EXPECT_TRUE(looks_like_bmp_file(file.data(), std::min<std::size_t>(file.size(), 64)));
            ++seen;
        }
    }
    EXPECT_GT(seen, 20u);
    const std::string text = "BMP: a file header of 14 bytes, then the information header";
    const auto* t = reinterpret_cast<const unsigned char*>(text.data());
    EXPECT_FALSE(looks_like_bmp_file(t, text.size()));
    // The OS/2 core header of 12 bytes: 1x1, one plane, 24 bits.
    const unsigned char core[] = {'B', 'M', 29, 0, 0, 0, 0, 0, 0, 0, 26, 0, 0, 0, 12, 0, 0, 0, 1, 0, 1, 0, 1, 0, 24, 0};
    EXPECT_TRUE(looks_like_bmp_file(core, sizeof core));
    EXPECT_FALSE(looks_like_bmp_file(core, sizeof core - 1));
    unsigned char two_planes[sizeof core];
    std::copy(std::begin(core), std::end(core), two_planes);
    two_planes[22] = 2;
    EXPECT_FALSE(looks_like_bmp_file(two_planes, sizeof two_planes));
}

// Every prefix of a file is refused with a reason, and nothing is left
// in the output.
void expect_every_prefix_refused(const bytes& file)
{
    for (std::size_t length = 0; length < file.size(); ++length) {
        decoded_bmp out;
        out.width = 1;
        const std::string reason = decode(bytes(file.begin(), file.begin() + length), out);
        if (reason.empty() || out.width != 0 || out.height != 0 || !out.rgba.empty()) {
            ADD_FAILURE() << "the first " << length << " bytes gave \"" << reason << "\"";
            break;
        }
    }
}

TEST(BmpDecode, EveryTruncationOfARealWritersFileIsRefused)
{
    for (const fixture_case& c : fixture_cases) {
        SCOPED_TRACE(c.file);
        expect_every_prefix_refused(bmp_fixture(c.file));
    }
}

// ---------------------------------------------------------------------------
// BMPs put together field by field.
void put16(bytes& b, std::uint32_t v)
{
    b.push_back(static_cast<unsigned char>(v));
    b.push_back(static_cast<unsigned char>(v >> 8));
}

void put32(bytes& b, std::uint32_t v)
{
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

struct bmp_fields {
    std::uint32_t header_size = 40;
    std::int32_t width = 2;
    std::int32_t height = 2;
    std::uint16_t planes = 1;
    std::uint16_t bits = 24;
    std::uint32_t compression = 0;
    std::uint32_t colours_used = 0;
    std::vector<std::uint32_t> masks;  // in the header as far as it has room, then after it
    bytes colour_table;                // blue, green, red, reserved per entry
    bytes pixels;
    std::int64_t pixel_offset = -1;  // -1: where the pixels are put
};

bytes build(const bmp_fields& f)
{
    // Masks the header has no room for follow it.
    const std::size_t headers = std::max<std::size_t>(14 + f.header_size, 14 + 40 + 4 * f.masks.size());
    const std::size_t offset = headers + f.colour_table.size();
    bytes b;
    // File header
    b.push_back('B');
    b.push_back('M');
    put32(b, static_cast<std::uint32_t>(offset + f.pixels.size()));  // file size
    put32(b, 0);                                                      // reserved
    put32(b, static_cast<std::uint32_t>(f.pixel_offset < 0 ? offset : f.pixel_offset));
    // Information header
    put32(b, f.header_size);
    put32(b, static_cast<std::uint32_t>(f.width));
    put32(b, static_cast<std::uint32_t>(f.height));
    put16(b, f.planes);
    put16(b, f.bits);
    put32(b, f.compression);
    put32(b, static_cast<std::uint32_t>(f.pixels.size()));  // pixel array size
    put32(b, 2835);                                        // horizontal resolution
    put32(b, 2835);                                        // vertical resolution
    put32(b, f.colours_used);
    put32(b, 0);  // important colours
    // Masks, in the rest of a longer header and after it
    for (std::uint32_t m : f.masks) put32(b, m);
    b.resize(headers, 0);
    b.insert(b.end(), f.colour_table.begin(), f.colour_table.end());
    b.insert(b.end(), f.pixels.begin(), f.pixels.end());
    return b;
}

// A colour table of black, white, red, blue.
const bytes four_colours = {0, 0, 0, 0, 255, 255, 255, 0, 0, 0, 255, 0, 255, 0, 0, 0};

constexpr rgba black{0, 0, 0, 255}, white{255, 255, 255, 255}, red{255, 0, 0, 255}, green{0, 255, 0, 255},
    blue{0, 0, 255, 255}, clear{0, 0, 0, 0};

bytes pixels_of(const std::vector<rgba>& p)
{
    bytes b;
    for (const rgba& c : p) {
        b.insert(b.end(), {static_cast<unsigned char>(c.r), static_cast<unsigned char>(c.g),
                           static_cast<unsigned char>(c.b), static_cast<unsigned char>(c.a)});
    }
    return b;
}

struct built_case {
    const char* name;
    bmp_fields fields;
    std::vector<rgba> expected;  // rows from the top
};

std::vector<built_case> built_cases()
{
    return {
        {"24 bits, rows from the top",
         {40, 2, -2, 1, 24, 0, 0, {}, {},
          {0, 0, 255, 0, 255, 0, 0, 0,  /* top: red, green, padding */
           255, 0, 0, 255, 255, 255, 0, 0}},
         {red, green, blue, white}},
        {"16 bits without masks: 5-5-5",
         {40, 2, 1, 1, 16, 0, 0, {}, {}, {0x00, 0x7C, 0x1F, 0x00 /* red, blue */}},
         {red, blue}},
        {"32 bits without masks: blue, green, red, and an unused byte",
         {40, 2, 1, 1, 32, 0, 0, {}, {}, {0, 0, 255, 0, 255, 0, 0, 7}},
         {red, blue}},
        {"40-byte header, bit fields after it: 16-bit 5-6-5, rows from the top",
         {40, 1, -2, 1, 16, 3, 0, {0xF800, 0x07E0, 0x001F}, {}, {0xE0, 0x07, 0, 0 /* green */, 0x1F, 0, 0, 0}},
         {green, blue}},
        {"40-byte header, alpha bit fields after it",
         {40, 2, 1, 1, 32, 6, 0, {0xFF000000, 0x00FF0000, 0x0000FF00, 0x000000FF}, {},
          {0xFF, 0, 0, 0xFF /* red, opaque */, 0x80, 0xFF, 0xFF, 0xFF /* white, alpha 0x80 */}},
         {red, {255, 255, 255, 0x80}}},
        {"52-byte (version 2) header: masks in it, no alpha",
         {52, 2, 1, 1, 16, 3, 0, {0x000F, 0x00F0, 0x0F00}, {}, {0x0F, 0x00, 0x00, 0x0F}},
         {red, blue}},
        {"52-byte header with alpha bit fields: the alpha mask follows it",
         {52, 2, 1, 1, 16, 6, 0, {0x7C00, 0x03E0, 0x001F, 0x8000}, {}, {0xE0, 0x83, 0xE0, 0x03}},
         {{0, 255, 0, 255}, {0, 255, 0, 0}}},
        {"56-byte (version 3) header: 1-bit alpha in 16 bits",
         {56, 2, 1, 1, 16, 3, 0, {0x7C00, 0x03E0, 0x001F, 0x8000}, {}, {0xE0, 0x83, 0xE0, 0x03}},
         {{0, 255, 0, 255}, {0, 255, 0, 0}}},
        {"a mask wider than 8 bits keeps its top 8",
         {56, 1, 1, 1, 32, 3, 0, {0xFFC00000, 0x003FF000, 0x00000FFC, 0}, {}, {0xFC, 0x0F, 0x00, 0x80}},
         {{0x80, 0x00, 0xFF, 255}}},
        {"2 bits per pixel",
         {40, 5, 1, 1, 2, 0, 4, {}, four_colours, {0x1B, 0x40, 0, 0 /* 0 1 2 3 | 1 */}},
         {black, white, red, blue, white}},
        {"a short colour table: indices past it are opaque black",
         {40, 4, 1, 1, 8, 0, 2, {}, {0, 0, 255, 0, 255, 0, 0, 0}, {0, 1, 2, 255}},
         {red, blue, black, black}},
        {"a table that would run into the pixels ends where they start",
         {40, 2, 1, 1, 1, 0, 0, {}, {0, 0, 255, 0 /* 1 entry; the pixels follow */}, {0x40, 0, 0, 0}},
         {red, black}},
        // RLE4, 6x3, rows from the bottom:
        //   04 12        4 pixels 1 2 1 2; 00 00 end of row (pixels 4 and 5 skipped)
        //   00 03 31 20  3 indices 3 1 2, padded to 2 bytes; 00 02 01 01 move 1 right, 1 up
        //   02 33        2 pixels of 3 at columns 4 and 5; 00 01 end of picture
        {"RLE4: runs, indices, a move, early ends of row and picture",
         {40, 6, 3, 1, 4, 2, 4, {}, four_colours,
          {0x04, 0x12, 0x00, 0x00, 0x00, 0x03, 0x31, 0x20, 0x00, 0x02, 0x01, 0x01, 0x02, 0x33, 0x00, 0x01}},
         {clear, clear, clear, clear, blue, blue,     // top row
          blue, white, red, clear, clear, clear,      //
          white, red, white, red, clear, clear}},     // bottom row
        // RLE8, 5x2: 00 03 01 02 03 00 (3 indices, padded); 02 00; then the top
        // row: 00 02 01 00 move 1 right; 01 01; 00 01 end of picture
        {"RLE8: indices padded to an even count, a move along the row",
         {40, 5, 2, 1, 8, 1, 4, {}, four_colours,
          {0x00, 0x03, 0x01, 0x02, 0x03, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x02, 0x01, 0x00, 0x01, 0x01,
           0x00, 0x01}},
         {clear, white, clear, clear, clear, white, red, blue, black, black}},
        // RLE8, 3x2: 05 01 (5 pixels, 2 past the row); 00 00; 00 04 02 03 01 00
        // (4 indices, 1 past the row); 00 01
        {"RLE8: pixels past the end of a row are dropped",
         {40, 3, 2, 1, 8, 1, 4, {}, four_colours,
          {0x05, 0x01, 0x00, 0x00, 0x00, 0x04, 0x02, 0x03, 0x01, 0x00, 0x00, 0x01}},
         {red, blue, white, white, white, white}},
    };
}

TEST(BmpDecode, KindsNoWriterAtHandMakes)
{
    for (const built_case& c : built_cases()) {
        SCOPED_TRACE(c.name);
        decoded_bmp out;
        ASSERT_EQ(decode(build(c.fields), out), "");
        EXPECT_EQ(out.width, static_cast<std::size_t>(c.fields.width));
        EXPECT_EQ(out.height, static_cast<std::size_t>(c.fields.height < 0 ? -c.fields.height : c.fields.height));
        EXPECT_EQ(out.rgba, pixels_of(c.expected));
    }
}

TEST(BmpDecode, EveryTruncationOfAFileMadeHereIsRefused)
{
    for (const built_case& c : built_cases()) {
        SCOPED_TRACE(c.name);
        expect_every_prefix_refused(build(c.fields));
    }
}

TEST(BmpDecode, ThePixelLimitIsCheckedBeforeDecoding)
{
    bmp_fields f;
    f.width = 3;
    f.height = 2;
    f.pixels = bytes(24, 0);
    decoded_bmp out;
    EXPECT_EQ(decode(build(f), out, 6), "");
    EXPECT_EQ(decode(build(f), out, 5), "3x2 pixels is more than the limit of 5");
    EXPECT_TRUE(out.rgba.empty());
    // A decompression bomb: a few bytes that claim 12000x12000.
    f.width = f.height = 12000;
    f.pixels.clear();
    EXPECT_EQ(decode(build(f), out), "12000x12000 pixels is more than the limit of 100000000");
}

// ---------------------------------------------------------------------------
// Malformed files: each is refused with its reason.
struct malformed_case {
    const char* name;
    bytes file;
    std::string reason;
};

bmp_fields valid_8bit()
{
    bmp_fields f;
    f.width = 3;
    f.height = 2;
    f.bits = 8;
    f.colours_used = 4;
    f.colour_table = four_colours;
    f.pixels = {0, 1, 2, 0, 3, 2, 1, 0};
    return f;
}

bmp_fields valid_rle8(const bytes& data)
{
    bmp_fields f = valid_8bit();
    f.compression = 1;
    f.pixels = data;
    return f;
}

template <typename Change>
bytes with(bmp_fields f, Change change)
{
    change(f);
    return build(f);
}

// An RLE8 picture of 4096x3500, a little over three of the decoder's blocks
// of 1024 rows: each row from the bottom is index (y % 4) in runs of 255, but
// row 2040 moves 10 right and 12 up after its first run (across a boundary
// of blocks, leaving the rest of row 2040, rows 2041-2051 and the first 265
// pixels of row 2052 unset), and the data ends at row 3000 (leaving the rows
// from there unset, the whole last block among them).
TEST(BmpDecode, AnRlePictureLargerThanABlockOfRows)
{
    constexpr std::uint64_t width = 4096, height = 3500, move_row = 2040, landed_row = 2052, end_row = 3000;
    constexpr std::uint64_t move_x = 10, first_run = 255;
    bytes data;
    auto runs = [&](std::uint64_t from, unsigned index) {
        for (std::uint64_t x = from; x < width; x += first_run) {
            data.push_back(static_cast<unsigned char>(std::min(first_run, width - x)));
            data.push_back(static_cast<unsigned char>(index));
        }
        data.insert(data.end(), {0, 0});
    };
    for (std::uint64_t y = 0; y < end_row; ++y) {
        if (y == move_row) {
            data.insert(data.end(), {static_cast<unsigned char>(first_run), static_cast<unsigned char>(y % 4), 0, 2,
                                     static_cast<unsigned char>(move_x),
                                     static_cast<unsigned char>(landed_row - move_row)});
            runs(first_run + move_x, landed_row % 4);
            y = landed_row;
        } else {
            runs(0, y % 4);
        }
    }
    data.insert(data.end(), {0, 1});
    bmp_fields f = valid_rle8(data);
    f.width = static_cast<std::int32_t>(width);
    f.height = static_cast<std::int32_t>(height);
    const bytes file = build(f);

    const rgba colours[] = {black, white, red, blue};
    std::vector<unsigned char> expected;
    expected.reserve(width * height * 4);
    for (std::uint64_t top = 0; top < height; ++top) {
        const std::uint64_t y = height - 1 - top;
        for (std::uint64_t x = 0; x < width; ++x) {
            const bool unset = y >= end_row || (y == move_row && x >= first_run) ||
                               (y > move_row && y < landed_row) || (y == landed_row && x < first_run + move_x);
            const rgba c = unset ? clear : colours[y % 4];
            for (const int channel : {c.r, c.g, c.b, c.a}) {
                expected.push_back(static_cast<unsigned char>(channel));
            }
        }
    }
    decoded_bmp whole;
    ASSERT_EQ(decode(file, whole), "");
    EXPECT_EQ(whole.rgba == expected, true);
    windowed_file windowed(file, 4096);
    collected_rows rows;
    ASSERT_EQ(decode_bmp(windowed, no_limit, rows), "");
    EXPECT_EQ(rows.rows, height);
    EXPECT_EQ(rows.rgba == expected, true);
}

// Rows given in pieces, put together again, with the widest piece kept.
struct pieced_rows final : bmp_rows {
    std::size_t width = 0, rows = 0, widest_piece = 0, row_at = 0;
    std::vector<unsigned char> rgba;
    void begin(std::size_t w, std::size_t) override { width = w; }
    void add_row(const unsigned char* row) override
    {
        ++rows;
        rgba.insert(rgba.end(), row, row + width * 4);
    }
    void add_row_part(const unsigned char* pixels, std::size_t count, std::size_t w) override
    {
        EXPECT_EQ(w, width);
        widest_piece = std::max(widest_piece, count);
        rgba.insert(rgba.end(), pixels, pixels + count * 4);
        row_at += count;
        if (row_at == width) {
            row_at = 0;
            ++rows;
        }
    }
};

// Rows of 2^21 + 37 pixels, more than a piece of 2^20 holds, are decoded and
// given in pieces of at most 2^20 pixels: uncompressed (4 and 24 bits a
// pixel, so pieces start inside the rows' bytes) and RLE8, whose runs,
// literals, a move along its row and an early end of row cross the pieces'
// edges. Each pixel as the file was made here.
TEST(BmpDecode, RowsTooWideToHoldComeInPieces)
{
    constexpr std::uint64_t piece = std::uint64_t{1} << 20, width = 2 * piece + 37, height = 3;
    auto put_pixel = [](std::vector<unsigned char>& to, const rgba& c) {
        for (const int channel : {c.r, c.g, c.b, c.a}) {
            to.push_back(static_cast<unsigned char>(channel));
        }
    };
    // 16 grays, index i is gray 17 * i.
    bytes grays;
    for (int i = 0; i < 16; ++i) {
        grays.insert(grays.end(), {static_cast<unsigned char>(17 * i), static_cast<unsigned char>(17 * i),
                                   static_cast<unsigned char>(17 * i), 0});
    }
    struct made {
        const char* name;
        bytes file;
        std::vector<unsigned char> expected;  // rows from the top
    };
    std::vector<made> cases;
    {
        // 24 bits, rows from the bottom: pixel (x, y from the top) is blue
        // x % 251, green (x / 7 + y) % 256, red 50 * y.
        bmp_fields f;
        f.width = static_cast<std::int32_t>(width);
        f.height = static_cast<std::int32_t>(height);
        made m{"24 bits", {}, {}};
        const std::uint64_t stride = (width * 3 + 3) / 4 * 4;
        for (std::uint64_t stored = 0; stored < height; ++stored) {
            const std::uint64_t y = height - 1 - stored;
            for (std::uint64_t x = 0; x < width; ++x) {
                f.pixels.insert(f.pixels.end(), {static_cast<unsigned char>(x % 251),
                                                 static_cast<unsigned char>((x / 7 + y) % 256),
                                                 static_cast<unsigned char>(50 * y)});
            }
            f.pixels.resize((stored + 1) * stride, 0);
        }
        for (std::uint64_t y = 0; y < height; ++y) {
            for (std::uint64_t x = 0; x < width; ++x) {
                put_pixel(m.expected, {static_cast<int>(50 * y), static_cast<int>((x / 7 + y) % 256),
                                       static_cast<int>(x % 251), 255});
            }
        }
        m.file = build(f);
        cases.push_back(std::move(m));
    }
    {
        // 4 bits, rows from the bottom: pixel (x, y from the top) index (3x + y) % 16.
        bmp_fields f;
        f.width = static_cast<std::int32_t>(width);
        f.height = static_cast<std::int32_t>(height);
        f.bits = 4;
        f.colours_used = 16;
        f.colour_table = grays;
        made m{"4 bits", {}, {}};
        const std::uint64_t stride = ((width * 4 + 7) / 8 + 3) / 4 * 4;
        for (std::uint64_t stored = 0; stored < height; ++stored) {
            const std::uint64_t y = height - 1 - stored;
            bytes row(stride, 0);
            for (std::uint64_t x = 0; x < width; ++x) {
                row[x / 2] |= static_cast<unsigned char>(((3 * x + y) % 16) << (x % 2 == 0 ? 4 : 0));
            }
            f.pixels.insert(f.pixels.end(), row.begin(), row.end());
        }
        for (std::uint64_t y = 0; y < height; ++y) {
            for (std::uint64_t x = 0; x < width; ++x) {
                const int g = static_cast<int>(17 * ((3 * x + y) % 16));
                put_pixel(m.expected, {g, g, g, 255});
            }
        }
        m.file = build(f);
        cases.push_back(std::move(m));
    }
    {
        // RLE8, rows from the bottom (stored row s is row 2 - s from the
        // top): runs of 200 pixels, run r of stored row s index (r + s) % 16;
        // stored row 1 moves on 300 pixels at piece - 6 and holds a literal
        // of 5 indices (1 to 5) at 2 * piece - 2; stored row 2 ends at
        // piece + 11. Pixels the data skips are transparent.
        bmp_fields f;
        f.width = static_cast<std::int32_t>(width);
        f.height = static_cast<std::int32_t>(height);
        f.bits = 8;
        f.compression = 1;
        f.colours_used = 16;
        f.colour_table = grays;
        constexpr std::uint64_t run = 200, move_at = piece - 6, moved = 250 + 50, literal_at = 2 * piece - 2,
                                short_end = piece + 11;
        std::vector<std::vector<int>> index(height, std::vector<int>(width, -1));  // by stored row; -1 unset
        for (std::uint64_t s = 0; s < height; ++s) {
            const std::uint64_t end = s == 2 ? short_end : width;
            std::uint64_t x = 0;
            auto runs_to = [&](std::uint64_t stop) {
                while (x < stop) {
                    const std::uint64_t n = std::min(run - x % run, stop - x);
                    const int i = static_cast<int>((x / run + s) % 16);
                    f.pixels.insert(f.pixels.end(), {static_cast<unsigned char>(n), static_cast<unsigned char>(i)});
                    for (std::uint64_t k = 0; k < n; ++k) {
                        index[s][x + k] = i;
                    }
                    x += n;
                }
            };
            if (s == 1) {
                runs_to(move_at);
                f.pixels.insert(f.pixels.end(), {0, 2, 250, 0, 0, 2, 50, 0});  // two moves along the row
                x += moved;
                runs_to(literal_at);
                f.pixels.insert(f.pixels.end(), {0, 5, 1, 2, 3, 4, 5, 0});  // 5 literal indices, padded
                for (int k = 0; k < 5; ++k) {
                    index[s][x + k] = k + 1;
                }
                x += 5;
            }
            runs_to(end);
            f.pixels.insert(f.pixels.end(), {0, 0});
        }
        f.pixels.insert(f.pixels.end(), {0, 1});
        made m{"RLE8", {}, {}};
        for (std::uint64_t y = 0; y < height; ++y) {
            for (std::uint64_t x = 0; x < width; ++x) {
                const int i = index[height - 1 - y][x];
                put_pixel(m.expected, i < 0 ? clear : rgba{17 * i, 17 * i, 17 * i, 255});
            }
        }
        m.file = build(f);
        cases.push_back(std::move(m));
    }
    for (const made& m : cases) {
        SCOPED_TRACE(m.name);
        for (const std::size_t window : {std::size_t{4096}, bmp_windowed_bytes::default_window}) {
            windowed_file windowed(m.file, window);
            pieced_rows rows;
            ASSERT_EQ(decode_bmp(windowed, no_limit, rows), "");
            EXPECT_EQ(rows.rows, height);
            EXPECT_EQ(rows.widest_piece, piece);
            EXPECT_EQ(rows.rgba == m.expected, true);
        }
        // Put together by the default add_row_part, as a whole picture.
        decoded_bmp whole;
        ASSERT_EQ(decode(m.file, whole), "");
        EXPECT_EQ(whole.rgba == m.expected, true);
    }
}

bytes cut(bytes b, std::size_t size)
{
    b.resize(size);
    return b;
}

TEST(BmpDecode, MalformedFilesAreRefusedWithTheirReason)
{
    const bytes good = build(valid_8bit());
    const malformed_case cases[] = {
        {"empty", {}, "not a BMP file (no \"BM\" signature)"},
        {"another signature", {'B', 'A', 0, 0}, "not a BMP file (no \"BM\" signature)"},
        {"file header cut", cut(good, 13), "truncated file header"},
        {"information header size cut", cut(good, 17), "truncated information header"},
        {"information header cut", cut(good, 40), "truncated information header"},
        {"OS/2 2.x header", with(valid_8bit(), [](bmp_fields& f) { f.header_size = 64; }),
         "unsupported information header size 64"},
        {"zero width", with(valid_8bit(), [](bmp_fields& f) { f.width = 0; }), "width 0 is not a positive number"},
        {"negative width", with(valid_8bit(), [](bmp_fields& f) { f.width = -3; }),
         "width -3 is not a positive number"},
        {"zero height", with(valid_8bit(), [](bmp_fields& f) { f.height = 0; }), "height is 0"},
        {"two planes", with(valid_8bit(), [](bmp_fields& f) { f.planes = 2; }), "planes 2, expected 1"},
        {"3 bits per pixel", with(valid_8bit(), [](bmp_fields& f) { f.bits = 3; }), "unsupported bit depth 3"},
        {"0 bits per pixel", with(valid_8bit(), [](bmp_fields& f) { f.bits = 0; }), "unsupported bit depth 0"},
        {"JPEG inside", with(valid_8bit(), [](bmp_fields& f) { f.compression = 4; }),
         "unsupported compression 4 (JPEG)"},
        {"PNG inside", with(valid_8bit(), [](bmp_fields& f) { f.compression = 5; }),
         "unsupported compression 5 (PNG)"},
        {"CMYK", with(valid_8bit(), [](bmp_fields& f) { f.compression = 11; }), "unsupported compression 11 (CMYK)"},
        {"unknown compression", with(valid_8bit(), [](bmp_fields& f) { f.compression = 9; }),
         "unsupported compression 9"},
        {"RLE8 with 4 bits", with(valid_8bit(), [](bmp_fields& f) { f.compression = 1, f.bits = 4; }),
         "compression RLE8 with 4 bits per pixel"},
        {"RLE4 with 8 bits", with(valid_8bit(), [](bmp_fields& f) { f.compression = 2; }),
         "compression RLE4 with 8 bits per pixel"},
        {"bit fields with 24 bits",
         with(valid_8bit(), [](bmp_fields& f) { f.compression = 3, f.bits = 24, f.masks = {0xFF, 0xFF00, 0xFF0000}; }),
         "compression BITFIELDS with 24 bits per pixel"},
        {"RLE with rows from the top", with(valid_rle8({0, 1}), [](bmp_fields& f) { f.height = -2; }),
         "compression RLE8 with rows from the top (negative height)"},
        {"huge in both directions, no wrap",
         with(valid_8bit(), [](bmp_fields& f) { f.width = 0x7FFFFFFF, f.height = INT32_MIN; }),
         "2147483647x2147483648 pixels is more than the limit of 100000000"},
        {"bit masks cut", cut(with(valid_8bit(), [](bmp_fields& f) {
                                  f.bits = 16, f.compression = 3, f.masks = {0xF800, 0x07E0, 0x001F};
                              }), 14 + 40 + 8),
         "truncated bit masks"},
        {"alpha mask after a 52-byte header cut", cut(with(valid_8bit(), [](bmp_fields& f) {
                                                      f.header_size = 52, f.bits = 16, f.compression = 6;
                                                      f.masks = {0x7C00, 0x03E0, 0x001F, 0x8000};
                                                  }), 14 + 52 + 2),
         "truncated bit masks"},
        {"a mask in two pieces",
         with(valid_8bit(), [](bmp_fields& f) { f.bits = 16, f.compression = 3, f.masks = {0x0F0F, 0x00F0, 0xF000}; }),
         "red mask 0x00000F0F is not one run of bits"},
        {"a 16-bit mask past 16 bits",
         with(valid_8bit(), [](bmp_fields& f) { f.bits = 16, f.compression = 3, f.masks = {0x1F, 0x7E0, 0xF8000}; }),
         "blue mask 0x000F8000 is wider than 16 bits"},
        {"pixel array offset inside the headers", with(valid_8bit(), [](bmp_fields& f) { f.pixel_offset = 20; }),
         "pixel array offset 20 lies inside the headers, which end at 54"},
        {"pixel array offset past the end", with(valid_8bit(), [](bmp_fields& f) { f.pixel_offset = 5000; }),
         "pixel array offset 5000 is past the end of the file (78 bytes)"},
        {"no room for a colour table", with(valid_8bit(), [](bmp_fields& f) { f.pixel_offset = 54; }),
         "no colour table for 8-bit pixels"},
        {"colour table cut", cut(good, 54 + 10), "truncated colour table"},
        {"pixel array cut", cut(good, good.size() - 1), "truncated pixel array"},
        {"pixel array missing", cut(good, good.size() - 8), "truncated pixel array"},
        {"RLE past the last row", build(valid_rle8({0, 0, 0, 0, 1, 2, 0, 1})), "RLE data goes on past the last row"},
        {"RLE end of row past the last row", build(valid_rle8({0, 0, 0, 0, 0, 0, 0, 1})),
         "RLE data goes on past the last row"},
        {"RLE move past the top", build(valid_rle8({0, 2, 0, 3, 0, 1})), "RLE move goes past the end of the picture"},
        {"RLE move past the right edge", build(valid_rle8({0, 2, 4, 0, 0, 1})),
         "RLE move goes past the end of the picture"},
        {"RLE without an end of picture", build(valid_rle8({3, 1, 0, 0, 3, 2, 0, 0})), "truncated RLE data"},
        {"RLE indices cut", build(valid_rle8({0, 3, 1, 2})), "truncated RLE data"},
        {"RLE move cut", build(valid_rle8({0, 2, 1})), "truncated RLE data"},
    };
    for (const malformed_case& c : cases) {
        SCOPED_TRACE(c.name);
        decoded_bmp out;
        EXPECT_EQ(decode(c.file, out), c.reason);
        EXPECT_TRUE(out.rgba.empty());
        EXPECT_EQ(out.width, 0u);
    }
}

}  // namespace
