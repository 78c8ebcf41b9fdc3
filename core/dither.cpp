// Dithering in linear light onto the levels' light (dither.h).
#include "dither.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "methods.h"
#include "region_map.h"
#include "selective_dither.h"
#include "srgb.h"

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

// The rows diffuse holds at once: the row being scanned and those a kernel
// reaches below it.
constexpr std::size_t diffusion_rows = 3;

// A divisor that is a power of two, so that times 1 / divisor is the same
// double as / divisor; and steps that stay within diffusion_rows.
constexpr bool fits_diffuse(const diffusion_kernel& kernel)
{
    bool fits = kernel.divisor > 0 && (kernel.divisor & (kernel.divisor - 1)) == 0;
    for (std::size_t s = 0; s < kernel.step_count; ++s) {
        fits = fits && kernel.steps[s].dy >= 0 && kernel.steps[s].dy < static_cast<int>(diffusion_rows) &&
               (kernel.steps[s].dy > 0 || kernel.steps[s].dx > 0);
    }
    return fits;
}
static_assert(fits_diffuse(floyd_steinberg) && fits_diffuse(atkinson), "diffuse takes this kernel");

// Serpentine scan: even rows of the area left to right, odd rows right to left.
// The kernel is a template argument, so that its steps are constants.
template <const diffusion_kernel& kernel>
void diffuse(const linear_screen& target, const screen_rect& area, const level_lights& lights, level_screen& level_map)
{
    // The light still wanted at each pixel of the rows held, by column of
    // the area; a row's place takes the row diffusion_rows below once it is
    // scanned, before any error reaches that row.
    double wanted[diffusion_rows][screen_width];
    auto take_row = [&](std::size_t r) {
        const double* from = &target[(area.top + r) * screen_width + area.left];
        std::copy(from, from + area.width, wanted[r % diffusion_rows]);
    };
    for (std::size_t r = 0; r < diffusion_rows && r < area.height; ++r) {
        take_row(r);
    }
    const double share = 1.0 / kernel.divisor;
    const long width = static_cast<long>(area.width);
    const long height = static_cast<long>(area.height);
    for (long r = 0; r < height; ++r) {
        const bool leftward = r % 2 == 1;
        double* row = wanted[r % diffusion_rows];
        unsigned char* levels = &level_map[(area.top + static_cast<std::size_t>(r)) * screen_width + area.left];
        for (long i = 0; i < width; ++i) {
            const long c = leftward ? width - 1 - i : i;
            const unsigned char level = nearest_level(row[c], lights);
            levels[c] = level;
            const double error = row[c] - lights[level];
            for (std::size_t s = 0; s < kernel.step_count; ++s) {
                const diffusion_step& step = kernel.steps[s];
                const long col = c + (leftward ? -step.dx : step.dx);
                if (col < 0 || col >= width || r + step.dy >= height) {
                    continue;
                }
                wanted[static_cast<std::size_t>(r + step.dy) % diffusion_rows][col] += error * step.weight * share;
            }
        }
        if (r + static_cast<long>(diffusion_rows) < height) {
            take_row(static_cast<std::size_t>(r) + diffusion_rows);
        }
    }
}

// Threshold dithering: the light falls between two neighbouring levels'
// lights, and the pattern's threshold at the pixel picks one of them, the
// lighter when the light lies further than the threshold above the darker.
// The level of one pixel:
unsigned char threshold_level(double light, std::size_t col, std::size_t row, const level_lights& lights,
                              const threshold_pattern& pattern)
{
    const double cells = static_cast<double>(pattern.size * pattern.size);
    for (std::size_t k = 0; k + 1 < level_count; ++k) {
        const double upper = lights[k];
        const double lower = lights[k + 1];
        if (upper > lower && light < upper && light >= lower) {
            const unsigned rank = pattern.ranks[(row % pattern.size) * pattern.size + col % pattern.size];
            const double t = (rank + 0.5) / cells;
            return static_cast<unsigned char>((light - lower) > t * (upper - lower) ? k : k + 1);
        }
    }
    return light >= lights[0] ? 0 : level_count - 1;
}

// and of the area.
void threshold(const linear_screen& target, const screen_rect& area, const level_lights& lights,
               const threshold_pattern& pattern, level_screen& level_map)
{
    for (std::size_t row = area.top; row < area.top + area.height; ++row) {
        for (std::size_t col = area.left; col < area.left + area.width; ++col) {
            const std::size_t at = row * screen_width + col;
            level_map[at] = threshold_level(target[at], col, row, lights, pattern);
        }
    }
}

}  // namespace

