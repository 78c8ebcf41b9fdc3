// Whole-process speed and memory of tonemill-fit on big pictures, against
// two other ways to the same small picture, with tonemill-fit's levels
// checked on every picture:
//
//   fit_speed [--runs N] --pictures DIR --photo JPEG --texture PICTURE --make-bmp MAKE_SPEED_BMP
//             --fit TONEMILL_FIT --vipsthumbnail VIPSTHUMBNAIL --vips VIPS --convert CONVERT
//
// The pictures, one row each in `speed_pictures` below, are made in DIR by
// the row's command (from the example photo, a 4096-pixel texture, or
// make_speed_bmp for the BMPs of speed_pictures.h) the first time, and again
// only when that command or a file it reads changes: NAME.made keeps a
// digest of both. A row says how its picture is run, how its levels are
// checked and its targets (0: none). To add a picture, add a row.
//
// peers: N rounds (default 15) of three runs, in a temporary folder with
// standard input and output on /dev/null, in an order that rotates each round,
// after two untimed rounds so all start with warm caches:
//   tonemill-fit PICTURE out.bmp
//   vipsthumbnail PICTURE -s 128x64 -o DIR/tn.jpg
//   convert PICTURE -resize '128x64!' -colorspace Gray +dither -colors 16
//           -type Palette -compress none BMP3:pic.bmp   (the README's recipe)
//   tonemill-fit LIKE out-like.bmp   (only for a row that names a picture
//                                    like its own, as the turned JPEG does)
// (a row with no target against the recipe runs without it, and may ask
// for fewer rounds: the biggest JPEGs, where the recipe takes seconds).
// Prints the median wall time and the median and largest peak resident set
// (from wait4) of each, and tonemill-fit's time ratios to the others.
// alone: tonemill-fit alone, 3 runs; its largest peak resident set.
// thin: under each framing, N rounds of tonemill-fit --framing F on the
// thin_square row and each thin row (pictures of as many pixels, e.g. 1 by
// 16,777,216 and 4096 by 4096), interleaved the same way; each one's median
// time over the square one's, for information (whole processes of 0.01 to
// 0.06 s, whose ratios swing with the load; README, "Performance").
//
// Levels: tonemill-fit's BMP is read back by ImageMagick (a level from its
// gray as tonemill reads it, 7 - gray / 32). squares and white: known by
// construction (speed_pictures.h), every pixel must be so. decoded: against
// ImageMagick's own 128x64 reduction of the picture, letterboxed in linear
// light over white; both taken to light (the even model's grays through the
// sRGB curve; Rec. 709 luminance) and averaged over 16 by 8 blocks of 8 by 8
// pixels, whose mean |delta L*| must stay within max_block_error: a loose
// comparison, which a picture turned, shifted, darkened or of another
// picture misses by far. decoded_eighth: the same, ImageMagick reading the
// JPEG at 1/8 scale through libjpeg (-define jpeg:size), within its limits.
//
// The batch: batch_count JPEGs of 0.5 to 5 megapixels at 3:2, each cut by
// vips from a different place of a 5-megapixel master (the photo enlarged
// with a little noise, as a camera's grain gives), quality 85; converted by
// tonemill-fit one process each, one after another, then the same with
// vipsthumbnail, then tonemill-fit again through `xargs -P N` (N the
// processors online), and vipsthumbnail given all of them in one call, for
// information, best of 3; the target is tonemill-fit's time one
// after another over vipsthumbnail's (pictures a second follow the
// machine's load); every 20th picture's levels checked as decoded.
//
// Small runs: small_count JPEGs of 600x400, cut the same way from the same
// master, converted by tonemill-fit one process each, one after another,
// against vipsthumbnail given all of them in one call (which starts once),
// in rounds that alternate which goes first, best of 3; the target is
// tonemill-fit's time over vipsthumbnail's: what a process's start, the
// decode and the default dither cost on a picture this small. Every 20th
// picture's levels checked as decoded.
//
// The crowded folder: tonemill-fit writing out.bmp (over the one the run
// before wrote) from a 128x64 picture, in an empty folder and in one of
// crowded_files empty files (made once), in pairs whose order alternates,
// after two untimed pairs; the target is the median of each pair's ratio,
// crowded over empty: the write looks its leftovers up by name, never
// reading the folder.
//
// turned: tonemill-fit PICTURE and tonemill-fit --rotate 90 PICTURE on the
// 12-megapixel photo, N rounds interleaved after two untimed ones; the
// target is the turned run's median time over the upright one's, and both
// runs' levels are checked as decoded (the turned one against ImageMagick's
// reduction of the picture turned by -rotate 90).
//
// Then the conversion core alone, in this process: picture_fitter fed rows
// of noise 16 at a time and one at a time, for 100-megapixel pictures 1 and
// 10 pixels wide and high against 10000x10000, best of 5 (README,
// "Performance").
//
// Every figure printed with a target is checked: exit status 1 when one is
// missed, and the line says MISSED; figures printed "for information" have
// none. 2 on a wrong command line.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <iterator>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "display_model.h"
#include "fit_core.h"
#include "process_run.h"
#include "speed_pictures.h"

namespace fs = std::filesystem;

