// The parts of an ICC profile read here (numbers big-endian):
//
//   offset  size  field
//   0       4     profile size
//   16      4     colour space of the data, "RGB "
//   20      4     connection space, "XYZ "
//   128     4     tag count N
//   132     12*N  tags: signature (4), offset (4), size (4), from the profile's start
//
// Tags: rXYZ, gXYZ, bXYZ: "XYZ ", 4 reserved, X, Y, Z as s15.16 numbers.
// rTRC, gTRC, bTRC: "curv", 4 reserved, a count n, then n 16-bit values (n
// = 0: the identity; n = 1: a gamma in 8.8) or "para", 4 reserved, a
// function type (2), 2 reserved, then its parameters as s15.16 numbers.
// A2B0, A2B1, A2B2: lookup tables, which a colour engine prefers.
#include "icc_srgb.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "byte_order.h"

namespace {

constexpr std::size_t header_size = 128;
constexpr std::size_t colour_space_offset = 16;
constexpr std::size_t connection_space_offset = 20;
constexpr std::size_t tag_entry_size = 12;
constexpr std::size_t tag_data_start = 8;  // after the type and 4 reserved bytes

// sRGB's colorants adapted to D50, as sRGB profiles hold them, and how far a
// profile's may lie from them (profiles differ in their last digits).
constexpr double srgb_colorants[3][3] = {
    {0.4361, 0.2225, 0.0139},
    {0.3851, 0.7169, 0.0971},
    {0.1431, 0.0606, 0.7141},
};
constexpr double colorant_tolerance = 0.002;
// How far a tone curve may lie from sRGB's, in codes of 255 after the sRGB
// curve's inverse.
constexpr double curve_tolerance = 0.5 / 255;

// ICC profiles are big-endian.
std::uint32_t u32(const unsigned char* p)
{
    return read_u32_be(p);
}

std::uint16_t u16(const unsigned char* p)
{
    return read_u16_be(p);
}

double s15_16(const unsigned char* p)
{
    return static_cast<std::int32_t>(u32(p)) / 65536.0;
}

double light_to_srgb(double y)
{
    return y <= 0.0031308 ? y * 12.92 : 1.055 * std::pow(y, 1 / 2.4) - 0.055;
}

struct profile_view {
    const unsigned char* data;
    std::size_t size;

    // The tag's bytes, or null when it is missing or runs past the end.
    const unsigned char* tag(const char* signature, std::size_t& tag_size) const
    {
        const std::uint32_t count = u32(data + header_size);
        if (count > (size - header_size - 4) / tag_entry_size) {
            return nullptr;
        }
        for (std::uint32_t i = 0; i < count; ++i) {
            const unsigned char* entry = data + header_size + 4 + i * tag_entry_size;
            if (std::memcmp(entry, signature, 4) != 0) {
                continue;
            }
            const std::uint32_t offset = u32(entry + 4);
            tag_size = u32(entry + 8);
            if (offset > size || tag_size > size - offset || tag_size < tag_data_start) {
                return nullptr;
            }
            return data + offset;
        }
        return nullptr;
    }
};

// The light a tone curve gives for the coded value x (0 to 1); false when
// the curve is of a kind not read here.
bool curve_light(const unsigned char* tag, std::size_t size, double x, double& light)
{
    if (std::memcmp(tag, "curv", 4) == 0 && size >= 12) {
        const std::uint32_t n = u32(tag + tag_data_start);
        if (n > (size - 12) / 2) {
            return false;
        }
        const unsigned char* values = tag + 12;
        if (n == 0) {
            light = x;
        } else if (n == 1) {
            light = std::pow(x, u16(values) / 256.0);
        } else {
            const double at = x * (n - 1);
            const std::uint32_t i = static_cast<std::uint32_t>(at);
            const double next = i + 1 < n ? u16(values + 2 * (i + 1)) : u16(values + 2 * i);
            light = (u16(values + 2 * i) + (at - i) * (next - u16(values + 2 * i))) / 65535.0;
        }
        return true;
    }
    if (std::memcmp(tag, "para", 4) == 0 && size >= 12) {
        static constexpr int parameter_count[] = {1, 3, 4, 5, 7};
        const int type = u16(tag + tag_data_start);
        if (type > 4 || size < 12 + 4u * parameter_count[type]) {
            return false;
        }
        double p[7] = {0, 1, 0, 0, 0, 0, 0};  // g, a, b, c, d, e, f
        for (int k = 0; k < parameter_count[type]; ++k) {
            p[k] = s15_16(tag + 12 + 4 * k);
        }
        const double g = p[0], a = p[1], b = p[2], c = p[3], d = p[4], e = p[5], f = p[6];
        auto power = [&](double base) { return base > 0 ? std::pow(base, g) : 0.0; };
        switch (type) {
        case 0: light = power(x); break;
        case 1: light = x >= -b / a ? power(a * x + b) : 0; break;
        case 2: light = x >= -b / a ? power(a * x + b) + c : c; break;
        case 3: light = x >= d ? power(a * x + b) : c * x; break;
        default: light = x >= d ? power(a * x + b) + e : c * x + f; break;
        }
        return true;
    }
    return false;
}

// The steps of the table from light back to sRGB codes: fine enough that
// even where the sRGB curve is steepest (12.92 codes of 1 per unit of light
// near black) a step is a twentieth of a code of 255.
constexpr std::size_t code_steps = 65535;

// Reads the three colorants (columns of the matrix from the profile's light
// to XYZ) and the curves' tags; false when one is missing or unreadable.
bool read_matrix_and_curves(const profile_view& view, double colorants[3][3], const unsigned char* curves[3],
                            std::size_t curve_sizes[3])
{
    std::size_t tag_size = 0;
    for (const char* table : {"A2B0", "A2B1", "A2B2"}) {
        if (view.tag(table, tag_size) != nullptr) {
            return false;
        }
    }
    const char* colorant_tags[3] = {"rXYZ", "gXYZ", "bXYZ"};
    const char* curve_tags[3] = {"rTRC", "gTRC", "bTRC"};
    for (int channel = 0; channel < 3; ++channel) {
        const unsigned char* xyz = view.tag(colorant_tags[channel], tag_size);
        if (xyz == nullptr || tag_size < tag_data_start + 12 || std::memcmp(xyz, "XYZ ", 4) != 0) {
            return false;
        }
        for (int k = 0; k < 3; ++k) {
            colorants[channel][k] = s15_16(xyz + tag_data_start + 4 * k);
        }
        curves[channel] = view.tag(curve_tags[channel], curve_sizes[channel]);
        if (curves[channel] == nullptr) {
            return false;
        }
    }
    return true;
}

bool header_is_rgb(const unsigned char* profile, std::size_t size)
{
    return profile != nullptr && size >= header_size + 4 && u32(profile) == size &&
           std::memcmp(profile + colour_space_offset, "RGB ", 4) == 0 &&
           std::memcmp(profile + connection_space_offset, "XYZ ", 4) == 0;
}

}  // namespace

