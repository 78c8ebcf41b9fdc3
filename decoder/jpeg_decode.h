// A JPEG decoded straight from the system's libjpeg, its rows given on as
// they are decoded: without starting libvips (8 ms of a small picture's 22),
// and with only a few rows of a baseline picture in memory however wide it
// is (libvips' pipeline keeps hundreds of whole rows). libjpeg gives the same
// pixels libvips gives from it. Built where the system has libjpeg
// (TONEMILL_DIRECT_JPEG); elsewhere JPEG goes through libvips.
#ifndef TONEMILL_JPEG_DECODE_H
#define TONEMILL_JPEG_DECODE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "direct_decode.h"
#include "held_memory.h"

// What the header says.
struct jpeg_picture {
    std::size_t width = 0;
    std::size_t height = 0;
    unsigned orientation = 1;          // the EXIF orientation as read, 1 when none
    std::vector<unsigned char> icc;    // the ICC profile, empty when none
    bool gray = false;                 // one component (given as RGB all the same)
};

struct jpeg_rows {
    // Once the header is read, before any pixel: ok to go on, not_here for a
    // JPEG better left to libvips (a profile only libvips' colour engine
    // applies), or stopped; decode_jpeg gives back either.
    std::function<direct_status(const jpeg_picture& picture)> check;
    // Asked once check said ok: the factor the rows come reduced by each way
    // (1, 2, 4 or 8, by libjpeg's DCT scaling; reduced_rows.h), 1 or none
    // for every pixel.
    std::function<std::size_t()> reduction;
    // The next count rows from the top, width * 3 bytes of R, G, B each
    // (reduced: (width + factor - 1) / factor pixels).
    std::function<void(const unsigned char* rgb_rows, std::size_t count)> add_rows;
};

// Decodes the JPEG read through read_at (size bytes). Any warning of libjpeg
// up to the last row (damaged data, a file cut short) is damage, as it is
// with libvips; libjpeg's JERR_OUT_OF_MEMORY is no_memory; nothing after the
// last row is read. A CMYK or YCCK picture, one of more than 8 bits, one
// with an EXIF block not read here, or one whose ICC chunks libjpeg finds
// irregular, gives not_here before check is asked.
direct_result decode_jpeg(const read_at_function& read_at, std::uint64_t size, const jpeg_rows& rows);

#endif
