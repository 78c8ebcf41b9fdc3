// Runs the built converter in a temporary folder and checks what it prints,
// its exit status and the file it leaves.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <fstream>
#include <functional>

#include "test_support.h"

namespace {

const fs::path output_name = "Velmora.85s";

// The same levels with the rows in reverse order.
std::vector<int> upside_down(const std::vector<int>& levels)
{
    std::vector<int> flipped(levels.size());
    for (int r = 0; r < 64; ++r) {
        for (int c = 0; c < 128; ++c) {
            flipped[r * 128 + c] = levels[(63 - r) * 128 + c];
        }
    }
    return flipped;
}

// Checks a written calculator file: its size, header, planes, trailer and checksum.
void expect_calc_file(const fs::path& path, const std::vector<int>& levels)
{
    ASSERT_TRUE(fs::exists(path));
    bytes file = read_file(path);
    ASSERT_EQ(file.size(), 3149u);
    EXPECT_EQ(bytes(file.begin(), file.begin() + 74), expected_calc_header());
    EXPECT_EQ(decode_levels(file), levels);
    EXPECT_EQ(file[3146], 0x00);
    EXPECT_EQ(stored_checksum(file), data_section_sum(file));
}

void expect_no_output(const temp_dir& dir)
{
    EXPECT_FALSE(fs::exists(dir.path / output_name));
}

TEST(CommandLine, WrongArgumentCountPrintsUsage)
{
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"pic.bmp", "extra"},
        {"a", "b", "c"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(testing::Message() << args.size() << " arguments");
        temp_dir dir;
        fs::copy_file(fixture("pattern-im-bmp3.bmp"), dir.path / "pic.bmp");
        run_result run = run_tonemill(dir.path, args);
        EXPECT_EQ(run.out, banner + usage);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.status, 1);
        expect_no_output(dir);
    }
}

TEST(CommandLine, BannerDoesNotDependOnTheProgramName)
{
    temp_dir dir;
#ifdef _WIN32
    // A copy under another name: links to programs are not how Windows works.
    const fs::path renamed = dir.path / "other-name.exe";
    fs::copy_file(HOST_DRIVE TONEMILL_BINARY, renamed);
#else
    const fs::path renamed = dir.path / "other-name";
    fs::create_symlink(TONEMILL_BINARY, renamed);
#endif
    run_result run = run_program(renamed, dir.path, {});
    EXPECT_EQ(run.out, banner + usage);
    EXPECT_EQ(run.status, 1);
}

TEST(Conversion, RealBmpWritersGiveTheExpectedLevels)
{
    // The same picture from three writers: ImageMagick with a 40- and a
    // 124-byte information header (colour table at 54 and 138, pixels at
    // 118 and 202), and netpbm with its palette in descending order.
    for (const char* name : {"pattern-im-bmp3.bmp", "pattern-im-v5.bmp", "pattern-netpbm.bmp"}) {
        SCOPED_TRACE(name);
        temp_dir dir;
        fs::copy_file(fixture(name), dir.path / "pic.bmp");
        run_result run = run_tonemill(dir.path, {"pic.bmp"});
        EXPECT_EQ(run.out, banner + success);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.status, 0);
        expect_calc_file(dir.path / output_name, pattern_levels());
    }
}

TEST(Conversion, ExampleGrayBarsGiveEveryLevel)
{
    // Eight bars of 16 columns, levels 7 (left) to 0 (right).
    std::vector<int> levels(8192);
    for (int i = 0; i < 8192; ++i) {
        levels[i] = 7 - (i % 128) / 16;
    }
    temp_dir dir;
    run_result run = run_tonemill(dir.path, {example("graybars.bmp").string()});
    EXPECT_EQ(run.out, banner + success);
    EXPECT_EQ(run.status, 0);
    expect_calc_file(dir.path / output_name, levels);
}

TEST(Conversion, ReplacesAnExistingFileWhole)
{
    temp_dir dir;
    write_file(dir.path / output_name, bytes(10000, 0xAB));
    run_result run = run_tonemill(dir.path, {fixture("pattern-im-bmp3.bmp").string()});
    EXPECT_EQ(run.status, 0);
    expect_calc_file(dir.path / output_name, pattern_levels());
}

