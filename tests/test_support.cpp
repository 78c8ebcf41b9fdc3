/*
 * Runs the programs under test as child processes and builds, reads and checks the files the tests
 * use. run_program exists once for Windows and once for POSIX, and both give standard output,
 * standard error and the exit status in a run_result after the child has ended. The
 * calculator-file helpers mirror each other: make_calc_file packs levels into bit planes behind
 * expected_calc_header, and decode_levels and stored_checksum take such a file apart again. The
 * PNG readers hand a picture to PIL or ImageMagick through the shell and load the raw grays those
 * write. Failures of the set-up itself are mostly thrown as std::runtime_error, while a missing
 * tool or an undecodable picture gives an empty optional.
 */
#include "test_support.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves it to the program to declare environ; run_program copies it for the child.
extern char** environ;
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

// The expected texts end their lines with plain LF on both platforms, since run_program takes the
// CRs out on Windows.
const std::string banner = "tonemill v2.0\n";
const std::string usage = "Usage: tonemill [bitmapfile]\n       Creates Velmora.85s\n";
const std::string prompt =
    "Input file doesn't appear to be a 128x64 16-grays RGB-encoded BMP-file, continue anyway(Y/n)?\n";
const std::string success = "Velmora.85s written ok.\n";

temp_dir::~temp_dir()
{
    // The error_code overload reports instead of throwing, which a destructor must not do. A
    // folder that can't be removed is left behind without failing the test.
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

run_result run_tonemill(const fs::path& dir, const std::vector<std::string>& args,
                        const std::optional<std::string>& input, const std::vector<std::string>& extra_env)
{
    return run_program(HOST_DRIVE TONEMILL_BINARY, dir, args, input, extra_env);
}

// Unlike run_tonemill, which hands its input over as a file, this gives the child a standard input
// that can't be seeked.
run_result run_tonemill_piped(const fs::path& dir, const std::vector<std::string>& args, const std::string& input)
{
    return run_program(HOST_DRIVE TONEMILL_BINARY, dir, args, input, {}, stdin_from::pipe);
}

#ifdef _WIN32

temp_dir::temp_dir()
{
    // A name no other test process uses: this process's id and a count.
    static unsigned count = 0;
    // create_directory gives false for a folder that already exists, such as one left by an
    // earlier process with the same id, and the next count is tried. Other errors throw, so the
    // loop doesn't spin on them.
    for (;;) {
        fs::path candidate = fs::temp_directory_path() /
                             ("tonemill-test-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(count++));
        if (fs::create_directory(candidate)) {
            path = candidate;
            return;
        }
    }
}

namespace {

// One argument as the C runtime's command-line parser reads it back: in
// quotes, with backslashes doubled only where they precede a quote.
std::string quote_argument(const std::string& argument)
{
    std::string quoted = "\"";
    // The run of backslashes just read is held back until the next character shows whether it must
    // be doubled.
    std::size_t backslashes = 0;
    for (char ch : argument) {
        if (ch == '\\') {
            ++backslashes;
            continue;
        }
        if (ch == '"') {
            // Two for each backslash held and one more to escape the quote itself: a\"b has one
            // backslash before the quote, so three are written there and the parser reads back one
            // and a literal quote.
            quoted.append(2 * backslashes + 1, '\\');
        } else {
            quoted.append(backslashes, '\\');
        }
        backslashes = 0;
        quoted += ch;
    }
    quoted.append(2 * backslashes, '\\');
    return quoted + "\"";
}

// The environment block of this process with extra "NAME=value" entries.
std::string environment_block(const std::vector<std::string>& extra_env)
{
    // The block is a run of NUL-terminated entries with one more NUL after the last, so each
    // append counts the terminator in.
    std::string block;
    char* strings = GetEnvironmentStringsA();
    // Steps from entry to entry over their terminators; the empty entry marks the end of the
    // block.
    for (const char* entry = strings; *entry != '\0'; entry += std::strlen(entry) + 1) {
        block.append(entry, std::strlen(entry) + 1);
    }
    FreeEnvironmentStringsA(strings);
    for (const std::string& entry : extra_env) {
        block.append(entry.c_str(), entry.size() + 1);
    }
    return block + '\0';
}

// Reads until the pipe is broken, which happens once every write handle is closed. The caller must
// close its own write handle first, or ReadFile waits forever.
std::string drain(HANDLE pipe)
{
    std::string text;
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(pipe, chunk, sizeof chunk, &got, nullptr) && got > 0) {
        text.append(chunk, got);
    }
    return text;
}

// Console text ends its lines with CR LF on Windows. Checks that every line
// does and gives the text with plain LF line ends, as the tests expect it.
std::string with_plain_line_ends(const std::string& text, const char* stream)
{
    std::string plain;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A bare LF is reported but kept, and the scan goes on, so one run shows each such place.
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) {
            ADD_FAILURE() << stream << " has a line end without CR at offset " << i << ": " << text;
        }
        // Only a CR directly before an LF is dropped: "a\r\nb\rc" becomes "a\nb\rc".
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            continue;
        }
        plain += text[i];
    }
    return plain;
}

