// Runs the built tonemill-fit in a temporary folder on pictures whose levels
// are known from how they were drawn (fixtures/fit/make_fit_fixtures.sh), and
// reads what it wrote with the real tonemill: the BMP must be taken with no
// question and give exactly those levels.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "methods.h"
#include "picture_decoder.h"
#include "test_support.h"

namespace {

const std::string usage_line = "Usage: tonemill-fit [OPTIONS] PICTURE [OUT]\n";

fs::path fit_fixture(const std::string& name)
{
    return fixture("fit") / name;
}

run_result run_fit(const fs::path& dir, const std::vector<std::string>& args)
{
    return run_program(HOST_DRIVE FIT_BINARY, dir, args);
}

// Files tonemill-fit may replace, as an earlier run left them: its BMP of
// bands-even.png, and a calculator file (its header and any planes).
bytes earlier_fit_bmp()
{
    static const bytes earlier = [] {
        temp_dir dir;
        fs::copy_file(fit_fixture("bands-even.png"), dir.path / "pic.png");
        run_fit(dir.path, {"pic.png", "earlier.bmp"});
        return read_file(dir.path / "earlier.bmp");
    }();
    return earlier;
}

bytes earlier_calc_file()
{
    bytes file = expected_calc_header();
    file.resize(3149, 0x55);
    return file;
}

// The folder's entries, to show that a failed run left nothing behind.
std::set<std::string> entries(const fs::path& dir)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// The levels the real tonemill reads from the BMP, run in a folder of its own;
// it must ask nothing and accept the file.
std::vector<int> tonemill_levels(const fs::path& bmp)
{
    temp_dir dir;
    fs::copy_file(bmp, dir.path / "fit.bmp");
    run_result run = run_tonemill(dir.path, {"fit.bmp"});
    EXPECT_EQ(run.out, banner + success);
    EXPECT_EQ(run.status, 0);
    if (run.status != 0) {
        return {};
    }
    return decode_levels(read_file(dir.path / "Velmora.85s"));
}

// Converts a fixture with the given options to out.bmp and reads the levels.
std::vector<int> fit_levels(const std::string& picture, const std::vector<std::string>& options = {})
{
    temp_dir dir;
    fs::copy_file(fit_fixture(picture), dir.path / picture);
    std::vector<std::string> args = options;
    args.push_back(picture);
    args.push_back("out.bmp");
    run_result run = run_fit(dir.path, args);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    if (run.status != 0) {
        return {};
    }
    EXPECT_EQ(fs::file_size(dir.path / "out.bmp"), 4214u);
    std::vector<int> levels = tonemill_levels(dir.path / "out.bmp");
    // One level everywhere is said on the success line (these pictures are
    // opaque); under the default dither, so may what it saw be (which
    // FitCore's tests check on pictures made for it).
    const bool one_level = !levels.empty() && std::count(levels.begin(), levels.end(), levels[0]) == 8192;
    const bool default_dither = std::find(options.begin(), options.end(), "--dither") == options.end();
    if (one_level) {
        EXPECT_EQ(run.out, "out.bmp written ok (every pixel is level " + std::to_string(levels[0]) + ").\n");
    } else if (default_dither && run.out.rfind("out.bmp written ok (auto: ", 0) == 0 &&
               run.out.size() > 3 && run.out.compare(run.out.size() - 3, 3, ").\n") == 0) {
        SUCCEED();
    } else {
        EXPECT_EQ(run.out, "out.bmp written ok.\n");
    }
    return levels;
}

// Compares levels with expected(row, column), which is -1 where any level will do.
void expect_levels(const std::vector<int>& levels, const std::function<int(int, int)>& expected)
{
    ASSERT_EQ(levels.size(), 8192u);
    int wrong = 0;
    for (int r = 0; r < 64; ++r) {
        for (int c = 0; c < 128; ++c) {
            int want = expected(r, c);
            if (want >= 0 && levels[r * 128 + c] != want && ++wrong <= 5) {
                ADD_FAILURE() << "row " << r << ", column " << c << ": level " << levels[r * 128 + c] << ", expected "
                              << want;
            }
        }
    }
    EXPECT_EQ(wrong, 0);
}

int band_level(int, int c)
{
    return c / 16;
}

TEST(Fit, BandsOfTheModelGraysComeOutExact)
{
    // Eight bands 16 columns wide, level 0 on the left, in each kind of file.
    const struct {
        const char* picture;
        std::vector<std::string> options;
    } rows[] = {
        {"bands-even.png", {}},
        {"bands-even-16bit.png", {}},
        {"bands-even-gamma-icc.png", {}},  // 16-bit gray, gamma 1.8 by its ICC profile
        {"bands-even-palette.png", {}},
        {"bands-even-gray.jpg", {}},
        {"bands-even.tif", {}},
        {"bands-even-24bit.bmp", {}},
        {"bands-even-palette.bmp", {}},
        {"bands-linear.png", {"--display", "linear"}},
        // Each gray at its own light: a measured model's range not fitted.
        {"bands-custom.png", {"--display=250,200,170,120,100,60,30,10", "--plain-tones"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.picture);
        expect_levels(fit_levels(row.picture, row.options), band_level);
    }
}

TEST(Fit, EveryDitherAndFramingKeepsTheBands)
{
    // The picture is 2:1, so every framing puts it on the screen as it is.
    for (const dither_entry& dither : dither_registry) {
        SCOPED_TRACE(dither.name);
        expect_levels(fit_levels("bands-even.png", {"--dither", dither.name}), band_level);
    }
    for (const framing_entry& frame : framing_registry) {
        SCOPED_TRACE(frame.name);
        expect_levels(fit_levels("bands-even.png", {std::string("--framing=") + frame.name}), band_level);
    }
}

// --help names every dither and framing of the core, in the registry's order,
// and its lines fit 80 columns.
TEST(Fit, HelpListsTheRegistryInItsOrder)
{
    temp_dir dir;
    const run_result run = run_fit(dir.path, {"--help"});
    ASSERT_EQ(run.status, 0);
    auto expect_in_order = [&](const std::string& option, const std::vector<std::string>& names) {
        SCOPED_TRACE(option);
        std::size_t at = run.out.find("  " + option + " ");
        ASSERT_NE(at, std::string::npos);
        for (const std::string& name : names) {
            const std::size_t found = run.out.find(" " + name, at);
            ASSERT_NE(found, std::string::npos) << name;
            at = found + name.size();
        }
        // All of them before the next option's line.
        EXPECT_LT(at, run.out.find("\n  --", run.out.find("  " + option + " ") + 1));
    };
    std::vector<std::string> dithers;
    for (const dither_entry& row : dither_registry) {
        dithers.push_back(row.name);
    }
    std::vector<std::string> framings;
    for (const framing_entry& row : framing_registry) {
        framings.push_back(row.name);
    }
    expect_in_order("--dither", dithers);
    expect_in_order("--framing", framings);
    std::size_t start = 0;
    while (start < run.out.size()) {
        const std::size_t end = run.out.find('\n', start);
        EXPECT_LE(end - start, 80u) << run.out.substr(start, end - start);
        start = end + 1;
    }
}

// "a, b and c" (or with "or"): the phrases in the table's order, of the rows
// that have one.
std::string listed(const char* picture_format::*field, const std::string& joint, bool read = true)
{
    std::vector<std::string> phrases;
    for (const picture_format& format : picture_formats) {
        if ((format.decode != nullptr) == read && format.*field != nullptr) {
            phrases.push_back(format.*field);
        }
    }
    std::string text;
    for (std::size_t i = 0; i < phrases.size(); ++i) {
        text += (i == 0 ? "" : i + 1 == phrases.size() ? joint : ", ") + phrases[i];
    }
    return text;
}

// --help and the manual name the formats of the decoder's table, and the
// manual says which of them are held whole in memory as the table does.
TEST(Fit, HelpAndManualNameTheTableOfFormats)
{
    temp_dir dir;
    const run_result run = run_fit(dir.path, {"--help"});
    EXPECT_NE(run.out.find("Converts PICTURE (" + listed(&picture_format::name, " or ") + ", any size)"),
              std::string::npos)
        << run.out;

    // The manual's text with its lines joined (the sentences checked use no requests).
    std::string manual;
    {
        const bytes page = read_file(fs::path(HOST_DRIVE SOURCE_DIR) / "tonemill-fit.1");
        std::string line;
        for (unsigned char c : page) {
            if (c == '\n') {
                manual += (line.empty() || line[0] == '.' ? "" : " ") + line;
                line.clear();
            } else {
                line += static_cast<char>(c);
            }
        }
    }
    const std::string sentences[] = {
        "reads a picture of any size (" + listed(&picture_format::name, " or ") + ";",
        "Only " + listed(&picture_format::name, " and ") + " are read,",
        "A picture in " + listed(&picture_format::name, " or ", false) + " is recognised and refused",
        "Never held whole: " + listed(&picture_format::streamed, " and ") + ".",
        "Held whole in memory: " + listed(&picture_format::held_whole, " and ") + ".",
    };
    for (const std::string& sentence : sentences) {
        EXPECT_NE(manual.find(sentence), std::string::npos) << sentence;
    }
}

TEST(Fit, CalcFileIsWhatTonemillWritesFromTheBmp)
{
    // The ramp is dithered, so every plane byte counts.
    for (const char* dither : {"dbs", "floyd-steinberg", "ordered"}) {
        SCOPED_TRACE(dither);
        temp_dir dir;
        fs::copy_file(fit_fixture("ramp.png"), dir.path / "ramp.png");
        run_result bmp_run = run_fit(dir.path, {"--dither", dither, "ramp.png"});
        ASSERT_EQ(bmp_run.out, "ramp-fit.bmp written ok.\n");
        run_result calc_run = run_fit(dir.path, {"ramp.png", "--calc", "--dither", dither});
        ASSERT_EQ(calc_run.out, "Velmora.85s written ok.\n");
        ASSERT_EQ(calc_run.status, 0);
        bytes direct = read_file(dir.path / "Velmora.85s");

        fs::remove(dir.path / "Velmora.85s");
        run_result tonemill = run_tonemill(dir.path, {"ramp-fit.bmp"});
        ASSERT_EQ(tonemill.out, banner + success);
        EXPECT_EQ(direct, read_file(dir.path / "Velmora.85s"));
        std::set<int> levels;
        for (int level : decode_levels(direct)) {
            levels.insert(level);
        }
        EXPECT_EQ(levels.size(), 8u) << "a ramp from white to black uses every level";
    }
}

TEST(Fit, ExifOrientationTurnsThePictureUpright)
{
    // Stored 64x128: the top half's left quarter black (7), its right quarter
    // gray 109 (4), the bottom half white (0).
    const struct {
        const char* picture;
        std::function<int(int, int)> expected;
    } rows[] = {
        // A quarter turn clockwise: the stored top comes to the right, its
        // left edge to the top.
        {"orient-6.jpg", [](int r, int c) { return c < 64 ? 0 : r < 32 ? 7 : 4; }},
        // Anticlockwise: the stored top comes to the left, its left edge to the bottom.
        {"orient-8.jpg", [](int r, int c) { return c >= 64 ? 0 : r < 32 ? 4 : 7; }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.picture);
        expect_levels(fit_levels(row.picture), row.expected);
    }
}

TEST(Fit, AlphaIsLaidOverTheBackgroundAndOneLevelEverywhereIsSaid)
{
    // alpha.png: left half transparent black, right half opaque black; over
    // white, half the screen is white, which the default dither takes as
    // line art.
    // white-on-clear.png: a white square, columns 32 to 95 and rows 16 to 47,
    // on transparent black.
    auto square = [](int r, int c) { return c >= 32 && c < 96 && r >= 16 && r < 48; };
    struct background_case {
        const char* picture;
        std::vector<std::string> options;
        std::function<int(int, int)> expected;
        std::string note;
    };
    const background_case cases[] = {
        {"alpha.png", {}, [](int, int c) { return c < 64 ? 0 : 7; }, " (auto: line art)"},
        {"alpha.png", {"--background", "#FFFFFF"}, [](int, int c) { return c < 64 ? 0 : 7; }, " (auto: line art)"},
        {"alpha.png", {"--dither", "dbs"}, [](int, int c) { return c < 64 ? 0 : 7; }, ""},
        {"alpha.png", {"--background=black"}, [](int, int) { return 7; },
         " (every pixel is level 7: the picture may be drawn in the background's colour; try --background white)"},
        {"white-on-clear.png", {}, [](int, int) { return 0; },
         " (every pixel is level 0: the picture may be white on transparent; try --background black)"},
        {"white-on-clear.png", {"--background", "black"}, [&](int r, int c) { return square(r, c) ? 0 : 7; }, ""},
        {"white-on-clear.png", {"--background", "#000000"}, [&](int r, int c) { return square(r, c) ? 0 : 7; }, ""},
    };
    for (const background_case& c : cases) {
        SCOPED_TRACE(std::string(c.picture) + (c.options.empty() ? "" : " " + c.options.back()));
        temp_dir dir;
        fs::copy_file(fit_fixture(c.picture), dir.path / c.picture);
        std::vector<std::string> args = c.options;
        args.push_back(c.picture);
        args.push_back("out.bmp");
        run_result run = run_fit(dir.path, args);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.out, "out.bmp written ok" + c.note + ".\n");
        ASSERT_EQ(run.status, 0);
        expect_levels(tonemill_levels(dir.path / "out.bmp"), c.expected);
    }
}

TEST(Fit, CmykJpegIsReadAsInk)
{
    // No ink is white; all four inks are near black, whatever the profile
    // makes of them (a file read as RGB, or inverted, would swap the halves).
    std::vector<int> levels = fit_levels("cmyk.jpg");
    expect_levels(levels, [](int, int c) { return c < 64 ? 0 : -1; });
    for (int r = 0; r < 64; ++r) {
        for (int c = 64; c < 128; ++c) {
            ASSERT_GE(levels.at(r * 128 + c), 6) << "row " << r << ", column " << c;
        }
    }
}

TEST(Fit, AnimatedPictureGivesItsFirstFrame)
{
    expect_levels(fit_levels("animated.gif"), [](int, int) { return 7; });
}

// A black rectangle on white, in screen pixels (fractions allowed): a pixel
// wholly inside, by a margin of one pixel for the resampling, is black (7);
// one as far outside is white (0); the rest may be either.
std::function<int(int, int)> black_rectangle(double left, double top, double right, double bottom)
{
    return [=](int r, int c) {
        const double margin = 1;
        if (c - margin >= left && c + 1 + margin <= right && r - margin >= top && r + 1 + margin <= bottom) {
            return 7;
        }
        if (c + 1 + margin <= left || c - margin >= right || r + 1 + margin <= top || r - margin >= bottom) {
            return 0;
        }
        return -1;
    };
}

TEST(Fit, FramingPutsThePictureWhereItBelongs)
{
    // wide.png: 160x120, black rows 0 to 29. tall.png: 60x120, black rows 50
    // to 69. tiny.png: one black pixel. White bars fill what the picture doesn't.
    const struct {
        const char* picture;
        const char* frame;
        std::function<int(int, int)> expected;
    } rows[] = {
        // Letterboxed 4:3 is 85.33x64, from column 21.33; its black band 16 rows high.
        {"wide.png", "letterbox", black_rectangle(64 - 128.0 / 3, 0, 64 + 128.0 / 3, 16)},
        // Filled, it is 128x96 with 16 rows cut off the top: 8 black rows left.
        {"wide.png", "fill", black_rectangle(0, 0, 128, 8)},
        {"wide.png", "stretch", black_rectangle(0, 0, 128, 16)},
        // Letterboxed 1:2 is 32x64 in columns 48 to 79, black rows 26.67 to 37.33.
        {"tall.png", "letterbox", black_rectangle(48, 50 * 64 / 120.0, 80, 70 * 64 / 120.0)},
        // Filled, 128x256 with 96 rows cut off the top: black rows 10.67 to 53.33.
        {"tall.png", "fill", black_rectangle(0, 50 * 128 / 60.0 - 96, 128, 70 * 128 / 60.0 - 96)},
        {"tall.png", "stretch", black_rectangle(0, 50 * 64 / 120.0, 128, 70 * 64 / 120.0)},
        {"tiny.png", "letterbox", black_rectangle(32, 0, 96, 64)},
        {"tiny.png", "fill", black_rectangle(0, 0, 128, 64)},
        {"tiny.png", "stretch", black_rectangle(0, 0, 128, 64)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.picture) + ", " + row.frame);
        expect_levels(fit_levels(row.picture, {"--framing", row.frame}), row.expected);
    }
}

