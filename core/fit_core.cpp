// The conversion core (fit_core.h): frame and resample, tone, dither.
#include "fit_core.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "dither.h"
#include "resample.h"
#include "resample_sums.h"
#include "resample_turned.h"
#include "light_screen.h"
#include "methods.h"
#include "pixel_art.h"
#include "region_map.h"
#include "srgb.h"

namespace {

// Tone in lightness, inside the picture's area only (the bars stay white):
// the picture's own range stretched to 0..100 when asked, then contrast about
// L* 50 and brightness added.
void apply_tone(linear_screen& light, const screen_rect& area, const fit_options& options)
{
    const bool stretch = options.stretch_contrast;
    // The test is exact so that an untouched picture keeps its light bit for bit; a trip to
    // lightness and back would add rounding to each pixel.
    if (!stretch && options.brightness == 0.0 && options.contrast == 1.0) {
        return;
    }
    // The two ends start crossed over, so the first pixel sets both. If the area holds no pixel
    // they stay crossed and can_stretch below is false.
    double darkest = 100.0;
    double lightest = 0.0;
    for (std::size_t row = area.top; row < area.top + area.height; ++row) {
        for (std::size_t col = area.left; col < area.left + area.width; ++col) {
            const double lightness = lightness_of_light(light[row * screen_width + col]);
            darkest = std::min(darkest, lightness);
            lightest = std::max(lightest, lightness);
        }
    }
    // An area of a single tone has no range to stretch, and without this test the division below
    // would be by zero.
    const bool can_stretch = stretch && lightest > darkest;
    for (std::size_t row = area.top; row < area.top + area.height; ++row) {
        for (std::size_t col = area.left; col < area.left + area.width; ++col) {
            double& value = light[row * screen_width + col];
            double lightness = lightness_of_light(value);
            if (can_stretch) {
                // With a picture running from 20 to 60, a lightness of 30 becomes (30 - 20) * 100
                // / 40 = 25.
                lightness = (lightness - darkest) * 100.0 / (lightest - darkest);
            }
            // This runs on the stretched value, so the pivot of 50 is the middle of the new range.
            // With contrast 1.2 and brightness 5, a lightness of 70 becomes 20 * 1.2 + 50 + 5 =
            // 79. Nothing is clamped here; finish holds the light inside the levels' range
            // afterwards.
            lightness = (lightness - 50.0) * options.contrast + 50.0 + options.brightness;
            value = light_of_lightness(lightness);
        }
    }
}

bool is_white(const srgb_color& color)
{
    return color.red == 255 && color.green == 255 && color.blue == 255;
}

// Looks through the whole picture for fit_advice and stops at the first pixel that is not opaque.
// It expects a picture that passed usable_picture, so the pixels are there and the product of the
// sizes cannot overflow.
bool has_transparency(const srgb_picture& picture)
{
    if (picture.channels != 4) {
        return false;
    }
    const std::size_t count = picture.width * picture.height;
    for (std::size_t i = 0; i < count; ++i) {
        if (picture.pixels[i * 4 + 3] != 255) {
            return true;
        }
    }
    return false;
}

// Value of one hex digit in either case, or -1 for any other character, which parse_color tests
// for by sign.
int hex_digit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

bool usable_picture(const srgb_picture& picture)
{
    // The pixel count is checked by dividing, as width * height could overflow before it was
    // compared. The test for a zero width has to come before the division.
    return picture.pixels != nullptr && picture.width > 0 && picture.height > 0 &&
           (picture.channels == 3 || picture.channels == 4) && picture.width <= max_picture_pixels &&
           picture.height <= max_picture_pixels / picture.width;
}

// What picture_fitter::note finds in levels, given whether the picture had
// transparent pixels and where it lies on the screen.
fit_note note_of(const level_screen& level_map, const fit_options& options, bool transparent, const screen_rect& area)
{
    // This looks at the whole screen, bars included, so a flat picture between bars of another
    // level does not count. The darkness test further down looks at the picture's area alone.
    if (std::all_of(level_map.begin(), level_map.end(), [&](unsigned char level) { return level == level_map[0]; })) {
        fit_note note{"every pixel is level " + std::to_string(level_map[0]), advice_remedy::none};
        if (transparent) {
            // The advice is a background that contrasts: black when it is white now, and white for
            // any other colour.
            const bool on_white = is_white(options.background);
            note.finding += on_white ? ": the picture may be white on transparent"
                                     : ": the picture may be drawn in the background's colour";
            note.remedy = on_white ? advice_remedy::background_black : advice_remedy::background_white;
        }
        return note;
    }
    const bool toned = options.stretch_contrast || options.brightness != brightness_range.initial ||
                       options.contrast != contrast_range.initial;
    // The hint to stretch is given only while the tone settings are at their initial values;
    // someone who has already adjusted the tone gets no note.
    if (toned) {
        return {};
    }
    // Higher levels are darker, so the lightest pixel is the minimum. Both start at the opposite
    // end, and if the area holds no pixel they stay there and the test below fails.
    unsigned char lightest = level_count - 1;
    unsigned char darkest = 0;
    for (std::size_t row = area.top; row < area.top + area.height; ++row) {
        for (std::size_t col = area.left; col < area.left + area.width; ++col) {
            lightest = std::min(lightest, level_map[row * screen_width + col]);
            darkest = std::max(darkest, level_map[row * screen_width + col]);
        }
    }
    // A picture of one level has nothing to stretch.
    if (lightest >= dark_picture_level && darkest > lightest) {
        return {"the picture is dark, nothing lighter than level " + std::to_string(lightest),
                advice_remedy::stretch_contrast};
    }
    return {};
}

}  // namespace