std::string dither_nearest(const linear_screen& target, const screen_rect& area, const level_lights& lights, double,
                           level_screen& level_map)
{
    for (std::size_t row = area.top; row < area.top + area.height; ++row) {
        for (std::size_t col = area.left; col < area.left + area.width; ++col) {
            level_map[row * screen_width + col] = nearest_level(target[row * screen_width + col], lights);
        }
    }
    return {};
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

// Direct binary search: the levels that make the cost, the sum of squares of
// the error (target light minus shown light) as the eye sees it, smallest.
// From an error-diffusion start, each pixel in turn takes the best of: its
// level one lighter or one darker, or an exchange of levels with one of its
// 8 neighbours, within each pixel's bracket; passes repeat until none lowers
// the cost.
//
// The eye is a filter h; with c its autocorrelation and ce = c convolved with
// the error, a change a of the error at m changes the cost by
// 2 a ce[m] + a^2 c[0], and an exchange between m and n (their errors change
// by a and -a) by 2 a (ce[m] - ce[n]) + 2 a^2 (c[0] - c[m - n]). A cost that
// is a sum of two filters' costs has the sum of their autocorrelations as c.
constexpr int dbs_max_passes = 16;
// A change must lower the cost by more than this, against rounding noise.
constexpr double dbs_min_gain = 1e-12;

// e^-x for x >= 0 in + - * / only, so that every platform gets the same bits:
// x halved to at most 1/1024, a Taylor series there, then squared back up.
double exp_negative(double x)
{
    int halvings = 0;
    while (x > 1.0 / 1024.0) {
        x /= 2.0;
        ++halvings;
    }
    double term = 1.0;
    double sum = 1.0;
    for (int k = 1; k <= 8; ++k) {
        term *= -x / k;
        sum += term;
    }
    while (halvings-- > 0) {
        sum *= sum;
    }
    return sum;
}

// A filter as a square of weights, side 2 * radius + 1, row by row.
struct eye_filter {
    int radius = 0;
    std::vector<double> weights;

    double operator()(int x, int y) const
    {
        return weights[static_cast<std::size_t>((y + radius) * (2 * radius + 1) + x + radius)];
    }
};

// The blur of sigma 1 pixel, cut at 3 sigma, normalised to sum 1: the eye of
// dbs-blur. exp(-1/2) is written out: the blur between pixels dx and dy
// apart is blur_decay^(dx^2 + dy^2).
constexpr int blur_radius = 3;
constexpr double blur_decay = 0.60653065971263342;

eye_filter sigma_one_blur()
{
    eye_filter blur;
    blur.radius = blur_radius;
    const int side = 2 * blur_radius + 1;
    blur.weights.assign(static_cast<std::size_t>(side * side), 0.0);
    double total = 0;
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            const int d2 = (x - blur_radius) * (x - blur_radius) + (y - blur_radius) * (y - blur_radius);
            double value = 1.0;
            for (int k = 0; k < d2; ++k) {
                value *= blur_decay;
            }
            blur.weights[static_cast<std::size_t>(y * side + x)] = value;
            total += value;
        }
    }
    for (double& value : blur.weights) {
        value /= total;
    }
    return blur;
}

// The eye at a viewing distance: the luminance filter of S-CIELAB (Zhang and
// Wandell), Gaussians exp(-(x^2 + y^2) / s^2) of spreads 0.05 and 0.225
// degrees of visual angle, each normalised to sum 1 and weighted 1.00327 and
// 0.114416. Its third Gaussian, a negative one of 7 degrees, is wider than the
// whole screen at any distance in viewing_distance_range and only shifts the
// mean, which the brackets keep. The screen's 128 pixels span about 64 mm, so
// at D cm a degree holds D * 10 * tan(1 degree) / pixel_pitch_mm pixels.
constexpr double tan_one_degree = 0.017455064928217585;
constexpr double pixel_pitch_mm = 0.5;
struct eye_gaussian {
    double spread_degrees;
    double weight;
};
constexpr eye_gaussian eye_gaussians[] = {{0.05, 1.00327}, {0.225, 0.114416}};
// Cut at 3 sigma (sigma = spread / sqrt(2)) of the widest Gaussian, and at
// most this far (reached from about 57 cm on).
constexpr double three_sigmas_per_spread = 2.1213203435596424;
constexpr int max_viewing_radius = 12;

eye_filter viewing_filter(double viewing_distance_cm)
{
    const double pixels_per_degree = viewing_distance_cm * 10.0 * tan_one_degree / pixel_pitch_mm;
    const double widest = eye_gaussians[1].spread_degrees * pixels_per_degree;
    eye_filter filter;
    filter.radius = std::min(std::max(static_cast<int>(widest * three_sigmas_per_spread) + 1, 1), max_viewing_radius);
    const int side = 2 * filter.radius + 1;
    filter.weights.assign(static_cast<std::size_t>(side * side), 0.0);
    std::vector<double> values(filter.weights.size());
    for (const eye_gaussian& g : eye_gaussians) {
        const double spread = g.spread_degrees * pixels_per_degree;
        double total = 0;
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x) {
                const int d2 = (x - filter.radius) * (x - filter.radius) + (y - filter.radius) * (y - filter.radius);
                const double value = exp_negative(d2 / (spread * spread));
                values[static_cast<std::size_t>(y * side + x)] = value;
                total += value;
            }
        }
        for (std::size_t i = 0; i < values.size(); ++i) {
            filter.weights[i] += g.weight * values[i] / total;
        }
    }
    return filter;
}

// The cost's autocorrelation c, radius twice the widest filter's.
struct eye_correlation {
    int radius = 0;
    std::vector<double> at = std::vector<double>(1, 0.0);

    // Adds scale times the filter's autocorrelation.
    void add(const eye_filter& h, double scale)
    {
        if (2 * h.radius > radius) {
            eye_correlation wider;
            wider.radius = 2 * h.radius;
            wider.at.assign(static_cast<std::size_t>((2 * wider.radius + 1) * (2 * wider.radius + 1)), 0.0);
            for (int dy = -radius; dy <= radius; ++dy) {
                for (int dx = -radius; dx <= radius; ++dx) {
                    wider.cell(dx, dy) = (*this)(dx, dy);
                }
            }
            *this = std::move(wider);
        }
        // The sum at (-dx, -dy) has the same products in the same order as
        // at (dx, dy), so each pair is summed once (from dy = 0 and dx >= 0
        // on; the origin once).
        const int r = h.radius;
        for (int dy = 0; dy <= 2 * r; ++dy) {
            for (int dx = dy == 0 ? 0 : -2 * r; dx <= 2 * r; ++dx) {
                double sum = 0;
                for (int y = std::max(-r, -r - dy); y <= std::min(r, r - dy); ++y) {
                    for (int x = std::max(-r, -r - dx); x <= std::min(r, r - dx); ++x) {
                        sum += h(x, y) * h(x + dx, y + dy);
                    }
                }
                cell(dx, dy) += scale * sum;
                if (dx != 0 || dy != 0) {
                    cell(-dx, -dy) += scale * sum;
                }
            }
        }
    }

