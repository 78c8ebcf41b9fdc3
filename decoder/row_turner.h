// A picture's stored rows turned upright by its EXIF orientation on their way
// to a sink: mirrored rows reversed one at a time, a turned picture's rows
// given as they come to a sink that takes them so, or held and given upright
// at the end.
#ifndef TONEMILL_ROW_TURNER_H
#define TONEMILL_ROW_TURNER_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "picture_decoder.h"

// Gives rows on to the caller as they are; mirrored rows reversed one at a
// time; a picture stored turned, as its stored rows come, when the caller
// takes them so; else holds them and gives the turned picture's rows at the
// end.
class row_turner {
public:
    row_turner(picture_rows& rows, int orientation) : rows_(rows), orientation_(orientation) {}

    // How the stored rows of a picture turned this way come, upright: 3 and
    // 4 from the bottom row up (3 mirrored); 5 and 8 from the left column, 6
    // and 7 from the right, 7 and 8 each from the bottom.
    static stored_order order_of(int orientation)
    {
        return orientation <= 4   ? stored_order::rows_from_bottom
               : orientation == 5 || orientation == 8 ? stored_order::columns_from_left
                                                      : stored_order::columns_from_right;
    }

    // The grid of a picture decoded reduced, once turned upright: it starts
    // at the right edge where the turn reverses the columns (2, 3, 6, 7), at
    // the bottom where it reverses the rows (3, 4, 7, 8).
    static reduced_rows upright_grid(int orientation, std::size_t factor)
    {
        const bool from_right = orientation == 2 || orientation == 3 || orientation == 6 || orientation == 7;
        const bool from_bottom = orientation == 3 || orientation == 4 || orientation == 7 || orientation == 8;
        return {factor, from_right, from_bottom};
    }

    // What is held at once to turn a stored picture of this size, in bytes.
    static std::uint64_t held_bytes(picture_rows& rows, int orientation, std::size_t width, std::size_t height,
                                    std::size_t channels)
    {
        if (orientation <= 2) {
            return 0;
        }
        const bool sideways = orientation >= 5;
        if (const turned_rows* turned = rows.turned()) {
            return turned->turned_held(sideways ? height : width, sideways ? width : height, channels,
                                    order_of(orientation));
        }
        return std::uint64_t{width} * height * channels;
    }

    // The stored (not yet turned) picture's size.
    void begin(std::size_t width, std::size_t height, std::size_t channels)
    {
        width_ = width;
        height_ = height;
        channels_ = channels;
        turned_ = orientation_ >= 3 ? rows_.turned() : nullptr;
        as_they_come_ = turned_ != nullptr;
        mirrored_.resize(orientation_ == 2 || orientation_ == 3 ? width * channels : 0);
        if (orientation_ <= 2) {
            rows_.begin(width, height, channels);
        } else if (as_they_come_) {
            const bool sideways = orientation_ >= 5;
            turned_->begin_turned(sideways ? height : width, sideways ? width : height, channels, order_of(orientation_));
        } else {
            held_.reserve(width * height * channels);
        }
    }
    void add_row(const unsigned char* row) { add_rows(row, 1); }
    void add_rows(const unsigned char* rows, std::size_t count)
    {
        const std::size_t row_size = width_ * channels_;
        if (orientation_ <= 1) {
            rows_.add_rows(rows, count, row_size);
        } else if (orientation_ == 2 || (orientation_ == 3 && as_they_come_)) {
            for (std::size_t i = 0; i < count; ++i) {
                const unsigned char* row = rows + i * row_size;
                for (std::size_t x = 0; x < width_; ++x) {
                    std::memcpy(&mirrored_[(width_ - 1 - x) * channels_], row + x * channels_, channels_);
                }
                if (orientation_ == 2) {
                    rows_.add_row(mirrored_.data());
                } else {
                    turned_->add_turned(mirrored_.data(), false);
                }
            }
        } else if (as_they_come_) {
            for (std::size_t i = 0; i < count; ++i) {
                turned_->add_turned(rows + i * row_size, orientation_ == 7 || orientation_ == 8);
            }
        } else {
            held_.insert(held_.end(), rows, rows + count * row_size);
        }
    }
    void end();

private:
    picture_rows& rows_;
    turned_rows* turned_ = nullptr;  // the sink's, while its rows are given as they come
    int orientation_;
    bool as_they_come_ = false;
    std::size_t width_ = 0, height_ = 0, channels_ = 0;
    std::vector<unsigned char> mirrored_;
    std::vector<unsigned char> held_;
};

#endif