// Accepts exactly white, black or # with six hex digits; the two names must be in lower case. The
// colour is written only on success, so on false the caller still has its old value.
bool parse_color(const std::string& text, srgb_color& color)
{
    if (text == "white") {
        color = srgb_color{255, 255, 255};
        return true;
    }
    if (text == "black") {
        color = srgb_color{0, 0, 0};
        return true;
    }
    constexpr std::size_t hex_color_size = 7;  // #RRGGBB
    if (text.size() != hex_color_size || text[0] != '#') {
        return false;
    }
    int channel[3];
    for (int k = 0; k < 3; ++k) {
        // Digit pairs start after the #, so k = 1 reads characters 3 and 4. A pair 1A gives 1 * 16
        // + 10 = 26.
        const int high = hex_digit(text[1 + 2 * k]);
        const int low = hex_digit(text[2 + 2 * k]);
        if (high < 0 || low < 0) {
            return false;
        }
        channel[k] = high * 16 + low;
    }
    color = srgb_color{static_cast<unsigned char>(channel[0]), static_cast<unsigned char>(channel[1]),
                       static_cast<unsigned char>(channel[2])};
    return true;
}

// Returns an empty string when the crop can be used, else a phrase without a subject, for the
// caller to put the crop's name in front of. The picture_fitter constructor uses it as a plain yes
// or no.
std::string crop_fault(const crop_rect& crop, std::size_t width, std::size_t height)
{
    if (crop.whole()) {
        return "";
    }
    if (crop.width == 0 || crop.height == 0) {
        return "is empty: its width and height must be at least 1";
    }
    // Compared without adding, so no size overflows.
    const bool past_right = crop.left >= width || crop.width > width - crop.left;
    // The first half must come first: it keeps height - crop.top from wrapping below zero. In a
    // picture 100 high, a crop from 90 of height 20 fails because 20 is more than the 10 rows
    // left.
    const bool past_bottom = crop.top >= height || crop.height > height - crop.top;
    if (!past_right && !past_bottom) {
        return "";
    }
    const std::string edges = past_right && past_bottom ? "right and bottom edges" : past_right ? "right edge" : "bottom edge";
    return "reaches past the picture's " + edges + " (the picture is " + std::to_string(width) + "x" +
           std::to_string(height) + " pixels)";
}

namespace {

// A step across the picture, in pixels: (1, 0) to the right, (0, 1) down.
struct pixel_step {
    int across;
    int down;
};

// Where a step of the picture as given goes once it is turned clockwise and
// mirrored as options say.
pixel_step turned_step(pixel_step step, const fit_options& options)
{
    for (std::size_t k = 0; k < options.quarter_turns % quarter_turn_count; ++k) {
        step = {-step.down, step.across};
    }
    if (options.mirror) {
        step.across = -step.across;
    }
    return step;
}

// How the lines of a picture come: rows from the top or the bottom, columns
// from the left or the right, rows in any order.
enum class line_order { rows_from_top, rows_from_bottom, columns_from_left, columns_from_right, rows_in_any_order };

// From one line to the next, in the picture as given.
pixel_step next_line_step(line_order given)
{
    switch (given) {
    case line_order::rows_from_bottom: return {0, -1};
    case line_order::columns_from_left: return {1, 0};
    case line_order::columns_from_right: return {-1, 0};
    case line_order::rows_from_top:
    case line_order::rows_in_any_order: break;
    }
    return {0, 1};
}

// The order the turned picture's lines reach the resampler in when the
// picture's come in the order given; rows in any order turned on their side
// would be columns in any order, which are held as rows instead and given
// from the top at the end (holds_rows).
line_order turned_order(line_order given, const fit_options& options)
{
    const pixel_step next = turned_step(next_line_step(given), options);
    if (next.across != 0) {
        return next.across > 0 ? line_order::columns_from_left : line_order::columns_from_right;
    }
    if (given == line_order::rows_in_any_order) {
        return given;
    }
    return next.down > 0 ? line_order::rows_from_top : line_order::rows_from_bottom;
}

bool holds_rows(line_order given, const fit_options& options)
{
    return given == line_order::rows_in_any_order && options.quarter_turns % 2 == 1;
}

line_order line_order_of(picture_fitter::order given)
{
    switch (given) {
    case picture_fitter::order::rows_from_bottom: return line_order::rows_from_bottom;
    case picture_fitter::order::columns_from_left: return line_order::columns_from_left;
    case picture_fitter::order::columns_from_right: return line_order::columns_from_right;
    case picture_fitter::order::rows_in_any_order: break;
    }
    return line_order::rows_in_any_order;
}

// Inside what picture_fitter takes; outside it there is no state, and a white screen.
bool fitter_usable(std::size_t width, std::size_t height, std::size_t channels, const fit_options& options)
{
    const picture_size turned = turned_size(width, height, options);
    return width > 0 && height > 0 && (channels == 3 || channels == 4) && width <= max_picture_pixels &&
           height <= max_picture_pixels / width && crop_fault(options.crop, turned.width, turned.height).empty();
}

// Rows given a few at a time to the resampler, once mirrored or negated: up
// to 16, in at most 256 KiB, and one row at least.
std::size_t strip_rows(std::size_t row_size)
{
    constexpr std::size_t most_rows = 16;
    constexpr std::size_t most_bytes = std::size_t{256} << 10;
    return std::max<std::size_t>(1, std::min(most_rows, most_bytes / row_size));
}

std::size_t reduced_length(std::size_t length, std::size_t factor)
{
    return (length + factor - 1) / factor;
}

std::size_t usable_factor(const reduced_rows& reduced)
{
    return reduced.factor == 0 ? 1 : reduced.factor;
}

}  // namespace