    double& cell(int dx, int dy)
    {
        return at[static_cast<std::size_t>((dy + radius) * (2 * radius + 1) + dx + radius)];
    }
    double operator()(int dx, int dy) const
    {
        return at[static_cast<std::size_t>((dy + radius) * (2 * radius + 1) + dx + radius)];
    }
};

// The default's cost: the error seen at the viewing distance plus
// blur_weight times the error after the sigma-1 blur. Seen from 30 cm, the
// eye's filter alone is narrow enough to leave fine textures whose mean
// drifts (dark areas came out up to 0.7 L* too dark); the blur's term holds
// the local mean.
constexpr double blur_weight = 8.0;

// For line drawings and text: a pixel darker than level 0 by more than this
// share of the step to level 1 is a mark, and is never drawn as level 0.
constexpr double mark_share = 0.125;

// Each pixel's bracket, inside the area; a pixel of marks (when given) is
// never drawn as level 0.
std::vector<level_bracket> brackets_of(const linear_screen& target, const screen_rect& area, const level_lights& lights,
                                       const std::vector<bool>* marks)
{
    std::vector<level_bracket> brackets(level_map_size);
    for (std::size_t row = area.top; row < area.top + area.height; ++row) {
        for (std::size_t col = area.left; col < area.left + area.width; ++col) {
            const std::size_t at = row * screen_width + col;
            brackets[at] = bracket_of(target[at], lights);
            if (marks != nullptr && (*marks)[at] && brackets[at].lighter == 0) {
                brackets[at].lighter = 1;
                brackets[at].darker = std::max(brackets[at].darker, brackets[at].lighter);
            }
        }
    }
    return brackets;
}

// The pixels darker than level 0 by mark_share of the step to level 1.
std::vector<bool> marks_of(const linear_screen& target, const screen_rect& area, const level_lights& lights)
{
    std::vector<bool> marks(level_map_size, false);
    const double mark_light = lights[0] - (lights[0] - lights[1]) * mark_share;
    for (std::size_t row = area.top; row < area.top + area.height; ++row) {
        for (std::size_t col = area.left; col < area.left + area.width; ++col) {
            const std::size_t at = row * screen_width + col;
            marks[at] = target[at] < mark_light;
        }
    }
    return marks;
}

// The sweeps of c over ce run four doubles at a time where the processor has
// AVX2, two elsewhere: each value takes the same products in the same order,
// so the levels are the same bits either way (AVX2 alone brings no fused
// multiply-add). Where ifunc is missing (Windows, WebAssembly), one version.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__) && \
    !defined(TONEMILL_SANITIZED)
#define WIDE_SWEEP __attribute__((target_clones("avx2", "default")))
#else
#define WIDE_SWEEP
#endif

// ce, the cost's autocorrelation c convolved with the error, inside the area:
// the error is 0 outside it and the search reads ce only inside it. Each
// value takes its changes one by one in the order they are made.
class seen_error {
public:
    seen_error(const eye_correlation& c, const screen_rect& area)
        : reach_(c.radius), stride_(2 * c.radius + 1 + 2 * pad), area_(area), ce_(level_map_size, 0.0)
    {
        const int side = 2 * reach_ + 1;
        weights_.assign(static_cast<std::size_t>((side + 2 * pad_rows) * stride_), 0.0);
        for (int y = 0; y < side; ++y) {
            std::copy(&c.at[static_cast<std::size_t>(y * side)], &c.at[static_cast<std::size_t>(y * side + side)],
                      &weights_[static_cast<std::size_t>((y + pad_rows) * stride_ + pad)]);
        }
    }

    // The error at (x, y) changes by change.
    WIDE_SWEEP
    void add(int x, int y, double change)
    {
        const int top = std::max(y - reach_, area_top());
        const int bottom = std::min(y + reach_, area_bottom());
        const int left = pair_left(x - reach_);
        const int count = pair_right(x + reach_) - left + 1;
        const double* weights = weight_row(top - y) + left - x;
        double* out = &ce_[static_cast<std::size_t>(top) * screen_width + static_cast<std::size_t>(left)];
        for (int yy = top; yy <= bottom; ++yy) {
            for (int i = 0; i < count; ++i) {
                out[i] += change * weights[i];
            }
            weights += stride_;
            out += screen_width;
        }
    }

    // As add(x, y, change) and then add(x2, y2, change2) for a neighbour
    // (x2, y2), in one sweep: each value takes the first term, then the
    // second (a term of 0, past a pixel's reach, changes no value).
    WIDE_SWEEP
    void add_two(int x, int y, double change, int x2, int y2, double change2)
    {
        const int top = std::max(std::min(y, y2) - reach_, area_top());
        const int bottom = std::min(std::max(y, y2) + reach_, area_bottom());
        const int left = pair_left(std::min(x, x2) - reach_);
        const int count = pair_right(std::max(x, x2) + reach_) - left + 1;
        const double* weights = weight_row(top - y) + left - x;
        const double* weights2 = weight_row(top - y2) + left - x2;
        double* out = &ce_[static_cast<std::size_t>(top) * screen_width + static_cast<std::size_t>(left)];
        for (int yy = top; yy <= bottom; ++yy) {
            for (int i = 0; i < count; ++i) {
                double value = out[i];
                value += change * weights[i];
                value += change2 * weights2[i];
                out[i] = value;
            }
            weights += stride_;
            weights2 += stride_;
            out += screen_width;
        }
    }

