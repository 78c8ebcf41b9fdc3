/*
 * Builds option declarations and runs a command line through them. Each builder returns an
 * option_decl whose take closure checks the value's text and writes the result through a pointer
 * to the caller's variable, so that variable must outlive the declaration. read_command_line finds
 * the declaration for each argument and calls take at once; an empty string back means taken,
 * anything else is the message that stops the reading. The help and usage text are printed from
 * the same declarations, and parse_command_line turns the outcome into names or the end of the
 * run.
 */
#include "options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli.h"

namespace {

bool is_digit(char ch)
{
    return ch >= '0' && ch <= '9';
}

// %g of a value, as the help and the messages show ranges.
std::string shown(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

std::string range_words(const std::string& low, const std::string& high)
{
    return low + " to " + high;
}

// The words of text after column, moved to the next line (indented to
// indent) where a line would grow past help_width.
std::string wrapped(const std::string& text, std::size_t column, std::size_t indent)
{
    std::string lines;
    std::size_t at = 0;
    bool first = true;
    while (at < text.size()) {
        std::size_t end = text.find(' ', at);
        end = end == std::string::npos ? text.size() : end;
        const std::string word = text.substr(at, end - at);
        // The 1 is the space before the word, so a line may be exactly help_width wide: at column
        // 70 a word of 9 stays (80) and one of 10 moves down (81). The first word never moves,
        // since the caller has already placed it, and a word too long for a line is not broken.
        if (!first && column + 1 + word.size() > help_width) {
            lines += "\n" + std::string(indent, ' ');
            column = indent;
        } else if (!first) {
            lines += ' ';
            ++column;
        }
        lines += word;
        column += word.size();
        first = false;
        // For the last word end is text.size(), so this steps past the end and stops the loop.
        at = end + 1;
    }
    return lines;
}

}  // namespace

std::string needs_message(const option_decl& option, const std::string& text)
{
    return option.name + " needs " + option.needs + ", found \"" + text + "\"";
}

bool reads_number(const std::string& text, bool negative_allowed, double& value)
{
    std::size_t at = negative_allowed && !text.empty() && text[0] == '-' ? 1 : 0;
    const std::size_t digits_from = at;
    while (at < text.size() && is_digit(text[at])) {
        ++at;
    }
    // Refuses "", "-" and ".5": at least one digit must stand before the point. value is left
    // untouched on every false return.
    if (at == digits_from) {
        return false;
    }
    if (at < text.size() && text[at] == '.') {
        const std::size_t fraction_from = ++at;
        while (at < text.size() && is_digit(text[at])) {
            ++at;
        }
        // "3." is refused, as a point needs a digit after it.
        if (at == fraction_from) {
            return false;
        }
    }
    if (at != text.size()) {
        return false;
    }
    // Plain decimal text, which strtod reads whole (the C locale's '.').
    value = std::strtod(text.c_str(), nullptr);
    return true;
}

bool reads_whole(const std::string& text, std::size_t limit, std::size_t& value, bool& too_large)
{
    too_large = false;
    if (text.empty()) {
        return false;
    }
    std::size_t sum = 0;
    for (char ch : text) {
        if (!is_digit(ch)) {
            return false;
        }
        // Once past limit the sum stops growing, so a long run of digits can't wrap round to a
        // small number. The scan still goes on, so with limit 8 "12" gives true with value 9,
        // while "12x" gives false.
        if (!too_large) {
            sum = sum * 10 + static_cast<std::size_t>(ch - '0');
            too_large = sum > limit;
        }
    }
    value = too_large ? limit + 1 : sum;
    return true;
}

option_decl flag_option(const std::string& name, const std::string& help, bool& target)
{
    bool* set = &target;
    return {name, nullptr, help, "", [set](const std::string&) {
                *set = true;
                return std::string();
            }};
}

option_decl text_option(const std::string& name, const char* value_name, const std::string& help,
                        const std::string& needs, std::function<bool(const std::string& text)> reads)
{
    option_decl option{name, value_name, help, needs, nullptr};
    // The closure holds its own copy of option, made while take is still null. It can't refer to
    // the local, which is gone once this function returns.
    option.take = [option, reads](const std::string& text) {
        return reads(text) ? std::string() : needs_message(option, text);
    };
    return option;
}

option_decl number_option(const std::string& name, const char* value_name, const std::string& help, double low,
                          double high, double initial, double& target)
{
    const std::string range = range_words(shown(low), shown(high));
    option_decl option{name, value_name, help + ", " + range + " (default " + shown(initial) + ")",
                       "a number from " + range, nullptr};
    double* set = &target;
    option.take = [option, set, low, high](const std::string& text) {
        double value = 0;
        // A '-' is read only when low is below zero, so a range from 0 refuses even "-0". Digits
        // too many for a double become infinity, which a finite high refuses here. target changes
        // only after both checks pass.
        if (!reads_number(text, low < 0, value) || !(value >= low && value <= high)) {
            return needs_message(option, text);
        }
        *set = value;
        return std::string();
    };
    return option;
}

option_decl whole_option(const std::string& name, const char* value_name, const std::string& help, std::size_t low,
                         std::size_t high, std::size_t initial, std::size_t& target)
{
    const std::string range = range_words(std::to_string(low), std::to_string(high));
    option_decl option{name, value_name, help + ", " + range + " (default " + std::to_string(initial) + ")",
                       "a whole number from " + range, nullptr};
    std::size_t* set = &target;
    option.take = [option, set, low, high](const std::string& text) {
        std::size_t value = 0;
        bool too_large = false;
        // A number past high comes back as high + 1, so the range test refuses it without looking
        // at too_large.
        if (!reads_whole(text, high, value, too_large) || value < low || value > high) {
            return needs_message(option, text);
        }
        *set = value;
        return std::string();
    };
    return option;
}

option_decl choice_option(const std::string& name, const char* value_name, const std::vector<option_choice>& choices,
                          std::function<void(std::size_t index)> take)
{
    // The help: "a (note; default), b (note) or c", the default first.
    std::vector<std::string> names;
    std::vector<std::string> described;
    for (std::size_t i = 0; i < choices.size(); ++i) {
        names.push_back(choices[i].name);
        const std::string& note = choices[i].note;
        // The first choice becomes "a (note; default)", or "a (default)" without a note; a later
        // one without a note stays a bare name.
        const std::string said = i == 0 ? (note.empty() ? "default" : note + "; default") : note;
        described.push_back(choices[i].name + (said.empty() ? "" : " (" + said + ")"));
    }
    option_decl option{name, value_name, spoken_list(described), spoken_list(names), nullptr};
    // names keeps the order of choices, so the index given to take is also the index into the
    // caller's list. The match is exact, case included.
    option.take = [option, names, take](const std::string& text) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (text == names[i]) {
                take(i);
                return std::string();
            }
        }
        return needs_message(option, text);
    };
    return option;
}