TEST(Fit, DefaultNamesAndOptionForms)
{
    temp_dir dir;
    fs::create_directory(dir.path / "pics");
    fs::copy_file(fit_fixture("bands-even.png"), dir.path / "pics" / "bands.png");
    fs::copy_file(fit_fixture("bands-even.png"), dir.path / "-dash.png");

    // OUT defaults to the picture's name in the current folder, -fit.bmp for
    // its extension; with --calc to Velmora.85s. Options stand anywhere.
    run_result run = run_fit(dir.path, {"pics/bands.png", "--dither", "none"});
    EXPECT_EQ(run.out, "bands-fit.bmp written ok.\n");
    EXPECT_EQ(run.status, 0);
    run = run_fit(dir.path, {"--framing=fill", "pics/bands.png", "--calc"});
    EXPECT_EQ(run.out, "Velmora.85s written ok.\n");
    EXPECT_EQ(run.status, 0);
    // After "--" a name may start with "-".
    run = run_fit(dir.path, {"--brightness", "0", "--contrast=1", "--", "-dash.png", "dash.bmp"});
    EXPECT_EQ(run.out, "dash.bmp written ok.\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(entries(dir.path), (std::set<std::string>{"-dash.png", "Velmora.85s", "bands-fit.bmp", "dash.bmp", "pics"}));
    expect_levels(tonemill_levels(dir.path / "bands-fit.bmp"), band_level);
    expect_levels(tonemill_levels(dir.path / "dash.bmp"), band_level);
    expect_levels(decode_levels(read_file(dir.path / "Velmora.85s")), band_level);

}

TEST(Fit, NamesInAnyLanguage)
{
    // Not one of these letters is in a Western Windows code page, so on
    // Windows they reach the program only through its UTF-8 code page.
    temp_dir dir;
    const std::string picture = "фото-写真.png";
    fs::copy_file(fit_fixture("bands-even.png"), dir.path / fs::u8path(picture));
    run_result run = run_fit(dir.path, {picture});
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "фото-写真-fit.bmp written ok.\n");
    EXPECT_EQ(run.status, 0);
    expect_levels(tonemill_levels(dir.path / fs::u8path("фото-写真-fit.bmp")), band_level);

    run = run_fit(dir.path, {picture, "./фото-写真.png"});
    EXPECT_EQ(run.err, "Not writing over the picture itself: ./фото-写真.png\n");
    run = run_fit(dir.path, {"Ωμέγα.png"});
    EXPECT_EQ(run.err, "Unable to read picture Ωμέγα.png: no such file\n");
}

