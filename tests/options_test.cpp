// The command line's reading, in this process: the one number syntax, what
// a list of declared options makes of arguments (names, --help, --version,
// the first wrong option and its words), and the option tables of
// tonemill-fit and tonemill-preview, each option setting its choice and
// wording its refusals.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "fit_command_line.h"
#include "methods.h"
#include "options.h"
#include "preview_command_line.h"

namespace {

// The tables call reads_number and reads_whole directly, with no declared option between, so a
// failure here lies in the syntax and not in an option's range or its message.
TEST(Options, OneNumberSyntax)
{
    // Decimal digits, '-' only where allowed, a '.' only before more digits.
    const struct {
        const char* text;
        // The same text can go either way: "-3" reads as -3 when negatives are allowed and is
        // refused when they are not. A lone "-" and "--1" are refused even then.
        bool negative_allowed;
        bool reads;
        // In the rows that must be refused this 0 is only a filler and is not compared.
        double value;
    } rows[] = {
        {"0", false, true, 0},       {"12", false, true, 12},     {"2.5", false, true, 2.5},
        {"-3", true, true, -3},      {"-0.25", true, true, -0.25}, {"-3", false, false, 0},
        {"", false, false, 0},       {"-", true, false, 0},       {".5", false, false, 0},
        {"5.", false, false, 0},     {"+5", false, false, 0},     {" 5", false, false, 0},
        {"5 ", false, false, 0},     {"1e3", false, false, 0},    {"0x10", false, false, 0},
        {"nan", false, false, 0},    {"inf", false, false, 0},    {"1,5", false, false, 0},
        {"1.2.3", false, false, 0},  {"--1", true, false, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        // No row expects -99, so a call that returns true without storing a number fails the
        // comparison below.
        double value = -99;
        EXPECT_EQ(reads_number(row.text, row.negative_allowed, value), row.reads);
        if (row.reads) {
            EXPECT_EQ(value, row.value);
        }
    }

    // Whole numbers: digits alone, too_large past the limit.
    const struct {
        const char* text;
        bool reads;
        std::size_t value;
        // A number past the limit still counts as read, so that a caller can tell "too large" from
        // "not a number". With the limit 100, both "101" and the 23 digit row give 101: the value
        // stops one past the limit instead of overflowing.
        bool too_large;
    } wholes[] = {
        {"0", true, 0, false},     {"100", true, 100, false},  {"101", true, 101, true},
        {"99999999999999999999999", true, 101, true},          {"-1", false, 0, false},
        {"1.0", false, 0, false},  {"", false, 0, false},      {"+1", false, 0, false},
    };
    for (const auto& row : wholes) {
        SCOPED_TRACE(row.text);
        // No row expects 7, so a call that reads the text but leaves the value alone is caught.
        std::size_t value = 7;
        bool too_large = false;
        EXPECT_EQ(reads_whole(row.text, 100, value, too_large), row.reads);
        if (row.reads) {
            EXPECT_EQ(value, row.value);
            EXPECT_EQ(too_large, row.too_large);
        }
    }
}

// Arguments are read from left to right, and the first --help, --version or mistake ends the
// reading. So "a --help --bogus" asks for help, while "--bogus --help" is wrong. Names met before
// that point are kept, as the "a" before --help is.
TEST(Options, WhatACommandLineAsks)
{
    using ask = command_line::ask;
    // A single "-" is a name, not an option. After "--" everything is a name: "-", "--", "--flag",
    // "-x" gives the names "-", "--flag" and "-x", and the flag stays false. An option's name must
    // match in full, so --numbers is unknown although --number exists.
    const struct {
        std::vector<std::string> args;
        ask asked;
        std::vector<std::string> names;
        std::string problem;
        bool flag;
        double number;
    } rows[] = {
        {{}, ask::run, {}, "", false, 1},
        {{"a.png", "--flag", "b.bmp"}, ask::run, {"a.png", "b.bmp"}, "", true, 1},
        {{"--number", "2.5", "a"}, ask::run, {"a"}, "", false, 2.5},
        {{"--number=-3", "a"}, ask::run, {"a"}, "", false, -3},
        {{"-", "--", "--flag", "-x"}, ask::run, {"-", "--flag", "-x"}, "", false, 1},
        {{"a", "--help", "--bogus"}, ask::help, {"a"}, "", false, 1},
        {{"-h"}, ask::help, {}, "", false, 1},
        {{"--version", "--number", "x"}, ask::version, {}, "", false, 1},
        {{"--bogus", "--help"}, ask::wrong, {}, "Unknown option: --bogus", false, 1},
        {{"-x"}, ask::wrong, {}, "Unknown option: -x", false, 1},
        {{"--flag=yes"}, ask::wrong, {}, "--flag takes no value, found \"yes\"", false, 1},
        {{"a", "--number"}, ask::wrong, {"a"}, "--number needs a number from -5 to 5", false, 1},
        {{"--number", "6"}, ask::wrong, {}, "--number needs a number from -5 to 5, found \"6\"", false, 1},
        {{"--number", "1e1"}, ask::wrong, {}, "--number needs a number from -5 to 5, found \"1e1\"", false, 1},
        {{"--kind", "round"}, ask::wrong, {}, "--kind needs square or flat, found \"round\"", false, 1},
        {{"--numbers", "1"}, ask::wrong, {}, "Unknown option: --numbers", false, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.args));
        bool flag = false;
        double number = 1;
        std::size_t kind = 0;
        // The options write into the three locals above, so these must outlive the list. They are
        // made anew for each row, because a flag set by one row would otherwise show in the next.
        const option_list options = {
            flag_option("--flag", "a flag", flag),
            number_option("--number", "N", "a number", -5, 5, 1, number),
            choice_option("--kind", "K", {{"square", ""}, {"flat", ""}}, [&kind](std::size_t i) { kind = i; }),
        };
        const command_line read = read_command_line(row.args, options);
        EXPECT_EQ(read.asked, row.asked);
        EXPECT_EQ(read.names, row.names);
        EXPECT_EQ(read.problem, row.problem);
        EXPECT_EQ(flag, row.flag);
        // The rows with a refused number expect the starting 1: "--number 6" is outside -5 to 5
        // and must leave the variable as it was, not store 6 and then complain.
        EXPECT_EQ(number, row.number);
    }
}

// Every field a run's options set, compared one by one.
void expect_same_choices(const fit_choices& read, const fit_choices& expected)
{
    // The check that an option changes nothing else rests on this list being complete. A field
    // added to fit_options or fit_choices needs its own line here, or a change to it goes unseen.
    // EXPECT is used throughout, so one run reports every field that differs.
    const fit_options& got = read.options;
    const fit_options& want = expected.options;
    EXPECT_EQ(got.invert, want.invert);
    EXPECT_EQ(got.quarter_turns, want.quarter_turns);
    EXPECT_EQ(got.mirror, want.mirror);
    EXPECT_EQ(got.frame, want.frame);
    EXPECT_EQ(got.crop.left, want.crop.left);
    EXPECT_EQ(got.crop.top, want.crop.top);
    EXPECT_EQ(got.crop.width, want.crop.width);
    EXPECT_EQ(got.crop.height, want.crop.height);
    EXPECT_EQ(got.dither, want.dither);
    // The floating point fields are compared exactly. That works because the table's fractions,
    // such as 2.5 and 45.5, have an exact binary form.
    EXPECT_EQ(got.brightness, want.brightness);
    EXPECT_EQ(got.contrast, want.contrast);
    EXPECT_EQ(got.stretch_contrast, want.stretch_contrast);
    EXPECT_EQ(got.display.grays, want.display.grays);
    EXPECT_EQ(got.fit_to_display, want.fit_to_display);
    EXPECT_EQ(got.background.red, want.background.red);
    EXPECT_EQ(got.background.green, want.background.green);
    EXPECT_EQ(got.background.blue, want.background.blue);
    EXPECT_EQ(got.viewing_distance_cm, want.viewing_distance_cm);
    EXPECT_EQ(read.calc, expected.calc);
    // The crop is held twice, as numbers and as the text typed, and both must agree with the
    // expected run.
    EXPECT_EQ(read.crop_text, expected.crop_text);
    EXPECT_EQ(read.sheet_name, expected.sheet_name);
    EXPECT_EQ(read.out_dir, expected.out_dir);
}

// tonemill-fit's arguments, read with its own declarations.
command_line read_fit(const std::vector<std::string>& args, fit_choices& choices)
{
    // The declared options write into choices while the arguments are read, so the caller looks
    // for the values there and for the names and the problem in the result.
    return read_command_line(args, declare_fit_options(choices));
}

// Each row fills one fit_choices from the arguments and another by hand, both starting from the
// defaults, and then compares every field. An option that sets the right field but also disturbs a
// second one therefore fails.
TEST(FitOptions, EachOptionSetsItsChoiceAndNothingElse)
{
    using change = std::function<void(fit_choices&)>;
    const struct {
        std::vector<std::string> args;
        // The function changes a default fit_choices in the way the arguments should. The table
        // thus names only what differs, and a changed default needs no edit here. The row with a
        // picture alone changes nothing, and the row with --framing twice shows that the last one
        // counts.
        change expected;
    } rows[] = {
        {{"pic.png"}, [](fit_choices&) {}},
        {{"--invert"}, [](fit_choices& c) { c.options.invert = true; }},
        {{"--rotate", "90"}, [](fit_choices& c) { c.options.quarter_turns = 1; }},
        {{"--rotate=270"}, [](fit_choices& c) { c.options.quarter_turns = 3; }},
        {{"--mirror"}, [](fit_choices& c) { c.options.mirror = true; }},
        {{"--framing", "fill"}, [](fit_choices& c) { c.options.frame = framing::fill; }},
        {{"--framing=fill", "--framing=stretch"}, [](fit_choices& c) { c.options.frame = framing::stretch; }},
        {{"--crop", "007,2,3,4"},
         [](fit_choices& c) {
             // The numbers are left, top, width and height. The leading zeros of "007" vanish in
             // the number 7 but stay in the text, which must be kept exactly as typed.
             c.options.crop = {7, 2, 3, 4};
             c.crop_text = "007,2,3,4";
         }},
        {{"--dither", "dbs-blur"}, [](fit_choices& c) { c.options.dither = dither_method::dbs_blur; }},
        {{"--dither=none"}, [](fit_choices& c) { c.options.dither = dither_method::none; }},
        {{"--brightness", "-30"}, [](fit_choices& c) { c.options.brightness = -30; }},
        {{"--contrast=2.5"}, [](fit_choices& c) { c.options.contrast = 2.5; }},
        {{"--stretch-contrast"}, [](fit_choices& c) { c.options.stretch_contrast = true; }},
        {{"--display", "250,210,170,130,90,50,20,5"},
         [](fit_choices& c) { c.options.display.grays = {250, 210, 170, 130, 90, 50, 20, 5}; }},
        {{"--plain-tones"}, [](fit_choices& c) { c.options.fit_to_display = false; }},
        {{"--viewing-distance", "45.5"}, [](fit_choices& c) { c.options.viewing_distance_cm = 45.5; }},
        {{"--background", "#1A2b3C"}, [](fit_choices& c) { c.options.background = {0x1A, 0x2B, 0x3C}; }},
        {{"--background=black"}, [](fit_choices& c) { c.options.background = {0, 0, 0}; }},
        {{"--calc"}, [](fit_choices& c) { c.calc = true; }},
        {{"--out-dir", "done"}, [](fit_choices& c) { c.out_dir = "done"; }},
        {{"--sheet=all.PNG"}, [](fit_choices& c) { c.sheet_name = "all.PNG"; }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.args));
        fit_choices read;
        const command_line line = read_fit(row.args, read);
        EXPECT_EQ(line.asked, command_line::ask::run);
        EXPECT_EQ(line.problem, "");
        fit_choices expected;
        // This runs after the reading but on a separate object, so nothing the options did can
        // leak into what is expected.
        row.expected(expected);
        expect_same_choices(read, expected);
    }
}

