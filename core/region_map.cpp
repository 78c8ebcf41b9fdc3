// The region map (region_map.h).
#include "region_map.h"

#include <algorithm>
#include <cmath>

#include "srgb.h"

namespace {

// Sorts the pixels of a framed picture into flat fills, lines, edges, gradients and textures, and
// words what was found for the user. Mapping goes in a fixed order: lightness for the whole area,
// then the fills by flooding, then a kind for each pixel no fill took, from its neighbours'
// lightness. The fills are matched on linear light, while the other kinds and the nearness to a
// level are judged in L*. The map is indexed by the whole screen, row by row, so pixels outside
// the picture's area keep their place in it. The note is built later from the finished map and the
// levels' lights.
bool same_light(double a, double b)
{
    return a - b <= fill_tolerance && b - a <= fill_tolerance;
}

// The flat fills, by flooding 4-connected pixels of the first pixel's light.
void find_fills(const linear_screen& target, const screen_rect& area, region_map& map)
{
    // Marks pixels already put in a region, kept or not, so none is flooded twice.
    std::vector<unsigned char> seen(level_map_size, 0);
    std::vector<std::size_t> todo;
    std::vector<std::size_t> members;
    const std::size_t right = area.left + area.width;
    const std::size_t bottom = area.top + area.height;
    for (std::size_t row = area.top; row < bottom; ++row) {
        for (std::size_t col = area.left; col < right; ++col) {
            const std::size_t start = row * screen_width + col;
            if (seen[start]) {
                continue;
            }
            const double light = target[start];
            // No neighbour of its light: a region of one pixel, no fill.
            static_assert(min_fill_pixels > 1, "a lone pixel is no fill");
            // A shortcut past the flood, right only while a single pixel can't be a fill, which
            // the assertion holds to. The area's borders are asked before the light is read, so
            // nothing outside the area is compared.
            if ((col == area.left || !same_light(target[start - 1], light)) &&
                (col + 1 == right || !same_light(target[start + 1], light)) &&
                (row == area.top || !same_light(target[start - screen_width], light)) &&
                (row + 1 == bottom || !same_light(target[start + screen_width], light))) {
                seen[start] = 1;
                continue;
            }
            members.clear();
            todo.assign(1, start);
            seen[start] = 1;
            bool inside = false;
            while (!todo.empty()) {
                const std::size_t i = todo.back();
                todo.pop_back();
                members.push_back(i);
                const std::size_t x = i % screen_width;
                const std::size_t y = i / screen_width;
                // Once the fill has an inside, no other pixel need be asked.
                bool all_eight = !inside && x > area.left && x + 1 < right && y > area.top && y + 1 < bottom;
                for (std::size_t yy = y - (all_eight ? 1 : 0); all_eight && yy <= y + 1; ++yy) {
                    for (std::size_t xx = x - 1; all_eight && xx <= x + 1; ++xx) {
                        all_eight = same_light(target[yy * screen_width + xx], light);
                    }
                }
                inside = inside || all_eight;
                // A neighbour beyond the area is replaced by the pixel itself, which is already
                // seen and so is passed over.
                const std::size_t next[4] = {x > area.left ? i - 1 : i, x + 1 < right ? i + 1 : i,
                                             y > area.top ? i - screen_width : i, y + 1 < bottom ? i + screen_width : i};
                for (std::size_t j : next) {
                    // The comparison is with the first pixel's light, not the last one's, so a
                    // slow ramp can't creep into one fill step by step.
                    if (!seen[j] && same_light(target[j], light)) {
                        // Marked when queued, not when taken out, or a pixel with two neighbours
                        // in the fill could be queued and counted twice.
                        seen[j] = 1;
                        todo.push_back(j);
                    }
                }
            }
            // A strip of 2x12 has the 24 pixels but no inside, so it is refused; a block of 3x8
            // passes. Refused pixels stay seen and are given another kind later.
            if (members.size() >= min_fill_pixels && inside) {
                for (std::size_t i : members) {
                    map.kinds[i] = region_kind::flat;
                    map.fill_of[i] = map.fill_light.size();
                }
                // Added after its pixels are marked, since they took the size before it as their
                // index.
                map.fill_light.push_back(light);
            }
        }
    }
}

// A pixel's kind other than flat, from its L* and its neighbours' (l_near(dx, dy)).
template <typename near_lightness>
region_kind kind_of_pixel(double here, near_lightness l_near)
{
    // Four ways are enough, as each is looked along both forwards and backwards.
    constexpr long directions[4][2] = {{1, 0}, {0, 1}, {1, 1}, {1, -1}};
    // A line: lighter pixels on both sides across one or two pixels.
    for (const auto& d : directions) {
        const double before = l_near(-d[0], -d[1]);
        const double after = l_near(d[0], d[1]);
        const bool lighter_before = before - here > line_contrast;
        const bool lighter_after = after - here > line_contrast;
        if (!lighter_before && !lighter_after) {
            continue;  // no lighter side: no line across this way
        }
        const double before_two = l_near(-2 * d[0], -2 * d[1]);
        const double after_two = l_near(2 * d[0], 2 * d[1]);
        // Two pixels wide: the other pixel darker than the side beyond it too.
        const bool pair_after = after_two - here > line_contrast && after_two - after > line_contrast;
        const bool pair_before = before_two - here > line_contrast && before_two - before > line_contrast;
        if ((lighter_before && (lighter_after || pair_after)) || (lighter_after && pair_before)) {
            return region_kind::line;
        }
    }
    double step = 0;
    for (long dy = -1; dy <= 1; ++dy) {
        for (long dx = -1; dx <= 1; ++dx) {
            step = std::max(step, std::abs(l_near(dx, dy) - here));
        }
    }
    // Reached once no line was found, since a line's pixels would pass as edges too. A largest
    // step of 8 or more is an edge, 2 or less a gradient, and what lies between is texture. The
    // step has no sign, so both sides of an edge count.
    return step >= edge_contrast ? region_kind::edge : step <= smooth_contrast ? region_kind::gradient
                                                                              : region_kind::texture;
}

}  // namespace

