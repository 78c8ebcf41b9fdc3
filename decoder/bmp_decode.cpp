#include "bmp_decode.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <new>

#include "bmp_layout.h"
#include "byte_order.h"

namespace {

// The BMP layout, as far as this decoder reads it. Numbers are little-endian;
// offsets are from the start of the file.
//
// File header, 14 bytes, and the 40-byte information header: base/bmp_layout.h.
// Not used from them: the file size (writers disagree on it), the pixel array
// size, the resolutions and the important colours. Colours used 0 means 2 to
// the power of bits per pixel; a negative height, rows from the top.
//
// Information header, from offset 14; its first field is its size, 12 for the
// OS/2 core header, 40 for the Windows one or 52, 56, 108, 124 for its
// longer versions, which begin with the 40-byte header's fields.
//   OS/2 core header, 12 bytes
//       14     4  information header size (12)
//       18     2  width
//       20     2  height (rows always bottom-up)
//       22     2  planes (1)
//       24     2  bits per pixel (1, 4, 8 or 24; no compression)
//   from 52 bytes (version 2), or after a 40-byte header with bit fields
//       54     4  red mask
//       58     4  green mask
//       62     4  blue mask
//   from 56 bytes (version 3), or after a shorter header with alpha bit fields
//       66     4  alpha mask
//   108 bytes (version 4) add colour space, end points and gamma; 124 bytes
//   (version 5) rendering intent and an ICC profile: not used.
//
// Colour table, after the information header and the masks that follow a
// 40-byte one: up to 2^bits entries of blue, green, red, reserved (the OS/2
// core header's entries are blue, green, red). It ends where the pixel array
// starts at the latest.
//
// Pixel array, from the pixel array offset.
//   Uncompressed: rows from the bottom (from the top when the height is
//   negative), each padded to a multiple of 4 bytes.
//     1, 2, 4, 8 bits: colour table indices, leftmost pixel in the high bits
//     16 bits: little-endian words; without masks 0x7C00, 0x03E0, 0x001F
//     24 bits: blue, green, red
//     32 bits: little-endian words; without masks blue, green, red, unused
//   RLE8 and RLE4: byte pairs, rows from the bottom
//     n c (n > 0)    n pixels of index c (RLE4: c's high and low nibble in turn)
//     0 0            end of row
//     0 1            end of picture
//     0 2 dx dy      move dx pixels right and dy rows up
//     0 n (n > 2)    n indices follow (RLE4: two a byte), padded to an even
//                    number of bytes
//   Pixels that an RLE picture skips (by a move, an early end of row or of
//   picture) are transparent, as browsers show them; pixels past the end of
//   a row are dropped, as the common decoders do (ImageMagick's writer
//   encodes the row's padding as pixels).
using bmp_layout::colour_entry_size;
using bmp_layout::file_header_size;
using bmp_layout::info_header_size;

constexpr std::uint64_t core_header_size = 12;
constexpr std::uint64_t core_width_field = 18;
constexpr std::uint64_t core_height_field = 20;
constexpr std::uint64_t core_planes_field = 22;
constexpr std::uint64_t core_bits_field = 24;
constexpr std::uint64_t core_colour_entry_size = 3;
static_assert(core_width_field == bmp_layout::info_header_size_field.end(), "the core header's fields follow its size");

constexpr std::uint64_t v2_header_size = 52;
constexpr std::uint64_t v3_header_size = 56;
constexpr std::uint64_t v4_header_size = 108;
constexpr std::uint64_t v5_header_size = 124;
constexpr std::uint64_t red_mask_field = bmp_layout::important_colours.end();
constexpr std::uint64_t alpha_mask_field = 66;
constexpr std::uint64_t mask_size = 4;
static_assert(file_header_size + info_header_size == red_mask_field);
static_assert(file_header_size + v2_header_size == red_mask_field + 3 * mask_size);
static_assert(file_header_size + v3_header_size == alpha_mask_field + mask_size);

// Compression field values.
constexpr std::uint32_t bi_rgb = bmp_layout::no_compression;
constexpr std::uint32_t bi_rle8 = bmp_layout::rle8_compression;
constexpr std::uint32_t bi_rle4 = 2;
constexpr std::uint32_t bi_bitfields = 3;
constexpr std::uint32_t bi_alphabitfields = 6;

// RLE escape codes, after a zero count.
constexpr unsigned rle_end_of_row = bmp_layout::rle_end_of_row;
constexpr unsigned rle_end_of_picture = bmp_layout::rle_end_of_picture;
constexpr unsigned rle_move = 2;

const char* compression_name(std::uint32_t compression)
{
    switch (compression) {
    case 0: return "RGB";
    case 1: return "RLE8";
    case 2: return "RLE4";
    case 3: return "BITFIELDS";
    case 4: return "JPEG";
    case 5: return "PNG";
    case 6: return "ALPHABITFIELDS";
    case 11: return "CMYK";
    case 12: return "CMYKRLE8";
    case 13: return "CMYKRLE4";
    default: return nullptr;
    }
}

// A signed 32-bit number of the headers, at an offset of the file.
std::int64_t s32(const unsigned char* data, std::uint64_t offset)
{
    return static_cast<std::int32_t>(read_u32_le(data + offset));
}

std::string hex32(std::uint32_t value)
{
    char text[11];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
    return text;
}

// Zeroed memory, taken with calloc: a large block comes as pages the
// system zeroes only when they are first touched, so rows left clear cost
// nothing. Throws std::bad_alloc when there is no memory.
template <typename T>
class zeroed {
public:
    zeroed() = default;
    zeroed(const zeroed&) = delete;
    zeroed& operator=(const zeroed&) = delete;
    ~zeroed() { std::free(data_); }
    void take(std::size_t count)
    {
        std::free(data_);
        data_ = static_cast<T*>(std::calloc(count == 0 ? 1 : count, sizeof(T)));
        size_ = count;
        if (data_ == nullptr) {
            size_ = 0;
            throw std::bad_alloc();
        }
    }
    T* data() { return data_; }
    std::size_t size() const { return size_; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }

private:
    T* data_ = nullptr;
    std::size_t size_ = 0;
};

struct rgba_colour {
    unsigned char r = 0, g = 0, b = 0, a = 255;
};

// Up to 8 bits of a channel widened to 8 by repeating its bits (5-bit 0x1F
// gives 0xFF, 0x10 gives 0x84), as the common decoders do.
unsigned widen_to_8_bits(unsigned value, unsigned bits)
{
    unsigned result = 0;
    unsigned filled = 0;
    while (filled < 8) {
        result = result << bits | value;
        filled += bits;
    }
    return result >> (filled - 8);
}

// True for 0 and for a mask whose set bits are next to each other.
bool one_run_of_bits(std::uint32_t mask)
{
    const std::uint32_t low = mask & (~mask + 1);  // the lowest set bit
    const std::uint64_t above = static_cast<std::uint64_t>(mask) + low;  // carries through the run
    return (above & mask) == 0;
}

// One colour channel of a 16- or 32-bit pixel, by its mask.
struct channel {
    std::uint32_t mask = 0;
    unsigned shift = 0;      // of the mask's lowest bit
    unsigned drop = 0;       // low bits dropped to keep 8 at most
    std::array<unsigned char, 256> to_8_bits{};

