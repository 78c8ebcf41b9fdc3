// The command line's reading, in this process: the one number syntax, and
// what a list of declared options makes of arguments (names, --help,
// --version, the first wrong option and its words).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "options.h"

namespace {

TEST(Options, OneNumberSyntax)
{
    // Decimal digits, '-' only where allowed, a '.' only before more digits.
    const struct {
        const char* text;
        bool negative_allowed;
        bool reads;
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
        bool too_large;
    } wholes[] = {
        {"0", true, 0, false},     {"100", true, 100, false},  {"101", true, 101, true},
        {"99999999999999999999999", true, 101, true},          {"-1", false, 0, false},
        {"1.0", false, 0, false},  {"", false, 0, false},      {"+1", false, 0, false},
    };
    for (const auto& row : wholes) {
        SCOPED_TRACE(row.text);
        std::size_t value = 7;
        bool too_large = false;
        EXPECT_EQ(reads_whole(row.text, 100, value, too_large), row.reads);
        if (row.reads) {
            EXPECT_EQ(value, row.value);
            EXPECT_EQ(too_large, row.too_large);
        }
    }
}

TEST(Options, WhatACommandLineAsks)
{
    using ask = command_line::ask;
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
        EXPECT_EQ(number, row.number);
    }
}

}  // namespace