picture_size turned_size(std::size_t width, std::size_t height, const fit_options& options)
{
    return options.quarter_turns % 2 == 1 ? picture_size{height, width} : picture_size{width, height};
}

picture_point turned_point(std::size_t x, std::size_t y, std::size_t width, std::size_t height,
                           const fit_options& options)
{
    // Turned clockwise: (x, y) of a w x h picture goes to (h - 1 - y, x).
    for (std::size_t k = 0; k < options.quarter_turns % quarter_turn_count; ++k) {
        const std::size_t next = height - 1 - y;
        y = x;
        x = next;
        std::swap(width, height);
    }
    return {options.mirror ? width - 1 - x : x, y};
}

namespace {

// The turned picture as its rows reach the resampler (reduced, when the
// decoder reduced it), and the framing's part of it in those rows' pixels.
struct framed_rows {
    picture_size size;
    frame_layout layout;
};

framed_rows framed(std::size_t width, std::size_t height, const fit_options& options, const reduced_rows& reduced)
{
    const picture_size turned = turned_size(width, height, options);
    frame_layout layout = frame_picture(turned.width, turned.height, options.frame, options.crop);
    const std::size_t factor = usable_factor(reduced);
    if (factor == 1) {
        return {turned, layout};
    }
    // Which edge the grid of blocks starts at along each axis of the turned
    // picture: the given axis it comes from, reversed or not.
    const pixel_step across = turned_step({1, 0}, options);
    const pixel_step down = turned_step({0, 1}, options);
    const bool swapped = across.across == 0;
    const bool from_right = swapped ? reduced.from_bottom != (down.across < 0) : reduced.from_right != (across.across < 0);
    const bool from_bottom = swapped ? reduced.from_right != (across.down < 0) : reduced.from_bottom != (down.down < 0);
    const picture_size rows{reduced_length(turned.width, factor), reduced_length(turned.height, factor)};
    // A grid from the far edge starts before the picture by what its last
    // block lacks.
    const double left_before = from_right ? static_cast<double>(rows.width * factor - turned.width) : 0.0;
    const double top_before = from_bottom ? static_cast<double>(rows.height * factor - turned.height) : 0.0;
    const double f = static_cast<double>(factor);
    layout.source_left = (layout.source_left + left_before) / f;
    layout.source_top = (layout.source_top + top_before) / f;
    layout.source_width /= f;
    layout.source_height /= f;
    return {rows, layout};
}

}  // namespace

std::size_t largest_reduction(std::size_t width, std::size_t height, const fit_options& options)
{
    const picture_size turned = turned_size(width, height, options);
    if (turned.width == 0 || turned.height == 0 || !crop_fault(options.crop, turned.width, turned.height).empty()) {
        return 1;
    }
    const frame_layout layout = frame_picture(turned.width, turned.height, options.frame, options.crop);
    // The picture's pixels under one screen pixel, the fewer of the two ways.
    const double under = std::min(layout.source_width / static_cast<double>(layout.screen.width),
                                  layout.source_height / static_cast<double>(layout.screen.height));
    std::size_t largest = 1;
    for (const std::size_t factor : reduction_factors) {
        if (under >= reduced_blocks_across * static_cast<double>(factor)) {
            largest = factor;
        }
    }
    return largest;
}

