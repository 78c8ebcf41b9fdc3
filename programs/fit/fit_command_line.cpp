/*
 * Builds the command line's option list from the conversion core's option rows, adds the program's
 * own --calc, --out-dir and --sheet, and words the core's advice as options to try.
 * declare_fit_options passes each row through core_option, which pairs the row's help with a
 * handler that checks a value and stores it. The handlers write straight into the caller's
 * fit_choices, so that object must outlive the list and stay where it is. Where a handler returns
 * text, "" means the value was taken and anything else is the message to show.
 */
#include "fit_command_line.h"

#include <vector>

#include "cli.h"
#include "fit_core.h"
#include "methods.h"
#include "option_rows.h"
#include "sheet.h"

namespace {

// --crop's X,Y,W,H: four whole numbers, none past the longest side a picture
// can have, the width and height at least 1. "" when taken into crop (and
// the text into crop_text, for a later message), else the message.
std::string take_crop(const option_decl& option, const std::string& text, crop_rect& crop, std::string& crop_text)
{
    std::size_t values[4] = {};
    // Start of the number being read. For "10,20,300,200" it goes 0, 3, 6, 10, and the last number
    // runs to the end of the text.
    std::size_t at = 0;
    std::string too_large;
    for (std::size_t i = 0; i < 4; ++i) {
        const std::size_t end = i < 3 ? text.find(',', at) : text.size();
        const std::string number = end == std::string::npos ? "" : text.substr(at, end - at);
        bool over = false;
        if (!reads_whole(number, max_picture_side, values[i], over) || (i == 3) != (end == text.size())) {
            return needs_message(option, text);
        }
        // Keeps the first number that set over and reads on, so malformed text later in the value
        // is reported before a number that is too large.
        too_large = over && too_large.empty() ? number : too_large;
        at = end + 1;
    }
    if (!too_large.empty()) {
        return option.name + ": " + too_large + " is too large (a picture is at most " +
               std::to_string(max_picture_side) + " pixels wide or high)";
    }
    // Only the size is held to at least 1: "0,0,128,64" passes, "5,5,0,64" does not.
    if (values[2] == 0 || values[3] == 0) {
        return option.name + " needs a width and height of at least 1, found \"" + text + "\"";
    }
    // Stored only after every check, so a refused value leaves crop and crop_text as they were.
    crop = {values[0], values[1], values[2], values[3]};
    crop_text = text;
    return "";
}

// Keeps the table's order, because callers use the chosen position as an index back into the same
// registry. A null note gives every choice an empty description.
template <typename Entry>
std::vector<option_choice> choices_of(const registry<Entry>& table, const char* Entry::*note)
{
    std::vector<option_choice> choices;
    for (const Entry& row : table) {
        choices.push_back({row.name, note == nullptr ? "" : row.*note});
    }
    return choices;
}

// text with mark replaced by words wherever it stands.
void put(std::string& text, const std::string& mark, const std::string& words)
{
    // The search resumes after the inserted words, so a mark inside them is not replaced again.
    // mark must not be empty: it would be found at every step and the loop would not end.
    for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + words.size())) {
        text.replace(at, mark.size(), words);
    }
}

// A row's words as the command line gives them (option_row::help): each
// {NAME} spelled --NAME, the turns and the dithers the viewing distance
// changes listed.
std::string spelled(const char* text)
{
    std::string words = text;
    if (words.find('{') == std::string::npos) {
        return words;  // nothing to spell
    }
    for (const option_row& row : option_registry) {
        put(words, std::string("{") + row.name + "}", std::string("--") + row.name);
    }
    // Starts at entry 1, as the turn handler in core_option does, so the help lists just the words
    // that handler accepts.
    put(words, "{turns}", spoken_list({quarter_turn_names + 1, quarter_turn_names + quarter_turn_count}));
    std::vector<std::string> distance_dithers;
    for (const dither_entry& row : dither_registry) {
        if (row.uses_viewing_distance) {
            distance_dithers.push_back(row.name);
        }
    }
    put(words, "{distance dithers}", spoken_list(distance_dithers, "and"));
    return words;
}

