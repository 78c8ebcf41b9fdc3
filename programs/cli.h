// What tonemill-fit and tonemill-preview share on the command line: the usage
// and failure lines, one-line messages, the output never written over the
// input, and the replace-when-complete write with its reason.
#ifndef TONEMILL_CLI_H
#define TONEMILL_CLI_H

#include <cstddef>
#include <string>

// The message as one line: a control character in it (a newline or a tab in
// a file name, say) is shown as \xNN.
std::string one_line(const std::string& message);

// A wrong command line: the one line saying what is wrong, then usage_line,
// on standard error; ends the process with status 1.
[[noreturn]] void bad_usage(const std::string& what, const char* usage_line);

// A failure: the message as one line on standard error; status 1.
[[noreturn]] void fail(const std::string& message);

// Ends the run with refusal followed by out_name when out_name names the
// same file as input_name (a link to it included).
void refuse_same_file(const std::string& input_name, const std::string& out_name, const char* refusal);

// Writes size bytes to path through a temporary file beside it, so that on
// any failure the file at path is left as it was; ends the run with
// "Unable to write file PATH: REASON" when it can't.
void write_whole_file(const std::string& path, const unsigned char* data, std::size_t size);

// Prints "NAME written ok." (the name as one line) on standard output and
// gives the exit status: 0, or 1 with a message on standard error when
// standard output can't take the line (a full disk, /dev/full).
int written_ok(const std::string& name);

#endif