struct picture_fitter::state {
    state(std::size_t width, std::size_t height, std::size_t channels, const fit_options& fit,
          const reduced_rows& reduced)
        : options(fit), frame(framed(width, height, fit, reduced)), turned(frame.size), layout(frame.layout),
          channels(channels), background_light(color_light(fit.background)),
          resampler(turned.width, channels, turned.height, layout, light, background_light),
          width(reduced_length(width, usable_factor(reduced))), height(reduced_length(height, usable_factor(reduced)))
    {
        target.fill(1.0);
    }

    fit_options options;
    framed_rows frame;
    picture_size turned;  // the picture as framed, in the rows' pixels
    frame_layout layout;
    std::size_t channels;
    double background_light;
    bool transparent = false;  // a pixel of the rows given had alpha below 255
    std::string chosen;        // what the dither saw and chose at the last finish (auto's, "" for the others)
    line_order given = line_order::rows_from_top;
    line_order order = line_order::rows_from_top;  // the turned picture's, into the resampler
    linear_screen light;  // the resampler's sums, then the screen's light
    screen_resampler resampler;
    std::size_t width;  // as the rows come, before the turn
    std::size_t height;
    std::unique_ptr<column_resampler> by_columns;   // for a picture given column by column
    std::unique_ptr<bottom_up_resampler> bottom_up;  // for one given from the bottom row up
    std::unique_ptr<any_order_resampler> any_order;  // for one whose rows come in any order
    linear_screen target;  // the light toned and held inside the levels' light, for the dither
    std::vector<unsigned char> line;   // a line mirrored or negated
    std::vector<unsigned char> part;   // a row given in pieces, put together for a turn
    std::vector<unsigned char> held;   // rows in any order, held for a quarter turn
    bool held_given = false;           // the held rows went to the resampler
    // A small picture's rows as given, kept to be looked at as pixel art
    // (pixel_art.h), with a count of those in; empty once it can't be.
    std::unique_ptr<unsigned char[]> small;  // not cleared: only rows given are read
    std::vector<bool> small_rows;
    pixel_art_colours small_colours;  // of the rows kept, while the crop is the whole picture
    std::size_t rows_in = 0;      // rows given by add_row, for their place
    std::size_t part_bytes = 0;   // of the row given in pieces
    bool art_found = false;       // art below is worked out
    pixel_art_layout art;
    held_picture art_picture;               // the picture turned and cropped, for art
    std::vector<unsigned char> art_pixels;  // its pixels
    screen_rect area;             // where the last finish put the picture

    // Callers make sure there are four channels, since this steps by 4 bytes and reads the last of
    // each. The flag is never cleared, so once it is set no more pixels are read.
    void note_alpha(const unsigned char* srgb_rows, std::size_t pixels)
    {
        for (std::size_t i = 0; i < pixels && !transparent; ++i) {
            transparent = srgb_rows[i * 4 + 3] != 255;
        }
    }

    void set_up(line_order lines)
    {
        given = lines;
        order = turned_order(lines, options);
        const std::size_t w = turned.width;
        const std::size_t h = turned.height;
        switch (order) {
        case line_order::rows_from_top:
            break;
        case line_order::rows_in_any_order:
            any_order = std::make_unique<any_order_resampler>(w, channels, h, layout, light, background_light);
            break;
        case line_order::rows_from_bottom:
            bottom_up = std::make_unique<bottom_up_resampler>(w, channels, h, layout, light, background_light);
            break;
        case line_order::columns_from_left:
        case line_order::columns_from_right:
            by_columns = std::make_unique<column_resampler>(w, channels, h, layout, light, background_light,
                                                            order == line_order::columns_from_left
                                                                ? column_order::from_left
                                                                : column_order::from_right);
            break;
        }
        // The buffers the lines go through, made here, so nothing later allocates.
        const bool whole_rows = lines == line_order::rows_from_top && order == line_order::rows_from_top;
        if (options.mirror || options.invert || order != lines) {
            const std::size_t row_size = width * channels;
            line.reserve(whole_rows ? strip_rows(row_size) * row_size : std::max(width, height) * channels);
        }
        if (lines == line_order::rows_from_top && (order != line_order::rows_from_top || options.mirror)) {
            part.reserve(width * channels);
        }
        if (holds_rows(lines, options)) {
            held.assign(width * height * channels, 255);
        }
        area = layout.screen;
        if (options.frame != framing::stretch && width * height <= pixel_art_hold_pixels &&
            lines != line_order::columns_from_left && lines != line_order::columns_from_right) {
            small.reset(new unsigned char[width * height * channels]);
            small_rows.assign(height, false);
        }
    }

    // count bytes of row y from offset, kept while the picture may be pixel
    // art; a row not given (null) means it can't be looked at.
    void keep_small(std::size_t y, const unsigned char* srgb, std::size_t offset, std::size_t count)
    {
        if (!small || y >= height) {
            return;
        }
        if (srgb == nullptr) {
            small.reset();
            return;
        }
        const std::size_t row_size = width * channels;
        count = std::min(count, row_size - offset);
        // Too many colours for pixel art: the whole picture is none (a part of it may be).
        if (options.crop.whole() && !small_colours.add(srgb, count / channels, channels)) {
            small.reset();
            return;
        }
        std::copy(srgb, srgb + count, small.get() + y * row_size + offset);
        if (offset + count == row_size) {
            small_rows[y] = true;
        }
    }

