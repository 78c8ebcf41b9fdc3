// The conversion core on pictures whose answer is known by construction:
// flat fields and bands of the model's grays, ramps, stripes finer than a
// screen pixel, pictures of every shape under each framing, transparency;
// and the display model's texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "display_model.h"
#include "fit_command_line.h"
#include "fit_core.h"
#include "methods.h"
#include "region_map.h"
#include "selective_dither.h"

namespace {

constexpr int screen_columns = 128;
constexpr int screen_rows = 64;

// The sRGB curve as the standard writes it, for expected light.
double srgb_to_light(int code)
{
    const double c = code / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

struct rgb_picture {
    int width;
    int height;
    int channels;
    std::vector<unsigned char> pixels;

    rgb_picture(int w, int h, int ch = 3) : width(w), height(h), channels(ch), pixels(std::size_t(w) * h * ch, 255) {}

    void set(int x, int y, unsigned char r, unsigned char g, unsigned char b, unsigned char a = 255)
    {
        unsigned char* p = &pixels[(std::size_t(y) * width + x) * channels];
        p[0] = r;
        p[1] = g;
        p[2] = b;
        if (channels == 4) {
            p[3] = a;
        }
    }
    void set_gray(int x, int y, unsigned char gray) { set(x, y, gray, gray, gray); }
};

level_screen fit(const rgb_picture& picture, const fit_options& options)
{
    srgb_picture in;
    in.width = picture.width;
    in.height = picture.height;
    in.channels = picture.channels;
    in.pixels = picture.pixels.data();
    level_screen levels = filled_screen(99);
    fit_picture(in, options, levels);
    return levels;
}

// Every dither of the registry, so that a new one is tested here at once.
std::vector<dither_method> all_dithers()
{
    std::vector<dither_method> methods;
    for (const dither_entry& row : dither_registry) {
        methods.push_back(row.method);
    }
    return methods;
}

const char* name_of(dither_method method)
{
    return dither_entry_of(method).name;
}

// Mean shown light of the screen columns from x0 to x1 (excluded), all rows.
double mean_light(const level_screen& levels, const display_model& model, int x0, int x1, int y0 = 0,
                  int y1 = screen_rows)
{
    double sum = 0;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            sum += srgb_to_light(model.grays[levels[y * screen_columns + x]]);
        }
    }
    return sum / ((x1 - x0) * (y1 - y0));
}

const display_model measured_display{{240, 200, 170, 140, 100, 60, 30, 10}};

struct named_model {
    const char* name;
    display_model model;
};

std::vector<named_model> all_models()
{
    return {{"even", even_display}, {"linear", linear_display()}, {"measured", measured_display}};
}

// A registry's rows: each name found again as its own row, names and labels
// unique and non-empty, and a name that differs at all not found.
template <typename Entry, typename Value>
void expect_rows_named_once(const registry<Entry>& table, const Entry* (*find)(const std::string&),
                            Value Entry::*value, const Entry& (*entry_of)(Value))
{
    std::set<std::string> names;
    std::set<std::string> labels;
    for (const Entry& row : table) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(find(row.name), &row);
        EXPECT_EQ(&entry_of(row.*value), &row);
        EXPECT_TRUE(names.insert(row.name).second) << "the name is used twice";
        EXPECT_TRUE(labels.insert(row.label).second) << "the label is used twice";
        EXPECT_FALSE(std::string(row.name).empty());
        EXPECT_FALSE(std::string(row.label).empty());
        std::string upper = row.name;
        upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
        for (const std::string& near : {upper, std::string(row.name) + " ", std::string(row.name).substr(1)}) {
            EXPECT_EQ(find(near), nullptr) << '"' << near << '"';
        }
    }
    EXPECT_EQ(find(""), nullptr);
}

}  // namespace

// (One row for each value, the default first, are methods.cpp's static_asserts.)
TEST(Registry, EveryNameLeadsBackToItsRowAndIsUsedOnce)
{
    expect_rows_named_once(dither_registry, find_dither, &dither_entry::method, dither_entry_of);
    expect_rows_named_once(framing_registry, find_framing, &framing_entry::frame, framing_entry_of);
    // Each dither runs a function of its own: a copied row would show here.
    std::set<dither_function> functions;
    for (const dither_entry& row : dither_registry) {
        EXPECT_TRUE(functions.insert(row.run).second) << row.name;
    }
}

// The registry says which dithers the viewing distance changes (--help
// names them): exactly those give other levels for a ramp seen from the
// range's two ends.
TEST(Registry, ViewingDistanceChangesExactlyTheDithersThatSaySo)
{
    rgb_picture ramp(256, 128);
    for (int y = 0; y < ramp.height; ++y) {
        for (int x = 0; x < ramp.width; ++x) {
            ramp.set_gray(x, y, static_cast<unsigned char>(x));
        }
    }
    for (const dither_entry& row : dither_registry) {
        SCOPED_TRACE(row.name);
        fit_options near;
        near.dither = row.method;
        near.viewing_distance_cm = viewing_distance_range.low;
        fit_options far = near;
        far.viewing_distance_cm = viewing_distance_range.high;
        EXPECT_EQ(fit(ramp, near) != fit(ramp, far), row.uses_viewing_distance);
    }
}

// An option's range and default as tonemill-fit's manual page states them
// in its entry: "from LOW to HIGH[ cm], INITIAL by default".
struct stated_range {
    double low = 0, high = 0, initial = 0;
    bool found = false;
};
stated_range manual_range(const std::string& option)
{
    std::ifstream page(std::string(MANUAL_DIR) + "/tonemill-fit.1", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(page)), std::istreambuf_iterator<char>());
    std::string escaped;
    for (char ch : option) {
        escaped += ch == '-' ? std::string("\\-") : std::string(1, ch);
    }
    const std::size_t at = text.find(".BI " + escaped + " ");
    if (at == std::string::npos) {
        return {};
    }
    std::string entry = text.substr(at, text.find(".TP", at) - at);
    std::string plain;
    for (std::size_t i = 0; i < entry.size(); ++i) {
        if (entry[i] == '\\' && i + 1 < entry.size() && entry[i + 1] == '-') {
            continue;
        }
        plain += entry[i] == '\n' ? ' ' : entry[i];
    }
    // "from LOW to HIGH", then "INITIAL by default" after the next comma.
    std::size_t from = plain.find("from ");
    while (from != std::string::npos && !std::isdigit(static_cast<unsigned char>(plain[from + 5])) &&
           plain[from + 5] != '-') {
        from = plain.find("from ", from + 1);
    }
    const std::size_t to = plain.find(" to ", from);
    const std::size_t comma = plain.find(", ", to);
    const std::size_t by_default = plain.find(" by default", comma);
    if (from == std::string::npos || to == std::string::npos || comma == std::string::npos ||
        by_default == std::string::npos) {
        return {};
    }
    return {std::strtod(plain.c_str() + from + 5, nullptr), std::strtod(plain.c_str() + to + 4, nullptr),
            std::strtod(plain.c_str() + comma + 2, nullptr), true};
}

TEST(Registry, ToneRangesAreTheManualsAndHoldTheirEndsButNotNan)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    const struct {
        const char* option;
        tone_range range;
        double options_initial;
    } tones[] = {
        {"--brightness", brightness_range, fit_options().brightness},
        {"--contrast", contrast_range, fit_options().contrast},
        {"--viewing-distance", viewing_distance_range, fit_options().viewing_distance_cm},
    };
    for (const auto& c : tones) {
        SCOPED_TRACE(c.option);
        const stated_range manual = manual_range(c.option);
        ASSERT_TRUE(manual.found);
        EXPECT_EQ(c.range.low, manual.low);
        EXPECT_EQ(c.range.high, manual.high);
        EXPECT_EQ(c.range.initial, manual.initial);
        EXPECT_EQ(c.options_initial, manual.initial);
        EXPECT_GT(c.range.step, 0);
        for (double inside : {manual.low, manual.high, manual.initial}) {
            EXPECT_TRUE(c.range.holds(inside)) << inside;
        }
        for (double outside : {manual.low - 0.001, manual.high + 0.001, nan, -nan, infinity, -infinity}) {
            EXPECT_FALSE(c.range.holds(outside)) << outside;
        }
    }
}

