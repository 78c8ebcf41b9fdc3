// A still WebP decoded straight from libwebp, incrementally, its rows given
// on as they are decoded: libvips' WebP reader keeps an RGBA frame and a copy
// of it (8 bytes a pixel) and takes half as long again. libwebp gives the
// same pixels either way. Built where the system has libwebp
// (TONEMILL_DIRECT_WEBP); elsewhere WebP goes through libvips.
#ifndef TONEMILL_WEBP_DECODE_H
#define TONEMILL_WEBP_DECODE_H

#include <cstddef>
#include <cstdint>
#include <functional>

#include "direct_decode.h"
#include "held_memory.h"

// Whether the WebP read through read_at (size bytes) is one decoded here: a
// still picture with no ICC profile and no EXIF orientation but 1 (libvips
// applies those), in the simple format or the extended one.
bool webp_decoded_here(const read_at_function& read_at, std::uint64_t size);

struct webp_rows {
    // Asked once the header is read: ok to go on, else what decoding gives
    // back (stopped).
    std::function<direct_status(std::uint64_t width, std::uint64_t height)> check;
    // Then once, before any row: channels 3 (RGB) or 4 (RGBA, not premultiplied).
    std::function<void(std::size_t width, std::size_t height, std::size_t channels)> begin;
    // The next count rows, row_size bytes each, one after another.
    std::function<void(const unsigned char* rows, std::size_t count, std::size_t row_size)> add_rows;
};

// Decodes the WebP read through read_at (size bytes): damaged with the words
// for libwebp's status, or no_memory for VP8_STATUS_OUT_OF_MEMORY.
direct_result decode_webp(const read_at_function& read_at, std::uint64_t size, const webp_rows& rows);

#endif
