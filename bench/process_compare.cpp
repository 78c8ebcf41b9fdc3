// Whole-process cost of a conversion against a copy of the same file:
//   process_compare TONEMILL PICTURE [RUNS]
// Runs "tonemill PICTURE" and "cp PICTURE copy.bmp" RUNS times each (default
// 1000), interleaved and alternating which goes first, in a temporary folder
// with standard input and output on /dev/null. Prints the median wall time and
// the median peak resident set (from wait4) of each, and their ratios.
// Exits 1 if a run fails or a ratio is above 1.5.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "process_run.h"

namespace fs = std::filesystem;

int main(int argc, char* argv[])
{
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: process_compare TONEMILL PICTURE [RUNS]\n");
        return 2;
    }
    const std::string tonemill = fs::absolute(argv[1]).string();
    const std::string picture = fs::absolute(argv[2]).string();
    const int runs = argc == 4 ? std::atoi(argv[3]) : 1000;
    const std::string cp = "/bin/cp";

    const fs::path dir = make_temp_dir();

    std::vector<double> convert_time, copy_time;
    std::vector<long> convert_rss, copy_rss;
    const std::vector<std::string> convert_args = {tonemill, picture};
    const std::vector<std::string> copy_args = {cp, picture, "copy.bmp"};
    // A few untimed runs of each first, so both start with warm caches.
    for (int i = 0; i < 10; ++i) {
        run_process(dir, convert_args);
        run_process(dir, copy_args);
    }
    for (int i = 0; i < runs; ++i) {
        cost a{}, b{};
        if (i % 2 == 0) {
            a = run_process(dir, convert_args);
            b = run_process(dir, copy_args);
        } else {
            b = run_process(dir, copy_args);
            a = run_process(dir, convert_args);
        }
        convert_time.push_back(a.seconds);
        convert_rss.push_back(a.max_rss_kb);
        copy_time.push_back(b.seconds);
        copy_rss.push_back(b.max_rss_kb);
    }
    if (fs::file_size(dir / "Velmora.85s") != 3149) {
        std::fprintf(stderr, "tonemill wrote a file of the wrong size\n");
        return 1;
    }
    fs::remove_all(dir);

    const double t_convert = median(convert_time), t_copy = median(copy_time);
    const long m_convert = median(convert_rss), m_copy = median(copy_rss);
    const double time_ratio = t_convert / t_copy;
    const double rss_ratio = static_cast<double>(m_convert) / static_cast<double>(m_copy);
    std::printf("%d interleaved runs of each, %s\n", runs, fs::path(picture).filename().c_str());
    std::printf("%-28s %10s %14s\n", "", "median time", "median peak RSS");
    std::printf("%-28s %8.3f ms %11ld KB\n", "tonemill PICTURE", t_convert * 1e3, m_convert);
    std::printf("%-28s %8.3f ms %11ld KB\n", "cp PICTURE copy.bmp", t_copy * 1e3, m_copy);
    std::printf("%-28s %10.2f %14.2f   (target: at most 1.5)\n", "ratio tonemill / cp", time_ratio,
                rss_ratio);
    return time_ratio <= 1.5 && rss_ratio <= 1.5 ? 0 : 1;
}