TEST(Fit, BadInputIsReportedAndNothingIsWritten)
{
    const bytes png = read_file(fit_fixture("bands-even.png"));
    const bytes jpeg = read_file(fit_fixture("bands-even-gray.jpg"));
    const bytes bmp = read_file(fit_fixture("bands-even-24bit.bmp"));
    const std::string read_failure = "Unable to read picture ";
    const struct {
        const char* name;
        std::function<void(const fs::path&)> make;
        std::string reason;  // the whole reason, or its start where libvips words the rest
        bool whole_reason;
    } rows[] = {
        {"text.png", [](const fs::path& p) { write_file(p, {'h', 'e', 'l', 'l', 'o', '\n'}); },
         "not a picture in a format read here (PNG, JPEG, WebP, GIF, TIFF, BMP)", true},
        {"pic.ppm", [](const fs::path& p) { write_file(p, {'P', '5', ' ', '1', ' ', '1', ' ', '2', '5', '5', '\n', 0}); },
         "not a picture in a format read here (PNG, JPEG, WebP, GIF, TIFF, BMP)", true},
        {"cut.png", [&](const fs::path& p) { write_file(p, bytes(png.begin(), png.begin() + png.size() / 2)); },
         "it is damaged or cut short: ", false},
        {"cut.jpg", [&](const fs::path& p) { write_file(p, bytes(jpeg.begin(), jpeg.begin() + jpeg.size() / 2)); },
         "it is damaged or cut short: ", false},
        {"cut.bmp", [&](const fs::path& p) { write_file(p, bytes(bmp.begin(), bmp.begin() + bmp.size() / 2)); },
         "truncated pixel array", true},
        {"empty.png", [](const fs::path& p) { write_file(p, {}); }, "the file is empty", true},
        {"folder.png", [](const fs::path& p) { fs::create_directory(p); }, "it is a folder", true},
        {"missing.png", [](const fs::path&) {}, "no such file", true},
        {"bomb.png", [](const fs::path& p) { fs::copy_file(fit_fixture("bomb.png"), p); },
         "the picture is 50000x50000 pixels, more than the limit of 100000000", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        temp_dir dir;
        row.make(dir.path / row.name);
        const bytes old = earlier_fit_bmp();
        write_file(dir.path / "out.bmp", old);
        std::set<std::string> before = entries(dir.path);

        run_result run = run_fit(dir.path, {row.name, "out.bmp"});
        std::string start = read_failure + row.name + ": " + row.reason;
        if (row.whole_reason) {
            EXPECT_EQ(run.err, start + "\n");
        } else {
            EXPECT_EQ(run.err.compare(0, start.size(), start), 0) << run.err;
            EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
        }
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(entries(dir.path), before);
        EXPECT_EQ(read_file(dir.path / "out.bmp"), old);
    }
}

TEST(Fit, FailedWriteIsReportedWithItsReason)
{
    // What is left after each way a write can end is replace_file_test's;
    // here, a refusal before writing, a failed write and the file size limit
    // (which must fail the write, not kill the program) each give their
    // reason in tonemill-fit's words, and the old files stay.
    const bytes old_bmp = earlier_fit_bmp();
    const bytes old_calc = earlier_calc_file();
    const std::string fit = HOST_DRIVE FIT_BINARY;
    const struct {
        const char* name;
        std::vector<std::string> command;  // run in the folder
        std::string err;
    } rows[] = {
        {"folder as OUT", {fit, "pic.png", "sub.bmp"}, "Unable to write file sub.bmp: Is a directory\n"},
        {"missing folder", {fit, "pic.png", "nowhere/out.bmp"},
         "Unable to write file nowhere/out.bmp: No such file or directory\n"},
#ifndef _WIN32
        // Windows has no device that fails writes like /dev/full, and no file-size limit.
        {"full disk", {fit, "pic.png", "full.bmp"}, "Unable to write file full.bmp: No space left on device\n"},
        // 2 blocks of 512 bytes: the 4214-byte BMP can't be written in full.
        {"file size limit", {"/bin/sh", "-c", "trap - XFSZ; ulimit -f 2 && exec \"$0\" pic.png out.bmp", FIT_BINARY},
         "Unable to write file out.bmp: File too large\n"},
        {"calculator file past the limit",
         {"/bin/sh", "-c", "trap - XFSZ; ulimit -f 2 && exec \"$0\" --calc pic.png", FIT_BINARY},
         "Unable to write file Velmora.85s: File too large\n"},
#endif
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        temp_dir dir;
        fs::copy_file(fit_fixture("bands-even.png"), dir.path / "pic.png");
        fs::create_directory(dir.path / "sub.bmp");
#ifndef _WIN32
        fs::create_symlink("/dev/full", dir.path / "full.bmp");
#endif
        write_file(dir.path / "out.bmp", old_bmp);
        write_file(dir.path / "Velmora.85s", old_calc);
        std::set<std::string> before = entries(dir.path);

        std::vector<std::string> args(row.command.begin() + 1, row.command.end());
        run_result run = run_program(row.command[0], dir.path, args);
        EXPECT_EQ(run.err, row.err);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(entries(dir.path), before);
        EXPECT_EQ(read_file(dir.path / "out.bmp"), old_bmp);
        EXPECT_EQ(read_file(dir.path / "Velmora.85s"), old_calc);
        EXPECT_TRUE(fs::is_empty(dir.path / "sub.bmp"));
    }
}

TEST(Fit, OutNameSaysWhichFileItHolds)
{
    // An OUT ending in .85s, in either case, is the calculator file with or
    // without --calc; one ending in .bmp the BMP; any other OUT is refused
    // before anything is decoded or written.
    const std::string bmp_or_calc =
        ": OUT's name ends in .bmp for the BMP or .85s for the calculator file (to convert several pictures, use "
        "--out-dir DIR)\n";
    const struct {
        std::vector<std::string> args;
        const char* out;
        bool calc;
        std::string refusal;  // "" when written
    } rows[] = {
        {{"pic.png", "out.85s"}, "out.85s", true, ""},
        {{"pic.png", "OUT.85S"}, "OUT.85S", true, ""},
        {{"--calc", "pic.png", "out.85s"}, "out.85s", true, ""},
        {{"pic.png", "out.bmp"}, "out.bmp", false, ""},
        {{"pic.png", "out.BMP"}, "out.BMP", false, ""},
        {{"pic.png", "out.85s.bmp"}, "out.85s.bmp", false, ""},
        {{"--calc", "pic.png", "calc"}, "calc", true,
         "Not writing the calculator file as calc: its name must end in .85s\n"},
        {{"pic.png", "out"}, "out", false, "Not writing out" + bmp_or_calc},
        {{"pic.png", "out.85"}, "out.85", false, "Not writing out.85" + bmp_or_calc},
        {{"pic.png", "other.png"}, "other.png", false, "Not writing other.png" + bmp_or_calc},
        {{"pic.png", "other.jpg"}, "other.jpg", false, "Not writing other.jpg" + bmp_or_calc},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.out);
        temp_dir dir;
        fs::copy_file(fit_fixture("bands-even.png"), dir.path / "pic.png");
        run_result run = run_fit(dir.path, row.args);
        EXPECT_EQ(run.err, row.refusal);
        if (!row.refusal.empty()) {
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(entries(dir.path), (std::set<std::string>{"pic.png"}));
            continue;
        }
        EXPECT_EQ(run.out, std::string(row.out) + " written ok.\n");
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(entries(dir.path), (std::set<std::string>{"pic.png", row.out}));
        const bytes written = read_file(dir.path / row.out);
        if (row.calc) {
            ASSERT_EQ(written.size(), 3149u);
            EXPECT_EQ(bytes(written.begin(), written.begin() + 74), expected_calc_header());
            expect_levels(decode_levels(written), band_level);
        } else {
            EXPECT_EQ(written.size(), 4214u);
            expect_levels(tonemill_levels(dir.path / row.out), band_level);
        }
    }
}

