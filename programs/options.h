// The command-line options of tonemill-fit and tonemill-preview, each
// declared once: its name, the name of its value in the help, its help text
// (with the range and default read from where they are defined), what its
// value must be, and what taking the value does. The parsing, --help and
// every message about an option come from these declarations, so both
// programs word the same mistake the same way, and a new option is one more
// declaration in its program's list.
#ifndef TONEMILL_OPTIONS_H
#define TONEMILL_OPTIONS_H

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "display_model.h"
#include "spoken_list.h"

struct option_decl {
    std::string name;        // "--brightness"
    const char* value_name;  // "N" in the help, or null for a flag, which takes no value
    std::string help;        // the help text, wrapped to the help's width
    std::string needs;       // what the value must be: "--NAME needs NEEDS"
    // Takes the value's text (a flag's is ""): "" when taken, else the whole
    // message for the user, as needs_message gives it for most options.
    std::function<std::string(const std::string& text)> take;
};

using option_list = std::vector<option_decl>;

// --help's lines are at most this wide.
constexpr std::size_t help_width = 80;

// "--NAME needs NEEDS, found "TEXT"", the message of a value that isn't taken.
std::string needs_message(const option_decl& option, const std::string& text);

// One syntax for every number on the command line: decimal digits, a '-'
// before them only where negative values are allowed, and for a number that
// need not be whole a '.' followed by more digits. No '+', spaces, exponent,
// hex, infinity or NaN. Both give false for any other text. reads_whole
// takes digits alone and sets too_large when they pass limit (value is then
// limit + 1); the range is checked by the caller.
bool reads_number(const std::string& text, bool negative_allowed, double& value);
bool reads_whole(const std::string& text, std::size_t limit, std::size_t& value, bool& too_large);

// A flag: present sets target.
option_decl flag_option(const std::string& name, const std::string& help, bool& target);

// A value that reads takes (false: not taken, refused as needs_message says).
option_decl text_option(const std::string& name, const char* value_name, const std::string& help,
                        const std::string& needs, std::function<bool(const std::string& text)> reads);

// A number from low to high, a whole one from low to high; the help gets
// ", LOW to HIGH (default INITIAL)" added.
option_decl number_option(const std::string& name, const char* value_name, const std::string& help, double low,
                          double high, double initial, double& target);
// The same with the range, default included, as one value of any type with
// low, high and initial (the core's tone_range).
template <typename Range>
option_decl number_option(const std::string& name, const char* value_name, const std::string& help, const Range& range,
                          double& target)
{
    return number_option(name, value_name, help, range.low, range.high, range.initial, target);
}
option_decl whole_option(const std::string& name, const char* value_name, const std::string& help, std::size_t low,
                         std::size_t high, std::size_t initial, std::size_t& target);

// One of a list of names, the default first, each with a few words of help
// or none; take is given the index of the name chosen.
struct option_choice {
    std::string name;
    std::string note;
};
option_decl choice_option(const std::string& name, const char* value_name, const std::vector<option_choice>& choices,
                          std::function<void(std::size_t index)> take);

// --display: the display model, the same in every program.
option_decl display_option(display_model& target);


// The options' lines of --help, in the order of the list: the descriptions
// start at description_column (on the next line where the option itself
// reaches it) and are wrapped at help_width columns. print_help_end adds
// --help's own line with the same column.
void print_options_help(const option_list& options, std::size_t description_column);

// "Usage: PROGRAM [--a A] [--b B] NAMES\n": each option in brackets.
std::string usage_of(const char* program, const option_list& options, const char* names);

// What a command line asks: a run on names (the options taken), --help or
// -h, --version, or nothing, being wrong: problem says how.
struct command_line {
    enum class ask { run, help, version, wrong };
    ask asked = ask::run;
    std::vector<std::string> names;
    std::string problem;
};

// Reads the arguments after the program's name: options anywhere, "--NAME
// VALUE" or "--NAME=VALUE", "--" ends them, "-" is a name. Each option's
// value is taken as it is read; the first wrong one stops the reading, and
// --help or --version the same where they stand. Prints nothing.
command_line read_command_line(const std::vector<std::string>& args, const option_list& options);

// read_command_line on argv, for main: gives the names of a run; --help and
// -h call show_help, --version show_version, and end the run with its
// status; a wrong option ends the run with its message and usage_line
// (bad_usage).
std::vector<std::string> parse_command_line(int argc, char* argv[], const option_list& options,
                                            const char* usage_line, const std::function<void()>& show_help,
                                            const std::function<void()>& show_version);

#endif