    // ce of the whole error, target minus the levels' light, as adding each
    // pixel's error in turn row by row makes it, from ce all 0: a few pixels
    // of a row at once, each value taking their terms one after another in a
    // register (a term of 0, past a pixel's reach, changes no value).
    WIDE_SWEEP
    void start(const linear_screen& target, const level_lights& lights, const level_screen& level_map)
    {
        const int area_right = static_cast<int>(area_.left + area_.width) - 1;
        for (int y = area_top(); y <= area_bottom(); ++y) {
            for (int x = static_cast<int>(area_.left); x <= area_right; x += start_group) {
                double error[start_group];
                for (int k = 0; k < start_group; ++k) {
                    const std::size_t at = static_cast<std::size_t>(y) * screen_width + static_cast<std::size_t>(x + k);
                    error[k] = x + k <= area_right ? target[at] - lights[level_map[at]] : 0.0;  // 0 past the area
                }
                // Pixels with no error (a white page, a flat fill) add nothing:
                // a group with some is taken pixel by pixel.
                if (error[0] == 0.0 || error[1] == 0.0 || error[2] == 0.0 || error[3] == 0.0) {
                    for (int k = 0; k < start_group; ++k) {
                        if (error[k] != 0.0) {
                            add(x + k, y, error[k]);
                        }
                    }
                    continue;
                }
                const int top = std::max(y - reach_, area_top());
                const int bottom = std::min(y + reach_, area_bottom());
                const int left = pair_left(x - reach_);
                const int count = pair_right(x + start_group - 1 + reach_) - left + 1;
                const double* weights = weight_row(top - y) + left - x;
                double* out = &ce_[static_cast<std::size_t>(top) * screen_width + static_cast<std::size_t>(left)];
                for (int yy = top; yy <= bottom; ++yy) {
                    for (int i = 0; i < count; ++i) {
                        double value = out[i];
                        value += error[0] * weights[i];
                        value += error[1] * weights[i - 1];
                        value += error[2] * weights[i - 2];
                        value += error[3] * weights[i - 3];
                        out[i] = value;
                    }
                    weights += stride_;
                    out += screen_width;
                }
            }
        }
    }

    double operator[](std::size_t at) const { return ce_[at]; }

private:
    // The pixels start takes at once.
    static constexpr int start_group = 4;
    // c is held with pad columns and pad_rows rows of 0 on each side, so
    // that a row of values may run past the reach (below), and add_two's
    // rows past one pixel's reach.
    static constexpr int pad = start_group;
    static constexpr int pad_rows = 1;

    int area_top() const { return static_cast<int>(area_.top); }
    int area_bottom() const { return static_cast<int>(area_.top + area_.height) - 1; }
    // The columns changed run in whole pairs from an even one, so that the
    // values are read and written as the same aligned pairs from one change
    // to the next (a pair read across two earlier writes waits for both).
    // A column past the reach takes the pad's 0, which changes no value (ce
    // starts at +0, and a sum is never -0); one outside the area is never read.
    int pair_left(int column) const { return std::max(column, static_cast<int>(area_.left)) & ~1; }
    int pair_right(int column) const
    {
        return std::min(column, static_cast<int>(area_.left + area_.width) - 1) | 1;
    }
    // c(., dy), the entry at column 0 of the pixel changed.
    const double* weight_row(int dy) const
    {
        return &weights_[static_cast<std::size_t>((dy + reach_ + pad_rows) * stride_ + pad + reach_)];
    }

    int reach_;
    int stride_;  // of weights_
    const screen_rect& area_;
    std::vector<double> weights_;
    std::vector<double> ce_;
};

// One step of the search at a pixel: the best change found there.
enum class dbs_move {
    none,
    new_level,  // the pixel one level lighter or darker
    exchange,   // the pixel's level swapped with a neighbour's
};
struct dbs_change {
    dbs_move move = dbs_move::none;
    unsigned char level = 0;  // new_level: the pixel's new level
    std::size_t other = 0;    // exchange: the neighbour
};

struct dbs_state {
    dbs_state(const screen_rect& area, const level_lights& lights, const eye_correlation& c,
              const std::vector<level_bracket>& brackets, level_screen& level_map)
        : area(area), lights(lights), brackets(brackets), level_map(level_map), ce(c, area), c0(c(0, 0)),
          reach(c.radius + 1)
    {
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                exchange_c[dy + 1][dx + 1] = c0 - c(dx, dy);
            }
        }
        pending.fill(~std::uint64_t{0});
        for (std::size_t at = 0; at < level_map_size; ++at) {
            const unsigned span = 1u << (brackets[at].darker - brackets[at].lighter + 1);
            allowed[at] = static_cast<unsigned char>((span - 1) << brackets[at].lighter);
        }
    }

    const screen_rect& area;
    const level_lights& lights;
    const std::vector<level_bracket>& brackets;
    level_screen& level_map;
    seen_error ce;
    double c0;                  // c[0]
    double exchange_c[3][3];    // c[0] - c[n - m] for the neighbour n = m + (dx, dy), at [dy + 1][dx + 1]
    // What a pixel's best change reads is its own and its 8 neighbours' ce
    // and levels, so a change at m alters it for the pixels up to c's radius
    // + 1 from m. A pixel whose best change was none has none again until
    // then: pending marks the pixels to look at again, a bit each, and the
    // passes skip the rest, with the same result as looking at every pixel.
    int reach;
    // Each pixel's bracket as a set, bit k for level k.
    std::array<unsigned char, level_map_size> allowed;
    static constexpr std::size_t row_words = screen_width / 64;
    std::array<std::uint64_t, row_words * screen_height> pending;

    void clear_pending(std::size_t col, std::size_t row)
    {
        pending[row * row_words + col / 64] &= ~(std::uint64_t{1} << (col % 64));
    }
    // The pending pixel of the row at or after col, or screen_width for none.
    std::size_t next_pending(std::size_t col, std::size_t row) const
    {
        for (std::size_t word = col / 64; word < row_words; ++word) {
            std::uint64_t bits = pending[row * row_words + word];
            if (word == col / 64) {
                bits &= ~std::uint64_t{0} << (col % 64);
            }
            if (bits != 0) {
                return word * 64 + static_cast<std::size_t>(__builtin_ctzll(bits));
            }
        }
        return screen_width;
    }

    // Marks the pixels a change at (x, y) can alter, inside the area.
    void touch(int x, int y)
    {
        const int top = std::max(y - reach, static_cast<int>(area.top));
        const int bottom = std::min(y + reach, static_cast<int>(area.top + area.height) - 1);
        const int left = std::max(x - reach, static_cast<int>(area.left));
        const int right = std::min(x + reach, static_cast<int>(area.left + area.width) - 1);
        // Columns [left, right] as the bits of each word of a row.
        std::uint64_t masks[row_words];
        for (std::size_t word = 0; word < row_words; ++word) {
            const int first = std::max(left, static_cast<int>(word * 64));
            const int last = std::min(right, static_cast<int>(word * 64 + 63));
            masks[word] = first > last ? 0
                                       : (~std::uint64_t{0} >> (63 - (last - first))) << (first - word * 64);
        }
        for (int yy = top; yy <= bottom; ++yy) {
            std::uint64_t* row = &pending[static_cast<std::size_t>(yy) * row_words];
            for (std::size_t word = 0; word < row_words; ++word) {
                row[word] |= masks[word];
            }
        }
    }
};

