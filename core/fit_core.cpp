// The conversion core (fit_core.h): frame and resample, tone, dither.
#include "fit_core.h"

#include <algorithm>
#include <memory>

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

void fit_picture(const srgb_picture& picture, const fit_options& options, unsigned char* level_map)
{
    // Outside what the interface allows: a white screen rather than a fault.
    const bool usable = picture.pixels != nullptr && picture.width > 0 && picture.height > 0 &&
                        (picture.channels == 3 || picture.channels == 4) &&
                        picture.width <= max_picture_pixels && picture.height <= max_picture_pixels / picture.width;
    if (!usable) {
        std::fill(level_map, level_map + level_map_size, 0);
        return;
    }
    const frame_layout layout = frame_picture(picture.width, picture.height, options.frame);
    // The screen's light, on the heap: 64 KiB is too much for the page's stack.
    const auto light_screen = std::make_unique<linear_screen>();
    linear_screen& light = *light_screen;
    resample_to_screen(picture, layout, light);
    apply_tone(light, layout.screen, options);

    // The target is held inside the light the levels can show.
    const level_lights lights = lights_of(options.display);
    const double lightest = *std::max_element(lights.begin(), lights.end());
    const double darkest = *std::min_element(lights.begin(), lights.end());
    for (double& value : light) {
        value = std::min(std::max(value, darkest), lightest);
    }

    std::fill(level_map, level_map + level_map_size, 0);
    dither_screen(light, layout.screen, lights, options.dither, level_map);
}