namespace {

enum class run_kind { peers, alone, thin_square, thin };
// decoded_eighth: as decoded, the reference decoded by libjpeg at 1/8 scale.
enum class expected_levels { decoded, decoded_eighth, squares, white };

struct speed_picture {
    const char* name;  // in the pictures folder
    // The command that makes it: {out} is the file to write, {photo},
    // {texture}, {make_bmp} and {convert} the programs and files given. None:
    // the photo itself.
    std::vector<std::string> make;
    run_kind run;
    expected_levels levels;
    double max_rss_mib;                 // tonemill-fit's largest peak resident set
    double max_ratio_to_vipsthumbnail;  // median times, peers only
    double max_ratio_to_recipe;
    // A command run after make, on the same {out}; none when empty.
    std::vector<std::string> then = {};
    // Peers only: tonemill-fit on this row's picture, interleaved in the
    // same rounds, and the most its time may be over that one's (0: none).
    const char* like = nullptr;
    double max_ratio_to_like = 0;
    // Peers only: the rounds, when fewer than the run's (0: the run's); and
    // with no target against the recipe, the recipe is not run.
    int rounds = 0;
};

// The photo made a tile of size TILE as photo-12mp.jpg is, repeated ACROSS
// by DOWN times by vips and cut to WIDTH x HEIGHT from the top left.
std::vector<std::string> tiled_photo(const char* tile, const char* across, const char* down, const char* width,
                                     const char* height)
{
    const char* script =
        "set -e; \"$1\" \"$3\" -resize \"$5^\" -gravity center -extent \"$5\" -attenuate 0.5 +noise Gaussian "
        "-quality 90 \"$4.tile.jpg\"; \"$2\" replicate \"$4.tile.jpg\" \"$4.rows.jpg[Q=95]\" \"$6\" \"$7\"; "
        "\"$2\" extract_area \"$4.rows.jpg\" \"$4[Q=90]\" 0 0 \"$8\" \"$9\"; rm -f \"$4.tile.jpg\" \"$4.rows.jpg\"";
    return {"/bin/sh", "-c", script, "sh", "{convert}", "{vips}", "{photo}", "{out}", tile, across, down, width, height};
}

// A JPEG's memory target: libvips shrinks it while decoding. A big BMP's: it
// is read a row at a time where it lies (an RLE BMP a block of rows at a time).
const std::vector<speed_picture> speed_pictures = {
    {"coffee.jpg", {}, run_kind::peers, expected_levels::decoded, 60, 1.5, 0.3},
    // The photo enlarged to 12 megapixels with a little noise, as a camera's grain gives.
    {"photo-12mp.jpg",
     {"{convert}", "{photo}", "-resize", "4000x3000^", "-gravity", "center", "-extent", "4000x3000", "-attenuate",
      "0.5", "+noise", "Gaussian", "-quality", "90", "{out}"},
     run_kind::peers, expected_levels::decoded, 60, 1.5, 0.3},
    // The same photo stored on its side with EXIF orientation 6 (written by
    // make_speed_bmp: ImageMagick 6 writes no orientation into a JPEG that
    // has no EXIF block), summed as its stored rows come, at most 1.12 times
    // the upright one's time (1.19 when its columns were held by rows; both
    // 0.62 to 0.75 of vipsthumbnail's here); and as a lossy WebP, read
    // straight from libwebp where the build has it.
    {"photo-12mp-turned.jpg",
     {"{convert}", "{photo}", "-resize", "4000x3000^", "-gravity", "center", "-extent", "4000x3000", "-attenuate",
      "0.5", "+noise", "Gaussian", "-rotate", "-90", "-quality", "90", "{out}"},
     run_kind::peers, expected_levels::decoded, 64, 0.65, 0.3, {"{make_bmp}", "orientation", "6", "{out}"},
     "photo-12mp.jpg", 1.12},
    // 50 and 100 megapixels and a 65500x1500 strip: the 12-megapixel photo
    // (4000x3000, or 3275x1500 for the strip) tiled by vips (ImageMagick's
    // limits refuse such sizes), decoded by libjpeg at 1/8 scale as
    // vipsthumbnail decodes them; 5 rounds, no recipe (seconds each), their
    // levels checked against ImageMagick's reduction of libjpeg's 1/8.
    {"photo-50mp.jpg", tiled_photo("4000x3000", "3", "3", "8192", "6144"), run_kind::peers,
     expected_levels::decoded_eighth, 64, 1.0, 0, {}, nullptr, 0, 5},
    {"photo-100mp.jpg", tiled_photo("4000x3000", "3", "4", "10000", "10000"), run_kind::peers,
     expected_levels::decoded_eighth, 64, 1.0, 0, {}, nullptr, 0, 5},
    {"photo-65500x1500.jpg", tiled_photo("3275x1500", "20", "1", "65500", "1500"), run_kind::peers,
     expected_levels::decoded_eighth, 64, 1.0, 0, {}, nullptr, 0, 5},
    {"photo-12mp.webp",
     {"{convert}", "{photo}", "-resize", "4000x3000^", "-gravity", "center", "-extent", "4000x3000", "-attenuate",
      "0.5", "+noise", "Gaussian", "-quality", "85", "{out}"},
     run_kind::peers, expected_levels::decoded, 64, 1.0, 0.5},
    // The middle of the texture.
    {"pano-4096x2048.png",
     {"{convert}", "{texture}", "-gravity", "center", "-crop", "4096x2048+0+0", "+repage", "{out}"},
     run_kind::peers, expected_levels::decoded, 0, 1.5, 0.3},
    // A small PNG, and the same with libvips' sRGB profile in an iCCP
    // chunk: both read by libpng, the profile inflated and found plain, at
    // most 1.25 times the one without (through libvips, 2.0 to 2.2).
    {"small-64x32.png", {"{vips}", "thumbnail", "{photo}", "{out}", "64", "--height", "32", "--size", "force"},
     run_kind::peers, expected_levels::decoded, 0, 0.5, 0.5},
    {"small-64x32-srgb.png",
     {"{vips}", "thumbnail", "{photo}", "{out}", "64", "--height", "32", "--size", "force", "--export-profile", "srgb"},
     run_kind::peers, expected_levels::decoded, 0, 0.5, 0.5, {}, "small-64x32.png", 1.25},
    // The photo as a 16-bit PNG of 3 megapixels, cut to 8 bits as it is read
    // (0.58 of vipsthumbnail's time; 0.86 when libvips read it).
    {"photo-3mp-16bit.png",
     {"{convert}", "{photo}", "-resize", "2000x1500^", "-gravity", "center", "-extent", "2000x1500", "-attenuate",
      "0.5", "+noise", "Gaussian", "-depth", "16", "{out}"},
     run_kind::peers, expected_levels::decoded, 64, 0.7, 0.5},
    // A white PNG of 65500x1500 with an eXIf chunk (ImageMagick refuses a
    // side past 16384), read a row at a time: through libvips' strips of
    // whole rows, 157 MiB.
    {"wide-65500x1500-exif.png", {"{make_bmp}", "white-png", "65500", "1500", "{out}"}, run_kind::alone,
     expected_levels::white, 64, 0, 0, {"{make_bmp}", "orientation", "1", "{out}"}},
    {"squares-10000x10000-32.bmp", {"{make_bmp}", "squares32", "10000", "10000", "{out}"}, run_kind::alone,
     expected_levels::squares, 64, 0, 0},
    {"squares-10000x10000-rle8.bmp", {"{make_bmp}", "squares-rle8", "10000", "10000", "{out}"}, run_kind::alone,
     expected_levels::squares, 64, 0, 0},
    // One row of 100000000 pixels (66 bytes), summed a piece of its row at a time.
    {"rle8-100000000x1.bmp", {"{make_bmp}", "dot", "100000000", "1", "{out}"}, run_kind::alone,
     expected_levels::white, 64, 0, 0},
    // 66-byte RLE8 BMPs of 4096 * 4096 pixels each: their RGBA is 64 MiB.
    {"thin-4096x4096.bmp", {"{make_bmp}", "dot", "4096", "4096", "{out}"}, run_kind::thin_square,
     expected_levels::white, 0, 0, 0},
    {"thin-1x16777216.bmp", {"{make_bmp}", "dot", "1", "16777216", "{out}"}, run_kind::thin, expected_levels::white, 0,
     0, 0},
    {"thin-16777216x1.bmp", {"{make_bmp}", "dot", "16777216", "1", "{out}"}, run_kind::thin, expected_levels::white, 0,
     0, 0},
    {"thin-16x1048576.bmp", {"{make_bmp}", "dot", "16", "1048576", "{out}"}, run_kind::thin, expected_levels::white, 0,
     0, 0},
    {"thin-1048576x16.bmp", {"{make_bmp}", "dot", "1048576", "16", "{out}"}, run_kind::thin, expected_levels::white, 0,
     0, 0},
};

// The batch and its target: tonemill-fit's time one after another against
// vipsthumbnail's, the same pictures the same way. 0.25 to 0.28 in CI runs
// (the margin is for a loaded machine); the decoding alone (djpeg to
// /dev/null) takes 0.15 of vipsthumbnail's time, which shrinks each JPEG
// while decoding it.
constexpr int batch_count = 200;
constexpr double max_batch_ratio_to_vipsthumbnail = 0.35;
// The same pictures in one process: tonemill-fit --out-dir against
// vipsthumbnail given all of them in one call.
constexpr double max_out_dir_ratio_to_vipsthumbnail = 0.3;
// Small runs and their target: tonemill-fit one process each against
// vipsthumbnail's one call on all of them. 0.94 in a whole run on a loaded
// machine and 1.19 on a quiet one, where vipsthumbnail's threads have the
// cores to themselves (1.16 and 1.22 before the region map and the
// pixel-art hold were made cheaper; docs/performance.md). The check holds
// what there is with a quiet machine's margin; the aim is 0.8.
constexpr int small_count = 200;
constexpr int small_width = 600;
constexpr int small_height = 400;
constexpr double max_small_ratio_to_one_call = 1.5;
// --out-dir with crowd_count small JPEGs into one folder against
// crowd_sample of them: the cost a picture the same.
constexpr int crowd_count = 10000;
constexpr int crowd_sample = 100;
constexpr double max_crowd_ratio = 1.15;
constexpr int batch_rounds = 3;
constexpr int batch_check_every = 20;
constexpr int master_width = 2738;  // 5 megapixels at 3:2
constexpr int master_height = 1825;

// The crowded folder and its target.
constexpr int crowded_files = 100'000;
constexpr int crowded_pairs = 41;
constexpr double max_crowded_ratio = 1.15;

// A picture turned by --rotate is summed as its rows come, as the columns
// of the turned picture: at most this much slower than upright.
constexpr const char* turned_picture = "photo-12mp.jpg";
constexpr double max_turned_ratio = 1.2;

constexpr int warm_up_rounds = 2;
constexpr int alone_runs = 3;
// Mean |delta L*| over the 8x8 blocks, for pictures checked against their decoding.
constexpr double max_block_error = 4.0;

constexpr int screen_w = 128;
constexpr int screen_h = 64;
constexpr int block = 8;
using levels = std::vector<unsigned char>;  // the screen, row by row from the top

struct programs {
    std::string fit, vipsthumbnail, vips, convert, make_bmp, photo, texture;
};

// Counts the targets missed; "  MISSED" for a line whose target was.
struct verdict {
    int missed = 0;
    const char* note(bool met)
    {
        missed += met ? 0 : 1;
        return met ? "" : "  MISSED";
    }
};

bool is_jpeg(const fs::path& picture)
{
    std::string ext = picture.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == ".jpg" || ext == ".jpeg";
}

// ---- Making the pictures, once ----

// FNV-1a, 64 bits.
struct digest {
    std::uint64_t value = 14695981039346656037ull;
    void add(const void* bytes, std::size_t size)
    {
        for (std::size_t i = 0; i < size; ++i) {
            value = (value ^ static_cast<const unsigned char*>(bytes)[i]) * 1099511628211ull;
        }
    }
    void add(const std::string& text) { add(text.data(), text.size() + 1); }
    void add_file(const std::string& name)
    {
        std::ifstream in(name, std::ios::binary);
        std::vector<char> buffer(1 << 16);
        while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
            add(buffer.data(), static_cast<std::size_t>(in.gcount()));
        }
    }
};

