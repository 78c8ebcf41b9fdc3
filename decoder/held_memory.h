// What a picture makes its loader hold whole while it is decoded, told from
// its header before any pixel is decoded: a progressive JPEG's coefficients,
// an interlaced PNG, a WebP, a TIFF's strip of tiles. A picture that would
// need more than held_memory_budget is refused at once, saying why and what
// to do, rather than left to run out of memory part way.
#ifndef TONEMILL_HELD_MEMORY_H
#define TONEMILL_HELD_MEMORY_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// The most memory a picture may have held whole at once while it is read.
constexpr std::uint64_t held_memory_budget = std::uint64_t{256} << 20;

// A JPEG decoded in several scans (progressive) costs a pass over its
// coefficients per scan, about 0.45 ms a megapixel each: scans times pixels
// is held to max_jpeg_scan_pixels (30 scans at 100 megapixels, 250 at 12),
// and the scans to max_jpeg_scans at any size. The usual progressive
// scripts have 6 (gray) to 10 (colour) scans.
constexpr std::uint64_t max_jpeg_scan_pixels = 3'000'000'000;
constexpr std::size_t max_jpeg_scans = 1000;

// Reads up to count bytes at offset; the count read, 0 at the end.
using read_at_function = std::function<std::size_t(std::uint64_t offset, unsigned char* buffer, std::size_t count)>;

struct held_need {
    std::uint64_t bytes = 0;  // held at once while decoding
    std::string what;         // what is held, for the message
    std::string remedy;       // what the user can do about it
    std::size_t scans = 0;    // a JPEG's scans
    bool progressive = false; // a JPEG's frame is progressive
};

// The needs of each format, from the file's header; a header that can't be
// read gives no need (the loader then says what is wrong with it).
held_need jpeg_held_need(const read_at_function& read_at);
held_need png_held_need(const read_at_function& read_at);
held_need webp_held_need(std::uint64_t width, std::uint64_t height, std::uint64_t file_size);
held_need tiff_held_need(const read_at_function& read_at);

// libvips' pipeline, which hands out strips of whole rows, keeps many rows at
// once: for a very wide picture it holds more than its loader. As measured,
// up to 4 bytes a pixel (or the loader's pixel_bytes, when more) of
// min(2 * height, 900) rows; need grown to that when it is less.
held_need with_strips(held_need need, std::uint64_t width, std::uint64_t height, std::uint64_t pixel_bytes);

// "" when need fits the budget together with turn_bytes (held to turn the
// picture upright), else the one line that refuses the picture.
std::string held_memory_fault(const held_need& need, std::uint64_t turn_bytes);

// "" when a JPEG of this many pixels may have need.scans scans, else why not.
std::string jpeg_scans_fault(const held_need& need, std::uint64_t pixels);

// The words for a loader that ran out of memory, after "Unable to read
// picture NAME: ".
std::string out_of_memory(const std::string& loader_reason);

// Whether a libvips loader's reason is its way of saying it ran out of
// memory: libvips gives only words (the decoders on the system's libraries
// give their codes, direct_decode.h).
bool says_out_of_memory(const std::string& loader_reason);

#endif
