// Dithering in linear light onto the levels' light (dither.h).
#include "dither.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "methods.h"

level_lights lights_of(const display_model& model)
{
    level_lights lights{};
    for (std::size_t k = 0; k < level_count; ++k) {
        lights[k] = level_light(model, k);
    }
    return lights;
}

namespace {

// The level whose light is nearest; the lighter one on a tie.
unsigned char nearest_level(double light, const level_lights& lights)
{
    std::size_t best = 0;
    double best_miss = light - lights[0];
    best_miss *= best_miss;
    for (std::size_t k = 1; k < level_count; ++k) {
        double miss = light - lights[k];
        miss *= miss;
        if (miss < best_miss) {
            best = k;
            best_miss = miss;
        }
    }
    return static_cast<unsigned char>(best);
}

// Error diffusion as data: where the error of a pixel goes, in the direction
// of the scan (dx mirrored on rows scanned right to left), and the share of
// each, weight / divisor.
struct diffusion_step {
    int dx;
    int dy;
    int weight;
};
struct diffusion_kernel {
    const diffusion_step* steps;
    std::size_t step_count;
    int divisor;
};

constexpr diffusion_step floyd_steinberg_steps[] = {{1, 0, 7}, {-1, 1, 3}, {0, 1, 5}, {1, 1, 1}};
constexpr diffusion_kernel floyd_steinberg{floyd_steinberg_steps, 4, 16};
// Atkinson passes on 6/8 of the error and drops the rest.
constexpr diffusion_step atkinson_steps[] = {{1, 0, 1}, {2, 0, 1}, {-1, 1, 1}, {0, 1, 1}, {1, 1, 1}, {0, 2, 1}};
constexpr diffusion_kernel atkinson{atkinson_steps, 6, 8};

// Serpentine scan: even rows of the area left to right, odd rows right to left.
void diffuse(const linear_screen& target, const screen_rect& area, const level_lights& lights,
             const diffusion_kernel& kernel, unsigned char* level_map)
{
    // The light still wanted at each pixel, on the heap: 64 KiB is too much
    // for the page's stack.
    const auto wanted_screen = std::make_unique<linear_screen>(target);
    linear_screen& wanted = *wanted_screen;
    for (std::size_t r = 0; r < area.height; ++r) {
        const bool leftward = r % 2 == 1;
        for (std::size_t i = 0; i < area.width; ++i) {
            const std::size_t c = leftward ? area.width - 1 - i : i;
            const std::size_t at = (area.top + r) * picture_width + area.left + c;
            const unsigned char level = nearest_level(wanted[at], lights);
            level_map[at] = level;
            const double error = wanted[at] - lights[level];
            for (std::size_t s = 0; s < kernel.step_count; ++s) {
                const diffusion_step& step = kernel.steps[s];
                const long col = static_cast<long>(c) + (leftward ? -step.dx : step.dx);
                const long row = static_cast<long>(r) + step.dy;
                if (col < 0 || col >= static_cast<long>(area.width) || row >= static_cast<long>(area.height)) {
                    continue;
                }
                wanted[(area.top + row) * picture_width + area.left + col] +=
                    error * step.weight / kernel.divisor;
            }
        }
    }
}

// Threshold dithering: the light falls between two neighbouring levels'
// lights, and the pattern's threshold at the pixel picks one of them, the
// lighter when the light lies further than the threshold above the darker.
void threshold(const linear_screen& target, const screen_rect& area, const level_lights& lights,
               const threshold_pattern& pattern, unsigned char* level_map)
{
    const double cells = static_cast<double>(pattern.size * pattern.size);
    for (std::size_t row = area.top; row < area.top + area.height; ++row) {
        for (std::size_t col = area.left; col < area.left + area.width; ++col) {
            const std::size_t at = row * picture_width + col;
            const double light = target[at];
            unsigned char level = light >= lights[0] ? 0 : level_count - 1;
            for (std::size_t k = 0; k + 1 < level_count; ++k) {
                const double upper = lights[k];
                const double lower = lights[k + 1];
                if (upper > lower && light < upper && light >= lower) {
                    const unsigned rank = pattern.ranks[(row % pattern.size) * pattern.size + col % pattern.size];
                    const double t = (rank + 0.5) / cells;
                    level = static_cast<unsigned char>((light - lower) > t * (upper - lower) ? k : k + 1);
                    break;
                }
            }
            level_map[at] = level;
        }
    }
}

}  // namespace

void dither_nearest(const linear_screen& target, const screen_rect& area, const level_lights& lights,
                    unsigned char* level_map)
{
    for (std::size_t row = area.top; row < area.top + area.height; ++row) {
        for (std::size_t col = area.left; col < area.left + area.width; ++col) {
            level_map[row * picture_width + col] = nearest_level(target[row * picture_width + col], lights);
        }
    }
}

