// tonemill-fit: any picture to the 128x64 BMP that tonemill reads, or straight
// to the calculator file "Velmora.85s".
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
#include "methods.h"
#include "own_console.h"
#include "picture_decoder.h"
#include "process_start.h"

namespace {

constexpr char usage_line[] = "Usage: tonemill-fit [OPTIONS] PICTURE [OUT]\n";
constexpr char bmp_suffix[] = "-fit.bmp";
// OUT's ending says which file it holds, letters in either case: the
// calculator file is never written under a BMP's name, nor a BMP under the
// calculator file's.
constexpr char calc_extension[] = ".85s";
constexpr char bmp_extension[] = ".bmp";

// The choices of --framing and --dither from the core's registry, in its
// order, as "a (note; default), b or c", wrapped to 80 columns under the
// help's option column.
constexpr std::size_t help_width = 80;
constexpr std::size_t help_indent = 22;

template <typename Entry, typename Note>
std::string help_choices(const registry<Entry>& table, Note note)
{
    std::string text;
    for (std::size_t i = 0; i < table.size; ++i) {
        text += i == 0 ? "" : i + 1 == table.size ? " or " : ", ";
        text += table[i].name;
        const std::string why = note(table[i]);
        const std::string said = i == 0 ? (why.empty() ? "default" : why + "; default") : why;
        text += said.empty() ? "" : " (" + said + ")";
    }
    // Words moved to the next line where the line would grow past the width.
    std::string lines;
    std::size_t column = help_indent;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find(' ', at);
        end = end == std::string::npos ? text.size() : end;
        const std::string word = text.substr(at, end - at);
        if (column > help_indent && column + 1 + word.size() > help_width) {
            lines += "\n" + std::string(help_indent, ' ');
            column = help_indent;
        } else if (column > help_indent) {
            lines += ' ';
            ++column;
        }
        lines += word;
        column += word.size();
        at = end + 1;
    }
    return lines;
}

void print_help()
{
    const std::string framing_help =
        help_choices(framing_registry, [](const framing_entry& row) { return std::string(row.help); });
    const std::string dither_help = help_choices(dither_registry, [](const dither_entry&) { return std::string(); });
    std::printf("%s", usage_line);
    std::printf(
        "Converts PICTURE (PNG, JPEG, WebP, GIF, TIFF or BMP, any size) to OUT, a\n"
        "128x64 16-gray BMP for tonemill; OUT defaults to PICTURE's name without its\n"
        "extension and with %s added, in the current folder.\n"
        "  --framing F         %s\n"
        "  --crop X,Y,W,H      fill the screen from the part of the picture W by H\n"
        "                      pixels from column X and row Y (0,0 the top left, after\n"
        "                      the picture's EXIF turn), framed as the whole picture\n"
        "  --dither D          %s\n"
        "  --brightness N      add N to the lightness, %g to %g (default %g)\n"
        "  --contrast N        multiply the lightness about its middle by N, %g to %g\n"
        "                      (default %g)\n"
        "  --stretch-contrast  take the picture's darkest and lightest to black and white\n"
        "  --display M         the grays the screen shows: even (default), linear, or\n"
        "                      8 grays G0,...,G7 from level 0 (lightest) to 7\n"
        "  --viewing-distance CM  how far the screen is seen from, for auto and dbs,\n"
        "                      %g to %g (default %g)\n"
        "  --background C      what shows through transparent pixels and fills the bars:\n"
        "                      white (default), black or #RRGGBB\n"
        "  --calc              write the calculator file instead of the BMP (an OUT\n"
        "                      ending in %s is one without --calc); OUT defaults to\n"
        "                      %s and may not end in %s\n",
        bmp_suffix, framing_help.c_str(), dither_help.c_str(), brightness_range.low, brightness_range.high,
        brightness_range.initial, contrast_range.low, contrast_range.high, contrast_range.initial,
        viewing_distance_range.low, viewing_distance_range.high, viewing_distance_range.initial, calc_extension,
        ti85::calc_file_name, bmp_extension);
    print_help_end(22, "OUT is written");
}

