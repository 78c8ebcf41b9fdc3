// Writes the blue-noise pattern's ranks as C++ (blue_noise_construction.h):
//   make_blue_noise OUT.cpp
// run by the build, so that no run of the core spends time making it.
#include <cstdio>

#include "blue_noise_construction.h"

// Makes the ranks first, then prints them to the named file as a C++ array the core can compile
// in, breaking lines after sixteen numbers and at the end of a pattern row. It returns 2 for a
// wrong argument count and 1 when the file can't be opened or written, so that a build step can
// stop.
int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_blue_noise OUT.cpp\n");
        return 2;
    }
    const std::vector<unsigned short> ranks = blue_noise::make_blue_noise();
    std::FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    // The written definition says extern because a const array at namespace scope has internal
    // linkage by itself.
    std::fprintf(out, "// Written by make_blue_noise at build time: the blue-noise pattern's ranks,\n"
                      "// %zu by %zu, row by row (core/blue_noise_construction.h).\n"
                      "#include \"dither.h\"\n\n"
                      "extern const unsigned short blue_noise_ranks[%zu] = {\n",
                 blue_noise::noise_size, blue_noise::noise_size, blue_noise::noise_cells);
    for (std::size_t cell = 0; cell < ranks.size(); ++cell) {
        const bool row_end = cell % blue_noise::noise_size == blue_noise::noise_size - 1;
        std::fprintf(out, cell % 16 == 0 ? "    %u," : " %u,", static_cast<unsigned>(ranks[cell]));
        if (cell % 16 == 15 || row_end) {
            std::fputc('\n', out);
        }
    }
    std::fprintf(out, "};\n");
    // Buffered output can fail as late as the flush in fclose, so that result is tested too.
    if (std::ferror(out) != 0 || std::fclose(out) != 0) {
        std::fprintf(stderr, "make_blue_noise: unable to write %s\n", argv[1]);
        std::remove(argv[1]);
        return 1;
    }
    return 0;
}
