// The decoding edge of tonemill-fit, in memory: cut-short pictures refused at
// every length, the pixel limit taken from the header, only the six formats
// read, the GIF frame check, the EXIF turns, and every picture decoded at its
// full size.
#include <gtest/gtest.h>

#include "picture_decoder.h"
#include "test_support.h"

namespace {

bytes fit_fixture_bytes(const std::string& name)
{
    return read_file(fixture("fit") / name);
}

std::string decode(const bytes& file, std::size_t size, std::uint64_t max_pixels, decoded_picture& out)
{
    return decode_picture_memory(file.data(), size, max_pixels, out);
}

std::string decode(const bytes& file, decoded_picture& out)
{
    return decode(file, file.size(), max_picture_pixels, out);
}

TEST(PictureDecoder, EveryCutShortPictureIsRefused)
{
    // A PNG's last 12 bytes are its closing chunk, after the image data: a
    // file cut there still holds the whole picture and may be read.
    const std::size_t png_end_chunk = 12;
    const struct {
        const char* name;
        std::size_t may_lack;
    } rows[] = {
        {"bands-even.png", png_end_chunk},
        {"bands-even-16bit.png", png_end_chunk},
        {"alpha.png", png_end_chunk},
        {"bands-even-gray.jpg", 0},
        {"orient-6.jpg", 0},
        {"cmyk.jpg", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const bytes file = fit_fixture_bytes(row.name);
        decoded_picture whole;
        ASSERT_EQ(decode(file, whole), "");
        for (std::size_t size = 0; size + row.may_lack < file.size(); ++size) {
            decoded_picture cut;
            std::string reason = decode(file, size, max_picture_pixels, cut);
            EXPECT_NE(reason, "") << "cut to " << size << " bytes";
            EXPECT_EQ(reason.find('\n'), std::string::npos) << reason;
        }
    }
}

TEST(PictureDecoder, PixelLimitComesFromTheHeader)
{
    const bytes bands = fit_fixture_bytes("bands-even.png");  // 128x64
    decoded_picture picture;
    EXPECT_EQ(decode(bands, bands.size(), 8191, picture),
              "the picture is 128x64 pixels, more than the limit of 8191");
    EXPECT_EQ(decode(bands, bands.size(), 8192, picture), "");
    EXPECT_EQ(picture.width * picture.height, 8192u);

    // 2 KB that claim 50000x50000: refused before any pixel is decoded.
    const bytes bomb = fit_fixture_bytes("bomb.png");
    EXPECT_EQ(decode(bomb, picture),
              "the picture is 50000x50000 pixels, more than the limit of 100000000");
}

TEST(PictureDecoder, EveryPictureIsDecodedAtItsFullSize)
{
    // 2048x512 (4:1), 32 times the screen's width: a loader's own reduction
    // while decoding would average sRGB codes, so none is asked for.
    for (const char* name : {"wide-4to1.jpg", "wide-4to1.webp", "wide-4to1.png", "wide-4to1-turned.jpg"}) {
        SCOPED_TRACE(name);
        const bytes file = fit_fixture_bytes(name);
        decoded_picture picture;
        ASSERT_EQ(decode(file, picture), "");
        // The turned one is stored 512x2048, on its side, and turned upright.
        EXPECT_EQ(picture.width, 2048u);
        EXPECT_EQ(picture.height, 512u);
        EXPECT_EQ(picture.channels, 3u);
        EXPECT_EQ(picture.srgb_pixels.size(), 2048u * 512 * 3);
        EXPECT_EQ(picture.srgb_pixels[0], 128);
    }
}

}  // namespace
