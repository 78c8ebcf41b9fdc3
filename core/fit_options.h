// The choices of the conversion core (fit_core.h): how the picture is
// framed, cropped, turned, toned and dithered, with their ranges and
// defaults. The core's parts below fit_core.h (the resamplers, the dithers,
// the registry) need these alone. Standard library only.
#ifndef TONEMILL_FIT_OPTIONS_H
#define TONEMILL_FIT_OPTIONS_H

#include <cstddef>
#include <cstdint>

#include "display_model.h"

// The largest picture that is converted, in pixels (width times height).
// Decoders refuse anything larger before decoding it.
constexpr std::uint64_t max_picture_pixels = 100'000'000;
// The longest side a picture can have: max_picture_pixels by 1.
constexpr std::uint64_t max_picture_side = max_picture_pixels;

// How the picture is put on the 128x64 screen. Each value has one row in the
// registry (methods.h), which gives its names; the values count from 0.
enum class framing {
    letterbox,  // the whole picture, centred, on the background; never cut or stretched
    fill,       // the screen filled, the picture cropped about its centre
    stretch,    // the picture stretched to 128x64
};
constexpr std::size_t framing_count = 3;

// The dithers, likewise one row each in the registry.
enum class dither_method {
    automatic,    // chosen by the picture's content: the default
    floyd_steinberg,
    atkinson,
    ordered,      // a fixed threshold pattern
    blue_noise,   // a fixed blue-noise threshold pattern
    none,         // nearest level
    dbs,          // direct binary search on the error seen at the viewing distance
    dbs_blur,     // direct binary search on the error after a blur of 1 pixel
    dbs_lines,    // dbs, with every pixel darker than white drawn: for line art and text
};
constexpr std::size_t dither_method_count = 9;

constexpr framing default_framing = framing::letterbox;
constexpr dither_method default_dither = dither_method::automatic;

// The values a tone option takes, its default, and the step of the page's
// slider. Every front end accepts exactly low to high.
struct tone_range {
    double low;
    double high;
    double initial;
    double step;

    // False for NaN.
    constexpr bool holds(double value) const { return value >= low && value <= high; }
};
constexpr tone_range brightness_range{-100.0, 100.0, 0.0, 1.0};
constexpr tone_range contrast_range{0.0, 10.0, 1.0, 0.05};
// The screen's distance from the eye, in cm, that the default dither is made
// for (a calculator is held at 25 to 40 cm).
constexpr tone_range viewing_distance_range{15.0, 100.0, 30.0, 1.0};

// A colour as 8-bit sRGB.
struct srgb_color {
    unsigned char red = 255;
    unsigned char green = 255;
    unsigned char blue = 255;
};

// The part of the picture that fills the screen, in the picture's pixels
// (after its EXIF turn and the turn and mirror of fit_options): columns [left, left + width), rows [top, top +
// height). The framing then puts that part on the screen as if it were the
// whole picture. All four 0, the default, is the whole picture.
struct crop_rect {
    std::size_t left = 0;
    std::size_t top = 0;
    std::size_t width = 0;
    std::size_t height = 0;

    bool whole() const { return left == 0 && top == 0 && width == 0 && height == 0; }
};

// The turns a picture may be given before it is framed, clockwise, by their
// degrees: quarter_turn_names[k] is k quarter turns.
constexpr std::size_t quarter_turn_count = 4;
constexpr const char* quarter_turn_names[quarter_turn_count] = {"0", "90", "180", "270"};

struct fit_options {
    // The picture's sRGB values negated (255 - v, alpha kept) before anything else.
    bool invert = false;
    // Turned clockwise by quarter_turns * 90 degrees (after its EXIF turn),
    // then mirrored left to right when mirror, before it is framed and
    // cropped: the crop counts in the turned picture.
    std::size_t quarter_turns = 0;
    bool mirror = false;
    framing frame = default_framing;
    crop_rect crop;
    dither_method dither = default_dither;
    // Tone, applied to lightness (CIE L*, 0 to 100) before dithering:
    // L* * contrast about 50, then + brightness. 0 and 1 change nothing.
    double brightness = brightness_range.initial;
    double contrast = contrast_range.initial;
    // Stretch the picture's own darkest and lightest to black and white first.
    bool stretch_contrast = false;
    display_model display = even_display;
    // Black and white taken to the light of the model's darkest and lightest
    // grays (a scale in linear light, as black-point compensation does), so
    // a model whose grays don't reach 0 and 255 keeps the picture's shadows
    // and highlights; false holds what lies outside at the end levels. A
    // model from 0 to 255 is the same either way.
    bool fit_to_display = true;
    // What shows through transparent pixels, and fills the bars beside a
    // letterboxed picture; composited in linear light.
    srgb_color background;
    // Seen from this far, in cm (viewing_distance_range).
    double viewing_distance_cm = viewing_distance_range.initial;
};

#endif