// The handle is marked inheritable so that CreateProcessA can pass it on as standard input. The
// caller owns it and closes it.
HANDLE open_inheritable(const fs::path& path)
{
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE file = CreateFileA(path.string().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        throw std::runtime_error("cannot open " + path.string());
    }
    return file;
}

// A pipe whose write end the child inherits and whose read end stays here.
void make_output_pipe(HANDLE& read_end, HANDLE& write_end)
{
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    // CreatePipe makes both ends inheritable, so the read end is taken back out of inheritance
    // afterwards.
    if (!CreatePipe(&read_end, &write_end, &inherit, 0) || !SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0)) {
        throw std::runtime_error("CreatePipe failed");
    }
}

}  // namespace

// STARTF_USESTDHANDLES makes CreateProcessA use the three handles. They must be inheritable and
// the process started with handle inheritance on; ownership stays with the caller.
STARTUPINFOA startup_with_handles(HANDLE input, HANDLE output, HANDLE error)
{
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output;
    startup.hStdError = error;
    return startup;
}

// Starts the program in dir, reads both outputs to their end and only then waits for it. A program
// that can't be started throws here, and arguments go through quote_argument because Windows
// passes one command line, not a list.
run_result run_program(const fs::path& program, const fs::path& dir, const std::vector<std::string>& args,
                       const std::optional<std::string>& input, const std::vector<std::string>& extra_env,
                       stdin_from source)
{
    // Standard input comes from a file, or from NUL when there is none, or
    // from a pipe that holds the text and is closed after it.
    temp_dir input_dir;
    HANDLE in = nullptr;
    // The whole text is written before the child exists, so it must fit in the pipe's buffer:
    // nothing is reading yet. The write end is kept from the child, because an inherited copy
    // would keep the pipe open and the child would never see the end of its input.
    if (source == stdin_from::pipe) {
        HANDLE pipe_write = nullptr;
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        DWORD written = 0;
        std::string text = input.value_or("");
        if (!CreatePipe(&in, &pipe_write, &inherit, 0) || !SetHandleInformation(pipe_write, HANDLE_FLAG_INHERIT, 0) ||
            !WriteFile(pipe_write, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
            written != text.size()) {
            throw std::runtime_error("input pipe failed");
        }
        CloseHandle(pipe_write);
    } else {
        fs::path input_path = "NUL";
        if (input) {
            // The input file lies in a folder of its own, not in dir, so a listing of dir shows
            // only what the test and the program put there.
            input_path = input_dir.path / "stdin";
            write_file(input_path, bytes(input->begin(), input->end()));
        }
        in = open_inheritable(input_path);
    }

    HANDLE out_read = nullptr;
    HANDLE out_write = nullptr;
    HANDLE err_read = nullptr;
    HANDLE err_write = nullptr;
    make_output_pipe(out_read, out_write);
    make_output_pipe(err_read, err_write);

    // The child's argv[0] is the name without folder or extension, so tonemill.exe sees itself
    // called tonemill. The full path goes to CreateProcessA separately.
    std::string command_line = quote_argument(program.stem().string());
    for (const std::string& argument : args) {
        command_line += " " + quote_argument(argument);
    }
    std::string environment = environment_block(extra_env);

    STARTUPINFOA startup = startup_with_handles(in, out_write, err_write);
    PROCESS_INFORMATION process{};
    BOOL started = CreateProcessA(program.string().c_str(), command_line.data(), nullptr, nullptr, TRUE, 0,
                                  environment.data(), dir.string().c_str(), &startup, &process);
    // The child has its own copies by now. If the write ends stayed open here, drain would never
    // reach the end of either pipe.
    CloseHandle(in);
    CloseHandle(out_write);
    CloseHandle(err_write);
    if (!started) {
        CloseHandle(out_read);
        CloseHandle(err_read);
        throw std::runtime_error("CreateProcess failed for " + program.string() + ", error " +
                                 std::to_string(GetLastError()));
    }

    run_result result;
    // The converter prints little, so reading one pipe after the other cannot block it.
    result.out = with_plain_line_ends(drain(out_read), "standard output");
    result.err = with_plain_line_ends(drain(err_read), "standard error");
    CloseHandle(out_read);
    CloseHandle(err_read);

    // Waiting comes after draining: a child blocked on a full pipe would never exit.
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    // A status above INT_MAX turns negative: a crash with 0xC0000005 is reported as -1073741819,
    // so it can't pass for an ordinary exit code.
    result.status = static_cast<int>(status);
    return result;
}

#else

temp_dir::temp_dir()
{
    // mkdtemp replaces the six X's in place, so it needs a writable string; afterwards pattern
    // holds the real name. The folder is open to its owner only, which run_as_normal_user has to
    // allow for.
    std::string pattern = (fs::temp_directory_path() / "tonemill-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path = pattern;
}

namespace {

// Reads until all write ends are closed, so the caller must close its own first. A read
// interrupted by a signal is retried; another error ends the text with what came so far.
std::string drain(int fd)
{
    std::string text;
    char chunk[4096];
    ssize_t got;
    while ((got = read(fd, chunk, sizeof chunk)) != 0) {
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        text.append(chunk, static_cast<std::size_t>(got));
    }
    return text;
}

}  // namespace

// Forks and executes the program in dir, with standard input from a file, /dev/null or a prepared
// pipe. Everything that allocates is done before the fork, so the child makes little more than
// system calls. A program that can't be executed gives status 127 here rather than an exception as
// on Windows.
run_result run_program(const fs::path& program, const fs::path& dir, const std::vector<std::string>& args,
                       const std::optional<std::string>& input, const std::vector<std::string>& extra_env,
                       stdin_from source)
{
    // Standard input comes from a file, so the child never waits on a pipe;
    // or from a pipe that already holds all of the text and is closed after it.
    fs::path input_path = "/dev/null";
    // Lives until the function returns, after the child has ended, and lies outside dir, so the
    // stdin file doesn't show up among the program's own files.
    temp_dir input_dir;
    int in_pipe[2] = {-1, -1};
    if (source == stdin_from::pipe) {
        std::string text = input.value_or("");
        // Nothing reads the pipe yet, so the text must fit in its buffer or this write would
        // block.
        if (pipe(in_pipe) != 0 ||
            write(in_pipe[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
            throw std::runtime_error("input pipe failed");
        }
        // With the write end closed before the fork, the child reads the text and then the end of
        // input.
        close(in_pipe[1]);
    } else if (input) {
        input_path = input_dir.path / "stdin";
        write_file(input_path, bytes(input->begin(), input->end()));
    }

    int out_pipe[2];
    int err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) {
        throw std::runtime_error("pipe failed");
    }

    // The strings are all in place before pointers to them are taken. Adding one later could move
    // them and leave envp dangling; argv_strings and argv follow the same order.
    std::vector<std::string> env_strings;
    for (char** e = environ; *e != nullptr; ++e) {
        env_strings.emplace_back(*e);
    }
    env_strings.insert(env_strings.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> envp;
    for (auto& e : env_strings) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);

    std::vector<std::string> argv_strings{program.filename().string()};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_strings) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    // The child must leave through execve or _exit. Returning or throwing would let a second copy
    // of the test process carry on with the tests.
    if (pid == 0) {
        int in = source == stdin_from::pipe ? in_pipe[0] : open(input_path.c_str(), O_RDONLY);
        // The folder changes before execve, so a relative program path would be looked up in dir,
        // not in the tests' own working directory.
        if (in < 0 || chdir(dir.c_str()) != 0) {
            _exit(127);
        }
        dup2(in, STDIN_FILENO);
        dup2(out_pipe[1], STDOUT_FILENO);
        dup2(err_pipe[1], STDERR_FILENO);
        close(in);
        // The originals are closed once dup2 has made the standard descriptors, so the program
        // starts without stray pipe ends.
        close(out_pipe[0]);
        close(out_pipe[1]);
        close(err_pipe[0]);
        close(err_pipe[1]);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    // Only the child may still hold the write ends, or drain would wait for an end that never
    // comes.
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (in_pipe[0] >= 0) {
        close(in_pipe[0]);
    }

    run_result result;
    // The converter prints little, so reading one pipe after the other cannot block it.
    result.out = drain(out_pipe[0]);
    result.err = drain(err_pipe[0]);
    close(out_pipe[0]);
    close(err_pipe[0]);

    int status = 0;
    // A signal may interrupt the wait; without the retry status would stay 0 and look like
    // success.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal has no exit status and is given as -1, which no normal exit can
    // produce, as those are 0 to 255.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// For tests that rely on file permissions, which root passes by. Without root the program is
// simply run; as root it is run through setpriv under another user and group, and the result is
// empty when setpriv isn't there. The permissions of dir are left alone, so the caller decides
// what that user may do in it.
std::optional<run_result> run_as_normal_user(const fs::path& program, const fs::path& dir,
                                             const std::vector<std::string>& args)
{
    if (geteuid() != 0) {
        return run_program(program, dir, args);
    }
    const fs::path setpriv = "/usr/bin/setpriv";
    if (!fs::exists(setpriv)) {
        return std::nullopt;
    }
    temp_dir bin;
    // temp_dir makes a folder only its owner can enter, so it is opened for reading and entering.
    // The program is copied there because its own folder may be closed to the other user.
    fs::permissions(bin.path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    const fs::path copy = bin.path / program.filename();
    fs::copy_file(program, copy);
    std::vector<std::string> setpriv_args = {"--reuid=65534", "--regid=65534", "--clear-groups", copy.string()};
    setpriv_args.insert(setpriv_args.end(), args.begin(), args.end());
    return run_program(setpriv, dir, setpriv_args);
}

#endif

// Sorted, because directory_iterator gives the entries in no set order. Subfolders are named but
// not entered.
std::vector<std::string> names_in(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Lengths are counted in bytes, without the line end. Each line that is too long is reported by
// number, a last line without a line end is checked too, and empty text passes.
void expect_lines_within(const std::string& text, std::size_t columns)
{
    std::size_t line_start = 0;
    int line_number = 1;
    while (line_start < text.size()) {
        std::size_t line_end = text.find('\n', line_start);
        if (line_end == std::string::npos) {
            line_end = text.size();
        }
        EXPECT_LE(line_end - line_start, columns)
            << "line " << line_number << ": " << text.substr(line_start, line_end - line_start);
        line_start = line_end + 1;
        ++line_number;
    }
}

// The returned function holds a reference to file, not a copy, so file must outlive it. Near the
// end it gives fewer bytes than asked for: of 10 bytes, offset 8 and count 4 give 2, and offset 10
// gives 0.
std::function<std::size_t(std::uint64_t offset, unsigned char* buffer, std::size_t count)> read_from(const bytes& file)
{
    return [&file](std::uint64_t offset, unsigned char* buffer, std::size_t count) -> std::size_t {
        // Comes before the subtraction below, which would wrap round for an offset past the end.
        if (offset >= file.size()) {
            return 0;
        }
        const std::size_t got = std::min<std::size_t>(count, file.size() - static_cast<std::size_t>(offset));
        std::copy(file.begin() + static_cast<std::ptrdiff_t>(offset),
                  file.begin() + static_cast<std::ptrdiff_t>(offset + got), buffer);
        return got;
    };
}

bytes read_file(const fs::path& path)
{
    // Binary mode keeps Windows from turning CR LF into LF, so sizes and offsets are those on
    // disk.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The CRC-32 of PNG chunks, worked out bit by bit without a table. For no bytes the start value is
// simply inverted back, giving 0.
std::uint32_t png_crc(const unsigned char* data, std::size_t size)
{
    std::uint32_t crc = 0xFFFFFFFF;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            // 0u - (crc & 1) is all ones when the low bit is set and 0 otherwise, so the
            // polynomial is applied only when a 1 is shifted out.
            crc = (crc >> 1) ^ (0xEDB88320 & (0u - (crc & 1)));
        }
    }
    return ~crc;
}

void write_file(const fs::path& path, const bytes& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    // Also catches a file that couldn't be opened: the stream has failed by then, and the write
    // leaves it so.
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

// HOST_DRIVE and the folder are string literals that the compiler joins, so they can only be
// macros, not variables.
fs::path fixture(const std::string& name)
{
    return fs::path(HOST_DRIVE FIXTURE_DIR) / name;
}

fs::path example(const std::string& name)
{
    return fs::path(HOST_DRIVE EXAMPLES_DIR) / name;
}

fs::path manual_page(const std::string& name)
{
    return fs::path(HOST_DRIVE SOURCE_DIR) / name;
}

// Collects the long options of lines that start with exactly two spaces and "--", in the order of
// the help. Continuation lines indented further are passed over.
std::vector<std::string> options_in_help(const std::string& help)
{
    std::vector<std::string> options;
    std::size_t at = 0;
    while (at < help.size()) {
        std::size_t end = help.find('\n', at);
        end = end == std::string::npos ? help.size() : end;
        const std::string line = help.substr(at, end - at);
        if (line.rfind("  --", 0) == 0) {
            // The name runs to the first space or comma: "  --scale N" gives "--scale". With
            // neither, the count is so large that substr takes the rest of the line.
            options.push_back(line.substr(2, line.find_first_of(" ,", 2) - 2));
        }
        at = end + 1;
    }
    return options;
}

std::vector<std::string> options_in_manual(const fs::path& page)
{
    const bytes content = read_file(page);
    const std::string text(content.begin(), content.end());
    std::vector<std::string> options;
    std::size_t at = text.find("\n.SH OPTIONS\n");
    // Searching from at + 1 skips the OPTIONS heading itself. When it is the last section this is
    // npos, and the loop ends when no .TP is found, as npos < npos is false.
    const std::size_t section_end = at == std::string::npos ? at : text.find("\n.SH ", at + 1);
    while (at != std::string::npos && (at = text.find("\n.TP\n", at)) < section_end) {
        at += 5;
        const std::string line = text.substr(at, text.find('\n', at) - at);
        std::size_t name = line.find("\\-\\-");
        if (name == std::string::npos) {
            // The odd line goes into the list itself, so a comparison with the help fails and
            // shows it.
            options.push_back("(no option after .TP: " + line + ")");
            continue;
        }
        std::string option = "--";
        name += 4;
        // In the page's source a hyphen is written \-, so \-\-scale\fR gives "--scale". Anything
        // but \- or a small letter ends the name, here the \f of the font change.
        while (name < line.size()) {
            if (line.compare(name, 2, "\\-") == 0) {
                option += '-';
                name += 2;
            } else if (line[name] >= 'a' && line[name] <= 'z') {
                option += line[name++];
            } else {
                break;
            }
        }
        options.push_back(option);
    }
    return options;
}

std::vector<int> read_pgm_grays(const fs::path& path)
{
    std::ifstream in(path);
    std::string magic;
    int width = 0;
    int height = 0;
    int max = 0;
    in >> magic >> width >> height >> max;
    // Only the plain, textual form is read, at the size of the calculator's screen. A comment in
    // the header makes the numbers fail to parse and ends here too.
    if (magic != "P2" || width != 128 || height != 64 || max != 255) {
        throw std::runtime_error("not a 128x64 plain PGM: " + path.string());
    }
    std::vector<int> grays(128 * 64);
    for (int& g : grays) {
        in >> g;
    }
    // A failed read leaves the stream failed, so one check after the loop covers all 8192 values.
    // Whatever follows them is ignored.
    if (!in) {
        throw std::runtime_error("short PGM: " + path.string());
    }
    return grays;
}

int expected_level(int gray)
{
    // Eight equal bands of 32 grays, with level 7 the darkest: 0 to 31 give 7, 32 gives 6 and 255
    // gives 0.
    return 7 - gray / 32;
}

std::vector<int> pattern_levels()
{
    std::vector<int> levels;
    for (int gray : read_pgm_grays(fixture("pattern.pgm"))) {
        levels.push_back(expected_level(gray));
    }
    return levels;
}

// The reverse of make_calc_file: each pixel's level is put together from one bit in each of three
// planes. A file too short for the planes makes at() throw.
std::vector<int> decode_levels(const bytes& calc_file)
{
    const std::size_t plane_offsets[] = {74, 1098, 2122};
    const int weights[] = {4, 2, 1};
    std::vector<int> levels(128 * 64, 0);
    for (int r = 0; r < 64; ++r) {
        for (int c = 0; c < 128; ++c) {
            for (int p = 0; p < 3; ++p) {
                // A row is 16 bytes, the leftmost pixel in the top bit. Row 1, column 10 is byte
                // 74 + 16 + 1 = 91 of the first plane, bit 0x20.
                unsigned char byte = calc_file.at(plane_offsets[p] + r * 16 + c / 8);
                if (byte & (0x80 >> (c % 8))) {
                    levels[r * 128 + c] += weights[p];
                }
            }
        }
    }
    return levels;
}

// Adds the 3092 bytes from 55 to 3146, which leaves out the checksum behind them. The sum is at
// most 3092 * 255 = 788460, so it can't overflow before it is cut to 16 bits.
std::uint16_t data_section_sum(const bytes& calc_file)
{
    unsigned sum = 0;
    for (std::size_t i = 55; i <= 3146; ++i) {
        sum += calc_file.at(i);
    }
    return static_cast<std::uint16_t>(sum & 0xFFFF);
}

std::uint16_t stored_checksum(const bytes& calc_file)
{
    // Low byte first: 0x34 followed by 0x12 gives 0x1234. The shift binds tighter than the |.
    return static_cast<std::uint16_t>(calc_file.at(3147) | calc_file.at(3148) << 8);
}

// The 74 bytes before the first plane. The lengths nest, low byte first: 3075 is 2 content bytes,
// 3072 of planes and a last one; 3077 adds the two of the string length; 3092 adds the 15 bytes
// from 55 to 69. Parts holding a zero byte are given with their size, as a plain literal would
// stop at it.
bytes expected_calc_header()
{
    std::string h;
    h += "**TI85**";                                    // 0: signature
    h += std::string("\x1A\x0C\x00", 3);                // 8
    h += "Machine code stored as a string.       ZS4";  // 11: comment
    h += "\x14\x0C";                                    // 53: data section length 3092
    h += std::string("\x0B\x00", 2);                   // 55: variable header length 11
    h += "\x05\x0C";                                    // 57: variable data length 3077
    h += "\x0C";                                        // 59: type ID, string
    h += "\x07";                                        // 60: name length
    h += "Velmora";                                     // 61: name
    h += "\x05\x0C";                                    // 68: data length again 3077
    h += "\x03\x0C";                                    // 70: string length 3075
    h += std::string("\x00\x7F", 2);                   // 72: first content bytes
    return bytes(h.begin(), h.end());
}

namespace {

// A full path, so another python3 that comes earlier on PATH isn't taken.
constexpr char debian_python[] = "/usr/bin/python3";

// Runs a shell command; its standard output, or none when it fails.
std::optional<std::string> shell_output(const std::string& command, const fs::path& out)
{
    // The quotes keep a path with spaces in one piece, so the path itself must hold no single
    // quote. The output stays behind in out.
    if (std::system((command + " > '" + out.string() + "'").c_str()) != 0) {
        return std::nullopt;
    }
    const bytes text = read_file(out);
    return std::string(text.begin(), text.end());
}

}  // namespace

bool have_pil()
{
    return std::system((std::string(debian_python) + " -c 'import PIL' > /dev/null 2>&1").c_str()) == 0;
}

bool have_imagemagick()
{
    // The pipeline's status is that of grep, so another program called convert doesn't count.
    return std::system("convert -version 2> /dev/null | grep -q ImageMagick") == 0;
}

// Empty when PIL rejects the picture, which is how a damaged file shows. Leaves two helper files
// beside the PNG, so the folder must be writable.
std::optional<decoded_gray> read_png_with_pil(const fs::path& png)
{
    const fs::path raw = png.string() + ".pil.gray";
    // load() makes PIL decode the pixels at once; open() alone reads little more than the header.
    // An exception ends Python with a failing status. The paths come as arguments, so they needn't
    // be escaped as Python strings.
    const std::string script = "import sys; from PIL import Image; im = Image.open(sys.argv[1]); im.load(); "
                               "open(sys.argv[2], 'wb').write(im.tobytes()); "
                               "print(im.format, im.mode, im.size[0], im.size[1])";
    const std::optional<std::string> said = shell_output(
        std::string(debian_python) + " -c \"" + script + "\" '" + png.string() + "' '" + raw.string() + "'",
        png.string() + ".pil.txt");
    if (!said) {
        return std::nullopt;
    }
    decoded_gray picture;
    std::istringstream words(*said);
    std::string format;
    // The script prints for example "PNG L 333 517", which makes the kind "PNG L".
    words >> format >> picture.kind >> picture.width >> picture.height;
    picture.kind = format + " " + picture.kind;
    picture.grays = read_file(raw);
    return picture;
}

// identify gives the description and convert the pixels, one byte each whatever depth the PNG has.
// If either fails the result is empty. A kind reads like "PNG 8 Grayscale": format, depth and
// type.
std::optional<decoded_gray> read_png_with_imagemagick(const fs::path& png)
{
    const std::optional<std::string> said =
        shell_output("identify -format '%m %z %[type] %w %h' '" + png.string() + "'", png.string() + ".im.txt");
    const fs::path raw = png.string() + ".im.gray";
    if (!said || std::system(("convert '" + png.string() + "' -depth 8 'gray:" + raw.string() + "'").c_str()) != 0) {
        return std::nullopt;
    }
    decoded_gray picture;
    std::istringstream words(*said);
    std::string format;
    std::string depth;
    std::string type;
    words >> format >> depth >> type >> picture.width >> picture.height;
    picture.kind = format + " " + depth + " " + type;
    picture.grays = read_file(raw);
    return picture;
}

// Builds a TIFF of extra + 1 linked directories that all describe the same one-pixel picture of
// the given gray, so extra 0 is an ordinary file with one directory.
bytes tiff_directory_chain(std::size_t extra, unsigned char gray, tiff_layout layout)
{
    const bool big = layout == tiff_layout::big_tiff;
    const bool little = layout != tiff_layout::big_endian;
    bytes file;
    auto put = [&](std::uint64_t value, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i) {
            // The lowest byte goes first in little-endian and last in big-endian: 42 in two bytes
            // is 2A 00 or 00 2A.
            const std::size_t shift = 8 * (little ? i : size - 1 - i);
            file.push_back(static_cast<unsigned char>(value >> shift));
        }
    };
    const std::size_t offset_size = big ? 8 : 4;
    const std::size_t header = big ? 16 : 8;
    file = {static_cast<unsigned char>(little ? 'I' : 'M'), static_cast<unsigned char>(little ? 'I' : 'M')};
    put(big ? 43 : 42, 2);
    if (big) {
        // A BigTIFF header also states the size of its offsets, 8, and a zero before the first
        // offset.
        put(8, 2);
        put(0, 2);
    }
    const std::uint64_t pixel_at = header;
    const std::uint64_t first = header + 2;  // after the pixel and a byte of padding
    put(first, offset_size);
    file.push_back(gray);
    file.push_back(0);
    // Tag, type (3 SHORT, 4 LONG), count 1, value.
    const std::uint16_t entries[][3] = {{256, 3, 1}, {257, 3, 1}, {258, 3, 8}, {262, 3, 1}, {273, 4, 0}, {279, 4, 1}};
    const std::size_t entry_count = sizeof entries / sizeof entries[0];
    // Count, entries and the offset of the next directory: 2 + 12 * 6 + 4 = 78 bytes in the
    // classic layouts and 8 + 20 * 6 + 8 = 136 in BigTIFF. It must agree with what the loop
    // writes, as the links are worked out from it.
    const std::size_t directory_size = (big ? 8 + 20 * entry_count : 2 + 12 * entry_count) + offset_size;
    for (std::size_t d = 0; d <= extra; ++d) {
        put(entry_count, big ? 8 : 2);
        for (const auto& entry : entries) {
            put(entry[0], 2);
            put(entry[1], 2);
            put(1, big ? 8 : 4);
            // The table's 0 for tag 273 only holds the place; the value is where the pixel sits,
            // the same in each directory.
            const std::uint64_t value = entry[0] == 273 ? pixel_at : entry[2];
            // A SHORT sits in the first two bytes of the value field.
            if (entry[1] == 3) {
                put(value, 2);
                put(0, offset_size - 2);
            } else {
                put(value, 4);
                put(0, offset_size - 4);
            }
        }
        // Directories follow each other without gaps, so in a classic file with extra 2 they start
        // at 10, 88 and 166. The last one's 0 ends the chain.
        put(d < extra ? first + (d + 1) * directory_size : 0, offset_size);
    }
    return file;
}

// A 3149-byte calculator file holding levels, put together here from the
// TI-85 layout: the hand-written header, the planes of bits 2, 1 and 0, the
// last content byte and the sum of bytes 55 to 3146.
bytes make_calc_file(const std::vector<int>& levels)
{
    // levels needs at least 128 * 64 entries, row by row, as the indexing below isn't checked.
    bytes file = expected_calc_header();
    for (int mask : {4, 2, 1}) {
        for (int i = 0; i < 1024; ++i) {
            unsigned char byte = 0;
            for (int k = 0; k < 8; ++k) {
                // Level 5 is 4 + 1, so it sets a bit in the first and third planes. The first
                // pixel of each eight goes into the top bit.
                if (levels[8 * i + k] & mask) {
                    byte |= static_cast<unsigned char>(0x80 >> k);
                }
            }
            file.push_back(byte);
        }
    }
    file.push_back(0x00);
    // Makes room for the two checksum bytes after byte 3146. The sum doesn't cover them, so it can
    // be taken before they are filled in.
    file.resize(3149);
    std::uint16_t sum = data_section_sum(file);
    file[3147] = static_cast<unsigned char>(sum & 0xFF);
    file[3148] = static_cast<unsigned char>(sum >> 8);
    return file;
}
