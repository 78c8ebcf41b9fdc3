// Helpers for the tests: running the built converter, temporary folders,
// reading files, and decoding what the converter wrote.
#ifndef TONEMILL_TEST_SUPPORT_H
#define TONEMILL_TEST_SUPPORT_H

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

using bytes = std::vector<unsigned char>;

// A fresh folder under the system's temporary folder, removed with its contents.
struct temp_dir {
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
    fs::path path;
};

struct run_result {
    std::string out;  // standard output
    std::string err;  // standard error
    int status = -1;  // exit status, or -1 if the process did not exit normally
};

// Runs the converter in folder dir with the given arguments. Standard input is
// the given text, or /dev/null (NUL on Windows) when there is none. extra_env
// entries ("NAME=value") are added to the environment. On Windows the output
// must end its lines with CR LF, and it is given back with LF alone.
run_result run_tonemill(const fs::path& dir, const std::vector<std::string>& args,
                        const std::optional<std::string>& input = std::nullopt,
                        const std::vector<std::string>& extra_env = {});

// The same with standard input from a pipe that holds the given text and is
// closed after it, as in "echo y | tonemill pic".
run_result run_tonemill_piped(const fs::path& dir, const std::vector<std::string>& args, const std::string& input);

enum class stdin_from { file, pipe };

// Runs another program the same way, started under its file name.
run_result run_program(const fs::path& program, const fs::path& dir, const std::vector<std::string>& args,
                       const std::optional<std::string>& input = std::nullopt,
                       const std::vector<std::string>& extra_env = {}, stdin_from source = stdin_from::file);

#ifndef _WIN32
// Runs program as run_program does, as a user who is not root: this user, or
// "nobody" (through setpriv, from util-linux) when this process is root, as
// root may write any file. A copy of the program in a folder anyone may read
// is what runs, so the build folder's permissions don't matter; dir and the
// files the arguments name must be open to that user. Nothing when root has
// no setpriv.
std::optional<run_result> run_as_normal_user(const fs::path& program, const fs::path& dir,
                                             const std::vector<std::string>& args);
#endif

// Under Wine the build machine's folders, whose names the build passes in
// (TONEMILL_BINARY, FIXTURE_DIR, EXAMPLES_DIR), are seen on drive Z:; the
// build then defines HOST_DRIVE as "Z:". Elsewhere it is empty.
#ifndef HOST_DRIVE
#define HOST_DRIVE ""
#endif

bytes read_file(const fs::path& path);

// The bytes of file read at an offset, as the decoders read a picture:
// count bytes or fewer into buffer, 0 at the end.
std::function<std::size_t(std::uint64_t offset, unsigned char* buffer, std::size_t count)> read_from(const bytes& file);

// The CRC-32 a PNG chunk ends with, over its type and data.
std::uint32_t png_crc(const unsigned char* data, std::size_t size);

// Every name in a folder, sorted, so a temporary file left behind shows.
std::vector<std::string> names_in(const fs::path& folder);
void write_file(const fs::path& path, const bytes& content);

// Fails the test for each line of text longer than columns characters.
void expect_lines_within(const std::string& text, std::size_t columns);

fs::path fixture(const std::string& name);
fs::path example(const std::string& name);
// A manual page in the source tree, "tonemill-fit.1".
fs::path manual_page(const std::string& name);

// The options a --help text lists: the first word of each line that starts
// with "  --" ("--help" for "--help, -h"), in order.
std::vector<std::string> options_in_help(const std::string& help);
// The options a manual page's OPTIONS section describes: the first "\-\-NAME"
// of each line after ".TP", in order, as "--NAME".
std::vector<std::string> options_in_manual(const fs::path& page);

// The 8192 gray values (0 to 255) of a plain PGM picture of 128x64 pixels,
// row by row from the top.
std::vector<int> read_pgm_grays(const fs::path& path);

// The gray level the calculator file must carry for a gray value: 0 for the
// brightest eighth, 7 for the darkest.
int expected_level(int gray);

// The 8192 levels the converter must give the test pattern, from the grays of
// fixtures/pattern.pgm.
std::vector<int> pattern_levels();

// The 8192 levels held in a 3149-byte calculator file: its three planes, read
// bit by bit at offsets 74, 1098 and 2122 and weighted 4, 2 and 1.
std::vector<int> decode_levels(const bytes& calc_file);

// The low 16 bits of the sum of bytes 55 to 3146 of a calculator file.
std::uint16_t data_section_sum(const bytes& calc_file);

// The checksum stored at offset 3147, low byte first.
std::uint16_t stored_checksum(const bytes& calc_file);

// The 74 bytes that open every calculator file, written out field by field.
bytes expected_calc_header();

// A picture read back by a real decoder: what it says the file is, its size,
// and its grays row by row from the top.
struct decoded_gray {
    std::string kind;
    std::size_t width = 0;
    std::size_t height = 0;
    bytes grays;
};

// A PNG read by Debian's Python with PIL ("L" as the kind for 8-bit gray),
// and by ImageMagick (identify's "%m %z %[type]", "PNG 8 Grayscale"); none
// when the tool is missing or refuses the file (its words are printed).
std::optional<decoded_gray> read_png_with_pil(const fs::path& png);
std::optional<decoded_gray> read_png_with_imagemagick(const fs::path& png);
bool have_pil();
bool have_imagemagick();

// The ways a TIFF's numbers and offsets are laid out.
enum class tiff_layout { little_endian, big_endian, big_tiff };

// A 1x1 8-bit gray TIFF of the given gray, put together field by field:
// the header, the pixel, then a chain of 1 + extra directories, each a
// whole page of six entries (width, height, bits, photometric, the strip's
// offset and size) naming that same pixel, each pointing on to the next.
bytes tiff_directory_chain(std::size_t extra, unsigned char gray, tiff_layout layout = tiff_layout::little_endian);

// A 3149-byte calculator file holding levels, put together here from the
// TI-85 layout: the hand-written header, the planes of bits 2, 1 and 0, the
// last content byte and the sum of bytes 55 to 3146.
bytes make_calc_file(const std::vector<int>& levels);

// Text lines the converter prints.
extern const std::string banner;
extern const std::string usage;
extern const std::string prompt;
extern const std::string success;

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

// Start-up information for CreateProcess that gives the child these
// standard handles.
STARTUPINFOA startup_with_handles(HANDLE input, HANDLE output, HANDLE error);
#endif

#endif
