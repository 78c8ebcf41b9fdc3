// What tonemill-fit and tonemill-preview may write over: OUT's name says
// which file it holds, a file already there is replaced only by one of its
// kind, many pictures go with --out-dir, and "-" is standard input or
// output. Each case runs the built programs in a fresh folder and compares
// every file left there, byte for byte, with what stood there before.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

// The tests read or copy these fixtures but do not write to them. A run always gets its own copy,
// since it may write beside its input.
fs::path fit_fixture(const std::string& name)
{
    return fixture("fit") / name;
}

// The grays the default display shows for levels 0 to 7.
const int level_gray[8] = {255, 219, 182, 146, 109, 73, 36, 0};

using folder = std::map<std::string, bytes>;

// Every regular file of a folder with its bytes (folders by name alone).
folder files_in(const fs::path& path)
{
    // A map keyed by name makes one comparison cover both names and contents. A file left behind
    // by a run, or one that vanished, fails as surely as one that changed. The order in which the
    // folder is listed does not matter.
    folder found;
    for (const fs::directory_entry& entry : fs::directory_iterator(path)) {
        const std::string name = entry.path().filename().string();
        // A folder is recorded with no bytes, and its own files are not looked at.
        found[name] = entry.is_regular_file() ? read_file(entry.path()) : bytes{};
    }
    return found;
}

// Files as earlier runs and other programs leave them.
struct known_files {
    // The members with initializers are filled before the constructor's body runs, which then
    // hands png and calc to the programs to make the other three.
    bytes png = read_file(fit_fixture("bands-even.png"));
    bytes jpeg = read_file(fit_fixture("bands-even-gray.jpg"));
    bytes photo_bmp = read_file(fit_fixture("bands-even-24bit.bmp"));  // ImageMagick's
    bytes calc = make_calc_file(pattern_levels());
    bytes fit_bmp;      // a BMP tonemill-fit wrote, of other levels than png's
    bytes preview_bmp;  // a preview tonemill-preview wrote
    bytes preview_png;

    known_files()
    {
        // The folder is needed only while this constructor runs. What the programs write is read
        // into memory before the end, so the tests depend on the bytes alone.
        temp_dir dir;
        write_file(dir.path / "pic.png", png);
        write_file(dir.path / "Velmora.85s", calc);
        // The brightness gives this BMP levels of its own, so a later run that replaces it without
        // that option can be seen in its bytes.
        run_program(FIT_BINARY, dir.path, {"--brightness", "40", "pic.png", "fit.bmp"});
        // The row that writes over this preview uses --scale 2, so the new file has four times the
        // pixels and cannot equal the old one.
        run_program(PREVIEW_BINARY, dir.path, {"--scale", "1", "Velmora.85s", "p.bmp"});
        run_program(PREVIEW_BINARY, dir.path, {"--scale", "1", "Velmora.85s", "p.png"});
        fit_bmp = read_file(dir.path / "fit.bmp");
        preview_bmp = read_file(dir.path / "p.bmp");
        preview_png = read_file(dir.path / "p.png");
    }
};

const known_files& known()
{
    // The files are made at the first call and kept until the process ends, so the three program
    // runs happen once for all the tests that ask. The reference is const: a test that needs a
    // changed file makes its own copy.
    static const known_files files;
    return files;
}

