#include "row_turner.h"

#include <cstring>

// The EXIF orientations 3 to 8, when held: for each pixel (x, y) of the
// upright picture, the stored pixel it shows. 5 to 8 swap width and height.
void row_turner::end()
{
    if (orientation_ <= 2 || as_they_come_) {
        return;
    }
    const bool swap = orientation_ >= 5;
    const std::size_t upright_width = swap ? height_ : width_;
    const std::size_t upright_height = swap ? width_ : height_;
    rows_.begin(upright_width, upright_height, channels_);
    std::vector<unsigned char> row(upright_width * channels_);
    for (std::size_t y = 0; y < upright_height; ++y) {
        for (std::size_t x = 0; x < upright_width; ++x) {
            std::size_t sx = x, sy = y;
            switch (orientation_) {
            case 3: sx = width_ - 1 - x; sy = height_ - 1 - y; break;         // half a turn
            case 4: sy = height_ - 1 - y; break;                              // mirrored top to bottom
            case 5: sx = y; sy = x; break;                                    // transposed
            case 6: sx = y; sy = height_ - 1 - x; break;                      // a quarter turn clockwise
            case 7: sx = width_ - 1 - y; sy = height_ - 1 - x; break;         // transversed
            default: sx = width_ - 1 - y; sy = x; break;                      // 8: a quarter turn anticlockwise
            }
            std::memcpy(&row[x * channels_], &held_[(sy * width_ + sx) * channels_], channels_);
        }
        rows_.add_row(row.data());
    }
    held_ = {};
}
