// The page's way into the conversion core: plain C functions over buffers in
// the WebAssembly memory. The page decodes a picture, writes its RGBA pixels
// (or a dropped .85s file) into the input buffer, calls one function, and
// reads the results kept here, all made from the 8192 levels: the 3149-byte
// "Velmora.85s", the 4214-byte 16-gray BMP, the preview's RGBA pixels, and a
// one-line message. Everything the page shows or offers for download is made
// by these calls. The page builds its menus and sliders from the registry
// (methods.h) and the tone ranges given here, and every call refuses a value
// outside them with a message.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "calc_check.h"
#include "calc_file.h"
#include "display_model.h"
#include "fit_core.h"
#include "level_bmp.h"
#include "methods.h"

namespace {

constexpr std::size_t rgba_channels = 4;
constexpr std::size_t preview_rgba_size = level_map_size * rgba_channels;

// What the last call made. The input buffer grows to the largest picture
// given and is kept for the next one.
struct core_state {
    unsigned char* input = nullptr;
    std::size_t input_capacity = 0;
    unsigned char levels[level_map_size] = {};  // row * 128 + column, 0 to 7
    std::array<unsigned char, ti85::calc_file_size> calc_file{};
    std::array<unsigned char, level_bmp::file_size> bmp_file{};
    unsigned char preview_rgba[preview_rgba_size] = {};
    unsigned char grays[level_count] = {};
    std::string message;
    fit_note note;  // what the core found in the last picture converted
    // The picture in the input buffer resampled, kept between calls of
    // tm_fit: a change of dither, tone or display model only dithers its
    // light again; a new picture, framing, crop or background resamples.
    std::unique_ptr<picture_fitter> fitter;
    std::size_t fitted_width = 0;
    std::size_t fitted_height = 0;
    framing fitted_frame = default_framing;
    crop_rect fitted_crop;
    srgb_color fitted_background;
    crop_rect crop;  // tm_crop's, for the next tm_fit
};

core_state state;

// A registry row by its index, or null with the message saying what is wrong.
template <typename Entry>
const Entry* row_at(const registry<Entry>& table, int index, const char* what)
{
    if (index < 0 || static_cast<std::size_t>(index) >= table.size) {
        state.message = "no " + std::string(what) + " " + std::to_string(index) + ": the " + what + "s are 0 to " +
                        std::to_string(table.size - 1);
        return nullptr;
    }
    return &table[static_cast<std::size_t>(index)];
}

// A tone value inside its range, or false with the message (NaN is outside).
bool tone_holds(const tone_range& range, double value, const char* what)
{
    if (range.holds(value)) {
        return true;
    }
    char text[96];
    std::snprintf(text, sizeof text, "the %s must be a number from %g to %g, not %g", what, range.low, range.high,
                  value);
    state.message = text;
    return false;
}

// The index of the default's row, which the registry puts first.
template <typename Entry>
int default_index(const registry<Entry>& table, const Entry& row)
{
    return static_cast<int>(&row - table.begin());
}

// The preview: each level drawn in its gray under the model, opaque.
void draw_preview(const display_model& model)
{
    for (std::size_t i = 0; i < level_map_size; ++i) {
        unsigned char gray = model.grays[state.levels[i]];
        unsigned char* pixel = state.preview_rgba + i * rgba_channels;
        pixel[0] = pixel[1] = pixel[2] = gray;
        pixel[3] = 255;
    }
}

}  // namespace