// The help names other options as the command line spells them, none left
// in the core's own marks.
TEST(FitOptions, HelpSpellsEveryOptionItNames)
{
    // The declared options refer to this object, so it must live as long as the loop over them,
    // even though no argument is read here.
    fit_choices choices;
    for (const option_decl& option : declare_fit_options(choices)) {
        SCOPED_TRACE(option.name);
        // A mark of the core's begins with '{', so finding one means that an option's name was not
        // put in its place. The --mirror text below shows a finished replacement, with --rotate
        // spelled out.
        EXPECT_EQ(option.help.find('{'), std::string::npos) << option.help;
        if (option.name == "--mirror") {
            EXPECT_EQ(option.help, "mirror the picture left to right, after --rotate");
        }
    }
}

// A wrong value is named by its option, in the words tonemill-preview uses
// for the same mistake, and the reading stops there.
TEST(FitOptions, WrongValuesAreNamedByTheirOption)
{
    // The registry's names, in its order.
    std::string dither_names;
    // The names are joined as a sentence lists them. With three names, i = 0 adds nothing before
    // its name, i = 1 adds ", " and i = 2, the last, adds " or ". A method added to the registry
    // thus needs no change here.
    for (std::size_t i = 0; i < dither_registry.size; ++i) {
        dither_names += i == 0 ? "" : i + 1 == dither_registry.size ? " or " : ", ";
        dither_names += dither_registry[i].name;
    }
    const struct {
        std::vector<std::string> args;
        // The words follow a pattern: "needs ..." alone when the value is absent, and with ",
        // found" and the text when it is there but wrong, even if it is empty. A list with the
        // wrong count or a number too large is worded after a colon instead.
        std::string problem;
    } rows[] = {
        {{"pic.png", "--framing"}, "--framing needs letterbox, fill or stretch"},
        {{"pic.png", "--display"}, "--display needs even, linear or 8 grays G0,...,G7"},
        {{"--calc=yes"}, "--calc takes no value, found \"yes\""},
        {{"--framing=crop"}, "--framing needs letterbox, fill or stretch, found \"crop\""},
        {{"--rotate", "0"}, "--rotate needs 90, 180 or 270, found \"0\""},
        {{"--rotate=-90"}, "--rotate needs 90, 180 or 270, found \"-90\""},
        {{"--dither", "random"}, "--dither needs " + dither_names + ", found \"random\""},
        {{"--brightness", "lots"}, "--brightness needs a number from -100 to 100, found \"lots\""},
        {{"--brightness=101"}, "--brightness needs a number from -100 to 100, found \"101\""},
        {{"--brightness=nan"}, "--brightness needs a number from -100 to 100, found \"nan\""},
        {{"--contrast=-1"}, "--contrast needs a number from 0 to 10, found \"-1\""},
        {{"--contrast="}, "--contrast needs a number from 0 to 10, found \"\""},
        {{"--viewing-distance=14"}, "--viewing-distance needs a number from 15 to 100, found \"14\""},
        {{"--background", "grey"}, "--background needs white, black or #RRGGBB, found \"grey\""},
        {{"--background=#fff"}, "--background needs white, black or #RRGGBB, found \"#fff\""},
        {{"--display", "1,2,3"}, "--display: expected 8 grays G0,...,G7 separated by commas, found 3 in \"1,2,3\""},
        {{"--crop", "0,0,0,5"}, "--crop needs a width and height of at least 1, found \"0,0,0,5\""},
        {{"--crop=0,100000001,5,5"},
         "--crop: 100000001 is too large (a picture is at most 100000000 pixels wide or high)"},
        {{"--crop", "1,2,3"}, "--crop needs X,Y,W,H, four whole numbers, found \"1,2,3\""},
        {{"pic.png", "--sheet"}, "--sheet needs a file name ending in .png"},
        {{"--sheet", "sheet.bmp"}, "--sheet needs a file name ending in .png, found \"sheet.bmp\""},
        {{"--out-dir="}, "--out-dir needs a folder's name, found \"\""},
    };
    // In the rows without a value the option stands last. An argument after it would be taken as
    // its value, and the message would then quote that argument.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.problem);
        fit_choices read;
        const command_line line = read_fit(row.args, read);
        EXPECT_EQ(line.asked, command_line::ask::wrong);
        EXPECT_EQ(line.problem, row.problem);
    }
}

