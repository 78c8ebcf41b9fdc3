// PNGs of every kind read straight from libpng give the bytes the libvips
// path gives: libvips' loader called here directly, its rows brought to
// 8-bit sRGB as tonemill-fit brings them when it reads a PNG through
// libvips. The pictures are made at test time with ImageMagick, the chunks
// it does not write (a transparent colour, gAMA, cHRM, sRGB, eXIf) put in
// by hand after the header.
#include <gtest/gtest.h>

#include <link.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "fit_options.h"
#include "picture_decoder.h"
#include "test_support.h"
#include "vips_decode.h"

namespace {

// What libvips' loader gives, rows as stored.
struct vips_picture final : row_sink {
    unsigned orientation = 0;
    std::size_t width = 0, height = 0, channels = 0;
    bytes pixels;
    direct_status header(const stored_picture& picture) override
    {
        orientation = picture.orientation;
        return direct_status::ok;
    }
    bool begin(std::size_t w, std::size_t h, std::size_t c) override
    {
        width = w;
        height = h;
        channels = c;
        return true;
    }
    void add_rows(const unsigned char* rows, std::size_t count, std::size_t row_size) override
    {
        for (std::size_t i = 0; i < count; ++i) {
            pixels.insert(pixels.end(), rows + i * row_size, rows + i * row_size + width * channels);
        }
    }
    bool begin_any_order(std::size_t, std::size_t, std::size_t) override { return false; }
    void add_row_at(std::size_t, const unsigned char*) override {}
};

vips_picture through_libvips(const bytes& file)
{
    vips_picture picture;
    const vips_part::request request{vips_part::loader::png, {-1, 0, file.data(), file.size()}, &picture};
    vips_part::result result;
    tonemill_vips_decode(&request, &result);
    EXPECT_EQ(result.status, vips_part::outcome::done) << result.text;
    return picture;
}

// Whether the decoder's libvips module has been opened in this process.
bool module_loaded()
{
    bool found = false;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* out) {
            if (info->dlpi_name != nullptr && std::strstr(info->dlpi_name, "tonemill-vips.so") != nullptr) {
                *static_cast<bool*>(out) = true;
            }
            return 0;
        },
        &found);
    return found;
}

// The PNG with a chunk of this type and data put after its header (the
// signature, IHDR's length, type, 13 bytes and CRC).
bytes with_chunk(const bytes& png, const std::string& type, const bytes& data)
{
    constexpr std::size_t ihdr_end = 8 + 12 + 13;
    bytes chunk;
    for (int shift = 24; shift >= 0; shift -= 8) {
        chunk.push_back(static_cast<unsigned char>(data.size() >> shift));
    }
    chunk.insert(chunk.end(), type.begin(), type.end());
    chunk.insert(chunk.end(), data.begin(), data.end());
    const std::uint32_t crc = png_crc(chunk.data() + 4, chunk.size() - 4);
    for (int shift = 24; shift >= 0; shift -= 8) {
        chunk.push_back(static_cast<unsigned char>(crc >> shift));
    }
    bytes file = png;
    file.insert(file.begin() + ihdr_end, chunk.begin(), chunk.end());
    return file;
}

// A big-endian EXIF block whose one entry is the orientation (a short).
bytes exif_orientation_block(unsigned orientation)
{
    return {'M', 'M', 0, 42, 0, 0, 0, 8,  // TIFF header, the directory at 8
            0, 1,                         // one entry
            0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, static_cast<unsigned char>(orientation), 0, 0,
            0, 0, 0, 0};  // no next directory
}

