// A picture decoded reduced, as libjpeg's DCT scaling gives it: its rows come
// at 1/factor of its size each way, (width + factor - 1) / factor by
// (height + factor - 1) / factor pixels, each standing for a block of
// factor x factor pixels of the picture (the blocks where the grid ends cut
// short by the picture's edge). The grid starts at the picture's left edge,
// or at its right edge when from_right (the decoder mirrored or turned the
// stored picture), and at its top edge or, when from_bottom, at its bottom
// edge. The decoder says so, and the conversion core takes the rows so,
// while the picture's size, the crop and the framing stay in its own pixels.
#ifndef TONEMILL_REDUCED_ROWS_H
#define TONEMILL_REDUCED_ROWS_H

#include <cstddef>

struct reduced_rows {
    std::size_t factor = 1;
    bool from_right = false;
    bool from_bottom = false;
};

// The factors a decoder may be asked for, the largest last.
constexpr std::size_t reduction_factors[] = {1, 2, 4, 8};

#endif
