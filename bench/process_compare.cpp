// Whole-process cost of a conversion against the floor and against a copy:
//   process_compare TONEMILL FLOOR PICTURE [RUNS]
// Runs "tonemill PICTURE", "floor PICTURE floor.85s" (bench/floor.c: read the
// picture, write 3149 bytes) and "cp PICTURE copy.bmp" RUNS times each
// (default 1000, at least 200), interleaved: each round runs all three, in an
// order that turns from round to round, in a temporary folder with standard
// input and output on /dev/null. Prints the median wall time and the median
// peak resident set (from wait4) of each; the time ratio is the median of the
// rounds' ratios, the memory ratio that of the medians. Exits 1 if a run fails
// or tonemill is above 1.15 times the floor's time or 1.1 times its memory.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "process_run.h"

namespace fs = std::filesystem;

int main(int argc, char* argv[])
{
    if (argc < 4 || argc > 5) {
        std::fprintf(stderr, "usage: process_compare TONEMILL FLOOR PICTURE [RUNS]\n");
        return 2;
    }
    const std::string picture = fs::absolute(argv[3]).string();
    const int runs = argc == 5 ? std::atoi(argv[4]) : 1000;
    if (runs < 200) {
        std::fprintf(stderr, "process_compare: at least 200 runs\n");
        return 2;
    }

    const fs::path dir = make_temp_dir();

    struct program {
        const char* label;
        std::vector<std::string> args;
        std::vector<double> seconds;
        std::vector<long> max_rss_kb;
    };
    enum { tonemill, floor, copy, program_count };
    program programs[program_count] = {
        {"tonemill PICTURE", {fs::absolute(argv[1]).string(), picture}, {}, {}},
        {"floor PICTURE floor.85s", {fs::absolute(argv[2]).string(), picture, "floor.85s"}, {}, {}},
        {"cp PICTURE copy.bmp", {"/bin/cp", picture, "copy.bmp"}, {}, {}},
    };
    // A few untimed runs of each first, so all start with warm caches.
    for (int i = 0; i < 10; ++i) {
        for (program& p : programs) {
            run_process(dir, p.args);
        }
    }
    std::vector<double> time_ratio_floor, time_ratio_copy;
    for (int i = 0; i < runs; ++i) {
        for (int k = 0; k < program_count; ++k) {
            program& p = programs[(i + k) % program_count];
            cost c = run_process(dir, p.args);
            p.seconds.push_back(c.seconds);
            p.max_rss_kb.push_back(c.max_rss_kb);
        }
        time_ratio_floor.push_back(programs[tonemill].seconds.back() / programs[floor].seconds.back());
        time_ratio_copy.push_back(programs[tonemill].seconds.back() / programs[copy].seconds.back());
    }
    if (fs::file_size(dir / "Velmora.85s") != 3149) {
        std::fprintf(stderr, "tonemill wrote a file of the wrong size\n");
        return 1;
    }
    fs::remove_all(dir);

    std::printf("%d interleaved rounds of the three, %s\n", runs, fs::path(picture).filename().c_str());
    std::printf("%-28s %11s %16s\n", "", "median time", "median peak RSS");
    for (const program& p : programs) {
        std::printf("%-28s %8.3f ms %13ld KB\n", p.label, median(p.seconds) * 1e3, median(p.max_rss_kb));
    }
    auto rss_ratio = [&](int other) {
        return static_cast<double>(median(programs[tonemill].max_rss_kb)) /
               static_cast<double>(median(programs[other].max_rss_kb));
    };
    const double floor_time = median(time_ratio_floor), floor_rss = rss_ratio(floor);
    std::printf("%-28s %11.3f %16.3f   (target: at most 1.15 and 1.1)\n", "ratio tonemill / floor", floor_time,
                floor_rss);
    std::printf("%-28s %11.3f %16.3f\n", "ratio tonemill / cp", median(time_ratio_copy), rss_ratio(copy));
    return floor_time <= 1.15 && floor_rss <= 1.1 ? 0 : 1;
}