    // Sets up the channel for a mask of one run of bits (or none, which
    // gives the value absent).
    void set(std::uint32_t channel_mask, unsigned char absent)
    {
        mask = channel_mask;
        if (mask == 0) {
            to_8_bits.fill(absent);
            return;
        }
        while ((mask >> shift & 1) == 0) {
            ++shift;
        }
        unsigned bits = 0;
        while (shift + bits < 32 && (mask >> (shift + bits) & 1) == 1) {
            ++bits;
        }
        drop = bits > 8 ? bits - 8 : 0;
        unsigned kept = bits - drop;
        for (unsigned v = 0; v < (1u << kept); ++v) {
            to_8_bits[v] = static_cast<unsigned char>(widen_to_8_bits(v, kept));
        }
    }

    unsigned char of(std::uint32_t pixel) const
    {
        return to_8_bits[((pixel & mask) >> shift >> drop) & 0xFF];
    }
};

// What the headers say.
struct bmp_header {
    std::uint64_t header_size = 0;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    bool top_down = false;
    unsigned bits = 0;
    std::uint32_t compression = bi_rgb;
    std::uint64_t colours_used = 0;
    std::array<std::uint32_t, 4> masks{};  // red, green, blue, alpha
    std::uint64_t colour_table_offset = 0;
    std::uint64_t colour_entry = colour_entry_size;
    std::uint64_t pixel_array_offset = 0;
};

// The file header's pixel array offset, the information header's size and,
// by its kind, the picture's size, planes, bits per pixel, compression and
// colours used.
std::string read_sizes(const unsigned char* data, std::uint64_t size, bmp_header& h)
{
    if (size < file_header_size) {
        return "truncated file header";
    }
    h.pixel_array_offset = read_u32_le(data + bmp_layout::pixel_array_offset.offset);
    if (size < bmp_layout::info_header_size_field.end()) {
        return "truncated information header";
    }
    h.header_size = read_u32_le(data + bmp_layout::info_header_size_field.offset);
    if (h.header_size != core_header_size && h.header_size != info_header_size &&
        h.header_size != v2_header_size && h.header_size != v3_header_size &&
        h.header_size != v4_header_size && h.header_size != v5_header_size) {
        return "unsupported information header size " + std::to_string(h.header_size);
    }
    if (size < file_header_size + h.header_size) {
        return "truncated information header";
    }

    std::int64_t width = 0, height = 0;
    std::uint32_t planes = 0;
    if (h.header_size == core_header_size) {
        width = read_u16_le(data + core_width_field);
        height = read_u16_le(data + core_height_field);
        planes = read_u16_le(data + core_planes_field);
        h.bits = read_u16_le(data + core_bits_field);
        h.colour_entry = core_colour_entry_size;
    } else {
        width = s32(data, bmp_layout::width.offset);
        height = s32(data, bmp_layout::height.offset);
        planes = read_u16_le(data + bmp_layout::colour_planes.offset);
        h.bits = read_u16_le(data + bmp_layout::bits_per_pixel.offset);
        h.compression = read_u32_le(data + bmp_layout::compression.offset);
        h.colours_used = read_u32_le(data + bmp_layout::colours_used.offset);
    }
    if (width <= 0) {
        return "width " + std::to_string(width) + " is not a positive number";
    }
    if (height == 0) {
        return "height is 0";
    }
    h.top_down = height < 0;
    h.width = static_cast<std::uint64_t>(width);
    h.height = static_cast<std::uint64_t>(height < 0 ? -height : height);
    if (planes != 1) {
        return "planes " + std::to_string(planes) + ", expected 1";
    }
    return "";
}

// The bit depth and the compression: one this decoder reads, and a pair that
// goes together.
std::string check_pixel_kind(const bmp_header& h)
{
    const unsigned b = h.bits;
    if (h.header_size == core_header_size ? !(b == 1 || b == 4 || b == 8 || b == 24)
                                          : !(b == 1 || b == 2 || b == 4 || b == 8 || b == 16 || b == 24 || b == 32)) {
        return "unsupported bit depth " + std::to_string(b);
    }
    const std::uint32_t c = h.compression;
    if (c != bi_rgb && c != bi_rle8 && c != bi_rle4 && c != bi_bitfields && c != bi_alphabitfields) {
        const char* name = compression_name(c);
        return "unsupported compression " + std::to_string(c) + (name ? std::string(" (") + name + ")" : "");
    }
    if ((c == bi_rle8 && b != 8) || (c == bi_rle4 && b != 4) ||
        ((c == bi_bitfields || c == bi_alphabitfields) && b != 16 && b != 32)) {
        return std::string("compression ") + compression_name(c) + " with " + std::to_string(b) + " bits per pixel";
    }
    if ((c == bi_rle8 || c == bi_rle4) && h.top_down) {
        return std::string("compression ") + compression_name(c) + " with rows from the top (negative height)";
    }
    return "";
}

// The bit masks of 16- and 32-bit pixels: from the header or after it, or
// the default ones; each one run of bits within the pixel. Sets where the
// colour table starts, after any masks that follow the header.
std::string read_masks(const unsigned char* data, std::uint64_t size, bmp_header& h)
{
    const unsigned b = h.bits;
    const std::uint32_t c = h.compression;
    // The masks: red, green and blue in the header from version 2 on, alpha
    // from version 3 on; those the compression needs beyond that follow it.
    h.colour_table_offset = file_header_size + h.header_size;
    if (c == bi_bitfields || c == bi_alphabitfields) {
        const std::uint64_t mask_count = c == bi_alphabitfields || h.header_size >= v3_header_size ? 4 : 3;
        const std::uint64_t in_header = h.header_size == info_header_size ? 0 : h.header_size == v2_header_size ? 3 : 4;
        if (mask_count > in_header) {
            h.colour_table_offset += (mask_count - in_header) * mask_size;
            if (size < h.colour_table_offset) {
                return "truncated bit masks";
            }
        }
        for (std::uint64_t i = 0; i < mask_count; ++i) {
            h.masks[i] = read_u32_le(data + red_mask_field + i * mask_size);
        }
    } else if (b == 16) {
        h.masks = {0x7C00, 0x03E0, 0x001F, 0};
    } else if (b == 32) {
        h.masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0};
    }
    static const char* const mask_names[] = {"red", "green", "blue", "alpha"};
    for (std::size_t i = 0; i < 4; ++i) {
        if (!one_run_of_bits(h.masks[i])) {
            return std::string(mask_names[i]) + " mask " + hex32(h.masks[i]) + " is not one run of bits";
        }
        if (b == 16 && h.masks[i] > 0xFFFF) {
            return std::string(mask_names[i]) + " mask " + hex32(h.masks[i]) + " is wider than 16 bits";
        }
    }
    return "";
}

