// Whole-process speed and memory of tonemill-fit against two other ways to
// the same small picture, on big pictures; and its cost on thin pictures
// against a square one of as many pixels:
//
//   fit_speed [--check-time] [--runs N] [--big-bmp BMP]... [--batch FOLDER]
//             TONEMILL_FIT VIPSTHUMBNAIL CONVERT PICTURE... [--thin SQUARE THIN...]
//
// For each picture, N rounds (default 15) of three runs, in a temporary
// folder with standard input and output on /dev/null, in an order that
// rotates each round:
//   tonemill-fit PICTURE out.bmp
//   vipsthumbnail PICTURE -s 128x64 -o DIR/tn.jpg
//   convert PICTURE -resize '128x64!' -colorspace Gray +dither -colors 16
//           -type Palette -compress none BMP3:pic.bmp   (the README's recipe)
// after two untimed rounds, so all start with warm caches. Prints the median
// wall time and the median and largest peak resident set (from wait4) of
// each, and tonemill-fit's time ratios to the other two.
//
// Thin pictures: under each framing, N rounds of tonemill-fit --framing F on
// SQUARE and each THIN (pictures of the same number of pixels, e.g. 1 by
// 16,777,216 and 4096 by 4096), interleaved the same way; prints each THIN's
// median time over SQUARE's. Then the conversion core alone, in this process:
// picture_fitter fed rows of noise 16 at a time and one at a time, for
// 100-megapixel pictures 1 and 10 pixels wide and high against 10000x10000,
// best of 5.
//
// Big BMPs (--big-bmp BMP...): tonemill-fit alone, 3 runs each; its largest
// peak resident set must stay within 64 MiB, as the BMP is read a row at a
// time where it lies (an RLE BMP a block of rows at a time).
//
// A batch (--batch FOLDER): every .jpg in FOLDER converted by tonemill-fit,
// one process each, one after another, then the same with vipsthumbnail,
// then tonemill-fit again through `xargs -P N` (N the processors online);
// prints pictures a second for each, best of 3, against the target of 25 a
// second one after another.
//
// Targets: tonemill-fit's largest peak resident set at most 60 MiB on a JPEG
// (a picture whose name ends in .jpg or .jpeg), where libvips can shrink
// while decoding; its median time at most 1.5 times vipsthumbnail's and 0.3
// times the recipe's; a thin picture at most 1.5 times the square one's,
// whole process, at every framing. Exit status 1 when the memory target is
// missed, or, with --check-time, a time target (against the other programs,
// or the thin pictures'): times swing with the machine's load, so CI prints
// them and fails on memory only; 2 on a wrong command line. The core alone's
// ratios are printed against the same 1.5 but not checked: see README,
// "Performance".
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "fit_core.h"
#include "process_run.h"

namespace fs = std::filesystem;

