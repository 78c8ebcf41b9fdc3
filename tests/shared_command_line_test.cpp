// What tonemill-fit and tonemill-preview share on their command lines, over
// one table of the two programs: --help and -h write nothing else and fit
// in 80 columns, the manual page describes every option of the help, and a
// standard output that can't take the lines fails the run, the input is
// never written over, by its own name or through a link, and every message
// is one line whatever the names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

// The folder's entries, to show that a run left nothing behind.
std::set<std::string> entries(const fs::path& dir)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

struct program_row {
    const char* name;
    fs::path binary;
    const char* usage;  // --help's first line
    const char* manual;
    const char* input;  // the file it reads, put in the folder by put_input
    std::function<void(const fs::path& dir)> put_input;
    const char* written;  // what it writes from input alone
    const char* refusal;  // before OUT's name, when OUT is the input itself
};

const std::vector<program_row>& programs()
{
    static const std::vector<program_row> rows = {
        {"tonemill-fit", HOST_DRIVE FIT_BINARY, "Usage: tonemill-fit [OPTIONS] PICTURE [OUT]\n", "tonemill-fit.1",
         "pic.png", [](const fs::path& dir) { fs::copy_file(fixture("fit") / "bands-even.png", dir / "pic.png"); },
         "pic-fit.bmp", "Not writing over the picture itself: "},
        {"tonemill-preview", HOST_DRIVE PREVIEW_BINARY,
         "Usage: tonemill-preview [--scale N] [--display MODEL] [FILE [OUT]]\n", "tonemill-preview.1", "Velmora.85s",
         [](const fs::path& dir) { write_file(dir / "Velmora.85s", make_calc_file(pattern_levels())); },
         "Velmora-preview.bmp", "Not writing the preview over the file it shows: "},
    };
    return rows;
}

TEST(Programs, HelpWritesNothingAndFitsIn80Columns)
{
    for (const program_row& program : programs()) {
        for (const char* option : {"--help", "-h"}) {
            SCOPED_TRACE(std::string(program.name) + " " + option);
            temp_dir dir;
            program.put_input(dir.path);
            const run_result run = run_program(program.binary, dir.path, {program.input, option, "out.bmp"});
            EXPECT_EQ(run.out.rfind(program.usage, 0), 0u) << run.out;
            EXPECT_EQ(run.err, "");
            EXPECT_EQ(run.status, 0);
            expect_lines_within(run.out, 80);
            EXPECT_EQ(entries(dir.path), std::set<std::string>{program.input});
        }
    }
}

// The manual page's OPTIONS describe exactly the options --help lists,
// which come from the program's declarations.
TEST(Programs, ManualPageDescribesEveryOptionOfTheHelp)
{
    for (const program_row& program : programs()) {
        SCOPED_TRACE(program.name);
        temp_dir dir;
        const run_result run = run_program(program.binary, dir.path, {"--help"});
        ASSERT_EQ(run.status, 0);
        std::vector<std::string> in_help = options_in_help(run.out);
        std::vector<std::string> in_manual = options_in_manual(manual_page(program.manual));
        // --help and --version, and the program's own.
        EXPECT_GT(in_help.size(), 2u) << run.out;
        std::sort(in_help.begin(), in_help.end());
        std::sort(in_manual.begin(), in_manual.end());
        EXPECT_EQ(in_manual, in_help);
    }
}

TEST(Programs, NeverWriteOverTheirInput)
{
    for (const program_row& program : programs()) {
        temp_dir dir;
        program.put_input(dir.path);
        const bytes input = read_file(dir.path / program.input);
        fs::create_hard_link(dir.path / program.input, dir.path / "hard.bmp");
        std::vector<std::string> outs = {program.input, std::string("./") + program.input, "hard.bmp"};
        std::set<std::string> there = {program.input, "hard.bmp"};
#ifdef _WIN32
        // A name in other letter case is the same file.
        std::string upper = program.input;
        std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char ch) { return std::toupper(ch); });
        outs.push_back(".\\" + upper);
#else
        fs::create_symlink(program.input, dir.path / "soft.bmp");
        outs.push_back("soft.bmp");
        there.insert("soft.bmp");