// The headers, checked in the order their fields come, and the pixel limit.
std::string read_header(const unsigned char* data, std::uint64_t size, std::uint64_t max_pixels, bmp_header& h)
{
    std::string reason = read_sizes(data, size, h);
    if (reason.empty()) {
        reason = check_pixel_kind(h);
    }
    if (!reason.empty()) {
        return reason;
    }
    if (h.width * h.height > max_pixels) {
        return std::to_string(h.width) + "x" + std::to_string(h.height) + " pixels is more than the limit of " +
               std::to_string(max_pixels);
    }
    reason = read_masks(data, size, h);
    if (!reason.empty()) {
        return reason;
    }
    if (h.pixel_array_offset < h.colour_table_offset) {
        return "pixel array offset " + std::to_string(h.pixel_array_offset) + " lies inside the headers, which end at " +
               std::to_string(h.colour_table_offset);
    }
    return "";
}

// The colour table as RGBA; entries it lacks are opaque black, as browsers
// show indices past a short table.
std::string read_colour_table(const unsigned char* data, std::uint64_t size, const bmp_header& h,
                              std::array<rgba_colour, 256>& palette)
{
    std::uint64_t entries = std::uint64_t{1} << h.bits;
    if (h.colours_used != 0 && h.colours_used < entries) {
        entries = h.colours_used;
    }
    // A table that would run into the pixel array is cut where it starts.
    const std::uint64_t room = (h.pixel_array_offset - h.colour_table_offset) / h.colour_entry;
    if (room < entries) {
        entries = room;
    }
    if (entries == 0) {
        return "no colour table for " + std::to_string(h.bits) + "-bit pixels";
    }
    if (h.colour_table_offset + entries * h.colour_entry > size) {
        return "truncated colour table";
    }
    for (std::uint64_t i = 0; i < entries; ++i) {
        const unsigned char* entry = data + h.colour_table_offset + i * h.colour_entry;
        palette[i] = {entry[2], entry[1], entry[0], 255};
    }
    return "";
}

