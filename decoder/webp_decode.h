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
#include "row_sink.h"

// Whether the WebP read through read_at (size bytes) is one decoded here: a
// still picture with no ICC profile and no EXIF orientation but 1 (libvips
// applies those), in the simple format or the extended one.
bool webp_decoded_here(const read_at_function& read_at, std::uint64_t size);

// Decodes the WebP read through read_at (size bytes) into rows: damaged with the words
// for libwebp's status, or no_memory for VP8_STATUS_OUT_OF_MEMORY.
direct_result decode_webp(const read_at_function& read_at, std::uint64_t size, row_sink& rows);

#endif
