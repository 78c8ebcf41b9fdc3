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
#include "row_sink.h"

// What the header says.
struct jpeg_picture {
    std::size_t width = 0;
    std::size_t height = 0;
    unsigned orientation = 1;          // the EXIF orientation as read, 1 when none
    std::vector<unsigned char> icc;    // the ICC profile, empty when none
    bool gray = false;                 // one component (given as RGB all the same)
};

// Decodes the JPEG read through read_at (size bytes) into rows: its header
// (orientation, profile, gray) to rows.header, where not_here leaves a JPEG
// to libvips (a profile only libvips' colour engine applies), then RGB rows,
// reduced each way by rows.reduction() through libjpeg's DCT scaling.
// Any warning of libjpeg up to the last row (damaged data, a file cut short)
// is damage, as it is with libvips; libjpeg's JERR_OUT_OF_MEMORY is
// no_memory; nothing after the last row is read. A CMYK or YCCK picture, one
// of more than 8 bits, one with an EXIF block not read here, or one whose ICC
// chunks libjpeg finds irregular, gives not_here before rows.header is asked.
direct_result decode_jpeg(const read_at_function& read_at, std::uint64_t size, row_sink& rows);

#endif
