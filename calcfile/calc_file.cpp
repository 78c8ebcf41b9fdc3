/*
 * Packs a screen of levels into three bit planes and builds the finished file around them. Each
 * plane is summed right after it is written, so one running checksum covers header part, planes
 * and last content byte without a second pass.
 */
#include "calc_file.h"

#include <cstring>

#include "byte_order.h"

unsigned char plane_byte(const unsigned char* level_map, unsigned char mask, std::size_t i)
{
    // Pixel k of the eight goes to bit 7 - k: shifted in from the right,
    // leftmost first, with no branch per pixel.
    const unsigned char* pixels = level_map + 8 * i;
    unsigned byte = 0;
    // With mask 4, levels 5 0 0 0 0 0 0 4 give 0x81; with mask 1 the same pixels give 0x80.
    for (std::size_t k = 0; k < 8; ++k) {
        byte = byte << 1 | ((pixels[k] & mask) != 0 ? 1u : 0u);
    }
    return static_cast<unsigned char>(byte);
}

std::uint16_t add_to_checksum(std::uint16_t sum, const unsigned char* bytes, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        // The addition is done in int, so the cast does the wrapping: 65535 plus 2 becomes 1.
        sum = static_cast<std::uint16_t>(sum + bytes[i]);
    }
    return sum;
}

void make_calc_file_image(const unsigned char* header, const unsigned char* level_map, unsigned char* file)
{
    std::memcpy(file, header, ti85::header_size);
    // The checksum covers the data section, which starts inside the header.
    std::uint16_t checksum =
        add_to_checksum(0, header + ti85::data_section_offset, ti85::header_size - ti85::data_section_offset);

    unsigned char* plane = file + ti85::planes_offset;
    for (unsigned char mask : ti85::plane_masks) {
        for (std::size_t i = 0; i < ti85::plane_size; ++i) {
            plane[i] = plane_byte(level_map, mask, i);
        }
        checksum = add_to_checksum(checksum, plane, ti85::plane_size);
        plane += ti85::plane_size;
    }

    file[ti85::content_tail_offset] = ti85::content_tail;
    // A zero byte leaves the sum unchanged, but counting it keeps the sum right for any
    // content_tail.
    checksum = add_to_checksum(checksum, &ti85::content_tail, 1);
    put_u16_le(file + ti85::checksum_offset, checksum);
}

calc_file_image make_calc_file(const level_screen& levels)
{
    calc_file_image file{};
    make_calc_file_image(ti85::header_template.data(), levels.data(), file.data());
    return file;
}
