/*
 * Builds a gray PNG wholly in memory by appending to one byte vector. The rows are first copied
 * behind their filter bytes; that buffer then goes into the file either as stored deflate blocks
 * or as the stream a caller's compressor returns. The size functions work out the stored form's
 * length beforehand, so its vector is reserved once and its final size asserted. Chunks are opened
 * and closed one at a time, since the closing checksum covers everything from the chunk's type to
 * the vector's end.
 */
#include "png_file.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>

#include "byte_order.h"
#include "png_layout.h"

namespace {

// The CRC-32 table, one entry per byte value, of the reversed polynomial
// 0xEDB88320.
constexpr std::array<std::uint32_t, 256> make_crc_table()
{
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) {
            // Bits leave from the low end, which is why the polynomial is the reversed one. Entry
            // 128 shifts seven times down to 1, and the eighth step makes it 0xEDB88320.
            c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        table[n] = c;
    }
    return table;
}

constexpr std::array<std::uint32_t, 256> crc_table = make_crc_table();

// Adler-32's modulus, the largest prime below 2^16.
constexpr std::uint32_t adler_modulus = 65521;

std::size_t raw_size(std::size_t width, std::size_t height)
{
    // The extra byte in each row is its filter byte: 3 x 2 grays take 8 bytes.
    return (1 + width) * height;
}

std::size_t stored_block_count(std::size_t raw)
{
    // Rounds up: 65535 bytes take one block, 65536 take two. No bytes still count as one block, as
    // the do-while in make_gray_png writes one even then.
    return raw == 0 ? 1 : (raw + png::stored_block_most - 1) / png::stored_block_most;
}

std::size_t zlib_size(std::size_t raw)
{
    return png::zlib_header_size + stored_block_count(raw) * png::stored_block_header_size + raw + png::adler32_size;
}

// Writes chunks in file order.
struct png_output {
    std::vector<unsigned char>& bytes;

    void put(const unsigned char* data, std::size_t size) { bytes.insert(bytes.end(), data, data + size); }
    void put_u8(unsigned char value) { bytes.push_back(value); }
    void put_u32(std::uint32_t value)
    {
        unsigned char field[4];
        put_u32_be(field, value);
        put(field, sizeof field);
    }
    // A chunk's length and type; its data follows, then end_chunk.
    std::size_t begin_chunk(const char* type, std::size_t length)
    {
        put_u32(static_cast<std::uint32_t>(length));
        // Taken after the length is appended, because the CRC covers type and data but not the
        // length. It is an index, not a pointer, since later appends may move the vector's
        // storage.
        const std::size_t type_at = bytes.size();
        put(reinterpret_cast<const unsigned char*>(type), png::chunk_type_size);
        return type_at;
    }
    // The CRC is computed before put_u32 appends it, so it doesn't cover itself.
    void end_chunk(std::size_t type_at) { put_u32(png_crc32(bytes.data() + type_at, bytes.size() - type_at)); }
};

// The signature and the IHDR chunk.
void put_header(png_output& out, std::size_t width, std::size_t height)
{
    out.put(png::signature, png::signature_size);
    const std::size_t chunk = out.begin_chunk("IHDR", png::ihdr_size);
    unsigned char header[png::ihdr_size] = {};
    put_u32_be(header + png::ihdr_width, static_cast<std::uint32_t>(width));
    put_u32_be(header + png::ihdr_height, static_cast<std::uint32_t>(height));
    header[png::ihdr_bit_depth] = png::gray_bit_depth;
    header[png::ihdr_colour_type] = png::colour_type_gray;
    header[png::ihdr_compression] = 0;
    header[png::ihdr_filter] = 0;
    header[png::ihdr_interlace] = 0;
    out.put(header, sizeof header);
    out.end_chunk(chunk);
    // Holds only when out started empty: the header must be the first thing written.
    assert(out.bytes.size() == png::idat_chunk_offset);
}