    // The next row given by add_row or add_rows, counted from the top or the bottom.
    void keep_next_row(const unsigned char* srgb)
    {
        if (rows_in < height) {
            keep_small(given == line_order::rows_from_bottom ? height - 1 - rows_in : rows_in, srgb, 0,
                       width * channels);
        }
        ++rows_in;
    }

    // The picture as pixel art, once, when all of it was given: turned,
    // mirrored, negated and cropped as the resampler takes it.
    const pixel_art_layout& pixel_art()
    {
        if (art_found) {
            return art;
        }
        art_found = true;
        if (!small || std::find(small_rows.begin(), small_rows.end(), false) != small_rows.end()) {
            return art;
        }
        const crop_rect& crop = options.crop;
        // A turn changes neither the grid nor its colours: most pictures are
        // found no pixel art as they came, before any copy is made.
        if (crop.whole() && pixel_art_grid(held_picture{small.get(), width, height, channels}) == 0) {
            small.reset();
            return art;
        }
        const std::size_t left = crop.whole() ? 0 : crop.left;
        const std::size_t top = crop.whole() ? 0 : crop.top;
        const std::size_t w = crop.whole() ? turned.width : crop.width;
        const std::size_t h = crop.whole() ? turned.height : crop.height;
        art_pixels.assign(w * h * channels, 0);
        const unsigned char flip = options.invert ? 255 : 0;
        for (std::size_t y = 0; y < height; ++y) {
            for (std::size_t x = 0; x < width; ++x) {
                const picture_point at = turned_point(x, y, width, height, options);
                const std::size_t tx = at.x;
                const std::size_t ty = at.y;
                if (tx < left || ty < top || tx >= left + w || ty >= top + h) {
                    continue;
                }
                const unsigned char* from = small.get() + (y * width + x) * channels;
                unsigned char* to = art_pixels.data() + ((ty - top) * w + (tx - left)) * channels;
                for (std::size_t c = 0; c < channels; ++c) {
                    to[c] = static_cast<unsigned char>(c < 3 ? from[c] ^ flip : from[c]);
                }
            }
        }
        art_picture = held_picture{art_pixels.data(), w, h, channels};
        art = find_pixel_art(art_picture, options.frame);
        // Where the framing itself puts the whole grid on the same screen
        // pixels, each screen pixel already lies in one cell: nothing to do.
        const screen_rect& framed = layout.screen;
        const screen_rect& scaled = art.screen;
        if (art.block != 0 && art.skip_left == 0 && art.skip_top == 0 && framed.left == scaled.left &&
            framed.top == scaled.top && framed.width == scaled.width && framed.height == scaled.height) {
            art = pixel_art_layout{};
        }
        small.reset();
        if (art.block == 0) {
            art_pixels = std::vector<unsigned char>();
        }
        return art;
    }

    // No turn, mirror or negation between the rows as given and the resampler.
    bool plain() const
    {
        return order == line_order::rows_from_top && !options.mirror && !options.invert;
    }

    // srgb's pixels negated and in reverse as asked, in line; null stays null.
    const unsigned char* prepared(const unsigned char* srgb, std::size_t pixels, bool reverse)
    {
        if (srgb == nullptr || (!reverse && !options.invert)) {
            return srgb;
        }
        line.resize(pixels * channels);
        if (channels == 3) {
            changed_line<3>(srgb, pixels, reverse, line.data());
        } else {
            changed_line<4>(srgb, pixels, reverse, line.data());
        }
        return line.data();
    }

    template <std::size_t pixel_size>
    void changed_line(const unsigned char* srgb, std::size_t pixels, bool reverse, unsigned char* out) const
    {
        // Negating is an exclusive or of the colour bytes with 255.
        const unsigned char flip = options.invert ? 255 : 0;
        for (std::size_t i = 0; i < pixels; ++i) {
            const unsigned char* from = srgb + (reverse ? pixels - 1 - i : i) * pixel_size;
            unsigned char* to = out + i * pixel_size;
            to[0] = static_cast<unsigned char>(from[0] ^ flip);
            to[1] = static_cast<unsigned char>(from[1] ^ flip);
            to[2] = static_cast<unsigned char>(from[2] ^ flip);
            if (pixel_size == 4) {
                to[3] = from[3];
            }
        }
    }