// The 8 neighbours in the order an exchange is tried: row by row from the
// top, each from the left.
struct neighbour {
    int dx, dy;
};
constexpr int neighbour_count = 8;
constexpr neighbour neighbours[neighbour_count] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0},
                                                   {1, 0},   {-1, 1}, {0, 1},  {1, 1}};

// The change at (x, y) that lowers the cost most, by more than dbs_min_gain;
// inner when all 8 neighbours are inside the area.
template <bool inner>
dbs_change best_change(const dbs_state& s, int x, int y)
{
    const std::size_t m = static_cast<std::size_t>(y) * screen_width + static_cast<std::size_t>(x);
    const unsigned char level = s.level_map[m];
    const level_bracket bracket = s.brackets[m];
    dbs_change best;
    // Held to one level: no new level, and no other level to take.
    if (bracket.lighter == bracket.darker) {
        return best;
    }
    const double ce_m = s.ce[m];
    double best_gain = dbs_min_gain;
    // One level lighter or darker: the error grows by the light lost.
    for (int step : {-1, 1}) {
        const int k = level + step;
        if (k < bracket.lighter || k > bracket.darker) {
            continue;
        }
        const double a = s.lights[level] - s.lights[k];
        const double gain = -(2.0 * a * ce_m + a * a * s.c0);
        if (gain > best_gain) {
            best_gain = gain;
            best.move = dbs_move::new_level;
            best.level = static_cast<unsigned char>(k);
        }
    }
    // An exchange with a neighbour inside the area.
    const bool up = inner || y > static_cast<int>(s.area.top);
    const bool down = inner || y + 1 < static_cast<int>(s.area.top + s.area.height);
    const bool left = inner || x > static_cast<int>(s.area.left);
    const bool right = inner || x + 1 < static_cast<int>(s.area.left + s.area.width);
    const unsigned allowed_m = s.allowed[m];
    const double light = s.lights[level];
#pragma GCC unroll 8
    for (int k = 0; k < neighbour_count; ++k) {
        const neighbour& d = neighbours[k];
        if (!inner && ((d.dy < 0 && !up) || (d.dy > 0 && !down) || (d.dx < 0 && !left) || (d.dx > 0 && !right))) {
            continue;
        }
        const std::size_t n = m + static_cast<std::size_t>(d.dy * static_cast<int>(screen_width) + d.dx);
        const unsigned char other = s.level_map[n];
        // Each takes the other's level within its bracket.
        if (other == level || ((allowed_m >> other) & (s.allowed[n] >> level) & 1u) == 0) {
            continue;
        }
        const double a = light - s.lights[other];
        const double gain = -(2.0 * a * (ce_m - s.ce[n]) + 2.0 * a * a * s.exchange_c[d.dy + 1][d.dx + 1]);
        if (gain > best_gain) {
            best_gain = gain;
            best.move = dbs_move::exchange;
            best.other = n;
        }
    }
    return best;
}

// Makes the change at (x, y), one that is not none.
void apply_change(dbs_state& s, int x, int y, const dbs_change& change)
{
    const std::size_t m = static_cast<std::size_t>(y) * screen_width + static_cast<std::size_t>(x);
    const unsigned char level = s.level_map[m];
    s.touch(x, y);
    if (change.move == dbs_move::new_level) {
        s.ce.add(x, y, s.lights[level] - s.lights[change.level]);
        s.level_map[m] = change.level;
        return;
    }
    const int other_x = static_cast<int>(change.other % screen_width);
    const int other_y = static_cast<int>(change.other / screen_width);
    const unsigned char other = s.level_map[change.other];
    const double a = s.lights[level] - s.lights[other];
    s.ce.add_two(x, y, a, other_x, other_y, -a);
    s.touch(other_x, other_y);
    s.level_map[m] = other;
    s.level_map[change.other] = level;
}

