// Where a picture's bytes are, for the decoder's parts: a regular file, open
// and read through its descriptor (never by its name again), or memory; and
// the first bytes, which tell its format.
#ifndef TONEMILL_PICTURE_INPUT_H
#define TONEMILL_PICTURE_INPUT_H

#include <cstddef>
#include <cstdint>

#include "file_read.h"
#include "gif_decode.h"
#include "held_memory.h"

// The file's first bytes, enough for every signature and header read here.
constexpr std::size_t start_size = 64;

struct picture_input {
    int descriptor = -1;
    std::uint64_t file_size = 0;
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    unsigned char start[start_size] = {};
    std::size_t start_bytes = 0;

    // Reads count bytes at offset (fewer at the end, none on a failed read),
    // through the descriptor or from memory.
    std::size_t read_at(std::uint64_t offset, unsigned char* buffer, std::size_t count) const
    {
        const std::int64_t got = read_file_or_memory(descriptor, data, size, offset, buffer, count);
        return got > 0 ? static_cast<std::size_t>(got) : 0;
    }

    // Reads from the start, whatever libvips has read through its own copy
    // of the descriptor (a positional read leaves the shared offset alone).
    byte_source reader() const
    {
        return [this, offset = std::uint64_t{0}](unsigned char* buffer, std::size_t capacity) mutable -> std::size_t {
            const std::size_t got = read_at(offset, buffer, capacity);
            offset += got;
            return got;
        };
    }
};

// The input as the decoders read it: count bytes at an offset, and its size.
inline read_at_function input_read_at(const picture_input& input)
{
    return [&input](std::uint64_t offset, unsigned char* buffer, std::size_t count) {
        return input.read_at(offset, buffer, count);
    };
}

inline std::uint64_t input_size(const picture_input& input)
{
    return input.descriptor >= 0 ? input.file_size : input.size;
}

#endif