void put(unsigned char* row, std::uint64_t x, rgba_colour colour)
{
    unsigned char* p = row + x * 4;
    p[0] = colour.r;
    p[1] = colour.g;
    p[2] = colour.b;
    p[3] = colour.a;
}

std::uint64_t row_bytes(const bmp_header& h)
{
    return (h.width * h.bits + 7) / 8;
}

// Rows are padded to a multiple of 4 bytes.
std::uint64_t row_stride(const bmp_header& h)
{
    return (row_bytes(h) + 3) / 4 * 4;
}

// Whether the uncompressed pixel array, padding included, fits in the file.
// Divides rather than multiplies, so nothing wraps.
bool pixel_array_fits(std::uint64_t size, const bmp_header& h)
{
    return (size - h.pixel_array_offset) / row_stride(h) >= h.height;
}

std::string no_memory(const bmp_header& h)
{
    return "no memory for " + std::to_string(h.width) + "x" + std::to_string(h.height) + " pixels";
}

// count pixels of a row of the uncompressed pixel array, from its bytes at
// row (the first pixel at the start of a byte), as RGBA into out.
void put_pixels(const unsigned char* row, const bmp_header& h, const std::array<rgba_colour, 256>& palette,
                const std::array<channel, 4>& channels, std::uint64_t count, unsigned char* out)
{
    for (std::uint64_t x = 0; x < count; ++x) {
        switch (h.bits) {
        case 1:
        case 2:
        case 4:
        case 8: {
            const std::uint64_t bit = x * h.bits;
            const unsigned shift = 8 - h.bits - static_cast<unsigned>(bit % 8);
            put(out, x, palette[(row[bit / 8] >> shift) & ((1u << h.bits) - 1)]);
            break;
        }
        case 24:
            put(out, x, {row[x * 3 + 2], row[x * 3 + 1], row[x * 3], 255});
            break;
        default: {
            const std::uint32_t pixel = h.bits == 16 ? read_u16_le(row + x * 2) : read_u32_le(row + x * 4);
            put(out, x, {channels[0].of(pixel), channels[1].of(pixel), channels[2].of(pixel), channels[3].of(pixel)});
            break;
        }
        }
    }
}

std::array<channel, 4> channels_of(const bmp_header& h)
{
    std::array<channel, 4> channels;
    if (h.bits == 16 || h.bits == 32) {
        for (std::size_t i = 0; i < 4; ++i) {
            channels[i].set(h.masks[i], i == 3 ? 255 : 0);
        }
    }
    return channels;
}

// Rows wider than piece_pixels, each read and given a piece at a time.
std::string decode_uncompressed_in_pieces(bmp_bytes& file, const bmp_header& h,
                                          const std::array<rgba_colour, 256>& palette, unsigned char* rgba_piece,
                                          std::uint64_t piece_pixels, bmp_rows& rows)
{
    const std::uint64_t stride = row_stride(h);
    const std::array<channel, 4> channels = channels_of(h);
    std::string reason;
    for (std::uint64_t y = 0; y < h.height; ++y) {
        const std::uint64_t r = h.top_down ? y : h.height - 1 - y;
        for (std::uint64_t x = 0; x < h.width; x += piece_pixels) {
            const std::uint64_t count = std::min(piece_pixels, h.width - x);
            const std::uint64_t first_byte = x * h.bits / 8;
            const std::size_t bytes = static_cast<std::size_t>((count * h.bits + 7) / 8);
            const unsigned char* row = file.bytes(h.pixel_array_offset + r * stride + first_byte, bytes, reason);
            if (row == nullptr) {
                return reason;
            }
            put_pixels(row, h, palette, channels, count, rgba_piece);
            rows.add_row_part(rgba_piece, static_cast<std::size_t>(count), static_cast<std::size_t>(h.width));
        }
    }
    return "";
}

// Each row read from the file where it lies (from its end for a bottom-up
// picture) and given on as it is decoded.
std::string decode_uncompressed(bmp_bytes& file, const bmp_header& h, const std::array<rgba_colour, 256>& palette,
                                zeroed<unsigned char>& rgba_rows, std::size_t batch, bmp_rows& rows)
{
    const std::uint64_t stride = row_stride(h);
    const std::size_t bytes = static_cast<std::size_t>(row_bytes(h));
    const std::array<channel, 4> channels = channels_of(h);
    std::string reason;
    const std::size_t row_size = static_cast<std::size_t>(h.width * 4);
    std::size_t held = 0;
    for (std::uint64_t y = 0; y < h.height; ++y) {
        unsigned char* out = rgba_rows.data() + held * row_size;
        const std::uint64_t r = h.top_down ? y : h.height - 1 - y;  // the row's place in the file
        const unsigned char* row = file.bytes(h.pixel_array_offset + r * stride, bytes, reason);
        if (row == nullptr) {
            return reason;
        }
        put_pixels(row, h, palette, channels, h.width, out);
        if (++held == batch) {
            rows.add_rows(rgba_rows.data(), held, row_size);
            held = 0;
        }
    }
    if (held > 0) {
        rows.add_rows(rgba_rows.data(), held, row_size);
    }
    return "";
}