// A file's bytes ("" when it can't be read).
std::string read_bytes(const fs::path& name)
{
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The command with its placeholders filled in; what it reads added to d.
std::vector<std::string> fill_in(const std::vector<std::string>& command, const programs& p, const fs::path& out,
                                 digest& d)
{
    const std::map<std::string, std::string> files = {{"{photo}", p.photo}, {"{texture}", p.texture},
                                                      {"{make_bmp}", p.make_bmp}};
    const std::map<std::string, std::string> others = {{"{convert}", p.convert}, {"{vips}", p.vips},
                                                       {"{out}", out.string()}};
    std::vector<std::string> args;
    for (const std::string& arg : command) {
        d.add(arg);
        if (files.count(arg) != 0) {
            d.add_file(files.at(arg));
            args.push_back(files.at(arg));
        } else {
            args.push_back(others.count(arg) != 0 ? others.at(arg) : arg);
        }
    }
    return args;
}

bool made_before(const fs::path& stamp, const digest& d)
{
    std::ifstream in(stamp);
    std::uint64_t value = 0;
    return in >> value && value == d.value;
}

void note_made(const fs::path& stamp, const digest& d)
{
    std::ofstream(stamp) << d.value << "\n";
}

// The picture's file, made first when it is missing or its command changed.
fs::path picture_file(const speed_picture& row, const programs& p, const fs::path& folder)
{
    if (row.make.empty()) {
        return fs::absolute(p.photo);
    }
    const fs::path file = folder / row.name;
    const fs::path making = folder / (std::string("making-") + row.name);
    const fs::path stamp = folder / (std::string(row.name) + ".made");
    digest d;
    const std::vector<std::string> args = fill_in(row.make, p, making, d);
    const std::vector<std::string> then = fill_in(row.then, p, making, d);
    if (fs::exists(file) && made_before(stamp, d)) {
        return file;
    }
    cost c = run_process(folder, args);
    if (!then.empty()) {
        c.seconds += run_process(folder, then).seconds;
    }
    std::printf("made %s in %.1f s\n", row.name, c.seconds);
    fs::rename(making, file);
    note_made(stamp, d);
    return file;
}

std::vector<int> batch_size(int i)
{
    // Megapixels from 0.5 to 5 in even steps; width = sqrt(pixels * 3 / 2).
    const double pixels = (0.5 + 4.5 * i / (batch_count - 1)) * 1e6;
    const int width = std::min(master_width, static_cast<int>(std::sqrt(pixels * 1.5)));
    return {width, width * 2 / 3};
}

// The batch's folder, made first when missing or changed: the master by
// ImageMagick, each picture cut from it by vips, four at a time.
fs::path batch_folder(const programs& p, const fs::path& folder)
{
    const fs::path batch = folder / "batch";
    const fs::path stamp = folder / "batch.made";
    const std::string size = std::to_string(master_width) + "x" + std::to_string(master_height) + "!";
    const std::vector<std::string> master_command = {"{convert}", "{photo}", "-resize", size, "-attenuate", "0.5",
                                                     "+noise", "Gaussian", "{out}"};
    digest d;
    const std::vector<std::string> master_args = fill_in(master_command, p, folder / "batch-master.png", d);
    d.add(std::to_string(batch_count) + " crops at quality 85");
    if (fs::exists(batch) && made_before(stamp, d)) {
        return batch;
    }
    const auto start = std::chrono::steady_clock::now();
    fs::remove_all(batch);
    fs::create_directories(batch);
    run_process(folder, master_args);
    run_process(folder, {p.vips, "copy", "batch-master.png", "batch-master.v"});
    // Each from its own place of the master.
    {
        std::ofstream list(batch / "crops.txt");
        for (int i = 0; i < batch_count; ++i) {
            const std::vector<int> wh = batch_size(i);
            const int left = (master_width - wh[0]) * ((i * 37) % batch_count) / (batch_count - 1);
            const int top = (master_height - wh[1]) * ((i * 53) % batch_count) / (batch_count - 1);
            char name[32];
            std::snprintf(name, sizeof name, "photo-%03d.jpg", i);
            list << "../batch-master.v " << name << "[Q=85] " << left << " " << top << " " << wh[0] << " " << wh[1]
                 << "\n";
        }
    }
    run_process(batch, {"/bin/sh", "-c", "xargs -P 4 -n 6 '" + p.vips + "' extract_area < crops.txt"});
    fs::remove(batch / "crops.txt");
    note_made(stamp, d);
    std::printf("made the batch of %d JPEGs in %.1f s\n", batch_count,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return batch;
}

// The small runs' folder, made first when missing or changed: each picture
// cut by vips from its own place of the batch's master.
fs::path small_folder(const programs& p, const fs::path& folder)
{
    const fs::path small = folder / "small";
    const fs::path stamp = folder / "small.made";
    digest d;
    d.add_file((folder / "batch-master.png").string());
    d.add(std::to_string(small_count) + " crops of " + std::to_string(small_width) + "x" +
          std::to_string(small_height) + " at quality 85");
    if (fs::exists(small) && made_before(stamp, d)) {
        return small;
    }
    fs::remove_all(small);
    fs::create_directories(small);
    {
        std::ofstream list(small / "crops.txt");
        for (int i = 0; i < small_count; ++i) {
            const int left = (master_width - small_width) * ((i * 37) % small_count) / (small_count - 1);
            const int top = (master_height - small_height) * ((i * 53) % small_count) / (small_count - 1);
            char name[32];
            std::snprintf(name, sizeof name, "small-%03d.jpg", i);
            list << "../batch-master.v " << name << "[Q=85] " << left << " " << top << " " << small_width << " "
                 << small_height << "\n";
        }
    }
    run_process(small, {"/bin/sh", "-c", "xargs -P 4 -n 6 '" + p.vips + "' extract_area < crops.txt"});
    fs::remove(small / "crops.txt");
    note_made(stamp, d);
    return small;
}

// ---- Checking the levels ----

// Runs args and gives its standard output; ends this process with status 1
// when the program fails.
std::vector<unsigned char> capture(const std::vector<std::string>& args)
{
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("fork");
        std::exit(1);
    }
    if (pid == 0) {
        std::vector<char*> argv;
        for (const std::string& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        dup2(pipe_ends[1], STDOUT_FILENO);
        close(pipe_ends[0]);
        close(pipe_ends[1]);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(pipe_ends[1]);
    std::vector<unsigned char> out;
    unsigned char buffer[65536];
    ssize_t got;
    while ((got = read(pipe_ends[0], buffer, sizeof buffer)) > 0) {
        out.insert(out.end(), buffer, buffer + got);
    }
    close(pipe_ends[0]);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", args[0].c_str());
        std::exit(1);
    }
    return out;
}

// tonemill-fit's levels, from its BMP as ImageMagick reads it.
levels read_levels(const programs& p, const fs::path& bmp)
{
    const std::vector<unsigned char> grays = capture({p.convert, bmp.string(), "-depth", "8", "gray:-"});
    if (grays.size() != static_cast<std::size_t>(screen_w * screen_h)) {
        std::fprintf(stderr, "%s: not a %dx%d picture\n", bmp.c_str(), screen_w, screen_h);
        std::exit(1);
    }
    levels out(grays.size());
    std::transform(grays.begin(), grays.end(), out.begin(), [](unsigned char g) { return 7 - g / 32; });
    return out;
}

double srgb_to_light(double code)
{
    const double c = code / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double lightness(double y)
{
    return y > 216.0 / 24389.0 ? 116.0 * std::cbrt(y) - 16.0 : y * 24389.0 / 27.0;
}

// The mean |delta L*| over the 8x8 blocks between tonemill-fit's levels and
// ImageMagick's reduction of the picture, turned upright and then by turn
// (ImageMagick's options, "-rotate 90", or none).
double block_error(const programs& p, const fs::path& picture, const levels& fit,
                   const std::vector<std::string>& turn = {}, bool eighth = false)
{
    std::vector<std::string> args = {p.convert};
    if (eighth) {
        args.insert(args.end(), {"-define", "jpeg:size=128x64"});
    }
    args.insert(args.end(), {picture.string(), "-auto-orient"});
    args.insert(args.end(), turn.begin(), turn.end());
    args.insert(args.end(), {"-background", "white", "-alpha", "remove", "-colorspace", "RGB", "-resize", "128x64",
                             "-colorspace", "sRGB", "-gravity", "center", "-extent", "128x64", "-depth", "8", "rgb:-"});
    const std::vector<unsigned char> rgb = capture(args);
    if (rgb.size() != static_cast<std::size_t>(screen_w * screen_h * 3)) {
        std::fprintf(stderr, "ImageMagick gave no 128x64 picture of %s\n", picture.c_str());
        std::exit(1);
    }
    double total = 0;
    for (int by = 0; by < screen_h; by += block) {
        for (int bx = 0; bx < screen_w; bx += block) {
            double shown = 0;
            double source = 0;
            for (int y = by; y < by + block; ++y) {
                for (int x = bx; x < bx + block; ++x) {
                    const std::size_t i = static_cast<std::size_t>(y * screen_w + x);
                    shown += srgb_to_light(even_display.grays[fit[i]]);
                    source += 0.2126 * srgb_to_light(rgb[i * 3]) + 0.7152 * srgb_to_light(rgb[i * 3 + 1]) +
                              0.0722 * srgb_to_light(rgb[i * 3 + 2]);
                }
            }
            total += std::fabs(lightness(shown / (block * block)) - lightness(source / (block * block)));
        }
    }
    return total / ((screen_w / block) * (screen_h / block));
}

levels known_levels(expected_levels kind)
{
    levels out(static_cast<std::size_t>(screen_w * screen_h), 0);
    if (kind == expected_levels::squares) {
        // A square picture letterboxed: the 64x64 middle.
        const int side = screen_h;
        const int left = (screen_w - side) / 2;
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x) {
                out[static_cast<std::size_t>(y * screen_w + left + x)] = squares_level(x, y, side, side);
            }
        }
    }
    return out;
}

// Checks tonemill-fit's BMP of picture as the row says: whether it met
// the target, and a line that says how far it is.
bool check_levels(const programs& p, const speed_picture& row, const fs::path& picture, const fs::path& bmp,
                  std::string& line, const std::vector<std::string>& turn = {})
{
    const levels fit = read_levels(p, bmp);
    char text[160];
    bool met;
    if (row.levels == expected_levels::decoded || row.levels == expected_levels::decoded_eighth) {
        const double error = block_error(p, picture, fit, turn, row.levels == expected_levels::decoded_eighth);
        met = error <= max_block_error;
        std::snprintf(text, sizeof text,
                      "levels against ImageMagick's reduction: mean |delta L*| %.2f over 8x8 blocks "
                      "(target: at most %.1f)",
                      error, max_block_error);
    } else {
        const levels known = known_levels(row.levels);
        const auto wrong = std::inner_product(fit.begin(), fit.end(), known.begin(), std::size_t{0}, std::plus<>(),
                                              [](unsigned char a, unsigned char b) { return a != b ? 1u : 0u; });
        met = wrong == 0;
        std::snprintf(text, sizeof text, "levels as constructed (%s): %zu of %d pixels otherwise (target: 0)",
                      row.levels == expected_levels::squares ? "the squares" : "white", static_cast<std::size_t>(wrong),
                      screen_w * screen_h);
    }
    line = text;
    return met;
}

void print_check(const programs& p, const speed_picture& row, const fs::path& picture, const fs::path& bmp,
                 verdict& v, const char* lead = "  ")
{
    std::string line;
    const bool met = check_levels(p, row, picture, bmp, line);
    std::printf("%s%s%s\n", lead, line.c_str(), v.note(met));
}

// ---- The runs ----

double max_rss_mib(const std::vector<long>& rss_kb)
{
    return *std::max_element(rss_kb.begin(), rss_kb.end()) / 1024.0;
}

void rss_line(const speed_picture& row, const std::vector<long>& rss_kb, verdict& v)
{
    if (row.max_rss_mib > 0) {
        const double largest = max_rss_mib(rss_kb);
        std::printf("  tonemill-fit's largest peak RSS: %.1f MiB (target: at most %.0f MiB)%s\n", largest,
                    row.max_rss_mib, v.note(largest <= row.max_rss_mib));
    }
}

void ratio_line(const char* to, double ratio, double target, verdict& v)
{
    if (target > 0) {
        std::printf("  time ratio to %s %.2f (target: at most %.2f)%s\n", to, ratio, target, v.note(ratio <= target));
    } else {
        std::printf("  time ratio to %s %.2f (for information)\n", to, ratio);
    }
}

struct timed_runs {
    const char* name;
    std::vector<std::string> args;
    std::vector<double> seconds;
    std::vector<long> rss_kb;
};

// Runs each of count commands once a round, their order turning each round,
// after warm_up_rounds untimed rounds; the times and peaks kept.
void run_interleaved(const fs::path& dir, timed_runs* all, std::size_t count, int rounds)
{
    for (int round = 0; round < warm_up_rounds + rounds; ++round) {
        for (std::size_t k = 0; k < count; ++k) {
            timed_runs& r = all[(static_cast<std::size_t>(round) + k) % count];
            const cost c = run_process(dir, r.args);
            if (round >= warm_up_rounds) {
                r.seconds.push_back(c.seconds);
                r.rss_kb.push_back(c.max_rss_kb);
            }
        }
    }
}

void peers(const fs::path& dir, const programs& p, const speed_picture& row, const fs::path& picture,
           const fs::path& like_picture, int rounds, verdict& v)
{
    std::vector<timed_runs> all = {
        {"tonemill-fit", {p.fit, picture.string(), "out.bmp"}, {}, {}},
        {"vipsthumbnail -s 128x64", {p.vipsthumbnail, picture.string(), "-s", "128x64", "-o", (dir / "tn.jpg").string()}, {}, {}},
        {"README's ImageMagick recipe",
         {p.convert, picture.string(), "-resize", "128x64!", "-colorspace", "Gray", "+dither", "-colors", "16", "-type",
          "Palette", "-compress", "none", "BMP3:pic.bmp"},
         {}, {}},
    };
    const bool recipe = row.max_ratio_to_recipe > 0;
    if (!recipe) {
        all.pop_back();
    }
    if (row.like != nullptr) {
        all.push_back({row.like, {p.fit, like_picture.string(), "out-like.bmp"}, {}, {}});
    }
    run_interleaved(dir, all.data(), all.size(), row.rounds > 0 ? std::min(row.rounds, rounds) : rounds);
    std::printf("\n%s\n", row.name);
    std::printf("  %-28s %10s %17s %16s\n", "", "time", "median peak RSS", "largest peak RSS");
    for (const timed_runs& r : all) {
        const std::string name = row.like != nullptr && &r == &all.back() ? std::string("tonemill-fit ") + r.name : r.name;
        std::printf("  %-28s %7.3f s %13.1f MiB %12.1f MiB\n", name.c_str(), median(r.seconds),
                    median(r.rss_kb) / 1024.0, max_rss_mib(r.rss_kb));
    }
    const double t_fit = median(all[0].seconds);
    ratio_line("vipsthumbnail:", t_fit / median(all[1].seconds), row.max_ratio_to_vipsthumbnail, v);
    if (recipe) {
        ratio_line("the recipe:   ", t_fit / median(all[2].seconds), row.max_ratio_to_recipe, v);
    }
    if (row.like != nullptr) {
        const std::string to = std::string(row.like) + ":";
        ratio_line(to.c_str(), t_fit / median(all.back().seconds), row.max_ratio_to_like, v);
    }
    rss_line(row, all[0].rss_kb, v);
    print_check(p, row, picture, dir / "out.bmp", v);
}

void alone(const fs::path& dir, const programs& p, const speed_picture& row, const fs::path& picture, verdict& v)
{
    std::vector<double> seconds;
    std::vector<long> rss_kb;
    for (int i = 0; i < alone_runs; ++i) {
        const cost c = run_process(dir, {p.fit, picture.string(), "out.bmp"});
        seconds.push_back(c.seconds);
        rss_kb.push_back(c.max_rss_kb);
    }
    std::printf("\n%s, tonemill-fit alone, %d runs\n", row.name, alone_runs);
    std::printf("  time %.3f s (median, for information)\n", median(seconds));
    rss_line(row, rss_kb, v);
    print_check(p, row, picture, dir / "out.bmp", v);
}

// tonemill-fit on the picture upright and turned a quarter by --rotate.
void turned(const fs::path& dir, const programs& p, const speed_picture& row, const fs::path& picture, int rounds,
            verdict& v)
{
    timed_runs all[] = {
        {"tonemill-fit", {p.fit, picture.string(), "upright.bmp"}, {}, {}},
        {"tonemill-fit --rotate 90", {p.fit, "--rotate", "90", picture.string(), "turned.bmp"}, {}, {}},
    };
    run_interleaved(dir, all, sizeof all / sizeof all[0], rounds);
    std::printf("\n%s upright and turned\n", row.name);
    std::printf("  %-28s %10s %17s\n", "", "time", "median peak RSS");
    for (const timed_runs& r : all) {
        std::printf("  %-28s %7.3f s %13.1f MiB\n", r.name, median(r.seconds), median(r.rss_kb) / 1024.0);
    }
    const double ratio = median(all[1].seconds) / median(all[0].seconds);
    std::printf("  turned over upright: %.2f (target: at most %.1f)%s\n", ratio, max_turned_ratio,
                v.note(ratio <= max_turned_ratio));
    std::string line;
    const bool upright_met = check_levels(p, row, picture, dir / "upright.bmp", line);
    std::printf("  upright: %s%s\n", line.c_str(), v.note(upright_met));
    const bool turned_met = check_levels(p, row, picture, dir / "turned.bmp", line, {"-rotate", "90"});
    std::printf("  turned: %s%s\n", line.c_str(), v.note(turned_met));
}

const char* const framing_names[] = {"letterbox", "fill", "stretch"};
const framing framings[] = {framing::letterbox, framing::fill, framing::stretch};

// tonemill-fit on the square picture and the thin ones under each framing.
void thin(const fs::path& dir, const programs& p, const std::vector<const speed_picture*>& rows,
          const std::vector<fs::path>& files, int rounds, verdict& v)
{
    std::printf("\nThin pictures against %s, tonemill-fit --framing F PICTURE out.bmp; times are medians, "
                "ratios for information\n",
                rows[0]->name);
    int wrong = 0;
    for (const char* frame : framing_names) {
        std::vector<std::vector<double>> seconds(rows.size());
        for (int round = 0; round < warm_up_rounds + rounds; ++round) {
            for (std::size_t k = 0; k < rows.size(); ++k) {
                const std::size_t i = (round + k) % rows.size();
                const std::string out = "out-" + std::to_string(i) + ".bmp";
                const cost c = run_process(dir, {p.fit, "--framing", frame, files[i].string(), out});
                if (round >= warm_up_rounds) {
                    seconds[i].push_back(c.seconds);
                }
            }
        }
        const double square = median(seconds[0]);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const double t = median(seconds[i]);
            std::printf("  %-9s %-22s %7.3f s", i == 0 ? frame : "", rows[i]->name, t);
            if (i > 0) {
                std::printf("  ratio %.2f", t / square);
            }
            std::string line;
            if (!check_levels(p, *rows[i], files[i], dir / ("out-" + std::to_string(i) + ".bmp"), line)) {
                std::printf(", %s  MISSED", line.c_str());
                ++wrong;
            }
            std::printf("\n");
        }
    }
    std::printf("  levels as constructed (white) under every framing: %s (target: all)%s\n",
                wrong == 0 ? "all" : "not all", v.note(wrong == 0));
}

