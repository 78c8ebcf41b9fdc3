// libFuzzer target for tonemill-fit's conversion core (core/fit_core.h): a
// picture of a random size (up to 160x160), 3 or 4 channels and random
// pixels, converted with random options, all taken from the input:
//
//   byte  0     width - 1 (with bit 7 of byte 2: up to 160)
//   byte  1     height - 1 (with bit 6 of byte 2)
//   byte  2     bit 0: channels 3 or 4; bits 1-2: framing (modulo the number
//               of framings); bit 3: stretch contrast; bit 4: a crop inside
//               the picture from bytes 7-10 (left, top, width, height, each
//               modulo what is left of the picture, as turned); bit 5: the
//               turn, mirror, negation and plain tones of byte 11
//   byte  3     dither method (modulo the number of methods)
//   byte  4     brightness, -100 to 100 (0 for 128)
//   byte  5     contrast, 0 to 10 (1 for 25)
//   byte  6     display model: even, linear, or the 8 grays of bytes 7-14
//               (modulo 3); viewing distance 15 + byte / 3 cm
//   bytes 7-14  grays, level 0 first, read as the command line would read them;
//               under even and linear, bytes 7-9 are the background's R, G, B;
//               with bit 5 of byte 2, byte 11's bits 0-1 are the quarter
//               turns, bit 2 mirror, bit 3 invert, bit 4 the tones kept plain
//   the rest    pixels, repeated when short
//
// The framings and dithers are the rows of the core's registry, so a new one
// is fuzzed at once. A finding is a crash, a hang, a sanitizer report, a leak, a level
// outside 0 to 7, or advice of more than one line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "display_model.h"
#include "fit_core.h"
#include "methods.h"
#include "fuzz_promise.h"

namespace {

constexpr std::size_t header_bytes = 15;
constexpr std::size_t max_side = 160;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < header_bytes) {
        return 0;
    }
    const std::size_t width = (data[0] + (data[2] & 0x80 ? 256u : 0u)) % max_side + 1;
    const std::size_t height = (data[1] + (data[2] & 0x40 ? 256u : 0u)) % max_side + 1;
    const std::size_t channels = data[2] & 1 ? 4 : 3;

    fit_options options;
    options.frame = framing_registry[((data[2] >> 1) & 3) % framing_registry.size].frame;
    options.stretch_contrast = (data[2] & 0x08) != 0;
    if (data[2] & 0x20) {
        options.quarter_turns = data[11] & 3;
        options.mirror = (data[11] & 0x04) != 0;
        options.invert = (data[11] & 0x08) != 0;
        options.fit_to_display = (data[11] & 0x10) == 0;
    }
    if (data[2] & 0x10) {
        const picture_size turned = turned_size(width, height, options);
        crop_rect& crop = options.crop;
        crop.left = data[7] % turned.width;
        crop.top = data[8] % turned.height;
        crop.width = data[9] % (turned.width - crop.left) + 1;
        crop.height = data[10] % (turned.height - crop.top) + 1;
    }
    options.dither = dither_registry[data[3] % dither_registry.size].method;
    options.brightness = (data[4] - 128) * brightness_range.high / 127.0;
    if (!brightness_range.holds(options.brightness)) {
        options.brightness = brightness_range.low;
    }
    options.contrast = data[5] * contrast_range.high / 250.0;
    if (!contrast_range.holds(options.contrast)) {
        options.contrast = contrast_range.high;
    }
    std::string model_text = data[6] % 3 == 0 ? "even" : data[6] % 3 == 1 ? "linear" : "";
    if (model_text.empty()) {
        for (std::size_t k = 0; k < level_count; ++k) {
            model_text += (k > 0 ? "," : "") + std::to_string(data[7 + k]);
        }
    }
    options.viewing_distance_cm = viewing_distance_range.low + data[6] / 3;
    if (data[6] % 3 != 2) {
        options.background = srgb_color{data[7], data[8], data[9]};
    }
    std::string error;
    if (!parse_display_model(model_text, options.display, error)) {
        check(!error.empty() && error.find('\n') == std::string::npos);
        options.display = even_display;
    }

    std::vector<unsigned char> pixels(width * height * channels);
    const std::size_t given = size - header_bytes;
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = given == 0 ? 0 : data[header_bytes + i % given];
    }
    const srgb_picture picture{width, height, channels, pixels.data()};
    level_screen level_map{};
    fit_picture(picture, options, level_map);
    for (unsigned char level : level_map) {
        check(level < level_count);
    }
    check(fit_advice(picture, options, level_map, [](const fit_note& note) { return note.finding; }).find('\n') ==
          std::string::npos);
    return 0;
}
