// A plain PNG decoded straight from the system's libpng, a row at a time:
// libvips' pipeline keeps up to 900 whole rows, which for a picture 982500
// pixels wide is 750 MiB, and a small PNG is read before libvips would have
// started. Only the PNGs whose pixels libpng gives as libvips
// does are read here: 8 bits or fewer a channel, not interlaced, no colour
// profile, no EXIF block, no transparent colour but a palette's. The rest go
// to libvips. Built where the system has libpng (TONEMILL_DIRECT_PNG).
#ifndef TONEMILL_PNG_DECODE_H
#define TONEMILL_PNG_DECODE_H

#include <cstddef>
#include <cstdint>
#include <functional>

#include "direct_decode.h"
#include "held_memory.h"

struct png_rows {
    // Once the header is read, before any pixel: ok to go on, else what
    // decode_png gives back (stopped).
    std::function<direct_status(std::uint64_t width, std::uint64_t height)> check;
    // Once, before any row: channels 3 (RGB) or 4 (RGBA, not premultiplied).
    std::function<void(std::size_t width, std::size_t height, std::size_t channels)> begin;
    // Each row from the top, width * channels bytes.
    std::function<void(const unsigned char* row)> add_row;
};

// Decodes the PNG read through read_at (size bytes). Any complaint of libpng
// before the pixels, or a PNG not plain, gives not_here before check is
// asked; after, damaged with libpng's words, or no_memory when an
// allocation of libpng's had failed.
direct_result decode_png(const read_at_function& read_at, std::uint64_t size, const png_rows& rows);

#endif
