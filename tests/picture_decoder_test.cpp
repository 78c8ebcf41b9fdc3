// The decoding edge of tonemill-fit, in memory: cut-short pictures refused at
// every length, the pixel limit taken from the header, and the size a JPEG is
// decoded at under each framing.
#include <gtest/gtest.h>

#include "picture_decoder.h"
#include "test_support.h"

namespace {

bytes fit_fixture_bytes(const std::string& name)
{
    return read_file(fixture("fit") / name);
}

std::string decode(const bytes& file, std::size_t size, framing frame, std::uint64_t max_pixels,
                   decoded_picture& out)
{
    return decode_picture_memory(file.data(), size, frame, max_pixels, out);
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
        ASSERT_EQ(decode(file, file.size(), framing::letterbox, max_picture_pixels, whole), "");
        for (std::size_t size = 0; size + row.may_lack < file.size(); ++size) {
            decoded_picture cut;
            std::string reason = decode(file, size, framing::letterbox, max_picture_pixels, cut);
            EXPECT_NE(reason, "") << "cut to " << size << " bytes";
            EXPECT_EQ(reason.find('\n'), std::string::npos) << reason;
        }
    }
}

TEST(PictureDecoder, PixelLimitComesFromTheHeader)
{
    const bytes bands = fit_fixture_bytes("bands-even.png");  // 128x64
    decoded_picture picture;
    EXPECT_EQ(decode(bands, bands.size(), framing::letterbox, 8191, picture),
              "the picture is 128x64 pixels, more than the limit of 8191");
    EXPECT_EQ(decode(bands, bands.size(), framing::letterbox, 8192, picture), "");
    EXPECT_EQ(picture.width * picture.height, 8192u);

    // 2 KB that claim 50000x50000: refused before any pixel is decoded.
    const bytes bomb = fit_fixture_bytes("bomb.png");
    EXPECT_EQ(decode(bomb, bomb.size(), framing::letterbox, max_picture_pixels, picture),
              "the picture is 50000x50000 pixels, more than the limit of 100000000");
}

TEST(PictureDecoder, JpegAndWebpAreReducedWhileDecodingToNoLessThanFourTimesTheScreen)
{
    // 2048x512 (4:1). Letterboxed it takes 128x32 of the screen, so a JPEG or
    // WebP may be decoded at 512x128; filled or stretched it must keep 256 rows,
    // for the 64 of the screen. A PNG is always decoded whole.
    const struct {
        const char* name;
        framing frame;
        std::size_t width;
        std::size_t height;
    } rows[] = {
        {"wide-4to1.jpg", framing::letterbox, 512, 128},
        {"wide-4to1.jpg", framing::fill, 1024, 256},
        {"wide-4to1.jpg", framing::stretch, 1024, 256},
        // Stored 512x2048 and turned by its EXIF orientation: reckoned upright.
        {"wide-4to1-turned.jpg", framing::letterbox, 512, 128},
        {"wide-4to1-turned.jpg", framing::fill, 1024, 256},
        {"wide-4to1.webp", framing::letterbox, 512, 128},
        {"wide-4to1.webp", framing::fill, 1024, 256},
        {"wide-4to1.png", framing::letterbox, 2048, 512},
        {"wide-4to1.png", framing::fill, 2048, 512},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.name) + ", framing " + std::to_string(static_cast<int>(row.frame)));
        const bytes file = fit_fixture_bytes(row.name);
        decoded_picture picture;
        ASSERT_EQ(decode(file, file.size(), row.frame, max_picture_pixels, picture), "");
        EXPECT_EQ(picture.width, row.width);
        EXPECT_EQ(picture.height, row.height);
        EXPECT_EQ(picture.channels, 3u);
        EXPECT_EQ(picture.srgb_pixels.size(), row.width * row.height * 3);
        EXPECT_EQ(picture.srgb_pixels[0], 128);
    }
}

}  // namespace
