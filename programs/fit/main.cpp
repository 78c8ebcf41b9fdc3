// tonemill-fit: any picture to the 128x64 BMP that tonemill reads, or straight
// to the calculator file "Velmora.85s".
#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "calc_file.h"
#include "cli.h"
#include "fit_command_line.h"
#include "fit_core.h"
#include "fit_pipeline.h"
#include "level_bmp.h"
#include "methods.h"
#include "options.h"
#include "own_console.h"
#include "picture_decoder.h"
#include "png_file.h"
#include "process_start.h"
#include "sheet.h"
#include "srgb.h"

#ifdef TONEMILL_SHEET_ZLIB
#include <zlib.h>
#endif

namespace {

constexpr char usage_line[] = "Usage: tonemill-fit [OPTIONS] PICTURE [OUT]\n";
constexpr char batch_usage_line[] = "       tonemill-fit [OPTIONS] --out-dir DIR PICTURE...\n";
// Where the descriptions of --help start.
constexpr std::size_t help_column = 22;

// A wrong command line: one line saying what is wrong, then the usage line.
[[noreturn]] void bad_usage(const std::string& what)
{
    ::bad_usage(what, usage_line);
}

void print_help(const option_list& options)
{
    std::printf("%s%s", usage_line, batch_usage_line);
    std::printf(
        "Converts PICTURE (%s, any size) to OUT, a\n"
        "128x64 16-gray BMP for tonemill; OUT defaults to PICTURE's name without its\n"
        "extension and with %s added, in the current folder. OUT's name ends\n"
        "in %s for the BMP or in %s for the calculator file, and a file already\n"
        "there is replaced only when it is one of that kind that tonemill-fit writes.\n"
        "With --out-dir, each PICTURE is written into DIR as NAME%s (NAME%s\n"
        "with --calc), converted the same way, on every core of the machine.\n",
        read_format_names("or").c_str(), bmp_suffix, bmp_extension, calc_extension, bmp_suffix, calc_extension);
    print_options_help(options, help_column);
    print_help_end(help_column, "OUT (with --out-dir, every picture) is written");
}

void print_fit_version()
{
    std::string reason;
    const std::string vips = libvips_version(reason);
    print_version("tonemill-fit", vips.empty() ? "libvips: " + one_line(reason) + "\n" : "libvips " + vips + "\n");
}

// PICTURE's file name without its extension, with "-fit.bmp" added: in the
// current folder, and never PICTURE's own name, which lacks the suffix's tail.
// Names are UTF-8.
std::string default_bmp_name(const std::string& picture_name)
{
    std::filesystem::path name = std::filesystem::u8path(picture_name).filename().stem();
    name += bmp_suffix;
    return name.u8string();
}

// A file name in the picture's folder instead of the current one.
std::string beside_picture(const std::string& picture_name, const std::string& name)
{
    return (std::filesystem::u8path(picture_name).parent_path() / std::filesystem::u8path(name)).u8string();
}

// The sheet's rows as a zlib stream, by the system's zlib where it is built
// with it; empty (stored blocks) otherwise.
std::vector<unsigned char> compress_sheet(const unsigned char* bytes, std::size_t size)
{
#ifdef TONEMILL_SHEET_ZLIB
    uLongf length = compressBound(static_cast<uLong>(size));
    std::vector<unsigned char> stream(length);
    if (compress2(stream.data(), &length, bytes, static_cast<uLong>(size), Z_BEST_COMPRESSION) != Z_OK) {
        return {};
    }
    stream.resize(length);
    return stream;
#else
    (void)bytes;
    (void)size;
    return {};
#endif
}

// The sheet: the picture decoded once, framed and toned as options say,
// then dithered by every dither of the registry in its order.
void write_sheet(const std::string& picture_name, const std::string& sheet_name, const std::string& crop_text,
                 fit_options options)
{
    decode_result read;
    std::string crop_problem;
    std::unique_ptr<picture_thumbnail> thumbnail;
    std::unique_ptr<picture_fitter> fitter = fit_picture_file_kept(
        picture_name, options, max_picture_pixels, read, crop_problem, &thumbnail, sheet_screen_width, sheet_screen_height);
    if (!crop_problem.empty()) {
        fail("--crop " + crop_text + " " + crop_problem);
    }
    if (!fitter) {
        fail("Unable to read picture " + picture_name + ": " + read.message);
    }
    std::vector<sheet_screen> screens;
    for (const dither_entry& row : dither_registry) {
        options.dither = row.method;
        screens.push_back({row.name, {}});
        fitter->finish(screens.back().levels, options);
        // auto's panel says what it saw, as its success line does.
        const std::string advice = fitter->advice(screens.back().levels, options, command_line_advice);
        if (row.method == dither_method::automatic && advice.rfind(row.name + std::string(":"), 0) == 0) {
            screens.back().label = advice.substr(0, advice.find(';'));
        }
    }
    std::array<unsigned char, level_map_size> source{};
    for (std::size_t at = 0; at < level_map_size; ++at) {
        source[at] = srgb_code_of_light(fitter->target_light()[at]);
    }
    const gray_image thumbnail_grays = thumbnail->grays();
    const gray_image sheet = make_sheet(source, screens, options.display, &thumbnail_grays);
    const std::vector<unsigned char> file = make_gray_png(sheet.grays.data(), sheet.width, sheet.height, compress_sheet);
    write_whole_file(sheet_name, file.data(), file.size());
}

// The file written for level_map: the BMP for tonemill, or the calculator file.
std::vector<unsigned char> file_of(const level_screen& level_map, bool calc)
{
    if (calc) {
        const calc_file_image calc_file = make_calc_file(level_map);
        return std::vector<unsigned char>(calc_file.begin(), calc_file.end());
    }
    std::vector<unsigned char> file(level_bmp::file_size);
    make_level_bmp(level_map, file.data());
    return file;
}

// A file already at OUT that may be replaced: a calculator file where one is
// written, and where the BMP is, a BMP that tonemill-fit wrote (every one
// begins with the same headers and colour table).
bool same_kind(bool calc, const unsigned char* start, std::size_t size)
{
    if (calc) {
        return is_calc_file_start(start, size);
    }
    const std::vector<unsigned char> written = file_of(level_screen{}, false);
    return size >= level_bmp::pixels_offset && std::equal(start, start + level_bmp::pixels_offset, written.begin());
}

// What a file that may not be replaced holds, in a few words.
std::string held_kind(const unsigned char* start, std::size_t size)
{
    if (is_calc_file_start(start, size)) {
        return "a TI-85 calculator file (choose another OUT)";
    }
    if (same_kind(false, start, size)) {
        return "a BMP for tonemill, not a calculator file (choose another OUT)";
    }
    for (const picture_format& format : picture_formats) {
        if (format.sniff(start, size)) {
            return std::string("a ") + format.name + " picture that tonemill-fit did not write (choose another OUT)";
        }
    }
    return "something other than what tonemill-fit writes (choose another OUT)";
}

// OUT's name says which file it holds: "" when it may hold the one written
// (calc, which an OUT ending in .85s sets), else why not.
std::string name_refusal(const std::string& out_name, bool& calc)
{
    if (out_name == standard_stream) {
        return "";
    }
    if (ends_with_ignoring_case(out_name, calc_extension)) {
        calc = true;
        return "";
    }
    if (calc) {
        return ends_with_ignoring_case(out_name, bmp_extension)
                   ? "Not writing the calculator file under a BMP's name: " + out_name
                   : "Not writing the calculator file as " + out_name + ": its name must end in " + calc_extension;
    }
    if (ends_with_ignoring_case(out_name, bmp_extension)) {
        return "";
    }
    return "Not writing " + out_name + ": OUT's name ends in " + bmp_extension + " for the BMP or " + calc_extension +
           " for the calculator file (to convert several pictures, use --out-dir DIR)";
}

// One picture to one file, with the options every picture of the run shares.
struct fit_job {
    std::string picture;
    std::string out;
};

struct job_outcome {
    bool written = false;
    std::string line;  // the success line, or the failure's
};

// Converts job.picture and writes job.out ("-": standard output). Nothing
// is written when anything fails, or when job.out holds a file of another
// kind.
job_outcome run_job(const fit_job& job, const fit_choices& run)
{
    job_outcome outcome;
    if (job.out != standard_stream) {
        if (job.picture != standard_stream && same_file(job.picture, job.out)) {
            outcome.line = "Not writing over the picture itself: " + job.out;
            return outcome;
        }
        outcome.line = replace_refusal(
            job.out, [&run](const unsigned char* start, std::size_t size) { return same_kind(run.calc, start, size); },
            held_kind);
        if (!outcome.line.empty()) {
            return outcome;
        }
    }
    // Decoded and converted together, row by row; a crop outside the picture
    // is refused once its size is known, before its pixels where it can be.
    level_screen level_map{};
    std::string advice;
    std::string crop_problem;
    std::vector<unsigned char> file;
    try {
        const decode_result read =
            fit_picture_file(job.picture, run.options, max_picture_pixels, level_map, crop_problem, &advice);
        if (!crop_problem.empty()) {
            outcome.line = "--crop " + run.crop_text + " " + crop_problem;
            return outcome;
        }
        if (!read.ok()) {
            outcome.line = "Unable to read picture " + job.picture + ": " + read.message;
            return outcome;
        }
        file = file_of(level_map, run.calc);
    } catch (const std::bad_alloc&) {
        outcome.line = "Unable to convert picture " + job.picture + ": out of memory";
        return outcome;
    }
    if (job.out == standard_stream) {
        write_standard_output(file.data(), file.size());
    } else {
        outcome.line = write_file_or_reason(job.out, file.data(), file.size());
        if (!outcome.line.empty()) {
            return outcome;
        }
    }
    outcome.written = true;
    outcome.line = written_ok_line(job.out, advice);
    return outcome;
}

// The name a picture gets in --out-dir's folder: its name without its
// extension, with -fit.bmp or .85s added.
std::string out_dir_name(const std::string& folder, const std::string& picture_name, bool calc)
{
    std::filesystem::path name = std::filesystem::u8path(picture_name).filename().stem();
    name += calc ? calc_extension : bmp_suffix;
    return (std::filesystem::u8path(folder) / name).u8string();
}

// A name compared as a folder that ignores case would (Windows, a FAT
// memory stick): two pictures that would get one name are refused.
std::string folded(const std::string& name)
{
    std::string lower = name;
    for (char& ch : lower) {
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
    return lower;
}

// The jobs of --out-dir DIR PICTURE...: refused whole, before anything is
// written, when two pictures would be written under one name.
std::vector<fit_job> batch_jobs(const std::vector<std::string>& pictures, const std::string& folder, bool calc)
{
    std::vector<fit_job> jobs;
    std::map<std::string, std::size_t> taken;
    for (const std::string& picture : pictures) {
        if (picture == standard_stream) {
            bad_usage("--out-dir takes pictures by their names, not - (standard input)");
        }
        jobs.push_back({picture, out_dir_name(folder, picture, calc)});
        const auto [at, fresh] = taken.emplace(folded(jobs.back().out), jobs.size() - 1);
        if (!fresh) {
            fail("Nothing was written: " + jobs[at->second].picture + " and " + picture + " would both be written as " +
                 jobs.back().out);
        }
    }
    return jobs;
}

// While a batch runs, "K of N pictures done" on standard error, when that
// is a terminal; cleared before each line the run prints.
class progress_line {
public:
    explicit progress_line(std::size_t total) : total_(total), shown_(total > 1 && standard_error_is_terminal()) {}
    void show(std::size_t done)
    {
        if (shown_ && done < total_) {
            const std::string text = std::to_string(done) + " of " + std::to_string(total_) + " pictures done";
            width_ = text.size();
            std::fprintf(stderr, "\r%s", text.c_str());
            std::fflush(stderr);
        }
    }
    void clear()
    {
        if (width_ > 0) {
            std::fprintf(stderr, "\r%s\r", std::string(width_, ' ').c_str());
            std::fflush(stderr);
            width_ = 0;
        }
    }

private:
    std::size_t total_;
    bool shown_;
    std::size_t width_ = 0;
};

// --out-dir: every picture converted on a pool of threads, one picture at a
// time each, so what is held grows with the threads and not with the
// pictures. Lines come in the pictures' order, failures on standard error;
// status 1 when any picture failed.
int run_batch(const std::vector<std::string>& pictures, const std::string& folder, const fit_choices& run)
{
    std::error_code made;
    const std::filesystem::path folder_path = std::filesystem::u8path(folder);
    if (!std::filesystem::is_directory(folder_path, made)) {
        if (!std::filesystem::create_directory(folder_path, made) && made) {
            fail("Unable to make folder " + folder + ": " + made.message());
        }
    }
    const std::vector<fit_job> jobs = batch_jobs(pictures, folder, run.calc);

    std::vector<job_outcome> outcomes(jobs.size());
    std::vector<bool> done(jobs.size(), false);
    std::mutex lock;
    std::condition_variable finished;
    std::atomic<std::size_t> next{0};
    const std::size_t thread_count =
        std::max<std::size_t>(1, std::min<std::size_t>(std::thread::hardware_concurrency(), jobs.size()));
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < thread_count; ++t) {
        threads.emplace_back([&] {
            for (std::size_t at = next++; at < jobs.size(); at = next++) {
                job_outcome outcome = run_job(jobs[at], run);
                const std::lock_guard<std::mutex> hold(lock);
                outcomes[at] = std::move(outcome);
                done[at] = true;
                finished.notify_one();
            }
        });
    }

    progress_line progress(jobs.size());
    bool all_written = true;
    for (std::size_t at = 0; at < jobs.size(); ++at) {
        std::unique_lock<std::mutex> hold(lock);
        finished.wait(hold, [&] { return done[at]; });
        const job_outcome outcome = outcomes[at];
        hold.unlock();
        progress.clear();
        std::fprintf(outcome.written ? stdout : stderr, "%s\n", one_line(outcome.line).c_str());
        std::fflush(outcome.written ? stdout : stderr);
        all_written = all_written && outcome.written;
        progress.show(at + 1);
    }
    progress.clear();
    for (std::thread& thread : threads) {
        thread.join();
    }
    const int status = output_status();
    return all_written ? status : 1;
}

}  // namespace