TEST(PngLibvips, EveryKindGivesTheBytesOfTheLibvipsPath)
{
    if (std::system("convert -version > /dev/null 2>&1") != 0) {
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    }
    temp_dir dir;
    const std::string d = dir.path.string() + "/";
    const std::string fit = fixture("fit").string() + "/";
    // A colour gradient whose top row is pure red, a gray one whose top row
    // is black, and an alpha ramp: the transparent colours below are there.
    const std::string colour = "-size 40x24 gradient:red-blue ";
    const std::string gray = "-size 40x24 gradient:black-white ";
    const std::string alpha = "\\( -size 40x24 gradient:white-'rgba(0,0,0,0.5)' \\) -compose copy_opacity -composite ";
    auto kind = [](int colour_type, int depth) {
        return "-define png:color-type=" + std::to_string(colour_type) + " -define png:bit-depth=" +
               std::to_string(depth) + " ";
    };
    const struct {
        const char* name;
        std::string made;  // convert's arguments, before the output
    } made[] = {
        {"rgb16.png", colour + "-depth 16 " + kind(2, 16) + "-strip"},
        {"rgba16.png", colour + alpha + "-depth 16 " + kind(6, 16) + "-strip"},
        {"gray16.png", gray + "-depth 16 " + kind(0, 16) + "-strip"},
        {"gray-alpha16.png", gray + alpha + "-depth 16 " + kind(4, 16) + "-strip"},
        {"rgb8.png", colour + kind(2, 8) + "-strip"},
        {"gray8.png", gray + kind(0, 8) + "-strip"},
        {"gray2.png", gray + kind(0, 2) + "-strip"},
        {"interlaced-rgba16.png", colour + alpha + "-depth 16 " + kind(6, 16) + "-interlace PNG -strip"},
        {"interlaced-gray2.png", gray + kind(0, 2) + "-interlace PNG -strip"},
        {"interlaced-palette-alpha.png", colour + alpha + "-interlace PNG -strip -type PaletteAlpha"},
        {"chunks-of-imagemagick.png", colour + kind(2, 8)},  // its gAMA, cHRM, sRGB, bKGD, tIME, tEXt
        {"srgb-profile.png", colour + kind(2, 8) + "-strip -profile " + fit + "srgb-libvips.icc"},
        {"p3-16.png", fit + "colours-p3.png -depth 16 " + kind(2, 16)},
        {"p3-interlaced-alpha.png", fit + "colours-p3.png " +
                                        "\\( +clone -fill 'rgba(0,0,0,0.3)' -colorize 100 \\) -compose copy_opacity "
                                        "-composite " + kind(6, 8) + "-interlace PNG"},
    };
    struct one_case {
        std::string name;
        bytes file;
        bool some_transparent = false;  // a tRNS colour that occurs
    };
    std::vector<one_case> cases;
    for (const auto& m : made) {
        const std::string out = d + m.name;
        ASSERT_EQ(std::system(("convert " + m.made + " PNG:" + out).c_str()), 0) << m.name;
        cases.push_back({m.name, read_file(out)});
    }
    auto base = [&](const std::string& name) { return read_file(d + name); };
    // A transparent colour: the top row's (16-bit values, compared before
    // the samples are cut to 8 bits).
    cases.push_back({"rgb8 tRNS", with_chunk(base("rgb8.png"), "tRNS", {0, 255, 0, 0, 0, 0}), true});
    cases.push_back({"rgb16 tRNS", with_chunk(base("rgb16.png"), "tRNS", {255, 255, 0, 0, 0, 0}), true});
    cases.push_back({"gray8 tRNS", with_chunk(base("gray8.png"), "tRNS", {0, 0}), true});
    cases.push_back({"gray16 tRNS", with_chunk(base("gray16.png"), "tRNS", {0, 0}), true});
    cases.push_back({"gray2 tRNS", with_chunk(base("gray2.png"), "tRNS", {0, 0}), true});
    cases.push_back({"interlaced gray2 tRNS", with_chunk(base("interlaced-gray2.png"), "tRNS", {0, 0}), true});
    // gAMA 1.0, the primaries of Rec. 2020, the sRGB chunk: none applied.
    auto big_endian = [](std::initializer_list<std::uint32_t> values) {
        bytes out;
        for (std::uint32_t v : values) {
            out.insert(out.end(), {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                                   static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)});
        }
        return out;
    };
    const bytes gamma_one = big_endian({100000});
    // White x, y, then red's, green's and blue's, times 100000.
    const bytes rec2020 = big_endian({31270, 32900, 70800, 29200, 17000, 79700, 13100, 4600});
    cases.push_back({"gAMA cHRM", with_chunk(with_chunk(base("rgb16.png"), "gAMA", gamma_one), "cHRM", rec2020)});
    cases.push_back({"sRGB", with_chunk(base("gray8.png"), "sRGB", {0})});
    // An EXIF block naming no turn, and one with a tag of another kind.
    cases.push_back({"eXIf upright", with_chunk(base("rgba16.png"), "eXIf", exif_orientation_block(1))});
    cases.push_back({"eXIf out of range", with_chunk(base("rgb8.png"), "eXIf", exif_orientation_block(9))});

    std::vector<decoded_picture> direct(cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const bytes& file = cases[i].file;
        ASSERT_EQ(decode_picture_memory(file.data(), file.size(), max_picture_pixels, direct[i]).message, "");
        // Read by libpng: the libvips module is not opened.
        ASSERT_FALSE(module_loaded());
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const vips_picture expected = through_libvips(cases[i].file);
        EXPECT_EQ(expected.orientation, 1u);
        EXPECT_EQ(direct[i].width, expected.width);
        EXPECT_EQ(direct[i].height, expected.height);
        ASSERT_EQ(direct[i].channels, expected.channels);
        EXPECT_EQ(direct[i].srgb_pixels == expected.pixels, true);
        if (cases[i].some_transparent) {
            ASSERT_EQ(direct[i].channels, 4u);
            EXPECT_EQ(direct[i].srgb_pixels[3], 0);  // the top left pixel
        }
    }
}

}  // namespace