TEST(DisplayModel, PresetsHoldTheirGrays)
{
    const display_model expected_even{{255, 219, 182, 146, 109, 73, 36, 0}};
    EXPECT_EQ(even_display.grays, expected_even.grays);
    // The code nearest to the light 1 - k/7 by the sRGB curve: 238 shows
    // 0.8550 and 239 0.8632 against 0.8571, and so on down.
    const display_model expected_linear{{255, 238, 220, 199, 175, 146, 106, 0}};
    EXPECT_EQ(linear_display().grays, expected_linear.grays);
    for (std::size_t k = 0; k < level_count; ++k) {
        EXPECT_NEAR(level_light(even_display, k), srgb_to_light(expected_even.grays[k]), 1e-12) << k;
        const int code = expected_linear.grays[k];
        const double wanted = 1.0 - k / 7.0;
        EXPECT_LE(std::abs(srgb_to_light(code) - wanted), std::abs(srgb_to_light(code + (code < 255)) - wanted));
        EXPECT_LE(std::abs(srgb_to_light(code) - wanted), std::abs(srgb_to_light(code - (code > 0)) - wanted));
    }
}

TEST(DisplayModel, ParsesWhatTheCommandLineGives)
{
    struct good_case {
        const char* text;
        display_model expected;
    };
    const good_case goods[] = {
        {"even", even_display},
        {"linear", linear_display()},
        {"240,200,170,140,100,60,30,10", measured_display},
        {"255,255,128,128,128,0,0,0", {{255, 255, 128, 128, 128, 0, 0, 0}}},
        {"007,6,5,4,3,2,1,0", {{7, 6, 5, 4, 3, 2, 1, 0}}},
    };
    for (const good_case& c : goods) {
        SCOPED_TRACE(c.text);
        display_model model{};
        std::string error = "untouched";
        EXPECT_TRUE(parse_display_model(c.text, model, error));
        EXPECT_EQ(model.grays, c.expected.grays);
        EXPECT_EQ(error, "untouched");
    }

    struct bad_case {
        const char* text;
        const char* message;
    };
    const bad_case bads[] = {
        {"", "expected even, linear or 8 grays G0,...,G7, found \"\""},
        {"Even", "expected even, linear or 8 grays G0,...,G7, found \"Even\""},
        {"128", "expected even, linear or 8 grays G0,...,G7, found \"128\""},
        {"255,219,182,146,109,73,36",
         "expected 8 grays G0,...,G7 separated by commas, found 7 in \"255,219,182,146,109,73,36\""},
        {"255,219,182,146,109,73,36,0,",
         "expected 8 grays G0,...,G7 separated by commas, found 9 in \"255,219,182,146,109,73,36,0,\""},
        {"255,219,,146,109,73,36,0", "gray 2 is \"\", not a whole number from 0 to 255"},
        {"256,219,182,146,109,73,36,0", "gray 0 is \"256\", not a whole number from 0 to 255"},
        {"255,219,182,146,109,73,36,-1", "gray 7 is \"-1\", not a whole number from 0 to 255"},
        {"255, 219,182,146,109,73,36,0", "gray 1 is \" 219\", not a whole number from 0 to 255"},
        {"255,219,182,146,1e2,73,36,0", "gray 4 is \"1e2\", not a whole number from 0 to 255"},
        {"255,219,182,146,109,73,36,0000", "gray 7 is \"0000\", not a whole number from 0 to 255"},
        {"0,36,73,109,146,182,219,255",
         "gray 1 (36) is lighter than gray 0 (0): the grays go from level 0, the lightest, to level 7, the darkest"},
        {"255,219,182,146,150,73,36,0",
         "gray 4 (150) is lighter than gray 3 (146): the grays go from level 0, the lightest, to level 7, the darkest"},
        {"90,90,90,90,90,90,90,90", "all 8 grays are 90: level 0 must be lighter than level 7"},
    };
    for (const bad_case& c : bads) {
        SCOPED_TRACE(c.text);
        display_model model = measured_display;
        std::string error;
        EXPECT_FALSE(parse_display_model(c.text, model, error));
        EXPECT_EQ(error, c.message);
        EXPECT_EQ(model.grays, measured_display.grays) << "a refused text leaves the model as it was";
    }
}

// A flat field of a model's gray is that level everywhere, with no dither
// noise, whatever the picture's size, framing, model and dither (each tone
// at its own light: a measured model's range is not fitted).
TEST(FitCore, FlatFieldOfEachModelGrayIsThatLevelEverywhere)
{
    const int sizes[][2] = {{128, 64}, {640, 320}, {37, 19}, {300, 400}};
    for (const named_model& m : all_models()) {
        for (dither_method method : all_dithers()) {
            for (const auto& size : sizes) {
                for (std::size_t k = 0; k < level_count; ++k) {
                    SCOPED_TRACE(std::string(m.name) + " " + name_of(method) + " " + std::to_string(size[0]) + "x" +
                                 std::to_string(size[1]) + " level " + std::to_string(k));
                    rgb_picture picture(size[0], size[1]);
                    for (int y = 0; y < size[1]; ++y) {
                        for (int x = 0; x < size[0]; ++x) {
                            picture.set_gray(x, y, m.model.grays[k]);
                        }
                    }
                    fit_options options;
                    options.dither = method;
                    options.display = m.model;
                    options.fit_to_display = false;
                    options.frame = framing::fill;
                    const level_screen levels = fit(picture, options);
                    EXPECT_EQ(filled_screen(static_cast<unsigned char>(k)), levels);
                }
            }
        }
    }
}

// Eight bands of the model's grays, each 16 screen columns wide: every band
// is its level exactly, at the screen's size and at four times it (the
// range not fitted).
TEST(FitCore, BandsOfTheModelGraysComeOutExact)
{
    for (const named_model& m : all_models()) {
        for (dither_method method : all_dithers()) {
            for (int scale : {1, 4}) {
                SCOPED_TRACE(std::string(m.name) + " " + name_of(method) + " scale " + std::to_string(scale));
                rgb_picture picture(screen_columns * scale, screen_rows * scale);
                for (int y = 0; y < picture.height; ++y) {
                    for (int x = 0; x < picture.width; ++x) {
                        picture.set_gray(x, y, m.model.grays[x / (16 * scale)]);
                    }
                }
                fit_options options;
                options.dither = method;
                options.display = m.model;
                options.fit_to_display = false;
                const level_screen levels = fit(picture, options);
                int wrong = 0;
                for (int i = 0; i < screen_columns * screen_rows; ++i) {
                    wrong += levels[i] != (i % screen_columns) / 16;
                }
                EXPECT_EQ(wrong, 0);
            }
        }
    }
}

// A ramp from black to white across the picture: the light shown never falls
// from left to right, measured over the ordered dither's 8 columns, and each
// stretch matches the ramp's light there: held inside the model's light, or
// with the range fitted, black and white at the model's darkest and lightest
// and every light between scaled to them.
TEST(FitCore, HorizontalRampNeverGetsDarkerToTheRight)
{
    rgb_picture picture(1024, 512);
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            picture.set_gray(x, y, static_cast<unsigned char>(x / 4));
        }
    }
    // The ramp's light averaged over screen columns x0 .. x0 + 7.
    auto ramp_light = [](int x0) {
        double sum = 0;
        for (int px = x0 * 8; px < (x0 + 8) * 8; ++px) {
            sum += srgb_to_light(px / 4);
        }
        return sum / 64;
    };
    for (const named_model& m : all_models()) {
        for (dither_method method : all_dithers()) {
            for (bool fitted : {false, true}) {
                SCOPED_TRACE(std::string(m.name) + " " + name_of(method) + (fitted ? ", fitted" : ", plain"));
                fit_options options;
                options.dither = method;
                options.display = m.model;
                options.fit_to_display = fitted;
                const level_screen levels = fit(picture, options);
                double before = -1;
                for (int x0 = 0; x0 < screen_columns; x0 += 8) {
                    const double light = mean_light(levels, m.model, x0, x0 + 8);
                    EXPECT_GE(light, before) << "columns " << x0 << " to " << x0 + 7;
                    before = light;
                    // Nearest level and Atkinson lose light by design; dbs-lines
                    // draws anything darker than white at level 1 or darker.
                    if (method != dither_method::none && method != dither_method::atkinson &&
                        method != dither_method::dbs_lines) {
                        const double lo = level_light(m.model, level_count - 1);
                        const double hi = level_light(m.model, 0);
                        const double wanted = fitted ? lo + (hi - lo) * ramp_light(x0)
                                                     : std::min(std::max(ramp_light(x0), lo), hi);
                        EXPECT_NEAR(light, wanted, 0.02) << "columns " << x0 << " to " << x0 + 7;
                    }
                }
            }
        }
    }
}

