// An 8-bit gray picture as a PNG file in memory (png_layout.h), standard
// library only, no file I/O.
#ifndef TONEMILL_PNG_FILE_H
#define TONEMILL_PNG_FILE_H

#include <cstddef>
#include <cstdint>
#include <vector>

// CRC-32 (ISO 3309, as PNG's chunks have it) and Adler-32 (as zlib's stream
// ends), each of size bytes.
std::uint32_t png_crc32(const unsigned char* bytes, std::size_t size);
std::uint32_t adler32(const unsigned char* bytes, std::size_t size);

// The PNG's size for a picture of width x height.
std::size_t gray_png_size(std::size_t width, std::size_t height);

// The PNG of width x height grays (row by row from the top, width * height
// bytes), width and height from 1 to 2^31 - 1.
std::vector<unsigned char> make_gray_png(const unsigned char* grays, std::size_t width, std::size_t height);

// The same PNG with its IDAT holding the zlib stream compress makes of the
// rows (each behind its filter byte, 0) in place of stored blocks: a
// compressor from outside, since this writer uses the standard library
// alone. An empty stream (compress failed) gives the stored blocks.
using zlib_compressor = std::vector<unsigned char> (*)(const unsigned char* bytes, std::size_t size);
std::vector<unsigned char> make_gray_png(const unsigned char* grays, std::size_t width, std::size_t height,
                                         zlib_compressor compress);

#endif
