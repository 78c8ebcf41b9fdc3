// Whether a GIF's first frame is all there, without decoding it: its blocks
// are walked and its LZW codes counted for the pixels they stand for.
// libvips' GIF loader shows a frame whose data is missing or cut short as
// if it were whole, so the decoder asks this first. Standard library only.
#ifndef TONEMILL_GIF_FRAME_CHECK_H
#define TONEMILL_GIF_FRAME_CHECK_H

#include <cstddef>
#include <functional>
#include <string>

// Gives the file's bytes in order, a block at a time: up to capacity bytes
// into buffer, the count given back; 0 at the end of the file (or on a
// failed read).
using byte_source = std::function<std::size_t(unsigned char* buffer, std::size_t capacity)>;

// "" when the GIF's first frame holds at least as many pixels as its image
// descriptor gives it; otherwise a one-line reason, such as "its first frame
// ends after 0 of its 10000x10000 pixels".
std::string check_gif_first_frame(const byte_source& read);

#endif