// A model whose grays reach 255 and 0 has nothing to fit: the same levels
// with the range fitted or kept plain, under every dither, on a picture of
// every code with a coloured background beside it. One that reaches only
// one end keeps that end: black stays level 7 where level 7 is black.
TEST(FitCore, FittingTheRangeChangesNothingOnAFullRangeModel)
{
    rgb_picture picture(256, 64, 4);
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            const int code = (x * 7 + y * 13) % 256;
            picture.set(x, y, static_cast<unsigned char>(code), static_cast<unsigned char>(255 - code),
                        static_cast<unsigned char>(x), static_cast<unsigned char>(y % 5 == 0 ? x : 255));
        }
    }
    const display_model dark_only{{240, 200, 160, 120, 80, 40, 20, 0}};
    for (const named_model& m : {named_model{"even", even_display}, named_model{"linear", linear_display()}}) {
        for (dither_method method : all_dithers()) {
            SCOPED_TRACE(std::string(m.name) + " " + name_of(method));
            fit_options options;
            options.dither = method;
            options.display = m.model;
            options.background = srgb_color{0x33, 0x66, 0x99};
            const level_screen fitted = fit(picture, options);
            options.fit_to_display = false;
            EXPECT_EQ(fit(picture, options), fitted);
        }
    }
    rgb_picture black(128, 64);
    for (int y = 0; y < black.height; ++y) {
        for (int x = 0; x < black.width; ++x) {
            black.set_gray(x, y, 0);
        }
    }
    fit_options options;
    options.display = dark_only;
    EXPECT_EQ(fit(black, options), filled_screen(7));
}

// Black and white stripes one picture pixel wide, 7.8 to a screen pixel:
// every screen column (or row) shows about half the light, up to the dither's
// own noise, and every 8 of them together show it closely, so there are no
// beats between the stripes and the screen's pixels (sampling without
// averaging would give whole lines of black or white).
TEST(FitCore, FineStripesAverageToMidGrayWithoutMoire)
{
    for (bool vertical : {true, false}) {
        rgb_picture picture(1000, 500);
        for (int y = 0; y < picture.height; ++y) {
            for (int x = 0; x < picture.width; ++x) {
                picture.set_gray(x, y, ((vertical ? x : y) % 2) ? 255 : 0);
            }
        }
        for (dither_method method : {dither_method::floyd_steinberg, dither_method::blue_noise, dither_method::dbs}) {
            SCOPED_TRACE(std::string(vertical ? "columns " : "rows ") + name_of(method));
            fit_options options;
            options.dither = method;
            const level_screen levels = fit(picture, options);
            auto lines_light = [&](int from, int to) {
                return vertical ? mean_light(levels, even_display, from, to)
                                : mean_light(levels, even_display, 0, screen_columns, from, to);
            };
            const int lines = vertical ? screen_columns : screen_rows;
            for (int i = 0; i < lines; ++i) {
                EXPECT_NEAR(lines_light(i, i + 1), 0.5, 0.1) << "line " << i;
            }
            for (int i = 0; i < lines; i += 8) {
                EXPECT_NEAR(lines_light(i, i + 8), 0.5, 0.02) << "lines " << i << " to " << i + 7;
            }
        }
    }
}

// Pictures of every shape, black, under each framing: where the white bars
// land, counted in screen pixels, and black everywhere else.
TEST(FitCore, FramingPutsTheBarsWhereTheShapeSays)
{
    struct framing_case {
        int width;
        int height;
        framing frame;
        int left;    // white columns on the left
        int right;   // and on the right
        int top;     // white rows at the top
        int bottom;  // and at the bottom
    };
    const framing_case cases[] = {
        // 4:3: 64 rows high, 640 * 64 / 480 = 85.3 columns wide, 43 left over.
        {640, 480, framing::letterbox, 21, 22, 0, 0},
        {640, 480, framing::fill, 0, 0, 0, 0},
        {640, 480, framing::stretch, 0, 0, 0, 0},
        // Tall, 1:4: 16 columns wide.
        {100, 400, framing::letterbox, 56, 56, 0, 0},
        {100, 400, framing::fill, 0, 0, 0, 0},
        {100, 400, framing::stretch, 0, 0, 0, 0},
        // Wide, 10:1: 12.8 rows high, rounded to 13; 51 left over.
        {1000, 100, framing::letterbox, 0, 0, 25, 26},
        {1000, 100, framing::fill, 0, 0, 0, 0},
        // Exactly 2:1.
        {256, 128, framing::letterbox, 0, 0, 0, 0},
        // Tiny pictures are enlarged: 3x2 to 96x64, 1x1 to 64x64.
        {3, 2, framing::letterbox, 16, 16, 0, 0},
        {3, 2, framing::fill, 0, 0, 0, 0},
        {3, 2, framing::stretch, 0, 0, 0, 0},
        {1, 1, framing::letterbox, 32, 32, 0, 0},
        {1, 1, framing::stretch, 0, 0, 0, 0},
        // A thread of a picture keeps one column or row.
        {1, 5000, framing::letterbox, 63, 64, 0, 0},
        {5000, 1, framing::letterbox, 0, 0, 31, 32},
    };
    for (const framing_case& c : cases) {
        for (dither_method method : {dither_method::floyd_steinberg, dither_method::dbs}) {
            SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " framing " +
                         std::to_string(static_cast<int>(c.frame)) + " " + name_of(method));
            rgb_picture picture(c.width, c.height);
            std::fill(picture.pixels.begin(), picture.pixels.end(), 0);
            fit_options options;
            options.frame = c.frame;
            options.dither = method;
            const level_screen levels = fit(picture, options);
            int wrong = 0;
            for (int y = 0; y < screen_rows; ++y) {
                for (int x = 0; x < screen_columns; ++x) {
                    const bool bar = x < c.left || x >= screen_columns - c.right || y < c.top ||
                                     y >= screen_rows - c.bottom;
                    wrong += levels[y * screen_columns + x] != (bar ? 0 : 7);
                }
            }
            EXPECT_EQ(wrong, 0);
        }
    }
}

// Fill keeps the middle 2:1 of the picture: a picture black exactly where the
// cut falls and white outside comes out all black, and the reverse all
// white, so a cut shifted by even a picture pixel shows at the screen's edge.
TEST(FitCore, FillCutsAboutTheCentre)
{
    struct cut_case {
        int width;
        int height;
        int from;  // first row (or column) kept
        int to;    // one past the last
        bool rows;
    };
    const cut_case cases[] = {
        {640, 480, 80, 400, true},
        {100, 400, 175, 225, true},
        {1000, 100, 400, 600, false},
    };
    for (const cut_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        rgb_picture inside(c.width, c.height);
        rgb_picture outside(c.width, c.height);
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) {
                const int at = c.rows ? y : x;
                const bool kept = at >= c.from && at < c.to;
                inside.set_gray(x, y, kept ? 0 : 255);
                outside.set_gray(x, y, kept ? 255 : 0);
            }
        }
        fit_options options;
        options.frame = framing::fill;
        EXPECT_EQ(fit(inside, options), filled_screen(7));
        EXPECT_EQ(fit(outside, options), filled_screen(0));
    }
}

// Stretch maps the picture's halves onto the screen's halves.
TEST(FitCore, StretchSpreadsThePictureOverTheScreen)
{
    rgb_picture picture(640, 480);
    for (int y = 0; y < 480; ++y) {
        for (int x = 0; x < 640; ++x) {
            picture.set_gray(x, y, (x < 320) == (y < 240) ? 0 : 255);
        }
    }
    fit_options options;
    options.frame = framing::stretch;
    const level_screen levels = fit(picture, options);
    int wrong = 0;
    for (int y = 0; y < screen_rows; ++y) {
        for (int x = 0; x < screen_columns; ++x) {
            wrong += levels[y * screen_columns + x] != ((x < 64) == (y < 32) ? 7 : 0);
        }
    }
    EXPECT_EQ(wrong, 0);
}

