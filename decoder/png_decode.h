// A PNG decoded straight from the system's libpng, a row at a time:
// libvips' pipeline keeps up to 900 whole rows, which for a picture 982500
// pixels wide is 750 MiB, and a small PNG is read before libvips would have
// started. Every kind libpng reads is read here, as libvips' loader (which
// uses the same libpng) gives it: 16-bit samples cut to their high byte,
// a transparent colour (tRNS) as alpha, interlaced pictures decoded whole,
// gAMA, cHRM and sRGB chunks not applied; the iCCP profile and the eXIf
// block's orientation are handed to the caller. Built where the system has
// libpng (TONEMILL_DIRECT_PNG).
#ifndef TONEMILL_PNG_DECODE_H
#define TONEMILL_PNG_DECODE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "direct_decode.h"
#include "held_memory.h"

// What the chunks before the pixels say.
struct png_picture {
    std::uint64_t width = 0, height = 0;  // as stored, before any turn
    std::size_t channels = 3;             // of the rows given: 3 (RGB) or 4 (RGBA)
    unsigned orientation = 1;             // from an eXIf chunk before the data, 1 when none, 0 unreadable
    std::vector<unsigned char> icc;       // the iCCP chunk's profile, empty when none
    bool gray = false;                    // stored as gray (given as RGB all the same)
};

struct png_rows {
    // Once the chunks before the pixels are read: ok to go on, not_here for
    // a PNG better left to libvips, or stopped; decode_png gives back either.
    std::function<direct_status(const png_picture& picture)> check;
    // Each stored row from the top, width * channels bytes of 8-bit values,
    // the caller's to change in place.
    std::function<void(unsigned char* row)> add_row;
};

// Decodes the PNG read through read_at (size bytes). Any complaint of libpng
// before the pixels gives not_here before check is asked; after, damaged
// with libpng's words, or no_memory when an allocation of libpng's had
// failed.
direct_result decode_png(const read_at_function& read_at, std::uint64_t size, const png_rows& rows);

#endif