// The command line's declaration of one of the core's choices.
option_decl core_option(const option_row& row, fit_choices& choices)
{
    // The handlers below capture this by reference, which binds them to the caller's object and
    // not to this local name, so they still work after the function returns.
    fit_options& options = choices.options;
    const std::string name = std::string("--") + row.name;
    const std::string help = spelled(row.help);
    const std::string needs = spelled(row.needs);
    switch (row.kind) {
    case option_kind::flag: {
        // A pointer to member lets one handler serve every flag row; flag_value says whether
        // giving the option sets the field to true or to false.
        bool fit_options::*field = row.flag;
        const bool value = row.flag_value;
        return {name, nullptr, help, "", [&options, field, value](const std::string&) {
                    options.*field = value;
                    return std::string();
                }};
    }
    case option_kind::number:
        // A number row must have both its range and its member set, as both are dereferenced here.
        return number_option(name, row.value_name, help, *row.range, options.*row.number);
    case option_kind::turn: {
        option_decl turn{name, row.value_name, help, needs, nullptr};
        // Captures a copy of turn made before take is assigned, so the handler owns the text
        // needs_message uses and does not refer to a local that is gone.
        turn.take = [turn, &options](const std::string& text) {
            for (std::size_t k = 1; k < quarter_turn_count; ++k) {
                if (text == quarter_turn_names[k]) {
                    // The position in quarter_turn_names is itself the stored value, so reordering
                    // the names changes what each word does.
                    options.quarter_turns = k;
                    return std::string();
                }
            }
            return needs_message(turn, text);
        };
        return turn;
    }
    case option_kind::framing:
        return choice_option(name, row.value_name, choices_of(framing_registry, &framing_entry::help),
                             [&options](std::size_t i) { options.frame = framing_registry[i].frame; });
    case option_kind::crop: {
        option_decl crop{name, row.value_name, help, needs, nullptr};
        crop.take = [crop, &choices](const std::string& text) {
            return take_crop(crop, text, choices.options.crop, choices.crop_text);
        };
        return crop;
    }
    case option_kind::dither:
        // The entry type is spelled out because it can't be deduced from a null note.
        return choice_option(name, row.value_name, choices_of<dither_entry>(dither_registry, nullptr),
                             [&options](std::size_t i) { options.dither = dither_registry[i].method; });
    case option_kind::display:
        return display_option(options.display);
    case option_kind::color:
        return text_option(name, row.value_name, help, needs,
                           [&options](const std::string& text) { return parse_color(text, options.background); });
    }
    // Reached only by a kind without a case above; the declaration it gives has no handler.
    return {name, nullptr, "", "", nullptr};
}

}  // namespace

option_list declare_fit_options(fit_choices& choices)
{
    option_list declared;
    for (const option_row& row : option_registry) {
        declared.push_back(core_option(row, choices));
    }
    // This sets calc, but it may not be final: name_refusal in main.cpp also turns it on for an
    // OUT with the calculator file's ending.
    declared.push_back(flag_option(
        "--calc",
        std::string("write the calculator file instead of the BMP (an OUT ending in ") + calc_extension +
            " is one without --calc); OUT defaults to " + ti85::calc_file_name + " and must end in " +
            calc_extension + ". Every calculator file holds the one variable " + ti85::variable_name +
            ", so the calculator keeps one of them at a time",
        choices.calc));
    declared.push_back(text_option(
        "--out-dir", "DIR",
        std::string("convert every PICTURE named, each into the folder DIR (made if missing) as NAME") + bmp_suffix +
            ", or NAME" + calc_extension +
            " with --calc; a picture that fails is named with its reason and the others are still written",
        "a folder's name", [&choices](const std::string& text) {
            // Stored before it is judged. An empty name is refused because main reads an empty
            // out_dir as the option not being given.
            choices.out_dir = text;
            return !text.empty();
        }));
    declared.push_back(text_option(
        "--sheet", "SHEET.png",
        "write SHEET.png instead, and no OUT: the framed picture and every dither's screen at " +
            std::to_string(sheet_scale) + "x, side by side and labelled, so the dithers can be compared by eye",
        "a file name ending in .png", [&choices](const std::string& text) {
            choices.sheet_name = text;
            return ends_with_ignoring_case(text, png_extension);
        }));
    return declared;
}

// The option names are literals here, not taken from option_registry, so a rename there must be
// repeated. The semicolon matters too: write_sheet cuts the advice at the first one to label a
// panel with the finding alone.
std::string command_line_advice(const fit_note& note)
{
    switch (note.remedy) {
    case advice_remedy::background_black:
        return note.finding + "; try --background black";
    case advice_remedy::background_white:
        return note.finding + "; try --background white";
    case advice_remedy::stretch_contrast:
        return note.finding + "; try --stretch-contrast";
    case advice_remedy::none:
        break;
    }
    return note.finding;
}
