/*
 * Builds the same layout from the level map alone, writing the data section first and summing it
 * afterwards.
 */
#include "calc_file_image.h"

#include <cstdint>
#include <cstring>

#include "calc_file.h"

void make_calc_file_image(const unsigned char* level_map, unsigned char* file)
{
    std::memcpy(file, header_template.data(), header_size);
    std::size_t at = planes_offset;
    for (unsigned char mask : plane_masks) {
        for (std::size_t i = 0; i < plane_size; ++i) {
            file[at++] = plane_byte(level_map, mask, i);
        }
    }
    file[content_tail_offset] = content_tail;
    // Reads back from file, so header, planes and last content byte must all be in place by now.
    std::uint16_t checksum = add_to_checksum(0, file + data_section_offset, data_section_length);
    file[checksum_offset] = static_cast<unsigned char>(checksum & 0xFF);
    file[checksum_offset + 1] = static_cast<unsigned char>(checksum >> 8);
}