// The rows as the filter has them: each behind its filter byte.
std::vector<unsigned char> filtered_rows(const unsigned char* grays, std::size_t width, std::size_t height)
{
    std::vector<unsigned char> raw(raw_size(width, height));
    for (std::size_t r = 0; r < height; ++r) {
        raw[r * (1 + width)] = png::row_filter_none;
        std::memcpy(raw.data() + r * (1 + width) + 1, grays + r * width, width);
    }
    return raw;
}

}  // namespace

std::uint32_t png_crc32(const unsigned char* bytes, std::size_t size)
{
    // Starting from all ones makes leading zero bytes change the result. No bytes at all give 0.
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        c = crc_table[(c ^ bytes[i]) & 0xFF] ^ (c >> 8);
    }
    return c ^ 0xFFFFFFFFu;
}

std::uint32_t adler32(const unsigned char* bytes, std::size_t size)
{
    std::uint32_t a = 1;
    std::uint32_t b = 0;
    for (std::size_t i = 0; i < size; ++i) {
        // Reducing at each byte keeps both sums below 65521, so neither overflows and b fits the
        // upper 16 bits. A single byte 1 gives a = 2, b = 2, thus 0x00020002; no bytes give 1.
        a = (a + bytes[i]) % adler_modulus;
        b = (b + a) % adler_modulus;
    }
    return b << 16 | a;
}

std::size_t gray_png_size(std::size_t width, std::size_t height)
{
    // For a 1 x 1 picture the raw data is 2 bytes and the zlib stream 2 + 5 + 2 + 4 = 13, so the
    // file has 33 + 12 + 13 + 12 = 70.
    return png::idat_chunk_offset + png::chunk_overhead + zlib_size(raw_size(width, height)) + png::chunk_overhead;
}

std::vector<unsigned char> make_gray_png(const unsigned char* grays, std::size_t width, std::size_t height)
{
    std::vector<unsigned char> file;
    file.reserve(gray_png_size(width, height));
    png_output out{file};
    put_header(out, width, height);
    const std::vector<unsigned char> raw = filtered_rows(grays, width, height);

    // The chunk's length precedes its data, so it has to be known before any block is written;
    // zlib_size must agree with what the loop below appends.
    std::size_t chunk = out.begin_chunk("IDAT", zlib_size(raw.size()));
    out.put_u8(png::zlib_method);
    out.put_u8(png::zlib_flags);
    std::size_t at = 0;
    do {
        const std::size_t length = std::min(png::stored_block_most, raw.size() - at);
        // Exactly one block carries the final flag: the one that reaches the end of raw.
        const bool last = at + length == raw.size();
        out.put_u8(last ? png::stored_block_last : png::stored_block);
        unsigned char lengths[4];
        put_u16_le(lengths, static_cast<std::uint16_t>(length));
        // The complement is taken in the wider size_t, so the mask keeps just its low 16 bits: a
        // length of 2 gives 0xFFFD.
        put_u16_le(lengths + 2, static_cast<std::uint16_t>(~length & 0xFFFF));
        out.put(lengths, sizeof lengths);
        out.put(raw.data() + at, length);
        at += length;
    } while (at < raw.size());
    // Covers the rows with their filter bytes, but not the block headers between them.
    out.put_u32(adler32(raw.data(), raw.size()));
    out.end_chunk(chunk);

    chunk = out.begin_chunk("IEND", 0);
    out.end_chunk(chunk);
    assert(file.size() == gray_png_size(width, height));
    return file;
}

std::vector<unsigned char> make_gray_png(const unsigned char* grays, std::size_t width, std::size_t height,
                                         zlib_compressor compress)
{
    const std::vector<unsigned char> raw = filtered_rows(grays, width, height);
    // The result goes into IDAT as it is, so compress has to return a whole zlib stream, with its
    // header and Adler-32.
    const std::vector<unsigned char> stream = compress(raw.data(), raw.size());
    if (stream.empty()) {
        return make_gray_png(grays, width, height);
    }
    std::vector<unsigned char> file;
    png_output out{file};
    put_header(out, width, height);
    std::size_t chunk = out.begin_chunk("IDAT", stream.size());
    out.put(stream.data(), stream.size());
    out.end_chunk(chunk);
    chunk = out.begin_chunk("IEND", 0);
    out.end_chunk(chunk);
    return file;
}