// An RLE picture is decoded a block of rows at a time, from the top block
// down, though its data gives rows from the bottom: a first pass checks the
// whole of the data and keeps where each block's rows start in it, and a
// second decodes each block in turn from there (of bmp_read_sizes'
// rle_block_pixels). A block holds a byte a pixel and a bit for whether the
// data sets it.

// Where the RLE data is, and the pixel it has come to (y: rows from the
// bottom).
struct rle_position {
    std::uint64_t pos = 0, x = 0, y = 0;
};

// The colour indices of the rows [low, low + rows) from the bottom, and
// which pixels the data set.
struct rle_block {
    std::uint64_t width = 0, low = 0, rows = 0;
    zeroed<unsigned char> indices;
    zeroed<std::uint64_t> set;  // a bit a pixel, from the block's bottom row's first
    void clear()
    {
        std::fill_n(set.data(), set.size(), std::uint64_t{0});
    }
    void mark(std::uint64_t x, std::uint64_t y, unsigned index)
    {
        const std::size_t at = static_cast<std::size_t>((y - low) * width + x);
        indices[at] = static_cast<unsigned char>(index);
        set[at / 64] |= std::uint64_t{1} << (at % 64);
    }
};

// One row of an RLE picture too wide to hold, given in pieces as the data
// sets its pixels: they come from the left, so each piece of piece_pixels is
// given once the data has gone past it. Pixels not set are transparent.
struct rle_piece_row {
    std::uint64_t width = 0, low = 0, rows = 1;
    std::uint64_t piece_pixels = 0;
    const std::array<rgba_colour, 256>* palette = nullptr;
    unsigned char* rgba_piece = nullptr;  // piece_pixels RGBA pixels
    bmp_rows* to = nullptr;
    std::uint64_t piece_start = 0;  // the first pixel of the piece being filled

    void start(std::uint64_t y)
    {
        low = y;
        piece_start = 0;
        clear_piece();
    }
    void clear_piece()
    {
        std::fill_n(rgba_piece, static_cast<std::size_t>(std::min(piece_pixels, width - piece_start) * 4),
                    static_cast<unsigned char>(0));
    }
    // Gives the piece being filled and moves to the next.
    void give_piece()
    {
        const std::uint64_t count = std::min(piece_pixels, width - piece_start);
        to->add_row_part(rgba_piece, static_cast<std::size_t>(count), static_cast<std::size_t>(width));
        piece_start += count;
        if (piece_start < width) {
            clear_piece();
        }
    }
    // The pieces left of the row, once its data is read.
    void give_rest()
    {
        while (piece_start < width) {
            give_piece();
        }
    }
    void mark(std::uint64_t x, std::uint64_t, unsigned index)
    {
        while (x >= piece_start + piece_pixels) {
            give_piece();
        }
        put(rgba_piece, x - piece_start, (*palette)[index]);
    }
};

// The indices of a run (count > 0: count pixels of code) or of a literal
// (count 0: code indices from where.pos, padded to an even number of bytes)
// at where, marked in the block when there is one; where moves past them.
// Pixels past the end of the row are dropped: writers encode the row's
// padding too.
template <typename Block>
std::string read_rle_pixels(bmp_bytes& file, const bmp_header& h, unsigned count, unsigned code, rle_position& where,
                            Block* block)
{
    const bool rle4 = h.compression == bi_rle4;
    const std::uint64_t n = count > 0 ? count : code;
    if (where.y >= h.height) {
        return "RLE data goes on past the last row";
    }
    const std::uint64_t kept = where.x + n > h.width ? h.width - where.x : n;
    if (count > 0) {
        for (std::uint64_t i = 0; block != nullptr && i < kept; ++i) {
            block->mark(where.x + i, where.y, rle4 ? (i % 2 == 0 ? code >> 4 : code & 0x0F) : code);
        }
    } else {
        const std::uint64_t bytes = rle4 ? (n + 1) / 2 : n;
        const std::uint64_t padded = (bytes + 1) / 2 * 2;
        if (file.size() - where.pos < padded) {
            return "truncated RLE data";
        }
        if (block != nullptr) {
            std::string reason;
            const unsigned char* literal = file.bytes(where.pos, static_cast<std::size_t>(padded), reason);
            if (literal == nullptr) {
                return reason;
            }
            for (std::uint64_t i = 0; i < kept; ++i) {
                const unsigned byte = literal[rle4 ? i / 2 : i];
                block->mark(where.x + i, where.y, rle4 ? (i % 2 == 0 ? byte >> 4 : byte & 0x0F) : byte);
            }
        }
        where.pos += padded;
    }
    where.x += kept;
    return "";
}