namespace {

constexpr double max_ratio_to_vipsthumbnail = 1.5;
constexpr double max_thin_ratio = 1.5;
constexpr double max_ratio_to_recipe = 0.3;
constexpr long max_jpeg_rss_kb = 60 * 1024;
constexpr int warm_up_rounds = 2;
constexpr long max_bmp_rss_kb = 64 * 1024;
constexpr int big_bmp_runs = 3;
constexpr double min_batch_rate = 25;
constexpr int batch_rounds = 3;

struct runs {
    const char* name;
    std::vector<std::string> args;
    std::vector<double> seconds;
    std::vector<long> rss_kb;
};

bool is_jpeg(const fs::path& picture)
{
    std::string ext = picture.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == ".jpg" || ext == ".jpeg";
}

const char* const framing_names[] = {"letterbox", "fill", "stretch"};
const framing framings[] = {framing::letterbox, framing::fill, framing::stretch};

// tonemill-fit on SQUARE and the thin pictures under each framing; false
// when a thin picture takes more than max_thin_ratio times SQUARE's time.
bool thin_pictures(const fs::path& dir, const std::string& fit, const std::vector<std::string>& pictures, int rounds)
{
    bool met = true;
    std::printf("\nThin pictures against %s, tonemill-fit --framing F PICTURE out.bmp; times are medians\n",
                fs::path(pictures[0]).filename().c_str());
    for (std::size_t f = 0; f < 3; ++f) {
        std::vector<std::vector<double>> seconds(pictures.size());
        for (int round = 0; round < warm_up_rounds + rounds; ++round) {
            for (std::size_t k = 0; k < pictures.size(); ++k) {
                const std::size_t p = (round + k) % pictures.size();
                const cost c = run_process(
                    dir, {fit, "--framing", framing_names[f], fs::absolute(pictures[p]).string(), "out.bmp"});
                if (round >= warm_up_rounds) {
                    seconds[p].push_back(c.seconds);
                }
            }
        }
        const double square = median(seconds[0]);
        std::printf("  %-9s %-22s %7.3f s\n", framing_names[f], fs::path(pictures[0]).filename().c_str(), square);
        for (std::size_t p = 1; p < pictures.size(); ++p) {
            const double ratio = median(seconds[p]) / square;
            const bool fits = ratio <= max_thin_ratio;
            met = met && fits;
            std::printf("  %-9s %-22s %7.3f s  ratio %.2f (target: at most %.1f)%s\n", "",
                        fs::path(pictures[p]).filename().c_str(), median(seconds[p]), ratio, max_thin_ratio,
                        fits ? "" : "  MISSED");
        }
    }
    return met;
}

// The conversion core alone: picture_fitter fed rows of noise, 16 at a
// time and one at a time, for 100-megapixel pictures of every shape; best of
// 5 runs.
void core_alone()
{
    constexpr std::size_t pixels = 100'000'000;
    constexpr std::size_t strip = 16;
    constexpr std::size_t channels = 3;
    const std::size_t shapes[][2] = {{10'000, 10'000}, {1, pixels}, {pixels, 1}, {10, pixels / 10}, {pixels / 10, 10}};
    // One buffer of noise for every picture: the widest row, or 16 rows.
    std::vector<unsigned char> noise(pixels * channels);
    std::uint32_t state = 1;
    for (unsigned char& byte : noise) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<unsigned char>(state >> 16);
    }
    std::printf("\nThe conversion core alone, best of 5 (not checked)\n");
    std::printf("  %-9s %-19s %19s %19s\n", "", "", "16 rows a call", "1 row a call");
    for (std::size_t f = 0; f < 3; ++f) {
        double square[2] = {0, 0};
        for (const auto& shape : shapes) {
            const std::size_t width = shape[0];
            const std::size_t height = shape[1];
            const std::size_t rows_held = std::min(strip, noise.size() / (width * channels));
            fit_options options;
            options.frame = framings[f];
            options.dither = dither_method::floyd_steinberg;
            double best[2] = {1e9, 1e9};
            for (int by_row = 0; by_row < 2; ++by_row) {
                for (int run = 0; run < 5; ++run) {
                    const auto start = std::chrono::steady_clock::now();
                    picture_fitter fitter(width, height, channels, options);
                    for (std::size_t y = 0; y < height; y += rows_held) {
                        const std::size_t count = std::min(rows_held, height - y);
                        if (by_row == 0) {
                            fitter.add_rows(noise.data(), count);
                        } else {
                            for (std::size_t k = 0; k < count; ++k) {
                                fitter.add_row(noise.data() + k * width * channels);
                            }
                        }
                    }
                    level_screen levels{};
                    fitter.finish(levels);
                    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
                    best[by_row] = std::min(best[by_row], took.count());
                }
            }
            if (square[0] == 0) {
                square[0] = best[0];
                square[1] = best[1];
                std::printf("  %-9s %9zux%-9zu %7.3f s %11s %7.3f s\n", framing_names[f], width, height, best[0], "",
                            best[1]);
            } else {
                std::printf("  %-9s %9zux%-9zu %7.3f s ratio %.2f %7.3f s ratio %.2f\n", "", width, height, best[0],
                            best[0] / square[0], best[1], best[1] / square[1]);
            }
        }
    }
}