TEST(Conversion, BytesAfterThePixelsAreIgnored)
{
    temp_dir dir;
    bytes picture = read_file(fixture("pattern-im-bmp3.bmp"));
    picture.insert(picture.end(), 500, 0x77);
    write_file(dir.path / "long.bmp", picture);
    run_result run = run_tonemill(dir.path, {"long.bmp"});
    EXPECT_EQ(run.out, banner + success);
    expect_calc_file(dir.path / output_name, pattern_levels());
}

TEST(Conversion, ColourPaletteIsReadByItsBlueComponent)
{
    // Make the red and green bytes of every colour-table entry (offsets 55, 56
    // and on, four bytes apart) the opposite of the blue one.
    temp_dir dir;
    bytes picture = read_file(fixture("pattern-im-bmp3.bmp"));
    for (std::size_t i = 0; i < 16; ++i) {
        picture[55 + 4 * i] = static_cast<unsigned char>(255 - picture[54 + 4 * i]);
        picture[56 + 4 * i] = static_cast<unsigned char>(255 - picture[54 + 4 * i]);
    }
    write_file(dir.path / "colour.bmp", picture);
    run_result run = run_tonemill(dir.path, {"colour.bmp"});
    EXPECT_EQ(run.status, 0);
    expect_calc_file(dir.path / output_name, pattern_levels());
}

TEST(InputName, DefaultExtensionAndMessages)
{
    // (files present, argument, expected status, expected message after the banner)
    const struct {
        std::vector<std::string> files;
        std::string argument;
        int status;
        std::string message;
    } cases[] = {
        {{"pic.bmp"}, "pic", 0, success},
        {{"pic"}, "pic", 1, "Unable to open file: pic\n"},
        {{}, "pic", 1, "Unable to open file: pic\n"},
        {{"pic.bmp"}, "pic.bmp", 0, success},
        {{"my.pic"}, "my.pic", 0, success},
        {{"my.pic.bmp"}, "my.pic", 1, "Unable to open file: my.pic\n"},
        {{"ten_chars_"}, "ten_chars_", 1, "Unable to open file: ten_chars_\n"},
        {{"ten_chars_.bmp"}, "ten_chars_", 0, success},
        {{"a_name_of_more_than_ten_characters.bmp"}, "a_name_of_more_than_ten_characters", 0, success},
        {{".bmp"}, "", 0, success},
        {{}, "", 1, "Unable to open file: \n"},
#ifdef _WIN32
        // Windows file names ignore case.
        {{"PIC.BMP"}, "PIC", 0, success},
#else
        {{"PIC.BMP"}, "PIC", 1, "Unable to open file: PIC\n"},
#endif
        {{"with space.bmp"}, "with space", 0, success},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("argument '" + c.argument + "'");
        temp_dir dir;
        for (const auto& file : c.files) {
            fs::copy_file(fixture("pattern-im-bmp3.bmp"), dir.path / file);
        }
        run_result run = run_tonemill(dir.path, {c.argument});
        EXPECT_EQ(run.out, banner + c.message);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(fs::exists(dir.path / output_name), c.status == 0);
    }
}

TEST(InputName, NamesInAnyLanguage)
{
    // Not one of these letters is in a Western Windows code page, so on
    // Windows they reach the program only through its UTF-8 code page. The
    // message names the file in the bytes it was given.
    const struct {
        std::string file;      // present in the folder, or "" for none
        std::string argument;
        int status;
        std::string message;
    } cases[] = {
        {"Логотип-fit.bmp", "Логотип-fit.bmp", 0, success},
        {"Ωμέγα.bmp", "Ωμέγα", 0, success},
        {"", "Ωμέγα", 1, "Unable to open file: Ωμέγα\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("argument '" + c.argument + "'");
        temp_dir dir;
        if (!c.file.empty()) {
            fs::copy_file(fixture("pattern-im-bmp3.bmp"), dir.path / fs::u8path(c.file));
        }
        run_result run = run_tonemill(dir.path, {c.argument});
        EXPECT_EQ(run.out, banner + c.message);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.status, c.status);
        if (c.status == 0) {
            expect_calc_file(dir.path / output_name, pattern_levels());
        } else {
            EXPECT_FALSE(fs::exists(dir.path / output_name));
        }
    }
}

