// Checking a "Velmora.85s" file against the TI-85 layout of ti85_layout.h, and
// reading the gray levels back out of its three bit planes.
#ifndef TONEMILL_CALC_CHECK_H
#define TONEMILL_CALC_CHECK_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "ti85_layout.h"

// A file is read and counted up to this many bytes; a longer one is reported
// as "more than" it, so an endless input such as a device can't hold the run.
constexpr std::size_t size_count_limit = std::size_t{1} << 24;

struct check_result {
    bool passed = false;
    // When refused: the first fault found, one line without its newline, naming
    // the field with its offset and giving the expected and the found value.
    std::string fault;
    // When passed: the checksum stored at checksum_offset (it equals the computed one).
    std::uint16_t checksum = 0;
};

// Checks a file of file_size bytes (above size_count_limit: at least that
// long), whose first calc_file_size bytes are at file. In file order: the size;
// the signature and the bytes after it; every field of the fixed header from
// the data section length to the first content bytes (the comment excepted);
// the last content byte; then the checksum. Stops at the first fault.
check_result check_calc_file(const unsigned char* file, std::size_t file_size);

// The verdict as every front end gives it after the file's name: "passes,
// checksum 0xXXXX." or "refused: FAULT".
std::string check_verdict(const check_result& check);

// Fills all level_map_size entries of level_map (row * 128 + column) with the
// level (0 to 7) that the three planes of a calc_file_size-byte file give each
// pixel: bit 2 from the first plane, bit 1 from the second, bit 0 from the third.
void read_level_map(const unsigned char* file, level_screen& level_map);

#endif