    // The next line as given (row y of a picture whose rows come in any
    // order), pixels long, its pixels following step, to the resampler as a
    // line of the turned picture.
    void give_line(const unsigned char* srgb, std::size_t pixels, pixel_step step, std::size_t y)
    {
        if (channels == 4 && !transparent && srgb != nullptr) {
            note_alpha(srgb, pixels);
        }
        const pixel_step turned_pixel = turned_step(step, options);
        switch (order) {
        case line_order::rows_from_top:
            resampler.add_row(prepared(srgb, pixels, turned_pixel.across < 0));
            break;
        case line_order::rows_from_bottom:
            bottom_up->add_row(prepared(srgb, pixels, turned_pixel.across < 0));
            break;
        case line_order::rows_in_any_order: {
            const bool upside_down = turned_step({0, 1}, options).down < 0;
            any_order->add_row_at(upside_down ? height - 1 - y : y,
                                  prepared(srgb, pixels, turned_pixel.across < 0));
            break;
        }
        case line_order::columns_from_left:
        case line_order::columns_from_right:
            by_columns->add_column(prepared(srgb, pixels, false), turned_pixel.down < 0);
            break;
        }
    }

    // The held rows, from the top, once.
    void give_held()
    {
        if (held.empty() || held_given) {
            return;
        }
        held_given = true;
        const std::size_t row_size = width * channels;
        for (std::size_t y = 0; y < height; ++y) {
            give_line(held.data() + y * row_size, width, {1, 0}, 0);
        }
        held = std::vector<unsigned char>();
    }
};

picture_fitter::picture_fitter(std::size_t width, std::size_t height, std::size_t channels, const fit_options& options)
    : picture_fitter(width, height, channels, options, reduced_rows{})
{
}

picture_fitter::picture_fitter(std::size_t width, std::size_t height, std::size_t channels, const fit_options& options,
                               const reduced_rows& reduced)
{
    if (fitter_usable(width, height, channels, options)) {
        state_ = std::make_unique<state>(width, height, channels, options, reduced);
        state_->set_up(line_order::rows_from_top);
    }
}

picture_fitter::picture_fitter(std::size_t width, std::size_t height, std::size_t channels, const fit_options& options,
                               order given, const reduced_rows& reduced)
{
    if (!fitter_usable(width, height, channels, options)) {
        return;
    }
    state_ = std::make_unique<state>(width, height, channels, options, reduced);
    state_->set_up(line_order_of(given));
}

std::uint64_t picture_fitter::hold_bytes(std::size_t width, std::size_t height, std::size_t channels,
                                         const fit_options& options, order given, const reduced_rows& reduced)
{
    const framed_rows frame = framed(width, height, options, reduced);
    const picture_size& turned = frame.size;
    const frame_layout& layout = frame.layout;
    const std::uint64_t rows_wide = reduced_length(width, usable_factor(reduced));
    const std::uint64_t rows_high = reduced_length(height, usable_factor(reduced));
    const line_order lines = line_order_of(given);
    const std::uint64_t rows_held = holds_rows(lines, options) ? rows_wide * rows_high * channels : std::uint64_t{0};
    switch (turned_order(holds_rows(lines, options) ? line_order::rows_from_top : lines, options)) {
    case line_order::rows_from_top: return rows_held;
    case line_order::rows_from_bottom: return bottom_up_resampler::held_bytes(turned.width, turned.height, layout);
    case line_order::rows_in_any_order: return any_order_resampler::held_bytes(turned.width, turned.height, layout);
    case line_order::columns_from_left:
    case line_order::columns_from_right: break;
    }
    return rows_held + column_resampler::held_bytes(turned.width, channels, turned.height, layout);
}

// Defined here because state is complete only in this file, and destroying it needs the full type.
picture_fitter::~picture_fitter() = default;

bool picture_fitter::serves(const fit_options& options) const
{
    if (!state_) {
        return false;
    }
    const fit_options& made = state_->options;
    const crop_rect& crop = made.crop;
    const srgb_color& background = made.background;
    return made.invert == options.invert && made.quarter_turns == options.quarter_turns &&
           made.mirror == options.mirror && made.frame == options.frame && crop.left == options.crop.left &&
           crop.top == options.crop.top && crop.width == options.crop.width && crop.height == options.crop.height &&
           background.red == options.background.red && background.green == options.background.green &&
           background.blue == options.background.blue;
}

std::size_t picture_fitter::first_row() const
{
    return !state_ ? 0 : state_->order == line_order::rows_from_top ? state_->resampler.first_row() : 0;
}

std::size_t picture_fitter::end_row() const
{
    return !state_ ? 0 : state_->order == line_order::rows_from_top ? state_->resampler.end_row() : state_->height;
}

void picture_fitter::add_row_at(std::size_t y, const unsigned char* srgb_row)
{
    // Rows past the height are ignored.
    if (!state_ || state_->given != line_order::rows_in_any_order || y >= state_->height) {
        return;
    }
    state& s = *state_;
    s.keep_small(y, srgb_row, 0, s.width * s.channels);
    if (!s.held.empty()) {
        if (srgb_row != nullptr && !s.held_given) {
            std::copy(srgb_row, srgb_row + s.width * s.channels, s.held.begin() + y * s.width * s.channels);
        }
        return;
    }
    s.give_line(srgb_row, s.width, {1, 0}, y);
}

