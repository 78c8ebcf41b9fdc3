// tonemill-fit's options, declared once (options.h): the core's choices made
// from its rows (option_rows.h), then the program's own. Parsing, --help and
// every message about an option come from these declarations.
#ifndef TONEMILL_FIT_COMMAND_LINE_H
#define TONEMILL_FIT_COMMAND_LINE_H

#include <string>

#include "fit_core.h"
#include "fit_options.h"
#include "options.h"
#include "ti85_layout.h"

// The ending a BMP's default name gets in place of the picture's extension.
constexpr char bmp_suffix[] = "-fit.bmp";
// The calculator file's ending, in either case.
constexpr const char* calc_extension = ti85::file_extension;

// What the options of a run set.
struct fit_choices {
    fit_options options;
    bool calc = false;        // --calc
    std::string crop_text;    // --crop's value as given, for a later message
    std::string sheet_name;   // --sheet
    std::string out_dir;      // --out-dir
};

// The options, in --help's order, each taking its value into choices.
option_list declare_fit_options(fit_choices& choices);

// The core's note in the command line's words: "FINDING; try --OPTION ...",
// or the finding alone when it has no remedy (advice_words).
std::string command_line_advice(const fit_note& note);

#endif