extern "C" {

// A buffer of at least size bytes for the next picture or file, or null when
// the memory can't be had (the page then says the picture is too large).
unsigned char* tm_input(std::size_t size)
{
    state.fitter.reset();  // the buffer is about to hold another picture
    if (size > state.input_capacity) {
        std::free(state.input);
        state.input = static_cast<unsigned char*>(std::malloc(size));
        state.input_capacity = state.input == nullptr ? 0 : size;
    }
    return state.input;
}

// The largest picture converted, in pixels; the page refuses larger ones
// before decoding them.
double tm_max_picture_pixels()
{
    return static_cast<double>(max_picture_pixels);
}

// Reads a display model ("even", "linear" or eight grays "G0,...,G7") into
// the grays (level 0 first). Returns 1, or 0 with the reason in the message.
int tm_display_grays(const char* model_text)
{
    display_model model;
    if (!parse_display_model(model_text, model, state.message)) {
        return 0;
    }
    for (std::size_t k = 0; k < level_count; ++k) {
        state.grays[k] = model.grays[k];
    }
    return 1;
}

// The registry, row by row: counts, command-line names and the page's labels
// (UTF-8), and the index of the default. A name or label of an index outside
// the table is null, with the reason in the message.
int tm_dither_count() { return static_cast<int>(dither_registry.size); }
int tm_dither_default() { return default_index(dither_registry, dither_entry_of(default_dither)); }
const char* tm_dither_name(int index)
{
    const dither_entry* row = row_at(dither_registry, index, "dither");
    return row == nullptr ? nullptr : row->name;
}
const char* tm_dither_label(int index)
{
    const dither_entry* row = row_at(dither_registry, index, "dither");
    return row == nullptr ? nullptr : row->label;
}
int tm_framing_count() { return static_cast<int>(framing_registry.size); }
int tm_framing_default() { return default_index(framing_registry, framing_entry_of(default_framing)); }
const char* tm_framing_name(int index)
{
    const framing_entry* row = row_at(framing_registry, index, "framing");
    return row == nullptr ? nullptr : row->name;
}
const char* tm_framing_label(int index)
{
    const framing_entry* row = row_at(framing_registry, index, "framing");
    return row == nullptr ? nullptr : row->label;
}

// The tone options' ranges, defaults and the sliders' steps, as tonemill-fit
// takes them.
double tm_brightness_low() { return brightness_range.low; }
double tm_brightness_high() { return brightness_range.high; }
double tm_brightness_default() { return brightness_range.initial; }
double tm_brightness_step() { return brightness_range.step; }
double tm_contrast_low() { return contrast_range.low; }
double tm_contrast_high() { return contrast_range.high; }
double tm_contrast_default() { return contrast_range.initial; }
double tm_contrast_step() { return contrast_range.step; }
double tm_viewing_distance_low() { return viewing_distance_range.low; }
double tm_viewing_distance_high() { return viewing_distance_range.high; }
double tm_viewing_distance_default() { return viewing_distance_range.initial; }
double tm_viewing_distance_step() { return viewing_distance_range.step; }

// The part of the picture that the next tm_fit puts on the screen, in its
// pixels (after its EXIF turn), as tonemill-fit's --crop X,Y,W,H takes it;
// all four 0 for the whole picture. tm_fit refuses a crop that is not
// inside the picture.
void tm_crop(std::size_t left, std::size_t top, std::size_t width, std::size_t height)
{
    state.crop = {left, top, width, height};
}

// Converts the width x height RGBA picture in the input buffer (alpha not
// premultiplied) with the page's choices: framing and dither as indices into
// the registry, brightness and contrast on lightness, stretch 1 to stretch
// the picture's own range, the display model as text, the viewing distance
// in cm, and the background as "white", "black" or "#RRGGBB", with tm_crop's
// crop. The picture is resampled when it is new to the input buffer or its
// size, framing, crop or background changed; otherwise its kept light is
// dithered again. Fills the levels, both files, the preview and the advice
// (tm_advice). Returns 1, or 0 with the reason in the message and nothing
// changed.
int tm_fit(std::size_t width, std::size_t height, int frame, int dither, double brightness, double contrast,
           int stretch, const char* model_text, double viewing_distance, const char* background_text)
{
    fit_options options;
    if (!parse_display_model(model_text, options.display, state.message)) {
        return 0;
    }
    if (!parse_color(background_text, options.background)) {
        state.message = "the background must be white, black or #RRGGBB, not \"" + std::string(background_text) + "\"";
        return 0;
    }
    const framing_entry* frame_row = row_at(framing_registry, frame, "framing");
    const dither_entry* dither_row = frame_row == nullptr ? nullptr : row_at(dither_registry, dither, "dither");
    if (dither_row == nullptr || !tone_holds(brightness_range, brightness, "brightness") ||
        !tone_holds(contrast_range, contrast, "contrast") ||
        !tone_holds(viewing_distance_range, viewing_distance, "viewing distance")) {
        return 0;
    }
    std::uint64_t pixels = static_cast<std::uint64_t>(width) * height;
    if (pixels == 0 || pixels > max_picture_pixels || pixels * rgba_channels > state.input_capacity) {
        state.message = "the picture is empty or larger than " + std::to_string(max_picture_pixels) + " pixels";
        return 0;
    }
    options.frame = frame_row->frame;
    options.dither = dither_row->method;
    options.brightness = brightness;
    options.contrast = contrast;
    options.stretch_contrast = stretch != 0;
    options.viewing_distance_cm = viewing_distance;
    options.crop = state.crop;
    const std::string crop_problem = crop_fault(options.crop, width, height);
    if (!crop_problem.empty()) {
        state.message = "the crop " + std::to_string(options.crop.left) + "," + std::to_string(options.crop.top) + "," +
                        std::to_string(options.crop.width) + "," + std::to_string(options.crop.height) + " " +
                        crop_problem;
        return 0;
    }

    const crop_rect& kept = state.fitted_crop;
    const bool same_framing = state.fitter && state.fitted_width == width && state.fitted_height == height &&
                              state.fitted_frame == options.frame && kept.left == options.crop.left &&
                              kept.top == options.crop.top && kept.width == options.crop.width &&
                              kept.height == options.crop.height &&
                              state.fitted_background.red == options.background.red &&
                              state.fitted_background.green == options.background.green &&
                              state.fitted_background.blue == options.background.blue;
    if (!same_framing) {
        state.fitter = std::make_unique<picture_fitter>(width, height, rgba_channels, options);
        state.fitter->add_rows(state.input, height);
        state.fitted_width = width;
        state.fitted_height = height;
        state.fitted_frame = options.frame;
        state.fitted_crop = options.crop;
        state.fitted_background = options.background;
    }
    state.fitter->finish(state.levels, options);
    state.note = state.fitter->note(state.levels, options);

    make_calc_file_image(ti85::header_template.data(), state.levels, state.calc_file.data());
    make_level_bmp(state.levels, state.bmp_file.data());
    draw_preview(options.display);
    state.message.clear();
    return 1;
}

// Checks the file in the input buffer (asked for with at least ti85::calc_file_size
// bytes, of which the first min(size, ti85::calc_file_size) were written) as
// tonemill-preview does; size is the file's whole size. Returns 1 when it
// passes, with its levels and its preview under the display model filled and
// the message "passes, checksum 0xXXXX."; 0 with the message
// "refused: FAULT", or the reason the model text was refused.
int tm_check(std::size_t size, const char* model_text)
{
    display_model model;
    if (!parse_display_model(model_text, model, state.message)) {
        return 0;
    }
    if (state.input_capacity < ti85::calc_file_size) {
        state.message = "no room for the file";
        return 0;
    }
    if (size < ti85::calc_file_size) {
        // The check reads nothing past the size fault; keep the buffer defined.
        for (std::size_t i = size; i < ti85::calc_file_size; ++i) {
            state.input[i] = 0;
        }
    }
    check_result check = check_calc_file(state.input, size);
    if (!check.passed) {
        state.message = "refused: " + check.fault;
        return 0;
    }
    read_level_map(state.input, state.levels);
    draw_preview(model);
    char text[40];
    std::snprintf(text, sizeof text, "passes, checksum 0x%04X.", static_cast<unsigned>(check.checksum));
    state.message = text;
    return 1;
}

const char* tm_calc_file_name() { return ti85::calc_file_name; }
const unsigned char* tm_calc_file() { return state.calc_file.data(); }
std::size_t tm_calc_file_size() { return state.calc_file.size(); }
const unsigned char* tm_bmp_file() { return state.bmp_file.data(); }
std::size_t tm_bmp_file_size() { return state.bmp_file.size(); }
const unsigned char* tm_preview() { return state.preview_rgba; }
const unsigned char* tm_grays() { return state.grays; }
const char* tm_message() { return state.message.c_str(); }
// What tonemill-fit adds to its success line for the last picture converted
// ("every pixel is level 0: ..."), or "", without its remedy: that is
// tm_advice_remedy, which the page names by its own control.
const char* tm_advice() { return state.note.finding.c_str(); }
// "background-black", "background-white", "stretch-contrast", or "".
const char* tm_advice_remedy()
{
    switch (state.note.remedy) {
    case advice_remedy::background_black:
        return "background-black";
    case advice_remedy::background_white:
        return "background-white";
    case advice_remedy::stretch_contrast:
        return "stretch-contrast";
    case advice_remedy::none:
        break;
    }
    return "";
}

}  // extern "C"
