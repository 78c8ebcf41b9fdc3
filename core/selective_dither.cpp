// The selective dither for photos (selective_dither.h).
#include "selective_dither.h"

#include <algorithm>
#include <cmath>

#include "srgb.h"

namespace {

// The sum of each pixel's steps over its square, by a summed table of the
// area: sums[(y + 1) * (width + 1) + x + 1] holds the steps of the pixels at or above and at
// or left of (x, y).
std::vector<double> summed_steps(const std::vector<double>& l, const screen_rect& area)
{
    const std::size_t w = area.width;
    const std::size_t h = area.height;
    std::vector<double> sums((w + 1) * (h + 1), 0.0);
    for (std::size_t y = 0; y < h; ++y) {
        double row_sum = 0;
        for (std::size_t x = 0; x < w; ++x) {
            const std::size_t at = y * w + x;
            double step = 0;
            if (x + 1 < w) {
                step += std::abs(l[at + 1] - l[at]);
            }
            if (y + 1 < h) {
                step += std::abs(l[at + w] - l[at]);
            }
            row_sum += step;
            sums[(y + 1) * (w + 1) + x + 1] = sums[y * (w + 1) + x + 1] + row_sum;
        }
    }
    return sums;
}

}  // namespace

void select_photo_dither(const screen_rect& area, const level_lights& lights, const region_map& regions,
                         linear_screen& aim, std::vector<int>& settled)
{
    const std::size_t w = area.width;
    const std::size_t h = area.height;
    if (w == 0 || h == 0) {
        return;
    }
    const level_lightness levels = levels_lightness(lights);
    std::vector<double> l(w * h);
    for (std::size_t y = 0; y < h; ++y) {
        const double* from = &regions.lightness[(area.top + y) * screen_width + area.left];
        std::copy(from, from + w, &l[y * w]);
    }
    const std::vector<double> sums = summed_steps(l, area);
    const long r = activity_radius;
    for (std::size_t y = 0; y < h; ++y) {
        const std::size_t top = static_cast<std::size_t>(std::max(0L, static_cast<long>(y) - r));
        const std::size_t bottom = std::min(h, y + static_cast<std::size_t>(r) + 1);
        for (std::size_t x = 0; x < w; ++x) {
            const std::size_t at = (area.top + y) * screen_width + area.left + x;
            const region_kind kind = regions.at(at);
            if (kind == region_kind::flat || kind == region_kind::line || kind == region_kind::outside) {
                continue;
            }
            // The two levels around the pixel, in L*.
            const double here = l[y * w + x];
            std::size_t k = 0;
            while (k + 2 < level_count && here < levels[k + 1]) {
                ++k;
            }
            const double upper = levels[k];
            const double lower = levels[k + 1];
            if (!(upper > lower) || here >= upper || here <= lower) {
                continue;  // at a level, or beyond the levels' range: the search draws it as it is
            }
            // The share of the step from the nearer level, and that level.
            const double step = upper - lower;
            const double t = (here - lower) / step;
            const bool nearer_upper = t >= 0.5;
            const double from_level = nearer_upper ? 1 - t : t;
            const int level = static_cast<int>(nearer_upper ? k : k + 1);
            if (kind == region_kind::gradient) {
                if (from_level <= gradient_share) {
                    settled[at] = level;
                }
                continue;
            }
            const std::size_t left = static_cast<std::size_t>(std::max(0L, static_cast<long>(x) - r));
            const std::size_t right = std::min(w, x + static_cast<std::size_t>(r) + 1);
            const double total = sums[bottom * (w + 1) + right] - sums[top * (w + 1) + right] -
                                 sums[bottom * (w + 1) + left] + sums[top * (w + 1) + left];
            const double count = static_cast<double>((bottom - top) * (right - left));
            const double activity = total / count / step;
            const double zone = texture_dead_zone * std::min(1.0, activity / full_activity);
            if (!(zone > 0)) {
                continue;  // no variation around it: dithered fully
            }
            if (from_level <= zone) {
                settled[at] = level;
                aim[at] = lights[static_cast<std::size_t>(level)];
                continue;
            }
            const double spread = (from_level - zone) * 0.5 / (0.5 - zone);
            aim[at] = light_of_lightness(nearer_upper ? upper - spread * step : lower + spread * step);
        }
    }
}
