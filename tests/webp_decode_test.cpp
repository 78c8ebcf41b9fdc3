// A lossy WebP big enough that its rows go to the sink on a thread of their
// own: every row, in order, with the pixels libwebp's one-call decoder gives
// for the same file; and a sink that throws midway, whose exception comes out
// of decode_webp. The file is made here by libwebp's encoder, from a picture
// whose every row differs, so a row given twice, skipped or out of order shows.
#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <vector>

#include <webp/decode.h>
#include <webp/encode.h>

#include "test_support.h"
#include "webp_decode.h"

namespace {

// 1280x1024, past the size whose rows are handed on by a thread.
constexpr int test_width = 1280;
constexpr int test_height = 1024;

bytes make_lossy_webp()
{
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(test_width) * test_height * 3);
    for (int y = 0; y < test_height; ++y) {
        for (int x = 0; x < test_width; ++x) {
            std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * test_width + x) * 3];
            p[0] = static_cast<std::uint8_t>(y);
            p[1] = static_cast<std::uint8_t>(y >> 8 << 6 | (x & 63));
            p[2] = static_cast<std::uint8_t>((x * 7 + y * 3) & 255);
        }
    }
    std::uint8_t* out = nullptr;
    const std::size_t size = WebPEncodeRGB(rgb.data(), test_width, test_height, test_width * 3, 90, &out);
    bytes file(out, out + size);
    WebPFree(out);
    return file;
}

// Collects the rows, counting the calls; throws std::bad_alloc on call
// throw_at when that is set.
struct collected_rows final : row_sink {
    bytes& pixels;
    std::size_t& calls;
    std::size_t throw_at = 0;
    collected_rows(bytes& into, std::size_t& count) : pixels(into), calls(count) {}
    direct_status header(const stored_picture&) override { return direct_status::ok; }
    bool begin(std::size_t, std::size_t, std::size_t) override { return true; }
    void add_rows(const unsigned char* rows, std::size_t count, std::size_t row_size) override
    {
        if (++calls == throw_at) {
            throw std::bad_alloc();
        }
        if (throw_at == 0) {
            pixels.insert(pixels.end(), rows, rows + count * row_size);
        }
    }
    bool begin_any_order(std::size_t, std::size_t, std::size_t) override { return false; }
    void add_row_at(std::size_t, const unsigned char*) override {}
};

}  // namespace

TEST(WebpDecode, ABigLossyPictureGivesLibwebpsOwnPixelsRowByRow)
{
    const bytes file = make_lossy_webp();
    ASSERT_FALSE(file.empty());
    int width = 0, height = 0;
    std::uint8_t* expected = WebPDecodeRGB(file.data(), file.size(), &width, &height);
    ASSERT_NE(expected, nullptr);
    const bytes whole(expected, expected + static_cast<std::size_t>(width) * height * 3);
    WebPFree(expected);

    bytes pixels;
    std::size_t calls = 0;
    collected_rows sink(pixels, calls);
    const direct_result result = decode_webp(read_from(file), file.size(), sink);
    ASSERT_EQ(result.status, direct_status::ok) << result.message;
    EXPECT_GT(calls, 1U);  // given as they were decoded
    ASSERT_EQ(pixels.size(), whole.size());
    EXPECT_TRUE(pixels == whole);
}

TEST(WebpDecode, WhatTheSinkThrowsComesOut)
{
    const bytes file = make_lossy_webp();
    bytes pixels;
    std::size_t calls = 0;
    collected_rows sink(pixels, calls);
    sink.throw_at = 2;
    EXPECT_THROW(decode_webp(read_from(file), file.size(), sink), std::bad_alloc);
    EXPECT_EQ(calls, 2U);  // none after the throw
}
