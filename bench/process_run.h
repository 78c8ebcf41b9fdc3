// Running a program as a whole process for the benchmarks: its wall time and
// peak resident set.
#ifndef TONEMILL_BENCH_PROCESS_RUN_H
#define TONEMILL_BENCH_PROCESS_RUN_H

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

struct cost {
    double seconds;
    long max_rss_kb;
};

// Runs args (args[0] a path to the program) in dir, with standard input and
// output on /dev/null, and returns its wall time and peak resident set. Ends
// this process with status 1 when the program can't be run or fails.
cost run_process(const std::filesystem::path& dir, const std::vector<std::string>& args);

template <typename T>
T median(std::vector<T> values)
{
    std::sort(values.begin(), values.end());
    std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A fresh folder under the system's temporary folder; ends this process with
// status 1 when it can't be made.
std::filesystem::path make_temp_dir();

#endif
