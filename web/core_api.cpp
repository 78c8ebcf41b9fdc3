// The page's way into the conversion core: plain C functions over buffers in
// the WebAssembly memory. The page decodes a picture, writes its RGBA pixels
// (or a dropped .85s file) into the input buffer, sets the choices by the
// core's option rows (option_rows.h), calls one function, and reads the
// results kept here, all made from the 8192 levels: the 3149-byte
// "Velmora.85s", the 4214-byte 16-gray BMP, the preview's RGBA pixels, and a
// one-line message. Everything the page shows or offers for download is made
// by these calls. The page builds its menus and sliders from the registry
// (methods.h) and the option rows' ranges, and every call refuses a value
// outside them with a message. The functions marked TM_EXPORT are what the
// page can call: the build exports those and no list of them is kept elsewhere.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "calc_check.h"
#include "calc_file.h"
#include "display_model.h"
#include "fit_core.h"
#include "level_bmp.h"
#include "methods.h"
#include "option_rows.h"
#include "spoken_list.h"

#define TM_EXPORT EMSCRIPTEN_KEEPALIVE

namespace {

constexpr std::size_t rgba_channels = 4;
constexpr std::size_t preview_rgba_size = level_map_size * rgba_channels;

// What the last call made. The input buffer grows to the largest picture
// given and is kept for the next one.
struct core_state {
    unsigned char* input = nullptr;
    std::size_t input_capacity = 0;
    level_screen levels{};  // row * 128 + column, 0 to 7
    std::array<unsigned char, ti85::calc_file_size> calc_file{};
    std::array<unsigned char, level_bmp::file_size> bmp_file{};
    unsigned char preview_rgba[preview_rgba_size] = {};
    unsigned char grays[level_count] = {};
    std::string message;
    double range_numbers[4] = {};  // tm_option_range's
    fit_note note;  // what the core found in the last picture converted
    // The choices of the next tm_fit, as the tm_set_* calls left them.
    fit_options options;
    // The picture in the input buffer resampled, kept between calls of
    // tm_fit: a change of choice that it serves (picture_fitter::serves)
    // only dithers its light again; a new picture, or any other change,
    // resamples.
    std::unique_ptr<picture_fitter> fitter;
    std::size_t fitted_width = 0;
    std::size_t fitted_height = 0;
    fit_options fitted_options;  // the last tm_fit's, for tm_fit_other
    // tm_fit_other's screen and its preview, apart from the chosen one's.
    level_screen other_levels{};
    unsigned char other_rgba[preview_rgba_size] = {};
    std::string other_chosen;  // what auto saw there (picture_fitter::chosen)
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

// How the page sets each kind of the core's options (option_rows.h): a
// flag, a number, an index (into the registry, or the quarter turns), a
// text, or the crop's four numbers.
const char* setter_kind(option_kind kind)
{
    switch (kind) {
    case option_kind::flag:
        return "flag";
    case option_kind::number:
        return "number";
    case option_kind::turn:
    case option_kind::framing:
    case option_kind::dither:
        return "choice";
    case option_kind::display:
    case option_kind::color:
        return "text";
    case option_kind::crop:
        break;
    }
    return "crop";
}

// The option named name, set by the page's setter of that kind, or null
// with the message naming the options that are.
const option_row* option_named(const char* name, const char* kind)
{
    const option_row* row = find_option(name);
    if (row != nullptr && std::string(setter_kind(row->kind)) == kind) {
        return row;
    }
    std::vector<std::string> names;
    for (const option_row& each : option_registry) {
        if (std::string(setter_kind(each.kind)) == kind) {
            names.push_back(each.name);
        }
    }
    state.message = "no " + std::string(kind) + " option \"" + name + "\": the " + kind + " options are " +
                    spoken_list(names, "and");
    return nullptr;
}

// "0 to 3", what an index of a choice may be, or false with the message.
bool index_holds(const option_row& row, int index, std::size_t count)
{
    if (index >= 0 && static_cast<std::size_t>(index) < count) {
        return true;
    }
    const std::string words = row.words;
    state.message = "no " + words + " " + std::to_string(index) + ": the " + words + "s are 0 to " +
                    std::to_string(count - 1);
    return false;
}

// The index of the default's row, which the registry puts first.
template <typename Entry>
int default_index(const registry<Entry>& table, const Entry& row)
{
    return static_cast<int>(&row - table.begin());
}

// A preview: each level drawn in its gray under the model, opaque.
void draw_levels(const level_screen& levels, const display_model& model, unsigned char* rgba)
{
    for (std::size_t i = 0; i < level_map_size; ++i) {
        unsigned char gray = model.grays[levels[i]];
        unsigned char* pixel = rgba + i * rgba_channels;
        pixel[0] = pixel[1] = pixel[2] = gray;
        pixel[3] = 255;
    }
}

void draw_preview(const display_model& model)
{
    draw_levels(state.levels, model, state.preview_rgba);
}

}  // namespace

extern "C" {

// A buffer of at least size bytes for the next picture or file, or null when
// the memory can't be had (the page then says the picture is too large).
TM_EXPORT unsigned char* tm_input(std::size_t size)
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
TM_EXPORT double tm_max_picture_pixels()
{
    return static_cast<double>(max_picture_pixels);
}

// Reads a display model ("even", "linear" or eight grays "G0,...,G7") into
// the grays (level 0 first). Returns 1, or 0 with the reason in the message.
TM_EXPORT int tm_display_grays(const char* model_text)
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
TM_EXPORT int tm_dither_count() { return static_cast<int>(dither_registry.size); }
TM_EXPORT int tm_dither_default() { return default_index(dither_registry, dither_entry_of(default_dither)); }
TM_EXPORT const char* tm_dither_name(int index)
{
    const dither_entry* row = row_at(dither_registry, index, "dither");
    return row == nullptr ? nullptr : row->name;
}
TM_EXPORT const char* tm_dither_label(int index)
{
    const dither_entry* row = row_at(dither_registry, index, "dither");
    return row == nullptr ? nullptr : row->label;
}
TM_EXPORT int tm_framing_count() { return static_cast<int>(framing_registry.size); }
TM_EXPORT int tm_framing_default() { return default_index(framing_registry, framing_entry_of(default_framing)); }
TM_EXPORT const char* tm_framing_name(int index)
{
    const framing_entry* row = row_at(framing_registry, index, "framing");
    return row == nullptr ? nullptr : row->name;
}
TM_EXPORT const char* tm_framing_label(int index)
{
    const framing_entry* row = row_at(framing_registry, index, "framing");
    return row == nullptr ? nullptr : row->label;
}

// The core's options (option_rows.h), row by row, in their order: the name
// the page sets each by, and the setter that takes it: "flag", "number",
// "choice", "text" or "crop". Null, with the reason in the message, for an
// index outside the table.
TM_EXPORT int tm_option_count() { return static_cast<int>(option_registry.size); }
TM_EXPORT const char* tm_option_name(int index)
{
    const option_row* row = row_at(option_registry, index, "option");
    return row == nullptr ? nullptr : row->name;
}
TM_EXPORT const char* tm_option_setter(int index)
{
    if (tm_option_name(index) == nullptr) {
        return nullptr;
    }
    return setter_kind(option_registry[static_cast<std::size_t>(index)].kind);
}

// The range of the number option named name as tonemill-fit takes it: four
// numbers, its low and high ends, its default and the slider's step; null,
// with the reason in the message, for another name.
TM_EXPORT const double* tm_option_range(const char* name)
{
    const option_row* row = option_named(name, "number");
    if (row == nullptr) {
        return nullptr;
    }
    const tone_range& range = *row->range;
    const double numbers[] = {range.low, range.high, range.initial, range.step};
    std::copy(std::begin(numbers), std::end(numbers), std::begin(state.range_numbers));
    return state.range_numbers;
}

// The setters of the next tm_fit's choices, each by the option's name and
// of its kind (tm_option_setter). Each returns 1, or 0 with the reason in
// the message and the choice as it was: a name of another kind, a number
// outside its range (NaN too), an index past its table, a text that isn't
// read.
TM_EXPORT int tm_set_flag(const char* name, int on)
{
    const option_row* row = option_named(name, "flag");
    if (row == nullptr) {
        return 0;
    }
    state.options.*row->flag = on != 0 ? row->flag_value : !row->flag_value;
    return 1;
}

TM_EXPORT int tm_set_number(const char* name, double value)
{
    const option_row* row = option_named(name, "number");
    if (row == nullptr) {
        return 0;
    }
    if (!row->range->holds(value)) {
        char text[96];
        std::snprintf(text, sizeof text, "the %s must be a number from %g to %g, not %g", row->words,
                      row->range->low, row->range->high, value);
        state.message = text;
        return 0;
    }
    state.options.*row->number = value;
    return 1;
}

// A framing or dither by its row of the registry; the turn by its quarter
// turns clockwise, 0 to 3 (then --rotate's degrees, quarter_turn_names).
TM_EXPORT int tm_set_choice(const char* name, int index)
{
    const option_row* row = option_named(name, "choice");
    if (row == nullptr) {
        return 0;
    }
    const std::size_t count = row->kind == option_kind::framing ? framing_registry.size
                              : row->kind == option_kind::dither ? dither_registry.size
                                                                 : quarter_turn_count;
    if (!index_holds(*row, index, count)) {
        return 0;
    }
    const std::size_t at = static_cast<std::size_t>(index);
    if (row->kind == option_kind::framing) {
        state.options.frame = framing_registry[at].frame;
    } else if (row->kind == option_kind::dither) {
        state.options.dither = dither_registry[at].method;
    } else {
        state.options.quarter_turns = at;
    }
    return 1;
}

// The display model ("even", "linear" or eight grays "G0,...,G7"), or the
// background ("white", "black" or "#RRGGBB").
TM_EXPORT int tm_set_text(const char* name, const char* text)
{
    const option_row* row = option_named(name, "text");
    if (row == nullptr) {
        return 0;
    }
    if (row->kind == option_kind::display) {
        return parse_display_model(text, state.options.display, state.message) ? 1 : 0;
    }
    if (!parse_color(text, state.options.background)) {
        state.message = std::string("the ") + row->words + " must be " + row->needs + ", not \"" + text + "\"";
        return 0;
    }
    return 1;
}

// The part of the picture that the next tm_fit puts on the screen, in its
// pixels (after its EXIF turn and the turn and mirror), as tonemill-fit's
// --crop X,Y,W,H takes it; all four 0 for the whole picture. tm_fit refuses
// a crop that is not inside the picture.
TM_EXPORT int tm_set_crop(const char* name, std::size_t left, std::size_t top, std::size_t width, std::size_t height)
{
    if (option_named(name, "crop") == nullptr) {
        return 0;
    }
    state.options.crop = {left, top, width, height};
    return 1;
}

// Converts the width x height RGBA picture in the input buffer (alpha not
// premultiplied) with the choices the setters left. The picture is
// resampled when it is new to the input buffer, its size changed or the
// kept fitter doesn't serve the choices; otherwise its kept light is
// dithered again. Fills the levels, both files, the preview and the advice
// (tm_advice). Returns 1, or 0 with the reason in the message and nothing
// changed.
TM_EXPORT int tm_fit(std::size_t width, std::size_t height)
{
    const fit_options& options = state.options;
    std::uint64_t pixels = static_cast<std::uint64_t>(width) * height;
    if (pixels == 0 || pixels > max_picture_pixels || pixels * rgba_channels > state.input_capacity) {
        state.message = "the picture is empty or larger than " + std::to_string(max_picture_pixels) + " pixels";
        return 0;
    }
    const picture_size turned = turned_size(width, height, options);
    const std::string crop_problem = crop_fault(options.crop, turned.width, turned.height);
    if (!crop_problem.empty()) {
        state.message = "the crop " + std::to_string(options.crop.left) + "," + std::to_string(options.crop.top) + "," +
                        std::to_string(options.crop.width) + "," + std::to_string(options.crop.height) + " " +
                        crop_problem;
        return 0;
    }

    if (!state.fitter || state.fitted_width != width || state.fitted_height != height ||
        !state.fitter->serves(options)) {
        state.fitter = std::make_unique<picture_fitter>(width, height, rgba_channels, options);
        state.fitter->add_rows(state.input, height);
        state.fitted_width = width;
        state.fitted_height = height;
    }
    state.fitter->finish(state.levels, options);
    state.fitted_options = options;
    state.note = state.fitter->note(state.levels, options);

    state.calc_file = make_calc_file(state.levels);
    make_level_bmp(state.levels, state.bmp_file.data());
    draw_preview(options.display);
    state.message.clear();
    return 1;
}

// The picture of the last tm_fit that succeeded, with all its choices but
// the dither, which is the registry's row dither: its preview alone
// (tm_other_preview), for the page's row of every dither. The chosen
// screen, its files and advice are left as they are. Returns 1, or 0 with
// the reason in the message.
TM_EXPORT int tm_fit_other(int dither)
{
    const dither_entry* row = row_at(dither_registry, dither, "dither");
    if (row == nullptr) {
        return 0;
    }
    if (!state.fitter) {
        state.message = "no picture has been converted";
        return 0;
    }
    fit_options options = state.fitted_options;
    options.dither = row->method;
    state.fitter->finish(state.other_levels, options);
    state.other_chosen = state.fitter->chosen();
    draw_levels(state.other_levels, options.display, state.other_rgba);
    return 1;
}

// What auto saw in the last tm_fit_other, after its "auto: " ("line art,
// flat fills 12%"), or "" for another dither or a photo with nothing to say;
// the page puts it in its own words.
TM_EXPORT const char* tm_other_chosen()
{
    const std::string lead = "auto: ";
    const std::string& chosen = state.other_chosen;
    return chosen.compare(0, lead.size(), lead) == 0 ? chosen.c_str() + lead.size() : "";
}

// Checks the file in the input buffer (asked for with at least ti85::calc_file_size
// bytes, of which the first min(size, ti85::calc_file_size) were written) as
// tonemill-preview does; size is the file's whole size. Returns 1 when it
// passes, with its levels and its preview under the display model filled and
// the message "passes, checksum 0xXXXX."; 0 with the message
// "refused: FAULT", or the reason the model text was refused.
TM_EXPORT int tm_check(std::size_t size, const char* model_text)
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
    const check_result check = check_calc_file(state.input, size);
    state.message = check_verdict(check);
    if (!check.passed) {
        return 0;
    }
    read_level_map(state.input, state.levels);
    draw_preview(model);
    return 1;
}

TM_EXPORT const char* tm_calc_file_name() { return ti85::calc_file_name; }
TM_EXPORT const char* tm_calc_file_extension() { return ti85::file_extension; }
TM_EXPORT const unsigned char* tm_calc_file() { return state.calc_file.data(); }
TM_EXPORT std::size_t tm_calc_file_size() { return state.calc_file.size(); }
TM_EXPORT const unsigned char* tm_bmp_file() { return state.bmp_file.data(); }
TM_EXPORT std::size_t tm_bmp_file_size() { return state.bmp_file.size(); }
TM_EXPORT const unsigned char* tm_preview() { return state.preview_rgba; }
TM_EXPORT const unsigned char* tm_other_preview() { return state.other_rgba; }
TM_EXPORT const unsigned char* tm_grays() { return state.grays; }
TM_EXPORT const char* tm_message() { return state.message.c_str(); }
// What tonemill-fit adds to its success line for the last picture converted
// ("every pixel is level 0: ..."), or "", without its remedy: that is
// tm_advice_remedy, which the page names by its own control.
TM_EXPORT const char* tm_advice() { return state.note.finding.c_str(); }
// "background-black", "background-white", "stretch-contrast", or "".
TM_EXPORT const char* tm_advice_remedy()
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