option_decl display_option(display_model& target)
{
    std::string even;
    for (std::size_t k = 0; k < level_count; ++k) {
        even += (k == 0 ? "" : ",") + std::to_string(even_display.grays[k]);
    }
    display_model* set = &target;
    return {"--display", "MODEL",
            "the grays the screen shows for levels 0 to 7: even (default; " + even +
                "), linear (even steps of light), or 8 grays G0,...,G7 from 0 to 255, level 0 (the lightest) first",
            "even, linear or 8 grays G0,...,G7", [set](const std::string& text) {
                std::string error;
                // The parser's own error is shown in place of needs_message; the needs text above
                // still serves when --display is given no value at all.
                return parse_display_model(text, *set, error) ? std::string() : "--display: " + error;
            }};
}

void print_options_help(const option_list& options, std::size_t description_column)
{
    for (const option_decl& option : options) {
        std::string line = "  " + option.name;
        if (option.value_name != nullptr) {
            line += std::string(" ") + option.value_name;
        }
        // Leaves at least two spaces before the description. With column 13, "  --scale N" is 11
        // wide and just fits; "  --display MODEL" is 17, so its description starts on the next
        // line.
        if (line.size() + 2 <= description_column) {
            line += std::string(description_column - line.size(), ' ');
        } else {
            line += "\n" + std::string(description_column, ' ');
        }
        line += wrapped(option.help, description_column, description_column);
        std::printf("%s\n", line.c_str());
    }
}

std::string usage_of(const char* program, const option_list& options, const char* names)
{
    std::string usage = std::string("Usage: ") + program;
    for (const option_decl& option : options) {
        const std::string value = option.value_name != nullptr ? std::string(" ") + option.value_name : "";
        usage += " [" + option.name + value + "]";
    }
    return usage + " " + names + "\n";
}

command_line read_command_line(const std::vector<std::string>& args, const option_list& options)
{
    command_line read;
    bool options_done = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // "-" and an empty argument are names, but "-5" is read as an option.
        if (options_done || arg.size() < 2 || arg[0] != '-') {
            read.names.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_done = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            read.asked = command_line::ask::help;
            return read;
        }
        if (arg == "--version") {
            read.asked = command_line::ask::version;
            return read;
        }
        // Set ahead of the checks so that each return below reports a wrong option; it goes back
        // to run only once the value is taken.
        read.asked = command_line::ask::wrong;
        const std::size_t equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        const option_decl* option = nullptr;
        for (const option_decl& declared : options) {
            option = name == declared.name ? &declared : option;
        }
        if (option == nullptr) {
            read.problem = "Unknown option: " + arg;
            return read;
        }
        std::string value;
        if (option->value_name == nullptr) {
            // Even "--flag=" with nothing after the sign is refused.
            if (equals != std::string::npos) {
                read.problem = name + " takes no value, found \"" + arg.substr(equals + 1) + "\"";
                return read;
            }
        } else if (equals != std::string::npos) {
            // Split at the first '=', so the value may hold more of them, or be empty.
            value = arg.substr(equals + 1);
        } else if (i + 1 < args.size()) {
            // The next argument is the value whatever it looks like: "-5" works here, and "--help"
            // after such an option is its value, not a request for help.
            value = args[++i];
        } else {
            read.problem = name + " needs " + option->needs;
            return read;
        }
        // Options before a wrong one have already written their targets by the time the reading
        // stops.
        read.problem = option->take(value);
        if (!read.problem.empty()) {
            return read;
        }
        read.asked = command_line::ask::run;
    }
    return read;
}

std::vector<std::string> parse_command_line(int argc, char* argv[], const option_list& options,
                                            const char* usage_line, const std::function<void()>& show_help,
                                            const std::function<void()>& show_version)
{
    // Skips the program's name, so argc must be at least 1.
    const command_line read = read_command_line(std::vector<std::string>(argv + 1, argv + argc), options);
    switch (read.asked) {
    case command_line::ask::help:
        show_help();
        std::exit(output_status());
    case command_line::ask::version:
        show_version();
        std::exit(output_status());
    case command_line::ask::wrong:
        // bad_usage ends the run, so control doesn't fall into the run case.
        bad_usage(read.problem, usage_line);
    case command_line::ask::run:
        break;
    }
    return read.names;
}
