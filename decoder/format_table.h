// The table of formats (picture_formats) and what it tells from a file's
// first bytes: each format's signature, and what a header claims before
// libvips' loader reads it.
#ifndef TONEMILL_FORMAT_TABLE_H
#define TONEMILL_FORMAT_TABLE_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "picture_decoder.h"
#include "picture_input.h"

// The table's row for these first bytes, nullptr when none is.
const picture_format* format_of(const unsigned char* start, std::size_t size);

// What a header says before libvips' loader reads it, so that a size libvips
// refuses without a word, or a header it refuses without a reason, is
// reported as what it is: the size it claims (known false when it says
// none), or why it is damaged.
struct claimed_header {
    bool known = false;
    std::uint64_t width = 0, height = 0;
    std::string damage;
};

claimed_header no_claim(const unsigned char* start, std::size_t size);
claimed_header png_header(const unsigned char* start, std::size_t size);
claimed_header webp_header(const unsigned char* start, std::size_t size);

// The decoders the table names (picture_decoder.cpp).
decode_result read_png(const picture_input& input, std::uint64_t max_pixels, picture_rows& rows);
decode_result read_jpeg(const picture_input& input, std::uint64_t max_pixels, picture_rows& rows);
decode_result read_webp(const picture_input& input, std::uint64_t max_pixels, picture_rows& rows);
decode_result decode_with_gif(const picture_input& input, std::uint64_t max_pixels, picture_rows& rows);
decode_result read_tiff(const picture_input& input, std::uint64_t max_pixels, picture_rows& rows);
decode_result read_bmp(const picture_input& input, std::uint64_t max_pixels, picture_rows& rows);

#endif
