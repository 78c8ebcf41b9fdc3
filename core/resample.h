// Framing and resampling: a picture of any size to the 128x64 screen's light.
#ifndef TONEMILL_FIT_RESAMPLE_H
#define TONEMILL_FIT_RESAMPLE_H

#include "fit_core.h"
#include "light_screen.h"

// The part of the picture that is shown, in picture pixels (fractions
// allowed), and the screen pixels it lands on.
struct frame_layout {
    double source_left = 0;
    double source_top = 0;
    double source_width = 0;
    double source_height = 0;
    screen_rect screen;
};

// Letterbox: the picture's aspect rounded to whole screen pixels, centred
// (an odd leftover puts the extra bar column or row on the right or bottom).
// Fill: the screen's 2:1 cut from the middle of the picture. Stretch: all of
// the picture on all of the screen.
frame_layout frame_picture(std::size_t width, std::size_t height, framing frame);

// light: white everywhere, and in layout.screen the picture's linear light,
// each screen pixel the exact area average of the picture pixels under it
// (alpha composited over white in linear light, luminance by Rec. 709).
void resample_to_screen(const srgb_picture& picture, const frame_layout& layout, linear_screen& light);

#endif