// Transparent pixels are white whatever their colour; partly transparent
// black shows the light of its coverage; bars stay white.
TEST(FitCore, AlphaIsCompositedOverTheBackgroundInLinearLight)
{
    const srgb_color white{255, 255, 255};
    const srgb_color black{0, 0, 0};
    const srgb_color red{255, 0, 0};
    const double red_light = 0.2126;
    struct alpha_case {
        unsigned char r, g, b, a;
        srgb_color background;
        double light;  // expected light: a * picture + (1 - a) * background
    };
    const alpha_case cases[] = {
        {0, 0, 0, 0, white, 1.0},
        {255, 0, 0, 0, white, 1.0},
        {0, 0, 0, 255, white, 0.0},
        {0, 0, 0, 128, white, 1.0 - 128 / 255.0},
        {0, 0, 0, 64, white, 1.0 - 64 / 255.0},
        {109, 109, 109, 255, white, srgb_to_light(109)},
        {255, 255, 255, 0, black, 0.0},
        {255, 255, 255, 128, black, 128 / 255.0},
        {255, 255, 255, 255, black, 1.0},
        {0, 0, 0, 0, red, red_light},
        {255, 255, 255, 64, red, 64 / 255.0 + (1 - 64 / 255.0) * red_light},
    };
    for (const alpha_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.a) + " over " + std::to_string(c.background.red) + "," +
                     std::to_string(c.background.green));
        rgb_picture picture(256, 128, 4);
        for (int y = 0; y < 128; ++y) {
            for (int x = 0; x < 256; ++x) {
                picture.set(x, y, c.r, c.g, c.b, c.a);
            }
        }
        fit_options options;
        options.dither = dither_method::floyd_steinberg;
        options.background = c.background;
        EXPECT_NEAR(mean_light(fit(picture, options), even_display, 0, screen_columns), c.light, 0.004);
    }
}

