/*
 * Gives the command-line programs their shared steps, from refusing a bad command line to
 * reporting the written file. Failures end in fail or bad_usage, which print to standard error and
 * exit with status 1, so callers need no error paths of their own. Reasons for file errors come
 * from errno, which is copied before any cleanup call can change it. A successful run should
 * return output_status's value, since printed lines may sit in a buffer until it flushes them.
 */
#include "cli.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "replace_file.h"

std::string one_line(const std::string& message)
{
    std::string line;
    for (char ch : message) {
        // Unsigned, so that UTF-8 bytes from 0x80 up don't turn negative where char is signed and
        // get escaped as control characters.
        unsigned char byte = static_cast<unsigned char>(ch);
        if (byte < 0x20 || byte == 0x7F) {
            // Backslash, x, two hex digits and the closing null: a newline becomes \x0A.
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            line += escaped;
        } else {
            line += ch;
        }
    }
    return line;
}

void bad_usage(const std::string& what, const char* usage_line)
{
    std::fprintf(stderr, "%s\n%s", one_line(what).c_str(), usage_line);
    std::exit(1);
}

void fail(const std::string& message)
{
    std::fprintf(stderr, "%s\n", one_line(message).c_str());
    std::exit(1);
}

void print_help_end(std::size_t description_column, const char* success_when)
{
    // The format prints two spaces first, so column 22 leaves a field of 20 for the option's name.
    const int option_width = static_cast<int>(description_column) - 2;
    std::printf("  %-*sshow this text and write nothing\n", option_width, "--help, -h");
    std::printf(
        "Options may stand anywhere, a value as the next argument or after \"=\";\n"
        "after \"--\" every argument is a name.\n"
        "Exit status: 0 when %s, 1 otherwise.\n",
        success_when);
}

void refuse_same_file(const std::string& input_name, const std::string& out_name, const char* refusal)
{
    // Taking an error code keeps equivalent from throwing. When the output doesn't exist yet it
    // returns false, and the run goes on.
    std::error_code not_same;
    // The names are UTF-8 (on Windows through the program's UTF-8 code page).
    if (std::filesystem::equivalent(std::filesystem::u8path(input_name), std::filesystem::u8path(out_name),
                                    not_same)) {
        fail(refusal + out_name);
    }
}

bool ends_with_ignoring_case(const std::string& name, const char* suffix)
{
    const std::size_t size = std::strlen(suffix);
    if (name.size() < size) {
        return false;
    }
    for (std::size_t i = 0; i < size; ++i) {
        // Counts from where the suffix would start: for "a.BMP" and ".bmp", i = 0 compares index 5
        // - 4 + 0 = 1, the dot. The size check above keeps this from wrapping below zero.
        const unsigned char have = static_cast<unsigned char>(name[name.size() - size + i]);
        const unsigned char want = static_cast<unsigned char>(suffix[i]);
        if (std::tolower(have) != std::tolower(want)) {
            return false;
        }
    }
    return true;
}

namespace {

// The system's reason for the last failure; errno is cleared before each
// call whose failure is reported, so a failure that sets none still has one.
std::string reason_from_errno()
{
    return errno != 0 ? std::strerror(errno) : "it can't be written";
}

[[noreturn]] void fail_on_file(const char* doing, const std::string& name, const std::string& reason)
{
    fail(std::string("Unable to ") + doing + " file " + name + ": " + reason);
}

}  // namespace

std::FILE* open_input(const std::string& name)
{
    errno = 0;
    std::FILE* input = std::fopen(name.c_str(), "rb");
    if (input == nullptr) {
        fail_on_file("open", name, errno != 0 ? std::strerror(errno) : "it can't be opened");
    }
    return input;
}

void close_input(std::FILE* input, const std::string& name)
{
    if (std::ferror(input) != 0) {
        // The read that failed left its reason in errno.
        std::string reason = errno != 0 ? std::strerror(errno) : "it can't be read";
        // Closed only after the reason is copied, as fclose may set errno itself.
        std::fclose(input);
        fail_on_file("read", name, reason);
    }
    std::fclose(input);
}

void write_whole_file(const std::string& path, const unsigned char* data, std::size_t size)
{
    replace_file out;
    errno = 0;
    if (!begin_replace(out, path.c_str())) {
        fail_on_file("write", path, reason_from_errno());
    }
    errno = 0;
    if (std::fwrite(data, 1, size, out.file) != size) {
        std::string reason = reason_from_errno();
        // Drops the unfinished replacement before fail_on_file, which never returns.
        abandon_replace(out);
        fail_on_file("write", path, reason);
    }
    errno = 0;
    if (!finish_replace(out)) {
        fail_on_file("write", path, reason_from_errno());
    }
}

int written_ok(const std::string& name, const std::string& note)
{
    const std::string said = note.empty() ? "" : " (" + one_line(note) + ")";
    std::printf("%s written ok%s.\n", one_line(name).c_str(), said.c_str());
    return output_status();
}

int output_status()
{
    errno = 0;
    // The flush brings out errors still hidden by buffering; ferror catches an earlier failed
    // write even when this flush succeeds.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        fail("Unable to write to standard output: " + reason_from_errno());
    }
    return 0;
}
