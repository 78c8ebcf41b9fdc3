// What a picture's loader holds whole, from its header (held_memory.h).
#include "held_memory.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "byte_order.h"

namespace {

constexpr std::uint64_t mib = std::uint64_t{1} << 20;

// Bytes from a read_at function, a block at a time, read forward.
class forward_bytes {
public:
    explicit forward_bytes(const read_at_function& read_at) : read_at_(read_at), block_(block_size) {}

    // The byte at offset, or -1 past the end.
    int at(std::uint64_t offset)
    {
        if (offset < start_ || offset >= start_ + filled_) {
            start_ = offset;
            filled_ = read_at_(offset, block_.data(), block_.size());
            if (filled_ == 0) {
                return -1;
            }
        }
        return block_[static_cast<std::size_t>(offset - start_)];
    }
    // count bytes at offset into out; false when the file ends first.
    bool read(std::uint64_t offset, unsigned char* out, std::size_t count)
    {
        for (std::size_t i = 0; i < count; ++i) {
            const int byte = at(offset + i);
            if (byte < 0) {
                return false;
            }
            out[i] = static_cast<unsigned char>(byte);
        }
        return true;
    }
    // Where the next byte 0xFF is, from offset; false at the end.
    bool find_ff(std::uint64_t& offset)
    {
        while (at(offset) >= 0) {
            const auto* from = block_.data() + (offset - start_);
            const auto* end = block_.data() + filled_;
            const void* found = std::memchr(from, 0xFF, static_cast<std::size_t>(end - from));
            if (found != nullptr) {
                offset += static_cast<std::uint64_t>(static_cast<const unsigned char*>(found) - from);
                return true;
            }
            offset += static_cast<std::uint64_t>(end - from);
        }
        return false;
    }

private:
    static constexpr std::size_t block_size = 1 << 16;
    const read_at_function& read_at_;
    std::vector<unsigned char> block_;
    std::uint64_t start_ = 0;
    std::size_t filled_ = 0;
};

std::uint64_t round_up(std::uint64_t value, std::uint64_t step)
{
    return (value + step - 1) / step * step;
}

// JPEG markers (the second byte after 0xFF).
constexpr int jpeg_soi = 0xD8;
constexpr int jpeg_eoi = 0xD9;
constexpr int jpeg_sos = 0xDA;
constexpr int jpeg_rst0 = 0xD0;
constexpr int jpeg_rst7 = 0xD7;
constexpr int jpeg_tem = 0x01;
constexpr int jpeg_dht = 0xC4;
constexpr int jpeg_jpg = 0xC8;
constexpr int jpeg_dac = 0xCC;
// A frame's header: precision, height, width (2 each), components, then 3
// bytes per component: its id, sampling factors (horizontal in the high 4
// bits) and quantisation table.
constexpr std::size_t jpeg_frame_fixed = 6;
constexpr std::size_t jpeg_component_size = 3;
constexpr std::size_t jpeg_max_components = 4;
// libjpeg keeps each 8x8 block's 64 coefficients as 16-bit numbers.
constexpr std::uint64_t jpeg_block_bytes = 64 * 2;

bool is_sof(int marker)
{
    return marker >= 0xC0 && marker <= 0xCF && marker != jpeg_dht && marker != jpeg_jpg && marker != jpeg_dac;
}

bool is_progressive_sof(int marker)
{
    return marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
}

// The frame header (SOF) whose segment starts at `at` with its length: its
// components, and the coefficients libjpeg keeps of them, each component's
// blocks in whole MCUs. false when it can't be read.
bool read_frame(forward_bytes& file, std::uint64_t at, std::uint32_t length, std::size_t& components,
                std::uint64_t& coefficients)
{
    unsigned char frame[jpeg_frame_fixed + jpeg_component_size * jpeg_max_components];
    if (length < 2 + jpeg_frame_fixed || !file.read(at + 2, frame, jpeg_frame_fixed)) {
        return false;
    }
    const std::uint64_t height = read_u16_be(frame + 1);
    const std::uint64_t width = read_u16_be(frame + 3);
    components = frame[5];
    if (components == 0 || components > jpeg_max_components ||
        length < 2 + jpeg_frame_fixed + jpeg_component_size * components ||
        !file.read(at + 2 + jpeg_frame_fixed, frame + jpeg_frame_fixed, jpeg_component_size * components)) {
        return false;
    }
    unsigned h_max = 1, v_max = 1;
    for (std::size_t c = 0; c < components; ++c) {
        const unsigned factors = frame[jpeg_frame_fixed + c * jpeg_component_size + 1];
        h_max = std::max(h_max, factors >> 4u);
        v_max = std::max(v_max, factors & 15u);
    }
    for (std::size_t c = 0; c < components; ++c) {
        const unsigned factors = frame[jpeg_frame_fixed + c * jpeg_component_size + 1];
        const std::uint64_t h = std::max(1u, factors >> 4u), v = std::max(1u, factors & 15u);
        const std::uint64_t across = round_up((width * h + 8 * h_max - 1) / (8 * h_max), h);
        const std::uint64_t down = round_up((height * v + 8 * v_max - 1) / (8 * v_max), v);
        coefficients += across * down * jpeg_block_bytes;
    }
    return true;
}

// A scan's entropy-coded data, from start, runs to the next marker other
// than a restart: 0xFF followed by neither 0 nor a restart's code. at is
// left on that marker's 0xFF (or where the file ends).
void skip_entropy_data(forward_bytes& file, std::uint64_t start, std::uint64_t& at)
{
    at = start;
    while (file.find_ff(at)) {
        const int next = file.at(at + 1);
        if (next != 0 && next != 0xFF && !(next >= jpeg_rst0 && next <= jpeg_rst7)) {
            break;
        }
        at += next == 0xFF ? 1 : 2;
    }
}

}  // namespace