// A wrong command line: one line saying what is wrong, then the usage line.
[[noreturn]] void bad_usage(const std::string& what)
{
    ::bad_usage(what, usage_line);
}

// The registry's row named text, or a wrong command line listing the names.
template <typename Entry>
const Entry& parse_name(const std::string& option, const std::string& text, const registry<Entry>& table,
                        const Entry* (*find)(const std::string&))
{
    if (const Entry* row = find(text)) {
        return *row;
    }
    std::string choices;
    for (std::size_t i = 0; i < table.size; ++i) {
        choices += i == 0 ? "" : i + 1 == table.size ? " or " : ", ";
        choices += table[i].name;
    }
    bad_usage(option + " needs " + choices + ", found \"" + text + "\"");
}

double parse_number(const std::string& option, const std::string& text, const tone_range& range_of_values)
{
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !range_of_values.holds(value)) {
        char range[64];
        std::snprintf(range, sizeof range, "%g to %g", range_of_values.low, range_of_values.high);
        bad_usage(option + " needs a number from " + range + ", found \"" + text + "\"");
    }
    return value;
}

// --crop's X,Y,W,H: four whole numbers, the width and height at least 1.
crop_rect parse_crop(const std::string& text)
{
    std::size_t values[4] = {};
    std::size_t at = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const std::size_t end = i < 3 ? text.find(',', at) : text.size();
        const std::string number = end == std::string::npos ? "" : text.substr(at, end - at);
        // Digits only (no sign, no spaces), and no more than a picture can have.
        const bool digits = !number.empty() && number.size() <= 9 &&
                            number.find_first_not_of("0123456789") == std::string::npos;
        if (!digits || (i == 3) != (end == text.size())) {
            bad_usage("--crop needs X,Y,W,H, four whole numbers, found \"" + text + "\"");
        }
        values[i] = static_cast<std::size_t>(std::strtoul(number.c_str(), nullptr, 10));
        at = end + 1;
    }
    if (values[2] == 0 || values[3] == 0) {
        bad_usage("--crop needs a width and height of at least 1, found \"" + text + "\"");
    }
    return {values[0], values[1], values[2], values[3]};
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

}  // namespace

int main(int argc, char* argv[])
{
    prepare_process();
    // Dropped on tonemill-fit.exe in Explorer: OUT goes beside the picture,
    // and the window stays open until a key is pressed.
    const bool dropped = prepare_console();

    // Command line: options anywhere, "--opt N" or "--opt=N"; "--" ends them.
    fit_options options;
    bool write_calc = false;
    std::string crop_text;  // as given, for its message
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
            return output_status();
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
                           option == "--contrast" || option == "--display" || option == "--viewing-distance" ||
                           option == "--background" || option == "--crop";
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
            options.frame = parse_name(option, value, framing_registry, find_framing).frame;
        } else if (option == "--dither") {
            options.dither = parse_name(option, value, dither_registry, find_dither).method;
        } else if (option == "--crop") {
            options.crop = parse_crop(value);
            crop_text = value;
        } else if (option == "--brightness") {
            options.brightness = parse_number(option, value, brightness_range);
        } else if (option == "--contrast") {
            options.contrast = parse_number(option, value, contrast_range);
        } else if (option == "--viewing-distance") {
            options.viewing_distance_cm = parse_number(option, value, viewing_distance_range);
        } else if (option == "--background") {
            if (!parse_color(value, options.background)) {
                bad_usage("--background needs white, black or #RRGGBB, found \"" + value + "\"");
            }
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
    if (dropped && names.size() > 1) {
        // The second would be taken as OUT and written over.
        fail("Drop one picture at a time on tonemill-fit: nothing was written");
    }
    const std::string picture_name = names[0];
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
    std::string reason = fit_picture_file(picture_name, options, max_picture_pixels, level_map, crop_problem, &advice);
    if (!crop_problem.empty()) {
        fail("--crop " + crop_text + " " + crop_problem);
    }
    if (!reason.empty()) {
        fail("Unable to read picture " + picture_name + ": " + reason);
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