// Pictures a second over the batch's JPEGs, one process each.
void batch(const fs::path& dir, const programs& p, const fs::path& folder, verdict& v)
{
    std::vector<std::string> pictures;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        if (is_jpeg(entry.path())) {
            pictures.push_back(fs::absolute(entry.path()).string());
        }
    }
    std::sort(pictures.begin(), pictures.end());
    if (pictures.size() != static_cast<std::size_t>(batch_count)) {
        std::fprintf(stderr, "%zu JPEGs in %s, not %d\n", pictures.size(), folder.c_str(), batch_count);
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
        for (const std::string& picture : pictures) {
            run_process(dir, {p.fit, picture, "out.bmp"});
        }
    });
    const double vips_seconds = timed([&] {
        for (const std::string& picture : pictures) {
            run_process(dir, {p.vipsthumbnail, picture, "-s", "128x64", "-o", (dir / "tn.jpg").string()});
        }
    });
    // All of them given to one vipsthumbnail, which starts once.
    std::vector<std::string> one_call = {p.vipsthumbnail};
    one_call.insert(one_call.end(), pictures.begin(), pictures.end());
    for (const char* arg : {"-s", "128x64", "-o"}) {
        one_call.emplace_back(arg);
    }
    one_call.push_back((dir / "%s-tn.jpg").string());
    const double one_call_seconds = timed([&] { run_process(dir, one_call); });
    // Each writes its own NAME-fit.bmp, so the processes share no file.
    const std::string list = (dir / "batch-list.txt").string();
    {
        std::ofstream out(list);
        for (const std::string& picture : pictures) {
            out << picture << "\n";
        }
    }
    const std::string xargs = "xargs -P " + std::to_string(processors) + " -n 1 '" + p.fit + "' < '" + list + "'";
    const double parallel_seconds = timed([&] { run_process(dir, {"/bin/sh", "-c", xargs}); });
    const double n = static_cast<double>(pictures.size());
    const double ratio = fit_seconds / vips_seconds;
    std::printf("\n%zu JPEGs of 0.5 to 5 megapixels, one process each, best of %d\n", pictures.size(), batch_rounds);
    std::printf("  tonemill-fit, one after another:   %6.1f pictures/s (for information)\n", n / fit_seconds);
    std::printf("  vipsthumbnail, one after another:  %6.1f pictures/s (for information)\n", n / vips_seconds);
    std::printf("  tonemill-fit, xargs -P %-3ld        %6.1f pictures/s (for information)\n", processors,
                n / parallel_seconds);
    std::printf("  vipsthumbnail, all in one call:    %6.1f pictures/s (for information)\n", n / one_call_seconds);
    std::printf("  tonemill-fit's time one after another over vipsthumbnail's one call: %.2f (for information)\n",
                fit_seconds / one_call_seconds);
    std::printf("  tonemill-fit's time over vipsthumbnail's, one after another: %.2f (target: at most %.2f)%s\n", ratio,
                max_batch_ratio_to_vipsthumbnail, v.note(ratio <= max_batch_ratio_to_vipsthumbnail));

    // All of them in one process: vipsthumbnail given every picture, and
    // tonemill-fit --out-dir on the machine's cores.
    std::vector<std::string> vips_call = {p.vipsthumbnail};
    std::vector<std::string> fit_call = {p.fit, "--out-dir", (dir / "batch-out").string()};
    vips_call.insert(vips_call.end(), pictures.begin(), pictures.end());
    fit_call.insert(fit_call.end(), pictures.begin(), pictures.end());
    vips_call.insert(vips_call.end(), {"-s", "128x64", "-o", (dir / "tn.jpg").string()});
    const double vips_one_call = timed([&] { run_process(dir, vips_call); });
    const double fit_one_call = timed([&] { run_process(dir, fit_call); });
    const double one_call_ratio = fit_one_call / vips_one_call;
    std::printf("  vipsthumbnail, every picture in one call: %6.1f pictures/s (for information)\n", n / vips_one_call);
    std::printf("  tonemill-fit --out-dir, in one call:      %6.1f pictures/s (for information)\n", n / fit_one_call);
    std::printf("  tonemill-fit --out-dir's time over vipsthumbnail's in one call: %.2f (target: at most %.2f)%s\n",
                one_call_ratio, max_out_dir_ratio_to_vipsthumbnail,
                v.note(one_call_ratio <= max_out_dir_ratio_to_vipsthumbnail));
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        const fs::path written = dir / "batch-out" / (fs::path(pictures[i]).stem().string() + "-fit.bmp");
        const fs::path alone = dir / (fs::path(pictures[i]).stem().string() + "-fit.bmp");
        if (i % batch_check_every == 0 && read_bytes(written) != read_bytes(alone)) {
            std::printf("  %s: --out-dir wrote other bytes than a run on it alone MISSED\n", written.c_str());
            v.note(false);
        }
    }

    const speed_picture decoded_row{"", {}, run_kind::peers, expected_levels::decoded, 0, 0, 0};
    for (std::size_t i = 0; i < pictures.size(); i += batch_check_every) {
        const fs::path picture = pictures[i];
        const std::string lead = "  " + picture.filename().string() + ": ";
        print_check(p, decoded_row, picture, dir / (picture.stem().string() + "-fit.bmp"), v, lead.c_str());
    }
}

