#include "format_table.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "bmp_decode.h"
#include "byte_order.h"
#include "spoken_list.h"

namespace {

bool starts_with(const unsigned char* data, std::size_t size, std::size_t offset, const char* text, std::size_t length)
{
    return size >= offset + length && std::memcmp(data + offset, text, length) == 0;
}

// ---- signatures ----

bool is_png(const unsigned char* start, std::size_t size)
{
    return starts_with(start, size, 0, "\x89PNG\r\n\x1a\n", 8);
}

bool is_jpeg(const unsigned char* start, std::size_t size)
{
    return starts_with(start, size, 0, "\xff\xd8\xff", 3);
}

bool is_webp(const unsigned char* start, std::size_t size)
{
    return starts_with(start, size, 0, "RIFF", 4) && starts_with(start, size, 8, "WEBP", 4);
}

bool is_gif(const unsigned char* start, std::size_t size)
{
    return starts_with(start, size, 0, "GIF87a", 6) || starts_with(start, size, 0, "GIF89a", 6);
}

// Classic TIFF (42) and BigTIFF (43), little- or big-endian.
bool is_tiff(const unsigned char* start, std::size_t size)
{
    return starts_with(start, size, 0, "II*\0", 4) || starts_with(start, size, 0, "MM\0*", 4) ||
           starts_with(start, size, 0, "II+\0", 4) || starts_with(start, size, 0, "MM\0+", 4);
}

// An ISO base media file (HEIF, AVIF) starts with its file-type box: its
// size (4 bytes, big-endian), "ftyp", the major brand, a minor version (4),
// then compatible brands of 4 letters to the box's end. True when one of the
// brands (the major one among them) is one of those given.
bool has_brand(const unsigned char* start, std::size_t size, std::initializer_list<const char*> brands)
{
    constexpr std::size_t type_at = 4, major_brand_at = 8, compatible_brands_at = 16, brand_size = 4;
    if (!starts_with(start, size, type_at, "ftyp", 4)) {
        return false;
    }
    auto listed = [&](std::size_t at) {
        for (const char* brand : brands) {
            if (starts_with(start, size, at, brand, brand_size)) {
                return true;
            }
        }
        return false;
    };
    const std::size_t box_end = std::min<std::size_t>(size, read_u32_be(start));
    bool found = listed(major_brand_at);
    for (std::size_t at = compatible_brands_at; !found && at + brand_size <= box_end; at += brand_size) {
        found = listed(at);
    }
    return found;
}

bool is_avif(const unsigned char* start, std::size_t size)
{
    return has_brand(start, size, {"avif", "avis"});
}

// HEIF of any codec (HEIC is HEIF with HEVC pictures); an AVIF carries the
// generic brands too, and is told first.
bool is_heif(const unsigned char* start, std::size_t size)
{
    return has_brand(start, size, {"heic", "heix", "hevc", "hevx", "heim", "heis", "mif1", "msf1"});
}

std::uint32_t little_endian(const unsigned char* p, int bytes)
{
    std::uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        value = value << 8 | p[i];
    }
    return value;
}

}  // namespace

claimed_header no_claim(const unsigned char*, std::size_t)
{
    return {};
}

// PNG: the signature (8), then the IHDR chunk: its length (4, big-endian,
// 13) and type (4), width and height (4 bytes each, big-endian), 5 bytes
// more and its CRC (4). libvips refuses a file without it with no reason.
claimed_header png_header(const unsigned char* start, std::size_t size)
{
    constexpr std::size_t length_at = 8, type_at = 12, width_at = 16, height_at = 20;
    constexpr std::uint32_t ihdr_length = 13;
    constexpr std::size_t ihdr_end = type_at + 4 + ihdr_length + 4;
    claimed_header header;
    if (size < ihdr_end) {
        header.damage = "it ends inside its header (IHDR)";
    } else if (!starts_with(start, size, type_at, "IHDR", 4)) {
        header.damage = "its first chunk is not the PNG header (IHDR)";
    } else if (read_u32_be(start + length_at) != ihdr_length) {
        header.damage = "its header (IHDR) is " + std::to_string(read_u32_be(start + length_at)) + " bytes, not " + std::to_string(ihdr_length);
    } else {
        header = {true, read_u32_be(start + width_at), read_u32_be(start + height_at), ""};
    }
    return header;
}

// WebP: "RIFF", size, "WEBP", then the first chunk's type at 12 and its data
// at 20. VP8X: canvas width - 1 and height - 1 in 3 bytes each at 24. VP8L:
// a signature byte 0x2F, then 14 bits each of width - 1, height - 1.
claimed_header webp_header(const unsigned char* start, std::size_t size)
{
    if (starts_with(start, size, 12, "VP8X", 4) && size >= 30) {
        return {true, little_endian(start + 24, 3) + 1u, little_endian(start + 27, 3) + 1u, ""};
    }
    if (starts_with(start, size, 12, "VP8L", 4) && size >= 25 && start[20] == 0x2F) {
        const std::uint32_t bits = little_endian(start + 21, 4);
        return {true, (bits & 0x3FFF) + 1u, (bits >> 14 & 0x3FFF) + 1u, ""};
    }
    return {};
}

namespace {

// The formats told apart here, tried in this order: each by its first
// bytes, then read by its decoder, or (a format recognised, not read) named
// with what to do. The picture_format fields are in picture_decoder.h.
constexpr char save_as[] = "save it as JPEG or PNG first";
const picture_format format_rows[] = {
    {"PNG", is_png, read_png, "a PNG that is not interlaced", "an interlaced PNG", nullptr},
    {"JPEG", is_jpeg, read_jpeg, "a baseline JPEG", "a progressive JPEG", nullptr},
    {"WebP", is_webp, read_webp, nullptr, "a WebP", nullptr},
    {"GIF", is_gif, decode_with_gif, "a GIF", nullptr, nullptr},
    {"TIFF", is_tiff, read_tiff, "a TIFF in strips", "a tiled TIFF's rows of tiles", nullptr},
    {"BMP", looks_like_bmp_file, read_bmp, "a BMP", nullptr, nullptr},
    {"AVIF", is_avif, nullptr, nullptr, nullptr, save_as},
    {"HEIF (HEIC)", is_heif, nullptr, nullptr, nullptr, save_as},
};

}  // namespace

const picture_format_table picture_formats{format_rows, sizeof format_rows / sizeof format_rows[0]};

const picture_format* format_of(const unsigned char* start, std::size_t size)
{
    for (const picture_format& format : picture_formats) {
        if (format.sniff(start, size)) {
            return &format;
        }
    }
    return nullptr;
}

std::string read_format_names(const char* last_joint)
{
    std::vector<std::string> names;
    for (const picture_format& format : picture_formats) {
        if (format.decode != nullptr) {
            names.emplace_back(format.name);
        }
    }
    return spoken_list(names, last_joint);
}