// The search from Floyd-Steinberg's diffusion, brought into the brackets.
void direct_binary_search(const linear_screen& target, const screen_rect& area, const level_lights& lights,
                          const eye_correlation& c, const std::vector<level_bracket>& brackets,
                          level_screen& level_map)
{
    diffuse<floyd_steinberg>(target, area, lights, level_map);
    for (std::size_t row = area.top; row < area.top + area.height; ++row) {
        for (std::size_t col = area.left; col < area.left + area.width; ++col) {
            const std::size_t at = row * screen_width + col;
            level_map[at] = std::min(std::max(level_map[at], brackets[at].lighter), brackets[at].darker);
        }
    }
    dbs_state s(area, lights, c, brackets, level_map);
    s.ce.start(target, lights, level_map);
    for (int pass = 0; pass < dbs_max_passes; ++pass) {
        bool changed = false;
        const std::size_t area_right = area.left + area.width;
        for (std::size_t row = area.top; row < area.top + area.height; ++row) {
            // The pending pixels in turn, the row's bits read again after
            // each: a change marks pixels further on.
            for (std::size_t col = s.next_pending(area.left, row); col < area_right;
                 col = s.next_pending(col + 1, row)) {
                const int x = static_cast<int>(col);
                const int y = static_cast<int>(row);
                const bool inner = row > area.top && row + 1 < area.top + area.height && col > area.left &&
                                   col + 1 < area_right;
                const dbs_change change = inner ? best_change<true>(s, x, y) : best_change<false>(s, x, y);
                if (change.move == dbs_move::none) {
                    s.clear_pending(col, row);
                } else {
                    apply_change(s, x, y, change);
                    changed = true;
                }
            }
        }
        if (!changed) {
            break;
        }
    }
}

// Each pixel keeps to the two levels whose lights bracket its target, which
// keeps lone dark or light pixels out of smooth areas; the start is
// Floyd-Steinberg's result.
void direct_binary_search(const linear_screen& target, const screen_rect& area, const level_lights& lights,
                          const eye_correlation& c, bool keep_marks, level_screen& level_map)
{
    const std::vector<bool> marks = keep_marks ? marks_of(target, area, lights) : std::vector<bool>();
    direct_binary_search(target, area, lights, c, brackets_of(target, area, lights, keep_marks ? &marks : nullptr),
                         level_map);
}

eye_correlation seen_correlation(double viewing_distance_cm)
{
    eye_correlation c;
    c.add(viewing_filter(viewing_distance_cm), 1.0);
    c.add(sigma_one_blur(), blur_weight);
    return c;
}

// auto's cost: dbs's, with more of the sigma-1 blur's term (on top of
// blur_weight) and a term on each pixel's own squared error (its weight added
// to c[0]: the autocorrelation of a single pixel is 1 there and 0 elsewhere).
// The pixel's own error is what a lone pixel of the minority level costs,
// seen up close; the blur's term holds the far view, which that term alone
// would band. Line art takes more of both: crisp strokes and clean fills.
constexpr double auto_photo_own_weight = 1.0;
constexpr double auto_photo_blur_weight = 4.0;
constexpr double auto_line_own_weight = 3.0;
constexpr double auto_line_blur_weight = 8.0;
// The own error's weights are for this distance and grow in proportion to
// it: so made, the search for 20 or 45 cm is as good by FLIP at its distance
// as the one for 30 cm, and keeps the far view (with fixed weights the 45 cm
// one was 1.5% worse by FLIP, with weights growing as the square it bands).
constexpr double auto_own_distance_cm = 30.0;
// A picture whose flat fills cover at least 1 / drawing_fill_parts of the
// area is a drawing: its lines are drawn each in one level.
constexpr std::size_t drawing_fill_parts = 3;
// A picture whose fills cover at least 1 / chart_fill_parts of the area, and
// whose fills and lines together at least 1 / chart_parts, is a drawing too:
// a chart, its fills cut up by the rules of its grid.
constexpr std::size_t chart_fill_parts = 5;
constexpr std::size_t chart_parts = 2;
// On a drawing, any other pixel within this share of a step of a level is
// drawn in that level: a soft shadow or an antialiased edge without lone dots.
constexpr double auto_drawing_share = 0.25;
// On a drawing, a pixel within halo_distance pixels (across or along a
// diagonal) of a fill and darker than it is the fill's rim, drawn in one
// level without a pattern: a dark stroke or border in the level it lies
// within near_level_share of a step of, when that is dark_stroke_level or
// darker; else a soft shadow (a gradient or a texture) in its nearest level.
// Other edges keep the search, which holds their tone.
constexpr std::size_t halo_distance = 4;
constexpr int dark_stroke_level = 4;
// A rim pixel beside one outside the fills near a level from
// stroke_fringe_level down is the antialiased fringe of a dark stroke: drawn in its nearest level, so the
// stroke's edge stays straight.
constexpr int stroke_fringe_level = 5;

// auto: line art, text and drawings are mostly white; photos are not.
constexpr double white_share = 0.98;       // a pixel at least this share of white's light is white
constexpr double line_art_share = 0.5;     // at least this share of the area white is line art

// A faint line's pixel: darker, by mark_share of the step from level 0 to
// level 1, than the pixels on both sides of it in one of the four
// directions, across a line one or two pixels wide (an edge of a fill has its
// own light on one side, so it is no line; nor is the fringe of a dark
// stroke, whose other side is the stroke, darker than level 1).
std::vector<bool> thin_marks_of(const linear_screen& target, const screen_rect& area, const level_lights& lights)
{
    std::vector<bool> marks(level_map_size, false);
    const double step = (lights[0] - lights[1]) * mark_share;
    const double mark_light = lights[0] - step;
    auto light_at = [&](long col, long row, double outside) {
        if (col < static_cast<long>(area.left) || row < static_cast<long>(area.top) ||
            col >= static_cast<long>(area.left + area.width) || row >= static_cast<long>(area.top + area.height)) {
            return outside;
        }
        return target[static_cast<std::size_t>(row) * screen_width + static_cast<std::size_t>(col)];
    };
    constexpr int directions[4][2] = {{1, 0}, {0, 1}, {1, 1}, {1, -1}};
    for (std::size_t row = area.top; row < area.top + area.height; ++row) {
        for (std::size_t col = area.left; col < area.left + area.width; ++col) {
            const std::size_t at = row * screen_width + col;
            const double light = target[at];
            if (light >= mark_light) {
                continue;
            }
            const long x = static_cast<long>(col);
            const long y = static_cast<long>(row);
            for (const auto& d : directions) {
                const double before = light_at(x - d[0], y - d[1], light);
                const double after = light_at(x + d[0], y + d[1], light);
                const double after_two = light_at(x + 2 * d[0], y + 2 * d[1], light);
                const double before_two = light_at(x - 2 * d[0], y - 2 * d[1], light);
                const bool lighter_before = before - light > step;
                const bool lighter_after = after - light > step;
                // A line two pixels wide: its other pixel no darker than level 1.
                if ((lighter_before && (lighter_after || (after_two - light > step && after >= lights[1]))) ||
                    (lighter_after && before_two - light > step && before >= lights[1])) {
                    marks[at] = true;
                    break;
                }
            }
        }
    }
    return marks;
}

}  // namespace