// Small JPEGs one process each against vipsthumbnail's one call on them all.
void small_runs(const fs::path& dir, const programs& p, const fs::path& folder, verdict& v)
{
    std::vector<std::string> pictures;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        if (is_jpeg(entry.path())) {
            pictures.push_back(fs::absolute(entry.path()).string());
        }
    }
    std::sort(pictures.begin(), pictures.end());
    std::vector<std::string> one_call = {p.vipsthumbnail};
    one_call.insert(one_call.end(), pictures.begin(), pictures.end());
    one_call.insert(one_call.end(), {"-s", "128x64", "-o", (dir / "%s-tn.jpg").string()});
    double fit_seconds = 1e300;
    double vips_seconds = 1e300;
    for (int round = 0; round < batch_rounds; ++round) {
        for (int k = 0; k < 2; ++k) {
            const auto start = std::chrono::steady_clock::now();
            if ((round + k) % 2 == 0) {
                for (const std::string& picture : pictures) {
                    run_process(dir, {p.fit, picture, (dir / (fs::path(picture).stem().string() + "-fit.bmp")).string()});
                }
            } else {
                run_process(dir, one_call);
            }
            const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            double& best = (round + k) % 2 == 0 ? fit_seconds : vips_seconds;
            best = std::min(best, took);
        }
    }
    const double n = static_cast<double>(pictures.size());
    const double ratio = fit_seconds / vips_seconds;
    std::printf("\n%zu JPEGs of %dx%d, best of %d\n", pictures.size(), small_width, small_height, batch_rounds);
    std::printf("  tonemill-fit, one process each:  %6.1f pictures/s (for information)\n", n / fit_seconds);
    std::printf("  vipsthumbnail, all in one call:  %6.1f pictures/s (for information)\n", n / vips_seconds);
    std::printf("  tonemill-fit's time one process each over vipsthumbnail's one call: %.2f (target: at most %.2f)%s\n",
                ratio, max_small_ratio_to_one_call, v.note(ratio <= max_small_ratio_to_one_call));
    const speed_picture decoded_row{"", {}, run_kind::peers, expected_levels::decoded, 0, 0, 0};
    for (std::size_t i = 0; i < pictures.size(); i += batch_check_every) {
        const fs::path picture = pictures[i];
        const std::string lead = "  " + picture.filename().string() + ": ";
        print_check(p, decoded_row, picture, dir / (picture.stem().string() + "-fit.bmp"), v, lead.c_str());
    }
}

