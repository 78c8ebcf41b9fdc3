#include "calc_file.h"

#include <cstring>

#include "byte_order.h"

unsigned char gray_level(const palette_entry* palette_table, unsigned char index)
{
    std::size_t i = 0;
    while (palette_table[i].index != index) {
        ++i;
    }
    return static_cast<unsigned char>(7 - palette_table[i].intensity / 32);
}

void make_level_map(unsigned char* packed_image, const palette_entry* palette_table, unsigned char* level_map)
{
    // The level of each of the 16 indices, found once rather than per pixel.
    unsigned char level_of_index[palette_size];
    for (std::size_t k = 0; k < palette_size; ++k) {
        level_of_index[k] = gray_level(palette_table, static_cast<unsigned char>(k));
    }
    for (std::size_t j = 0; j < level_map_size; j += 2) {
        unsigned char pair = packed_image[j / 2];
        level_map[j + 1] = level_of_index[pair & 0x0F];
        level_map[j] = level_of_index[pair >> 4];
    }
    delete[] packed_image;
}

unsigned char plane_byte(const unsigned char* level_map, unsigned char mask, std::size_t i)
{
    // Pixel k of the eight goes to bit 7 - k: shifted in from the right,
    // leftmost first, with no branch per pixel.
    const unsigned char* pixels = level_map + 8 * i;
    unsigned byte = 0;
    for (std::size_t k = 0; k < 8; ++k) {
        byte = byte << 1 | ((pixels[k] & mask) != 0 ? 1u : 0u);
    }
    return static_cast<unsigned char>(byte);
}

std::uint16_t add_to_checksum(std::uint16_t sum, const unsigned char* bytes, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        sum = static_cast<std::uint16_t>(sum + bytes[i]);
    }
    return sum;
}

void make_calc_file_image(const unsigned char* header, const unsigned char* level_map, unsigned char* file)
{
    std::memcpy(file, header, header_size);
    // The checksum covers the data section, which starts inside the header.
    std::uint16_t checksum =
        add_to_checksum(0, header + data_section_offset, header_size - data_section_offset);

    unsigned char* plane = file + planes_offset;
    for (unsigned char mask : plane_masks) {
        for (std::size_t i = 0; i < plane_size; ++i) {
            plane[i] = plane_byte(level_map, mask, i);
        }
        checksum = add_to_checksum(checksum, plane, plane_size);
        plane += plane_size;
    }

    file[content_tail_offset] = content_tail;
    checksum = add_to_checksum(checksum, &content_tail, 1);
    put_u16_le(file + checksum_offset, checksum);
}
