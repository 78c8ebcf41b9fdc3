#include "cli.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "replace_file.h"

std::string one_line(const std::string& message)
{
    std::string line;
    for (char ch : message) {
        unsigned char byte = static_cast<unsigned char>(ch);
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
    std::fprintf(stderr, "%s\n%s", one_line(what).c_str(), usage_line);
    std::exit(1);
}

void fail(const std::string& message)
{
    std::fprintf(stderr, "%s\n", one_line(message).c_str());
    std::exit(1);
}

void refuse_same_file(const std::string& input_name, const std::string& out_name, const char* refusal)
{
    std::error_code not_same;
    // The names are UTF-8 (on Windows through the program's UTF-8 code page).
    if (std::filesystem::equivalent(std::filesystem::u8path(input_name), std::filesystem::u8path(out_name),
                                    not_same)) {
        fail(refusal + out_name);
    }
}

namespace {

std::string reason_from_errno()
{
    return errno != 0 ? std::strerror(errno) : "it can't be written";
}

}  // namespace

void write_whole_file(const std::string& path, const unsigned char* data, std::size_t size)
{
    replace_file out;
    errno = 0;
    if (!begin_replace(out, path.c_str())) {
        fail("Unable to write file " + path + ": " + reason_from_errno());
    }
    errno = 0;
    if (std::fwrite(data, 1, size, out.file) != size) {
        std::string reason = reason_from_errno();
        abandon_replace(out);
        fail("Unable to write file " + path + ": " + reason);
    }
    errno = 0;
    if (!finish_replace(out)) {
        fail("Unable to write file " + path + ": " + reason_from_errno());
    }
}

int written_ok(const std::string& name)
{
    errno = 0;
    std::printf("%s written ok.\n", one_line(name).c_str());
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        fail("Unable to write to standard output: " + reason_from_errno());
    }
    return 0;
}