// tonemill-fit on each big BMP; false when a run's peak resident set is
// above max_bmp_rss_kb.
bool big_bmps(const fs::path& dir, const std::string& fit, const std::vector<std::string>& bmps)
{
    bool met = true;
    std::printf("\nBig BMPs, tonemill-fit alone, %d runs each\n", big_bmp_runs);
    for (const std::string& name : bmps) {
        std::vector<double> seconds;
        long largest = 0;
        for (int i = 0; i < big_bmp_runs; ++i) {
            const cost c = run_process(dir, {fit, fs::absolute(name).string(), "out.bmp"});
            seconds.push_back(c.seconds);
            largest = std::max(largest, c.max_rss_kb);
        }
        const bool fits = largest <= max_bmp_rss_kb;
        std::printf("  %-28s %7.3f s, largest peak RSS %.1f MiB (target: at most %ld MiB)%s\n",
                    fs::path(name).filename().c_str(), median(seconds), largest / 1024.0, max_bmp_rss_kb / 1024,
                    fits ? "" : "  MISSED");
        met = met && fits;
    }
    return met;
}

// Pictures a second over the JPEGs in folder, one process each: one after
// another for tonemill-fit and vipsthumbnail, and tonemill-fit through
// xargs -P with a process for each processor. Best of batch_rounds.
void batch(const fs::path& dir, const std::string& fit, const std::string& vipsthumbnail, const fs::path& folder)
{
    std::vector<std::string> pictures;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        if (is_jpeg(entry.path())) {
            pictures.push_back(fs::absolute(entry.path()).string());
        }
    }
    std::sort(pictures.begin(), pictures.end());
    if (pictures.empty()) {
        std::fprintf(stderr, "no JPEG in %s\n", folder.c_str());
        std::exit(1);
    }
    const long processors = sysconf(_SC_NPROCESSORS_ONLN);
    auto timed = [](auto&& work) {
        double best = 1e300;
        for (int round = 0; round < batch_rounds; ++round) {
            const auto start = std::chrono::steady_clock::now();
            work();
            best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        return best;
    };
    const double fit_seconds = timed([&] {
        for (const std::string& p : pictures) {
            run_process(dir, {fit, p, "out.bmp"});
        }
    });
    const double vips_seconds = timed([&] {
        for (const std::string& p : pictures) {
            run_process(dir, {vipsthumbnail, p, "-s", "128x64", "-o", (dir / "tn.jpg").string()});
        }
    });
    // Each writes NAME-fit.bmp in the folder, so the processes don't share a file.
    const std::string list = (dir / "batch-list.txt").string();
    {
        std::FILE* out = std::fopen(list.c_str(), "w");
        for (const std::string& p : pictures) {
            std::fprintf(out, "%s\n", p.c_str());
        }
        std::fclose(out);
    }
    const std::string xargs = "xargs -P " + std::to_string(processors) + " -n 1 '" + fit + "' < '" + list + "'";
    const double parallel_seconds = timed([&] { run_process(dir, {"/bin/sh", "-c", xargs}); });
    const double n = static_cast<double>(pictures.size());
    std::printf("\n%zu JPEGs of %s, one process each, best of %d\n", pictures.size(), folder.filename().c_str(),
                batch_rounds);
    std::printf("  tonemill-fit, one after another:   %6.1f pictures/s (target: at least %.0f)%s\n", n / fit_seconds,
                min_batch_rate, n / fit_seconds >= min_batch_rate ? "" : "  MISSED");
    std::printf("  vipsthumbnail, one after another:  %6.1f pictures/s\n", n / vips_seconds);
    std::printf("  tonemill-fit, xargs -P %-3ld        %6.1f pictures/s\n", processors, n / parallel_seconds);
}

}  // namespace

