// The sums every resampler here is made of, shared so that a picture fed in
// any order adds up to the same bits: one pixel's light, and one span's area
// average with its pixels added from the first.
#ifndef TONEMILL_FIT_RESAMPLE_SUMS_H
#define TONEMILL_FIT_RESAMPLE_SUMS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "resample.h"
#include "srgb.h"

namespace fit_detail {

// weight * srgb_light[c] for each code c: the compiler rounds each product
// as the machine does, so a lookup is the same double as the product.
constexpr std::array<double, 256> weighted_light_table(double weight)
{
    std::array<double, 256> table{};
    for (std::size_t code = 0; code < 256; ++code) {
        table[code] = weight * srgb_light[code];
    }
    return table;
}

// alpha / 255 for each alpha, and 1 minus it.
constexpr std::array<double, 256> opacity_table(bool left)
{
    std::array<double, 256> table{};
    for (std::size_t alpha = 0; alpha < 256; ++alpha) {
        const double opacity = static_cast<double>(alpha) / 255.0;
        table[alpha] = left ? 1.0 - opacity : opacity;
    }
    return table;
}

// The Rec. 709 luminance weights of red, green and blue.
inline constexpr std::array<double, 256> red_light = weighted_light_table(0.2126);
inline constexpr std::array<double, 256> green_light = weighted_light_table(0.7152);
inline constexpr std::array<double, 256> blue_light = weighted_light_table(0.0722);
inline constexpr std::array<double, 256> opacity = opacity_table(false);
inline constexpr std::array<double, 256> transparency = opacity_table(true);

}  // namespace fit_detail

// The luminance of one picture pixel in linear light, over a background of
// light background (1 for white, which gives the same bits as no background).
// No branch for alpha: an opaque pixel's light * 1 + 0 * background is its
// light exactly, the background being a light from 0 to 1.
template <std::size_t channels>
inline double pixel_light(const unsigned char* pixel, double background)
{
    const unsigned r = pixel[0];
    const unsigned g = pixel[1];
    const unsigned b = pixel[2];
    // A gray's luminance is its light exactly, whatever the weights' rounding.
    // Red and green the same as green and blue: two loads and one compare.
    std::uint16_t red_green;
    std::uint16_t green_blue;
    std::memcpy(&red_green, pixel, 2);
    std::memcpy(&green_blue, pixel + 1, 2);
    const double light = red_green == green_blue
                             ? srgb_light[r]
                             : fit_detail::red_light[r] + fit_detail::green_light[g] + fit_detail::blue_light[b];
    if (channels < 4) {
        return light;
    }
    const unsigned alpha = pixel[channels - 1];
    return light * fit_detail::opacity[alpha] + fit_detail::transparency[alpha] * background;
}

// The light of a colour, as pixel_light gives an opaque pixel of it (for a
// background).
inline double color_light(const srgb_color& color)
{
    const unsigned char pixel[3] = {color.red, color.green, color.blue};
    return pixel_light<3>(pixel, 1.0);
}

// The area average over one span, its pixels added from the first; light_at
// gives the light of picture pixel j.
template <typename light_of_pixel>
double span_average(const area_span& span, light_of_pixel light_at)
{
    double sum = 0;
    sum += span.first_share * light_at(span.first);
    if (span.end - span.first >= 2) {
        for (std::size_t j = span.first + 1; j + 1 < span.end; ++j) {
            sum += span.inner_share * light_at(j);
        }
        sum += span.last_share * light_at(span.end - 1);
    }
    return sum;
}

// count area averages, into averages: the k-th over span(k), of the pixels
// whose first bytes are pixel_at(k, j) for picture pixel j. The same sums as
// span_average's, four averages' chains of additions side by side (each in
// its own order), which the processor overlaps.
template <std::size_t channels, typename span_of, typename pixel_of>
void span_averages(std::size_t count, span_of span, pixel_of pixel_at, double background, double* averages)
{
    std::size_t k = 0;
    for (; k + 4 <= count; k += 4) {
        const area_span& s0 = span(k);
        const area_span& s1 = span(k + 1);
        const area_span& s2 = span(k + 2);
        const area_span& s3 = span(k + 3);
        const auto light = [&pixel_at, background, k](std::size_t lane, std::size_t j) {
            return pixel_light<channels>(pixel_at(k + lane, j), background);
        };
        double sum0 = 0;
        double sum1 = 0;
        double sum2 = 0;
        double sum3 = 0;
        sum0 += s0.first_share * light(0, s0.first);
        sum1 += s1.first_share * light(1, s1.first);
        sum2 += s2.first_share * light(2, s2.first);
        sum3 += s3.first_share * light(3, s3.first);
        // The inner pixels, as many as all four spans have.
        const auto inner = [](const area_span& s) { return s.end - s.first >= 2 ? s.end - s.first - 2 : 0; };
        std::size_t together = inner(s0);
        together = inner(s1) < together ? inner(s1) : together;
        together = inner(s2) < together ? inner(s2) : together;
        together = inner(s3) < together ? inner(s3) : together;
        for (std::size_t i = 1; i <= together; ++i) {
            sum0 += s0.inner_share * light(0, s0.first + i);
            sum1 += s1.inner_share * light(1, s1.first + i);
            sum2 += s2.inner_share * light(2, s2.first + i);
            sum3 += s3.inner_share * light(3, s3.first + i);
        }
        // Each span's own rest, then its last pixel.
        const auto rest = [&light, together](std::size_t lane, const area_span& s, double sum) {
            if (s.end - s.first >= 2) {
                for (std::size_t j = s.first + 1 + together; j + 1 < s.end; ++j) {
                    sum += s.inner_share * light(lane, j);
                }
                sum += s.last_share * light(lane, s.end - 1);
            }
            return sum;
        };
        averages[k] = rest(0, s0, sum0);
        averages[k + 1] = rest(1, s1, sum1);
        averages[k + 2] = rest(2, s2, sum2);
        averages[k + 3] = rest(3, s3, sum3);
    }
    for (; k < count; ++k) {
        averages[k] = span_average(span(k), [&pixel_at, background, k](std::size_t j) {
            return pixel_light<channels>(pixel_at(k, j), background);
        });
    }
}

#endif