held_need jpeg_held_need(const read_at_function& read_at)
{
    held_need need;
    forward_bytes file(read_at);
    std::uint64_t at = 2;  // after SOI
    bool progressive = false, frame_seen = false, several_scans = false;
    std::uint64_t coefficients = 0;
    std::size_t components = 0;
    unsigned char head[2];
    while (true) {
        // A marker: 0xFF, any fill 0xFFs, then its code. Other bytes where a
        // marker should be are skipped, as libjpeg skips them (with a
        // warning), so they hide no scan and no frame.
        if (!file.find_ff(at)) {
            break;
        }
        int marker = 0xFF;
        while (marker == 0xFF) {
            marker = file.at(++at);
        }
        ++at;
        if (marker < 0 || marker == jpeg_eoi) {
            break;
        }
        if (marker == jpeg_soi || marker == jpeg_tem || (marker >= jpeg_rst0 && marker <= jpeg_rst7)) {
            continue;
        }
        if (!file.read(at, head, 2)) {
            break;
        }
        const std::uint32_t length = read_u16_be(head);
        if (length < 2) {
            break;
        }
        if (is_sof(marker) && !frame_seen) {
            if (!read_frame(file, at, length, components, coefficients)) {
                break;
            }
            progressive = is_progressive_sof(marker);
            frame_seen = true;
        }
        if (marker == jpeg_sos) {
            ++need.scans;
            unsigned char count = 0;
            if (need.scans == 1 && file.read(at + 2, &count, 1)) {
                // A first scan of fewer than all components means several.
                several_scans = progressive || count < components;
                if (!several_scans) {
                    break;  // one scan: decoded as it is read, nothing held
                }
            }
            skip_entropy_data(file, at + length, at);
            continue;
        }
        at += length;
    }
    // The frame decides: what comes after it (a stray byte, a bad segment)
    // leaves a progressive picture's coefficients held all the same.
    need.progressive = progressive;
    if (several_scans || progressive) {
        need.bytes = coefficients;
        need.what = progressive ? "a progressive JPEG's coefficients" : "the coefficients of a JPEG in several scans";
        need.remedy = progressive ? "save it as a baseline (not progressive) JPEG, or smaller"
                                  : "save it as a JPEG in a single scan, or smaller";
    }
    return need;
}

held_need png_held_need(const read_at_function& read_at)
{
    // The signature (8), then chunks: length (4), type (4), data, CRC (4).
    // IHDR's data: width, height (4 each), bit depth, colour type,
    // compression, filter, interlace (1 each).
    held_need need;
    forward_bytes file(read_at);
    unsigned char ihdr[8 + 13];
    if (!file.read(8, ihdr, sizeof ihdr) || std::memcmp(ihdr + 4, "IHDR", 4) != 0) {
        return need;
    }
    const std::uint64_t width = read_u32_be(ihdr + 8);
    const std::uint64_t height = read_u32_be(ihdr + 12);
    const unsigned depth = ihdr[16], colour_type = ihdr[17], interlace = ihdr[20];
    if (interlace == 0) {
        return need;
    }
    // The channels libvips makes: gray, gray and alpha, RGB, a palette (to
    // RGB, or RGBA when a tRNS chunk comes before the data), RGBA.
    std::uint64_t channels = colour_type == 0 ? 1 : colour_type == 4 ? 2 : colour_type == 6 ? 4 : 3;
    if (colour_type == 3 || colour_type == 0 || colour_type == 2) {
        std::uint64_t at = 8;
        unsigned char chunk[8];
        for (int i = 0; i < 1000 && file.read(at, chunk, 8); ++i) {
            if (std::memcmp(chunk + 4, "IDAT", 4) == 0) {
                break;
            }
            if (std::memcmp(chunk + 4, "tRNS", 4) == 0) {
                ++channels;
                break;
            }
            at += 12 + std::uint64_t{read_u32_be(chunk)};
        }
    }
    need.bytes = width * height * channels * (depth > 8 ? 2 : 1);
    need.what = "an interlaced PNG, decoded whole";
    need.remedy = "save it as a PNG that is not interlaced";
    return need;
}

