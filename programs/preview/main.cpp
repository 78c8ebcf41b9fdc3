// tonemill-preview: checks a "Velmora.85s" file against the TI-85 layout and
// writes its picture as a gray BMP, as the calculator will show it.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "calc_check.h"
#include "cli.h"
#include "byte_order.h"
#include "options.h"
#include "png_file.h"
#include "png_layout.h"
#include "preview_bmp.h"
#include "preview_command_line.h"
#include "process_start.h"

namespace {

constexpr const char* calc_extension = ti85::file_extension;
constexpr char preview_suffix[] = "-preview.bmp";

// Where the descriptions of --help start.
constexpr std::size_t help_column = 13;

void print_help(const option_list& options, const std::string& usage_line)
{
    std::printf("%s", usage_line.c_str());
    std::printf(
        "Checks FILE (default %s), a TI-85 file written by tonemill, and\n"
        "writes OUT, its picture as an 8-bit gray BMP in the grays of the display\n"
        "model. OUT defaults to FILE's name with %s in place of %s.\n"
        "OUT's name ends in %s for the BMP or %s for a PNG of the same pixels,\n"
        "and a file already there is replaced only when it is a gray picture of\n"
        "that kind.\n",
        ti85::calc_file_name, preview_suffix, calc_extension, bmp_extension, png_extension);
    print_options_help(options, help_column);
    print_help_end(help_column, "FILE passes and OUT is written");
}

// FILE's name with ".85s" (in either case) at its end replaced by
// "-preview.bmp", or with "-preview.bmp" added when it doesn't end so.
std::string default_preview_name(const std::string& calc_name)
{
    std::string stem = calc_name;
    if (ends_with_ignoring_case(stem, calc_extension)) {
        stem.erase(stem.size() - (sizeof ti85::file_extension - 1));
    }
    return stem + preview_suffix;
}

// The preview drawn as OUT's name asks: a PNG for a name ending in .png,
// else the BMP.
std::vector<unsigned char> preview_file(const level_screen& level_map, std::size_t scale, const display_model& display,
                                        bool png)
{
    std::vector<unsigned char> bmp(preview_file_size(scale));
    make_preview_bmp(level_map, scale, display, bmp.data());
    if (!png) {
        return bmp;
    }
    // The BMP's grays (its colour table is the identity), rows from the top.
    const std::size_t width = screen_width * scale;
    const std::size_t height = screen_height * scale;
    std::vector<unsigned char> grays(width * height);
    for (std::size_t row = 0; row < height; ++row) {
        const unsigned char* bottom_up = bmp.data() + bmp_pixels_offset + (height - 1 - row) * width;
        std::copy(bottom_up, bottom_up + width, grays.begin() + static_cast<std::ptrdiff_t>(row * width));
    }
    return make_gray_png(grays.data(), width, height);
}

// A file already at OUT that may be replaced: a gray preview of the kind
// written, a BMP of 8 bits a pixel whose colour table starts as the
// preview's, or an 8-bit gray PNG.
bool same_kind(bool png, const std::vector<unsigned char>& written, const unsigned char* start, std::size_t size)
{
    if (png) {
        const std::size_t ihdr_data = png::ihdr_chunk_offset + png::chunk_length_size +
                                      png::chunk_type_size;
        return size > ihdr_data + png::ihdr_colour_type &&
               std::equal(start, start + png::signature_size, png::signature) &&
               start[ihdr_data + png::ihdr_bit_depth] == png::gray_bit_depth &&
               start[ihdr_data + png::ihdr_colour_type] == png::colour_type_gray;
    }
    const std::size_t table = bmp_layout::pixel_array_start(0);
    return size > table && size <= written.size() &&
           std::equal(start, start + bmp_layout::signature.size, written.begin()) &&
           read_u16_le(start + bmp_layout::bits_per_pixel.offset) == bmp_bits_per_pixel &&
           std::equal(start + table, start + size, written.begin() + static_cast<std::ptrdiff_t>(table));
}

std::string held_kind(const unsigned char* start, std::size_t size)
{
    return is_calc_file_start(start, size) ? "a TI-85 calculator file (choose another OUT)"
                                           : "something other than what tonemill-preview writes (choose another OUT)";
}

// Reads up to calc_file_size bytes of the file into file and gives its whole
// size, counted up to just past size_count_limit; ends the run if the file
// can't be opened or read.
std::size_t read_calc_file(const std::string& name, std::vector<unsigned char>& file)
{
    std::FILE* input = name == standard_stream ? open_standard_input() : open_input(name);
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
    const option_list declared = declare_preview_options(scale, display);
    const std::string usage_line = usage_of("tonemill-preview", declared, "[FILE [OUT]]");
    const std::vector<std::string> names = parse_command_line(
        argc, argv, declared, usage_line.c_str(), [&] { print_help(declared, usage_line); },
        [] { print_version("tonemill-preview"); });
    if (names.size() > 2) {
        bad_usage("Too many names: " + names[2], usage_line.c_str());
    }
    const std::string calc_name = names.empty() ? ti85::calc_file_name : names[0];
    if (calc_name == standard_stream && names.size() < 2) {
        bad_usage("A file from standard input needs OUT (a name ending in .bmp or .png, or - for standard output)",
                  usage_line.c_str());
    }
    const std::string preview_name = names.size() == 2 ? names[1] : default_preview_name(calc_name);

    // The preview never takes the place of the file it shows, nor of a file
    // of another kind, and its name says which kind it is.
    refuse_same_file(calc_name, preview_name, "Not writing the preview over the file it shows: ");
    const bool png = ends_with_ignoring_case(preview_name, png_extension);
    if (preview_name != standard_stream && !png && !ends_with_ignoring_case(preview_name, bmp_extension)) {
        fail("Not writing " + preview_name + ": OUT's name ends in " + bmp_extension + " for a BMP or " +
             png_extension + " for a PNG");
    }

    std::vector<unsigned char> file;
    std::size_t size = read_calc_file(calc_name, file);
    check_result check = check_calc_file(file.data(), size);
    if (!check.passed) {
        fail(calc_name + " " + check_verdict(check));
    }
    const std::vector<unsigned char> blank = preview_file(level_screen{}, scale, display, false);
    if (preview_name != standard_stream) {
        const std::string refused = replace_refusal(
            preview_name,
            [png, &blank](const unsigned char* start, std::size_t size) { return same_kind(png, blank, start, size); },
            held_kind);
        if (!refused.empty()) {
            fail(refused);
        }
    }
    // With the preview on standard output, this line goes with the others to
    // standard error.
    std::fprintf(preview_name == standard_stream ? stderr : stdout, "%s %s\n",
                 one_line(calc_name == standard_stream ? "standard input" : calc_name).c_str(),
                 check_verdict(check).c_str());

    level_screen level_map{};
    read_level_map(file.data(), level_map);
    const std::vector<unsigned char> preview = preview_file(level_map, scale, display, png);
    if (preview_name == standard_stream) {
        write_standard_output(preview.data(), preview.size());
    } else {
        write_whole_file(preview_name, preview.data(), preview.size());
    }
    return written_ok(preview_name);
}
