#include "test_support.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

extern char** environ;

const std::string banner = "tonemill v2.0\n";
const std::string usage = "Usage: tonemill [bitmapfile]\n       Creates Velmora.85s\n";
const std::string prompt =
    "Input file doesn't appear to be a 128x64 16-grays RGB-encoded BMP-file, continue anyway(Y/n)?\n";
const std::string success = "Velmora.85s written ok.\n";

temp_dir::temp_dir()
{
    std::string pattern = (fs::temp_directory_path() / "tonemill-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path = pattern;
}

temp_dir::~temp_dir()
{
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

namespace {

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

run_result run_tonemill(const fs::path& dir, const std::vector<std::string>& args,
                        const std::optional<std::string>& input, const std::vector<std::string>& extra_env)
{
    return run_program(TONEMILL_BINARY, "tonemill", dir, args, input, extra_env);
}

run_result run_program(const fs::path& binary, const std::string& program_name, const fs::path& dir,
                       const std::vector<std::string>& args, const std::optional<std::string>& input,
                       const std::vector<std::string>& extra_env)
{
    // Standard input comes from a file, so the child never waits on a pipe.
    fs::path input_path = "/dev/null";
    temp_dir input_dir;
    if (input) {
        input_path = input_dir.path / "stdin";
        write_file(input_path, bytes(input->begin(), input->end()));
    }

    int out_pipe[2];
    int err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) {
        throw std::runtime_error("pipe failed");
    }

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

    std::vector<std::string> argv_strings{program_name};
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
    if (pid == 0) {
        int in = open(input_path.c_str(), O_RDONLY);
        if (in < 0 || chdir(dir.c_str()) != 0) {
            _exit(127);
        }
        dup2(in, STDIN_FILENO);
        dup2(out_pipe[1], STDOUT_FILENO);
        dup2(err_pipe[1], STDERR_FILENO);
        close(in);
        close(out_pipe[0]);
        close(out_pipe[1]);
        close(err_pipe[0]);
        close(err_pipe[1]);
        execve(binary.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);

    run_result result;
    // The converter prints little, so reading one pipe after the other cannot block it.
    result.out = drain(out_pipe[0]);
    result.err = drain(err_pipe[0]);
    close(out_pipe[0]);
    close(err_pipe[0]);

    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

bytes read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, const bytes& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

fs::path fixture(const std::string& name)
{
    return fs::path(FIXTURE_DIR) / name;
}

fs::path example(const std::string& name)
{
    return fs::path(EXAMPLES_DIR) / name;
}

std::vector<int> read_pgm_grays(const fs::path& path)
{
    std::ifstream in(path);
    std::string magic;
    int width = 0;
    int height = 0;
    int max = 0;
    in >> magic >> width >> height >> max;
    if (magic != "P2" || width != 128 || height != 64 || max != 255) {
        throw std::runtime_error("not a 128x64 plain PGM: " + path.string());
    }
    std::vector<int> grays(128 * 64);
    for (int& g : grays) {
        in >> g;
    }
    if (!in) {
        throw std::runtime_error("short PGM: " + path.string());
    }
    return grays;
}

int expected_level(int gray)
{
    return 7 - gray / 32;
}

std::vector<int> decode_levels(const bytes& calc_file)
{
    const std::size_t plane_offsets[] = {74, 1098, 2122};
    const int weights[] = {4, 2, 1};
    std::vector<int> levels(128 * 64, 0);
    for (int r = 0; r < 64; ++r) {
        for (int c = 0; c < 128; ++c) {
            for (int p = 0; p < 3; ++p) {
                unsigned char byte = calc_file.at(plane_offsets[p] + r * 16 + c / 8);
                if (byte & (0x80 >> (c % 8))) {
                    levels[r * 128 + c] += weights[p];
                }
            }
        }
    }
    return levels;
}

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
    return static_cast<std::uint16_t>(calc_file.at(3147) | calc_file.at(3148) << 8);
}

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