content_kind content_of(const linear_screen& target, const screen_rect& area, const level_lights& lights)
{
    const double white = *std::max_element(lights.begin(), lights.end()) * white_share;
    std::size_t whites = 0;
    for (std::size_t row = area.top; row < area.top + area.height; ++row) {
        for (std::size_t col = area.left; col < area.left + area.width; ++col) {
            whites += target[row * screen_width + col] >= white ? 1 : 0;
        }
    }
    const double count = static_cast<double>(area.width * area.height);
    return count > 0 && static_cast<double>(whites) >= line_art_share * count ? content_kind::line_art
                                                                               : content_kind::photo;
}

const char* content_name(content_kind kind)
{
    return kind == content_kind::line_art ? "line art" : "photo";
}

namespace {

// A flat fill's pixel: its 8 neighbours inside the area all of its light,
// within flat_tolerance (far below one step of an 8-bit code).
constexpr double flat_tolerance = 1e-6;

bool flat_fill_at(const linear_screen& target, const screen_rect& area, std::size_t col, std::size_t row)
{
    const double light = target[row * screen_width + col];
    bool same = true;
    for (std::size_t r = std::max(row, area.top + 1) - 1; same && r <= std::min(row + 1, area.top + area.height - 1);
         ++r) {
        for (std::size_t k = std::max(col, area.left + 1) - 1;
             same && k <= std::min(col + 1, area.left + area.width - 1); ++k) {
            const double other = target[r * screen_width + k];
            same = other - light <= flat_tolerance && light - other <= flat_tolerance;
        }
    }
    return same;
}

// Each pixel's nearest fill within halo_distance, by rings of 8 neighbours
// out from the fills; region_map::no_fill where there is none.
std::vector<std::size_t> fill_halo(const region_map& regions, const screen_rect& area)
{
    std::vector<std::size_t> halo = regions.fill_of;
    std::vector<std::size_t> ring;
    for (std::size_t i = 0; i < level_map_size; ++i) {
        if (halo[i] != region_map::no_fill) {
            ring.push_back(i);
        }
    }
    std::vector<std::size_t> next;
    for (std::size_t d = 0; d < halo_distance && !ring.empty(); ++d) {
        next.clear();
        for (std::size_t i : ring) {
            const std::size_t x = i % screen_width;
            const std::size_t y = i / screen_width;
            for (std::size_t yy = std::max(y, area.top + 1) - 1; yy <= std::min(y + 1, area.top + area.height - 1);
                 ++yy) {
                for (std::size_t xx = std::max(x, area.left + 1) - 1;
                     xx <= std::min(x + 1, area.left + area.width - 1); ++xx) {
                    const std::size_t j = yy * screen_width + xx;
                    if (halo[j] == region_map::no_fill) {
                        halo[j] = halo[i];
                        next.push_back(j);
                    }
                }
            }
        }
        ring.swap(next);
    }
    return halo;
}

}  // namespace

