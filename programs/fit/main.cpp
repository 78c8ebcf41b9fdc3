// tonemill-fit: any picture to the 128x64 BMP that tonemill reads, or straight
// to the calculator file "Velmora.85s".
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "calc_file.h"
#include "cli.h"
#include "fit_core.h"
#include "level_bmp.h"
#include "picture_decoder.h"
#include "process_start.h"

namespace {

constexpr char usage_line[] = "Usage: tonemill-fit [OPTIONS] PICTURE [OUT]\n";
constexpr char bmp_suffix[] = "-fit.bmp";

// Names on the command line for the values of an option.
template <typename Value>
struct named {
    const char* name;
    Value value;
};
constexpr named<framing> framing_names[] = {
    {"letterbox", framing::letterbox},
    {"fill", framing::fill},
    {"stretch", framing::stretch},
};
constexpr named<dither_method> dither_names[] = {
    {"dbs", dither_method::dbs},
    {"floyd-steinberg", dither_method::floyd_steinberg},
    {"atkinson", dither_method::atkinson},
    {"ordered", dither_method::ordered},
    {"blue-noise", dither_method::blue_noise},
    {"none", dither_method::none},
};

// Ranges of the tone options.
constexpr double min_brightness = -100;
constexpr double max_brightness = 100;
constexpr double min_contrast = 0;
constexpr double max_contrast = 10;

void print_help()
{
    std::printf("%s", usage_line);
    std::printf(
        "Converts PICTURE (PNG, JPEG, WebP, GIF, TIFF or BMP, any size) to OUT, a\n"
        "128x64 16-gray BMP for tonemill; OUT defaults to PICTURE's name without its\n"
        "extension and with %s added, in the current folder.\n"
        "  --framing F         letterbox (the whole picture on white; default), fill\n"
        "                      (the screen filled, cropped about the centre) or stretch\n"
        "  --dither D          dbs (default), floyd-steinberg, atkinson, ordered,\n"
        "                      blue-noise or none\n"
        "  --brightness N      add N to the lightness, %g to %g (default 0)\n"
        "  --contrast N        multiply the lightness about its middle by N, %g to %g\n"
        "                      (default 1)\n"
        "  --stretch-contrast  take the picture's darkest and lightest to black and white\n"
        "  --display M         the grays the screen shows: even (default), linear, or\n"
        "                      8 grays G0,...,G7 from level 0 (lightest) to 7\n"
        "  --calc              write the calculator file instead of the BMP; OUT\n"
        "                      defaults to %s\n"
        "  --help              show this text\n"
        "Exit status: 0 when OUT is written, 1 otherwise.\n",
        bmp_suffix, min_brightness, max_brightness, min_contrast, max_contrast, calc_file_name);
}

// A wrong command line: one line saying what is wrong, then the usage line.
[[noreturn]] void bad_usage(const std::string& what)
{
    ::bad_usage(what, usage_line);
}

template <typename Value, std::size_t count>
Value parse_name(const std::string& option, const std::string& text, const named<Value> (&names)[count])
{
    std::string choices;
    for (std::size_t i = 0; i < count; ++i) {
        if (text == names[i].name) {
            return names[i].value;
        }
        choices += i == 0 ? "" : i + 1 == count ? " or " : ", ";
        choices += names[i].name;
    }
    bad_usage(option + " needs " + choices + ", found \"" + text + "\"");
}

double parse_number(const std::string& option, const std::string& text, double low, double high)
{
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !std::isfinite(value) || value < low || value > high) {
        char range[64];
        std::snprintf(range, sizeof range, "%g to %g", low, high);
        bad_usage(option + " needs a number from " + range + ", found \"" + text + "\"");
    }
    return value;
}

// PICTURE's file name without its extension, with "-fit.bmp" added: in the
// current folder, and never PICTURE's own name, which lacks the suffix's tail.
std::string default_bmp_name(const std::string& picture_name)
{
    return std::filesystem::path(picture_name).filename().stem().string() + bmp_suffix;
}

}  // namespace

int main(int argc, char* argv[])
{
    prepare_process();

    // Command line: options anywhere, "--opt N" or "--opt=N"; "--" ends them.
    fit_options options;
    bool write_calc = false;
    std::vector<std::string> names;
    bool options_done = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (options_done || arg.size() < 2 || arg[0] != '-') {
            names.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_done = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            print_help();
            return 0;
        }
        if (arg == "--stretch-contrast") {
            options.stretch_contrast = true;
            continue;
        }
        if (arg == "--calc") {
            write_calc = true;
            continue;
        }
        // The options that take a value.
        std::size_t equals = arg.find('=');
        const std::string option = arg.substr(0, equals);
        const bool known = option == "--framing" || option == "--dither" || option == "--brightness" ||
                           option == "--contrast" || option == "--display";
        if (!known) {
            bad_usage("Unknown option: " + arg);
        }
        std::string value;
        if (equals != std::string::npos) {
            value = arg.substr(equals + 1);
        } else if (i + 1 < argc) {
            value = argv[++i];
        } else {
            bad_usage(option + " needs a value");
        }
        if (option == "--framing") {
            options.frame = parse_name(option, value, framing_names);
        } else if (option == "--dither") {
            options.dither = parse_name(option, value, dither_names);
        } else if (option == "--brightness") {
            options.brightness = parse_number(option, value, min_brightness, max_brightness);
        } else if (option == "--contrast") {
            options.contrast = parse_number(option, value, min_contrast, max_contrast);
        } else {
            std::string error;
            if (!parse_display_model(value, options.display, error)) {
                bad_usage("--display: " + error);
            }
        }
    }
    if (names.empty()) {
        bad_usage("No picture given");
    }
    if (names.size() > 2) {
        bad_usage("Too many names: " + names[2]);
    }
    const std::string picture_name = names[0];
    const std::string out_name =
        names.size() == 2 ? names[1] : write_calc ? std::string(calc_file_name) : default_bmp_name(picture_name);

    // OUT never takes the place of the picture it is made from.
    refuse_same_file(picture_name, out_name, "Not writing over the picture itself: ");

    // Decoded and converted together, row by row.
    unsigned char level_map[level_map_size];
    std::string reason = fit_picture_file(picture_name, options, max_picture_pixels, level_map);
    if (!reason.empty()) {
        fail("Unable to read picture " + picture_name + ": " + reason);
    }

    std::vector<unsigned char> file;
    if (write_calc) {
        file.resize(calc_file_size);
        make_calc_file_image(header_template.data(), level_map, file.data());
    } else {
        file.resize(level_bmp::file_size);
        make_level_bmp(level_map, file.data());
    }
    write_whole_file(out_name, file.data(), file.size());
    return written_ok(out_name);
}
