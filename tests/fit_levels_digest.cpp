// Prints one FNV-1a digest of the levels for each picture and option set
// (every dither and framing of the registry, three display models, with and
// without tone, and at another viewing distance on a coloured background,
// turned, mirrored and negated), so that builds for two platforms can be compared line by line
// (fit_wasm_compare.sh: the native build against the WebAssembly one).
#include <cstdint>
#include <cstdio>
#include <vector>

#include "fit_core.h"
#include "methods.h"

int main()
{
    // Pictures of several shapes, from a fixed linear congruential sequence:
    // a colour ramp with noise, and some transparency.
    std::uint32_t state = 1;
    auto next_byte = [&]() {
        state = state * 1103515245u + 12345u;
        return static_cast<unsigned char>((state >> 16) & 0xFF);
    };
    const std::size_t sizes[][2] = {{640, 480}, {97, 301}, {3, 2}, {1000, 500}, {128, 64}};
    const display_model measured{{240, 200, 170, 140, 100, 60, 30, 10}};
    const display_model models[] = {even_display, linear_display(), measured};
    for (const auto& size : sizes) {
        const std::size_t width = size[0];
        const std::size_t height = size[1];
        std::vector<unsigned char> pixels(width * height * 4);
        for (std::size_t y = 0; y < height; ++y) {
            for (std::size_t x = 0; x < width; ++x) {
                unsigned char* p = &pixels[(y * width + x) * 4];
                p[0] = static_cast<unsigned char>(x * 255 / width + next_byte() / 8);
                p[1] = static_cast<unsigned char>(y * 255 / height);
                p[2] = next_byte();
                p[3] = x % 7 == 0 ? next_byte() : 255;
            }
        }
        srgb_picture picture;
        picture.width = width;
        picture.height = height;
        picture.channels = 4;
        picture.pixels = pixels.data();
        for (const dither_entry& dither : dither_registry) {
            for (const framing_entry& frame : framing_registry) {
                for (int model = 0; model < 3; ++model) {
                    for (int toned = 0; toned < 3; ++toned) {
                        fit_options options;
                        options.dither = dither.method;
                        options.frame = frame.frame;
                        options.display = models[model];
                        if (toned == 1) {
                            options.brightness = 7.5;
                            options.contrast = 1.3;
                            options.stretch_contrast = true;
                        } else if (toned == 2) {
                            options.viewing_distance_cm = model == 1 ? 100.0 : 17.5;
                            options.background = srgb_color{0x33, 0x66, 0x99};
                            options.quarter_turns = static_cast<std::size_t>(model) + 1;
                            options.mirror = model != 1;
                            options.invert = model != 0;
                        }
                        level_screen levels{};
                        fit_picture(picture, options, levels);
                        std::uint64_t digest = 14695981039346656037ull;
                        for (unsigned char level : levels) {
                            digest = (digest ^ level) * 1099511628211ull;
                        }
                        std::printf("%zux%zu dither %s framing %s model %d tone %d: %016llx\n", width, height,
                                    dither.name, frame.name, model, toned, static_cast<unsigned long long>(digest));
                    }
                }
            }
        }
    }
    return 0;
}
