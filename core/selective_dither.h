// A selective dither for photos and paintings: how much of each pixel's step
// between two levels the search is asked to draw as a pattern, by what the
// region map and the pixel's surroundings say of it.
//
// In a smooth gradient (skin, sky) a pixel within gradient_share of a step
// from a level is drawn in that level, and the rest is dithered fully with
// the tone held: a shift of tone there would show as a band. In texture and
// at edges the picture's own variation hides a small shift of tone (the
// shifts of neighbours lie either way and blur out), so the pattern is
// thinned there: a pixel within a dead zone of a level is that level and the
// rest of the step is spread over the whole, the middle kept the middle. The
// dead zone grows with the pixel's activity up to texture_dead_zone.
#ifndef TONEMILL_SELECTIVE_DITHER_H
#define TONEMILL_SELECTIVE_DITHER_H

#include <vector>

#include "dither.h"
#include "light_screen.h"
#include "region_map.h"

// A pixel's activity: the mean, over the square within activity_radius of it
// (inside the area), of each pixel's L* steps to its right and lower
// neighbours, in shares of the L* step between the two levels around the
// pixel. The dead zone is texture_dead_zone * activity / full_activity, and
// texture_dead_zone from full_activity on.
constexpr int activity_radius = 2;
constexpr double gradient_share = 0.15;
constexpr double texture_dead_zone = 0.15;
constexpr double full_activity = 0.5;

// For each pixel of a photo's gradients, textures and edges (the map's flat
// fills and lines are left to the caller), from the map of the picture's
// light (its kinds and lightness): aim, the light the search is to draw
// there, and settled, the level it must be, or -1 where the search chooses. Both are written inside the area only, and only where they change.
void select_photo_dither(const screen_rect& area, const level_lights& lights, const region_map& regions,
                         linear_screen& aim, std::vector<int>& settled);

#endif