TEST(InputName, DotInAFolderNameMeansNoExtensionIsAdded)
{
    temp_dir dir;
    fs::create_directories(dir.path / "pics" / "run");
    fs::create_directories(dir.path / "pics.d");
    fs::copy_file(fixture("pattern-im-bmp3.bmp"), dir.path / "pics" / "photo.bmp");
    fs::copy_file(fixture("pattern-im-bmp3.bmp"), dir.path / "pics.d" / "photo.bmp");
    const fs::path run_dir = dir.path / "pics" / "run";

    // "../photo" holds dots, so it is opened as typed, and photo.bmp is not tried.
    run_result dotted = run_tonemill(run_dir, {"../photo"});
    EXPECT_EQ(dotted.out, banner + "Unable to open file: ../photo\n");
    EXPECT_EQ(dotted.status, 1);

    run_result folder = run_tonemill(dir.path, {"pics.d/photo"});
    EXPECT_EQ(folder.out, banner + "Unable to open file: pics.d/photo\n");

    // A slash is no dot: "pics/photo" becomes "pics/photo.bmp".
    run_result plain = run_tonemill(dir.path, {"pics/photo"});
    EXPECT_EQ(plain.out, banner + success);
}

TEST(InputName, AFolderCannotBeRead)
{
    temp_dir dir;
    fs::create_directory(dir.path / "pic.bmp");
    run_result run = run_tonemill(dir.path, {"pic"});
#ifdef _WIN32
    // Windows refuses to open a folder as a file at all.
    EXPECT_EQ(run.out, banner + "Unable to open file: pic\n");
#else
    EXPECT_EQ(run.out, banner + "Unable to read file: pic\n");
#endif
    EXPECT_EQ(run.status, 1);
    expect_no_output(dir);
}

// A copy of the test pattern stored top-down: rows in file order from the top,
// height -64 (byte 22 becomes 0xC0, which fails the header test).
bytes top_down_pattern()
{
    bytes picture = read_file(fixture("pattern-im-bmp3.bmp"));
    bytes flipped = picture;
    for (std::size_t k = 0; k < 64; ++k) {
        std::copy_n(picture.begin() + 118 + 64 * (63 - k), 64, flipped.begin() + 118 + 64 * k);
    }
    flipped[22] = 0xC0;
    flipped[23] = flipped[24] = flipped[25] = 0xFF;
    return flipped;
}

TEST(Prompt, RedirectedAnswers)
{
    // The 24-bit picture fails the header test; only "y" and "Y" go on.
    const struct {
        std::optional<std::string> input;
        bool goes_on;
    } cases[] = {
        {std::string("y"), true},  {std::string("Y"), true},  {std::string("yes\n"), true},
        {std::string("n"), false}, {std::string("N"), false}, {std::string("\n"), false},
        {std::string(" y"), false}, {std::string("\x1b"), false}, {std::string("\x03"), false},
        {std::string(""), false},  {std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.input));
        temp_dir dir;
        run_result run = run_tonemill(dir.path, {fixture("pattern-24bit.bmp").string()}, c.input);
        EXPECT_EQ(run.err, "");
        if (c.goes_on) {
            EXPECT_EQ(run.out, banner + prompt + success);
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(read_file(dir.path / output_name).size(), 3149u);
        } else {
            EXPECT_EQ(run.out, banner + prompt);
            EXPECT_EQ(run.status, 1);
            expect_no_output(dir);
        }
    }
}

TEST(Prompt, PipedAnswers)
{
    // The first byte through a pipe is the answer; an empty pipe declines.
    const struct {
        std::string input;
        bool goes_on;
    } cases[] = {{"y\n", true}, {"Y", true}, {"n\n", false}, {"\r\n", false}, {"", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.input));
        temp_dir dir;
        run_result run = run_tonemill_piped(dir.path, {fixture("pattern-24bit.bmp").string()}, c.input);
        EXPECT_EQ(run.out, banner + prompt + (c.goes_on ? success : ""));
        EXPECT_EQ(run.status, c.goes_on ? 0 : 1);
        EXPECT_EQ(fs::exists(dir.path / output_name), c.goes_on);
    }
}

