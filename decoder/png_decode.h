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

#include "direct_decode.h"
#include "held_memory.h"
#include "row_sink.h"

// Decodes the PNG read through read_at (size bytes) into rows: its header,
// iCCP profile and eXIf orientation to rows.header before any pixel, then a
// row at a time (an interlaced picture once it is whole). Any complaint of
// libpng before the pixels, or an eXIf block it can't read, gives not_here
// before rows.header is asked; after, damaged with libpng's words, or
// no_memory when an allocation of libpng's had failed.
direct_result decode_png(const read_at_function& read_at, std::uint64_t size, row_sink& rows);

#endif
