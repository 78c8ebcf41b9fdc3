// Gray levels of tonemill's picture: one level per pixel from the packed
// palette indices.
#include "level_map.h"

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