held_need webp_held_need(std::uint64_t width, std::uint64_t height, std::uint64_t file_size)
{
    // libvips decodes a WebP, lossy or lossless, into an RGBA frame and
    // copies it once: 8 bytes a pixel, as measured, with the file read whole.
    // libwebp straight holds less (its rows, and a lossless picture's ARGB
    // pixels and the file), but is held to the same, so that a picture gets
    // one answer whichever reads it.
    constexpr std::uint64_t bytes_per_pixel = 8;
    held_need need;
    need.bytes = width * height * bytes_per_pixel + file_size;
    need.what = "a WebP, decoded whole";
    need.remedy = "save it as a PNG or a baseline JPEG";
    return need;
}

namespace {

// A TIFF's numbers, in the byte order its header names.
struct tiff_order {
    bool little;
    std::uint32_t u16(const unsigned char* p) const
    {
        return little ? std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 : std::uint32_t{p[0]} << 8 | p[1];
    }
    std::uint32_t u32(const unsigned char* p) const { return little ? read_u32_le(p) : read_u32_be(p); }
    std::uint64_t u64(const unsigned char* p) const
    {
        return little ? std::uint64_t{u32(p + 4)} << 32 | u32(p) : std::uint64_t{u32(p)} << 32 | u32(p + 4);
    }
};

// What the first directory says of the picture's layout.
struct tiff_layout {
    std::uint64_t width = 0, height = 0, samples = 1, bits = 1, rows_per_strip = 0, tile_width = 0, tile_height = 0;
};

// One directory entry (tag, type, count, and the value or its offset) into
// layout, when it is one of the fields read here.
void read_tiff_entry(forward_bytes& file, const tiff_order& order, bool big, const unsigned char* entry,
                     tiff_layout& layout)
{
    const std::size_t entry_size = big ? 20 : 12, value_at = big ? 12 : 8;
    const std::uint32_t tag = order.u16(entry), type = order.u16(entry + 2);
    // A SHORT value sits first in the value field, a LONG (or LONG8) fills it.
    const std::uint64_t value = type == 3    ? order.u16(entry + value_at)
                                : type == 16 ? order.u64(entry + value_at)
                                             : order.u32(entry + value_at);
    switch (tag) {
    case 256: layout.width = value; break;            // ImageWidth
    case 257: layout.height = value; break;           // ImageLength
    case 258: {  // BitsPerSample: one per sample, inline when they fit, else at the offset given
        const std::uint64_t values = big ? order.u64(entry + 4) : order.u32(entry + 4);
        unsigned char first[2];
        layout.bits = values * 2 <= entry_size - value_at ? value
                      : file.read(big ? order.u64(entry + value_at) : order.u32(entry + value_at), first, 2)
                          ? order.u16(first)
                          : 8;
        break;
    }
    case 277: layout.samples = value; break;          // SamplesPerPixel
    case 278: layout.rows_per_strip = value; break;   // RowsPerStrip
    case 322: layout.tile_width = value; break;       // TileWidth
    case 323: layout.tile_height = value; break;      // TileLength
    default: break;
    }
}

// The header: byte order ("II" or "MM"), 42 (or 43 for BigTIFF, with
// 8-byte offsets and counts), the first directory's offset. A directory:
// its entry count, then entries of tag, type, count and value (or the
// value's offset). false when a part of them can't be read.
bool read_tiff_layout(forward_bytes& file, tiff_layout& layout)
{
    unsigned char header[16];
    if (!file.read(0, header, 8)) {
        return false;
    }
    const tiff_order order{header[0] == 'I'};
    const bool big = order.u16(header + 2) == 43;
    std::uint64_t directory = order.u32(header + 4);
    if (big && (!file.read(0, header, 16) || (directory = order.u64(header + 8), false))) {
        return false;
    }
    const std::size_t count_size = big ? 8 : 2, entry_size = big ? 20 : 12;
    unsigned char count_bytes[8];
    if (!file.read(directory, count_bytes, count_size)) {
        return false;
    }
    const std::uint64_t entries = big ? order.u64(count_bytes) : order.u16(count_bytes);
    constexpr std::uint64_t most_entries = 4096;
    for (std::uint64_t i = 0; i < std::min(entries, most_entries); ++i) {
        unsigned char entry[20];
        if (!file.read(directory + count_size + i * entry_size, entry, entry_size)) {
            return false;
        }
        read_tiff_entry(file, order, big, entry, layout);
    }
    return true;
}

}  // namespace

