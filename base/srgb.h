// sRGB coding and CIE lightness, computed with + - * / only.
//
// Every number that decides a level must come out the same on every platform
// (the native build on glibc, the page on musl under WebAssembly). The C
// library's pow, exp, log and cbrt differ between libraries in the last bits,
// so nothing here calls them: the sRGB curve's power 2.4 and the cube root of
// lightness are found by Newton's method, whose steps are IEEE-exact
// operations. The build turns off fused multiply-add contraction for the same
// reason (core/CMakeLists.txt).
#ifndef TONEMILL_FIT_SRGB_H
#define TONEMILL_FIT_SRGB_H

#include <algorithm>
#include <array>

namespace fit_detail {

// a^(1/5) for 0 < a <= 1, by Newton's method from above, which falls
// monotonically onto the root; stops when a step no longer lowers it.
constexpr double fifth_root(double a)
{
    double y = 1.0;
    for (int step = 0; step < 200; ++step) {
        double y2 = y * y;
        double next = (4.0 * y + a / (y2 * y2)) / 5.0;
        if (!(next < y)) {
            break;
        }
        y = next;
    }
    return y;
}

// The light (0 to 1) of an sRGB-coded value (0 to 1): the sRGB curve, with
// x^2.4 written as x^2 * (x^2)^(1/5).
constexpr double srgb_decode(double coded)
{
    if (coded <= 0.04045) {
        return coded / 12.92;
    }
    double x = (coded + 0.055) / 1.055;
    double x2 = x * x;
    return x2 * fifth_root(x2);
}

constexpr std::array<double, 256> make_srgb_light_table()
{
    std::array<double, 256> table{};
    for (int code = 0; code < 256; ++code) {
        table[code] = srgb_decode(code / 255.0);
    }
    return table;
}

}  // namespace fit_detail

// srgb_light[c]: the linear light (0 to 1) of the 8-bit sRGB code c, made
// once by the compiler.
inline constexpr std::array<double, 256> srgb_light = fit_detail::make_srgb_light_table();

// The 8-bit sRGB code whose light is nearest to light (0 to 1, clamped).
inline unsigned char srgb_code_of_light(double light)
{
    const auto above = std::lower_bound(srgb_light.begin(), srgb_light.end(), light);
    if (above == srgb_light.begin()) {
        return 0;
    }
    if (above == srgb_light.end()) {
        return 255;
    }
    const bool lower_nearer = light - *(above - 1) <= *above - light;
    return static_cast<unsigned char>(above - srgb_light.begin() - (lower_nearer ? 1 : 0));
}

namespace fit_detail {

// t^(1/3) for 0 < t <= 1, by Newton's method from above.
inline double cube_root(double t)
{
    double y = 1.0;
    for (int step = 0; step < 200; ++step) {
        double next = (2.0 * y + t / (y * y)) / 3.0;
        if (!(next < y)) {
            break;
        }
        y = next;
    }
    return y;
}

// Where CIE lightness turns from its linear foot to the cube root: (6/29)^3.
constexpr double lightness_knee = 216.0 / 24389.0;

}  // namespace fit_detail

// CIE lightness L* (0 to 100) of a relative luminance y (0 to 1, clamped).
inline double lightness_of_light(double y)
{
    if (!(y > 0.0)) {
        return 0.0;
    }
    if (y >= 1.0) {
        return 100.0;
    }
    double f = y > fit_detail::lightness_knee ? fit_detail::cube_root(y) : y * 841.0 / 108.0 + 4.0 / 29.0;
    return 116.0 * f - 16.0;
}

// The relative luminance (0 to 1) of a lightness L* (0 to 100, clamped).
inline double light_of_lightness(double lightness)
{
    if (!(lightness > 0.0)) {
        return 0.0;
    }
    if (lightness >= 100.0) {
        return 1.0;
    }
    double f = (lightness + 16.0) / 116.0;
    return f > 6.0 / 29.0 ? f * f * f : (f - 4.0 / 29.0) * 108.0 / 841.0;
}

#endif
