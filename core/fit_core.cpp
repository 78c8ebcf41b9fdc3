// The conversion core (fit_core.h): frame and resample, tone, dither.
#include "fit_core.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "dither.h"
#include "resample.h"
#include "resample_turned.h"
#include "light_screen.h"
#include "methods.h"
#include "region_map.h"
#include "srgb.h"

namespace {

// Tone in lightness, inside the picture's area only (the bars stay white):
// the picture's own range stretched to 0..100 when asked, then contrast about
// L* 50 and brightness added.
void apply_tone(linear_screen& light, const screen_rect& area, const fit_options& options)
{
    const bool stretch = options.stretch_contrast;
    if (!stretch && options.brightness == 0.0 && options.contrast == 1.0) {
        return;
    }
    double darkest = 100.0;
    double lightest = 0.0;
    for (std::size_t row = area.top; row < area.top + area.height; ++row) {
        for (std::size_t col = area.left; col < area.left + area.width; ++col) {
            const double lightness = lightness_of_light(light[row * screen_width + col]);
            darkest = std::min(darkest, lightness);
            lightest = std::max(lightest, lightness);
        }
    }
    const bool can_stretch = stretch && lightest > darkest;
    for (std::size_t row = area.top; row < area.top + area.height; ++row) {
        for (std::size_t col = area.left; col < area.left + area.width; ++col) {
            double& value = light[row * screen_width + col];
            double lightness = lightness_of_light(value);
            if (can_stretch) {
                lightness = (lightness - darkest) * 100.0 / (lightest - darkest);
            }
            lightness = (lightness - 50.0) * options.contrast + 50.0 + options.brightness;
            value = light_of_lightness(lightness);
        }
    }
}

double light_of_color(const srgb_color& color)
{
    if (color.red == color.green && color.green == color.blue) {
        return srgb_light[color.red];
    }
    return 0.2126 * srgb_light[color.red] + 0.7152 * srgb_light[color.green] + 0.0722 * srgb_light[color.blue];
}

bool is_white(const srgb_color& color)
{
    return color.red == 255 && color.green == 255 && color.blue == 255;
}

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
    return picture.pixels != nullptr && picture.width > 0 && picture.height > 0 &&
           (picture.channels == 3 || picture.channels == 4) && picture.width <= max_picture_pixels &&
           picture.height <= max_picture_pixels / picture.width;
}

// What picture_fitter::note finds in levels, given whether the picture had
// transparent pixels and where it lies on the screen.
fit_note note_of(const level_screen& level_map, const fit_options& options, bool transparent, const screen_rect& area)
{
    if (std::all_of(level_map.begin(), level_map.end(), [&](unsigned char level) { return level == level_map[0]; })) {
        fit_note note{"every pixel is level " + std::to_string(level_map[0]), advice_remedy::none};
        if (transparent) {
            const bool on_white = is_white(options.background);
            note.finding += on_white ? ": the picture may be white on transparent"
                                     : ": the picture may be drawn in the background's colour";
            note.remedy = on_white ? advice_remedy::background_black : advice_remedy::background_white;
        }
        return note;
    }
    const bool toned = options.stretch_contrast || options.brightness != brightness_range.initial ||
                       options.contrast != contrast_range.initial;
    if (toned) {
        return {};
    }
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
    const bool past_bottom = crop.top >= height || crop.height > height - crop.top;
    if (!past_right && !past_bottom) {
        return "";
    }
    const std::string edges = past_right && past_bottom ? "right and bottom edges" : past_right ? "right edge" : "bottom edge";
    return "reaches past the picture's " + edges + " (the picture is " + std::to_string(width) + "x" +
           std::to_string(height) + " pixels)";
}

struct picture_fitter::state {
    state(std::size_t width, std::size_t height, std::size_t channels, const fit_options& fit)
        : options(fit), layout(frame_picture(width, height, fit.frame, fit.crop)), channels(channels),
          background_light(light_of_color(fit.background)),
          resampler(width, channels, height, layout, light, background_light)
    {
        target.fill(1.0);
    }

