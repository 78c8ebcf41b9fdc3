// The two sums every resampler here is made of, shared so that a picture fed
// in any order adds up to the same bits: one pixel's light, and one span's
// area average with its pixels added from the first.
#ifndef TONEMILL_FIT_RESAMPLE_SUMS_H
#define TONEMILL_FIT_RESAMPLE_SUMS_H

#include <cstddef>

#include "resample.h"
#include "srgb.h"

// The luminance of one picture pixel in linear light, over a background of
// light background (1 for white, which gives the same bits as no background).
template <std::size_t channels>
double pixel_light(const unsigned char* pixel, double background)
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
    return light * alpha + (1.0 - alpha) * background;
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

#endif
