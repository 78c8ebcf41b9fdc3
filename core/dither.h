// Dithering: the screen's target light onto the 8 levels' light.
#ifndef TONEMILL_FIT_DITHER_H
#define TONEMILL_FIT_DITHER_H

#include <string>

#include "fit_options.h"
#include "light_screen.h"

// The light each level shows, level 0 the lightest.
using level_lights = std::array<double, level_count>;

level_lights lights_of(const display_model& model);

// The dithers, each called through its row of the registry (methods.h),
// which picture_fitter::finish takes by fit_options::dither: each fills
// level_map inside area from target (linear light, already inside the range
// the levels show), leaving it as it is outside area, and gives what it saw
// in the picture and chose, in the words of the success line ("" for the
// fixed dithers; auto: its auto_note, region_map.h). The viewing distance
// is the screen's from the eye, in cm, for the dithers that model the eye
// there.
std::string dither_floyd_steinberg(const linear_screen& target, const screen_rect& area, const level_lights& lights,
                                   double viewing_distance_cm, level_screen& level_map);
std::string dither_atkinson(const linear_screen& target, const screen_rect& area, const level_lights& lights,
                            double viewing_distance_cm, level_screen& level_map);
std::string dither_ordered(const linear_screen& target, const screen_rect& area, const level_lights& lights,
                           double viewing_distance_cm, level_screen& level_map);
std::string dither_blue_noise(const linear_screen& target, const screen_rect& area, const level_lights& lights,
                              double viewing_distance_cm, level_screen& level_map);
std::string dither_nearest(const linear_screen& target, const screen_rect& area, const level_lights& lights,
                           double viewing_distance_cm, level_screen& level_map);
// Direct binary search on the error seen at the viewing distance (with a
// blurred-error term that holds the tone), and on the error after a blur of
// sigma 1 pixel alone.
std::string dither_direct_binary_search(const linear_screen& target, const screen_rect& area,
                                        const level_lights& lights, double viewing_distance_cm,
                                        level_screen& level_map);
// The first, with every pixel darker than level 0 by an eighth of the step to
// level 1 drawn at least level 1: thin light lines and text kept whole.
std::string dither_direct_binary_search_lines(const linear_screen& target, const screen_rect& area,
                                              const level_lights& lights, double viewing_distance_cm,
                                              level_screen& level_map);
std::string dither_direct_binary_search_blur(const linear_screen& target, const screen_rect& area,
                                             const level_lights& lights, double viewing_distance_cm,
                                             level_screen& level_map);

// The default: what the picture is (content_of: line art when at least half
// of the area is white, else a photo), then a direct binary search with a
// cost on each pixel's own error as well, which keeps lone pixels of the
// minority level out of areas near a level. Flat fills keep the ordered
// pattern's even tint; on line art the pixels of faint thin lines are never
// drawn as level 0; on photos the selective dither (selective_dither.h)
// thins the pattern over texture and edges. It looks at the picture once,
// for the levels and for what it gives.
enum class content_kind { photo, line_art };
content_kind content_of(const linear_screen& target, const screen_rect& area, const level_lights& lights);
const char* content_name(content_kind kind);
std::string dither_auto(const linear_screen& target, const screen_rect& area, const level_lights& lights,
                        double viewing_distance_cm, level_screen& level_map);

// The ordered and blue-noise threshold patterns: rank (0 to size^2 - 1) of
// each cell, row by row; thresholds are (rank + 1/2) / size^2.
struct threshold_pattern {
    std::size_t size;
    const unsigned short* ranks;
};
threshold_pattern bayer_pattern();
threshold_pattern blue_noise_pattern();

// The blue-noise pattern's ranks, blue_noise_size squared, made by
// void-and-cluster when the core is built (make_blue_noise.cpp writes them;
// a table of another size fails to compile against this).
constexpr std::size_t blue_noise_size = 64;
extern const unsigned short blue_noise_ranks[blue_noise_size * blue_noise_size];

#endif
