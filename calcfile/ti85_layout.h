// The TI-85 string-variable file that tonemill writes, "Velmora.85s".
//
// Two-byte numbers are little-endian. The file is always 3149 bytes:
//
//   offset  size  field
//        0     8  signature "**TI85**"
//        8     3  signature tail 1A 0C 00
//       11    42  comment, space-padded, no terminating zero
//       53     2  data section length (3092): offsets 55 to 3146
//   -- data section: the checksum sums every byte of it --
//       55     2  variable header length (11): the four fields that follow
//       57     2  variable data length (3077): offsets 70 to 3146
//       59     1  type ID 0x0C, string
//       60     1  name length (7)
//       61     7  name "Velmora", no terminating zero
//       68     2  variable data length again (3077)
//       70     2  string length (3075): offsets 72 to 3146
//       72     2  leading content bytes 00 7F
//       74  1024  bit plane of level bit 2 (mask 4)
//     1098  1024  bit plane of level bit 1 (mask 2)
//     2122  1024  bit plane of level bit 0 (mask 1)
//     3146     1  00, the last content byte
//   -- end of data section --
//     3147     2  checksum: the low 16 bits of the sum of bytes 55 to 3146
//
// A bit plane is laid out like the calculator's display memory: 16 bytes per
// row, 64 rows from the top, the most significant bit of each byte being the
// leftmost of its 8 pixels. A bit is 1 where the pixel's level has that bit.
#ifndef TONEMILL_TI85_LAYOUT_H
#define TONEMILL_TI85_LAYOUT_H

#include <array>
#include <cstddef>
#include <cstdint>

#include "byte_order.h"
#include "screen.h"

namespace ti85 {

constexpr char calc_file_name[] = "Velmora.85s";
// The ending of a TI-85 string variable's file name, in either case.
constexpr char file_extension[] = ".85s";

constexpr char signature[] = "**TI85**";
constexpr unsigned char signature_tail[] = {0x1A, 0x0C, 0x00};
constexpr char comment[] = "Machine code stored as a string.       ZS4";
constexpr char variable_name[] = "Velmora";
constexpr unsigned char string_type_id = 0x0C;
constexpr unsigned char content_lead[] = {0x00, 0x7F};
constexpr unsigned char content_tail = 0x00;

// Planes, highest level bit first.
constexpr unsigned char plane_masks[] = {4, 2, 1};
constexpr std::size_t plane_count = sizeof plane_masks;
constexpr std::size_t plane_row_size = screen_width / 8;
constexpr std::size_t plane_size = plane_row_size * screen_height;

// Field sizes.
constexpr std::size_t signature_size = sizeof signature - 1;
constexpr std::size_t signature_tail_size = sizeof signature_tail;
constexpr std::size_t comment_size = sizeof comment - 1;
constexpr std::size_t length_field_size = 2;
constexpr std::size_t name_size = sizeof variable_name - 1;
constexpr std::size_t content_lead_size = sizeof content_lead;
constexpr std::size_t checksum_size = 2;

// Field offsets, each following the one before.
constexpr std::size_t signature_offset = 0;
constexpr std::size_t signature_tail_offset = signature_offset + signature_size;
constexpr std::size_t comment_offset = signature_tail_offset + signature_tail_size;
constexpr std::size_t data_section_length_offset = comment_offset + comment_size;
constexpr std::size_t data_section_offset = data_section_length_offset + length_field_size;
constexpr std::size_t variable_header_length_offset = data_section_offset;
constexpr std::size_t variable_data_length_offset = variable_header_length_offset + length_field_size;
constexpr std::size_t type_id_offset = variable_data_length_offset + length_field_size;
constexpr std::size_t name_length_offset = type_id_offset + 1;
constexpr std::size_t name_offset = name_length_offset + 1;
constexpr std::size_t variable_data_offset = name_offset + name_size;
constexpr std::size_t string_length_offset = variable_data_offset + length_field_size;
constexpr std::size_t content_offset = string_length_offset + length_field_size;
constexpr std::size_t planes_offset = content_offset + content_lead_size;
constexpr std::size_t header_size = planes_offset;
constexpr std::size_t content_tail_offset = planes_offset + plane_count * plane_size;
constexpr std::size_t checksum_offset = content_tail_offset + 1;
constexpr std::size_t calc_file_size = checksum_offset + checksum_size;

// Length fields: each counts the bytes that follow it up to the end of the
// data section (the variable header length counts its own four fields).
constexpr std::size_t data_section_end = checksum_offset;
constexpr std::size_t data_section_length = data_section_end - data_section_offset;
constexpr std::size_t variable_header_length = variable_data_offset - variable_data_length_offset;
constexpr std::size_t variable_data_length = data_section_end - string_length_offset;
constexpr std::size_t string_length = data_section_end - content_offset;

static_assert(plane_size == 1024, "one bit for each of 128x64 pixels");
static_assert(data_section_offset == 55, "TI-85 data section starts at 55");
static_assert(header_size == 74, "fixed header ends where the planes start");
static_assert(calc_file_size == 3149, "the file's size never changes");
static_assert(data_section_length == 3092 && variable_header_length == 11 &&
                  variable_data_length == 3077 && string_length == 3075,
              "length fields");

namespace detail {

constexpr void put_u16(std::array<unsigned char, header_size>& bytes, std::size_t at, std::size_t value)
{
    put_u16_le(bytes.data() + at, static_cast<std::uint16_t>(value));
}

template <typename Byte>
constexpr void put_bytes(std::array<unsigned char, header_size>& bytes, std::size_t at, const Byte* from,
                         std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        bytes[at + i] = static_cast<unsigned char>(from[i]);
    }
}

constexpr std::array<unsigned char, header_size> make_header_template()
{
    std::array<unsigned char, header_size> h{};
    // File header.
    put_bytes(h, signature_offset, signature, signature_size);
    put_bytes(h, signature_tail_offset, signature_tail, signature_tail_size);
    put_bytes(h, comment_offset, comment, comment_size);
    put_u16(h, data_section_length_offset, data_section_length);
    // Variable entry.
    put_u16(h, variable_header_length_offset, variable_header_length);
    put_u16(h, variable_data_length_offset, variable_data_length);
    h[type_id_offset] = string_type_id;
    h[name_length_offset] = static_cast<unsigned char>(name_size);
    put_bytes(h, name_offset, variable_name, name_size);
    // The variable's data: its length again, then the string.
    put_u16(h, variable_data_offset, variable_data_length);
    put_u16(h, string_length_offset, string_length);
    put_bytes(h, content_offset, content_lead, content_lead_size);
    return h;
}

}  // namespace detail

// The fixed 74 bytes that open every output file.
inline constexpr std::array<unsigned char, header_size> header_template = detail::make_header_template();

}  // namespace ti85

#endif
