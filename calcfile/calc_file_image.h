// The whole "Velmora.85s" file built in memory from a level map, byte for byte
// what write_calc_file writes. No file I/O: the callers decide where it goes.
#ifndef TONEMILL_CALC_FILE_IMAGE_H
#define TONEMILL_CALC_FILE_IMAGE_H

#include "ti85_layout.h"

// Fills file (calc_file_size bytes) from level_map (level_map_size levels,
// row * 128 + column, 0 to 7): header_template, the three planes, the last
// content byte and the checksum of the data section.
void make_calc_file_image(const unsigned char* level_map, unsigned char* file);

#endif
