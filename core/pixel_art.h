// Pixel art: a small picture of few colours drawn on a grid of square
// blocks, each block one colour with hard edges. Such a picture is put on
// the screen scaled by a whole number, each screen pixel one block's colour,
// so its pixels stay pixels; resampling by any other scale would blur or
// drop rows and columns of its grid.
#ifndef TONEMILL_PIXEL_ART_H
#define TONEMILL_PIXEL_ART_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fit_options.h"
#include "light_screen.h"

// A picture held for the test (width * height * channels bytes, rows from
// the top, alpha not premultiplied when channels is 4), once turned,
// mirrored, negated and cropped as options say.
struct held_picture {
    const unsigned char* pixels = nullptr;
    std::size_t width = 0;
    std::size_t height = 0;
    std::size_t channels = 3;
};

// Pictures up to this many pixels are held to be looked at; larger ones are
// not pixel art.
constexpr std::size_t pixel_art_hold_pixels = std::size_t{512} * 512;
// The grid's cells each way, at least (a few big blocks are a drawing, not
// pixel art), and the colours it may have, at most.
constexpr std::size_t pixel_art_min_cells = 8;
constexpr std::size_t pixel_art_max_colors = 64;
// The share of neighbouring cells of different colours, at least: the hard
// edges are all over the grid, not a few outlines across big fills.
constexpr double pixel_art_min_edge_share = 0.08;
// A whole scale within this share of the framing's own is taken, cutting or
// leaving that much of the screen.
constexpr double pixel_art_scale_slack = 0.05;

// How the picture goes on the screen: its grid's cells (block pixels each
// way), the whole scale, the screen pixels it covers and the scaled
// picture's pixel at their top left.
struct pixel_art_layout {
    std::size_t block = 0;  // 0: not pixel art
    std::size_t cells_across = 0;
    std::size_t cells_down = 0;
    std::size_t scale = 0;
    screen_rect screen;
    std::size_t skip_left = 0;  // scaled pixels cut at the left and top
    std::size_t skip_top = 0;
};

// The colours of a picture's pixels counted as they come, so that one
// that can't be pixel art need not be held: its cells are each one colour and
// cover it, so a picture of more than pixel_art_max_colors colours is none.
// Only its first pixel_art_colour_look pixels are looked at (a photo shows
// its 65th colour within a few rows).
constexpr std::size_t pixel_art_colour_look = 4096;
class pixel_art_colours {
public:
    // count whole pixels of channels bytes; false once the pixels seen have
    // too many colours for pixel art.
    bool add(const unsigned char* pixels, std::size_t count, std::size_t channels);

private:
    std::vector<std::uint32_t> colours_;
    std::size_t looked_ = 0;
    bool too_many_ = false;
};

// The block of the picture's grid when it is pixel art, whatever the
// framing; 0 when it is not. A turn or a mirror changes nothing of it.
std::size_t pixel_art_grid(const held_picture& picture);

// The layout when the picture is pixel art that the framing can show at a
// whole scale (letterbox and fill; never stretch), else one of block 0.
pixel_art_layout find_pixel_art(const held_picture& picture, framing frame);

// The screen's light inside layout.screen: each pixel the light of its
// cell's colour over background (linear light, Rec. 709); outside, the
// light is left as it is.
void draw_pixel_art(const held_picture& picture, const pixel_art_layout& layout, double background,
                    linear_screen& light);

// "pixel art 16x16 at 4x", for auto's success line.
std::string pixel_art_note(const pixel_art_layout& layout);

#endif
