// The conversion core (fit_core.h): frame and resample, tone, dither.
#include "fit_core.h"

#include <algorithm>
#include <memory>
#include <string>

#include "dither.h"
#include "resample.h"
#include "light_screen.h"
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
            const double lightness = lightness_of_light(light[row * picture_width + col]);
            darkest = std::min(darkest, lightness);
            lightest = std::max(lightest, lightness);
        }
    }
    const bool can_stretch = stretch && lightest > darkest;
    for (std::size_t row = area.top; row < area.top + area.height; ++row) {
        for (std::size_t col = area.left; col < area.left + area.width; ++col) {
            double& value = light[row * picture_width + col];
            double lightness = lightness_of_light(value);
            if (can_stretch) {
                lightness = (lightness - darkest) * 100.0 / (lightest - darkest);
            }
            lightness = (lightness - 50.0) * options.contrast + 50.0 + options.brightness;
            value = light_of_lightness(lightness);
        }
    }
}

}  // namespace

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
        : options(fit), layout(frame_picture(width, height, fit.frame, fit.crop)),
          resampler(width, channels, height, layout, light)
    {
    }

    fit_options options;
    frame_layout layout;
    linear_screen light;  // the resampler's sums, then the screen's light
    screen_resampler resampler;
    linear_screen target;  // the light toned and held inside the levels' light, for the dither
};

picture_fitter::picture_fitter(std::size_t width, std::size_t height, std::size_t channels, const fit_options& options)
{
    // Outside what the interface allows: no state, and a white screen.
    const bool usable = width > 0 && height > 0 && (channels == 3 || channels == 4) && width <= max_picture_pixels &&
                        height <= max_picture_pixels / width && crop_fault(options.crop, width, height).empty();
    if (usable) {
        state_ = std::make_unique<state>(width, height, channels, options);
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

void picture_fitter::add_row(const unsigned char* srgb_row)
{
    if (state_) {
        state_->resampler.add_row(srgb_row);
    }
}

void picture_fitter::add_rows(const unsigned char* srgb_rows, std::size_t count)
{
    if (state_) {
        state_->resampler.add_rows(srgb_rows, count);
    }
}

void picture_fitter::finish(unsigned char* level_map)
{
    if (state_) {
        finish(level_map, state_->options);
    } else {
        std::fill(level_map, level_map + level_map_size, 0);
    }
}

void picture_fitter::finish(unsigned char* level_map, const fit_options& options)
{
    std::fill(level_map, level_map + level_map_size, 0);
    if (!state_) {
        return;
    }
    state_->resampler.finish();
    linear_screen& light = state_->target;
    light = state_->light;
    apply_tone(light, state_->layout.screen, options);

    // The target is held inside the light the levels can show.
    const level_lights lights = lights_of(options.display);
    const double lightest = *std::max_element(lights.begin(), lights.end());
    const double darkest = *std::min_element(lights.begin(), lights.end());
    for (double& value : light) {
        value = std::min(std::max(value, darkest), lightest);
    }
    dither_screen(light, state_->layout.screen, lights, options.dither, level_map);
}

void fit_picture(const srgb_picture& picture, const fit_options& options, unsigned char* level_map)
{
    if (picture.pixels == nullptr) {
        std::fill(level_map, level_map + level_map_size, 0);
        return;
    }
    picture_fitter fitter(picture.width, picture.height, picture.channels, options);
    fitter.add_rows(picture.pixels, picture.height);
    fitter.finish(level_map);
}
