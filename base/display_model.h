// The display model: the gray that the calculator's screen shows for each of
// the 8 levels, level 0 the lightest and level 7 the darkest, kept as an
// sRGB-coded 8-bit value. tonemill-fit dithers onto the light of these grays,
// tonemill-preview draws them, and the page does both.
#ifndef TONEMILL_DISPLAY_MODEL_H
#define TONEMILL_DISPLAY_MODEL_H

#include <array>
#include <cstddef>
#include <string>

#include "screen.h"

struct display_model {
    // grays[k]: the sRGB-coded gray (0 to 255) that level k shows.
    std::array<unsigned char, level_count> grays;
};

// "even": sRGB codes in even steps from white to black, rounded to the nearest.
constexpr display_model even_display{{255, 219, 182, 146, 109, 73, 36, 0}};

// "linear": the sRGB code nearest to the light 1 - k/7, what time-averaged
// 4:2:1 plane flicker gives on a screen whose light follows its drive.
display_model linear_display();

// Reads a model as written on a command line: "even", "linear", or eight grays
// "G0,G1,G2,G3,G4,G5,G6,G7" (0 to 255 each, level 0 first). On a bad text
// returns false and sets error to one line saying why.
bool parse_display_model(const std::string& text, display_model& model, std::string& error);

// The linear light (0 to 1) that level k shows under the model.
double level_light(const display_model& model, std::size_t level);

#endif