region_map map_regions(const linear_screen& target, const screen_rect& area)
{
    region_map map;
    map.kinds.assign(level_map_size, region_kind::outside);
    map.fill_of.assign(level_map_size, region_map::no_fill);
    const std::size_t right = area.left + area.width;
    const std::size_t bottom = area.top + area.height;
    map.lightness.assign(level_map_size, 0.0);
    std::vector<double>& l = map.lightness;
    for (std::size_t row = area.top; row < bottom; ++row) {
        for (std::size_t col = area.left; col < right; ++col) {
            l[row * screen_width + col] = lightness_of_light(target[row * screen_width + col]);
            // A placeholder that tells the area from outside; pixels not in a fill are given their
            // own kind below.
            map.kinds[row * screen_width + col] = region_kind::texture;
        }
    }
    // The fills must be known before the loop below, which leaves flat pixels alone.
    find_fills(target, area, map);
    // L* at (x, y), or fallback outside the area.
    auto l_at = [&](long x, long y, double fallback) {
        if (x < static_cast<long>(area.left) || y < static_cast<long>(area.top) || x >= static_cast<long>(right) ||
            y >= static_cast<long>(bottom)) {
            // The caller passes the pixel's own L*, so the area's border shows no contrast and
            // makes no line or edge by itself.
            return fallback;
        }
        return l[static_cast<std::size_t>(y) * screen_width + static_cast<std::size_t>(x)];
    };
    for (std::size_t row = area.top; row < bottom; ++row) {
        // Two pixels or more from every edge of the area, the neighbours are read without asking.
        const bool inner_row = row >= area.top + 2 && row + 2 < bottom;
        for (std::size_t col = area.left; col < right; ++col) {
            const std::size_t at = row * screen_width + col;
            if (map.kinds[at] == region_kind::flat) {
                continue;
            }
            const double here = l[at];
            if (inner_row && col >= area.left + 2 && col + 2 < right) {
                const double* p = &l[at];
                map.kinds[at] = kind_of_pixel(here, [p](long dx, long dy) {
                    // The width is made signed first, so that a negative dy steps back instead of
                    // wrapping.
                    return p[dy * static_cast<long>(screen_width) + dx];
                });
            } else {
                const long x = static_cast<long>(col);
                const long y = static_cast<long>(row);
                map.kinds[at] =
                    kind_of_pixel(here, [&](long dx, long dy) { return l_at(x + dx, y + dy, here); });
            }
        }
    }
    return map;
}