std::string dither_auto(const linear_screen& target, const screen_rect& area, const level_lights& lights,
                        double viewing_distance_cm, level_screen& level_map)
{
    const content_kind kind = content_of(target, area, lights);
    const bool line_art = kind == content_kind::line_art;
    eye_correlation c = seen_correlation(viewing_distance_cm);
    c.add(sigma_one_blur(), line_art ? auto_line_blur_weight : auto_photo_blur_weight);
    c.cell(0, 0) += (line_art ? auto_line_own_weight : auto_photo_own_weight) * viewing_distance_cm /
                    auto_own_distance_cm;
    // A flat fill near a level is that level alone; one between two levels,
    // and any other pixel amid its own light, takes the ordered pattern's even
    // tint, which the search keeps. Lines are never drawn as level 0, and on
    // drawings are drawn in their nearest level, whole.
    // The search aims at a fill's level there, so that no neighbour makes up
    // for the fill's shift of tone.
    const region_map regions = map_regions(target, area);
    const auto aim = std::make_unique<linear_screen>(target);
    const std::vector<std::size_t> counts = region_counts(regions);
    const std::size_t fills = counts[static_cast<std::size_t>(region_kind::flat)];
    const std::size_t pixels = area.width * area.height;
    const bool drawing = line_art || fills * drawing_fill_parts >= pixels ||
                         (fills * chart_fill_parts >= pixels &&
                          (fills + counts[static_cast<std::size_t>(region_kind::line)]) * chart_parts >= pixels);
    const std::vector<std::size_t> halo = drawing ? fill_halo(regions, area) : std::vector<std::size_t>();
    // On line art, the pixels of faint lines are never level 0.
    const std::vector<bool> marks = line_art ? thin_marks_of(target, area, lights) : std::vector<bool>();
    std::vector<level_bracket> brackets = brackets_of(target, area, lights, line_art ? &marks : nullptr);
    const level_lightness levels = levels_lightness(lights);
    std::vector<int> fill_level(regions.fill_light.size());
    for (std::size_t f = 0; f < fill_level.size(); ++f) {
        fill_level[f] = near_level(regions.fill_light[f], lights);
    }
    // A photo's other pixels: the selective dither says how much of each to
    // leave to the pattern.
    std::vector<int> settled;
    if (!drawing) {
        settled.assign(level_map_size, -1);
        select_photo_dither(area, lights, regions, *aim, settled);
    }
    // A dark stroke's fringe: a pixel beside one, not in a fill, near a
    // level from stroke_fringe_level down.
    auto on_dark_stroke = [&](std::size_t col, std::size_t row) {
        for (std::size_t r = std::max(row, area.top + 1) - 1; r <= std::min(row + 1, area.top + area.height - 1); ++r) {
            for (std::size_t k = std::max(col, area.left + 1) - 1; k <= std::min(col + 1, area.left + area.width - 1);
                 ++k) {
                const std::size_t i = r * screen_width + k;
                if (regions.at(i) != region_kind::flat &&
                    near_level_of_lightness(regions.lightness[i], levels) >= stroke_fringe_level) {
                    return true;
                }
            }
        }
        return false;
    };
    const threshold_pattern bayer = bayer_pattern();
    for (std::size_t row = area.top; row < area.top + area.height; ++row) {
        for (std::size_t col = area.left; col < area.left + area.width; ++col) {
            const std::size_t at = row * screen_width + col;
            level_bracket& b = brackets[at];
            const region_kind kind = regions.at(at);
            if (kind == region_kind::flat && fill_level[regions.fill_of[at]] >= 0) {
                const unsigned char level = static_cast<unsigned char>(fill_level[regions.fill_of[at]]);
                b = {level, level};
                (*aim)[at] = lights[level];
                continue;
            }
            if (!drawing && settled[at] >= 0) {
                b = {static_cast<unsigned char>(settled[at]), static_cast<unsigned char>(settled[at])};
                continue;
            }
            if (drawing && kind != region_kind::flat && halo[at] != region_map::no_fill && !(line_art && marks[at]) &&
                target[at] < regions.fill_light[halo[at]]) {
                // A fill's rim, darker than the fill: a dark stroke or border
                // in the dark level it lies near; a soft shadow in its nearest.
                const bool soft = kind == region_kind::gradient || kind == region_kind::texture;
                const int near = near_level_of_lightness(regions.lightness[at], levels);
                const int level = near >= dark_stroke_level                ? near
                                  : soft || on_dark_stroke(col, row) ? nearest_level(target[at], lights)
                                                                     : -1;
                if (level >= 0) {
                    b = {static_cast<unsigned char>(level), static_cast<unsigned char>(level)};
                    continue;
                }
            }
            if (drawing && kind != region_kind::flat && kind != region_kind::line) {
                const int level =
                    near_level_of_lightness(lightness_of_light(target[at]), levels, auto_drawing_share);
                if (level >= 0) {
                    b = {static_cast<unsigned char>(level), static_cast<unsigned char>(level)};
                    continue;
                }
            }
            if (kind == region_kind::line) {
                // On a drawing, one level along the line: the nearest.
                if (drawing) {
                    const unsigned char level = nearest_level(target[at], lights);
                    b = {level, level};
                }
                b.lighter = std::max(b.lighter, static_cast<unsigned char>(1));
                b.darker = std::max(b.darker, b.lighter);
                continue;
            }
            if (kind != region_kind::flat && !flat_fill_at(target, area, col, row)) {
                continue;
            }
            const unsigned char tint = threshold_level(target[at], col, row, lights, bayer);
            if (tint >= b.lighter && tint <= b.darker) {
                b = {tint, tint};
                (*aim)[at] = target[at];
            }
        }
    }
    direct_binary_search(*aim, area, lights, c, brackets, level_map);
    return auto_note(kind, drawing, regions, area, lights);
}

std::string dither_direct_binary_search(const linear_screen& target, const screen_rect& area,
                                        const level_lights& lights, double viewing_distance_cm, level_screen& level_map)
{
    direct_binary_search(target, area, lights, seen_correlation(viewing_distance_cm), false, level_map);
    return {};
}

std::string dither_direct_binary_search_lines(const linear_screen& target, const screen_rect& area,
                                              const level_lights& lights, double viewing_distance_cm,
                                              level_screen& level_map)
{
    direct_binary_search(target, area, lights, seen_correlation(viewing_distance_cm), true, level_map);
    return {};
}

std::string dither_direct_binary_search_blur(const linear_screen& target, const screen_rect& area,
                                             const level_lights& lights, double, level_screen& level_map)
{
    static const eye_correlation c = [] {
        eye_correlation blur;
        blur.add(sigma_one_blur(), 1.0);
        return blur;
    }();
    direct_binary_search(target, area, lights, c, false, level_map);
    return {};
}

std::string dither_floyd_steinberg(const linear_screen& target, const screen_rect& area, const level_lights& lights,
                                   double, level_screen& level_map)
{
    diffuse<floyd_steinberg>(target, area, lights, level_map);
    return {};
}

std::string dither_atkinson(const linear_screen& target, const screen_rect& area, const level_lights& lights, double,
                            level_screen& level_map)
{
    diffuse<atkinson>(target, area, lights, level_map);
    return {};
}

std::string dither_ordered(const linear_screen& target, const screen_rect& area, const level_lights& lights, double,
                           level_screen& level_map)
{
    threshold(target, area, lights, bayer_pattern(), level_map);
    return {};
}

std::string dither_blue_noise(const linear_screen& target, const screen_rect& area, const level_lights& lights, double,
                              level_screen& level_map)
{
    threshold(target, area, lights, blue_noise_pattern(), level_map);
    return {};
}
