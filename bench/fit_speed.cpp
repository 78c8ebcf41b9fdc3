// Whole-process speed and memory of tonemill-fit against two other ways to
// the same small picture, on big pictures:
//
//   fit_speed [--check-time] [--runs N] TONEMILL_FIT VIPSTHUMBNAIL CONVERT PICTURE...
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
// Targets: tonemill-fit's largest peak resident set at most 60 MiB on a JPEG
// (a picture whose name ends in .jpg or .jpeg), where libvips can shrink
// while decoding; its median time at most 1.5 times vipsthumbnail's and 0.3
// times the recipe's. Exit status 1 when the memory target is missed, or,
// with --check-time, a time target; 2 on a wrong command line.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "process_run.h"

namespace fs = std::filesystem;

namespace {

constexpr double max_ratio_to_vipsthumbnail = 1.5;
constexpr double max_ratio_to_recipe = 0.3;
constexpr long max_jpeg_rss_kb = 60 * 1024;
constexpr int warm_up_rounds = 2;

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

}  // namespace

int main(int argc, char* argv[])
{
    bool check_time = false;
    int rounds = 15;
    std::vector<std::string> names;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--check-time") {
            check_time = true;
        } else if (arg == "--runs" && i + 1 < argc) {
            rounds = std::atoi(argv[++i]);
        } else {
            names.push_back(arg);
        }
    }
    if (names.size() < 4 || rounds < 1) {
        std::fprintf(stderr, "usage: fit_speed [--check-time] [--runs N] TONEMILL_FIT VIPSTHUMBNAIL CONVERT PICTURE...\n");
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
    fs::remove_all(dir);
    return missed ? 1 : 0;
}
