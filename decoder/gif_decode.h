// tonemill-fit's own GIF decoder: the first frame, row by row as its LZW
// data is read, so a picture is never held whole (an interlaced one is given
// in the order of its passes, or held as its colour indices, one byte a
// pixel, for a sink that takes rows only in order). libvips' GIF reader keeps the
// whole frame at 4 bytes a pixel, and shows a frame whose data is missing
// or cut short as if it were whole. Standard library only.
#ifndef TONEMILL_GIF_DECODE_H
#define TONEMILL_GIF_DECODE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "direct_decode.h"
#include "row_sink.h"

// Gives the file's bytes in order, a block at a time: up to capacity bytes
// into buffer, the count given back; 0 at the end of the file (or on a
// failed read).
using byte_source = std::function<std::size_t(unsigned char* buffer, std::size_t capacity)>;

// Decodes the GIF's first frame into rows: the picture's size (the logical
// screen, grown to hold the first frame) to rows.header before any row, then
// rows from the top of width * 4 bytes of R, G, B, A, transparent (0, 0, 0,
// 0) outside the frame and where the frame's transparent colour is; an
// interlaced frame through rows.begin_any_order when the sink takes it so.
// ok, stopped when rows.header stopped it, or damaged with a one-line
// reason, such as "its first frame ends after 0 of its 10000x10000 pixels";
// rows already given are then to be dropped.
direct_result decode_gif(const byte_source& read, row_sink& rows);

#endif