level_lightness levels_lightness(const level_lights& lights)
{
    level_lightness levels{};
    for (std::size_t k = 0; k < level_count; ++k) {
        levels[k] = lightness_of_light(lights[k]);
    }
    return levels;
}

// The levels must run from lightest to darkest, as each is taken as the upper end of the step to
// the next.
int near_level_of_lightness(double l, const level_lightness& levels, double share)
{
    for (std::size_t k = 0; k + 1 < level_count; ++k) {
        const double upper = levels[k];
        const double lower = levels[k + 1];
        if (l <= upper && l >= lower) {
            if (!(upper > lower)) {
                // Two equal levels would divide zero by zero below; the first of them is taken.
                return static_cast<int>(k);
            }
            const double t = (l - lower) / (upper - lower);
            // t is 1 at the lighter level and 0 at the darker. Between levels of 100 and 60 with a
            // share of 0.45, L* 90 (t 0.75) gives the lighter, 76 (0.4) the darker and 80 (0.5)
            // gives -1.
            return t >= 1 - share ? static_cast<int>(k) : t <= share ? static_cast<int>(k + 1) : -1;
        }
    }
    // Outside the levels' range: the nearer end.
    return l > levels[0] ? 0 : static_cast<int>(level_count - 1);
}

// Works out the L* of all the levels on each call.
int near_level(double light, const level_lights& lights, double share)
{
    return near_level_of_lightness(lightness_of_light(light), levels_lightness(lights), share);
}

std::vector<std::size_t> region_counts(const region_map& map)
{
    // Sized by line being the last kind; one added after it would need this changed, or its count
    // would fall outside the vector. Pixels outside the area are counted too, under their own
    // kind.
    std::vector<std::size_t> counts(static_cast<std::size_t>(region_kind::line) + 1, 0);
    for (region_kind kind : map.kinds) {
        ++counts[static_cast<std::size_t>(kind)];
    }
    return counts;
}

std::string auto_note(content_kind kind, bool drawing, const region_map& map, const screen_rect& area,
                      const level_lights& lights)
{
    // The fills moved to a level: those near one, and not already at it.
    const level_lightness levels = levels_lightness(lights);
    std::vector<bool> fill_moved(map.fill_light.size());
    for (std::size_t f = 0; f < fill_moved.size(); ++f) {
        const double lightness = lightness_of_light(map.fill_light[f]);
        const int level = near_level_of_lightness(lightness, levels);
        // The level is tested first, since -1 can't be an index.
        fill_moved[f] = level >= 0 && std::abs(lightness - levels[static_cast<std::size_t>(level)]) > moved_lightness;
    }
    std::size_t moved = 0;
    std::size_t lines = 0;
    for (std::size_t i = 0; i < level_map_size; ++i) {
        // The kind is asked before fill_of is used, because other pixels hold no_fill there.
        moved += map.kinds[i] == region_kind::flat && fill_moved[map.fill_of[i]] ? 1 : 0;
        lines += map.kinds[i] == region_kind::line ? 1 : 0;
    }
    const std::size_t pixels = area.width * area.height;
    // Rounded to the nearest percent: of 8192 pixels, 41 already make 1% and 40 make 0. An empty
    // area gives 0 instead of dividing by zero.
    auto percent = [&](std::size_t count) { return pixels > 0 ? (count * 100 + pixels / 2) / pixels : 0; };
    std::string parts;
    if (percent(moved) >= 1) {
        parts += ", flat fills " + std::to_string(percent(moved)) + "%";
    }
    if (kind == content_kind::line_art && percent(lines) >= 1) {
        parts += ", lines " + std::to_string(percent(lines)) + "%";
    }
    // Line art is named even with no parts to report, while a photo or a drawing without any gives
    // an empty note.
    if (kind == content_kind::line_art) {
        return "auto: line art" + parts;
    }
    if (parts.empty()) {
        return "";
    }
    return (drawing ? "auto: drawing" : "auto: photo") + parts;
}
