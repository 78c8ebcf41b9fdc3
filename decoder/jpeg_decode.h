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
#include <string>
#include <vector>

#include "held_memory.h"

// What the header says.
struct jpeg_picture {
    std::size_t width = 0;
    std::size_t height = 0;
    unsigned orientation = 1;          // the EXIF orientation as read, 1 when none
    std::vector<unsigned char> icc;    // the ICC profile, empty when none
    bool gray = false;                 // one component (given as RGB all the same)
};

// Given back by check, and then by decode_jpeg, for a JPEG better left to
// libvips: CMYK, not 8-bit, an EXIF block not read here, irregular ICC
// chunks, or a profile only libvips' colour engine applies.
extern const char jpeg_not_here[];

struct jpeg_rows {
    // Once the header is read, before any pixel: "" to go on, jpeg_not_here,
    // or the reason to stop, which decode_jpeg gives back.
    std::function<std::string(const jpeg_picture& picture)> check;
    // The next count rows from the top, width * 3 bytes of R, G, B each.
    std::function<void(const unsigned char* rgb_rows, std::size_t count)> add_rows;
};

// Decodes the JPEG read through read_at (size bytes). "" on success; any
// warning of libjpeg up to the last row (damaged data, a file cut short) is
// a failure, as it is with libvips; nothing after the last row is read. A
// CMYK or YCCK picture, one of more than 8 bits, or one whose ICC chunks
// libjpeg finds irregular, gives jpeg_not_here before check is asked.
std::string decode_jpeg(const read_at_function& read_at, std::uint64_t size, const jpeg_rows& rows);

#endif
