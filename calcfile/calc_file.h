// Gray levels, bit planes and the TI-85 string-variable file, built in memory.
#ifndef TONEMILL_CALC_FILE_H
#define TONEMILL_CALC_FILE_H

#include <cstddef>
#include <cstdint>

#include "screen.h"
#include "ti85_layout.h"

// Byte i of the bit plane for mask (4, 2 or 1): row i / 16, columns
// 8 * (i % 16) onwards, the leftmost in bit 7.
unsigned char plane_byte(const unsigned char* level_map, unsigned char mask, std::size_t i);

// Adds count bytes to a running 16-bit checksum, wrapping modulo 65536.
std::uint16_t add_to_checksum(std::uint16_t sum, const unsigned char* bytes, std::size_t count);

// Fills file (calc_file_size bytes) from header (header_size bytes) and
// level_map: the header, the three planes, the last content byte and the
// checksum of the data section. No file I/O; write_calc_file, tonemill-fit
// and the page each put the bytes where they go.
void make_calc_file_image(const unsigned char* header, const unsigned char* level_map, unsigned char* file);

// The whole file for a screen of levels, with the fixed header.
using calc_file_image = std::array<unsigned char, ti85::calc_file_size>;
calc_file_image make_calc_file(const level_screen& levels);

#endif
