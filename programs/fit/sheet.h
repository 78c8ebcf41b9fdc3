// The sheet of dithers (tonemill-fit --sheet): a sharp thumbnail of the
// whole picture, the framed source and each dither's screen, every one enlarged sheet_scale times, in rows of
// sheet_columns from the top left, each with its label above it in a 5x7
// font. The layout alone: levels and grays in, grays out; no file and no
// format.
//
//   margin | panel | margin | panel | ... | margin       (across)
//   margin | label, label_gap, screen | margin | ...     (down)
//
// A panel is the screen's 128 x sheet_scale by 64 x sheet_scale pixels with
// its label's strip above and its 1x and blurred views below; labels are
// drawn in sheet_ink on sheet_paper, as is everything between the screens.
#ifndef TONEMILL_SHEET_H
#define TONEMILL_SHEET_H

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "display_model.h"
#include "screen.h"

constexpr std::size_t sheet_scale = 4;
constexpr std::size_t sheet_columns = 3;
constexpr std::size_t sheet_margin = 16;
constexpr unsigned char sheet_paper = 48;
constexpr unsigned char sheet_ink = 255;

// The font: each glyph glyph_width x glyph_height, drawn glyph_scale times,
// a column of paper between glyphs; a label too long for its panel so is
// drawn once over (at the bottom of label_height), and cut only if it is too
// long even then.
constexpr std::size_t glyph_width = 5;
constexpr std::size_t glyph_height = 7;
constexpr std::size_t glyph_scale = 2;
constexpr std::size_t glyph_advance = (glyph_width + 1) * glyph_scale;
constexpr std::size_t label_height = glyph_height * glyph_scale;
constexpr std::size_t label_gap = 6;

constexpr std::size_t sheet_screen_width = screen_width * sheet_scale;
constexpr std::size_t sheet_screen_height = screen_height * sheet_scale;
// Below each 4x screen, after label_gap, the screen at 1x and beside it, after
// label_gap, the same blurred as seen from about 30 cm (sheet_blur, a
// Gaussian of sigma 1 pixel in linear light): 4x shows every pattern, 1x
// and the blur show the bands and the tone.
constexpr std::size_t sheet_panel_height =
    label_height + label_gap + sheet_screen_height + label_gap + screen_height;
constexpr double sheet_blur[] = {0.004432, 0.053991, 0.241971, 0.398943, 0.241971, 0.053991, 0.004432};

// The label of the framed source's panel, and of the thumbnail's: the whole
// picture as turned, at most sheet_screen_width x sheet_screen_height, centred
// in that box, with nothing below it.
constexpr char sheet_source_label[] = "source";
constexpr char sheet_picture_label[] = "picture";

// One screen of the sheet: its label and its levels.
struct sheet_screen {
    std::string label;
    level_screen levels;
};

// A picture of grays, row by row from the top.
struct gray_image {
    std::size_t width = 0;
    std::size_t height = 0;
    std::vector<unsigned char> grays;
};

// Whether the font draws every character of text: a to z (capitals drawn as
// small letters), 0 to 9, '-', ':', ',', '%' and the space. Any other is
// drawn as a box.
bool sheet_font_draws(const std::string& text);

// The sheet: first the thumbnail when given, then the framed source (its
// 8192 grays, row * 128 + column), then each screen in turn, its levels in
// their grays under the model. A label longer than its screen is cut at the
// screen's width.
gray_image make_sheet(const std::array<unsigned char, level_map_size>& source_grays,
                      const std::vector<sheet_screen>& screens, const display_model& model,
                      const gray_image* thumbnail = nullptr);

#endif