namespace {

// The levels next to a light: lighter the darkest level at least as light,
// darker the lightest level at most as light (the same level when the light
// is a level's).
struct level_bracket {
    unsigned char lighter = 0;
    unsigned char darker = 0;
};

level_bracket bracket_of(double light, const level_lights& lights)
{
    std::size_t lighter = 0;
    while (lighter + 1 < level_count && lights[lighter + 1] >= light) {
        ++lighter;
    }
    std::size_t darker = level_count - 1;
    while (darker > 0 && lights[darker - 1] <= light) {
        --darker;
    }
    // Lights repeated in the model: the bracket covers them all.
    return {static_cast<unsigned char>(std::min(lighter, darker)), static_cast<unsigned char>(std::max(lighter, darker))};
}

// Direct binary search. The eye is modelled as a Gaussian blur of sigma 1
// pixel; the cost is the sum of squares of the blurred error (target light
// minus shown light). From an error-diffusion start, each pixel in turn takes
// the best of: its level one lighter or one darker, or an exchange of levels
// with one of its 8 neighbours, within each pixel's bracket; passes repeat
// until none lowers the cost.
//
// With c the blur's autocorrelation and ce = c convolved with the error, a
// change a of the error at m changes the cost by 2 a ce[m] + a^2 c[0], and an
// exchange between m and n (their errors change by a and -a) by
// 2 a (ce[m] - ce[n]) + 2 a^2 (c[0] - c[m - n]).
constexpr int blur_radius = 3;                       // the eye's Gaussian, cut at 3 sigma
constexpr int correlation_radius = 2 * blur_radius;  // its autocorrelation's reach
constexpr int correlation_side = 2 * correlation_radius + 1;
// exp(-1/2), written out so that nothing calls exp(): the blur between
// pixels dx and dy apart is blur_decay^(dx^2 + dy^2).
constexpr double blur_decay = 0.60653065971263342;
constexpr int dbs_max_passes = 16;
// A change must lower the cost by more than this, against rounding noise.
constexpr double dbs_min_gain = 1e-12;

struct eye_correlation {
    double at[correlation_side][correlation_side];

    eye_correlation()
    {
        // The blur, normalised to sum 1.
        constexpr int blur_side = 2 * blur_radius + 1;
        double blur[blur_side][blur_side];
        double total = 0;
        for (int y = 0; y < blur_side; ++y) {
            for (int x = 0; x < blur_side; ++x) {
                const int d2 = (x - blur_radius) * (x - blur_radius) + (y - blur_radius) * (y - blur_radius);
                double value = 1.0;
                for (int k = 0; k < d2; ++k) {
                    value *= blur_decay;
                }
                blur[y][x] = value;
                total += value;
            }
        }
        for (auto& row : blur) {
            for (double& value : row) {
                value /= total;
            }
        }
        for (int dy = -correlation_radius; dy <= correlation_radius; ++dy) {
            for (int dx = -correlation_radius; dx <= correlation_radius; ++dx) {
                double sum = 0;
                for (int y = 0; y < blur_side; ++y) {
                    for (int x = 0; x < blur_side; ++x) {
                        const int x2 = x + dx;
                        const int y2 = y + dy;
                        if (x2 >= 0 && x2 < blur_side && y2 >= 0 && y2 < blur_side) {
                            sum += blur[y][x] * blur[y2][x2];
                        }
                    }
                }
                at[dy + correlation_radius][dx + correlation_radius] = sum;
            }
        }
    }

    double operator()(int dx, int dy) const { return at[dy + correlation_radius][dx + correlation_radius]; }
};

}  // namespace