// A crowded folder: --out-dir writing crowd_count small JPEGs (links to one
// 600x400 picture, under names of their own) into one folder, against
// crowd_sample of them; the time a picture must not grow with the folder.
void crowd(const fs::path& dir, const programs& p, const fs::path& folder, verdict& v)
{
    const fs::path small = folder / "crowd-600x400.jpg";
    if (!fs::exists(small)) {
        run_process(folder, {p.vips, "thumbnail", "batch-master.png", small.string() + "[Q=85]", "600", "--height",
                             "400", "--crop", "centre"});
    }
    const fs::path names = dir / "crowd";
    fs::create_directories(names);
    std::vector<std::string> all = {p.fit, "--out-dir", (dir / "crowd-out").string()};
    for (int i = 0; i < crowd_count; ++i) {
        const fs::path name = names / ("p" + std::to_string(i) + ".jpg");
        fs::create_hard_link(small, name);
        all.push_back(name.string());
    }
    std::vector<std::string> sample(all.begin(), all.begin() + 3 + crowd_sample);
    sample[2] = (dir / "sample-out").string();
    double per_sample = 1e300;
    double per_crowd = 1e300;
    for (int round = 0; round < batch_rounds; ++round) {
        fs::remove_all(dir / "sample-out");
        per_sample = std::min(per_sample, run_process(dir, sample).seconds / crowd_sample);
        if (round < 2) {
            fs::remove_all(dir / "crowd-out");
            per_crowd = std::min(per_crowd, run_process(dir, all).seconds / crowd_count);
        }
    }
    const double ratio = per_crowd / per_sample;
    std::printf("\n--out-dir with %d 600x400 JPEGs into one folder, against %d of them\n", crowd_count, crowd_sample);
    std::printf("  a picture among %d: %.2f ms; among %d: %.2f ms (for information)\n", crowd_count, per_crowd * 1e3,
                crowd_sample, per_sample * 1e3);
    std::printf("  the time a picture among %d over among %d: %.2f (target: at most %.2f)%s\n", crowd_count,
                crowd_sample, ratio, max_crowd_ratio, v.note(ratio <= max_crowd_ratio));
    fs::remove_all(names);
    fs::remove_all(dir / "crowd-out");
    fs::remove_all(dir / "sample-out");
}