// Two checks are told apart by their words. "Not writing X" refuses the name alone, whatever the
// file holds, and "Not writing over X" accepts the name but refuses what is already there. In both
// cases every file must stay as it was.
TEST(OutName, OnlyAFileOfTheKindWrittenIsReplaced)
{
    const std::string bmp_or_calc =
        ": OUT's name ends in .bmp for the BMP or .85s for the calculator file (to convert several pictures, use "
        "--out-dir DIR)\n";
    const std::string bmp_or_png = ": OUT's name ends in .bmp for a BMP or .png for a PNG\n";
    const std::string another = " (choose another OUT)\n";
    const known_files& k = known();
    const bytes text = {'n', 'o', 't', 'e', 's', '\n'};
    const struct {
        const char* name;
        fs::path program;
        std::vector<std::string> args;
        // The whole folder before the run, input included. It is both what gets written to disk
        // and what is expected afterwards.
        folder present;
        std::string err;  // "" when OUT is written
        const char* out;  // the file written, whose bytes are checked apart
    } rows[] = {
        // A shell's *.jpg: the second picture is not OUT.
        {"two pictures", FIT_BINARY, {"a.jpg", "b.jpg"}, {{"a.jpg", k.jpeg}, {"b.jpg", k.jpeg}},
         "Not writing b.jpg" + bmp_or_calc, nullptr},
        {"a picture then a PNG", FIT_BINARY, {"a.jpg", "c.png"}, {{"a.jpg", k.jpeg}, {"c.png", k.png}},
         "Not writing c.png" + bmp_or_calc, nullptr},
        {"a photo's BMP", FIT_BINARY, {"a.jpg", "photo.bmp"}, {{"a.jpg", k.jpeg}, {"photo.bmp", k.photo_bmp}},
         "Not writing over photo.bmp: it holds a BMP picture that tonemill-fit did not write" + another, nullptr},
        {"a PNG named .bmp", FIT_BINARY, {"a.jpg", "x.bmp"}, {{"a.jpg", k.jpeg}, {"x.bmp", k.png}},
         "Not writing over x.bmp: it holds a PNG picture that tonemill-fit did not write" + another, nullptr},
        {"a calculator file named .bmp", FIT_BINARY, {"a.jpg", "x.bmp"}, {{"a.jpg", k.jpeg}, {"x.bmp", k.calc}},
         "Not writing over x.bmp: it holds a TI-85 calculator file" + another, nullptr},
        {"the BMP named .85s", FIT_BINARY, {"--calc", "a.jpg", "x.85s"}, {{"a.jpg", k.jpeg}, {"x.85s", k.fit_bmp}},
         "Not writing over x.85s: it holds a BMP for tonemill, not a calculator file" + another, nullptr},
        {"text", FIT_BINARY, {"a.jpg", "notes.bmp"}, {{"a.jpg", k.jpeg}, {"notes.bmp", text}},
         "Not writing over notes.bmp: it holds something other than what tonemill-fit writes" + another, nullptr},
        {"an earlier BMP", FIT_BINARY, {"a.jpg", "old.bmp"}, {{"a.jpg", k.jpeg}, {"old.bmp", k.fit_bmp}}, "",
         "old.bmp"},
        {"an earlier calculator file", FIT_BINARY, {"a.jpg", "old.85s"}, {{"a.jpg", k.jpeg}, {"old.85s", k.calc}},
         "", "old.85s"},
        {"an empty file", FIT_BINARY, {"a.jpg", "e.bmp"}, {{"a.jpg", k.jpeg}, {"e.bmp", {}}}, "", "e.bmp"},
        // A shell's *.85s.
        {"two calculator files", PREVIEW_BINARY, {"a.85s", "b.85s"}, {{"a.85s", k.calc}, {"b.85s", k.calc}},
         "Not writing b.85s" + bmp_or_png, nullptr},
        {"a picture as the preview", PREVIEW_BINARY, {"a.85s", "pic.jpg"}, {{"a.85s", k.calc}, {"pic.jpg", k.jpeg}},
         "Not writing pic.jpg" + bmp_or_png, nullptr},
        {"a colour PNG", PREVIEW_BINARY, {"a.85s", "c.png"}, {{"a.85s", k.calc}, {"c.png", k.png}},
         "Not writing over c.png: it holds something other than what tonemill-preview writes" + another, nullptr},
        {"tonemill-fit's BMP", PREVIEW_BINARY, {"a.85s", "fit.bmp"}, {{"a.85s", k.calc}, {"fit.bmp", k.fit_bmp}},
         "Not writing over fit.bmp: it holds something other than what tonemill-preview writes" + another, nullptr},
        {"a calculator file named .png", PREVIEW_BINARY, {"a.85s", "v.png"}, {{"a.85s", k.calc}, {"v.png", k.calc}},
         "Not writing over v.png: it holds a TI-85 calculator file" + another, nullptr},
        {"an earlier preview", PREVIEW_BINARY, {"--scale", "2", "a.85s", "p.bmp"},
         {{"a.85s", k.calc}, {"p.bmp", k.preview_bmp}}, "", "p.bmp"},
        {"an earlier PNG preview", PREVIEW_BINARY, {"a.85s", "p.PNG"}, {{"a.85s", k.calc}, {"p.PNG", k.preview_png}},
         "", "p.PNG"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        temp_dir dir;
        for (const auto& [name, content] : row.present) {
            write_file(dir.path / name, content);
        }
        const run_result run = run_program(row.program, dir.path, row.args);
        EXPECT_EQ(run.err, row.err);
        // A message on standard error and a failing status must go together: no row expects one
        // without the other.
        EXPECT_EQ(run.status, row.err.empty() ? 0 : 1);
        folder after = files_in(dir.path);
        if (row.out != nullptr) {
            // The line is searched for and not compared whole, because a note may follow it in the
            // output.
            EXPECT_NE(run.out.find(std::string(row.out) + " written ok."), std::string::npos) << run.out;
            // This has to stop the test when OUT is absent, because after[row.out] on a map would
            // quietly add an empty entry.
            ASSERT_EQ(after.count(row.out), 1u);
            // Different bytes show that the old file was really replaced. What the new one holds
            // is left to other tests.
            EXPECT_NE(after[row.out], row.present.at(row.out));
            after.erase(row.out);
            // OUT is taken out of both maps, so that the rest can be compared exactly. This
            // catches a changed input as well as a stray file.
            folder others = row.present;
            others.erase(row.out);
            EXPECT_EQ(after, others);
        } else {
            EXPECT_EQ(run.out, "");
            // Equal maps mean more than an untouched OUT: the refused run has left no new file
            // either.
            EXPECT_EQ(after, row.present);
        }
    }
}

// The preview as a PNG holds the BMP's pixels: the file's levels in the
// display's grays, as ImageMagick reads them back.
TEST(OutName, PreviewAsPngHoldsTheGraysOfTheLevels)
{
    if (!have_imagemagick()) {
        GTEST_SKIP() << "needs ImageMagick";
    }
    temp_dir dir;
    write_file(dir.path / "Velmora.85s", known().calc);
    // At scale 2 the 128 by 64 levels become a picture of 256 by 128, which the sizes below rely
    // on.
    const run_result run = run_program(PREVIEW_BINARY, dir.path, {"--scale", "2", "Velmora.85s", "v.png"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::optional<decoded_gray> png = read_png_with_imagemagick(dir.path / "v.png");
    ASSERT_TRUE(png);
    EXPECT_EQ(png->kind, "PNG 8 Grayscale");
    // The sizes must hold before the loop runs, since it indexes the grays by them.
    ASSERT_EQ(png->width, 256u);
    ASSERT_EQ(png->height, 128u);
    const std::vector<int> levels = pattern_levels();
    for (std::size_t y = 0; y < 128; ++y) {
        for (std::size_t x = 0; x < 256; ++x) {
            // Each level covers a block of two by two pixels, and the levels go row by row. Pixel
            // x = 5, y = 3 thus comes from level number (3 / 2) * 128 + 5 / 2 = 130. Checking
            // every pixel also finds a shifted or mirrored picture.
            ASSERT_EQ(png->grays[y * 256 + x], level_gray[levels[(y / 2) * 128 + x / 2]]) << x << "," << y;
        }
    }
}

// "-": the same bytes as a run between files, every message then on
// standard error.
TEST(OutName, DashIsStandardInputAndOutput)
{
    const known_files& k = known();
    temp_dir dir;
    write_file(dir.path / "pic.png", k.png);
    write_file(dir.path / "Velmora.85s", k.calc);
    // The strings are made from both ends of the bytes. A picture holds zero bytes, at which a
    // string made from a plain pointer would stop.
    const std::string png_text(k.png.begin(), k.png.end());
    const std::string calc_text(k.calc.begin(), k.calc.end());
    // Eight characters hold "0x", four hex digits and the closing zero, with one to spare. Short
    // values are padded, so 0x3F is printed as 0x003F.
    char checksum[8];
    std::snprintf(checksum, sizeof checksum, "0x%04X", static_cast<unsigned>(stored_checksum(k.calc)));
    const struct {
        const char* name;
        fs::path program;
        std::vector<std::string> by_name;  // writes "named.*"
        // Without a name there is no ending to choose the format, so the calculator file needs
        // --calc here, while the run by name gets it from ".85s".
        std::vector<std::string> piped;
        std::string input;
        // Compared only in the rows that end in "-". The row that writes piped.bmp has its message
        // on standard output.
        std::string err;
    } rows[] = {
        {"the BMP", FIT_BINARY, {"pic.png", "fit.bmp"}, {"-", "-"}, png_text, "standard output written ok.\n"},
        {"the calculator file", FIT_BINARY, {"pic.png", "fit.85s"}, {"--calc", "-", "-"}, png_text,
         "standard output written ok.\n"},
        {"a picture in, a file out", FIT_BINARY, {"pic.png", "fit.bmp"}, {"-", "piped.bmp"}, png_text, ""},
        {"the preview", PREVIEW_BINARY, {"Velmora.85s", "preview.bmp"}, {"-", "-"}, calc_text,
         "standard input passes, checksum " + std::string(checksum) + ".\nstandard output written ok.\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The file checked below must come from this row's run. Removing a file that is not there
        // is no error.
        fs::remove(dir.path / "piped.bmp");
        // The third row writes fit.bmp again over that of the first. This succeeds because a BMP
        // of tonemill-fit's own may be replaced.
        ASSERT_EQ(run_program(row.program, dir.path, row.by_name).status, 0);
        const bytes named = read_file(dir.path / row.by_name.back());
        const run_result run = run_program(row.program, dir.path, row.piped, row.input);
        EXPECT_EQ(run.status, 0) << run.err;
        // Standard output must hold the file's bytes and nothing more. A single message printed
        // there would spoil the file for whoever reads the pipe, so the comparison is of the whole
        // output.
        if (row.piped.back() == "-") {
            EXPECT_EQ(run.err, row.err);
            EXPECT_EQ(bytes(run.out.begin(), run.out.end()), named);
        } else {
            EXPECT_EQ(run.out, "piped.bmp written ok.\n");
            EXPECT_EQ(read_file(dir.path / "piped.bmp"), named);
        }
    }
    // A picture from standard input has no name to make OUT's from.
    const run_result unnamed = run_program(FIT_BINARY, dir.path, {"-"}, png_text);
    EXPECT_EQ(unnamed.status, 1);
    // Searching backwards from position 0 can match only at the very start, so this asks whether
    // the message begins with these words.
    EXPECT_EQ(unnamed.err.rfind("A picture from standard input needs OUT", 0), 0u) << unnamed.err;
}

TEST(OutName, VersionIsPrintedAndNothingWritten)
{
    // Only the first line is fixed, since tonemill-fit may print another after it.
    for (const auto& [program, first] : {std::pair<fs::path, std::string>{FIT_BINARY, "tonemill-fit 2.0\n"},
                                         {PREVIEW_BINARY, "tonemill-preview 2.0\n"}}) {
        SCOPED_TRACE(first);
        temp_dir dir;
        const run_result run = run_program(program, dir.path, {"--version"});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out.rfind(first, 0), 0u) << run.out;
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(fs::is_empty(dir.path));
    }
    temp_dir dir;
    // The second line must follow the first directly: "tonemill-fit 2.0" is 16 characters long, so
    // the line break before "libvips" has to be at position 16.
    const run_result fit = run_program(FIT_BINARY, dir.path, {"--version"});
    // The line after names libvips' version, where it can be loaded.
    EXPECT_EQ(fit.out.find("\nlibvips "), std::string("tonemill-fit 2.0").size()) << fit.out;
}

// --out-dir: each picture's file is byte for byte what a run on it alone
// writes; a picture that fails is named and the others are still written.
TEST(OutDir, EveryPictureAsARunOnItAlone)
{
    const known_files& k = known();
    for (const bool calc : {false, true}) {
        SCOPED_TRACE(calc ? "--calc" : "the BMP");
        temp_dir dir;
        fs::create_directory(dir.path / "pics");
        // The names without their endings all differ. Two alike would lead to one output name, and
        // the whole run would then be refused.
        const std::vector<std::string> pictures = {"bands-even.png", "bands-even-gray.jpg", "lossy.webp",
                                                   "interlaced.gif", "bands-even-16bit.png", "orient-6.jpg"};
        std::vector<std::string> args = {"--dither", "floyd-steinberg", "--out-dir", "out"};
        if (calc) {
            args.push_back("--calc");
        }
        for (const std::string& picture : pictures) {
            fs::copy_file(fit_fixture(picture), dir.path / "pics" / picture);
            args.push_back("pics/" + picture);
        }
        // The first 100 bytes begin like a PNG but do not hold the picture, so this one fails in
        // reading, while missing.jpg fails because no such file was made.
        write_file(dir.path / "pics" / "broken.png", bytes(k.png.begin(), k.png.begin() + 100));
        args.push_back("pics/broken.png");
        args.push_back("pics/missing.jpg");

        const run_result run = run_program(FIT_BINARY, dir.path, args);
        // Two failures out of eight give a failing status, even though the other six are written.
        EXPECT_EQ(run.status, 1);
        std::string expected_out;
        for (const std::string& picture : pictures) {
            const std::string stem = fs::path(picture).stem().string();
            // The ending is replaced: lossy.webp becomes out/lossy.85s with --calc and
            // out/lossy-fit.bmp without.
            const std::string out = "out/" + stem + (calc ? ".85s" : "-fit.bmp");
            temp_dir alone;
            fs::copy_file(fit_fixture(picture), alone.path / picture);
            // The options that shape the picture must match those of the batch, or the bytes would
            // differ for that reason alone. --calc is left out here, as the ending of OUT chooses
            // the format.
            std::vector<std::string> single = {"--dither", "floyd-steinberg", picture, "alone.out"};
            // The name becomes alone.out.bmp or alone.out.85s. Its 13 characters are later cut
            // from the front of the single run's line, and the batch's name is put there, so the
            // rest of the line must agree.
            single.back() += calc ? ".85s" : ".bmp";
            const run_result single_run = run_program(FIT_BINARY, alone.path, single);
            ASSERT_EQ(single_run.status, 0);
            // The same line, note included, under the folder's name.
            expected_out += out + single_run.out.substr(single.back().size());
            EXPECT_EQ(read_file(dir.path / out), read_file(alone.path / single.back())) << picture;
        }
        // An exact comparison, so the lines must also come in the order in which the pictures were
        // given.
        EXPECT_EQ(run.out, expected_out);
        // The broken picture's message comes first and the missing one's after it, again in the
        // order given. The reason for the broken one is not compared.
        EXPECT_EQ(run.err.rfind("Unable to read picture pics/broken.png: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find("\nUnable to read picture pics/missing.jpg: no such file\n"), std::string::npos)
            << run.err;
        // Six files and no more: neither of the failed pictures may leave an empty or half written
        // file.
        EXPECT_EQ(names_in(dir.path / "out").size(), pictures.size());
    }
}

// These mistakes can be seen from the arguments alone, so they are found before the first picture
// is written. Otherwise some files of a refused batch would already be there.
TEST(OutDir, RefusedWholeBeforeAnythingIsWritten)
{
    const known_files& k = known();
    const struct {
        const char* name;
        std::vector<std::string> args;
        // a.png and A.jpg clash although their names differ in case, since a file system that
        // ignores case would keep only one of a.85s and A.85s.
        std::string err;
    } rows[] = {
        {"one name twice", {"--out-dir", "out", "a.png", "sub/a.jpg"},
         "Nothing was written: a.png and sub/a.jpg would both be written as out/a-fit.bmp\n"},
        {"names that differ in case", {"--calc", "--out-dir", "out", "a.png", "A.jpg"},
         "Nothing was written: a.png and A.jpg would both be written as out/A.85s\n"},
        {"standard input", {"--out-dir", "out", "a.png", "-"},
         "--out-dir takes pictures by their names, not - (standard input)\nUsage: tonemill-fit [OPTIONS] PICTURE "
         "[OUT]\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        temp_dir dir;
        fs::create_directory(dir.path / "sub");
        // All three pictures exist in every row, so a refusal cannot come from a missing file.
        write_file(dir.path / "a.png", k.png);
        write_file(dir.path / "A.jpg", k.jpeg);
        write_file(dir.path / "sub" / "a.jpg", k.jpeg);
        const run_result run = run_program(FIT_BINARY, dir.path, row.args);
        EXPECT_EQ(run.err, row.err);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.status, 1);
        // The run may or may not have made the folder by then. What counts is that no file is in
        // it.
        EXPECT_TRUE(!fs::exists(dir.path / "out") || fs::is_empty(dir.path / "out"));
    }
}

// A file in the folder that is not of the kind written stays, and only that
// picture fails.
TEST(OutDir, KeepsFilesOfAnotherKind)
{
    const known_files& k = known();
    temp_dir dir;
    fs::create_directory(dir.path / "out");
    write_file(dir.path / "a.png", k.png);
    write_file(dir.path / "b.jpg", k.jpeg);
    // This is the very name that a.png leads to, and it holds a BMP from another program.
    write_file(dir.path / "out" / "a-fit.bmp", k.photo_bmp);
    const run_result run = run_program(FIT_BINARY, dir.path, {"--out-dir", "out", "a.png", "b.jpg"});
    // b.jpg comes after the refused picture and is still written, but the status reports that one
    // failed.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "out/b-fit.bmp written ok.\n");
    EXPECT_EQ(run.err,
              "Not writing over out/a-fit.bmp: it holds a BMP picture that tonemill-fit did not write (choose "
              "another OUT)\n");
    EXPECT_EQ(read_file(dir.path / "out" / "a-fit.bmp"), k.photo_bmp);
}

#ifndef _WIN32
// The count of pictures done shows on standard error only when that is a
// terminal (script(1) gives the run one), and is cleared at the end.
TEST(OutDir, ProgressOnlyOnATerminal)
{
    const known_files& k = known();
    temp_dir dir;
    for (const char* name : {"a.png", "b.png", "c.png"}) {
        write_file(dir.path / name, k.png);
    }
    // The quotes keep a program path with spaces in one piece when the shell reads it.
    const std::string batch = std::string("'") + FIT_BINARY + "' --out-dir out a.png b.png c.png";
    run_result piped = run_program("/bin/sh", dir.path, {"-c", batch});
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err, "");
    // Without script(1) only the first half runs, which checks that nothing is shown when standard
    // error is not a terminal.
    if (fs::exists("/usr/bin/script")) {
        fs::remove_all(dir.path / "out");
        // -q keeps script's own messages out, -e passes on the status of the command and -c gives
        // the command. Standard output goes to done.txt, so what appears on the terminal is the
        // count alone.
        const run_result shown = run_program("/usr/bin/script", dir.path, {"-qec", batch + " > done.txt", "/dev/null"});
        EXPECT_EQ(shown.status, 0);
        EXPECT_NE(shown.out.find(" of 3 pictures done"), std::string::npos) << shown.out;
        // The three names are equally long, so the size must be 3 * 26 = 78 characters. A piece of
        // the count in the file would make it larger.
        EXPECT_EQ(read_file(dir.path / "done.txt").size(),
                  std::string("out/a-fit.bmp written ok.\n").size() * 3);
    }
}
#endif

// The hint to stretch the contrast only where stretching changes the
// levels: not for a flat dark picture, nor one already black to white.
TEST(Advice, StretchContrastOnlyWhereItChangesTheLevels)
{
    if (!have_imagemagick()) {
        GTEST_SKIP() << "needs ImageMagick";
    }
    const struct {
        const char* name;
        // The text goes to a shell without quotes. The colours are read as meant because each '#'
        // stands inside a word; at the start of a word it would begin a comment.
        std::string make;  // ImageMagick's arguments before the file name
        bool hinted;
    } rows[] = {
        {"a flat dark gray", "-size 64x32 xc:#303030", false},
        {"a dark ramp", "-size 64x32 gradient:#000000-#383838 -rotate 90", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        temp_dir dir;
        // PNG24 asks for a PNG with full colour whatever the picture holds. Without the file the
        // run below would say nothing about the hint, so a failure stops the test here.
        ASSERT_EQ(std::system(("cd '" + dir.path.string() + "' && convert " + row.make + " PNG24:pic.png").c_str()),
                  0);
        const run_result run = run_program(FIT_BINARY, dir.path, {"--framing", "stretch", "pic.png", "out.bmp"});
        EXPECT_EQ(run.status, 0) << run.err;
        // The hint must be there exactly when the row expects it, so both a missing hint and a
        // needless one fail.
        EXPECT_EQ(run.out.find("try --stretch-contrast") != std::string::npos, row.hinted) << run.out;
    }
}

}  // namespace
