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

// Gives the file's bytes in order, a block at a time: up to capacity bytes
// into buffer, the count given back; 0 at the end of the file (or on a
// failed read).
using byte_source = std::function<std::size_t(unsigned char* buffer, std::size_t capacity)>;

// Where the decoded rows go: begin once with the picture's size (the logical
// screen, grown to hold the first frame), then each row from the top as
// width * 4 bytes of R, G, B, A; transparent (0, 0, 0, 0) outside the frame
// and where the frame's transparent colour is.
struct gif_rows {
    std::function<void(std::size_t width, std::size_t height)> begin;
    std::function<void(const unsigned char* rgba_row)> add_row;
    // For an interlaced frame, when set: asked instead of begin. true when
    // the sink takes the rows in the order they are decoded, each through
    // add_row_at with its row from the top (the rows outside the frame too),
    // so the frame is not held; false, and begin and add_row are used.
    std::function<bool(std::size_t width, std::size_t height)> begin_any_order;
    std::function<void(std::size_t y, const unsigned char* rgba_row)> add_row_at;
};

// Decodes the GIF's first frame. check_size is asked about the picture's
// size before any row, and its reason ("" to go on) is given back when it
// has one. Returns "" on success, or a one-line reason, such as "its first
// frame ends after 0 of its 10000x10000 pixels"; rows already given are then
// to be dropped.
std::string decode_gif(const byte_source& read,
                       const std::function<std::string(std::uint64_t width, std::uint64_t height)>& check_size,
                       const gif_rows& rows);

#endif
