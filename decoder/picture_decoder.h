// Decoding the picture a user has (PNG, JPEG, WebP, GIF, TIFF, BMP) into
// the 8-bit sRGB pixels fit_picture takes. BMP goes to the project's own
// decoder; every other format to libvips, whose loaders that were not fuzzed
// are switched off. Nothing of libvips shows through this interface.
#ifndef TONEMILL_PICTURE_DECODER_H
#define TONEMILL_PICTURE_DECODER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fit_core.h"

// A decoded picture that owns its pixels: rows from the top, 3 channels
// (R, G, B) or 4 (R, G, B and alpha, not premultiplied), sRGB-coded.
struct decoded_picture {
    std::size_t width = 0;
    std::size_t height = 0;
    std::size_t channels = 0;
    std::vector<unsigned char> srgb_pixels;

    srgb_picture view() const { return {width, height, channels, srgb_pixels.data()}; }
};

// Decodes the picture in the file at path. The EXIF orientation is applied,
// an ICC profile converted to sRGB, 16-bit, gray, palette and CMYK pictures
// brought to 8-bit sRGB, alpha kept; an animated picture gives its first
// frame. A picture of more than max_pixels pixels (width times height, as its
// header says) is refused before it is decoded. frame is how the picture will
// be put on the screen: a JPEG or WebP may be decoded at a reduced size, never
// less than 4 times what that framing makes of it on the 128x64 screen.
// Returns "" on success, or one line saying why the picture can't be read.
std::string decode_picture_file(const std::string& path, framing frame, std::uint64_t max_pixels,
                                decoded_picture& out);

// The same for a picture held in memory.
std::string decode_picture_memory(const unsigned char* data, std::size_t size, framing frame,
                                  std::uint64_t max_pixels, decoded_picture& out);

#endif