// Every numeric option reads the same plain decimals: digits, a '-' only
// where the range holds negatives, a '.' only before more digits. Anything
// else (hex, an exponent, a sign or space around the number) gets the
// option's own message, as a value outside the range does.
TEST(FitOptions, EveryNumericOptionTakesPlainDecimalsOnly)
{
    const struct {
        const char* option;
        // The part of the message between "needs" and ", found", shared by all the refused texts
        // of the row.
        std::string needs;
        // This is nullptr for --crop, which holds four numbers and not one. Its rows compare the
        // text kept instead.
        std::function<double(const fit_choices&)> value;
        std::vector<std::string> taken;
        // These lie just past the syntax or the range. A 1 followed by 400 zeros is beyond what a
        // double holds, yet it must get the same message as a plain 101. "-0" is refused where the
        // range holds no negatives, though it equals 0.
        std::vector<std::string> refused;
    } rows[] = {
        {"--brightness", "a number from -100 to 100", [](const fit_choices& c) { return c.options.brightness; },
         {"30", "-30", "-100", "100", "0.5", "-0.25", "007", "-0"},
         {"0x1E", "0x1p4", " 30", "\t30", "30 ", "+30", "30.", ".5", "1e-400", "1e1", "-", "--30", "inf", "nan",
          "30,5", "", "101", "-100.5", "1" + std::string(400, '0')}},
        {"--contrast", "a number from 0 to 10", [](const fit_choices& c) { return c.options.contrast; },
         {"0", "10", "1.05", "0.000"}, {"-0", "-1", "+1", "1.", "0x1", "1e0", " 1", "10.001"}},
        {"--viewing-distance", "a number from 15 to 100",
         [](const fit_choices& c) { return c.options.viewing_distance_cm; }, {"15", "100", "30.5"},
         {"14.99", "100.01", "+30", "30.", "3e1", "0x1E", " 30", "30\n"}},
        {"--crop", "X,Y,W,H, four whole numbers", nullptr, {"0,0,1,1", "007,0,5,5", "0,0,128,64"},
         {"+1,0,5,5", " 1,0,5,5", "1 ,0,5,5", "0x1,0,5,5", "1e0,0,5,5", "1.0,0,5,5", "-0,0,5,5", "0,0,5,5,"}},
    };
    for (const auto& row : rows) {
        for (const std::string& value : row.taken) {
            SCOPED_TRACE(std::string(row.option) + " " + value);
            // A fresh object for each text keeps the value of one reading from passing for that of
            // the next.
            fit_choices read;
            // A value that starts with '-' is taken as the next argument too.
            const command_line line = read_fit({row.option, value, "pic.png"}, read);
            EXPECT_EQ(line.asked, command_line::ask::run);
            // The picture must be the only name left, which shows that the option took the value
            // and did not leave it as a name.
            EXPECT_EQ(line.names, std::vector<std::string>{"pic.png"});
            // A std::function made from nullptr is empty and tests as false. Calling it would
            // throw.
            if (row.value) {
                // The standard library's own reading is the measure: "007" must give 7 and "-0.25"
                // the same double as strtod. "-0" passes with either sign of zero, since the two
                // compare equal.
                EXPECT_EQ(row.value(read), std::strtod(value.c_str(), nullptr));
            } else {
                EXPECT_EQ(read.crop_text, value);
            }
        }
        for (const std::string& value : row.refused) {
            SCOPED_TRACE(std::string(row.option) + " \"" + value + "\"");
            fit_choices read;
            // The value is joined with "=" so that an empty text, or one that starts with a space
            // or a '-', reaches the option as part of a single argument.
            const command_line line = read_fit({std::string(row.option) + "=" + value, "pic.png"}, read);
            EXPECT_EQ(line.asked, command_line::ask::wrong);
            EXPECT_EQ(line.problem, std::string(row.option) + " needs " + row.needs + ", found \"" + value + "\"");
        }
    }
}