// Reads the RLE data from where until its end of picture, or (with a block)
// until it leaves the block's rows, marking the pixels it sets in them.
// Without a block every step is checked and reached is called with the
// position each time the data comes to a new row; with one the data is known
// to be sound. Returns "" or why the data is not.
template <typename Block, typename Reached>
std::string read_rle(bmp_bytes& file, const bmp_header& h, rle_position where, Block* block, Reached reached)
{
    const std::uint64_t size = file.size();
    const std::uint64_t end = block != nullptr ? block->low + block->rows : h.height;
    std::string reason;
    for (;;) {
        if (block != nullptr && where.y >= end) {
            return "";
        }
        if (size - where.pos < 2) {
            return "truncated RLE data";
        }
        const unsigned char* pair = file.bytes(where.pos, 2, reason);
        if (pair == nullptr) {
            return reason;
        }
        const unsigned count = pair[0], code = pair[1];
        where.pos += 2;
        if (count > 0 || code > rle_move) {
            reason = read_rle_pixels(file, h, count, code, where, block);
            if (!reason.empty()) {
                return reason;
            }
        } else if (code == rle_end_of_row) {
            if (where.y >= h.height) {
                return "RLE data goes on past the last row";
            }
            where.x = 0;
            ++where.y;
            reached(where);
        } else if (code == rle_end_of_picture) {
            return "";
        } else {
            if (size - where.pos < 2) {
                return "truncated RLE data";
            }
            const unsigned char* move = file.bytes(where.pos, 2, reason);
            if (move == nullptr) {
                return reason;
            }
            where.x += move[0];
            where.y += move[1];
            where.pos += 2;
            if (where.x > h.width || where.y > h.height) {
                return "RLE move goes past the end of the picture";
            }
            if (move[1] > 0) {
                reached(where);
            }
        }
    }
}

// The most bytes of rows given at once, unless one row is longer.
constexpr std::uint64_t batch_bytes = 1 << 16;

// A BMP's headers and colour table lie in its first bytes: the file header,
// at most a 124-byte information header and 4 masks, and at most 256 4-byte
// colour entries.
constexpr std::uint64_t head_bound = file_header_size + v5_header_size + 4 * mask_size + 256 * colour_entry_size;

// The rows of a picture decoded whole, into a decoded_bmp.
struct whole_picture final : bmp_rows {
    decoded_bmp& out;
    std::size_t filled = 0;
    explicit whole_picture(decoded_bmp& o) : out(o) {}
    void begin(std::size_t width, std::size_t height) override
    {
        out.rgba.assign(width * height * 4, 0);
        out.width = width;
        out.height = height;
    }
    void add_row(const unsigned char* rgba_row) override { add_rows(rgba_row, 1, out.width * 4); }
    void add_rows(const unsigned char* rgba_rows, std::size_t count, std::size_t row_size) override
    {
        std::copy_n(rgba_rows, count * row_size, out.rgba.begin() + static_cast<std::ptrdiff_t>(filled));
        filled += count * row_size;
    }
};

// The headers and the colour table (entries it lacks opaque black), from
// the file's first head_bound bytes, held here; their bounds are checked
// against the file's size, and an uncompressed pixel array's size too.
std::string read_head(bmp_bytes& file, std::uint64_t max_pixels, bmp_header& h, std::array<rgba_colour, 256>& palette)
{
    const std::uint64_t size = file.size();
    constexpr char not_bmp[] = "not a BMP file (no \"BM\" signature)";
    if (size < 2) {
        return not_bmp;
    }
    std::string reason;
    const unsigned char* data = file.bytes(0, static_cast<std::size_t>(std::min(size, head_bound)), reason);
    if (data == nullptr) {
        return reason;
    }
    if (!looks_like_bmp(data, static_cast<std::size_t>(std::min(size, head_bound)))) {
        return not_bmp;
    }
    std::vector<unsigned char> head(data, data + std::min(size, head_bound));
    data = head.data();
    reason = read_header(data, size, max_pixels, h);
    for (rgba_colour& entry : palette) {
        entry = {0, 0, 0, 255};
    }
    if (reason.empty() && h.bits <= 8) {
        reason = read_colour_table(data, size, h, palette);
    }
    if (!reason.empty()) {
        return reason;
    }
    if (h.pixel_array_offset > size) {
        return "pixel array offset " + std::to_string(h.pixel_array_offset) + " is past the end of the file (" +
               std::to_string(size) + " bytes)";
    }
    if (h.width * h.height > std::numeric_limits<std::size_t>::max() / 4) {
        return no_memory(h);
    }
    const bool rle = h.compression == bi_rle8 || h.compression == bi_rle4;
    if (!rle && !pixel_array_fits(size, h)) {
        return "truncated pixel array";
    }
    return "";
}