// A write into a folder of crowded_files files against one into an empty
// folder, whole processes in pairs.
void crowded_folder(const fs::path& dir, const programs& p, verdict& v)
{
    const fs::path picture = dir / "crowded-128x64.bmp";
    run_process(dir, {p.make_bmp, "dot", "128", "64", picture.string()});
    const fs::path folders[2] = {dir / "write-empty", dir / "write-crowded"};
    for (const fs::path& folder : folders) {
        fs::create_directory(folder);
    }
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < crowded_files; ++i) {
        const std::string name = (folders[1] / ("f" + std::to_string(i))).string();
        const int made = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (made < 0 || close(made) != 0) {
            std::perror(name.c_str());
            std::exit(1);
        }
    }
    const double making = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::vector<double> seconds[2];
    std::vector<double> ratios;
    for (int pair = -warm_up_rounds; pair < crowded_pairs; ++pair) {
        double took[2] = {0, 0};
        for (int k = 0; k < 2; ++k) {
            const int which = (pair + warm_up_rounds + k) % 2;
            took[which] = run_process(folders[which], {p.fit, picture.string(), "out.bmp"}).seconds;
        }
        if (pair >= 0) {
            seconds[0].push_back(took[0]);
            seconds[1].push_back(took[1]);
            ratios.push_back(took[1] / took[0]);
        }
    }
    std::size_t left = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(folders[1])) {
        const std::string name = entry.path().filename().string();
        left += name == "out.bmp" || name.rfind("f", 0) == 0 ? 0 : 1;
    }
    const double ratio = median(ratios);
    std::printf("\nA write into a folder of %d files (made in %.1f s), tonemill-fit PICTURE out.bmp from a 128x64 "
                "BMP, %d pairs\n",
                crowded_files, making, crowded_pairs);
    std::printf("  into an empty folder:   %.4f s (median, for information)\n", median(seconds[0]));
    std::printf("  into the crowded one:   %.4f s (median, for information)\n", median(seconds[1]));
    std::printf("  crowded over empty, median of the pairs' ratios: %.3f (target: at most %.2f)%s\n", ratio,
                max_crowded_ratio, v.note(ratio <= max_crowded_ratio));
    std::printf("  files the writes left beside out.bmp: %zu (target: none)%s\n", left, v.note(left == 0));
    fs::remove_all(folders[1]);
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
    std::printf("\nThe conversion core alone, best of 5 (for information)\n");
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

}  // namespace

