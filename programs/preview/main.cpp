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
#include "options.h"
#include "preview_bmp.h"
#include "process_start.h"

namespace {

constexpr char calc_extension[] = ".85s";
constexpr char preview_suffix[] = "-preview.bmp";

// Where the descriptions of --help start.
constexpr std::size_t help_column = 13;

// The options, declared once: their parsing, --help and messages come from
// here (options.h), the scale's range from the preview's writer.
option_list declare_options(std::size_t& scale, display_model& display)
{
    return {
        whole_option("--scale", "N", "show each calculator pixel as N by N pixels", min_scale, max_scale,
                     default_scale, scale),
        display_option(display),
    };
}

void print_help(const option_list& options, const std::string& usage_line)
{
    std::printf("%s", usage_line.c_str());
    std::printf(
        "Checks FILE (default %s), a TI-85 file written by tonemill, and\n"
        "writes OUT, its picture as an 8-bit gray BMP in the grays of the display\n"
        "model. OUT defaults to FILE's name with %s in place of %s.\n",
        ti85::calc_file_name, preview_suffix, calc_extension);
    print_options_help(options, help_column);
    print_help_end(help_column, "FILE passes and OUT is written");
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

    // Command line: options anywhere, then up to two names.
    std::size_t scale = default_scale;
    display_model display = even_display;
    const option_list declared = declare_options(scale, display);
    const std::string usage_line = usage_of("tonemill-preview", declared, "[FILE [OUT]]");
    const std::vector<std::string> names = parse_command_line(argc, argv, declared, usage_line.c_str(),
                                                              [&] { print_help(declared, usage_line); });
    if (names.size() > 2) {
        bad_usage("Too many names: " + names[2], usage_line.c_str());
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
