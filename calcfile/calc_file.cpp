#include "calc_file.h"

#include <cstdio>
#include <cstdlib>

#include "replace_file.h"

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
    for (std::size_t j = 0; j < level_map_size; j += 2) {
        unsigned char pair = packed_image[j / 2];
        level_map[j + 1] = gray_level(palette_table, pair & 0x0F);
        level_map[j] = gray_level(palette_table, pair >> 4);
    }
    delete[] packed_image;
}

unsigned char plane_byte(const unsigned char* level_map, unsigned char mask, std::size_t i)
{
    unsigned char byte = 0;
    for (std::size_t k = 0; k < 8; ++k) {
        if (level_map[8 * i + k] & mask) {
            byte |= static_cast<unsigned char>(0x80 >> k);
        }
    }
    return byte;
}

std::uint16_t add_to_checksum(std::uint16_t sum, const unsigned char* bytes, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        sum = static_cast<std::uint16_t>(sum + bytes[i]);
    }
    return sum;
}

namespace {

bool put_byte(std::FILE* output, unsigned char byte)
{
    return std::fputc(byte, output) != EOF;
}

[[noreturn]] void write_failed()
{
    std::printf("Unable to write file Velmora.85s.\n");
    std::exit(1);
}

}  // namespace

void write_calc_file(const unsigned char* header, unsigned char* level_map)
{
    // The new file is written beside the old one and takes its place only
    // when complete, so a failed write leaves an existing file as it was.
    replace_file out;
    if (!begin_replace(out, calc_file_name)) {
        write_failed();
    }
    std::FILE* output = out.file;

    bool written = std::fwrite(header, 1, header_size, output) == header_size;
    // The checksum covers the data section, which starts inside the header.
    std::uint16_t checksum =
        add_to_checksum(0, header + data_section_offset, header_size - data_section_offset);

    for (unsigned char mask : plane_masks) {
        for (std::size_t i = 0; i < plane_size; ++i) {
            unsigned char byte = plane_byte(level_map, mask, i);
            written = written && put_byte(output, byte);
            checksum = add_to_checksum(checksum, &byte, 1);
        }
    }
    delete[] level_map;

    written = written && put_byte(output, content_tail);
    checksum = add_to_checksum(checksum, &content_tail, 1);
    written = written && put_byte(output, checksum & 0xFF) && put_byte(output, checksum >> 8);

    if (!written) {
        abandon_replace(out);
        write_failed();
    }
    if (!finish_replace(out)) {
        write_failed();
    }
}