bool matrix_profile_to_srgb::read(const unsigned char* profile, std::size_t size)
{
    if (!header_is_rgb(profile, size)) {
        return false;
    }
    double colorants[3][3];
    const unsigned char* curves[3];
    std::size_t curve_sizes[3];
    if (!read_matrix_and_curves(profile_view{profile, size}, colorants, curves, curve_sizes)) {
        return false;
    }
    for (int channel = 0; channel < 3; ++channel) {
        for (int code = 0; code <= 255; ++code) {
            double light = 0;
            if (!curve_light(curves[channel], curve_sizes[channel], code / 255.0, light) || !std::isfinite(light)) {
                return false;
            }
            light_[channel][code] = static_cast<float>(std::min(std::max(light, 0.0), 1.0));
        }
    }
    // XYZ to sRGB's light: the inverse of sRGB's colorant matrix (columns
    // the colorants), by cofactors.
    const double (&s)[3][3] = srgb_colorants;
    const double m[3][3] = {{s[0][0], s[1][0], s[2][0]}, {s[0][1], s[1][1], s[2][1]}, {s[0][2], s[1][2], s[2][2]}};
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    double inverse[3][3];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            const int i1 = (j + 1) % 3, i2 = (j + 2) % 3, j1 = (i + 1) % 3, j2 = (i + 2) % 3;
            inverse[i][j] = (m[i1][j1] * m[i2][j2] - m[i1][j2] * m[i2][j1]) / det;
        }
    }
    for (int i = 0; i < 3; ++i) {
        for (int channel = 0; channel < 3; ++channel) {
            double sum = 0;
            for (int k = 0; k < 3; ++k) {
                sum += inverse[i][k] * colorants[channel][k];
            }
            matrix_[i][channel] = static_cast<float>(sum);
        }
    }
    code_of_light_.resize(code_steps + 1);
    for (std::size_t step = 0; step <= code_steps; ++step) {
        const double code = 255 * light_to_srgb(static_cast<double>(step) / code_steps);
        code_of_light_[step] = static_cast<unsigned char>(std::lround(std::min(std::max(code, 0.0), 255.0)));
    }
    return true;
}

void matrix_profile_to_srgb::convert(unsigned char* pixels, std::size_t count, std::size_t channels) const
{
    for (std::size_t i = 0; i < count; ++i, pixels += channels) {
        const float light[3] = {light_[0][pixels[0]], light_[1][pixels[1]], light_[2][pixels[2]]};
        for (int out = 0; out < 3; ++out) {
            float value = matrix_[out][0] * light[0] + matrix_[out][1] * light[1] + matrix_[out][2] * light[2];
            value = std::min(std::max(value, 0.0f), 1.0f);
            pixels[out] = code_of_light_[static_cast<std::size_t>(value * code_steps + 0.5f)];
        }
    }
}

bool is_plain_srgb_profile(const unsigned char* profile, std::size_t size)
{
    if (!header_is_rgb(profile, size)) {
        return false;
    }
    const profile_view view{profile, size};
    double colorants[3][3];
    const unsigned char* curves[3];
    std::size_t curve_sizes[3];
    if (!read_matrix_and_curves(view, colorants, curves, curve_sizes)) {
        return false;
    }
    for (int channel = 0; channel < 3; ++channel) {
        for (int k = 0; k < 3; ++k) {
            if (std::fabs(colorants[channel][k] - srgb_colorants[channel][k]) > colorant_tolerance) {
                return false;
            }
        }
        for (int code = 0; code <= 255; ++code) {
            const double x = code / 255.0;
            double light = 0;
            if (!curve_light(curves[channel], curve_sizes[channel], x, light) || !(light >= 0 && light <= 1.0001) ||
                std::fabs(light_to_srgb(light) - x) > curve_tolerance) {
                return false;
            }
        }
    }
    return true;
}
