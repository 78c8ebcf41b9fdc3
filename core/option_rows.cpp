// The rows of option_rows.h.
#include "option_rows.h"

namespace {

// The value is what the option stores when given, not always true: plain-tones passes false,
// because fit_to_display starts true and the option turns it off.
constexpr option_row flag(const char* name, const char* words, const char* help, bool fit_options::*field,
                          bool value)
{
    // The initializers are positional, so they must follow the member order of option_row, here
    // and in the two builders below.
    return {name, words, option_kind::flag, nullptr, help, "", field, value, nullptr, nullptr};
}

// The row keeps the address of range, not a copy, so pass an object that lives as long as the
// program, such as the constexpr ranges of fit_options.h.
constexpr option_row number(const char* name, const char* words, const char* value_name, const char* help,
                            double fit_options::*field, const tone_range& range)
{
    return {name, words, option_kind::number, value_name, help, "", nullptr, false, field, &range};
}

// For kinds whose value is text to be parsed. Both member pointers and range stay null, so code
// that reads such a row must pick the target field by kind and never go through flag or number.
constexpr option_row valued(const char* name, const char* words, option_kind kind, const char* value_name,
                            const char* help, const char* needs)
{
    return {name, words, kind, value_name, help, needs, nullptr, false, nullptr, nullptr};
}

// Row order is the order of --help. Words in braces are placeholders that a front end replaces, so
// a help text shown as it stands would contain them literally.
constexpr option_row rows[] = {
    flag("invert", "invert", "negate the picture's colours (255 - v, alpha kept) before anything else",
         &fit_options::invert, true),
    valued("rotate", "turn", option_kind::turn, "DEG",
           "turn the picture clockwise by {turns} degrees, after its EXIF turn and before {mirror}, the framing and "
           "{crop}",
           "{turns}"),
    flag("mirror", "mirror", "mirror the picture left to right, after {rotate}", &fit_options::mirror, true),
    valued("framing", "framing", option_kind::framing, "F", "", ""),
    valued("crop", "crop", option_kind::crop, "X,Y,W,H",
           "fill the screen from the part of the picture W by H pixels from column X and row Y (0,0 the top left, "
           "after the picture's EXIF turn, {rotate} and {mirror}), framed as the whole picture",
           "X,Y,W,H, four whole numbers"),
    valued("dither", "dither", option_kind::dither, "D", "", ""),
    number("brightness", "brightness", "N", "add N to the lightness", &fit_options::brightness, brightness_range),
    number("contrast", "contrast", "N", "multiply the lightness about its middle by N", &fit_options::contrast,
           contrast_range),
    flag("stretch-contrast", "stretch contrast", "take the picture's darkest and lightest to black and white",
         &fit_options::stretch_contrast, true),
    valued("display", "display", option_kind::display, "MODEL", "", "even, linear or 8 grays G0,...,G7"),
    flag("plain-tones", "plain tones",
         "keep each tone's own light on a {display} whose grays don't reach 255 and 0: what is lighter than level 0 "
         "or darker than level 7 takes that level (by default black and white are fitted to the display's darkest "
         "and lightest grays)",
         &fit_options::fit_to_display, false),
    number("viewing-distance", "viewing distance", "CM", "the distance the screen is seen from, for {distance dithers}",
           &fit_options::viewing_distance_cm, viewing_distance_range),
    valued("background", "background", option_kind::color, "C",
           "what shows through transparent pixels and fills the bars: white (default), black or #RRGGBB",
           "white, black or #RRGGBB"),
};

}  // namespace

// The size is computed from the array, so an added row is counted without another edit. Everything
// here is a constant expression, so the table is ready before any dynamic initialization runs.
const registry<option_row> option_registry{rows, sizeof rows / sizeof rows[0]};

// A linear search for an exact, case-sensitive match, without leading dashes: "crop" finds its
// row, "--crop" and "Crop" give null. The pointer refers into the static table, so it stays valid
// and must not be freed.
const option_row* find_option(const std::string& name)
{
    for (const option_row& row : option_registry) {
        if (name == row.name) {
            return &row;
        }
    }
    return nullptr;
}