void dither_direct_binary_search(const linear_screen& target, const screen_rect& area, const level_lights& lights,
                                 unsigned char* level_map)
{
    static const eye_correlation c;
    // Each pixel keeps to the two levels whose lights bracket its target,
    // which keeps lone dark or light pixels out of smooth areas; the start,
    // Floyd-Steinberg's result, is brought into the brackets.
    std::vector<level_bracket> brackets(level_map_size);
    for (std::size_t row = area.top; row < area.top + area.height; ++row) {
        for (std::size_t col = area.left; col < area.left + area.width; ++col) {
            brackets[row * picture_width + col] = bracket_of(target[row * picture_width + col], lights);
        }
    }
    auto allowed = [&](std::size_t at, int level) {
        return level >= brackets[at].lighter && level <= brackets[at].darker;
    };
    diffuse(target, area, lights, floyd_steinberg, level_map);
    for (std::size_t row = area.top; row < area.top + area.height; ++row) {
        for (std::size_t col = area.left; col < area.left + area.width; ++col) {
            const std::size_t at = row * picture_width + col;
            level_map[at] = std::min(std::max(level_map[at], brackets[at].lighter), brackets[at].darker);
        }
    }

    const int width = static_cast<int>(picture_width);
    const int height = static_cast<int>(picture_height);
    // ce over the whole screen; the error is 0 outside the area.
    std::vector<double> ce(level_map_size, 0.0);
    auto add_error = [&](int x, int y, double change) {
        for (int dy = -correlation_radius; dy <= correlation_radius; ++dy) {
            const int yy = y + dy;
            if (yy < 0 || yy >= height) {
                continue;
            }
            for (int dx = -correlation_radius; dx <= correlation_radius; ++dx) {
                const int xx = x + dx;
                if (xx >= 0 && xx < width) {
                    ce[yy * width + xx] += change * c(dx, dy);
                }
            }
        }
    };
    for (std::size_t row = area.top; row < area.top + area.height; ++row) {
        for (std::size_t col = area.left; col < area.left + area.width; ++col) {
            const std::size_t at = row * picture_width + col;
            const double error = target[at] - lights[level_map[at]];
            if (error != 0.0) {
                add_error(static_cast<int>(col), static_cast<int>(row), error);
            }
        }
    }

    const double c0 = c(0, 0);
    for (int pass = 0; pass < dbs_max_passes; ++pass) {
        bool changed = false;
        for (std::size_t row = area.top; row < area.top + area.height; ++row) {
            for (std::size_t col = area.left; col < area.left + area.width; ++col) {
                const int x = static_cast<int>(col);
                const int y = static_cast<int>(row);
                const std::size_t m = row * picture_width + col;
                const unsigned char level = level_map[m];
                double best_gain = dbs_min_gain;
                int best_kind = 0;  // 0 nothing, 1 a new level, 2 an exchange
                unsigned char best_level = level;
                std::size_t best_other = m;
                // One level lighter or darker: the error grows by the light lost.
                for (int step : {-1, 1}) {
                    const int k = level + step;
                    if (k < 0 || k >= static_cast<int>(level_count) || !allowed(m, k)) {
                        continue;
                    }
                    const double a = lights[level] - lights[k];
                    const double gain = -(2.0 * a * ce[m] + a * a * c0);
                    if (gain > best_gain) {
                        best_gain = gain;
                        best_kind = 1;
                        best_level = static_cast<unsigned char>(k);
                    }
                }
                // An exchange with a neighbour inside the area.
                for (int dy = -1; dy <= 1; ++dy) {
                    for (int dx = -1; dx <= 1; ++dx) {
                        if ((dx == 0 && dy == 0) || !area.holds(static_cast<std::size_t>(x + dx), static_cast<std::size_t>(y + dy))) {
                            continue;
                        }
                        const std::size_t n = static_cast<std::size_t>((y + dy) * width + x + dx);
                        if (level_map[n] == level || !allowed(m, level_map[n]) || !allowed(n, level)) {
                            continue;
                        }
                        const double a = lights[level] - lights[level_map[n]];
                        const double gain = -(2.0 * a * (ce[m] - ce[n]) + 2.0 * a * a * (c0 - c(dx, dy)));
                        if (gain > best_gain) {
                            best_gain = gain;
                            best_kind = 2;
                            best_other = n;
                        }
                    }
                }
                if (best_kind == 1) {
                    add_error(x, y, lights[level] - lights[best_level]);
                    level_map[m] = best_level;
                    changed = true;
                } else if (best_kind == 2) {
                    const unsigned char other = level_map[best_other];
                    const double a = lights[level] - lights[other];
                    add_error(x, y, a);
                    add_error(static_cast<int>(best_other % picture_width), static_cast<int>(best_other / picture_width), -a);
                    level_map[m] = other;
                    level_map[best_other] = level;
                    changed = true;
                }
            }
        }
        if (!changed) {
            break;
        }
    }
}

void dither_floyd_steinberg(const linear_screen& target, const screen_rect& area, const level_lights& lights,
                            unsigned char* level_map)
{
    diffuse(target, area, lights, floyd_steinberg, level_map);
}

void dither_atkinson(const linear_screen& target, const screen_rect& area, const level_lights& lights,
                     unsigned char* level_map)
{
    diffuse(target, area, lights, atkinson, level_map);
}

void dither_ordered(const linear_screen& target, const screen_rect& area, const level_lights& lights,
                    unsigned char* level_map)
{
    threshold(target, area, lights, bayer_pattern(), level_map);
}

void dither_blue_noise(const linear_screen& target, const screen_rect& area, const level_lights& lights,
                       unsigned char* level_map)
{
    threshold(target, area, lights, blue_noise_pattern(), level_map);
}

void dither_screen(const linear_screen& target, const screen_rect& area, const level_lights& lights,
                   dither_method method, unsigned char* level_map)
{
    dither_entry_of(method).run(target, area, lights, level_map);
}