TEST(Prompt, DeclinedPromptLeavesAnExistingFileAlone)
{
    temp_dir dir;
    write_file(dir.path / output_name, bytes{1, 2, 3});
    run_result run = run_tonemill(dir.path, {fixture("pattern-24bit.bmp").string()}, std::string("n"));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(read_file(dir.path / output_name), (bytes{1, 2, 3}));
}

TEST(Prompt, TopDownPictureComesOutUpsideDown)
{
    temp_dir dir;
    write_file(dir.path / "topdown.bmp", top_down_pattern());
    run_result run = run_tonemill(dir.path, {"topdown.bmp"}, std::string("y"));
    EXPECT_EQ(run.out, banner + prompt + success);
    expect_calc_file(dir.path / output_name, upside_down(pattern_levels()));
}

TEST(Prompt, EachTestedHeaderByteBringsThePrompt)
{
    // Offsets 0, 1, 3, 18 and 22 are the only bytes the header test compares.
    for (std::size_t offset : {0, 1, 3, 18, 22}) {
        SCOPED_TRACE(offset);
        temp_dir dir;
        bytes picture = read_file(fixture("pattern-im-bmp3.bmp"));
        picture[offset] ^= 0x01;
        write_file(dir.path / "odd.bmp", picture);
        run_result run = run_tonemill(dir.path, {"odd.bmp"}, std::string("n"));
        EXPECT_EQ(run.out, banner + prompt);
        EXPECT_EQ(run.status, 1);
    }
    // Every other byte of the first 32 may differ without a prompt: here the
    // planes, bits per pixel and compression fields.
    temp_dir dir;
    bytes picture = read_file(fixture("pattern-im-bmp3.bmp"));
    for (std::size_t offset : {2, 26, 28, 30}) {
        picture[offset] ^= 0x01;
    }
    write_file(dir.path / "odd.bmp", picture);
    run_result run = run_tonemill(dir.path, {"odd.bmp"});
    EXPECT_EQ(run.out, banner + success);
}

TEST(ShortInput, EveryTruncationIsRefused)
{
    // Cut inside the header, the colour table (its last blue byte is at 114)
    // and the pixel rows (118 to 4213).
    const bytes picture = read_file(fixture("pattern-im-bmp3.bmp"));
    for (std::size_t length : {0, 1, 31, 32, 54, 55, 114, 117, 118, 181, 182, 2000, 4213}) {
        SCOPED_TRACE(length);
        temp_dir dir;
        write_file(dir.path / "cut.bmp", bytes(picture.begin(), picture.begin() + length));
        run_result run = run_tonemill(dir.path, {"cut"});
        // Files shorter than 32 bytes can't be tested and get no prompt;
        // the rest pass the header test and fail on a later read.
        EXPECT_EQ(run.out, banner + "Unable to read file: cut\n");
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.status, 1);
        expect_no_output(dir);
    }
}

TEST(ShortInput, HeaderOffsetsPastTheEndAreRefused)
{
    // 124-byte header picture cut at 4214: its pixels end at 4298.
    // Huge offsets must not wrap around to a small one.
    bytes v5 = read_file(fixture("pattern-im-v5.bmp"));
    bytes cut_v5(v5.begin(), v5.begin() + 4214);
    bytes huge_info = read_file(fixture("pattern-im-bmp3.bmp"));
    huge_info[14] = huge_info[15] = huge_info[16] = huge_info[17] = 0xFF;  // 14 + 0xFFFFFFFF
    bytes huge_pixels = read_file(fixture("pattern-im-bmp3.bmp"));
    huge_pixels[10] = huge_pixels[11] = huge_pixels[12] = huge_pixels[13] = 0xFF;
    for (const bytes* picture : {&cut_v5, &huge_info, &huge_pixels}) {
        temp_dir dir;
        write_file(dir.path / "bad.bmp", *picture);
        run_result run = run_tonemill(dir.path, {"bad.bmp"});
        EXPECT_EQ(run.out, banner + "Unable to read file: bad.bmp\n");
        EXPECT_EQ(run.status, 1);
        expect_no_output(dir);
    }
}