held_need tiff_held_need(const read_at_function& read_at)
{
    held_need need;
    forward_bytes file(read_at);
    tiff_layout layout;
    if (!read_tiff_layout(file, layout)) {
        return need;
    }
    const std::uint64_t pixel_bytes =
        std::max<std::uint64_t>(1, layout.samples) * std::max<std::uint64_t>(8, layout.bits) / 8;
    if (layout.tile_width > 0 && layout.tile_height > 0) {
        // libvips keeps two rows of tiles across the picture.
        need.bytes = 2 * round_up(layout.width, layout.tile_width) * layout.tile_height * pixel_bytes;
        need.what = "a TIFF's rows of " + std::to_string(layout.tile_width) + "x" +
                    std::to_string(layout.tile_height) + " tiles";
        need.remedy = "save it as a TIFF in strips or in smaller tiles";
    } else {
        // A strip is decoded whole; without RowsPerStrip the picture is one.
        const std::uint64_t rows =
            layout.rows_per_strip == 0 ? layout.height : std::min(layout.rows_per_strip, layout.height);
        need.bytes = rows * layout.width * pixel_bytes;
        need.what = "a TIFF's strips of " + std::to_string(rows) + " rows";
        need.remedy = "save it as a TIFF in strips of fewer rows";
    }
    return need;
}

held_need with_strips(held_need need, std::uint64_t width, std::uint64_t height, std::uint64_t pixel_bytes)
{
    constexpr std::uint64_t least_pixel_bytes = 4, most_rows = 900;
    const std::uint64_t strips = width * std::max(least_pixel_bytes, pixel_bytes) * std::min(2 * height, most_rows);
    if (strips > need.bytes) {
        need.bytes = strips;
        need.what = "libvips' strips of whole rows, for a picture " + std::to_string(width) + " pixels wide";
        need.remedy = "save it as a BMP (read a piece of a row at a time), or narrower";
    }
    return need;
}

std::string held_memory_fault(const held_need& need, std::uint64_t turn_bytes)
{
    const std::uint64_t total = need.bytes + turn_bytes;
    if (total <= held_memory_budget) {
        return "";
    }
    std::string what = need.what;
    std::string remedy = need.remedy;
    if (need.bytes < turn_bytes) {
        what = "the picture, held to turn it upright";
        remedy = "turn it upright in a picture editor and save it with no EXIF orientation";
    }
    return "reading it would take " + std::to_string((total + mib - 1) / mib) + " MiB held in memory (" + what +
           "), more than the " + std::to_string(held_memory_budget / mib) + " MiB allowed; " + remedy;
}

std::string jpeg_scans_fault(const held_need& need, std::uint64_t pixels)
{
    const std::uint64_t most =
        std::min<std::uint64_t>(max_jpeg_scans, max_jpeg_scan_pixels / std::max<std::uint64_t>(pixels, 1));
    if (need.scans <= most) {
        return "";
    }
    return "it is a JPEG in " + std::to_string(need.scans) + " scans, more than the " + std::to_string(most) +
           " read here at its size (decoding takes a pass over the picture for each); save it as " +
           (need.progressive ? "a baseline JPEG" : "a JPEG in a single scan");
}

bool says_out_of_memory(const std::string& loader_reason)
{
    for (const char* words : {"out of memory", "Insufficient memory", "failed to allocate", "Out of memory",
                              "Cannot allocate memory", "Memory allocation failed", "not enough memory"}) {
        if (loader_reason.find(words) != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::string out_of_memory(const std::string& loader_reason)
{
    return "there was not enough memory to decode it (" + loader_reason +
           "); the picture is not damaged: free some memory or raise the memory limit (ulimit -v)";
}
