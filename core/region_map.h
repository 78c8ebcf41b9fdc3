// The parts of the screen's picture as the eye takes them apart: flat fills,
// gradients, textures, edges and thin lines, one kind per screen pixel, from
// the framed picture's light. The dithers that treat them apart read it.
#ifndef TONEMILL_REGION_MAP_H
#define TONEMILL_REGION_MAP_H

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "dither.h"
#include "light_screen.h"

enum class region_kind : unsigned char {
    outside,   // not in the picture's rectangle
    texture,   // detail whose own variation hides a pattern
    gradient,  // smooth change, which a pattern must carry without bands
    flat,      // a flat fill: one light over min_fill_pixels or more, with an inside
    edge,      // a step between two areas
    line,      // a line one or two pixels wide, darker than both sides
};

struct region_map {
    std::vector<region_kind> kinds;    // level_map_size, row by row
    std::vector<std::size_t> fill_of;  // each flat pixel's fill, an index into fill_light; no_fill elsewhere
    std::vector<double> fill_light;    // each fill's light
    std::vector<double> lightness;     // each pixel's L* inside the area, 0 outside; level_map_size
    static constexpr std::size_t no_fill = static_cast<std::size_t>(-1);

    region_kind at(std::size_t index) const { return kinds[index]; }
};

// A flat fill holds at least this many pixels, each within fill_tolerance of
// the light of the first, and one pixel at least whose 8 neighbours are all
// in it (so a column of a ramp across is none).
constexpr std::size_t min_fill_pixels = 24;
constexpr double fill_tolerance = 1e-6;
// A line's or edge's step, in L*.
constexpr double line_contrast = 4.0;
constexpr double edge_contrast = 8.0;
// A pixel whose neighbours all lie within this of it (L*) is smooth: part of
// a gradient; any other is texture.
constexpr double smooth_contrast = 2.0;

region_map map_regions(const linear_screen& target, const screen_rect& area);

// The level a light lies within near_share of the step (in L*) between the
// two levels around it, or -1 when it lies nearer the middle of the step.
constexpr double near_level_share = 0.45;
int near_level(double light, const level_lights& lights, double share = near_level_share);
// The same from the light's L* and the levels' L* (levels_lightness), for a
// caller that asks of many pixels.
using level_lightness = std::array<double, level_count>;
level_lightness levels_lightness(const level_lights& lights);
int near_level_of_lightness(double lightness, const level_lightness& levels, double share = near_level_share);

// The count of each kind inside the area, by region_kind's value.
std::vector<std::size_t> region_counts(const region_map& map);

// What auto saw, for its success line: "auto: line art", "auto: drawing" (a
// picture not mostly white that auto drew as a drawing, its fills and lines
// each in one level) or "auto: photo", then ", flat fills N%", the share of
// the area in flat fills it drew each in one level more than moved_lightness
// away from its own, and on line art ", lines N%", each when at least 1%;
// nothing for a photo or a drawing with neither. auto_note gives it from what auto found
// itself: the picture's kind, whether it drew it as a drawing, and its
// region map.
constexpr double moved_lightness = 0.5;
std::string auto_note(content_kind kind, bool drawing, const region_map& map, const screen_rect& area,
                      const level_lights& lights);

#endif