TEST(ShortInput, AShortFileAfterTheQuestionIsRefusedToo)
{
    temp_dir dir;
    bytes picture = top_down_pattern();
    picture.resize(1000);
    write_file(dir.path / "cut.bmp", picture);
    run_result run = run_tonemill(dir.path, {"cut.bmp"}, std::string("y"));
    EXPECT_EQ(run.out, banner + prompt + "Unable to read file: cut.bmp\n");
    EXPECT_EQ(run.status, 1);
    expect_no_output(dir);
}

TEST(Output, FailedWriteSaysSoAndKeepsTheOldFile)
{
    // What is left after each way a write can end is replace_file_test's;
    // here tonemill's one message for every failed write, on standard output
    // after the banner, and what stands at Velmora.85s left as it was.
    const bytes old = {1, 2, 3};
    const struct {
        const char* what;
        std::function<void(const fs::path&)> make;  // what stands at Velmora.85s
        bool size_limit;                            // run under a file size limit
    } rows[] = {
        // A folder in the output's place can't be opened for writing, even by root.
        {"a folder", [](const fs::path& out) {
             fs::create_directory(out);
             write_file(out / "inside", bytes{42});
         }, false},
#ifndef _WIN32
        // Writes to /dev/full fail with "no space left on device"; a device
        // is written directly, and the link to it stays. Windows has no such
        // device, and a full disk can't be made there by a test.
        {"a link to /dev/full", [](const fs::path& out) { fs::create_symlink("/dev/full", out); }, false},
        // Under a limit of 2 blocks of 1024 bytes, with SIGXFSZ at its
        // default disposition, the converter must not be killed by the
        // signal: its write fails, and no temporary file is left.
        {"nothing, under a file size limit", [](const fs::path&) {}, true},
        {"an old file, under a file size limit", [&](const fs::path& out) { write_file(out, old); }, true},
#endif
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        temp_dir dir;
        const fs::path out = dir.path / output_name;
        row.make(out);
        const fs::file_status before = fs::symlink_status(out);
        const std::vector<std::string> names_before = names_in(dir.path);

        const std::string picture = fixture("pattern-im-bmp3.bmp").string();
        run_result run = row.size_limit
                             ? run_program("/bin/sh", dir.path,
                                           {"-c", "trap - XFSZ; ulimit -f 2 && exec \"$0\" \"$1\"", TONEMILL_BINARY,
                                            picture})
                             : run_tonemill(dir.path, {picture});
        EXPECT_EQ(run.out, banner + "Unable to write file Velmora.85s.\n");
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(names_in(dir.path), names_before);
        EXPECT_EQ(fs::symlink_status(out).type(), before.type());
        if (fs::is_directory(out)) {
            EXPECT_EQ(read_file(out / "inside"), bytes{42});
        } else if (fs::is_symlink(out)) {
            EXPECT_EQ(fs::read_symlink(out), "/dev/full");
        } else if (fs::exists(out)) {
            EXPECT_EQ(read_file(out), old);
        }
    }
}