int main(int argc, char* argv[])
{
    int rounds = 15;
    // --only NAME (repeated): those rows alone, a picture's name from the
    // table or batch, small, crowd, crowded, thin or core.
    std::set<std::string> only;
    programs p;
    std::string pictures_dir;
    const std::map<std::string, std::string*> named = {
        {"--pictures", &pictures_dir}, {"--photo", &p.photo},     {"--texture", &p.texture},
        {"--make-bmp", &p.make_bmp},   {"--fit", &p.fit},         {"--vipsthumbnail", &p.vipsthumbnail},
        {"--vips", &p.vips},           {"--convert", &p.convert},
    };
    bool usable = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--runs" && i + 1 < argc) {
            rounds = std::atoi(argv[++i]);
        } else if (arg == "--only" && i + 1 < argc) {
            only.insert(argv[++i]);
        } else if (named.count(arg) != 0 && i + 1 < argc) {
            *named.at(arg) = fs::absolute(argv[++i]).string();
        } else {
            usable = false;
        }
    }
    for (const auto& option : named) {
        usable = usable && !option.second->empty();
    }
    if (!usable || rounds < 1) {
        std::fprintf(stderr, "usage: fit_speed [--runs N] [--only ROW]... --pictures DIR --photo JPEG --texture PICTURE "
                             "--make-bmp MAKE_SPEED_BMP --fit TONEMILL_FIT --vipsthumbnail VIPSTHUMBNAIL --vips VIPS "
                             "--convert CONVERT\n");
        return 2;
    }
    auto runs = [&](const std::string& name) { return only.empty() || only.count(name) != 0; };
    const fs::path folder = pictures_dir;
    fs::create_directories(folder);
    std::vector<fs::path> files;
    for (const speed_picture& row : speed_pictures) {
        const bool liked = std::any_of(speed_pictures.begin(), speed_pictures.end(), [&](const speed_picture& r) {
            return r.like != nullptr && r.like == std::string(row.name) && runs(r.name);
        });
        files.push_back(runs(row.name) || liked ? picture_file(row, p, folder) : fs::path());
    }
    const fs::path batch_pictures = runs("batch") ? batch_folder(p, folder) : fs::path();
    const fs::path small_pictures = runs("small") ? small_folder(p, folder) : fs::path();

    verdict v;
    const fs::path dir = make_temp_dir();
    std::printf("%d rounds of each, interleaved; times are medians\n", rounds);
    std::vector<const speed_picture*> thin_rows;
    std::vector<fs::path> thin_files;
    for (std::size_t i = 0; i < speed_pictures.size(); ++i) {
        const speed_picture& row = speed_pictures[i];
        if (!runs(row.name)) {
            continue;
        }
        if (row.run == run_kind::peers) {
            fs::path like;
            for (std::size_t k = 0; row.like != nullptr && k < speed_pictures.size(); ++k) {
                if (std::string(speed_pictures[k].name) == row.like) {
                    like = files[k];
                }
            }
            peers(dir, p, row, files[i], like, rounds, v);
            if (std::string(row.name) == turned_picture) {
                turned(dir, p, row, files[i], rounds, v);
            }
        } else if (row.run == run_kind::alone) {
            alone(dir, p, row, files[i], v);
        } else {
            // The square one first.
            const auto at = row.run == run_kind::thin_square ? thin_rows.begin() : thin_rows.end();
            thin_files.insert(thin_files.begin() + (at - thin_rows.begin()), files[i]);
            thin_rows.insert(at, &row);
        }
    }
    if (runs("crowded")) {
        crowded_folder(dir, p, v);
    }
    if (runs("batch")) {
        batch(dir, p, batch_pictures, v);
    }
    if (runs("small")) {
        small_runs(dir, p, small_pictures, v);
    }
    if (runs("crowd")) {
        crowd(dir, p, folder, v);
    }
    if (!thin_rows.empty() && runs("thin")) {
        thin(dir, p, thin_rows, thin_files, rounds, v);
    }
    if (runs("core")) {
        core_alone();
    }
    fs::remove_all(dir);
    if (v.missed > 0) {
        std::printf("\n%d target%s missed\n", v.missed, v.missed == 1 ? "" : "s");
        return 1;
    }
    std::printf("\nEvery target met\n");
    return 0;
}