TEST(Fit, CalcFileUnderABmpNameIsRefusedBeforeDecoding)
{
    // The picture is missing: a refusal after decoding would say so instead.
    for (const char* out : {"out.bmp", "OUT.Bmp", "sub/pic.bmp"}) {
        SCOPED_TRACE(out);
        temp_dir dir;
        fs::create_directory(dir.path / "sub");
        write_file(dir.path / "out.bmp", earlier_fit_bmp());
        run_result run = run_fit(dir.path, {"--calc", "missing.png", out});
        EXPECT_EQ(run.err, std::string("Not writing the calculator file under a BMP's name: ") + out + "\n");
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(entries(dir.path), (std::set<std::string>{"out.bmp", "sub"}));
        EXPECT_EQ(read_file(dir.path / "out.bmp"), earlier_fit_bmp());
    }
}

#ifdef _WIN32
TEST(Fit, ReadOnlyOutIsRefusedAndKept)
{
    // Windows refuses to replace a file with the read-only attribute, and so
    // does tonemill-fit, whoever runs it.
    temp_dir dir;
    fs::copy_file(fit_fixture("bands-even.png"), dir.path / "pic.png");
    write_file(dir.path / "out.bmp", earlier_fit_bmp());
    write_file(dir.path / "Velmora.85s", earlier_calc_file());
    for (const char* out : {"out.bmp", "Velmora.85s"}) {
        fs::permissions(dir.path / out, fs::perms::owner_read);
    }
    std::set<std::string> before = entries(dir.path);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"pic.png", "out.bmp"}, std::vector<std::string>{"--calc", "pic.png"}}) {
        SCOPED_TRACE(args[0]);
        run_result run = run_fit(dir.path, args);
        EXPECT_EQ(run.err, "Unable to write file " + std::string(args[0] == "--calc" ? "Velmora.85s" : "out.bmp") +
                               ": Permission denied\n");
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.status, 1);
    }
    EXPECT_EQ(entries(dir.path), before);
    EXPECT_EQ(read_file(dir.path / "out.bmp"), earlier_fit_bmp());
    EXPECT_EQ(read_file(dir.path / "Velmora.85s"), earlier_calc_file());
}
#endif