TEST(Output, ReadOnlyFileIsLeftUnchanged)
{
    temp_dir dir;
    write_file(dir.path / output_name, bytes{1, 2, 3});
#ifdef _WIN32
    fs::permissions(dir.path / output_name, fs::perms::owner_read);
    // Wine run by root maps the read-only attribute to permission bits that
    // root may ignore; Windows itself refuses every writer.
    if (std::ofstream(dir.path / output_name, std::ios::app)) {
        GTEST_SKIP() << "this user may write a read-only file; "
                        "Output.FailedWriteSaysSoAndKeepsTheOldFile covers a refusal";
    }
    run_result run = run_tonemill(dir.path, {fixture("pattern-im-bmp3.bmp").string()});
#else
    // As a user who may not write it (root may), in a folder anyone may
    // write: only the file's own permissions refuse it.
    fs::permissions(dir.path / output_name, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(dir.path, fs::perms::all);
    fs::copy_file(fixture("pattern-im-bmp3.bmp"), dir.path / "pic.bmp");
    std::optional<run_result> as_user = run_as_normal_user(TONEMILL_BINARY, dir.path, {"pic.bmp"});
    if (!as_user) {
        GTEST_SKIP() << "root may write a read-only file, and setpriv is missing to run as another user";
    }
    run_result run = *as_user;
#endif
    EXPECT_EQ(run.out, banner + "Unable to write file Velmora.85s.\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(read_file(dir.path / output_name), (bytes{1, 2, 3}));
#ifndef _WIN32
    EXPECT_EQ(names_in(dir.path), (std::vector<std::string>{"Velmora.85s", "pic.bmp"}));
#endif
}

TEST(Output, ReadErrorComesBeforeTheOutputIsTried)
{
    temp_dir dir;
    fs::create_directory(dir.path / output_name);
    bytes picture = read_file(fixture("pattern-im-bmp3.bmp"));
    picture.resize(3000);
    write_file(dir.path / "cut.bmp", picture);
    run_result run = run_tonemill(dir.path, {"cut.bmp"});
    EXPECT_EQ(run.out, banner + "Unable to read file: cut.bmp\n");
    EXPECT_EQ(run.status, 1);
}

#ifndef _WIN32
TEST(Output, LinkLeadsToTheFileItNames)
{
    // The file the link names is replaced, through a temporary file in its
    // own folder; the link stays.
    temp_dir dir;
    fs::create_directory(dir.path / "run");
    fs::create_directory(dir.path / "keep");
    write_file(dir.path / "keep" / "pic.85s", bytes{1, 2, 3});
    fs::create_symlink("../keep/pic.85s", dir.path / "run" / output_name);
    run_result run = run_tonemill(dir.path / "run", {fixture("pattern-im-bmp3.bmp").string()});
    EXPECT_EQ(run.out, banner + success);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(fs::is_symlink(dir.path / "run" / output_name));
    expect_calc_file(dir.path / "keep" / "pic.85s", pattern_levels());
    EXPECT_EQ(names_in(dir.path / "run"), std::vector<std::string>{"Velmora.85s"});
    EXPECT_EQ(names_in(dir.path / "keep"), std::vector<std::string>{"pic.85s"});
}

TEST(StandardHandles, ClosedOnesAreTakenAsEmpty)
{
    // A picture that brings the question and holds "y" at offset 4096, where
    // a read of the answer would find it if the picture took descriptor 0.
    temp_dir dir;
    bytes picture = read_file(fixture("pattern-im-bmp3.bmp"));
    picture[18] ^= 0x01;
    picture[4096] = 'y';
    write_file(dir.path / "odd.bmp", picture);
    // No input at all: the question is declined.
    run_result declined = run_program("/bin/sh", dir.path, {"-c", "exec \"$0\" odd.bmp <&-", TONEMILL_BINARY});
    EXPECT_EQ(declined.out, banner + prompt);
    EXPECT_EQ(declined.status, 1);
    expect_no_output(dir);

    // With standard output closed the conversion goes through, and the file
    // holds only what it should.
    run_result run = run_program("/bin/sh", dir.path, {"-c", "exec \"$0\" odd.bmp >&-", TONEMILL_BINARY},
                                 std::string("y"));
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.status, 0);
    bytes file = read_file(dir.path / output_name);
    ASSERT_EQ(file.size(), 3149u);
    EXPECT_EQ(bytes(file.begin(), file.begin() + 74), expected_calc_header());
    EXPECT_EQ(stored_checksum(file), data_section_sum(file));
}

#endif

// Making allocation fail needs a library preloaded into the converter, which
// only the GNU C library offers.
#ifndef _WIN32
TEST(Memory, NoMemoryForTheWorkingBuffers)
{
#ifdef TONEMILL_SANITIZED
    GTEST_SKIP() << "AddressSanitizer replaces malloc, so the LD_PRELOAD interposer that fails "
                    "it can't be loaded into a sanitizer build; the plain build runs this test";
#endif
    // packed_image is 4096 bytes, level_map 8192. The input does not exist, so
    // "Unable to open file" would show if the program went on to open it.
    for (const char* size : {"4096", "8192"}) {
        SCOPED_TRACE(size);
        temp_dir dir;
        run_result run = run_tonemill(dir.path, {"missing.bmp"}, std::nullopt,
                                      {std::string("LD_PRELOAD=") + FAIL_ALLOC_MODULE,
                                       std::string("FAIL_MALLOC_SIZE=") + size});
        EXPECT_EQ(run.out, banner + "Not enough memory.\n");
        EXPECT_EQ(run.status, 1);
        expect_no_output(dir);
    }
}
#endif

}  // namespace
