// tonemill-fit: any picture to the 128x64 BMP that tonemill reads, or straight
// to the calculator file "Velmora.85s".
#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "calc_file.h"
#include "cli.h"
#include "fit_core.h"
#include "fit_pipeline.h"
#include "level_bmp.h"
#include "methods.h"
#include "options.h"
#include "own_console.h"
#include "png_file.h"
#include "process_start.h"
#include "sheet.h"
#include "srgb.h"

#ifdef TONEMILL_SHEET_ZLIB
#include <zlib.h>
#endif

namespace {

constexpr char usage_line[] = "Usage: tonemill-fit [OPTIONS] PICTURE [OUT]\n";
constexpr char bmp_suffix[] = "-fit.bmp";
// OUT's ending says which file it holds, letters in either case: the
// calculator file is never written under a BMP's name, nor a BMP under the
// calculator file's.
constexpr char calc_extension[] = ".85s";
constexpr char bmp_extension[] = ".bmp";
constexpr char png_extension[] = ".png";
// Where the descriptions of --help start.
constexpr std::size_t help_column = 22;

// A wrong command line: one line saying what is wrong, then the usage line.
[[noreturn]] void bad_usage(const std::string& what)
{
    ::bad_usage(what, usage_line);
}

// --crop's X,Y,W,H: four whole numbers, none past the longest side a picture
// can have, the width and height at least 1. "" when taken into crop (and
// the text into crop_text, for a later message), else the message.
std::string take_crop(const option_decl& option, const std::string& text, crop_rect& crop, std::string& crop_text)
{
    std::size_t values[4] = {};
    std::size_t at = 0;
    std::string too_large;
    for (std::size_t i = 0; i < 4; ++i) {
        const std::size_t end = i < 3 ? text.find(',', at) : text.size();
        const std::string number = end == std::string::npos ? "" : text.substr(at, end - at);
        bool over = false;
        if (!reads_whole(number, max_picture_pixels, values[i], over) || (i == 3) != (end == text.size())) {
            return needs_message(option, text);
        }
        too_large = over && too_large.empty() ? number : too_large;
        at = end + 1;
    }
    if (!too_large.empty()) {
        return "--crop: " + too_large + " is too large (a picture is at most " + std::to_string(max_picture_pixels) +
               " pixels wide or high)";
    }
    if (values[2] == 0 || values[3] == 0) {
        return "--crop needs a width and height of at least 1, found \"" + text + "\"";
    }
    crop = {values[0], values[1], values[2], values[3]};
    crop_text = text;
    return "";
}

// The options, declared once: their parsing, --help and messages come from
// here (options.h). The ranges and names are the core's, read where they are
// defined.
option_list declare_options(fit_options& options, bool& write_calc, std::string& crop_text,
                            std::string& sheet_name)
{
    std::vector<option_choice> framings;
    for (const framing_entry& row : framing_registry) {
        framings.push_back({row.name, row.help});
    }
    std::vector<option_choice> dithers;
    std::vector<std::string> distance_dithers;
    for (const dither_entry& row : dither_registry) {
        dithers.push_back({row.name, ""});
        if (row.uses_viewing_distance) {
            distance_dithers.push_back(row.name);
        }
    }
    option_decl crop{"--crop", "X,Y,W,H",
                     "fill the screen from the part of the picture W by H pixels from column X and row Y (0,0 "
                     "the top left, after the picture's EXIF turn), framed as the whole picture",
                     "X,Y,W,H, four whole numbers", nullptr};
    crop.take = [crop, &options, &crop_text](const std::string& text) {
        return take_crop(crop, text, options.crop, crop_text);
    };
    return {
        choice_option("--framing", "F", framings,
                      [&options](std::size_t i) { options.frame = framing_registry[i].frame; }),
        crop,
        choice_option("--dither", "D", dithers,
                      [&options](std::size_t i) { options.dither = dither_registry[i].method; }),
        number_option("--brightness", "N", "add N to the lightness", brightness_range, options.brightness),
        number_option("--contrast", "N", "multiply the lightness about its middle by N", contrast_range,
                      options.contrast),
        flag_option("--stretch-contrast", "take the picture's darkest and lightest to black and white",
                    options.stretch_contrast),
        display_option(options.display),
        number_option("--viewing-distance", "CM",
                      "the distance the screen is seen from, for " + spoken_list(distance_dithers, "and"),
                      viewing_distance_range, options.viewing_distance_cm),
        text_option("--background", "C",
                    "what shows through transparent pixels and fills the bars: white (default), black or #RRGGBB",
                    "white, black or #RRGGBB",
                    [&options](const std::string& text) { return parse_color(text, options.background); }),
        flag_option("--calc",
                    std::string("write the calculator file instead of the BMP (an OUT ending in ") + calc_extension +
                        " is one without --calc); OUT defaults to " + ti85::calc_file_name + " and may not end in " +
                        bmp_extension,
                    write_calc),
        text_option("--sheet", "SHEET.png",
                    "write SHEET.png instead, and no OUT: the framed picture and every dither's screen at " +
                        std::to_string(sheet_scale) + "x, side by side and labelled, so the dithers can be "
                        "compared by eye",
                    "a file name ending in .png",
                    [&sheet_name](const std::string& text) {
                        sheet_name = text;
                        return ends_with_ignoring_case(text, png_extension);
                    }),
    };
}

void print_help(const option_list& options)
{
    std::printf("%s", usage_line);
    std::printf(
        "Converts PICTURE (%s, any size) to OUT, a\n"
        "128x64 16-gray BMP for tonemill; OUT defaults to PICTURE's name without its\n"
        "extension and with %s added, in the current folder.\n",
        read_format_names(" or ").c_str(), bmp_suffix);
    print_options_help(options, help_column);
    print_help_end(help_column, "OUT is written");
}

// PICTURE's file name without its extension, with "-fit.bmp" added: in the
// current folder, and never PICTURE's own name, which lacks the suffix's tail.
// Names are UTF-8.
std::string default_bmp_name(const std::string& picture_name)
{
    std::filesystem::path name = std::filesystem::u8path(picture_name).filename().stem();
    name += bmp_suffix;
    return name.u8string();
}

// A file name in the picture's folder instead of the current one.
std::string beside_picture(const std::string& picture_name, const std::string& name)
{
    return (std::filesystem::u8path(picture_name).parent_path() / std::filesystem::u8path(name)).u8string();
}

// The sheet's rows as a zlib stream, by the system's zlib where it is built
// with it; empty (stored blocks) otherwise.
std::vector<unsigned char> compress_sheet(const unsigned char* bytes, std::size_t size)
{
#ifdef TONEMILL_SHEET_ZLIB
    uLongf length = compressBound(static_cast<uLong>(size));
    std::vector<unsigned char> stream(length);
    if (compress2(stream.data(), &length, bytes, static_cast<uLong>(size), Z_BEST_COMPRESSION) != Z_OK) {
        return {};
    }
    stream.resize(length);
    return stream;
#else
    (void)bytes;
    (void)size;
    return {};
#endif
}

// The sheet: the picture decoded once, framed and toned as options say,
// then dithered by every dither of the registry in its order.
void write_sheet(const std::string& picture_name, const std::string& sheet_name, const std::string& crop_text,
                 fit_options options)
{
    decode_result read;
    std::string crop_problem;
    std::unique_ptr<picture_fitter> fitter =
        fit_picture_file_kept(picture_name, options, max_picture_pixels, read, crop_problem);
    if (!crop_problem.empty()) {
        fail("--crop " + crop_text + " " + crop_problem);
    }
    if (!fitter) {
        fail("Unable to read picture " + picture_name + ": " + read.message);
    }
    std::vector<sheet_screen> screens;
    for (const dither_entry& row : dither_registry) {
        options.dither = row.method;
        screens.push_back({row.name, {}});
        fitter->finish(screens.back().levels, options);
        // auto's panel says what it saw, as its success line does.
        const std::string advice = fitter->advice(screens.back().levels, options);
        if (row.method == dither_method::automatic && advice.rfind(row.name + std::string(":"), 0) == 0) {
            screens.back().label = advice.substr(0, advice.find(';'));
        }
    }
    std::array<unsigned char, level_map_size> source{};
    for (std::size_t at = 0; at < level_map_size; ++at) {
        source[at] = srgb_code_of_light(fitter->target_light()[at]);
    }
    const gray_image sheet = make_sheet(source, screens, options.display);
    const std::vector<unsigned char> file = make_gray_png(sheet.grays.data(), sheet.width, sheet.height, compress_sheet);
    write_whole_file(sheet_name, file.data(), file.size());
}

}  // namespace