    fit_options options;
    frame_layout layout;
    std::size_t channels;
    double background_light;
    bool transparent = false;  // a pixel of the rows given had alpha below 255
    std::string chosen;        // what auto chose at the last finish, when not the photo treatment
    std::size_t width = 0;
    std::size_t height = 0;
    linear_screen light;  // the resampler's sums, then the screen's light
    screen_resampler resampler;
    std::unique_ptr<column_resampler> by_columns;   // for a picture given column by column
    std::unique_ptr<bottom_up_resampler> bottom_up;  // for one given from the bottom row up
    std::unique_ptr<any_order_resampler> any_order;  // for one whose rows come in any order
    linear_screen target;  // the light toned and held inside the levels' light, for the dither

    void note_alpha(const unsigned char* srgb_rows, std::size_t pixels)
    {
        for (std::size_t i = 0; i < pixels && !transparent; ++i) {
            transparent = srgb_rows[i * 4 + 3] != 255;
        }
    }
};

picture_fitter::picture_fitter(std::size_t width, std::size_t height, std::size_t channels, const fit_options& options)
{
    // Outside what the interface allows: no state, and a white screen.
    const bool usable = width > 0 && height > 0 && (channels == 3 || channels == 4) && width <= max_picture_pixels &&
                        height <= max_picture_pixels / width && crop_fault(options.crop, width, height).empty();
    if (usable) {
        state_ = std::make_unique<state>(width, height, channels, options);
        state_->width = width;
        state_->height = height;
    }
}

picture_fitter::picture_fitter(std::size_t width, std::size_t height, std::size_t channels, const fit_options& options,
                               order given)
    : picture_fitter(width, height, channels, options)
{
    if (!state_) {
        return;
    }
    state& s = *state_;
    if (given == order::rows_in_any_order) {
        s.any_order =
            std::make_unique<any_order_resampler>(width, channels, height, s.layout, s.light, s.background_light);
    } else if (given == order::rows_from_bottom) {
        s.bottom_up =
            std::make_unique<bottom_up_resampler>(width, channels, height, s.layout, s.light, s.background_light);
    } else {
        s.by_columns = std::make_unique<column_resampler>(
            width, channels, height, s.layout, s.light, s.background_light,
            given == order::columns_from_left ? column_order::from_left : column_order::from_right);
    }
}

std::uint64_t picture_fitter::hold_bytes(std::size_t width, std::size_t height, std::size_t channels,
                                         const fit_options& options, order given)
{
    const frame_layout layout = frame_picture(width, height, options.frame, options.crop);
    switch (given) {
    case order::rows_from_bottom: return bottom_up_resampler::held_bytes(width, height, layout);
    case order::rows_in_any_order: return any_order_resampler::held_bytes(width, height, layout);
    default: return column_resampler::held_bytes(width, channels, height, layout);
    }
}

picture_fitter::~picture_fitter() = default;

std::size_t picture_fitter::first_row() const
{
    return state_ ? state_->resampler.first_row() : 0;
}

std::size_t picture_fitter::end_row() const
{
    return state_ ? state_->resampler.end_row() : 0;
}

void picture_fitter::add_row_at(std::size_t y, const unsigned char* srgb_row)
{
    if (state_ && state_->any_order) {
        if (state_->channels == 4 && !state_->transparent && srgb_row != nullptr) {
            state_->note_alpha(srgb_row, state_->width);
        }
        state_->any_order->add_row_at(y, srgb_row);
    }
}

void picture_fitter::add_column(const unsigned char* srgb_column, bool from_bottom)
{
    if (state_ && state_->by_columns) {
        if (state_->channels == 4 && !state_->transparent && srgb_column != nullptr) {
            state_->note_alpha(srgb_column, state_->height);
        }
        state_->by_columns->add_column(srgb_column, from_bottom);
    }
}

void picture_fitter::add_row(const unsigned char* srgb_row)
{
    if (state_ && !state_->by_columns && !state_->any_order) {
        if (state_->channels == 4 && !state_->transparent && srgb_row != nullptr) {
            state_->note_alpha(srgb_row, state_->width);
        }
        if (state_->bottom_up) {
            state_->bottom_up->add_row(srgb_row);
        } else {
            state_->resampler.add_row(srgb_row);
        }
    }
}