int main(int argc, char* argv[])
{
    prepare_process();
    // Dropped on tonemill-fit.exe in Explorer: OUT goes beside the picture,
    // and the window stays open until a key is pressed.
    const bool dropped = prepare_console();

    fit_choices run;
    const option_list declared = declare_fit_options(run);
    std::string& sheet_name = run.sheet_name;
    const std::string& out_dir = run.out_dir;
    const std::vector<std::string> names =
        parse_command_line(argc, argv, declared, usage_line, [&declared] { print_help(declared); }, print_fit_version);
    if (names.empty()) {
        bad_usage("No picture given");
    }
    const std::string picture_name = names[0];
    if (!sheet_name.empty()) {
        if (names.size() > 1 || run.calc || !out_dir.empty()) {
            bad_usage("--sheet writes the sheet alone, not " +
                      (run.calc ? std::string("--calc") : !out_dir.empty() ? std::string("--out-dir") : names[1]));
        }
        if (dropped) {
            sheet_name = beside_picture(picture_name, sheet_name);
        }
        refuse_same_file(picture_name, sheet_name, "Not writing over the picture itself: ");
        write_sheet(picture_name, sheet_name, run.crop_text, run.options);
        return written_ok(sheet_name);
    }
    if (!out_dir.empty()) {
        return run_batch(names, out_dir, run);
    }
    if (names.size() > 2) {
        bad_usage("Too many names: " + names[2] + " (to convert several pictures, use --out-dir DIR)");
    }
    if (dropped && names.size() > 1) {
        // The second would be taken as OUT and written over.
        fail("Drop one picture at a time on tonemill-fit: nothing was written");
    }

    // OUT's name says which file it holds, before anything is decoded.
    std::string out_name;
    if (names.size() == 2) {
        out_name = names[1];
    } else if (run.calc) {
        out_name = ti85::calc_file_name;
    } else if (picture_name == standard_stream) {
        bad_usage("A picture from standard input needs OUT (a name ending in .bmp, or - for standard output)");
    } else {
        out_name = default_bmp_name(picture_name);
    }
    if (dropped) {
        out_name = beside_picture(picture_name, out_name);
    }
    // OUT never takes the place of the picture it is made from.
    refuse_same_file(picture_name, out_name, "Not writing over the picture itself: ");
    const std::string refused = name_refusal(out_name, run.calc);
    if (!refused.empty()) {
        fail(refused);
    }
    const job_outcome outcome = run_job({picture_name, out_name}, run);
    if (!outcome.written) {
        fail(outcome.line);
    }
    std::fprintf(message_stream(), "%s\n", outcome.line.c_str());
    return output_status();
}