int main(int argc, char* argv[])
{
    bool check_time = false;
    int rounds = 15;
    std::vector<std::string> names;
    std::vector<std::string> thin;
    std::vector<std::string> big;
    std::string batch_folder;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--check-time") {
            check_time = true;
        } else if (arg == "--big-bmp" && i + 1 < argc) {
            big.push_back(argv[++i]);
        } else if (arg == "--batch" && i + 1 < argc) {
            batch_folder = argv[++i];
        } else if (arg == "--runs" && i + 1 < argc) {
            rounds = std::atoi(argv[++i]);
        } else if (arg == "--thin") {
            thin.assign(argv + i + 1, argv + argc);
            break;
        } else {
            names.push_back(arg);
        }
    }
    if (names.size() < 4 || rounds < 1 || thin.size() == 1) {
        std::fprintf(stderr, "usage: fit_speed [--check-time] [--runs N] [--big-bmp BMP]... [--batch FOLDER] "
                             "TONEMILL_FIT VIPSTHUMBNAIL CONVERT PICTURE... [--thin SQUARE THIN...]\n");
        return 2;
    }
    const std::string fit = fs::absolute(names[0]).string();
    const std::string vipsthumbnail = fs::absolute(names[1]).string();
    const std::string convert = fs::absolute(names[2]).string();

    bool missed = false;
    const fs::path dir = make_temp_dir();
    std::printf("%d rounds of each, interleaved; times are medians\n", rounds);
    for (std::size_t p = 3; p < names.size(); ++p) {
        const fs::path picture = fs::absolute(names[p]);
        runs all[] = {
            {"tonemill-fit", {fit, picture.string(), "out.bmp"}, {}, {}},
            {"vipsthumbnail -s 128x64", {vipsthumbnail, picture.string(), "-s", "128x64", "-o", (dir / "tn.jpg").string()}, {}, {}},
            {"README's ImageMagick recipe",
             {convert, picture.string(), "-resize", "128x64!", "-colorspace", "Gray", "+dither", "-colors", "16", "-type",
              "Palette", "-compress", "none", "BMP3:pic.bmp"},
             {}, {}},
        };
        constexpr int count = sizeof all / sizeof all[0];
        for (int round = 0; round < warm_up_rounds + rounds; ++round) {
            for (int k = 0; k < count; ++k) {
                runs& r = all[(round + k) % count];
                const cost c = run_process(dir, r.args);
                if (round >= warm_up_rounds) {
                    r.seconds.push_back(c.seconds);
                    r.rss_kb.push_back(c.max_rss_kb);
                }
            }
        }
        if (fs::file_size(dir / "out.bmp") != 4214) {
            std::fprintf(stderr, "tonemill-fit wrote a BMP of the wrong size\n");
            return 1;
        }

        std::printf("\n%s\n", picture.filename().c_str());
        std::printf("  %-28s %10s %17s %16s\n", "", "time", "median peak RSS", "largest peak RSS");
        for (const runs& r : all) {
            std::printf("  %-28s %7.3f s %13.1f MiB %12.1f MiB\n", r.name, median(r.seconds), median(r.rss_kb) / 1024.0,
                        *std::max_element(r.rss_kb.begin(), r.rss_kb.end()) / 1024.0);
        }
        const double t_fit = median(all[0].seconds);
        const double to_vips = t_fit / median(all[1].seconds);
        const double to_recipe = t_fit / median(all[2].seconds);
        const long fit_rss = *std::max_element(all[0].rss_kb.begin(), all[0].rss_kb.end());
        std::printf("  time ratio to vipsthumbnail: %.2f (target: at most %.1f)%s\n", to_vips,
                    max_ratio_to_vipsthumbnail, to_vips <= max_ratio_to_vipsthumbnail ? "" : "  MISSED");
        std::printf("  time ratio to the recipe:    %.2f (target: at most %.1f)%s\n", to_recipe, max_ratio_to_recipe,
                    to_recipe <= max_ratio_to_recipe ? "" : "  MISSED");
        if (check_time && (to_vips > max_ratio_to_vipsthumbnail || to_recipe > max_ratio_to_recipe)) {
            missed = true;
        }
        if (is_jpeg(picture)) {
            const bool fits = fit_rss <= max_jpeg_rss_kb;
            std::printf("  tonemill-fit's largest peak RSS: %.1f MiB (target for a JPEG: at most %ld MiB)%s\n",
                        fit_rss / 1024.0, max_jpeg_rss_kb / 1024, fits ? "" : "  MISSED");
            missed = missed || !fits;
        }
    }
    if (!big.empty()) {
        missed = !big_bmps(dir, fit, big) || missed;
    }
    if (!batch_folder.empty()) {
        batch(dir, fit, vipsthumbnail, batch_folder);
    }
    if (!thin.empty()) {
        const bool thin_fits = thin_pictures(dir, fit, thin, rounds);
        missed = (check_time && !thin_fits) || missed;
        core_alone();
    }
    fs::remove_all(dir);
    return missed ? 1 : 0;
}
