/*
 * What command-line programs share: ending with a one-line message, guarding files against being
 * overwritten, and reading and writing whole files or the standard streams. Failures end in fail
 * or bad_usage, which exit with status 1, except where a function hands its reason back as a
 * string, empty meaning success. Sending data to standard output moves later messages to standard
 * error, so message_stream is to be asked after write_standard_output. output_status comes last,
 * as it is where a failed write to standard output is noticed.
 */
#include "cli.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "replace_file.h"
#include "ti85_layout.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

std::string one_line(const std::string& message)
{
    std::string line;
    for (char ch : message) {
        unsigned char byte = static_cast<unsigned char>(ch);
        // Compared as unsigned, so UTF-8 bytes from 0x80 up pass unchanged where a signed char
        // would be negative and count as a control. A line feed becomes the four characters \x0A,
        // which with the ending null fill escaped.
        if (byte < 0x20 || byte == 0x7F) {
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
    // Only what is escaped; usage_line is printed as given and brings its own line ends.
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
    // The two spaces that start each line are taken off: column 20 leaves a field of 18. A field
    // narrower than the option's text doesn't cut it, but pushes the description right.
    const int option_width = static_cast<int>(description_column) - 2;
    std::printf("  %-*sshow this text and write nothing\n", option_width, "--help, -h");
    std::printf("  %-*sshow the version and write nothing\n", option_width, "--version");
    std::printf(
        "Options may stand anywhere, a value as the next argument or after \"=\";\n"
        "after \"--\" every argument is a name. A name \"-\" is standard input for\n"
        "what is read and standard output for OUT (messages then go to standard\n"
        "error).\n"
        "Exit status: 0 when %s, 1 otherwise.\n",
        success_when);
}

bool same_file(const std::string& first, const std::string& second)
{
    std::error_code not_same;
    // The names are UTF-8 (on Windows through the program's UTF-8 code page).
    return std::filesystem::equivalent(std::filesystem::u8path(first), std::filesystem::u8path(second), not_same);
}

void refuse_same_file(const std::string& input_name, const std::string& out_name, const char* refusal)
{
    if (input_name != standard_stream && out_name != standard_stream && same_file(input_name, out_name)) {
        fail(refusal + out_name);
    }
}

// An empty result means path may be written; otherwise it is the whole message for the user.
std::string replace_refusal(const std::string& path, const kind_test& same_kind,
                            const std::function<std::string(const unsigned char* start, std::size_t size)>& describe)
{
    std::error_code unknown;
    const std::filesystem::path name = std::filesystem::u8path(path);
    // A device or a FIFO is written as it is; a link is judged by its file.
    if (!std::filesystem::is_regular_file(name, unknown) || std::filesystem::file_size(name, unknown) == 0) {
        return "";
    }
    std::FILE* held = std::fopen(path.c_str(), "rb");
    if (held == nullptr) {
        return "Not writing over " + path + ": what it holds can't be read (" + std::strerror(errno) + ")";
    }
    unsigned char start[kind_test_bytes];
    // A file shorter than kind_test_bytes leaves the rest of start unset, so the tests get the
    // count actually read.
    const std::size_t size = std::fread(start, 1, sizeof start, held);
    std::fclose(held);
    if (same_kind(start, size)) {
        return "";
    }
    return "Not writing over " + path + ": it holds " + describe(start, size);
}

bool is_calc_file_start(const unsigned char* start, std::size_t size)
{
    return size >= ti85::signature_size &&
           std::memcmp(start + ti85::signature_offset, ti85::signature, ti85::signature_size) == 0;
}

void print_version(const char* program, const std::string& more)
{
    std::printf("%s %s\n%s", program, TONEMILL_VERSION, more.c_str());
}

bool ends_with_ignoring_case(const std::string& name, const char* suffix)
{
    const std::size_t size = std::strlen(suffix);
    // Without this the index below would wrap around, as sizes are unsigned.
    if (name.size() < size) {
        return false;
    }
    for (std::size_t i = 0; i < size; ++i) {
        // tolower is defined only for unsigned char values and EOF, so a negative char must not
        // reach it.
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
    // fread returns a short count both at the end and on an error, so read errors are told apart
    // here. Nothing that changes errno may run between the failed read and this call.
    if (std::ferror(input) != 0) {
        // The read that failed left its reason in errno.
        std::string reason = errno != 0 ? std::strerror(errno) : "it can't be read";
        std::fclose(input);
        fail_on_file("read", name, reason);
    }
    // Standard input stays open, as this program didn't open it.
    if (input != stdin) {
        std::fclose(input);
    }
}

std::string write_file_or_reason(const std::string& path, const unsigned char* data, std::size_t size)
{
    const std::string unable = "Unable to write file " + path + ": ";
    replace_file out;
    errno = 0;
    if (!begin_replace(out, path.c_str())) {
        return unable + reason_from_errno();
    }
    errno = 0;
    // A full count may mean the bytes are only buffered; a failure to flush them shows in
    // finish_replace.
    if (std::fwrite(data, 1, size, out.file) != size) {
        std::string reason = reason_from_errno();
        abandon_replace(out);
        return unable + reason;
    }
    errno = 0;
    // No abandon_replace here: finish_replace removes the temporary file itself when it fails.
    if (!finish_replace(out)) {
        return unable + reason_from_errno();
    }
    return "";
}

void write_whole_file(const std::string& path, const unsigned char* data, std::size_t size)
{
    const std::string reason = write_file_or_reason(path, data, size);
    if (!reason.empty()) {
        fail(reason);
    }
}

namespace {

// Where written_ok prints. It starts as standard output and is moved to standard error, never
// back, once data goes to standard output.
std::FILE* messages = stdout;

}  // namespace

bool standard_error_is_terminal()
{
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) != 0;
#endif
}

std::FILE* message_stream()
{
    return messages;
}

void write_standard_output(const unsigned char* data, std::size_t size)
{
    messages = stderr;
#ifdef _WIN32
    // Text already buffered has to leave before the mode changes, or its line ends would go out
    // untranslated. Binary mode keeps each 0x0A in the data from becoming two bytes.
    std::fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    // A short write isn't reported here; it sets the stream's error flag, which output_status
    // checks.
    std::fwrite(data, 1, size, stdout);
}

std::FILE* open_standard_input()
{
#ifdef _WIN32
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    return stdin;
}

std::string written_ok_line(const std::string& name, const std::string& note)
{
    const std::string said = note.empty() ? "" : " (" + one_line(note) + ")";
    // Name "a.85s" with note "2 pages" gives "a.85s written ok (2 pages)."; an empty note drops
    // the brackets.
    return (name == standard_stream ? std::string("standard output") : one_line(name)) + " written ok" + said + ".";
}

int written_ok(const std::string& name, const std::string& note)
{
    std::fprintf(messages, "%s\n", written_ok_line(name, note).c_str());
    // Returns 0 or not at all, since output_status exits on failure.
    return output_status();
}

int output_status()
{
    errno = 0;
    // The flush brings out errors on bytes still buffered; ferror catches an earlier failed write
    // even when this flush succeeds. In that case errno is still 0 and the general reason is
    // given.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        fail("Unable to write to standard output: " + reason_from_errno());
    }
    return 0;
}