// Gives the block's rows from the top (from its last row in the data), a
// batch at a time. Pixels the RLE data skips are transparent: each batch of
// rows is cleared, and only the pixels set are put, skipping the rest of a
// word of bits that has none left, or the whole batch when none is set in
// it. cleared says whether rgba_rows is clear, before and after.
void give_rle_block(const rle_block& block, const std::array<rgba_colour, 256>& palette,
                    zeroed<unsigned char>& rgba_rows, std::size_t batch, bool& cleared, bmp_rows& rows)
{
    const std::size_t width = static_cast<std::size_t>(block.width);
    const std::size_t row_size = width * 4;
    const std::size_t height = static_cast<std::size_t>(block.rows);
    for (std::size_t y = 0; y < height; y += batch) {
        const std::size_t count = std::min(batch, height - y);
        if (!cleared) {
            std::fill_n(rgba_rows.data(), rgba_rows.size(), static_cast<unsigned char>(0));
            cleared = true;
        }
        // The batch's pixels lie together, from its bottom row's first.
        const std::size_t low = (height - y - count) * width, high = (height - y) * width;
        bool any = false;
        for (std::size_t word = low / 64; word <= (high - 1) / 64 && !any; ++word) {
            any = block.set[word] != 0;
        }
        for (std::size_t row = 0; any && row < count; ++row) {
            unsigned char* out = rgba_rows.data() + row * row_size;
            const std::size_t first = (height - 1 - y - row) * width;
            for (std::size_t x = 0; x < width;) {
                const std::size_t at = first + x;
                const std::uint64_t bits = block.set[at / 64] >> (at % 64);
                if (bits == 0) {
                    x += 64 - at % 64;
                    continue;
                }
                if ((bits & 1) != 0) {
                    put(out, x, palette[block.indices[at]]);
                }
                ++x;
            }
        }
        cleared = !any;
        rows.add_rows(rgba_rows.data(), count, row_size);
    }
}

// An RLE picture: the first pass checks the whole of the data and finds
// where it comes to each block's first row, then each block is decoded in
// turn from the top.
std::string decode_rle(bmp_bytes& file, const bmp_header& h, const std::array<rgba_colour, 256>& palette,
                       rle_block& block, zeroed<unsigned char>& rgba_rows, std::size_t batch, bmp_rows& rows)
{
    const std::uint64_t block_rows = block.rows;
    const std::uint64_t blocks = (h.height + block_rows - 1) / block_rows;
    std::vector<rle_position> starts(1, rle_position{h.pixel_array_offset, 0, 0});
    std::string reason = read_rle(file, h, starts[0], static_cast<rle_block*>(nullptr), [&](const rle_position& at) {
        while (starts.size() < blocks && starts.size() * block_rows <= at.y) {
            starts.push_back(at);
        }
    });
    if (!reason.empty()) {
        return reason;
    }
    rows.begin(static_cast<std::size_t>(h.width), static_cast<std::size_t>(h.height));
    bool cleared = true;  // the rows are clear as taken
    for (std::uint64_t b = blocks; b-- > 0;) {
        block.low = b * block_rows;
        block.rows = std::min(block_rows, h.height - block.low);
        block.clear();
        // Data that ends before the block leaves it clear.
        if (b < starts.size()) {
            reason = read_rle(file, h, starts[static_cast<std::size_t>(b)], &block, [](const rle_position&) {});
            if (!reason.empty()) {
                return reason;
            }
        }
        give_rle_block(block, palette, rgba_rows, batch, cleared, rows);
    }
    return "";
}

}  // namespace

const unsigned char* bmp_windowed_bytes::bytes(std::uint64_t offset, std::size_t count, std::string& reason)
{
    if (offset >= held_offset_ && offset + count <= held_offset_ + held_.size()) {
        return held_.data() + (offset - held_offset_);
    }
    // A new window holding the bytes asked for, reaching on in the direction
    // the reads go: back from them when they come before the last window.
    const std::size_t length = static_cast<std::size_t>(
        std::min<std::uint64_t>(std::max(window_, count), size_));
    std::uint64_t start = offset;
    if (offset < held_offset_ && offset + count >= length) {
        start = offset + count - length;
    }
    start = std::min(start, size_ - length);
    held_.resize(length);
    held_offset_ = start;
    if (!read_at(start, length, held_.data(), reason)) {
        held_.clear();
        held_offset_ = 0;
        return nullptr;
    }
    return held_.data() + (offset - start);
}

namespace {

// A picture whose rows are wider than piece_pixels, each row given in
// pieces: uncompressed rows read a piece at a time, RLE rows (a row each in
// the first pass's starts, as no two fit in a block) read once from their
// start, their pixels given as the data goes past each piece.
std::string decode_in_pieces(bmp_bytes& file, const bmp_header& h, const std::array<rgba_colour, 256>& palette,
                             bool rle, std::uint64_t piece_pixels, bmp_rows& rows)
{
    zeroed<unsigned char> rgba_piece;
    try {
        rgba_piece.take(static_cast<std::size_t>(piece_pixels * 4));
    } catch (const std::bad_alloc&) {
        return no_memory(h);
    }
    if (!rle) {
        rows.begin(static_cast<std::size_t>(h.width), static_cast<std::size_t>(h.height));
        return decode_uncompressed_in_pieces(file, h, palette, rgba_piece.data(), piece_pixels, rows);
    }
    std::vector<rle_position> starts(1, rle_position{h.pixel_array_offset, 0, 0});
    std::string reason = read_rle(file, h, starts[0], static_cast<rle_block*>(nullptr), [&](const rle_position& at) {
        while (starts.size() < h.height && starts.size() <= at.y) {
            starts.push_back(at);
        }
    });
    if (!reason.empty()) {
        return reason;
    }
    rows.begin(static_cast<std::size_t>(h.width), static_cast<std::size_t>(h.height));
    rle_piece_row row;
    row.width = h.width;
    row.piece_pixels = piece_pixels;
    row.palette = &palette;
    row.rgba_piece = rgba_piece.data();
    row.to = &rows;
    for (std::uint64_t y = h.height; y-- > 0;) {
        row.start(y);
        // Data that ends before the row leaves it clear.
        if (y < starts.size()) {
            reason = read_rle(file, h, starts[static_cast<std::size_t>(y)], &row, [](const rle_position&) {});
            if (!reason.empty()) {
                return reason;
            }
        }
        row.give_rest();
    }
    return "";
}

}  // namespace