// The viewing distance changes the patterns of auto and dbs and no other dither's; a
// distance outside the range is taken as its nearest end.
TEST(FitCore, ViewingDistanceShapesOnlyTheSeenDither)
{
    rgb_picture picture(256, 128);
    for (int y = 0; y < 128; ++y) {
        for (int x = 0; x < 256; ++x) {
            picture.set_gray(x, y, static_cast<unsigned char>(x));
        }
    }
    auto at = [&](dither_method method, double distance) {
        fit_options options;
        options.dither = method;
        options.viewing_distance_cm = distance;
        return fit(picture, options);
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (dither_method method : all_dithers()) {
        SCOPED_TRACE(name_of(method));
        const level_screen usual = at(method, viewing_distance_range.initial);
        fit_options options;
        options.dither = method;
        EXPECT_EQ(fit(picture, options), usual);
        EXPECT_EQ(at(method, 5.0), at(method, viewing_distance_range.low));
        EXPECT_EQ(at(method, nan), at(method, viewing_distance_range.low));
        EXPECT_EQ(at(method, 1000.0), at(method, viewing_distance_range.high));
        const bool seen = method == dither_method::automatic || method == dither_method::dbs ||
                          method == dither_method::dbs_lines;
        EXPECT_EQ(at(method, viewing_distance_range.low) != at(method, viewing_distance_range.high), seen);
    }
}

// Faint lines one pixel wide on white, at the screen's scale: dbs-lines draws
// every line pixel at level 1 or darker and leaves the white white, under
// each model (the sRGB gray 245 lies between its levels 0 and 1).
TEST(FitCore, LineModeDrawsEveryPixelOfFaintLines)
{
    rgb_picture picture(screen_columns, screen_rows);
    auto line_gray = [](int x, int y) {
        return y % 8 == 3 ? 230 : x % 16 == 5 ? 245 : (x + y) % 23 == 0 ? 230 : 255;
    };
    for (int y = 0; y < screen_rows; ++y) {
        for (int x = 0; x < screen_columns; ++x) {
            picture.set_gray(x, y, static_cast<unsigned char>(line_gray(x, y)));
        }
    }
    // The models whose level 0 is white.
    for (const named_model& model : {named_model{"even", even_display}, named_model{"linear", linear_display()}}) {
        SCOPED_TRACE(model.name);
        ASSERT_LT(model.model.grays[1], 245);
        fit_options options;
        options.dither = dither_method::dbs_lines;
        options.display = model.model;
        const level_screen levels = fit(picture, options);
        int lost = 0;
        for (int y = 0; y < screen_rows; ++y) {
            for (int x = 0; x < screen_columns; ++x) {
                const bool line = line_gray(x, y) < 255;
                lost += (levels[y * screen_columns + x] > 0) != line ? 1 : 0;
            }
        }
        EXPECT_EQ(lost, 0);
    }
}

// What auto chooses, on pictures whose kind is known by how they are made,
// told through picture_fitter::advice as the success line says it.
std::string auto_choice(const rgb_picture& picture)
{
    picture_fitter fitter(picture.width, picture.height, picture.channels, fit_options());
    fitter.add_rows(picture.pixels.data(), picture.height);
    level_screen levels{};
    fitter.finish(levels);
    return fitter.advice(levels, fit_options(), command_line_advice);
}

// A line chart on white at the screen's scale: a light gray grid one pixel
// wide (sRGB 230 and 245, between levels 0 and 1), a dark data line, and two
// flat panels. auto takes it as line art: every grid pixel drawn, the white
// left white, the panel near level 0 drawn white alone, and the one half way
// between the levels neither flooded nor left white (its mean light within
// 0.02 of its own) but an even tint.
TEST(FitCore, AutoKeepsFaintLinesAndFlatFillsOfLineArt)
{
    // Two panels: one of gray 240, whose L* (94.4) lies 0.56 of the step up
    // from level 1 (gray 219, L* 87.4) to level 0, so within 0.45 of a step
    // of level 0; one of gray 237 (L* 93.7), half way.
    rgb_picture picture(screen_columns, screen_rows);
    auto panel = [](int x, int y) { return x >= 80 && x < 120 && y >= 36 && y < 60; };
    auto near_panel = [](int x, int y) { return x >= 80 && x < 120 && y >= 6 && y < 30; };
    auto grid = [](int x, int y) { return y % 16 == 4 ? 230 : x % 16 == 9 ? 245 : 255; };
    for (int y = 0; y < screen_rows; ++y) {
        for (int x = 0; x < screen_columns; ++x) {
            picture.set_gray(x, y, static_cast<unsigned char>(panel(x, y) ? 237 : near_panel(x, y) ? 240 : grid(x, y)));
        }
    }
    for (int x = 0; x < 70; ++x) {
        picture.set_gray(x, 50 - x / 2, 40);
    }
    // The panel near level 0, 40x24 of the 128x64 pixels, said as moved.
    EXPECT_EQ(auto_choice(picture).rfind("auto: line art, flat fills 12%, lines ", 0), 0u)
        << auto_choice(picture);
    const level_screen levels = fit(picture, fit_options());
    int lost = 0;
    int darkened = 0;
    int near_drawn = 0;
    double panel_light = 0;
    int panel_pixels = 0;
    for (int y = 0; y < screen_rows; ++y) {
        for (int x = 0; x < screen_columns; ++x) {
            const unsigned char level = levels[y * screen_columns + x];
            if (panel(x, y)) {
                panel_light += level_light(even_display, level);
                ++panel_pixels;
            } else if (near_panel(x, y)) {
                near_drawn += level != 0 ? 1 : 0;
            } else if (grid(x, y) < 255) {
                lost += level == 0 ? 1 : 0;
            } else if (x >= 70 || std::abs(y - (50 - x / 2)) > 1) {
                darkened += level != 0 ? 1 : 0;
            }
        }
    }
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(darkened, 0);
    EXPECT_EQ(near_drawn, 0);
    EXPECT_NEAR(panel_light / panel_pixels, srgb_to_light(237), 0.02);
    // The panel's inside is an even tint: a pattern that repeats every 8
    // pixels across and down, no scattered dots.
    int uneven = 0;
    for (int y = 37; y + 8 < 59; ++y) {
        for (int x = 81; x + 8 < 119; ++x) {
            const unsigned char level = levels[y * screen_columns + x];
            uneven += level != levels[y * screen_columns + x + 8] || level != levels[(y + 8) * screen_columns + x];
        }
    }
    EXPECT_EQ(uneven, 0);
}

// The region map on a screen drawn for it: left, a flat field of gray 200
// (64x64); right, a ramp across (one light per column, so no column is a
// fill however tall), with a dark line one pixel wide down column 96 and the
// step from the field to the ramp at column 64.
TEST(FitCore, RegionMapTellsFillsFromRampsLinesAndEdges)
{
    linear_screen light{};
    for (std::size_t y = 0; y < screen_rows; ++y) {
        for (std::size_t x = 0; x < screen_columns; ++x) {
            const int code = x < 64 ? 200 : x == 96 ? 40 : static_cast<int>(150 + (x - 64));
            light[y * screen_columns + x] = srgb_to_light(code);
        }
    }
    const region_map map = map_regions(light, screen_rect{});
    std::size_t fills = 0;
    for (std::size_t y = 0; y < screen_rows; ++y) {
        SCOPED_TRACE("row " + std::to_string(y));
        for (std::size_t x = 0; x < screen_columns; ++x) {
            const region_kind kind = map.at(y * screen_columns + x);
            if (x < 64) {
                EXPECT_EQ(kind, region_kind::flat) << x;
                fills += 1;
            } else if (x == 96) {
                EXPECT_EQ(kind, region_kind::line) << x;
            } else if (x == 64 || x == 95 || x == 97) {
                EXPECT_EQ(kind, region_kind::edge) << x;
            } else {
                // Neighbouring columns one code apart: smooth.
                EXPECT_EQ(kind, region_kind::gradient) << x;
            }
        }
    }
    EXPECT_EQ(fills, 64u * 64u);
    ASSERT_EQ(map.fill_light.size(), 1u);
    EXPECT_NEAR(map.fill_light[0], srgb_to_light(200), 1e-12);
}

// near_level in L*: a light within 0.45 of a step of a level, under even
// (gray 219 is L* 87.4, 255 is 100), is that level; one half way is none.
TEST(FitCore, NearLevelIsWithinPartOfAStepInLightness)
{
    const level_lights lights = lights_of(even_display);
    const auto light_at = [](double l) { return l > 8 ? std::pow((l + 16) / 116, 3) : l * 27 / 24389; };
    const double l0 = 100;
    const double l1 = 116 * std::cbrt(srgb_to_light(219)) - 16;
    const struct {
        double share;  // of the step from level 1 up to level 0
        int level;
    } cases[] = {{0.0, 1}, {0.44, 1}, {0.46, -1}, {0.5, -1}, {0.54, -1}, {0.56, 0}, {1.0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.share);
        EXPECT_EQ(near_level(light_at(l1 + c.share * (l0 - l1)), lights), c.level);
    }
    EXPECT_EQ(near_level(0.0, lights), 7);
    EXPECT_EQ(near_level(1.0, lights), 0);
}

// A window on a light gray desktop at the screen's scale: a soft shadow 6
// pixels wide below and right of the white window, a ramp from gray 190 to
// 236 (steps of 9, so no edge), and a dark stroke 3 pixels
// wide whose grays vary by row (56 to 60, L* 0.55 to 0.66 of the step from
// level 6 up to level 5, so no fill). auto takes it as a drawing, and says
// so: each shadow pixel in its nearest level by light (from the display's
// grays), no pattern; the stroke level 5 whole, where a search spreads it
// over levels 5 and 6.
TEST(FitCore, AutoDrawsAShadowAndADarkStrokeBesideFillsInOneLevel)
{
    const int grays[8] = {255, 219, 182, 146, 109, 73, 36, 0};
    auto nearest = [&](int gray) {
        int best = 0;
        for (int k = 1; k < 8; ++k) {
            if (std::abs(srgb_to_light(grays[k]) - srgb_to_light(gray)) <
                std::abs(srgb_to_light(grays[best]) - srgb_to_light(gray))) {
                best = k;
            }
        }
        return best;
    };
    auto window = [](int x, int y) { return x >= 20 && x < 100 && y >= 8 && y < 50; };
    // The shadow's distance out from the window, 1 to 6, or 0 off it.
    auto shadow = [&](int x, int y) {
        if (window(x, y) || x < 24 || y < 12 || x >= 106 || y >= 56) {
            return 0;
        }
        return std::max(x - 99, y - 49);
    };
    // A blur's grays differ from pixel to pixel: no fill in the shadow.
    auto shadow_gray = [](int d, int x, int y) { return 190 + (d - 1) * 9 + (x + y) % 2; };
    auto stroke = [](int x, int y) { return x >= 30 && x < 33 && y >= 14 && y < 44; };
    rgb_picture picture(screen_columns, screen_rows);
    for (int y = 0; y < screen_rows; ++y) {
        for (int x = 0; x < screen_columns; ++x) {
            const int d = shadow(x, y);
            const int gray = stroke(x, y) ? 56 + (y % 3) * 2 : window(x, y) ? 255 : d > 0 ? shadow_gray(d, x, y) : 240;
            picture.set_gray(x, y, static_cast<unsigned char>(gray));
        }
    }
    // Its line says so: the gray background, a fill, was moved to white.
    EXPECT_EQ(auto_choice(picture).rfind("auto: drawing, flat fills ", 0), 0u) << auto_choice(picture);
    const level_screen levels = fit(picture, fit_options());
    for (int y = 0; y < screen_rows; ++y) {
        for (int x = 0; x < screen_columns; ++x) {
            const unsigned char level = levels[y * screen_columns + x];
            if (shadow(x, y) > 0) {
                EXPECT_EQ(level, nearest(shadow_gray(shadow(x, y), x, y))) << x << "," << y;
            } else if (stroke(x, y)) {
                EXPECT_EQ(level, 5) << x << "," << y;
            }
        }
    }
}

// A smooth photo-like picture, a 2-D gradient with no white in it: auto takes
// it as a photo (nothing said), and keeps each 8x8 block's mean light.
TEST(FitCore, AutoTakesASmoothGradientAsAPhoto)
{
    rgb_picture picture(256, 128);
    for (int y = 0; y < 128; ++y) {
        for (int x = 0; x < 256; ++x) {
            picture.set_gray(x, y, static_cast<unsigned char>(20 + x * 200 / 256 + y * 30 / 128));
        }
    }
    EXPECT_EQ(auto_choice(picture), "");
    const level_screen levels = fit(picture, fit_options());
    for (int by = 0; by < screen_rows; by += 8) {
        for (int bx = 0; bx < screen_columns; bx += 8) {
            double shown = 0;
            double wanted = 0;
            for (int y = by; y < by + 8; ++y) {
                for (int x = bx; x < bx + 8; ++x) {
                    shown += level_light(even_display, levels[y * screen_columns + x]);
                    for (int sy = 0; sy < 2; ++sy) {
                        for (int sx = 0; sx < 2; ++sx) {
                            wanted += srgb_to_light(20 + (2 * x + sx) * 200 / 256 + (2 * y + sy) * 30 / 128) / 4;
                        }
                    }
                }
            }
            EXPECT_NEAR(shown / 64, wanted / 64, 0.03) << "block " << bx << "," << by;
        }
    }
}

// The selective dither on a screen of two halves: left a ramp (one code a
// column, a gradient), right a noise of codes 100 to 160 (a texture). On the
// ramp no aim moves and only pixels near a level are settled; on the noise
// the pixels nearest a level are settled in it and many aims move, each
// kept between the two levels around its pixel and on its side of their
// middle.
TEST(FitCore, SelectiveDitherThinsTextureAndLeavesGradients)
{
    linear_screen light{};
    std::uint32_t state = 7;
    for (std::size_t y = 0; y < screen_rows; ++y) {
        for (std::size_t x = 0; x < screen_columns; ++x) {
            state = state * 1103515245u + 12345u;
            const int code = x < 64 ? static_cast<int>(60 + 2 * x) : 100 + static_cast<int>((state >> 16) % 61);
            light[y * screen_columns + x] = srgb_to_light(code);
        }
    }
    const level_lights lights = lights_of(even_display);
    const region_map map = map_regions(light, screen_rect{});
    linear_screen aim = light;
    std::vector<int> settled(level_map_size, -1);
    select_photo_dither(screen_rect{}, lights, map, aim, settled);
    auto lightness_of = [](double y) { return y > 216.0 / 24389 ? 116 * std::cbrt(y) - 16 : y * 24389.0 / 27; };
    std::size_t texture_settled = 0;
    std::size_t texture_moved = 0;
    std::size_t texture_pixels = 0;
    for (std::size_t i = 0; i < level_map_size; ++i) {
        SCOPED_TRACE("pixel " + std::to_string(i));
        // The levels around the pixel, and how far along the step in L* it lies.
        std::size_t k = 0;
        while (k + 2 < level_count && light[i] < lights[k + 1]) {
            ++k;
        }
        const double upper = lightness_of(lights[k]);
        const double lower = lightness_of(lights[k + 1]);
        const double t = (lightness_of(light[i]) - lower) / (upper - lower);
        if (settled[i] >= 0) {
            EXPECT_EQ(settled[i], static_cast<int>(t >= 0.5 ? k : k + 1));
        }
        const double aim_t = (lightness_of(aim[i]) - lower) / (upper - lower);
        EXPECT_GE(aim_t, -1e-9);
        EXPECT_LE(aim_t, 1 + 1e-9);
        EXPECT_EQ(aim_t >= 0.5 - 1e-9, t >= 0.5 - 1e-9);
        if (map.at(i) == region_kind::gradient) {
            EXPECT_EQ(aim[i], light[i]);
            EXPECT_TRUE(settled[i] < 0 || std::min(t, 1 - t) <= gradient_share + 1e-9);
        } else if (i % screen_columns >= 64) {
            texture_settled += settled[i] >= 0 ? 1 : 0;
            texture_moved += aim[i] != light[i] ? 1 : 0;
            ++texture_pixels;
        }
    }
    EXPECT_GT(texture_settled, texture_pixels / 20);
    EXPECT_GT(texture_moved, texture_pixels / 4);
}

// A photo's texture near a level, a fine noise of codes within 12 of level
// 2's gray at the screen's size: auto thins its pattern (fewer lone pixels, each unlike all 8 neighbours,
// than dbs draws) while the whole keeps its lightness within 0.5 L*.
TEST(FitCore, AutoThinsThePatternOverTextureAndKeepsTheTone)
{
    rgb_picture picture(screen_columns, screen_rows);
    std::uint32_t state = 29;
    double source_light = 0;
    for (int y = 0; y < screen_rows; ++y) {
        for (int x = 0; x < screen_columns; ++x) {
            state = state * 1103515245u + 12345u;
            const int code = even_display.grays[2] - 12 + static_cast<int>((state >> 16) % 25);
            picture.set_gray(x, y, static_cast<unsigned char>(code));
            source_light += srgb_to_light(code);
        }
    }
    const double pixels = screen_columns * screen_rows;
    auto lightness_of = [](double y) { return y > 216.0 / 24389 ? 116 * std::cbrt(y) - 16 : y * 24389.0 / 27; };
    auto lone_pixels = [](const level_screen& levels) {
        int lone = 0;
        for (int y = 1; y + 1 < screen_rows; ++y) {
            for (int x = 1; x + 1 < screen_columns; ++x) {
                bool unlike = true;
                for (int dy = -1; dy <= 1; ++dy) {
                    for (int dx = -1; dx <= 1; ++dx) {
                        unlike = unlike && ((dx == 0 && dy == 0) || levels[(y + dy) * screen_columns + x + dx] !=
                                                                        levels[y * screen_columns + x]);
                    }
                }
                lone += unlike ? 1 : 0;
            }
        }
        return lone;
    };
    EXPECT_EQ(auto_choice(picture), "");
    const level_screen by_auto = fit(picture, fit_options());
    fit_options dbs;
    dbs.dither = dither_method::dbs;
    const level_screen by_dbs = fit(picture, dbs);
    EXPECT_LT(lone_pixels(by_auto), lone_pixels(by_dbs) * 3 / 4);
    EXPECT_NEAR(lightness_of(mean_light(by_auto, even_display, 0, screen_columns)), lightness_of(source_light / pixels),
                0.5);
}

// The bars beside a letterboxed picture take the level nearest the
// background, opaque pictures or not; the picture itself is unchanged.
TEST(FitCore, BarsTakeTheBackground)
{
    rgb_picture picture(64, 64);  // square: columns 32 to 95 of the screen, bars either side
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            picture.set_gray(x, y, 0);
        }
    }
    struct bar_case {
        srgb_color background;
        unsigned char bar_level;
    };
    const unsigned char gray3 = even_display.grays[3];
    for (const bar_case& c : {bar_case{{255, 255, 255}, 0}, bar_case{{0, 0, 0}, 7}, bar_case{{gray3, gray3, gray3}, 3}}) {
        SCOPED_TRACE(int(c.bar_level));
        fit_options options;
        options.background = c.background;
        const level_screen levels = fit(picture, options);
        for (int y = 0; y < screen_rows; ++y) {
            for (int x = 0; x < screen_columns; ++x) {
                const bool bar = x < 32 || x >= 96;
                ASSERT_EQ(levels[y * screen_columns + x], bar ? c.bar_level : 7) << x << "," << y;
            }
        }
    }
}

