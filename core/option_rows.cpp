// The rows of option_rows.h.
#include "option_rows.h"

#include "methods.h"
#include "spoken_list.h"

namespace {

std::vector<option_row> make_rows()
{
    std::vector<std::string> turns(quarter_turn_names + 1, quarter_turn_names + quarter_turn_count);
    std::vector<std::string> distance_dithers;
    for (const dither_entry& row : dither_registry) {
        if (row.uses_viewing_distance) {
            distance_dithers.push_back(row.name);
        }
    }
    const auto flag = [](const char* name, const char* words, const char* help, bool fit_options::*field,
                         bool value) {
        option_row row{name, words, option_kind::flag, nullptr, help, ""};
        row.flag = field;
        row.flag_value = value;
        return row;
    };
    const auto number = [](const char* name, const char* words, const char* value_name, const std::string& help,
                           double fit_options::*field, const tone_range& range) {
        option_row row{name, words, option_kind::number, value_name, help, ""};
        row.number = field;
        row.range = &range;
        return row;
    };
    return {
        flag("invert", "invert", "negate the picture's colours (255 - v, alpha kept) before anything else",
             &fit_options::invert, true),
        {"rotate", "turn", option_kind::turn, "DEG",
         "turn the picture clockwise by " + spoken_list(turns) +
             " degrees, after its EXIF turn and before {mirror}, the framing and {crop}",
         spoken_list(turns)},
        flag("mirror", "mirror", "mirror the picture left to right, after {rotate}", &fit_options::mirror, true),
        {"framing", "framing", option_kind::framing, "F", "", ""},
        {"crop", "crop", option_kind::crop, "X,Y,W,H",
         "fill the screen from the part of the picture W by H pixels from column X and row Y (0,0 the top left, "
         "after the picture's EXIF turn, {rotate} and {mirror}), framed as the whole picture",
         "X,Y,W,H, four whole numbers"},
        {"dither", "dither", option_kind::dither, "D", "", ""},
        number("brightness", "brightness", "N", "add N to the lightness", &fit_options::brightness, brightness_range),
        number("contrast", "contrast", "N", "multiply the lightness about its middle by N", &fit_options::contrast,
               contrast_range),
        flag("stretch-contrast", "stretch contrast", "take the picture's darkest and lightest to black and white",
             &fit_options::stretch_contrast, true),
        {"display", "display", option_kind::display, "MODEL", "", "even, linear or 8 grays G0,...,G7"},
        flag("plain-tones", "plain tones",
             "keep each tone's own light on a {display} whose grays don't reach 255 and 0: what is lighter than "
             "level 0 or darker than level 7 takes that level (by default black and white are fitted to the "
             "display's darkest and lightest grays)",
             &fit_options::fit_to_display, false),
        number("viewing-distance", "viewing distance", "CM",
               "the distance the screen is seen from, for " + spoken_list(distance_dithers, "and"),
               &fit_options::viewing_distance_cm, viewing_distance_range),
        {"background", "background", option_kind::color, "C",
         "what shows through transparent pixels and fills the bars: white (default), black or #RRGGBB",
         "white, black or #RRGGBB"},
    };
}

}  // namespace

const std::vector<option_row>& option_rows()
{
    static const std::vector<option_row> rows = make_rows();
    return rows;
}

const option_row* find_option(const std::string& name)
{
    for (const option_row& row : option_rows()) {
        if (row.name == name) {
            return &row;
        }
    }
    return nullptr;
}