void picture_fitter::add_column(const unsigned char* srgb_column, bool from_bottom)
{
    if (state_ && (state_->given == line_order::columns_from_left || state_->given == line_order::columns_from_right)) {
        state_->give_line(srgb_column, state_->height, {0, from_bottom ? -1 : 1}, 0);
    }
}

void picture_fitter::add_row(const unsigned char* srgb_row)
{
    if (state_ && (state_->given == line_order::rows_from_top || state_->given == line_order::rows_from_bottom)) {
        state_->keep_next_row(srgb_row);
        state_->give_line(srgb_row, state_->width, {1, 0}, 0);
    }
}

void picture_fitter::add_rows(const unsigned char* srgb_rows, std::size_t count)
{
    if (!state_) {
        return;
    }
    state& s = *state_;
    if (s.given == line_order::rows_from_top && s.order == line_order::rows_from_top && srgb_rows != nullptr) {
        if (s.channels == 4 && !s.transparent) {
            s.note_alpha(srgb_rows, s.width * count);
        }
        for (std::size_t i = 0; i < count && s.small; ++i) {
            s.keep_next_row(srgb_rows + i * s.width * s.channels);
        }
        if (s.plain()) {
            s.resampler.add_rows(srgb_rows, count);
            return;
        }
        // Mirrored or negated a few rows at a time, still as a strip.
        const std::size_t row_size = s.width * s.channels;
        const std::size_t strip = strip_rows(row_size);
        s.line.resize(std::min(count, strip) * row_size);
        for (std::size_t first = 0; first < count; first += strip) {
            const std::size_t rows = std::min(strip, count - first);
            for (std::size_t i = 0; i < rows; ++i) {
                const unsigned char* row = srgb_rows + (first + i) * row_size;
                unsigned char* out = s.line.data() + i * row_size;
                if (s.channels == 3) {
                    s.changed_line<3>(row, s.width, s.options.mirror, out);
                } else {
                    s.changed_line<4>(row, s.width, s.options.mirror, out);
                }
            }
            s.resampler.add_rows(s.line.data(), rows);
        }
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        add_row(srgb_rows == nullptr ? nullptr : srgb_rows + i * s.width * s.channels);
    }
}

void picture_fitter::add_row_part(const unsigned char* srgb_pixels, std::size_t count)
{
    if (!state_ || state_->given != line_order::rows_from_top) {
        return;
    }
    state& s = *state_;
    // The row's pieces kept for pixel art, the row counted once whole.
    const std::size_t row_size = s.width * s.channels;
    s.keep_small(s.rows_in, srgb_pixels, s.part_bytes, count * s.channels);
    s.part_bytes += std::min(count * s.channels, row_size - s.part_bytes);
    if (s.part_bytes == row_size) {
        s.part_bytes = 0;
        ++s.rows_in;
    }
    if (s.order == line_order::rows_from_top && !s.options.mirror) {
        if (s.channels == 4 && !s.transparent) {
            s.note_alpha(srgb_pixels, count);
        }
        s.resampler.add_row_part(s.prepared(srgb_pixels, count, false), count);
        return;
    }
    // Turned or mirrored, the row is needed whole.
    const std::size_t taken = std::min(count * s.channels, row_size - s.part.size());
    s.part.insert(s.part.end(), srgb_pixels, srgb_pixels + taken);
    if (s.part.size() == row_size) {
        s.give_line(s.part.data(), s.width, {1, 0}, 0);
        s.part.clear();
    }
}

void picture_fitter::finish(level_screen& level_map)
{
    if (state_) {
        finish(level_map, state_->options);
    } else {
        level_map.fill(0);
    }
}

