// The sheet's thumbnail (thumbnail.h).
#include "thumbnail.h"

#include <algorithm>
#include <cmath>

#include "fit_core.h"
#include "resample_sums.h"
#include "srgb.h"

namespace {

// A pixel's light as the resamplers take it, negated first where flip is 255.
double light_of(const unsigned char* pixel, std::size_t channels, unsigned char flip, double background)
{
    // XOR with 255 turns a value v into 255 - v, and XOR with 0 leaves it. Alpha is not flipped,
    // and a fourth byte is read only where the pixel has one.
    const unsigned char shown[4] = {static_cast<unsigned char>(pixel[0] ^ flip),
                                    static_cast<unsigned char>(pixel[1] ^ flip),
                                    static_cast<unsigned char>(pixel[2] ^ flip),
                                    static_cast<unsigned char>(channels < 4 ? 255 : pixel[3])};
    return channels < 4 ? pixel_light<3>(shown, background) : pixel_light<4>(shown, background);
}

}  // namespace

picture_thumbnail::picture_thumbnail(std::size_t width, std::size_t height, std::size_t channels,
                                     std::size_t box_width, std::size_t box_height, const fit_options& options)
    : width_(width), height_(height), channels_(channels), options_(options)
{
    // The box as the upright picture sees it.
    if (options.quarter_turns % 2 == 1) {
        // The fit is worked out before turning, so an odd number of quarter turns swaps the box's
        // sides instead of the picture's.
        std::swap(box_width, box_height);
    }
    const double wide = static_cast<double>(box_width) / static_cast<double>(width);
    const double high = static_cast<double>(box_height) / static_cast<double>(height);
    // The smaller ratio fits both sides: 400 x 300 in 512 x 256 gives 1.28 and 0.853, so 341 x
    // 256. A small picture is enlarged.
    const double scale = std::min(wide, high);
    // The lower bound keeps a very thin picture from rounding to no pixels; the box's sides must
    // be at least 1 for the clamp to be valid.
    out_width_ = std::clamp<std::size_t>(static_cast<std::size_t>(std::lround(width * scale)), 1, box_width);
    out_height_ = std::clamp<std::size_t>(static_cast<std::size_t>(std::lround(height * scale)), 1, box_height);
    // No more bins than source pixels, so that enlarging leaves no bins between pixels empty.
    bins_width_ = std::min(width, out_width_);
    bins_height_ = std::min(height, out_height_);
    background_ = color_light(options.background);
    sums_.assign(bins_width_ * bins_height_, 0.0);
    counts_.assign(bins_width_ * bins_height_, 0);
}

void picture_thumbnail::add_line(const unsigned char* srgb, std::size_t count, std::size_t x, std::size_t y,
                                 int across, int down)
{
    const unsigned char flip = options_.invert ? 255 : 0;
    // A step left from 0 wraps to a huge x, which fails x < width_ and ends the line.
    for (std::size_t i = 0; i < count && x < width_ && y < height_; ++i) {
        // Multiplies before dividing: with 512 bins for 1000 columns, x = 999 falls in bin 511.
        const std::size_t bin = y * bins_height_ / height_ * bins_width_ + x * bins_width_ / width_;
        sums_[bin] += light_of(srgb + i * channels_, channels_, flip, background_);
        ++counts_[bin];
        x = static_cast<std::size_t>(static_cast<long>(x) + across);
        y = static_cast<std::size_t>(static_cast<long>(y) + down);
    }
}

gray_image picture_thumbnail::grays() const
{
    const picture_size turned = turned_size(out_width_, out_height_, options_);
    gray_image image{turned.width, turned.height, std::vector<unsigned char>(turned.width * turned.height)};
    for (std::size_t v = 0; v < out_height_; ++v) {
        for (std::size_t u = 0; u < out_width_; ++u) {
            const std::size_t bin = v * bins_height_ / out_height_ * bins_width_ + u * bins_width_ / out_width_;
            // Averages light, not gray codes; a bin that has had no pixel shows the background.
            const double light = counts_[bin] > 0 ? sums_[bin] / static_cast<double>(counts_[bin]) : background_;
            const picture_point at = turned_point(u, v, out_width_, out_height_, options_);
            // Rows are turned.width long here, which need not equal out_width_ after a turn.
            image.grays[at.y * turned.width + at.x] = srgb_code_of_light(light);
        }
    }
    return image;
}
