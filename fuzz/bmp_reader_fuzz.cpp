// libFuzzer target for the BMP reader, run through the whole conversion.
//
// Each input is written to a file and converted as "tonemill FILE" would
// convert it, with the question about an odd header always answered "y", so
// every path past the header test is reached. The stages end the process with
// exit(1) on a bad input; the link wraps exit() (-Wl,--wrap=exit), and while
// an input is being converted the wrapper jumps back here instead.
//
// A finding is a crash, a hang, a sanitizer report, a leak, an output file of
// any size other than 3149 bytes after a conversion that went through, or an
// output file left behind by one that failed.
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>

#include <unistd.h>

#include "bitmap_reader.h"
#include "calc_file_write.h"
#include "level_map.h"
#include "picture.h"
#include "read_key.h"

namespace {

std::jmp_buf back_to_harness;
bool converting = false;
int exit_status = 0;
std::string input_path;

constexpr char output_name[] = "Velmora.85s";

}  // namespace

extern "C" [[noreturn]] void __real_exit(int status);

extern "C" [[noreturn]] void __wrap_exit(int status)
{
    if (converting) {
        converting = false;
        exit_status = status;
        std::longjmp(back_to_harness, 1);
    }
    __real_exit(status);
}

// The answer to the header question: always go on.
int read_key()
{
    return 'y';
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Work in a folder of our own: the converter writes into the current one.
    std::string folder = (std::filesystem::temp_directory_path() / "tonemill-fuzz-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr || chdir(folder.c_str()) != 0) {
        std::perror("tonemill fuzz: no working folder");
        std::abort();
    }
    input_path = folder + "/input.bmp";
    // The converter's messages would only slow the run down.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) {
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::FILE* input = std::fopen(input_path.c_str(), "wb");
    if (input == nullptr || std::fwrite(data, 1, size, input) != size || std::fclose(input) != 0) {
        std::abort();
    }
    std::remove(output_name);

    // main's buffers; each stage releases the one it reads last.
    static unsigned char* packed_image;
    static unsigned char* level_map;
    packed_image = new unsigned char[packed_image_size];
    level_map = new unsigned char[level_map_size];
    static palette_entry palette_table[palette_size];

    if (setjmp(back_to_harness) == 0) {
        converting = true;
        read_bitmap(input_path.c_str(), packed_image, level_map, palette_table);
        converting = false;
    } else {
        // The reader refused the input: nothing may have been written.
        delete[] packed_image;
        delete[] level_map;
        if (exit_status != 1 || std::filesystem::exists(output_name)) {
            std::abort();
        }
        return 0;
    }

    make_level_map(packed_image, palette_table, level_map);
    if (setjmp(back_to_harness) == 0) {
        converting = true;
        write_calc_file(ti85::header_template.data(), level_map);
        converting = false;
    } else {
        // Writing into the harness's own folder must not fail.
        std::abort();
    }

    std::error_code error;
    if (std::filesystem::file_size(output_name, error) != ti85::calc_file_size || error) {
        std::abort();
    }
    return 0;
}
