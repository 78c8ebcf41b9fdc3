// What tonemill-fit and tonemill-preview share on the command line: the usage
// and failure lines, the help's closing lines, one-line messages, the output
// never written over the input, the replace-when-complete write with its
// reason, and the status that says whether standard output took every line.
#ifndef TONEMILL_CLI_H
#define TONEMILL_CLI_H

#include <cstddef>
#include <cstdio>
#include <string>

// The message as one line: a control character in it (a newline or a tab in
// a file name, say) is shown as \xNN.
std::string one_line(const std::string& message);

// A wrong command line: the one line saying what is wrong, then usage_line,
// on standard error; ends the process with status 1.
[[noreturn]] void bad_usage(const std::string& what, const char* usage_line);

// A failure: the message as one line on standard error; status 1.
[[noreturn]] void fail(const std::string& message);

// The lines that close both programs' --help: --help itself, with its
// description starting at column description_column, where options go, and
// the exit status, 0 when success_when.
void print_help_end(std::size_t description_column, const char* success_when);

// Ends the run with refusal followed by out_name when out_name names the
// same file as input_name (a link to it included).
void refuse_same_file(const std::string& input_name, const std::string& out_name, const char* refusal);

// Whether name ends in suffix, letters compared without regard to case.
bool ends_with_ignoring_case(const std::string& name, const char* suffix);

// Opens the input for reading, or ends the run with
// "Unable to open file NAME: REASON".
std::FILE* open_input(const std::string& name);

// Closes the input and ends the run with "Unable to read file NAME: REASON"
// when a read of it failed.
void close_input(std::FILE* input, const std::string& name);

// Writes size bytes to path through a temporary file beside it, so that on
// any failure the file at path is left as it was; ends the run with
// "Unable to write file PATH: REASON" when it can't.
void write_whole_file(const std::string& path, const unsigned char* data, std::size_t size);

// Prints "NAME written ok." (the name as one line) on standard output, or
// "NAME written ok (NOTE)." with a note, and gives the exit status, as
// output_status does.
int written_ok(const std::string& name, const std::string& note = "");

// The exit status once everything is printed: 0, or, when standard output
// could not take every line (a full disk, /dev/full), the run ends with
// "Unable to write to standard output: REASON" on standard error, status 1.
int output_status();

#endif
