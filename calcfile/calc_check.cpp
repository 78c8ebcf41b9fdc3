#include "calc_check.h"

#include <cstdio>

#include "byte_order.h"
#include "calc_file.h"

namespace {

// How a field's expected and found values are shown in a fault.
enum class shown_as {
    text,    // quoted characters, a byte outside printable ASCII as \xNN
    bytes,   // hex bytes, space-separated
    number,  // an unsigned number, little-endian when it has two bytes
};

struct header_field {
    const char* name;
    std::size_t offset;
    std::size_t size;
    shown_as shown;
    const char* note;  // said after the expected value, or empty
};

// The fields of header_template that are checked, in file order. The comment
// (offsets 11 to 52) is not: TI-85 files may carry any text there, and it
// lies outside the data section and its checksum.
constexpr header_field header_fields[] = {
    {"signature", ti85::signature_offset, ti85::signature_size, shown_as::text, ""},
    {"bytes after the signature", ti85::signature_tail_offset, ti85::signature_tail_size, shown_as::bytes, ""},
    {"data section length", ti85::data_section_length_offset, ti85::length_field_size, shown_as::number, ""},
    {"variable header length", ti85::variable_header_length_offset, ti85::length_field_size, shown_as::number, ""},
    {"variable data length", ti85::variable_data_length_offset, ti85::length_field_size, shown_as::number, ""},
    {"type ID", ti85::type_id_offset, 1, shown_as::bytes, " (string)"},
    {"name length", ti85::name_length_offset, 1, shown_as::number, ""},
    {"name", ti85::name_offset, ti85::name_size, shown_as::text, ""},
    {"repeated variable data length", ti85::variable_data_offset, ti85::length_field_size, shown_as::number, ""},
    {"string length", ti85::string_length_offset, ti85::length_field_size, shown_as::number, ""},
    {"first content bytes", ti85::content_offset, ti85::content_lead_size, shown_as::bytes, ""},
};

static_assert(sizeof header_fields / sizeof header_fields[0] == 11, "every checked header field");

std::string hex_byte(unsigned char byte)
{
    char text[3];
    std::snprintf(text, sizeof text, "%02X", byte);
    return text;
}

std::string show(const unsigned char* value, std::size_t size, shown_as shown)
{
    std::string text;
    switch (shown) {
    case shown_as::text:
        text = "\"";
        for (std::size_t i = 0; i < size; ++i) {
            if (value[i] >= 0x20 && value[i] < 0x7F && value[i] != '"' && value[i] != '\\') {
                text += static_cast<char>(value[i]);
            } else {
                text += "\\x" + hex_byte(value[i]);
            }
        }
        text += "\"";
        break;
    case shown_as::bytes:
        for (std::size_t i = 0; i < size; ++i) {
            text += (i == 0 ? "" : " ") + hex_byte(value[i]);
        }
        break;
    case shown_as::number:
        text = std::to_string(size == 1 ? value[0] : read_u16_le(value));
        break;
    }
    return text;
}

std::string at_offset(const char* name, std::size_t offset)
{
    return std::string(name) + " at offset " + std::to_string(offset);
}

std::string hex16(std::uint16_t value)
{
    char text[7];
    std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(value));
    return text;
}

check_result refused(const std::string& fault)
{
    check_result result;
    result.fault = fault;
    return result;
}

}  // namespace

check_result check_calc_file(const unsigned char* file, std::size_t file_size)
{
    // Size: every field below lies at a fixed offset inside calc_file_size bytes.
    if (file_size == 0) {
        return refused("the file is empty, expected " + std::to_string(ti85::calc_file_size) + " bytes");
    }
    if (file_size != ti85::calc_file_size) {
        std::string found = file_size > size_count_limit ? "more than " + std::to_string(size_count_limit)
                                                         : std::to_string(file_size);
        return refused("size: expected " + std::to_string(ti85::calc_file_size) + " bytes, found " + found);
    }

    // Fixed header, field by field against header_template.
    for (const header_field& field : header_fields) {
        const unsigned char* expected = ti85::header_template.data() + field.offset;
        const unsigned char* found = file + field.offset;
        for (std::size_t i = 0; i < field.size; ++i) {
            if (expected[i] != found[i]) {
                return refused(at_offset(field.name, field.offset) + ": expected " +
                               show(expected, field.size, field.shown) + field.note + ", found " +
                               show(found, field.size, field.shown));
            }
        }
    }

    // Last content byte, after the planes.
    if (file[ti85::content_tail_offset] != ti85::content_tail) {
        return refused(at_offset("last content byte", ti85::content_tail_offset) + ": expected " +
                       show(&ti85::content_tail, 1, shown_as::bytes) + ", found " +
                       show(file + ti85::content_tail_offset, 1, shown_as::bytes));
    }

    // Checksum: the low 16 bits of the sum of the data section.
    std::uint16_t computed = add_to_checksum(0, file + ti85::data_section_offset, ti85::data_section_length);
    std::uint16_t stored = read_u16_le(file + ti85::checksum_offset);
    if (stored != computed) {
        return refused(at_offset("checksum", ti85::checksum_offset) + ": stored " + hex16(stored) + ", computed " +
                       hex16(computed));
    }

    check_result result;
    result.passed = true;
    result.checksum = stored;
    return result;
}

void read_level_map(const unsigned char* file, level_screen& level_map)
{
    for (std::size_t row = 0; row < screen_height; ++row) {
        for (std::size_t column = 0; column < screen_width; ++column) {
            // In each plane the pixel is in byte row * 16 + column / 8, the
            // leftmost of the byte's eight pixels in bit 7.
            std::size_t byte = row * ti85::plane_row_size + column / 8;
            unsigned char bit = static_cast<unsigned char>(0x80 >> (column % 8));
            unsigned char level = 0;
            for (std::size_t p = 0; p < ti85::plane_count; ++p) {
                if (file[ti85::planes_offset + p * ti85::plane_size + byte] & bit) {
                    level = static_cast<unsigned char>(level | ti85::plane_masks[p]);
                }
            }
            level_map[row * screen_width + column] = level;
        }
    }
}

std::string check_verdict(const check_result& check)
{
    if (!check.passed) {
        return "refused: " + check.fault;
    }
    char text[40];
    std::snprintf(text, sizeof text, "passes, checksum 0x%04X.", static_cast<unsigned>(check.checksum));
    return text;
}