TEST(FitCore, ParsesBackgroundColours)
{
    struct color_case {
        const char* text;
        bool ok;
        srgb_color color;
    };
    const color_case cases[] = {
        {"white", true, {255, 255, 255}}, {"black", true, {0, 0, 0}},   {"#000000", true, {0, 0, 0}},
        {"#1a2B3c", true, {0x1a, 0x2b, 0x3c}}, {"#FFFFFF", true, {255, 255, 255}},
        {"", false, {}}, {"White", false, {}}, {"#fff", false, {}}, {"#12345g", false, {}},
        {"123456", false, {}}, {"#1234567", false, {}}, {"# 12345", false, {}},
    };
    for (const color_case& c : cases) {
        SCOPED_TRACE(c.text);
        srgb_color color{1, 2, 3};
        EXPECT_EQ(parse_color(c.text, color), c.ok);
        const srgb_color expected = c.ok ? c.color : srgb_color{1, 2, 3};
        EXPECT_EQ(color.red, expected.red);
        EXPECT_EQ(color.green, expected.green);
        EXPECT_EQ(color.blue, expected.blue);
    }
}

// What the user is told: one level everywhere (with the other background as
// the hint for a transparent picture), or a dark picture with no light level.
TEST(FitCore, AdviceNamesSingleLevelsAndDarkPictures)
{
    rgb_picture white_on_clear(256, 128, 4);  // a white square, the rest transparent
    rgb_picture dark(256, 128);               // a ramp from sRGB 10 to 60: levels 5 to 7 or so
    rgb_picture photo(256, 128);              // a ramp from black to white
    for (int y = 0; y < 128; ++y) {
        for (int x = 0; x < 256; ++x) {
            const bool inside = x >= 64 && x < 192 && y >= 32 && y < 96;
            white_on_clear.set(x, y, 255, 255, 255, inside ? 255 : 0);
            dark.set_gray(x, y, static_cast<unsigned char>(10 + x * 50 / 255));
            photo.set_gray(x, y, static_cast<unsigned char>(x));
        }
    }
    const std::string hint_black = "every pixel is level 0: the picture may be white on transparent; try --background black";
    struct advice_case {
        const char* what;
        const rgb_picture& picture;
        srgb_color background;
        bool stretch;
        std::string advice;
    };
    const advice_case cases[] = {
        {"white on transparent, on white", white_on_clear, {255, 255, 255}, false, hint_black},
        {"white on transparent, on black", white_on_clear, {0, 0, 0}, false, ""},
        {"a dark ramp", dark, {255, 255, 255}, false, "the picture is dark, nothing lighter than level "},
        {"a dark ramp, stretched", dark, {255, 255, 255}, true, ""},
        {"a full ramp", photo, {255, 255, 255}, false, ""},
    };
    for (const advice_case& c : cases) {
        SCOPED_TRACE(c.what);
        srgb_picture in;
        in.width = c.picture.width;
        in.height = c.picture.height;
        in.channels = c.picture.channels;
        in.pixels = c.picture.pixels.data();
        fit_options options;
        options.background = c.background;
        options.stretch_contrast = c.stretch;
        level_screen levels{};
        fit_picture(in, options, levels);
        const std::string advice = fit_advice(in, options, levels, command_line_advice);
        if (c.advice.empty() || c.advice == hint_black) {
            EXPECT_EQ(advice, c.advice);
        } else {
            EXPECT_EQ(advice.substr(0, c.advice.size()), c.advice);
            EXPECT_EQ(advice.substr(advice.size() - 24), "; try --stretch-contrast");
        }
    }
    // A transparent picture on a background of its own colour.
    rgb_picture black_on_clear(256, 128, 4);
    for (int y = 0; y < 128; ++y) {
        for (int x = 0; x < 256; ++x) {
            black_on_clear.set(x, y, 0, 0, 0, x < 128 ? 255 : 0);
        }
    }
    srgb_picture in{256, 128, 4, black_on_clear.pixels.data()};
    fit_options options;
    options.background = srgb_color{0, 0, 0};
    level_screen levels{};
    fit_picture(in, options, levels);
    EXPECT_EQ(fit_advice(in, options, levels, command_line_advice),
              "every pixel is level 7: the picture may be drawn in the background's colour; try --background white");
}

