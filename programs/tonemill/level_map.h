// tonemill's second stage: the picture's palette indices to gray levels.
#ifndef TONEMILL_LEVEL_MAP_H
#define TONEMILL_LEVEL_MAP_H

#include "picture.h"

// One colour-table entry as the converter keeps it: the palette index and
// its intensity (the entry's blue byte, 0 to 255).
struct palette_entry {
    unsigned char index;
    unsigned char intensity;
};

// The gray level (0 to 7) of a palette index: 7 minus the index's intensity
// divided by 32, so the brightest eighth of intensities is 0 and the darkest 7.
unsigned char gray_level(const palette_entry* palette_table, unsigned char index);

// Fills all level_map_size entries of level_map from packed_image, then
// releases packed_image (allocated with new[]).
void make_level_map(unsigned char* packed_image, const palette_entry* palette_table, unsigned char* level_map);

#endif
