// tonemill-preview: checks a "Velmora.85s" file against the TI-85 layout and
// writes its picture as a gray BMP, as the calculator will show it.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "calc_check.h"
#include "cli.h"
#include "preview_bmp.h"
#include "process_start.h"

namespace {

constexpr char usage_line[] = "Usage: tonemill-preview [--scale N] [--display MODEL] [FILE [OUT]]\n";
constexpr char calc_extension[] = ".85s";
constexpr char preview_suffix[] = "-preview.bmp";

void print_help()
{
    std::printf("%s", usage_line);
    std::printf(
        "Checks FILE (default %s), a TI-85 file written by tonemill, and\n"
        "writes OUT, its picture as an 8-bit gray BMP in the grays of the display\n"
        "model. OUT defaults to FILE's name with %s in place of %s.\n"
        "  --scale N  show each calculator pixel as N by N pixels (%zu to %zu, default %zu)\n"
        "  --display MODEL\n"
        "             the grays the screen shows for levels 0 to 7: even (the default,\n"
        "             255,219,182,146,109,73,36,0), linear (even steps of light), or\n"
        "             8 grays G0,...,G7 from 0 to 255, level 0 first\n",
        ti85::calc_file_name, preview_suffix, calc_extension, min_scale, max_scale, default_scale);
    print_help_end(13, "FILE passes and OUT is written");
}

// A wrong command line: one line saying what is wrong, then the usage line.
[[noreturn]] void bad_usage(const std::string& what)
{
    ::bad_usage(what, usage_line);
}

std::size_t parse_scale(const char* text)
{
    char* end = nullptr;
    unsigned long value = std::strtoul(text, &end, 10);
    bool digits_only = *text >= '0' && *text <= '9' && *end == '\0';
    if (!digits_only || value < min_scale || value > max_scale) {
        bad_usage("--scale needs a whole number from " + std::to_string(min_scale) + " to " +
                  std::to_string(max_scale) + ", found \"" + text + "\"");
    }
    return value;
}

display_model parse_display(const std::string& text)
{
    display_model model{};
    std::string error;
    if (!parse_display_model(text, model, error)) {
        bad_usage("--display: " + error);
    }
    return model;
}

// FILE's name with ".85s" at its end replaced by "-preview.bmp", or with
// "-preview.bmp" added when it doesn't end in ".85s".
std::string default_preview_name(const std::string& calc_name)
{
    const std::size_t extension_size = sizeof calc_extension - 1;
    std::string stem = calc_name;
    if (stem.size() >= extension_size && stem.compare(stem.size() - extension_size, extension_size, calc_extension) == 0) {
        stem.erase(stem.size() - extension_size);
    }
    return stem + preview_suffix;
}

// Reads up to calc_file_size bytes of the file into file and gives its whole
// size, counted up to just past size_count_limit; ends the run if the file
// can't be opened or read.
std::size_t read_calc_file(const std::string& name, std::vector<unsigned char>& file)
{
    std::FILE* input = open_input(name);
    file.assign(ti85::calc_file_size, 0);
    errno = 0;
    std::size_t size = std::fread(file.data(), 1, ti85::calc_file_size, input);
    // Bytes beyond calc_file_size are only counted, to report the size.
    unsigned char rest[4096];
    std::size_t got;
    while (size <= size_count_limit && (got = std::fread(rest, 1, sizeof rest, input)) > 0) {
        size += got;
    }
    close_input(input, name);
    return size;
}

}  // namespace

int main(int argc, char* argv[])
{
    // Closed standard handles reopened on /dev/null; SIGXFSZ ignored.
    prepare_process();

    // Command line: options anywhere, then up to two names; "--" ends the options.
    std::size_t scale = default_scale;
    display_model display = even_display;
    std::vector<std::string> names;
    bool options_done = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (options_done || arg[0] != '-' || arg[1] == '\0') {
            names.emplace_back(arg);
        } else if (std::strcmp(arg, "--") == 0) {
            options_done = true;
        } else if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            print_help();
            return output_status();
        } else if (std::strcmp(arg, "--scale") == 0) {
            if (i + 1 == argc) {
                bad_usage("--scale needs a number");
            }
            scale = parse_scale(argv[++i]);
        } else if (std::strncmp(arg, "--scale=", 8) == 0) {
            scale = parse_scale(arg + 8);
        } else if (std::strcmp(arg, "--display") == 0) {
            if (i + 1 == argc) {
                bad_usage("--display needs even, linear or 8 grays");
            }
            display = parse_display(argv[++i]);
        } else if (std::strncmp(arg, "--display=", 10) == 0) {
            display = parse_display(arg + 10);
        } else {
            bad_usage(std::string("Unknown option: ") + arg);
        }
    }
    if (names.size() > 2) {
        bad_usage("Too many names: " + names[2]);
    }
    const std::string calc_name = names.empty() ? ti85::calc_file_name : names[0];
    const std::string preview_name = names.size() == 2 ? names[1] : default_preview_name(calc_name);

    // The preview never takes the place of the file it shows.
    refuse_same_file(calc_name, preview_name, "Not writing the preview over the file it shows: ");

    std::vector<unsigned char> file;
    std::size_t size = read_calc_file(calc_name, file);
    check_result check = check_calc_file(file.data(), size);
    if (!check.passed) {
        fail(calc_name + " refused: " + check.fault);
    }
    std::printf("%s passes, checksum 0x%04X.\n", one_line(calc_name).c_str(), static_cast<unsigned>(check.checksum));

    level_screen level_map{};
    read_level_map(file.data(), level_map);
    std::vector<unsigned char> bmp(preview_file_size(scale));
    make_preview_bmp(level_map, scale, display, bmp.data());
    write_whole_file(preview_name, bmp.data(), bmp.size());
    return written_ok(preview_name);
}