// Luminance is taken from linear light with the Rec. 709 weights.
TEST(FitCore, ColoursShowTheirLuminance)
{
    struct colour_case {
        unsigned char r, g, b;
        double light;
    };
    const colour_case cases[] = {
        {255, 0, 0, 0.2126},
        {0, 255, 0, 0.7152},
        {0, 0, 255, 0.0722},
        {255, 255, 0, 0.9278},
        {128, 0, 255, 0.2126 * srgb_to_light(128) + 0.0722},
    };
    for (const colour_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b));
        rgb_picture picture(128, 64);
        for (int y = 0; y < 64; ++y) {
            for (int x = 0; x < 128; ++x) {
                picture.set(x, y, c.r, c.g, c.b);
            }
        }
        fit_options options;
        options.dither = dither_method::floyd_steinberg;
        EXPECT_NEAR(mean_light(fit(picture, options), even_display, 0, screen_columns), c.light, 0.003);
    }
}

// Tone in lightness: brightness shifts L*, contrast scales it about 50, the
// stretch takes the picture's own range to black and white; the letterbox
// bars stay white through all of them.
TEST(FitCore, ToneWorksInLightnessInsideThePicture)
{
    // CIE lightness and back, as the standard writes them.
    auto lightness_of = [](double y) {
        return y > 216.0 / 24389 ? 116 * std::cbrt(y) - 16 : y * 24389.0 / 27;
    };
    auto light_of_lightness = [](double l) {
        const double f = (l + 16) / 116;
        return f > 6.0 / 29 ? f * f * f : l * 27 / 24389.0;
    };
    // A 4:3 picture of sRGB 119, L* 50.0, so bars of 21 and 22 columns.
    rgb_picture gray(640, 480);
    std::fill(gray.pixels.begin(), gray.pixels.end(), 119);
    const double l119 = lightness_of(srgb_to_light(119));
    struct tone_case {
        double brightness;
        double contrast;
        double lightness;
    };
    const tone_case cases[] = {
        {0, 1, l119}, {20, 1, l119 + 20}, {-30, 1, l119 - 30}, {0, 0, 50.0}, {10, 0, 60.0}, {0, 0.5, 50 + (l119 - 50) / 2},
    };
    for (const tone_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.brightness) + " " + std::to_string(c.contrast));
        fit_options options;
        options.dither = dither_method::floyd_steinberg;
        options.brightness = c.brightness;
        options.contrast = c.contrast;
        const level_screen levels = fit(gray, options);
        EXPECT_NEAR(mean_light(levels, even_display, 21, 106), light_of_lightness(c.lightness), 0.004);
        EXPECT_EQ(mean_light(levels, even_display, 0, 21), 1.0);
        EXPECT_EQ(mean_light(levels, even_display, 106, 128), 1.0);
    }

    // Contrast 2 about 50: halves of L* 30 and 70 become 10 and 90.
    rgb_picture halves(256, 128);
    for (int y = 0; y < 128; ++y) {
        for (int x = 0; x < 256; ++x) {
            halves.set_gray(x, y, x < 128 ? 71 : 171);
        }
    }
    fit_options contrast;
    contrast.dither = dither_method::floyd_steinberg;
    contrast.contrast = 2;
    const level_screen contrasted = fit(halves, contrast);
    const double dark = 2 * (lightness_of(srgb_to_light(71)) - 50) + 50;
    const double light = 2 * (lightness_of(srgb_to_light(171)) - 50) + 50;
    EXPECT_NEAR(mean_light(contrasted, even_display, 0, 64), light_of_lightness(dark), 0.004);
    EXPECT_NEAR(mean_light(contrasted, even_display, 64, 128), light_of_lightness(light), 0.006);

    // The stretch: a dim, flat picture (grays 90 to 150) spans black to white.
    rgb_picture dim(128, 64);
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 128; ++x) {
            dim.set_gray(x, y, static_cast<unsigned char>(x < 64 ? 90 : 150));
        }
    }
    fit_options stretch;
    stretch.stretch_contrast = true;
    stretch.dither = dither_method::none;
    const level_screen stretched = fit(dim, stretch);
    for (int i = 0; i < screen_columns * screen_rows; ++i) {
        ASSERT_EQ(stretched[i], i % screen_columns < 64 ? 7 : 0) << i;
    }
}

// Pictures the interface rules out give a white screen and are never read:
// no pixels, no width, two channels, more than max_picture_pixels.
TEST(FitCore, PicturesOutsideTheLimitsGiveAWhiteScreen)
{
    const unsigned char one_pixel[4] = {0, 0, 0, 255};
    struct bad_case {
        const char* what;
        srgb_picture picture;
    };
    const bad_case cases[] = {
        {"no pixels", {10, 10, 3, nullptr}},
        {"no width", {0, 10, 3, one_pixel}},
        {"no height", {10, 0, 3, one_pixel}},
        {"two channels", {1, 1, 2, one_pixel}},
        {"too many pixels", {max_picture_pixels / 2 + 1, 2, 3, one_pixel}},
        {"a product that wraps", {std::size_t(1) << 33, std::size_t(1) << 31, 4, one_pixel}},
    };
    for (const bad_case& c : cases) {
        SCOPED_TRACE(c.what);
        level_screen levels = filled_screen(99);
        fit_picture(c.picture, fit_options{}, levels);
        EXPECT_EQ(levels, filled_screen(0));
    }
}

// A crop is framed as if it were the whole picture: the same levels as the
// cropped part copied out into a picture of its own, under every framing and
// at offsets that don't fall on screen-pixel boundaries; and the whole
// picture given as a crop changes nothing.
TEST(FitCore, CropIsFramedAsAPictureOfItsOwn)
{
    // A picture with no two rows or columns alike, in colour, so that any
    // offset or swap shows.
    rgb_picture picture(301, 173);
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            picture.set(x, y, static_cast<unsigned char>((x * 7 + y * 3) % 256),
                        static_cast<unsigned char>((x * x + y * 11) % 256), static_cast<unsigned char>((y * y) % 256));
        }
    }
    const crop_rect crops[] = {{37, 21, 150, 90}, {0, 0, 301, 40}, {280, 5, 21, 160}, {300, 172, 1, 1}};
    for (const framing_entry& frame : framing_registry) {
        for (const crop_rect& crop : crops) {
            SCOPED_TRACE(std::string(frame.name) + " " + std::to_string(crop.left) + "," + std::to_string(crop.top) +
                         "," + std::to_string(crop.width) + "," + std::to_string(crop.height));
            rgb_picture part(static_cast<int>(crop.width), static_cast<int>(crop.height));
            for (int y = 0; y < part.height; ++y) {
                for (int x = 0; x < part.width; ++x) {
                    const unsigned char* p =
                        &picture.pixels[((crop.top + y) * picture.width + crop.left + x) * picture.channels];
                    part.set(x, y, p[0], p[1], p[2]);
                }
            }
            fit_options options;
            options.frame = frame.frame;
            options.dither = dither_method::floyd_steinberg;
            const level_screen expected = fit(part, options);
            options.crop = crop;
            EXPECT_EQ(fit(picture, options), expected);
        }
        fit_options options;
        options.frame = frame.frame;
        const level_screen uncropped = fit(picture, options);
        options.crop = {0, 0, 301, 173};
        EXPECT_EQ(fit(picture, options), uncropped) << frame.name << ", the whole picture as a crop";
    }
}