int main(int argc, char* argv[])
{
    prepare_process();
    // Dropped on tonemill-fit.exe in Explorer: OUT goes beside the picture,
    // and the window stays open until a key is pressed.
    const bool dropped = prepare_console();

    fit_options options;
    bool write_calc = false;
    std::string crop_text;  // as given, for its message
    std::string sheet_name;
    const option_list declared = declare_options(options, write_calc, crop_text, sheet_name);
    const std::vector<std::string> names =
        parse_command_line(argc, argv, declared, usage_line, [&declared] { print_help(declared); });
    if (names.empty()) {
        bad_usage("No picture given");
    }
    if (names.size() > 2) {
        bad_usage("Too many names: " + names[2]);
    }
    if (dropped && names.size() > 1) {
        // The second would be taken as OUT and written over.
        fail("Drop one picture at a time on tonemill-fit: nothing was written");
    }
    const std::string picture_name = names[0];
    if (!sheet_name.empty()) {
        if (names.size() > 1 || write_calc) {
            bad_usage("--sheet writes the sheet alone, not " + (write_calc ? std::string("--calc") : names[1]));
        }
        if (dropped) {
            sheet_name = beside_picture(picture_name, sheet_name);
        }
        refuse_same_file(picture_name, sheet_name, "Not writing over the picture itself: ");
        write_sheet(picture_name, sheet_name, crop_text, options);
        return written_ok(sheet_name);
    }
    // OUT's name says which file it holds, before anything is decoded.
    if (names.size() == 2 && ends_with_ignoring_case(names[1], calc_extension)) {
        write_calc = true;
    }
    std::string out_name =
        names.size() == 2 ? names[1] : write_calc ? std::string(ti85::calc_file_name) : default_bmp_name(picture_name);
    if (write_calc && ends_with_ignoring_case(out_name, bmp_extension)) {
        fail("Not writing the calculator file under a BMP's name: " + out_name);
    }
    if (dropped) {
        out_name = beside_picture(picture_name, out_name);
    }

    // OUT never takes the place of the picture it is made from.
    refuse_same_file(picture_name, out_name, "Not writing over the picture itself: ");

    // Decoded and converted together, row by row; a crop outside the picture
    // is refused once its size is known, before its pixels where it can be.
    level_screen level_map{};
    std::string advice;
    std::string crop_problem;
    const decode_result read =
        fit_picture_file(picture_name, options, max_picture_pixels, level_map, crop_problem, &advice);
    if (!crop_problem.empty()) {
        fail("--crop " + crop_text + " " + crop_problem);
    }
    if (!read.ok()) {
        fail("Unable to read picture " + picture_name + ": " + read.message);
    }

    std::vector<unsigned char> file;
    if (write_calc) {
        const calc_file_image calc_file = make_calc_file(level_map);
        file.assign(calc_file.begin(), calc_file.end());
    } else {
        file.resize(level_bmp::file_size);
        make_level_bmp(level_map, file.data());
    }
    write_whole_file(out_name, file.data(), file.size());
    return written_ok(out_name, advice);
}
