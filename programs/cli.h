// What tonemill-fit and tonemill-preview share on the command line: the usage
// and failure lines, the help's closing lines, one-line messages, the output
// never written over the input, the replace-when-complete write with its
// reason, and the status that says whether standard output took every line.
#ifndef TONEMILL_CLI_H
#define TONEMILL_CLI_H

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>

// "-" as a name: standard input for the picture or file read, standard
// output for OUT.
constexpr char standard_stream[] = "-";

// The endings of the names of the pictures written, in either case (the
// calculator file's is ti85::file_extension).
constexpr char bmp_extension[] = ".bmp";
constexpr char png_extension[] = ".png";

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
// Whether the two names are one file (a link to it included).
bool same_file(const std::string& first, const std::string& second);

// A file already at OUT is replaced only when it is empty or of the kind
// about to be written (same_kind, judged from its first bytes, at most
// kind_test_bytes): never a user's photo, drawing or calculator file that
// happens to have OUT's name. "" when path may be written (nothing there,
// or not a regular file, which the write itself judges), else the line
// "Not writing over PATH: it holds WHAT", WHAT from describe.
constexpr std::size_t kind_test_bytes = 128;
using kind_test = std::function<bool(const unsigned char* start, std::size_t size)>;
std::string replace_refusal(const std::string& path, const kind_test& same_kind,
                            const std::function<std::string(const unsigned char* start, std::size_t size)>& describe);

// Whether the first bytes are a TI-85 file's (its signature).
bool is_calc_file_start(const unsigned char* start, std::size_t size);

// --version's text: "PROGRAM VERSION", then more (lines of what the program
// uses), on standard output.
void print_version(const char* program, const std::string& more = "");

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
// The same, giving that line instead of ending the run ("" once written).
std::string write_file_or_reason(const std::string& path, const unsigned char* data, std::size_t size);

// OUT "-": the bytes on standard output, in binary. From then on every
// message goes to standard error (written_ok's line included); a failed
// write is found by output_status.
void write_standard_output(const unsigned char* data, std::size_t size);

// Opens FILE "-", standard input, in binary, for open_input's callers.
std::FILE* open_standard_input();

// "NAME written ok." (the name as one line), or "NAME written ok (NOTE)."
// with a note; OUT "-" is named "standard output".
std::string written_ok_line(const std::string& name, const std::string& note = "");

// Prints written_ok_line on standard output (standard error once the data
// went there) and gives the exit status, as output_status does.
int written_ok(const std::string& name, const std::string& note = "");

// Whether standard error is a terminal (for a line of progress).
bool standard_error_is_terminal();

// The stream messages that are not failures go to: standard output, or
// standard error once write_standard_output has been called.
std::FILE* message_stream();

// The exit status once everything is printed: 0, or, when standard output
// could not take every line (a full disk, /dev/full), the run ends with
// "Unable to write to standard output: REASON" on standard error, status 1.
int output_status();

#endif
