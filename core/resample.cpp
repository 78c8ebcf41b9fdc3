// Framing and area resampling in linear light (resample.h).
#include "resample.h"

#include <cmath>
#include <vector>

#include "srgb.h"

frame_layout frame_picture(std::size_t width, std::size_t height, framing frame)
{
    frame_layout layout;
    layout.source_width = static_cast<double>(width);
    layout.source_height = static_cast<double>(height);
    // Sizes compared as integers: width / height against 128 / 64.
    const std::uint64_t w = width;
    const std::uint64_t h = height;
    const bool wider_than_screen = w * picture_height > h * picture_width;
    if (frame == framing::letterbox) {
        screen_rect& s = layout.screen;
        if (wider_than_screen) {
            s.height = static_cast<std::size_t>((2 * h * picture_width + w) / (2 * w));
            s.height = s.height == 0 ? 1 : s.height;
        } else {
            s.width = static_cast<std::size_t>((2 * w * picture_height + h) / (2 * h));
            s.width = s.width == 0 ? 1 : s.width;
        }
        s.left = (picture_width - s.width) / 2;
        s.top = (picture_height - s.height) / 2;
    } else if (frame == framing::fill) {
        if (wider_than_screen) {
            layout.source_width = layout.source_height * 2.0;
            layout.source_left = (static_cast<double>(width) - layout.source_width) / 2.0;
        } else {
            layout.source_height = layout.source_width / 2.0;
            layout.source_top = (static_cast<double>(height) - layout.source_height) / 2.0;
        }
    }
    return layout;
}

namespace {

// The picture pixels under each of count screen pixels along one axis, with
// the share of each: screen pixel i covers [start + i*length/count,
// start + (i+1)*length/count) of the picture, shares summing to 1.
struct pixel_span {
    std::size_t first = 0;
    std::vector<double> shares;
};

std::vector<pixel_span> spans_along(double start, double length, std::size_t count, std::size_t limit)
{
    std::vector<pixel_span> spans(count);
    const double n = static_cast<double>(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double from = start + static_cast<double>(i) * length / n;
        const double to = start + static_cast<double>(i + 1) * length / n;
        std::size_t first = static_cast<std::size_t>(std::floor(from));
        std::size_t last = static_cast<std::size_t>(std::ceil(to));
        last = last > limit ? limit : last;
        first = first >= last ? last - 1 : first;
        pixel_span& span = spans[i];
        span.first = first;
        double total = 0;
        for (std::size_t j = first; j < last; ++j) {
            const double lo = from > static_cast<double>(j) ? from : static_cast<double>(j);
            const double hi = to < static_cast<double>(j + 1) ? to : static_cast<double>(j + 1);
            const double share = hi > lo ? hi - lo : 0.0;
            span.shares.push_back(share);
            total += share;
        }
        for (double& share : span.shares) {
            share /= total;
        }
    }
    return spans;
}

// The luminance of one picture pixel in linear light, over white.
double pixel_light(const unsigned char* pixel, std::size_t channels)
{
    const unsigned char r = pixel[0];
    const unsigned char g = pixel[1];
    const unsigned char b = pixel[2];
    // A gray's luminance is its light exactly, whatever the weights' rounding.
    const double light = (r == g && g == b) ? srgb_light[r]
                                            : 0.2126 * srgb_light[r] + 0.7152 * srgb_light[g] + 0.0722 * srgb_light[b];
    if (channels < 4 || pixel[3] == 255) {
        return light;
    }
    const double alpha = pixel[3] / 255.0;
    return light * alpha + (1.0 - alpha);
}

}  // namespace

void resample_to_screen(const srgb_picture& picture, const frame_layout& layout, linear_screen& light)
{
    light.fill(1.0);
    const screen_rect& screen = layout.screen;
    const std::vector<pixel_span> columns =
        spans_along(layout.source_left, layout.source_width, screen.width, picture.width);
    const std::vector<pixel_span> rows = spans_along(layout.source_top, layout.source_height, screen.height, picture.height);

    // Row by row through the picture: each picture row is averaged across into
    // screen columns (linear_row), then added with its share into every screen
    // row it lies under, so memory stays one row whatever the picture's size.
    std::vector<double> sums(screen.width * screen.height, 0.0);
    std::vector<double> linear_row(screen.width);
    const std::size_t row_bytes = picture.width * picture.channels;
    const std::size_t first_row = rows.front().first;
    const std::size_t end_row = rows.back().first + rows.back().shares.size();
    std::size_t first_screen_row = 0;
    for (std::size_t y = first_row; y < end_row; ++y) {
        while (rows[first_screen_row].first + rows[first_screen_row].shares.size() <= y) {
            ++first_screen_row;
        }
        const unsigned char* source_row = picture.pixels + y * row_bytes;
        for (std::size_t c = 0; c < screen.width; ++c) {
            const pixel_span& span = columns[c];
            double sum = 0;
            for (std::size_t j = 0; j < span.shares.size(); ++j) {
                sum += span.shares[j] * pixel_light(source_row + (span.first + j) * picture.channels, picture.channels);
            }
            linear_row[c] = sum;
        }
        for (std::size_t r = first_screen_row; r < screen.height && rows[r].first <= y; ++r) {
            const double share = rows[r].shares[y - rows[r].first];
            double* sum_row = sums.data() + r * screen.width;
            for (std::size_t c = 0; c < screen.width; ++c) {
                sum_row[c] += share * linear_row[c];
            }
        }
    }
    for (std::size_t r = 0; r < screen.height; ++r) {
        for (std::size_t c = 0; c < screen.width; ++c) {
            light[(screen.top + r) * picture_width + screen.left + c] = sums[r * screen.width + c];
        }
    }
}