// The sheet of a picture whose every screen is known: the left half of the
// custom-gray bands, cropped and stretched, is four bands 32 columns wide
// (128 pixels at 4x) in the model's grays 250, 200, 170 and 120, on every
// dither and on the framed source. PIL and ImageMagick read it back; the
// screens are found where those grays are.
TEST(Fit, SheetShowsTheFramedPictureAndEveryDither)
{
    if (!have_pil() || !have_imagemagick()) {
        GTEST_SKIP() << "needs /usr/bin/python3 with PIL and ImageMagick";
    }
    temp_dir dir;
    fs::copy_file(fit_fixture("bands-custom.png"), dir.path / "pic.png");
    // The model's grays at their own light, so the bands are those grays exactly.
    run_result run = run_fit(dir.path, {"--display=250,200,170,120,100,60,30,10", "--plain-tones", "--framing",
                                        "stretch", "--crop", "0,0,64,64", "--sheet", "sheet.png", "pic.png"});
    ASSERT_EQ(run.err, "");
    EXPECT_EQ(run.out, "sheet.png written ok.\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(entries(dir.path), (std::set<std::string>{"pic.png", "sheet.png"}));

    const std::optional<decoded_gray> pil = read_png_with_pil(dir.path / "sheet.png");
    const std::optional<decoded_gray> magick = read_png_with_imagemagick(dir.path / "sheet.png");
    ASSERT_TRUE(pil && magick);
    EXPECT_EQ(pil->kind, "PNG L");
    EXPECT_EQ(magick->kind, "PNG 8 Grayscale");
    ASSERT_EQ(pil->width, magick->width);
    ASSERT_EQ(pil->height, magick->height);
    ASSERT_TRUE(pil->grays == magick->grays);

    const std::size_t width = pil->width;
    const std::size_t height = pil->height;
#ifndef _WIN32
    // Compressed by zlib: the grays alone, stored, would take width * height
    // bytes; these bands and flat panels take far less.
    EXPECT_LT(fs::file_size(dir.path / "sheet.png"), width * height / 10);
#endif
    const auto at = [&](std::size_t x, std::size_t y) { return pil->grays[y * width + x]; };
    const unsigned char bands[] = {250, 200, 170, 120};
    const auto screen_holds = [&](std::size_t left, std::size_t top) {
        if (left + 512 > width || top + 256 > height) {
            return false;
        }
        for (std::size_t y = 0; y < 256; ++y) {
            for (std::size_t x = 0; x < 512; ++x) {
                if (at(left + x, top + y) != bands[x / 128]) {
                    return false;
                }
            }
        }
        return true;
    };
    // The same at 1x, below a screen after the sheet's gap of 6 pixels.
    constexpr std::size_t gap = 6;
    const auto small_holds = [&](std::size_t left, std::size_t top) {
        for (std::size_t y = 0; y < 64; ++y) {
            for (std::size_t x = 0; x < 128; ++x) {
                if (top + y >= height || at(left + x, top + y) != bands[x / 32]) {
                    return false;
                }
            }
        }
        return true;
    };
    // First, after the sheet's margin of 16 and a label of 14 and its gap,
    // the thumbnail of the whole picture, not cut: its 128x64 pixels at 4x
    // fill the box of a screen, the 8 bands in their order.
    constexpr std::size_t thumb_left = 16;
    constexpr std::size_t thumb_top = 16 + 14 + gap;
    const unsigned char all_bands[] = {250, 200, 170, 120, 100, 60, 30, 10};
    bool thumbnail_holds = width >= thumb_left + 512 && height >= thumb_top + 256;
    for (std::size_t y = 0; y < 256 && thumbnail_holds; ++y) {
        for (std::size_t x = 0; x < 512 && thumbnail_holds; ++x) {
            thumbnail_holds = at(thumb_left + x, thumb_top + y) == all_bands[x / 64];
        }
    }
    EXPECT_TRUE(thumbnail_holds);
    const auto in_thumbnail = [&](std::size_t x, std::size_t y) {
        return x >= thumb_left && x < thumb_left + 512 && y >= thumb_top && y < thumb_top + 256;
    };
    // Every other top left corner of a field of 250 is a whole screen with its 1x
    // view below it, or that view or the blurred one beside it.
    std::size_t screens = 0;
    std::set<std::pair<std::size_t, std::size_t>> small_views;
    for (std::size_t y = 0; y < height; ++y) {
        for (std::size_t x = 0; x < width; ++x) {
            if (at(x, y) == 250 && (x == 0 || at(x - 1, y) != 250) && (y == 0 || at(x, y - 1) != 250) &&
                !in_thumbnail(x, y)) {
                if (small_views.count({x, y}) > 0) {
                    continue;
                }
                EXPECT_TRUE(screen_holds(x, y)) << "at " << x << "," << y;
                EXPECT_TRUE(small_holds(x, y + 256 + gap)) << "below " << x << "," << y;
                small_views.insert(std::make_pair(x, y + 256 + gap));
                small_views.insert(std::make_pair(x + 128 + gap, y + 256 + gap));  // the blurred view
                ++screens;
            }
        }
    }
    EXPECT_EQ(screens, dither_registry.size + 1);
}

// The sheet, too (shared_command_line_test has OUT by every name of it).
TEST(Fit, SheetNeverWritesOverThePicture)
{
    temp_dir dir;
    const bytes png = read_file(fit_fixture("bands-even.png"));
    write_file(dir.path / "pic.png", png);
    run_result sheet = run_fit(dir.path, {"--sheet", "./pic.png", "pic.png"});
    EXPECT_EQ(sheet.err, "Not writing over the picture itself: ./pic.png\n");
    EXPECT_EQ(sheet.status, 1);
    EXPECT_EQ(read_file(dir.path / "pic.png"), png);
    EXPECT_EQ(entries(dir.path), std::set<std::string>{"pic.png"});
}

TEST(Fit, WrongCommandLinePrintsTheUsage)
{
    const struct {
        std::vector<std::string> args;
        std::string what;
    } rows[] = {
        {{}, "No picture given"},
        {{"pic.png", "out.bmp", "more"}, "Too many names: more (to convert several pictures, use --out-dir DIR)"},
        {{"--bogus", "pic.png"}, "Unknown option: --bogus"},
        {{"-x", "pic.png"}, "Unknown option: -x"},
        // Each option's own words are tested in-process (options_test); here, that they
        // reach standard error as one line, with the usage.
        {{"pic.png", "--framing"}, "--framing needs letterbox, fill or stretch"},
        {{"--brightness=\t30", "pic.png"}, "--brightness needs a number from -100 to 100, found \"\\x0930\""},
        {{"--sheet=sheet.png", "pic.png", "out.bmp"}, "--sheet writes the sheet alone, not out.bmp"},
        {{"--sheet=sheet.PNG", "--calc", "pic.png"}, "--sheet writes the sheet alone, not --calc"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        temp_dir dir;
        fs::copy_file(fit_fixture("bands-even.png"), dir.path / "pic.png");
        run_result run = run_fit(dir.path, row.args);
        EXPECT_EQ(run.err, row.what + "\n" + usage_line);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(entries(dir.path), std::set<std::string>{"pic.png"});
    }
}

#ifdef _WIN32
struct dropped_run {
    std::string out;  // standard output and error, as written
    bool waited = false;  // still running once it had asked for the key
    DWORD status = 0;
};

// Starts tonemill-fit as Explorer does for pictures dropped on it: their
// full names as the arguments, another current folder, and a console of its
// own (one without a window, the only kind Wine makes without a display).
// Its standard input is a pipe held here, the key it waits for. Options come
// first, as from a shortcut to the program.
dropped_run run_dropped(const fs::path& current, const std::vector<fs::path>& pictures,
                        const std::string& options = "")
{
    dropped_run run;
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE key_read = nullptr;
    HANDLE key_write = nullptr;
    EXPECT_TRUE(CreatePipe(&key_read, &key_write, &inherit, 0));
    SetHandleInformation(key_write, HANDLE_FLAG_INHERIT, 0);
    const fs::path out_path = current / "output.txt";
    HANDLE out = CreateFileA(out_path.string().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(out, INVALID_HANDLE_VALUE);

    const std::string program = HOST_DRIVE FIT_BINARY;
    std::string command_line = "\"" + program + "\" " + options;
    for (const fs::path& picture : pictures) {
        command_line += " \"" + picture.string() + "\"";
    }
    STARTUPINFOA startup = startup_with_handles(key_read, out, out);
    PROCESS_INFORMATION process{};
    BOOL started = CreateProcessA(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                  nullptr, current.string().c_str(), &startup, &process);
    CloseHandle(key_read);
    CloseHandle(out);
    EXPECT_TRUE(started) << "CreateProcess error " << GetLastError();
    if (!started) {
        CloseHandle(key_write);
        return run;
    }

    // It asks for the key, and then waits for it.
    const std::string prompt = "Press a key to close this window.\r\n";
    for (int tries = 0; tries < 600; ++tries) {
        const bytes text = read_file(out_path);
        run.out.assign(text.begin(), text.end());
        if (run.out.find(prompt) != std::string::npos ||
            WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0) {
            break;
        }
        Sleep(50);
    }
    run.waited = WaitForSingleObject(process.hProcess, 500) == WAIT_TIMEOUT;
    DWORD written = 0;
    WriteFile(key_write, "x", 1, &written, nullptr);
    CloseHandle(key_write);
    EXPECT_EQ(WaitForSingleObject(process.hProcess, 30000), WAIT_OBJECT_0);
    GetExitCodeProcess(process.hProcess, &run.status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return run;
}

TEST(Fit, DroppedPictureIsWrittenBesideItAndTheWindowWaitsForAKey)
{
    temp_dir pictures;
    temp_dir current;
    fs::copy_file(fit_fixture("bands-even.png"), pictures.path / "pic.png");
    fs::copy_file(fit_fixture("bands-even.png"), pictures.path / "other.png");

    dropped_run run = run_dropped(current.path, {pictures.path / "pic.png"});
    EXPECT_EQ(run.out, (pictures.path / "pic-fit.bmp").string() +
                           " written ok.\r\nPress a key to close this window.\r\n");
    EXPECT_TRUE(run.waited);
    EXPECT_EQ(run.status, 0u);
    expect_levels(tonemill_levels(pictures.path / "pic-fit.bmp"), band_level);

    // From a shortcut whose target adds --calc: Velmora.85s beside the picture.
    run = run_dropped(current.path, {pictures.path / "pic.png"}, "--calc");
    EXPECT_EQ(run.out, (pictures.path / "Velmora.85s").string() +
                           " written ok.\r\nPress a key to close this window.\r\n");
    EXPECT_TRUE(run.waited);
    EXPECT_EQ(run.status, 0u);
    expect_levels(decode_levels(read_file(pictures.path / "Velmora.85s")), band_level);

    // Two pictures: the second is not taken as OUT.
    fs::remove(pictures.path / "pic-fit.bmp");
    fs::remove(pictures.path / "Velmora.85s");
    run = run_dropped(current.path, {pictures.path / "pic.png", pictures.path / "other.png"});
    EXPECT_EQ(run.out, "Drop one picture at a time on tonemill-fit: nothing was written\r\n"
                       "Press a key to close this window.\r\n");
    EXPECT_TRUE(run.waited);
    EXPECT_EQ(run.status, 1u);
    EXPECT_EQ(entries(pictures.path), (std::set<std::string>{"other.png", "pic.png"}));
    EXPECT_EQ(read_file(pictures.path / "other.png"), read_file(fit_fixture("bands-even.png")));
    EXPECT_EQ(entries(current.path), std::set<std::string>{"output.txt"});
}
#endif

#ifndef _WIN32
// The shared objects the dynamic loader opened in a run, as LD_DEBUG=files
// reports them on standard error: each "file=NAME [N];  needed by ..." or
// "dynamically loaded by ..." line's NAME, their folders dropped.
std::set<std::string> loaded_objects(const std::string& err)
{
    std::set<std::string> names;
    std::size_t at = 0;
    while ((at = err.find("file=", at)) != std::string::npos) {
        at += 5;
        const std::size_t end = err.find(' ', at);
        const std::string path = err.substr(at, end - at);
        names.insert(path.substr(path.find_last_of('/') + 1));
    }
    return names;
}

bool loads_libvips(const std::set<std::string>& names)
{
    return std::any_of(names.begin(), names.end(),
                       [](const std::string& name) { return name.rfind("libvips", 0) == 0; });
}

// libvips is loaded, through the decoder's module, only for a picture that
// libvips reads: never for --help, or for what is decoded without it.
TEST(Fit, LibvipsIsLoadedOnlyForThePicturesItReads)
{
    const struct {
        const char* picture;  // nullptr: --help
        bool through_libvips;
    } rows[] = {
        {nullptr, false},
        {"colour-420.jpg", false},
        {"progressive.jpg", false},
        {"lossy.webp", false},
        {"noise.gif", false},
        {"bands-even-24bit.bmp", false},
        {"bands-even.png", false},  // PNG of every kind: libpng
        {"interlaced.png", false},
        {"bands-even-16bit.png", false},
        {"colours-p3.png", false},  // a matrix profile
        {"orient-6.png", false},    // an EXIF block
        {"bands-even-gamma-icc.png", true},  // a gray profile: libvips' colour engine
        {"bands-even.tif", true},
        {"cmyk.jpg", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.picture != nullptr ? row.picture : "--help");
        temp_dir dir;
        std::vector<std::string> args = {"--help"};
        if (row.picture != nullptr) {
            fs::copy_file(fit_fixture(row.picture), dir.path / row.picture);
            args = {row.picture, "out.bmp"};
        }
        const run_result run = run_program(FIT_BINARY, dir.path, args, std::nullopt, {"LD_DEBUG=files"});
        EXPECT_EQ(run.status, 0) << run.err;
        const std::set<std::string> names = loaded_objects(run.err);
        EXPECT_TRUE(names.count("libc.so.6")) << run.err;  // LD_DEBUG was heard
        EXPECT_EQ(names.count("tonemill-vips.so") == 1, row.through_libvips) << run.err;
        EXPECT_EQ(loads_libvips(names), row.through_libvips) << run.err;
    }
}

// tonemill-fit copied alone into a folder of its own: a picture that needs
// libvips fails on one line saying why, until the module is where it is
// looked for (lib/tonemill/ beside the program's folder, as installed, with
// the library it links when that came with the build); the others convert.
TEST(Fit, PictureNeedingLibvipsFailsPlainlyWhereItCannotBeLoaded)
{
    temp_dir dir;
    const fs::path build = fs::path(FIT_BINARY).parent_path();
    const fs::path bin = dir.path / "bin";
    const fs::path module_dir = dir.path / "lib" / "tonemill";
    fs::create_directories(bin);
    fs::create_directories(module_dir);
    fs::copy_file(FIT_BINARY, bin / "tonemill-fit");
    // The bands with a gray profile: a PNG that libvips reads.
    fs::copy_file(fit_fixture("bands-even-gamma-icc.png"), dir.path / "pic.png");
    fs::copy_file(fit_fixture("bands-even-gray.jpg"), dir.path / "pic.jpg");
    auto convert = [&](const char* picture) {
        return run_program(bin / "tonemill-fit", dir.path, {picture, "out.bmp"});
    };
    const std::string png_failure = "Unable to read picture pic.png: ";

    run_result run = convert("pic.png");
    EXPECT_EQ(run.err, png_failure + "tonemill-vips.so, through which libvips reads this picture, is missing (looked for in " +
                           fs::canonical(bin).string() + " and " + fs::canonical(bin).string() +
                           "/../lib/tonemill)\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_FALSE(fs::exists(dir.path / "out.bmp"));
    run = convert("pic.jpg");
    EXPECT_EQ(run.out, "out.bmp written ok.\n");
    EXPECT_EQ(run.status, 0);
    run = run_program(bin / "tonemill-fit", dir.path, {"--help"});
    EXPECT_EQ(run.out.rfind(usage_line, 0), 0u);
    EXPECT_EQ(run.status, 0);

    // A module that is no shared object: the loader's reason.
    write_file(module_dir / "tonemill-vips.so", {'n', 'o', '\n'});
    run = convert("pic.png");
    const std::string not_loaded = png_failure + "libvips, which reads this picture, could not be loaded: ";
    EXPECT_EQ(run.err.rfind(not_loaded, 0), 0u) << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    EXPECT_EQ(run.status, 1);

    // The module without the library from npm beside it (where the build
    // has one), then with it.
    fs::copy_file(build / "tonemill-vips.so", module_dir / "tonemill-vips.so", fs::copy_options::overwrite_existing);
    for (const auto& entry : fs::directory_iterator(build)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("libvips-cpp.so.", 0) == 0) {
            run = convert("pic.png");
            EXPECT_EQ(run.err, png_failure + "libvips, which reads this picture, could not be loaded: " + name +
                                   ": cannot open shared object file: No such file or directory\n");
            EXPECT_EQ(run.status, 1);
            fs::copy_file(entry.path(), module_dir / name);
        }
    }
    run = convert("pic.png");
    EXPECT_EQ(run.out, "out.bmp written ok.\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    expect_levels(tonemill_levels(dir.path / "out.bmp"), band_level);
}
#endif

}  // namespace