bool looks_like_bmp(const unsigned char* data, std::size_t size)
{
    return size >= 2 && data[0] == 'B' && data[1] == 'M';
}

bool looks_like_bmp_file(const unsigned char* data, std::size_t size)
{
    // The information header sizes the format defines (OS/2's 16 and 64
    // among them, which are BMPs though not read here), one plane, and a bit
    // depth the format defines (0: a JPEG or PNG inside).
    constexpr std::uint64_t os2_short_header_size = 16;
    constexpr std::uint64_t os2_header_size = 64;
    if (!looks_like_bmp(data, size) || size < bmp_layout::info_header_size_field.end()) {
        return false;
    }
    const std::uint32_t header_size = read_u32_le(data + bmp_layout::info_header_size_field.offset);
    const bool core = header_size == core_header_size;
    if (!core && header_size != os2_short_header_size && header_size != info_header_size &&
        header_size != v2_header_size && header_size != v3_header_size && header_size != os2_header_size &&
        header_size != v4_header_size && header_size != v5_header_size) {
        return false;
    }
    const std::uint64_t planes_at = core ? core_planes_field : bmp_layout::colour_planes.offset;
    const std::uint64_t bits_at = core ? core_bits_field : bmp_layout::bits_per_pixel.offset;
    if (size < bits_at + 2) {
        return false;
    }
    const unsigned bits = read_u16_le(data + bits_at);
    return read_u16_le(data + planes_at) == bmp_layout::one_colour_plane &&
           (bits == 0 || bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32 ||
            bits == 64);
}

std::string decode_bmp(bmp_bytes& file, std::uint64_t max_pixels, bmp_rows& rows)
{
    return decode_bmp(file, max_pixels, rows, bmp_read_sizes{});
}

std::string decode_bmp(bmp_bytes& file, std::uint64_t max_pixels, bmp_rows& rows, const bmp_read_sizes& sizes)
{
    // Pieces start at the start of a byte.
    const std::uint64_t piece_pixels = std::max<std::uint64_t>(8, sizes.piece_pixels / 8 * 8);
    const std::uint64_t rle_block_pixels = std::max<std::uint64_t>(1, sizes.rle_block_pixels);
    bmp_header h;
    std::array<rgba_colour, 256> palette{};
    std::string reason = read_head(file, max_pixels, h, palette);
    if (!reason.empty()) {
        return reason;
    }
    // A row too wide to hold is read and given in pieces.
    if (h.width > piece_pixels) {
        return decode_in_pieces(file, h, palette, h.compression == bi_rle8 || h.compression == bi_rle4, piece_pixels,
                                rows);
    }
    // Rows are given a batch at a time: as many as fit in batch_bytes, at
    // least one.
    const bool rle = h.compression == bi_rle8 || h.compression == bi_rle4;
    const std::size_t batch =
        static_cast<std::size_t>(std::max<std::uint64_t>(1, std::min(h.height, batch_bytes / (h.width * 4))));
    zeroed<unsigned char> rgba_rows;
    rle_block block;
    if (rle) {
        block.width = h.width;
        block.rows = std::max<std::uint64_t>(1, std::min(h.height, rle_block_pixels / h.width));
    }
    try {
        rgba_rows.take(static_cast<std::size_t>(h.width * 4) * batch);
        if (rle) {
            block.indices.take(static_cast<std::size_t>(h.width * block.rows));
            block.set.take(static_cast<std::size_t>((h.width * block.rows + 63) / 64));
        }
    } catch (const std::bad_alloc&) {
        return no_memory(h);
    }
    if (!rle) {
        rows.begin(static_cast<std::size_t>(h.width), static_cast<std::size_t>(h.height));
        return decode_uncompressed(file, h, palette, rgba_rows, batch, rows);
    }
    return decode_rle(file, h, palette, block, rgba_rows, batch, rows);
}

std::string decode_bmp(const unsigned char* data, std::size_t size, std::uint64_t max_pixels, decoded_bmp& out)
{
    out = decoded_bmp{};
    bmp_memory file(data, size);
    whole_picture whole(out);
    std::string reason;
    try {
        reason = decode_bmp(file, max_pixels, whole);
    } catch (const std::bad_alloc&) {
        out = decoded_bmp{};
        return "no memory for the picture";
    }
    if (!reason.empty()) {
        out = decoded_bmp{};
    }
    return reason;
}