// --scale reads numbers as every numeric option of tonemill-fit does, and
// --display is worded in both programs alike.
TEST(PreviewOptions, ScaleAndDisplay)
{
    const struct {
        std::vector<std::string> args;
        std::string problem;
        // The refused rows expect 4, the value the loop starts from: a refused option must leave
        // the scale alone.
        std::size_t scale;
        // One gray is enough to tell the displays apart. The even display has 219 here and the
        // linear one 238. The refused list "0,36,73,..." would give 36 had it been stored, so 219
        // shows that the display was left alone.
        unsigned char gray_1;  // the display model's gray of level 1
    } rows[] = {
        {{}, "", 4, 219},
        {{"--scale", "1"}, "", 1, 219},
        {{"--scale=16"}, "", 16, 219},
        {{"--scale", "02"}, "", 2, 219},
        {{"--display", "linear", "a.85s"}, "", 4, 238},  // the code whose light is 6/7
        {{"--scale"}, "--scale needs a whole number from 1 to 16", 4, 219},
        {{"--scale", "2x"}, "--scale needs a whole number from 1 to 16, found \"2x\"", 4, 219},
        {{"--display"}, "--display needs even, linear or 8 grays G0,...,G7", 4, 219},
        {{"--display", "bright"}, "--display: expected even, linear or 8 grays G0,...,G7, found \"bright\"", 4, 219},
        {{"--display=255,0"}, "--display: expected 8 grays G0,...,G7 separated by commas, found 2 in \"255,0\"", 4,
         219},
        {{"--display", "0,36,73,109,146,182,219,255"},
         "--display: gray 1 (36) is lighter than gray 0 (0): the grays go from level 0, the lightest, to level 7, "
         "the darkest",
         4, 219},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.args));
        std::size_t scale = 4;
        // The display starts from the even one, whose 219 the rows without a valid --display
        // expect.
        display_model display = even_display;
        const command_line line = read_command_line(row.args, declare_preview_options(scale, display));
        EXPECT_EQ(line.problem, row.problem);
        EXPECT_EQ(scale, row.scale);
        EXPECT_EQ(display.grays[1], row.gray_1);
    }
    // 0 and 17 stand just outside 1 to 16, and the long row of 9s is too large for the scale's
    // type. The others break the whole number syntax, "4.0" included, although its value is whole.
    for (const std::string text :
         {"+4", " 4", "4 ", "4.0", "4.", "0x4", "-4", "-0", "4e0", "17", "0", "99999999999999999999999", "four", ""}) {
        SCOPED_TRACE(text);
        std::size_t scale = 4;
        display_model display = even_display;
        const command_line line = read_command_line({"--scale=" + text}, declare_preview_options(scale, display));
        EXPECT_EQ(line.problem, "--scale needs a whole number from 1 to 16, found \"" + text + "\"");
        EXPECT_EQ(scale, 4u);
    }
}

}  // namespace
