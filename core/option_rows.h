// The choices of fit_options a user makes, declared once, one row each, in
// the order tonemill-fit's --help lists them: the name both front ends give
// it (tonemill-fit's --NAME; the page's tm_set_* take it), how a message
// names it, its help, and the field it sets. tonemill-fit's option
// declarations and the page's setters are made from these rows, so a new
// choice of the core is one more row here.
#ifndef TONEMILL_OPTION_ROWS_H
#define TONEMILL_OPTION_ROWS_H

#include <string>

#include "fit_options.h"
#include "methods.h"

enum class option_kind {
    flag,     // no value: sets flag to flag_value
    number,   // a number inside range, into number
    turn,     // quarter_turns, by its degrees (quarter_turn_names)
    framing,  // a row of framing_registry, into frame
    crop,     // crop_rect, as X,Y,W,H
    dither,   // a row of dither_registry, into dither
    display,  // a display model's text (parse_display_model), into display
    color,    // a colour's text (parse_color), into background
};

struct option_row {
    const char* name;        // "viewing-distance"
    const char* words;       // "viewing distance": how a message names it
    option_kind kind;
    const char* value_name;  // "CM" in --help; null for a flag
    // --help's words, where the front end puts for {NAME} another option as
    // it spells it, for {turns} the turns' degrees (quarter_turn_names past
    // 0) and for {distance dithers} the dithers the viewing distance changes
    // (the registry's uses_viewing_distance); a number's range, and the
    // choices of framing, dither and display, it adds from where they are
    // defined.
    const char* help;
    // What a value must be, for turn, crop and color ({turns} likewise).
    const char* needs;
    bool fit_options::*flag;
    bool flag_value;
    double fit_options::*number;
    const tone_range* range;
};

// The rows, in their order.
extern const registry<option_row> option_registry;

// The row with the name, or null when there is none.
const option_row* find_option(const std::string& name);

#endif
