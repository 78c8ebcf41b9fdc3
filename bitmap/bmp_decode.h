// tonemill-fit's own BMP decoder: the common kinds of BMP file, from memory,
// to 8-bit RGBA. Standard library only. (tonemill's reader, bitmap_reader.h,
// is a different thing: it reads the one kind tonemill expects.)
#ifndef TONEMILL_BMP_DECODE_H
#define TONEMILL_BMP_DECODE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A decoded picture: width * height * 4 bytes of R, G, B, A, rows from the
// top, pixels from the left; alpha not premultiplied.
struct decoded_bmp {
    std::size_t width = 0, height = 0;
    std::vector<unsigned char> rgba;
};

// True when the data starts with the BMP signature "BM".
bool looks_like_bmp(const unsigned char* data, std::size_t size);

// Decodes the BMP file held in data[0, size). Returns "" on success, with the
// picture in out; otherwise a one-line reason (such as "truncated pixel
// array"), and out is left empty. A picture of more than max_pixels pixels is
// refused before any pixel memory is taken.
std::string decode_bmp(const unsigned char* data, std::size_t size, std::uint64_t max_pixels, decoded_bmp& out);

#endif
