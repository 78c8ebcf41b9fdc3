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
#include "row_sink.h"

// Decodes the PNG read through read_at (size bytes) into rows, a row at a
// time. Any complaint of libpng before the pixels, or a PNG not plain, gives
// not_here before rows.header is asked; after, damaged with libpng's words, or no_memory when an
// allocation of libpng's had failed.
direct_result decode_png(const read_at_function& read_at, std::uint64_t size, row_sink& rows);

#endif