// Quadrants of four model grays: a crop of one quadrant, stretched, is its
// level everywhere, and a crop across two splits the screen where they meet.
TEST(FitCore, CropOfAQuadrantIsItsLevel)
{
    const int levels_of[2][2] = {{0, 7}, {2, 5}};  // [bottom][right]
    rgb_picture picture(200, 120);
    for (int y = 0; y < 120; ++y) {
        for (int x = 0; x < 200; ++x) {
            picture.set_gray(x, y, even_display.grays[levels_of[y >= 60][x >= 100]]);
        }
    }
    fit_options options;
    options.frame = framing::stretch;
    options.dither = dither_method::none;
    for (int bottom = 0; bottom < 2; ++bottom) {
        for (int right = 0; right < 2; ++right) {
            options.crop = {std::size_t(right) * 100, std::size_t(bottom) * 60, 100, 60};
            EXPECT_EQ(fit(picture, options), filled_screen(levels_of[bottom][right]))
                << "quadrant " << bottom << "," << right;
        }
    }
    options.crop = {50, 60, 100, 60};  // across the bottom two: 2 left, 5 right
    const level_screen across = fit(picture, options);
    for (int i = 0; i < screen_columns * screen_rows; ++i) {
        ASSERT_EQ(across[i], i % screen_columns < 64 ? 2 : 5) << i;
    }
}

// crop_fault's words, and a crop it refuses giving a white screen.
TEST(FitCore, CropOutsideThePictureIsRefused)
{
    const struct {
        crop_rect crop;
        const char* fault;
    } cases[] = {
        {{0, 0, 0, 0}, ""},
        {{0, 0, 200, 120}, ""},
        {{199, 119, 1, 1}, ""},
        {{0, 0, 0, 5}, "is empty: its width and height must be at least 1"},
        {{3, 0, 5, 0}, "is empty: its width and height must be at least 1"},
        {{150, 0, 51, 10}, "reaches past the picture's right edge (the picture is 200x120 pixels)"},
        {{200, 0, 1, 1}, "reaches past the picture's right edge (the picture is 200x120 pixels)"},
        {{0, 100, 10, 21}, "reaches past the picture's bottom edge (the picture is 200x120 pixels)"},
        {{0, 0, 201, 121}, "reaches past the picture's right and bottom edges (the picture is 200x120 pixels)"},
        {{std::size_t(-1), 0, 2, 1}, "reaches past the picture's right edge (the picture is 200x120 pixels)"},
        {{1, 1, std::size_t(-1), 1}, "reaches past the picture's right edge (the picture is 200x120 pixels)"},
    };
    rgb_picture black(200, 120);
    std::fill(black.pixels.begin(), black.pixels.end(), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        EXPECT_EQ(crop_fault(c.crop, 200, 120), c.fault);
        fit_options options;
        options.frame = framing::stretch;
        options.crop = c.crop;
        const bool fits = std::string(c.fault).empty();
        EXPECT_EQ(fit(black, options), filled_screen(fits ? 7 : 0));
    }
}

// dbs-blur's cost from its definition: the sum over the plane of the squared
// error (target light minus the level's light, 0 outside the area) after a
// Gaussian blur of sigma 1 pixel, cut at 3 pixels and normalised to sum 1.
// Where the search stops, no change it may make (a pixel one level lighter or
// darker, or two neighbours' levels exchanged, each pixel within the levels
// around its target) lowers that cost: a pixel the search failed to look at
// again after a change near it would leave one.
TEST(FitCore, BlurSearchEndsWhereNoChangeLowersItsCost)
{
    constexpr int reach = 3;
    double blur[2 * reach + 1][2 * reach + 1];
    double total = 0;
    for (int dy = -reach; dy <= reach; ++dy) {
        for (int dx = -reach; dx <= reach; ++dx) {
            blur[dy + reach][dx + reach] = std::exp(-(dx * dx + dy * dy) / 2.0);
            total += blur[dy + reach][dx + reach];
        }
    }
    for (auto& row : blur) {
        for (double& weight : row) {
            weight /= total;
        }
    }
    const level_lights lights = lights_of(even_display);
    const screen_rect areas[] = {{0, 0, 128, 64}, {16, 0, 96, 64}, {5, 7, 41, 30}};
    std::uint32_t state = 7;
    for (const screen_rect& area : areas) {
        SCOPED_TRACE(testing::Message() << "area at " << area.left << "," << area.top << ", " << area.width << "x"
                                        << area.height);
        linear_screen target{};
        for (int y = 0; y < screen_rows; ++y) {
            for (int x = 0; x < screen_columns; ++x) {
                state = state * 1103515245u + 12345u;
                const double noise = ((state >> 16) & 0xFF) / 255.0 - 0.5;
                const double light = 0.5 + 0.4 * std::sin(x * 0.11) * std::cos(y * 0.17) + 0.05 * noise;
                target[static_cast<std::size_t>(y * screen_columns + x)] = light;
            }
        }
        level_screen levels{};
        dither_direct_binary_search_blur(target, area, lights, 30.0, levels);
        auto inside = [&](int x, int y) {
            return area.holds(static_cast<std::size_t>(x), static_cast<std::size_t>(y));
        };
        auto at = [](int x, int y) { return static_cast<std::size_t>(y * screen_columns + x); };
        std::vector<double> error(level_map_size, 0.0);
        for (int y = 0; y < screen_rows; ++y) {
            for (int x = 0; x < screen_columns; ++x) {
                if (inside(x, y)) {
                    error[at(x, y)] = target[at(x, y)] - lights[levels[at(x, y)]];
                }
            }
        }
        auto blurred = [&](int x, int y) {
            double sum = 0;
            for (int dy = -reach; dy <= reach; ++dy) {
                for (int dx = -reach; dx <= reach; ++dx) {
                    if (x + dx >= 0 && x + dx < screen_columns && y + dy >= 0 && y + dy < screen_rows) {
                        sum += blur[dy + reach][dx + reach] * error[at(x + dx, y + dy)];
                    }
                }
            }
            return sum;
        };
        // The cost's change when the pixels (x, y) and (x2, y2) take the
        // levels given: only the blurred error near them changes.
        auto change_of = [&](int x, int y, int level, int x2, int y2, int level2) {
            auto cost_near = [&]() {
                double sum = 0;
                for (int by = std::min(y, y2) - reach; by <= std::max(y, y2) + reach; ++by) {
                    for (int bx = std::min(x, x2) - reach; bx <= std::max(x, x2) + reach; ++bx) {
                        const double b = blurred(bx, by);
                        sum += b * b;
                    }
                }
                return sum;
            };
            const double before = cost_near();
            error[at(x, y)] = target[at(x, y)] - lights[level];
            error[at(x2, y2)] = target[at(x2, y2)] - lights[level2];
            const double after = cost_near();
            error[at(x2, y2)] = target[at(x2, y2)] - lights[levels[at(x2, y2)]];
            error[at(x, y)] = target[at(x, y)] - lights[levels[at(x, y)]];
            return after - before;
        };
        auto allowed = [&](int x, int y, int level) {
            const double light = target[at(x, y)];
            return level >= 0 && level < static_cast<int>(level_count) &&
                   (lights[level] == light || (level > 0 && lights[level - 1] > light && lights[level] <= light) ||
                    (level + 1 < static_cast<int>(level_count) && lights[level + 1] < light && lights[level] >= light));
        };
        int moves = 0;
        for (int y = 0; y < screen_rows; ++y) {
            for (int x = 0; x < screen_columns; ++x) {
                if (!inside(x, y)) {
                    continue;
                }
                const int level = levels[at(x, y)];
                ASSERT_TRUE(allowed(x, y, level)) << x << "," << y;
                for (int step : {-1, 1}) {
                    if (allowed(x, y, level + step)) {
                        ++moves;
                        EXPECT_GT(change_of(x, y, level + step, x, y, level + step), -1e-9) << x << "," << y;
                    }
                }
                for (int dy = -1; dy <= 1; ++dy) {
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int level2 = inside(x + dx, y + dy) ? levels[at(x + dx, y + dy)] : level;
                        if (level2 != level && allowed(x, y, level2) && allowed(x + dx, y + dy, level)) {
                            ++moves;
                            EXPECT_GT(change_of(x, y, level2, x + dx, y + dy, level), -1e-9) << x << "," << y;
                        }
                    }
                }
            }
        }
        EXPECT_GT(moves, static_cast<int>(area.width * area.height));
    }
}