void picture_fitter::finish(level_screen& level_map, const fit_options& options)
{
    level_map.fill(0);
    if (!state_) {
        return;
    }
    state_->give_held();
    if (state_->by_columns) {
        state_->by_columns->finish();
    } else if (state_->bottom_up) {
        state_->bottom_up->finish();
    } else if (state_->any_order) {
        state_->any_order->finish();
    } else {
        state_->resampler.finish();
    }
    linear_screen& light = state_->target;
    // auto puts pixel art on the screen at a whole scale, its own grid's
    // cells as blocks of screen pixels; the named dithers take the resampled
    // picture as it is.
    const bool as_art = options.dither == dither_method::automatic && state_->pixel_art().block != 0;
    if (as_art) {
        light.fill(1.0);
        draw_pixel_art(state_->art_picture, state_->art, state_->background_light, light);
    } else {
        light = state_->light;
    }
    state_->area = as_art ? state_->art.screen : state_->layout.screen;
    // The bars show the background (the resampler leaves them white).
    const screen_rect& area = state_->area;
    if (state_->background_light != 1.0) {
        for (std::size_t at = 0; at < level_map_size; ++at) {
            if (!area.holds(at % screen_width, at / screen_width)) {
                light[at] = state_->background_light;
            }
        }
    }
    apply_tone(light, area, options);

    // Black and white onto the model's darkest and lightest light, when its
    // grays don't reach both; then the target is held inside the light the
    // levels can show.
    const level_lights lights = lights_of(options.display);
    const double lightest = *std::max_element(lights.begin(), lights.end());
    const double darkest = *std::min_element(lights.begin(), lights.end());
    const bool fitted = options.fit_to_display && (lightest < 1.0 || darkest > 0.0);
    const auto on_display = [&](double value) { return fitted ? darkest + (lightest - darkest) * value : value; };
    for (double& value : light) {
        value = std::min(std::max(on_display(value), darkest), lightest);
    }

    // The bars: the level nearest the background's light.
    const double background = on_display(state_->background_light);
    unsigned char bar_level = 0;
    for (std::size_t k = 1; k < level_count; ++k) {
        if (std::abs(lights[k] - background) < std::abs(lights[bar_level] - background)) {
            bar_level = static_cast<unsigned char>(k);
        }
    }
    level_map.fill(bar_level);
    // A distance outside the range (or NaN) is taken as the nearest end.
    const double distance = viewing_distance_range.holds(options.viewing_distance_cm)
                                ? options.viewing_distance_cm
                                : options.viewing_distance_cm > viewing_distance_range.high ? viewing_distance_range.high
                                                                                             : viewing_distance_range.low;
    state_->chosen = dither_entry_of(options.dither).run(light, area, lights, distance, level_map);
    if (options.dither == dither_method::automatic && as_art) {
        // "auto: pixel art 16x16 at 4x", then what else auto saw.
        const std::string seen = "auto: ";
        const std::string rest =
            state_->chosen.compare(0, seen.size(), seen) == 0 ? ", " + state_->chosen.substr(seen.size()) : std::string();
        state_->chosen = seen + pixel_art_note(state_->art) + rest;
    }
}

// The light as the last finish handed it to the dither, toned, held in range and with the
// background in the bars. The reference points into the fitter, so it lasts no longer than the
// fitter and its values change at the next finish. Without state it is a shared white screen.
const std::array<double, level_map_size>& picture_fitter::target_light() const
{
    static const linear_screen white = [] {
        linear_screen light;
        light.fill(1.0);
        return light;
    }();
    return state_ ? state_->target : white;
}

const std::string& picture_fitter::chosen() const
{
    static const std::string none;
    return state_ ? state_->chosen : none;
}

fit_note picture_fitter::note(const level_screen& level_map, const fit_options& options)
{
    const screen_rect area = state_ ? state_->area : screen_rect{};
    fit_note note = note_of(level_map, options, state_ && state_->transparent, area);
    if (note.remedy == advice_remedy::stretch_contrast && state_) {
        // Worth saying only where stretching gives other levels: not for a
        // flat picture, nor for one that already spans black to white once
        // the bars are left out. What the last finish left is put back.
        const linear_screen target = state_->target;
        const std::string chosen = state_->chosen;
        fit_options stretched = options;
        stretched.stretch_contrast = true;
        level_screen stretched_levels{};
        finish(stretched_levels, stretched);
        state_->target = target;
        state_->chosen = chosen;
        if (stretched_levels == level_map) {
            note = {};
        }
    }
    return note;
}

std::string picture_fitter::advice(const level_screen& level_map, const fit_options& options, advice_words words)
{
    const std::string advice = words(note(level_map, options));
    // One level everywhere says all there is to say.
    const bool one_level =
        std::all_of(level_map.begin(), level_map.end(), [&](unsigned char level) { return level == level_map[0]; });
    const std::string chosen = state_ && !one_level ? state_->chosen : std::string();
    return chosen.empty() ? advice : advice.empty() ? chosen : chosen + "; " + advice;
}

// The whole conversion in one call, rows from the top. Only null pixels are caught here; sizes,
// channels or a crop that cannot be used are refused by the fitter, whose finish then gives level
// 0 everywhere.
void fit_picture(const srgb_picture& picture, const fit_options& options, level_screen& level_map)
{
    if (picture.pixels == nullptr) {
        level_map.fill(0);
        return;
    }
    picture_fitter fitter(picture.width, picture.height, picture.channels, options);
    fitter.add_rows(picture.pixels, picture.height);
    fitter.finish(level_map);
}

std::string fit_advice(const srgb_picture& picture, const fit_options& options, const level_screen& level_map,
                       advice_words words)
{
    if (!usable_picture(picture)) {
        return words(note_of(level_map, options, false, screen_rect{}));
    }
    const picture_size turned = turned_size(picture.width, picture.height, options);
    const screen_rect area = frame_picture(turned.width, turned.height, options.frame).screen;
    return words(note_of(level_map, options, has_transparency(picture), area));
}