#endif
        for (const std::string& out : outs) {
            SCOPED_TRACE(std::string(program.name) + " " + out);
            const run_result run = run_program(program.binary, dir.path, {program.input, out});
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(run.err, program.refusal + out + "\n");
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(read_file(dir.path / program.input), input);
        }
        EXPECT_EQ(entries(dir.path), there);
    }
}

#ifndef _WIN32
// Windows allows no control characters in file names.
// A control character in a name is shown as \xNN, so each message is one
// line; the files are the ones named.
TEST(Programs, EachMessageIsOneLineWhateverTheNames)
{
    temp_dir dir;
    fs::copy_file(fixture("fit") / "bands-even.png", dir.path / "pic\t1.png");
    fs::create_directory(dir.path / "sub\ndir.bmp");
    const bytes calc_file = make_calc_file(pattern_levels());
    write_file(dir.path / "two\nlines.85s", calc_file);
    char checksum[8];
    std::snprintf(checksum, sizeof checksum, "0x%04X", static_cast<unsigned>(stored_checksum(calc_file)));
    const program_row& fit = programs()[0];
    const program_row& preview = programs()[1];
    const struct {
        const program_row& program;
        std::vector<std::string> args;
        std::string out;
        std::string err;
        int status;
    } rows[] = {
        {fit, {"no\nsuch.png"}, "", "Unable to read picture no\\x0Asuch.png: no such file\n", 1},
        {fit, {"pic\t1.png", "sub\ndir.bmp"}, "", "Unable to write file sub\\x0Adir.bmp: Is a directory\n", 1},
        {fit, {"pic\t1.png", "pic\t1.png"}, "", "Not writing over the picture itself: pic\\x091.png\n", 1},
        {fit, {"--calc", "pic\t1.png", "a\r.bmp"}, "", "Not writing the calculator file under a BMP's name: a\\x0D.bmp\n",
         1},
        {fit, {"--odd\x1bname", "pic\t1.png"}, "", std::string("Unknown option: --odd\\x1Bname\n") + fit.usage, 1},
        {fit, {"pic\t1.png", "two\nlines.bmp"}, "two\\x0Alines.bmp written ok.\n", "", 0},
        {fit, {"pic\t1.png"}, "pic\\x091-fit.bmp written ok.\n", "", 0},
        {preview, {"two\nlines.85s"},
         std::string("two\\x0Alines.85s passes, checksum ") + checksum + ".\ntwo\\x0Alines-preview.bmp written ok.\n", "",
         0},
        {preview, {"no\tsuch\n.85s"}, "", "Unable to open file no\\x09such\\x0A.85s: No such file or directory\n", 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.program.name) + " " + testing::PrintToString(row.args));
        const run_result run = run_program(row.program.binary, dir.path, row.args);
        EXPECT_EQ(run.out, row.out);
        EXPECT_EQ(run.err, row.err);
        EXPECT_EQ(run.status, row.status);
    }
    // The BMP for tonemill: headers and colour table of 118 bytes, 4096 of pixels.
    EXPECT_EQ(fs::file_size(dir.path / "two\nlines.bmp"), 4214u);
    EXPECT_EQ(fs::file_size(dir.path / "pic\t1-fit.bmp"), 4214u);
    EXPECT_TRUE(fs::is_regular_file(dir.path / "two\nlines-preview.bmp"));
    EXPECT_TRUE(fs::is_empty(dir.path / "sub\ndir.bmp"));
}

// Through the POSIX shell: a standard output on /dev/full. As coreutils do:
// the file is written, but the success line (or the help) never reached
// standard output, so the run fails and says so.
TEST(Programs, StandardOutputThatCannotTakeTheLinesFailsTheRun)
{
    for (const program_row& program : programs()) {
        for (const bool help : {false, true}) {
            SCOPED_TRACE(std::string(program.name) + (help ? " --help" : ""));
            temp_dir dir;
            program.put_input(dir.path);
            const std::string args = help ? "--help" : program.input;
            const run_result run = run_program(
                "/bin/sh", dir.path, {"-c", "exec \"$0\" " + args + " > /dev/full", program.binary.string()});
            EXPECT_EQ(run.err, "Unable to write to standard output: No space left on device\n");
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(fs::exists(dir.path / program.written), !help);
        }
    }
}
#endif

}  // namespace