void picture_fitter::add_rows(const unsigned char* srgb_rows, std::size_t count)
{
    if (state_ && state_->bottom_up) {
        for (std::size_t i = 0; i < count; ++i) {
            add_row(srgb_rows + i * state_->width * state_->channels);
        }
        return;
    }
    if (state_ && !state_->by_columns && !state_->any_order) {
        if (state_->channels == 4 && !state_->transparent && srgb_rows != nullptr) {
            state_->note_alpha(srgb_rows, state_->width * count);
        }
        state_->resampler.add_rows(srgb_rows, count);
    }
}

void picture_fitter::add_row_part(const unsigned char* srgb_pixels, std::size_t count)
{
    if (state_ && !state_->by_columns && !state_->bottom_up && !state_->any_order) {
        if (state_->channels == 4 && !state_->transparent) {
            state_->note_alpha(srgb_pixels, count);
        }
        state_->resampler.add_row_part(srgb_pixels, count);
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
    light = state_->light;
    // The bars show the background (the resampler leaves them white).
    const screen_rect& area = state_->layout.screen;
    if (state_->background_light != 1.0) {
        for (std::size_t at = 0; at < level_map_size; ++at) {
            if (!area.holds(at % screen_width, at / screen_width)) {
                light[at] = state_->background_light;
            }
        }
    }
    apply_tone(light, area, options);

    // The target is held inside the light the levels can show.
    const level_lights lights = lights_of(options.display);
    const double lightest = *std::max_element(lights.begin(), lights.end());
    const double darkest = *std::min_element(lights.begin(), lights.end());
    for (double& value : light) {
        value = std::min(std::max(value, darkest), lightest);
    }

    // The bars: the level nearest the background's light.
    unsigned char bar_level = 0;
    for (std::size_t k = 1; k < level_count; ++k) {
        if (std::abs(lights[k] - state_->background_light) < std::abs(lights[bar_level] - state_->background_light)) {
            bar_level = static_cast<unsigned char>(k);
        }
    }
    level_map.fill(bar_level);
    // A distance outside the range (or NaN) is taken as the nearest end.
    const double distance = viewing_distance_range.holds(options.viewing_distance_cm)
                                ? options.viewing_distance_cm
                                : options.viewing_distance_cm > viewing_distance_range.high ? viewing_distance_range.high
                                                                                             : viewing_distance_range.low;
    state_->chosen.clear();
    if (options.dither == dither_method::automatic) {
        state_->chosen = auto_saw(light, area, lights);
    }
    dither_screen(light, area, lights, options.dither, distance, level_map);
}

const std::array<double, level_map_size>& picture_fitter::target_light() const
{
    static const linear_screen white = [] {
        linear_screen light;
        light.fill(1.0);
        return light;
    }();
    return state_ ? state_->target : white;
}

fit_note picture_fitter::note(const level_screen& level_map, const fit_options& options) const
{
    const screen_rect area = state_ ? state_->layout.screen : screen_rect{};
    return note_of(level_map, options, state_ && state_->transparent, area);
}

std::string picture_fitter::advice(const level_screen& level_map, const fit_options& options) const
{
    const std::string advice = command_line_advice(note(level_map, options));
    // One level everywhere says all there is to say.
    const bool one_level =
        std::all_of(level_map.begin(), level_map.end(), [&](unsigned char level) { return level == level_map[0]; });
    const std::string chosen = state_ && !one_level ? state_->chosen : std::string();
    return chosen.empty() ? advice : advice.empty() ? chosen : chosen + "; " + advice;
}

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

std::string fit_advice(const srgb_picture& picture, const fit_options& options, const level_screen& level_map)
{
    if (!usable_picture(picture)) {
        return command_line_advice(note_of(level_map, options, false, screen_rect{}));
    }
    const screen_rect area = frame_picture(picture.width, picture.height, options.frame).screen;
    return command_line_advice(note_of(level_map, options, has_transparency(picture), area));
}

std::string command_line_advice(const fit_note& note)
{
    switch (note.remedy) {
    case advice_remedy::background_black:
        return note.finding + "; try --background black";
    case advice_remedy::background_white:
        return note.finding + "; try --background white";
    case advice_remedy::stretch_contrast:
        return note.finding + "; try --stretch-contrast";
    case advice_remedy::none:
        break;
    }
    return note.finding;
}
