// The decoding edge of tonemill-fit, in memory: cut-short pictures refused at
// every length, the pixel limit taken from the header, only the six formats
// read, the GIF frame check, the EXIF turns, and every picture decoded at its
// full size.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "byte_order.h"

#include "fit_core.h"
#include "icc_srgb.h"
#include "fit_pipeline.h"
#include "picture_decoder.h"
#include "test_support.h"

namespace {

bytes fit_fixture_bytes(const std::string& name)
{
    return read_file(fixture("fit") / name);
}

// The message alone: "" when the picture was decoded.
std::string decode(const bytes& file, std::size_t size, std::uint64_t max_pixels, decoded_picture& out)
{
    return decode_picture_memory(file.data(), size, max_pixels, out).message;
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
    // A GIF's frame is whole before its last three bytes (the end code, the
    // empty block that ends its data, the trailer); a TIFF's last
    // 16 bytes are its white point's values, after the pixels.
    const std::size_t gif_after_pixels = 3;
    const std::size_t tiff_white_point = 16;
    const struct {
        const char* name;
        std::size_t may_lack;
    } rows[] = {
        {"bands-even.png", png_end_chunk},
        {"bands-even-16bit.png", png_end_chunk},
        {"alpha.png", png_end_chunk},
        {"bands-even-gray.jpg", 0},
        {"colour-420.jpg", 0},
        {"progressive.jpg", 0},
        {"orient-6.jpg", 0},
        {"cmyk.jpg", 0},
        {"noise.gif", gif_after_pixels},
        {"bands-even.tif", tiff_white_point},
        // A WebP's last byte may be a chunk's padding.
        {"lossy.webp", 1},
        {"lossless-alpha.webp", 1},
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

TEST(PictureDecoder, ExifOrientationTurnsEveryWay)
{
    // orient-N.png: 3x2 pixels stored with red 100 * column + 10 and green
    // 100 * row + 10, tagged with orientation N. Each orientation says where
    // the stored picture's first row and first column are shown.
    enum side { top, bottom, left, right };
    const struct {
        int orientation;
        side first_row;
        side first_column;
    } rows[] = {
        {1, top, left},   {2, top, right},  {3, bottom, right}, {4, bottom, left},
        {5, left, top},   {6, right, top},  {7, right, bottom}, {8, left, bottom},
    };
    const std::size_t stored_width = 3, stored_height = 2;
    for (const auto& row : rows) {
        SCOPED_TRACE("orientation " + std::to_string(row.orientation));
        const bytes file = fit_fixture_bytes("orient-" + std::to_string(row.orientation) + ".png");
        decoded_picture picture;
        ASSERT_EQ(decode(file, picture), "");
        const bool sideways = row.first_row == left || row.first_row == right;
        ASSERT_EQ(picture.width, sideways ? stored_height : stored_width);
        ASSERT_EQ(picture.height, sideways ? stored_width : stored_height);
        ASSERT_EQ(picture.channels, 3u);
        for (std::size_t sy = 0; sy < stored_height; ++sy) {
            for (std::size_t sx = 0; sx < stored_width; ++sx) {
                // Where stored pixel (sx, sy) is shown.
                std::size_t x = 0, y = 0;
                if (sideways) {
                    x = row.first_row == left ? sy : stored_height - 1 - sy;
                    y = row.first_column == top ? sx : stored_width - 1 - sx;
                } else {
                    y = row.first_row == top ? sy : stored_height - 1 - sy;
                    x = row.first_column == left ? sx : stored_width - 1 - sx;
                }
                const unsigned char* pixel = &picture.srgb_pixels[(y * picture.width + x) * 3];
                EXPECT_EQ(pixel[0], 100 * sx + 10) << "stored " << sx << "," << sy << " shown at " << x << "," << y;
                EXPECT_EQ(pixel[1], 100 * sy + 10) << "stored " << sx << "," << sy << " shown at " << x << "," << y;
            }
        }
    }
}

// fit_picture_file sums a turned picture into the screen as its stored rows
// come (from the bottom, or as columns), and an interlaced GIF's rows in the
// order of its passes; the held picture, turned or put in order first and
// fed from the top, must give the same levels, to the bit.
TEST(PictureDecoder, PicturesSummedAsTheirRowsComeMatchTheHeldPicture)
{
    std::vector<std::string> names = {"orient-6.jpg", "orient-8.jpg", "wide-4to1-turned.jpg", "interlaced.gif"};
    for (int orientation = 1; orientation <= 8; ++orientation) {
        names.push_back("orient-" + std::to_string(orientation) + ".png");
    }
    for (const std::string& name : names) {
        for (framing frame : {framing::letterbox, framing::fill, framing::stretch}) {
            SCOPED_TRACE(name + ", framing " + std::to_string(static_cast<int>(frame)));
            fit_options options;
            options.frame = frame;
            options.dither = dither_method::none;
            const std::string path = (fixture("fit") / name).string();
            decoded_picture held;
            ASSERT_EQ(decode_picture_file(path, max_picture_pixels, held).message, "");
            level_screen expected = filled_screen(99);
            fit_picture({held.width, held.height, held.channels, held.srgb_pixels.data()}, options, expected);

            level_screen levels = filled_screen(99);
            std::string crop_problem;
            ASSERT_EQ(fit_picture_file(path, options, max_picture_pixels, levels, crop_problem).message, "");
            EXPECT_EQ(levels, expected);
        }
    }
}

// WebPs read straight from libwebp give the pixels libvips' own program
// gives (vips rawsave: its RGB or RGBA bytes), lossy and lossless, with and
// without alpha.
TEST(PictureDecoder, WebpGivesThePixelsOfLibvips)
{
    if (std::system("vips --version > /dev/null 2>&1") != 0) {
        GTEST_SKIP() << "libvips' vips program is not installed";
    }
    temp_dir dir;
    for (const char* name : {"lossy.webp", "lossy-alpha.webp", "lossless.webp", "lossless-alpha.webp", "wide-4to1.webp"}) {
        SCOPED_TRACE(name);
        const fs::path raw = dir.path / "out.raw";
        ASSERT_EQ(std::system(("vips rawsave " + (fixture("fit") / name).string() + " " + raw.string()).c_str()), 0);
        decoded_picture picture;
        ASSERT_EQ(decode(fit_fixture_bytes(name), picture), "");
        const bool alpha = std::string(name).find("alpha") != std::string::npos;
        EXPECT_EQ(picture.channels, alpha ? 4u : 3u);
        EXPECT_EQ(picture.srgb_pixels == read_file(raw), true);
    }
}

// JPEGs read straight from libjpeg give the pixels libvips' own program
// gives (vips rawsave, whose gray picture is one band: its value in all
// three here), baseline and progressive, colour and gray.
TEST(PictureDecoder, JpegGivesThePixelsOfLibvips)
{
    if (std::system("vips --version > /dev/null 2>&1") != 0) {
        GTEST_SKIP() << "libvips' vips program is not installed";
    }
    temp_dir dir;
    for (const char* name : {"colour-420.jpg", "colour-422.jpg", "progressive.jpg", "bands-even-gray.jpg",
                             "scans-40-gray.jpg", "scans-3.jpg", "wide-4to1.jpg"}) {
        SCOPED_TRACE(name);
        const fs::path raw = dir.path / "out.raw";
        ASSERT_EQ(std::system(("vips rawsave " + (fixture("fit") / name).string() + " " + raw.string()).c_str()), 0);
        decoded_picture picture;
        ASSERT_EQ(decode(fit_fixture_bytes(name), picture), "");
        ASSERT_EQ(picture.channels, 3u);
        bytes expected = read_file(raw);
        if (expected.size() == picture.width * picture.height) {
            bytes rgb;
            for (unsigned char gray : expected) {
                rgb.insert(rgb.end(), {gray, gray, gray});
            }
            expected = rgb;
        }
        EXPECT_EQ(picture.srgb_pixels == expected, true);
    }
}

// Small plain PNGs, read straight from libpng, give the pixels libvips' own
// program gives (vips rawsave: gray and gray with alpha as one and two
// bands, spread here to RGB and RGBA), of every kind of pixel the fixtures
// hold: 1-bit and 8-bit gray, gray with alpha, a palette with and without
// transparent entries, RGB, RGBA.
TEST(PictureDecoder, SmallPngGivesThePixelsOfLibvips)
{
    if (std::system("vips --version > /dev/null 2>&1") != 0) {
        GTEST_SKIP() << "libvips' vips program is not installed";
    }
    temp_dir dir;
    for (const char* name : {"bands-even.png", "bands-even-palette.png", "alpha.png", "white-on-clear.png", "tall.png",
                             "tiny.png", "wide.png", "quadrants.png", "ramp.png", "wide-4to1.png"}) {
        SCOPED_TRACE(name);
        const fs::path raw = dir.path / "out.raw";
        ASSERT_EQ(std::system(("vips rawsave " + (fixture("fit") / name).string() + " " + raw.string()).c_str()), 0);
        decoded_picture picture;
        ASSERT_EQ(decode(fit_fixture_bytes(name), picture), "");
        bytes expected = read_file(raw);
        const std::size_t pixels = picture.width * picture.height;
        if (expected.size() == pixels || expected.size() == 2 * pixels) {
            const std::size_t bands = expected.size() / pixels;
            bytes colour;
            for (std::size_t p = 0; p < pixels; ++p) {
                const unsigned char gray = expected[p * bands];
                colour.insert(colour.end(), {gray, gray, gray});
                if (bands == 2) {
                    colour.push_back(expected[p * bands + 1]);
                }
            }
            expected = colour;
        }
        EXPECT_EQ(expected.size(), pixels * picture.channels);
        EXPECT_EQ(picture.srgb_pixels == expected, true);
    }
}

// A complaint of libpng's before the pixels (here a tEXt chunk whose CRC is
// wrong, which libpng warns of; a real one is the "known incorrect sRGB
// profile" in an iCCP chunk) leaves the picture to libvips, which reads it
// as it did before libpng read small PNGs: the same pixels as without it.
TEST(PictureDecoder, PngLibpngWarnsOfBeforeThePixelsIsReadAsBefore)
{
    const bytes plain = fit_fixture_bytes("bands-even.png");
    constexpr std::size_t ihdr_end = 8 + 12 + 13;  // the signature, then IHDR's length, type, 13 bytes, CRC
    const std::string text = "tEXtComment";
    bytes chunk = {0, 0, 0, static_cast<unsigned char>(text.size() - 4)};
    chunk.insert(chunk.end(), text.begin(), text.end());
    const std::uint32_t wrong_crc = png_crc(chunk.data() + 4, chunk.size() - 4) ^ 1u;
    for (int shift = 24; shift >= 0; shift -= 8) {
        chunk.push_back(static_cast<unsigned char>(wrong_crc >> shift));
    }
    bytes file(plain.begin(), plain.begin() + ihdr_end);
    file.insert(file.end(), chunk.begin(), chunk.end());
    file.insert(file.end(), plain.begin() + ihdr_end, plain.end());
    decoded_picture expected;
    ASSERT_EQ(decode(plain, expected), "");
    decoded_picture picture;
    ASSERT_EQ(decode(file, picture), "");
    EXPECT_EQ(picture.width, expected.width);
    EXPECT_EQ(picture.channels, expected.channels);
    EXPECT_EQ(picture.srgb_pixels == expected.srgb_pixels, true);
}


#ifdef TONEMILL_DIRECT_PNG
// A PNG too wide for libvips' strips is read straight from libpng, a row at
// a time: the pixels libvips' own program gives (vips rawsave). 90000x100,
// red x mod 256, green y, blue 77, made by vips.
TEST(PictureDecoder, WidePngGivesThePixelsOfLibvips)
{
    if (std::system("vips --version > /dev/null 2>&1") != 0) {
        GTEST_SKIP() << "libvips' vips program is not installed";
    }
    temp_dir dir;
    const std::string d = dir.path.string() + "/";
    ASSERT_EQ(std::system(("vips xyz " + d + "xy.v 90000 100 && vips boolean_const " + d + "xy.v " + d +
                           "masked.v and 255 && vips cast " + d + "masked.v " + d + "bytes.v uchar && vips bandjoin_const " +
                           d + "bytes.v " + d + "rgb.v 77 && vips copy " + d + "rgb.v " + d + "wide.png && vips rawsave " +
                           d + "wide.png " + d + "wide.raw")
                              .c_str()),
              0);
    decoded_picture picture;
    ASSERT_EQ(decode_picture_file(d + "wide.png", max_picture_pixels, picture).message, "");
    ASSERT_EQ(picture.channels, 3u);
    EXPECT_EQ(picture.srgb_pixels == read_file(dir.path / "wide.raw"), true);
    EXPECT_EQ(picture.srgb_pixels[3 * 300], 300 % 256);
}
#endif

// ---- what is held whole ----

// The JPEG with its frame header (SOF: 0xFF, then 0xC0 to 0xCF but for C4,
// C8 and CC) claiming width x height: height 5 bytes after the marker's
// 0xFF, width 7.
bytes jpeg_sized(bytes file, unsigned width, unsigned height)
{
    std::size_t at = 2;
    while (at + 4 <= file.size() && file[at] == 0xFF) {
        const unsigned marker = file[at + 1];
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            file[at + 5] = static_cast<unsigned char>(height >> 8);
            file[at + 6] = static_cast<unsigned char>(height);
            file[at + 7] = static_cast<unsigned char>(width >> 8);
            file[at + 8] = static_cast<unsigned char>(width);
            return file;
        }
        at += 2 + (file[at + 2] << 8 | file[at + 3]);
    }
    ADD_FAILURE() << "no frame header";
    return file;
}

// The PNG with its IHDR (width and height at 16 and 20, big-endian; the CRC
// over bytes 12 to 28 at 29) claiming width x height.
bytes png_sized(bytes file, std::uint32_t width, std::uint32_t height)
{
    for (int i = 0; i < 4; ++i) {
        file[16 + i] = static_cast<unsigned char>(width >> (24 - 8 * i));
        file[20 + i] = static_cast<unsigned char>(height >> (24 - 8 * i));
    }
    const std::uint32_t crc = png_crc(file.data() + 12, 17);
    for (int i = 0; i < 4; ++i) {
        file[29 + i] = static_cast<unsigned char>(crc >> (24 - 8 * i));
    }
    return file;
}

// The lossless WebP (a VP8L chunk at 12: its signature 0x2F at 20, then 14
// bits each of width - 1 and height - 1, little-endian) claiming width x height.
bytes webp_sized(bytes file, std::uint32_t width, std::uint32_t height)
{
    EXPECT_EQ(std::string(file.begin() + 12, file.begin() + 16), "VP8L");
    std::uint32_t bits = file[21] | file[22] << 8 | file[23] << 16 | static_cast<std::uint32_t>(file[24]) << 24;
    bits = (bits & ~0x0FFFFFFFu) | (width - 1) | (height - 1) << 14;
    for (int i = 0; i < 4; ++i) {
        file[21 + i] = static_cast<unsigned char>(bits >> (8 * i));
    }
    return file;
}

// Pictures their loader must hold whole are refused, from their headers and
// before any pixel is decoded, once that would take more than 256 MiB: one
// line that says what is held and what to do. The sizes, as libjpeg, libpng
// and libvips hold them: a progressive 4:2:0 JPEG of 10000x10000 keeps
// 1250x1250 luma and twice 625x625 chroma blocks of 64 16-bit coefficients,
// 300000000 bytes (286.1 MiB); an interlaced 8-bit RGB PNG 3 bytes a pixel,
// the same; a WebP its RGBA frame and a copy, 8 bytes a pixel (762.9 MiB);
// and libvips' pipeline, for any of them, as many as 900 whole rows.
TEST(PictureDecoder, WhatMustBeHeldWholeIsRefusedAboveTheBudget)
{
    const std::string budget = " MiB held in memory (";
    const struct {
        const char* name;
        bytes file;
        std::string reason;
    } rows[] = {
        {"progressive.jpg 10000x10000", jpeg_sized(fit_fixture_bytes("progressive.jpg"), 10000, 10000),
         "reading it would take 287 MiB held in memory (a progressive JPEG's coefficients), more than the 256 MiB "
         "allowed; save it as a baseline (not progressive) JPEG, or smaller"},
        // A stray byte before its second scan (libjpeg skips it, with a
        // warning, and holds the same coefficients).
        {"progressive.jpg 10000x10000, a stray byte before its second scan",
         [] {
             bytes file = jpeg_sized(fit_fixture_bytes("progressive.jpg"), 10000, 10000);
             int scans = 0;
             for (std::size_t i = 0; i + 1 < file.size(); ++i) {
                 if (file[i] == 0xFF && file[i + 1] == 0xDA && ++scans == 2) {
                     file.insert(file.begin() + static_cast<std::ptrdiff_t>(i), 0);
                     break;
                 }
             }
             return file;
         }(),
         "reading it would take 287 MiB held in memory (a progressive JPEG's coefficients), more than the 256 MiB "
         "allowed; save it as a baseline (not progressive) JPEG, or smaller"},
        // A baseline JPEG in three scans, one a component: the same
        // coefficients, and advice that fits it.
        {"scans-3.jpg 10000x10000", jpeg_sized(fit_fixture_bytes("scans-3.jpg"), 10000, 10000),
         "reading it would take 287 MiB held in memory (the coefficients of a JPEG in several scans), more than the "
         "256 MiB allowed; save it as a JPEG in a single scan, or smaller"},
        {"interlaced.png 10000x10000", png_sized(fit_fixture_bytes("interlaced.png"), 10000, 10000),
         "reading it would take 287 MiB held in memory (an interlaced PNG, decoded whole), more than the 256 MiB "
         "allowed; save it as a PNG that is not interlaced"},
        // Read straight from libwebp or through libvips alike.
        {"wide-4to1.webp 10000x10000", webp_sized(fit_fixture_bytes("wide-4to1.webp"), 10000, 10000),
         "reading it would take 763 MiB held in memory (a WebP, decoded whole), more than the 256 MiB allowed; save "
         "it as a PNG or a baseline JPEG"},
#ifndef TONEMILL_DIRECT_PNG
        // libvips' strips of whole rows: 4 bytes a pixel of twice 100 rows,
        // 786000000 bytes (read a row at a time from libpng, where built).
        {"bands-even.png 982500x100", png_sized(fit_fixture_bytes("bands-even.png"), 982500, 100),
         "reading it would take 750 MiB held in memory (libvips' strips of whole rows, for a picture 982500 pixels "
         "wide), more than the 256 MiB allowed; save it as a BMP (read a piece of a row at a time), or narrower"},
#endif
        // 100000000 gray pixels: 190.7 MiB of coefficients, within the
        // budget, but 40 scans over them would take seconds.
        {"scans-40-gray.jpg 10000x10000", jpeg_sized(fit_fixture_bytes("scans-40-gray.jpg"), 10000, 10000),
         "it is a JPEG in 40 scans, more than the 30 read here at its size (decoding takes a pass over the picture "
         "for each); save it as a baseline JPEG"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        decoded_picture picture;
        EXPECT_EQ(decode(row.file, picture), row.reason);
        EXPECT_EQ(picture.srgb_pixels.size(), 0u);
    }
    // Within the budget the same pictures go on to be decoded (and, their
    // data being for the small picture, are found cut short).
    const struct {
        const char* name;
        bytes file;
    } within[] = {
        // 1126x1126 luma blocks (whole MCUs) and twice 563x563: 232.2 MiB.
        {"progressive.jpg 9000x9000", jpeg_sized(fit_fixture_bytes("progressive.jpg"), 9000, 9000)},
        {"interlaced.png 9000x9000", png_sized(fit_fixture_bytes("interlaced.png"), 9000, 9000)},
        {"wide-4to1.webp 5000x5000", webp_sized(fit_fixture_bytes("wide-4to1.webp"), 5000, 5000)},
        {"scans-40-gray.jpg 8000x8000", jpeg_sized(fit_fixture_bytes("scans-40-gray.jpg"), 8000, 8000)},
        // 900 rows of 4 bytes a pixel: 224.9 MiB.
        {"bands-even-gray.jpg 65495x1525", jpeg_sized(fit_fixture_bytes("bands-even-gray.jpg"), 65495, 1525)},
#ifdef TONEMILL_DIRECT_PNG
        {"bands-even.png 982500x100", png_sized(fit_fixture_bytes("bands-even.png"), 982500, 100)},
#endif
    };
    for (const auto& row : within) {
        SCOPED_TRACE(row.name);
        decoded_picture picture;
        const std::string reason = decode(row.file, picture);
        EXPECT_EQ(reason.find("it is damaged or cut short"), 0u) << reason;
    }
    // And at their own size they are read.
    for (const char* name : {"progressive.jpg", "interlaced.png", "scans-40-gray.jpg", "scans-3.jpg"}) {
        SCOPED_TRACE(name);
        decoded_picture picture;
        EXPECT_EQ(decode(fit_fixture_bytes(name), picture), "");
    }
}

TEST(PictureDecoder, GifWithoutAllOfItsFirstFrameIsRefused)
{
    // A GIF put together field by field: a 4x4 logical screen with a 2-entry
    // colour table, one 4x4 frame, LZW code size 2, then its data.
    auto gif = [](const bytes& lzw_sub_blocks) {
        bytes file = {'G', 'I', 'F', '8', '9', 'a', 4, 0, 4, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255,
                      ',', 0, 0, 0, 0, 4, 0, 4, 0, 0, 2};
        file.insert(file.end(), lzw_sub_blocks.begin(), lzw_sub_blocks.end());
        file.push_back(';');
        return file;
    };
    // 3-bit codes at first, packed from the lowest bit: clear (4), index 1
    // for one pixel, then codes 6 and 7 as each is made (2 and 3 pixels);
    // with 8 entries made the codes grow to 4 bits: 8 (4 pixels), end (5).
    // 10 pixels of the frame's 16. Codes 4, 1, 6, 7 in 3 bits and 8, 5 in 4,
    // each from its lowest bit: the bytes 8C 8F 05.
    const struct {
        const char* name;
        bytes data;
        std::string reason;
    } rows[] = {
        {"no data", {0}, "it is damaged or cut short: its first frame ends after 0 of its 4x4 pixels"},
        {"end code at once", {1, 0x2C, 0}, "it is damaged or cut short: its first frame ends after 0 of its 4x4 pixels"},
        {"ten pixels, then the end", {3, 0x8C, 0x8F, 0x05, 0},
         "it is damaged or cut short: its first frame ends after 10 of its 4x4 pixels"},
        // Clear, then code 7, which no entry stands for yet.
        {"a code not yet in the table", {1, 0x3C, 0},
         "it is damaged or cut short: its first frame's data is damaged (LZW code 7 is not in its table)"},
        {"cut short inside its data", {2, 0x8C, 0x8F}, "it is damaged or cut short: its first frame ends after 10 of its 4x4 pixels"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        decoded_picture picture;
        EXPECT_EQ(decode(gif(row.data), picture), row.reason);
    }
}

TEST(PictureDecoder, GifFrameIsPlacedThroughItsColourTable)
{
    // A 4-entry colour table: index k is (10 + 30k, 20 + 30k, 30 + 30k).
    const bytes palette = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
    // LZW code size 2, each from its lowest bit: clear, 0, 1, 2 in 3 bits,
    // then (8 table entries made) 3 and end in 4: the bytes 44 34 05. With
    // one more pixel, 0 in 4 bits before the end: 44 34 50.
    const bytes four_pixels = {3, 0x44, 0x34, 0x05, 0};
    const bytes five_pixels = {3, 0x44, 0x34, 0x50, 0};
    auto gif = [&](unsigned screen_w, unsigned screen_h, const bytes& control, const bytes& descriptor,
                   const bytes& data) {
        bytes file = {'G', 'I', 'F', '8', '9', 'a', static_cast<unsigned char>(screen_w), 0,
                      static_cast<unsigned char>(screen_h), 0, 0x81, 0, 0};
        file.insert(file.end(), palette.begin(), palette.end());
        file.insert(file.end(), control.begin(), control.end());
        file.insert(file.end(), descriptor.begin(), descriptor.end());
        file.push_back(2);
        file.insert(file.end(), data.begin(), data.end());
        file.push_back(';');
        return file;
    };
    // The graphic control extension: index 2 transparent.
    const bytes index_2_transparent = {0x21, 0xF9, 4, 0x01, 0, 0, 2, 0};
    const int clear = -1;  // a transparent pixel
    const struct {
        const char* name;
        bytes file;
        std::size_t width, height;
        std::vector<int> indices;  // row by row, clear where transparent
    } rows[] = {
        // A 2x2 frame at (1, 1) of a 4x3 screen: around it, and its index 2, transparent.
        {"placed", gif(4, 3, index_2_transparent, {',', 1, 0, 1, 0, 2, 0, 2, 0, 0}, four_pixels), 4, 3,
         {clear, clear, clear, clear, clear, 0, 1, clear, clear, clear, 3, clear}},
        // A 1x5 interlaced frame: its rows come as 0, 4, 2, 1, 3.
        {"interlaced", gif(1, 5, {}, {',', 0, 0, 0, 0, 1, 0, 5, 0, 0x40}, five_pixels), 1, 5, {0, 3, 2, 0, 1}},
        // A screen given smaller than its frame grows to hold it.
        {"screen too small", gif(1, 1, {}, {',', 0, 0, 0, 0, 2, 0, 2, 0, 0}, four_pixels), 2, 2, {0, 1, 2, 3}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        decoded_picture picture;
        ASSERT_EQ(decode(row.file, picture), "");
        ASSERT_EQ(picture.width, row.width);
        ASSERT_EQ(picture.height, row.height);
        ASSERT_EQ(picture.channels, 4u);
        for (std::size_t i = 0; i < row.indices.size(); ++i) {
            const unsigned char* pixel = &picture.srgb_pixels[i * 4];
            const int index = row.indices[i];
            if (index == clear) {
                EXPECT_EQ(pixel[3], 0) << "pixel " << i;
            } else {
                EXPECT_EQ(bytes(pixel, pixel + 4),
                          (bytes{palette[3 * index], palette[3 * index + 1], palette[3 * index + 2], 255}))
                    << "pixel " << i;
            }
        }
    }
}

// An LZW stream of the given indices that never grows its table: a clear
// code before each index, every code min_code_bits + 1 bits wide, packed from
// the lowest bit, then the end code; in sub-blocks of up to 255 bytes.
bytes lzw_literals(unsigned min_code_bits, const std::vector<unsigned>& indices)
{
    const unsigned clear = 1u << min_code_bits;
    std::vector<unsigned> codes;
    for (unsigned index : indices) {
        codes.push_back(clear);
        codes.push_back(index);
    }
    codes.push_back(clear + 1);
    bytes packed;
    unsigned long long bits = 0;
    unsigned count = 0;
    for (unsigned code : codes) {
        bits |= static_cast<unsigned long long>(code) << count;
        count += min_code_bits + 1;
        for (; count >= 8; count -= 8, bits >>= 8) {
            packed.push_back(static_cast<unsigned char>(bits));
        }
    }
    if (count > 0) {
        packed.push_back(static_cast<unsigned char>(bits));
    }
    bytes blocks;
    for (std::size_t at = 0; at < packed.size(); at += 255) {
        const std::size_t length = std::min<std::size_t>(255, packed.size() - at);
        blocks.push_back(static_cast<unsigned char>(length));
        blocks.insert(blocks.end(), packed.begin() + static_cast<std::ptrdiff_t>(at),
                      packed.begin() + static_cast<std::ptrdiff_t>(at + length));
    }
    blocks.push_back(0);
    return blocks;
}

TEST(PictureDecoder, GifCodeSizesOutsideTwoToEightAreRefused)
{
    // A frame of one row, through a 2-entry global colour table: index 0 is
    // (10, 20, 30), index 1 (40, 50, 60); any larger index is past the table.
    const bytes palette = {10, 20, 30, 40, 50, 60};
    // The data is given for code size data_bits, the field says min_code_bits.
    auto gif = [&](unsigned min_code_bits, const std::vector<unsigned>& indices, unsigned data_bits) {
        const auto width = static_cast<unsigned char>(indices.size());
        bytes file = {'G', 'I', 'F', '8', '9', 'a', width, 0, 1, 0, 0x80, 0, 0};
        file.insert(file.end(), palette.begin(), palette.end());
        const bytes descriptor = {',', 0, 0, 0, 0, width, 0, 1, 0, 0, static_cast<unsigned char>(min_code_bits)};
        file.insert(file.end(), descriptor.begin(), descriptor.end());
        const bytes data = lzw_literals(data_bits, indices);
        file.insert(file.end(), data.begin(), data.end());
        file.push_back(';');
        return file;
    };
    temp_dir dir;
    const bool giflib = std::system("giftext -h > /dev/null 2>&1") == 0;
    for (unsigned bits = 2; bits <= 8; ++bits) {
        SCOPED_TRACE("code size " + std::to_string(bits));
        // Both colours, the largest index the size holds and the first past
        // the table: the last two opaque black.
        const std::vector<unsigned> indices = {0, 1, (1u << bits) - 1, 2};
        const bytes file = gif(bits, indices, bits);
        if (giflib) {
            // giflib's reading of the same file: its raw indices.
            write_file(dir.path / "frame.gif", file);
            const std::string command = "giftext -r '" + (dir.path / "frame.gif").string() + "' > '" +
                                        (dir.path / "indices").string() + "'";
            ASSERT_EQ(std::system(command.c_str()), 0);
            EXPECT_EQ(read_file(dir.path / "indices"), bytes(indices.begin(), indices.end()));
        }
        decoded_picture picture;
        ASSERT_EQ(decode(file, picture), "");
        ASSERT_EQ(picture.width, indices.size());
        EXPECT_EQ(picture.srgb_pixels,
                  (bytes{10, 20, 30, 255, 40, 50, 60, 255, 0, 0, 0, 255, 0, 0, 0, 255}));
    }
    for (unsigned bits : {0u, 1u, 9u, 10u, 11u, 12u, 255u}) {
        SCOPED_TRACE("code size " + std::to_string(bits));
        decoded_picture picture;
        EXPECT_EQ(decode(gif(bits, {0, 1, 1, 0}, 2), picture),
                  "it is damaged or cut short: its first frame has an LZW code size of " + std::to_string(bits));
    }
}

TEST(PictureDecoder, OnlyTheFormatsOfTheTableAreRead)
{
    // Files libvips itself would read (through its matrix, CSV, PPM, SVG,
    // HEIF and vips loaders), text, and files that start as a format read
    // here and are not that format.
    const std::string not_read_here = "not a picture in a format read here (PNG, JPEG, WebP, GIF, TIFF, BMP)";
    const std::string save_as = ", a format not read here: save it as JPEG or PNG first";
    auto text = [](const std::string& t) { return bytes(t.begin(), t.end()); };
    auto joined = [](bytes head, const bytes& tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    const bytes png_signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // A 1x1 red BMP at 24 bits with the 40-byte information header (the
    // layout of base/bmp_layout.h), with the field at `at` set to value.
    auto bmp_head = [](std::size_t at, std::uint32_t value, std::size_t size) {
        bytes head = {'B', 'M', 58, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 1, 0, 0, 0,
                      1, 0, 0, 0, 1, 0, 24, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0};
        for (std::size_t i = 0; i < size; ++i) {
            head[at + i] = static_cast<unsigned char>(value >> (8 * i));
        }
        return head;
    };
    const bytes bmp = bmp_head(0, 'B', 1);
    const bytes png = fit_fixture_bytes("bands-even.png");
    bytes png_ihdr_length_14 = png;
    png_ihdr_length_14[11] = 14;  // the IHDR chunk's length, big-endian at 8
    const struct {
        const char* name;
        bytes file;
        decode_status status;
        std::string message;
    } rows[] = {
        {"matrix", read_file(fixture("hostile") / "matrix.txt"), decode_status::not_a_picture, not_read_here},
        {"CSV", read_file(fixture("hostile") / "numbers.csv"), decode_status::not_a_picture, not_read_here},
        {"PGM", text("P5 1 1 255\n\x80"), decode_status::not_a_picture, not_read_here},
        {"SVG", text("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"8\" height=\"8\"/>"),
         decode_status::not_a_picture, not_read_here},
        {"a signature cut short", {0x89, 'P', 'N', 'G'}, decode_status::not_a_picture, not_read_here},
        {"empty", {}, decode_status::not_a_picture, "the file is empty"},
        {"HEIF", read_file(fixture("hostile") / "picture.heic"), decode_status::format_not_read,
         "it is a picture in HEIF (HEIC)" + save_as},
        {"AVIF", read_file(fixture("hostile") / "picture.avif"), decode_status::format_not_read,
         "it is a picture in AVIF" + save_as},
        // Text that starts with the BMP signature.
        {"BM text", text("BMP notes: a file header, then an information header of 40 bytes."),
         decode_status::not_a_picture, not_read_here},
        // The one BMP, whole, then with each fixed field wrong in turn.
        {"BMP", bmp, decode_status::ok, ""},
        {"BMP header size 41", bmp_head(14, 41, 4), decode_status::not_a_picture, not_read_here},
        {"BMP of 2 planes", bmp_head(26, 2, 2), decode_status::not_a_picture, not_read_here},
        {"BMP of 3 bits", bmp_head(28, 3, 2), decode_status::not_a_picture, not_read_here},
        {"BMP cut in its header", bytes(bmp.begin(), bmp.begin() + 29),
         decode_status::not_a_picture, not_read_here},
        // A BMP by its header that the decoder does not read: its reason.
        {"OS/2 BMP", bmp_head(14, 64, 4), decode_status::damaged, "unsupported information header size 64"},
        {"PNG signature, then a JPEG", joined(png_signature, fit_fixture_bytes("bands-even-gray.jpg")),
         decode_status::damaged, "it is damaged or cut short: its first chunk is not the PNG header (IHDR)"},
        {"PNG cut in its header", bytes(png.begin(), png.begin() + 32), decode_status::damaged,
         "it is damaged or cut short: it ends inside its header (IHDR)"},
        {"PNG header of 14 bytes", png_ihdr_length_14, decode_status::damaged,
         "it is damaged or cut short: its header (IHDR) is 14 bytes, not 13"},
        {"PNG of 50000x50000", fit_fixture_bytes("bomb.png"), decode_status::too_large,
         "the picture is 50000x50000 pixels, more than the limit of 100000000"},
        {"GIF cut short", read_file(fixture("hostile") / "frame-missing.gif"), decode_status::damaged,
         "it is damaged or cut short: its first frame ends after 0 of its 10000x10000 pixels"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        decoded_picture picture;
        const decode_result result = decode_picture_memory(row.file.data(), row.file.size(), max_picture_pixels, picture);
        EXPECT_EQ(result.status, row.status);
        EXPECT_EQ(result.message, row.message);
    }
}

// A sink that declines every picture: each format stops at its size.
TEST(PictureDecoder, DeclinedOnceItsSizeIsKnown)
{
    struct declining final : picture_rows {
        std::size_t begun = 0;
        void begin(std::size_t, std::size_t, std::size_t) override { ++begun; }
        void add_row(const unsigned char*) override {}
        bool accepts(std::size_t, std::size_t) override { return false; }
    };
    for (const char* name : {"bands-even.png", "bands-even-gray.jpg", "wide-4to1.webp", "noise.gif", "bands-even.tif",
                             "bands-even-24bit.bmp"}) {
        SCOPED_TRACE(name);
        const bytes file = fit_fixture_bytes(name);
        declining rows;
        const decode_result result = decode_picture_memory(file.data(), file.size(), max_picture_pixels, rows);
        EXPECT_EQ(result.status, decode_status::declined);
        EXPECT_EQ(result.message, "the picture was declined once its size was known");
        EXPECT_EQ(rows.begun, 0u);
    }
}

// ICC profiles put together field by field (the layout is at the top of
// decoder/icc_srgb.cpp): an RGB display profile with XYZ colorants and three
// tone curves, and any other tags.
struct icc_tag {
    std::string signature;
    bytes body;
};

void put32(bytes& to, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8) {
        to.push_back(static_cast<unsigned char>(value >> shift));
    }
}

void put_s15_16(bytes& to, double value)
{
    put32(to, static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(value * 65536))));
}

bytes xyz_tag(double x, double y, double z)
{
    bytes body = {'X', 'Y', 'Z', ' ', 0, 0, 0, 0};
    put_s15_16(body, x);
    put_s15_16(body, y);
    put_s15_16(body, z);
    return body;
}

// The sRGB curve as a parametric curve of type 3: (a x + b)^g above d, c x below.
bytes srgb_para_curve()
{
    bytes body = {'p', 'a', 'r', 'a', 0, 0, 0, 0, 0, 3, 0, 0};
    for (double parameter : {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045}) {
        put_s15_16(body, parameter);
    }
    return body;
}

// A curve table of n entries, light = curve(x).
template <typename Curve>
bytes table_curve(std::uint32_t n, Curve curve)
{
    bytes body = {'c', 'u', 'r', 'v', 0, 0, 0, 0};
    put32(body, n);
    for (std::uint32_t i = 0; i < n; ++i) {
        long value = std::lround(65535 * curve(static_cast<double>(i) / (n - 1)));
        body.push_back(static_cast<unsigned char>(value >> 8));
        body.push_back(static_cast<unsigned char>(value));
    }
    return body;
}

bytes rgb_profile(const double colorants[3][3], const bytes& curve, const std::vector<icc_tag>& more = {})
{
    std::vector<icc_tag> tags = {{"rXYZ", xyz_tag(colorants[0][0], colorants[0][1], colorants[0][2])},
                                 {"gXYZ", xyz_tag(colorants[1][0], colorants[1][1], colorants[1][2])},
                                 {"bXYZ", xyz_tag(colorants[2][0], colorants[2][1], colorants[2][2])},
                                 {"rTRC", curve},
                                 {"gTRC", curve},
                                 {"bTRC", curve}};
    tags.insert(tags.end(), more.begin(), more.end());
    bytes table, data;
    const std::size_t data_start = 128 + 4 + 12 * tags.size();
    for (const icc_tag& tag : tags) {
        table.insert(table.end(), tag.signature.begin(), tag.signature.end());
        put32(table, static_cast<std::uint32_t>(data_start + data.size()));
        put32(table, static_cast<std::uint32_t>(tag.body.size()));
        data.insert(data.end(), tag.body.begin(), tag.body.end());
        data.resize((data.size() + 3) / 4 * 4);
    }
    bytes profile;
    put32(profile, static_cast<std::uint32_t>(data_start + data.size()));  // 0: size
    profile.resize(12);
    profile.insert(profile.end(), {'m', 'n', 't', 'r', 'R', 'G', 'B', ' ', 'X', 'Y', 'Z', ' '});  // 12, 16, 20
    profile.resize(36);
    profile.insert(profile.end(), {'a', 'c', 's', 'p'});  // 36: the profile file signature
    profile.resize(128);
    put32(profile, static_cast<std::uint32_t>(tags.size()));
    profile.insert(profile.end(), table.begin(), table.end());
    profile.insert(profile.end(), data.begin(), data.end());
    return profile;
}

TEST(PictureDecoder, OnlyAPlainSrgbProfileIsSkipped)
{
    // sRGB's colorants adapted to D50, from its primaries and white; Adobe
    // RGB (1998)'s, the same way, for a profile that is not sRGB.
    const double srgb[3][3] = {{0.4361, 0.2225, 0.0139}, {0.3851, 0.7169, 0.0971}, {0.1431, 0.0606, 0.7141}};
    const double adobe[3][3] = {{0.6097, 0.3111, 0.0195}, {0.2053, 0.6257, 0.0609}, {0.1492, 0.0632, 0.7446}};
    auto srgb_curve = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    auto gamma_2_2 = [](double v) { return std::pow(v, 2.2); };
    const struct {
        const char* name;
        bytes profile;
        bool plain;
    } rows[] = {
        {"sRGB, parametric curves", rgb_profile(srgb, srgb_para_curve()), true},
        {"sRGB, 1024-entry curves", rgb_profile(srgb, table_curve(1024, srgb_curve)), true},
        {"sRGB, a written-out profile of libvips", read_file(fixture("fit") / "srgb-libvips.icc"), true},
        {"sRGB's colorants, gamma 2.2 curves", rgb_profile(srgb, table_curve(1024, gamma_2_2)), false},
        {"Adobe RGB's colorants, sRGB curves", rgb_profile(adobe, srgb_para_curve()), false},
        {"sRGB with a lookup table besides", rgb_profile(srgb, srgb_para_curve(), {{"A2B0", bytes(32, 0)}}), false},
        {"sRGB cut short", [&] {
             bytes p = rgb_profile(srgb, srgb_para_curve());
             p.resize(p.size() - 8);
             return p;
         }(), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(is_plain_srgb_profile(row.profile.data(), row.profile.size()), row.plain);
    }
}

TEST(PictureDecoder, MatrixProfileIsConvertedAsAColourEngineDoes)
{
    // Ramps in Display P3, converted to sRGB here and by ImageMagick (through
    // Little CMS, to libvips' own sRGB profile): within 2 codes of 255. Read
    // as if sRGB, or through a wrong matrix, the saturated ends differ by
    // tens of codes.
    if (std::system("convert -version > /dev/null 2>&1") != 0) {
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    }
    temp_dir dir;
    const fs::path expected = dir.path / "expected.rgb";
    ASSERT_EQ(std::system(("convert " + (fixture("fit") / "colours-p3.png").string() + " -profile " +
                           (fixture("fit") / "srgb-libvips.icc").string() + " -depth 8 rgb:" + expected.string())
                              .c_str()),
              0);
    const bytes srgb = read_file(expected);
    decoded_picture picture;
    ASSERT_EQ(decode(fit_fixture_bytes("colours-p3.png"), picture), "");
    ASSERT_EQ(picture.channels, 3u);
    ASSERT_EQ(picture.srgb_pixels.size(), srgb.size());
    int worst = 0;
    for (std::size_t i = 0; i < srgb.size(); ++i) {
        worst = std::max(worst, std::abs(picture.srgb_pixels[i] - srgb[i]));
    }
    EXPECT_LE(worst, 2);
}

}  // namespace

// ---- one answer on every path ----

namespace {

bytes joined(bytes a, const bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

bytes text_bytes(const std::string& text)
{
    return bytes(text.begin(), text.end());
}

// The file with extra inserted before its last two bytes (a JPEG's EOI).
bytes before_end(const bytes& file, const bytes& extra)
{
    bytes out(file.begin(), file.end() - 2);
    out.insert(out.end(), extra.begin(), extra.end());
    out.insert(out.end(), file.end() - 2, file.end());
    return out;
}

// The JPEG with segment (marker, then its data) put after SOI.
bytes with_segment(const bytes& jpeg, unsigned marker, const bytes& data)
{
    const std::size_t length = data.size() + 2;
    bytes out(jpeg.begin(), jpeg.begin() + 2);
    out.insert(out.end(), {0xFF, static_cast<unsigned char>(marker), static_cast<unsigned char>(length >> 8),
                           static_cast<unsigned char>(length)});
    out.insert(out.end(), data.begin(), data.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

// An EXIF block, little-endian: "Exif\0\0", the TIFF header numbered magic,
// a first directory of `entries` entries whose first is the orientation.
bytes exif_block(unsigned orientation, unsigned magic = 42, unsigned entries = 1)
{
    return {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', static_cast<unsigned char>(magic), 0, 8, 0, 0, 0,
            static_cast<unsigned char>(entries), 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0,
            static_cast<unsigned char>(orientation), static_cast<unsigned char>(orientation >> 8), 0, 0, 0, 0, 0, 0};
}

// An ICC profile's APP2 chunk: "ICC_PROFILE\0", its sequence number and the
// chunks' count, then the profile's bytes.
bytes icc_chunk(unsigned sequence, unsigned count, const bytes& profile)
{
    bytes chunk = text_bytes(std::string("ICC_PROFILE") + '\0');
    chunk.push_back(static_cast<unsigned char>(sequence));
    chunk.push_back(static_cast<unsigned char>(count));
    return joined(chunk, profile);
}

// The offset of the n-th (from 0) JPEG marker code after an 0xFF.
std::size_t nth_marker(const bytes& jpeg, unsigned char code, int n)
{
    for (std::size_t i = 0; i + 1 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == code && n-- == 0) {
            return i;
        }
    }
    ADD_FAILURE() << "no such marker";
    return 0;
}

// Where the first chunk of this type has its type.
std::size_t nth_png_chunk(const bytes& png, const char* type)
{
    for (std::size_t at = 8; at + 8 <= png.size(); at += 12 + read_u32_be(png.data() + at)) {
        if (std::memcmp(png.data() + at + 4, type, 4) == 0) {
            return at + 4;
        }
    }
    ADD_FAILURE() << "no " << type << " chunk";
    return 0;
}

void put_u32(bytes& file, std::size_t at, std::uint32_t value, bool big)
{
    for (int i = 0; i < 4; ++i) {
        file[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(value >> (big ? 24 - 8 * i : 8 * i));
    }
}

// The PNG's IDAT chunk (a fixture's one) with extra bytes after its data,
// its length and CRC made right.
bytes png_idat_extended(const bytes& png, const bytes& extra)
{
    const std::size_t type = nth_png_chunk(png, "IDAT");
    const std::uint32_t length = read_u32_be(png.data() + type - 4);
    bytes out(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(type + 4 + length));
    out.insert(out.end(), extra.begin(), extra.end());
    put_u32(out, type - 4, length + static_cast<std::uint32_t>(extra.size()), true);
    out.insert(out.end(), 4, 0);
    put_u32(out, out.size() - 4, png_crc(out.data() + type, 4 + length + extra.size()), true);
    out.insert(out.end(), png.begin() + static_cast<std::ptrdiff_t>(type + 8 + length), png.end());
    return out;
}

}  // namespace

// What is damage is decided the same whichever library reads the picture
// (libjpeg, libpng and libwebp straight, or libvips as the Windows build
// does): each file is converted with the intact picture's pixels or refused
// with the same line. Nothing after the last row of a JPEG or PNG is read
// (padding, an end marker missing or replaced, another picture, data beyond
// the rows); a complaint before it is damage. An EXIF orientation outside 1
// to 8, a TIFF header not numbered 42 or an empty directory turn nothing.
// A WebP's picture is its own chunk, which must lie within the RIFF payload.
TEST(PictureDecoder, OneAnswerForDamageOnEveryPath)
{
    const bytes baseline = fit_fixture_bytes("colour-420.jpg");   // 64x32
    const bytes progressive = fit_fixture_bytes("progressive.jpg");
    const bytes lossy = fit_fixture_bytes("lossy.webp");           // one VP8 chunk at 12
    const bytes lossless = fit_fixture_bytes("lossless.webp");     // one VP8L chunk at 12
    const bytes png = fit_fixture_bytes("bands-even.png");         // 128x64, one IDAT
    const bytes srgb = fit_fixture_bytes("srgb-libvips.icc");
    const std::string damaged = "it is damaged or cut short: ";
    const std::string cut_short = damaged + "the file ends before its pixels do";
    const std::size_t second_scan = nth_marker(progressive, 0xDA, 1);
    const std::size_t idat = nth_png_chunk(png, "IDAT");
    bytes short_chunk = lossy;
    put_u32(short_chunk, 16, read_u32_le(lossy.data() + 16) - 16, false);
    bytes bad_crc = png;
    bad_crc[idat + 4 + read_u32_be(png.data() + idat - 4)] ^= 1;
    const bytes app2 = icc_chunk(1, 1, srgb);
    const struct {
        const char* name;
        bytes file;
        const bytes* intact;  // converted with its pixels, or
        std::string refusal;  // refused with this line
    } rows[] = {
        {"JPEG: zeros before EOI", before_end(baseline, bytes(16, 0)), &baseline, ""},
        {"JPEG: FF00 pairs before EOI", before_end(baseline, {0xFF, 0, 0xFF, 0, 0xFF, 0}), &baseline, ""},
        {"JPEG: EOI replaced by SOI", joined(bytes(baseline.begin(), baseline.end() - 2), {0xFF, 0xD8}), &baseline, ""},
        {"JPEG: unknown marker before EOI", before_end(baseline, {0xFF, 0x02, 0, 4, 'a', 'b'}), &baseline, ""},
        {"JPEG: bogus marker length before EOI", before_end(baseline, {0xFF, 0xE1, 0, 1}), &baseline, ""},
        {"JPEG: a second picture after EOI", joined(baseline, baseline), &baseline, ""},
        {"JPEG: EOI missing", bytes(baseline.begin(), baseline.end() - 2), nullptr, cut_short},
        {"JPEG: cut in its data", bytes(baseline.begin(), baseline.end() - 40), nullptr, cut_short},
        {"progressive JPEG: a stray byte before its second scan",
         joined(joined(bytes(progressive.begin(), progressive.begin() + static_cast<std::ptrdiff_t>(second_scan)), {0}),
                bytes(progressive.begin() + static_cast<std::ptrdiff_t>(second_scan), progressive.end())),
         nullptr, damaged + "Corrupt JPEG data: 1 extraneous bytes before marker 0xda"},
        {"progressive JPEG: zeros before EOI", before_end(progressive, bytes(16, 0)), nullptr,
         damaged + "Corrupt JPEG data: 14 extraneous bytes before marker 0xd9"},
        {"JPEG: EXIF orientation 9", with_segment(baseline, 0xE1, exif_block(9)), &baseline, ""},
        {"JPEG: EXIF orientation 65535", with_segment(baseline, 0xE1, exif_block(65535)), &baseline, ""},
        {"JPEG: EXIF 6 in a TIFF header numbered 43", with_segment(baseline, 0xE1, exif_block(6, 43)), &baseline, ""},
        {"JPEG: EXIF 6 in a directory of 0 entries", with_segment(baseline, 0xE1, exif_block(6, 42, 0)), &baseline, ""},
        {"JPEG: the same ICC chunk twice", with_segment(with_segment(baseline, 0xE2, app2), 0xE2, app2), &baseline, ""},
        {"JPEG: ICC chunk 2 of 2 alone", with_segment(baseline, 0xE2, icc_chunk(2, 2, srgb)), &baseline, ""},
        {"JPEG: ICC chunks counted 0", with_segment(baseline, 0xE2, icc_chunk(1, 0, srgb)), &baseline, ""},
        {"PNG: data after its zlib stream", png_idat_extended(png, bytes(8, 0)), &png, ""},
        {"PNG: an IDAT CRC wrong", bad_crc, nullptr, damaged + "its PNG data are damaged"},
        {"PNG: cut in its IDAT", bytes(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(idat + 20)), nullptr, cut_short},
        {"WebP: bytes after the RIFF payload", joined(lossy, bytes(64, 0)), &lossy, ""},
        {"lossless WebP: bytes after the RIFF payload", joined(lossless, bytes(64, 0)), &lossless, ""},
        {"WebP: its VP8 chunk 16 bytes shorter than its data", short_chunk, nullptr, damaged + "its WebP data are damaged"},
        {"WebP: cut short of its RIFF size", bytes(lossy.begin(), lossy.end() - 20), nullptr, cut_short},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        decoded_picture picture;
        const std::string reason = decode(row.file, picture);
        if (row.intact == nullptr) {
            EXPECT_EQ(reason, row.refusal);
            continue;
        }
        decoded_picture intact;
        ASSERT_EQ(decode(*row.intact, intact), "");
        EXPECT_EQ(reason, "");
        EXPECT_EQ(picture.width, intact.width);
        EXPECT_EQ(picture.height, intact.height);
        EXPECT_EQ(picture.srgb_pixels == intact.srgb_pixels, true);
    }
    // Given fewer rows than its data hold, a PNG is read for those rows
    // (libpng: "Too much image data" once they are in).
    decoded_picture intact, fewer;
    ASSERT_EQ(decode(png, intact), "");
    ASSERT_EQ(decode(png_sized(png, 128, 40), fewer), "");
    EXPECT_EQ(fewer.height, 40u);
    EXPECT_EQ(bytes(intact.srgb_pixels.begin(), intact.srgb_pixels.begin() + 128 * 40 * intact.channels) ==
                  fewer.srgb_pixels,
              true);
    // A partly coded progressive JPEG (its first scan alone) is read; its
    // missing coefficients are smoothed as each libjpeg does, so its pixels
    // may differ a little from one build to another (docs/fit.md).
    decoded_picture first_scan;
    EXPECT_EQ(decode(joined(bytes(progressive.begin(), progressive.begin() + static_cast<std::ptrdiff_t>(second_scan)),
                            {0xFF, 0xD9}),
                     first_scan),
              "");
}
