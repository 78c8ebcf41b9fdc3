// The continue-anyway prompt on a real pseudo-terminal: one key without Enter,
// no echo, Ctrl-C declines, multi-byte keys leave nothing behind, and the
// terminal's settings are as before once the converter has ended.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "test_support.h"

namespace {

using clock_type = std::chrono::steady_clock;

struct terminal_run {
    std::string screen;  // everything the converter wrote, with "\r\n" made "\n"
    int status = -1;
    bool signalled = false;
    termios before{};
    termios after{};
    int pending_input = -1;  // bytes left unread in the terminal's input queue
};

std::string without_carriage_returns(std::string text)
{
    std::string plain;
    for (char ch : text) {
        if (ch != '\r') {
            plain += ch;
        }
    }
    return plain;
}

// Reads whatever the master side has, waiting up to timeout_ms for the first byte.
void read_available(int master, std::string& screen, int timeout_ms)
{
    pollfd p{master, POLLIN, 0};
    while (poll(&p, 1, timeout_ms) > 0 && (p.revents & POLLIN)) {
        char chunk[1024];
        ssize_t got = read(master, chunk, sizeof chunk);
        if (got <= 0) {
            break;
        }
        screen.append(chunk, static_cast<std::size_t>(got));
        timeout_ms = 50;
    }
}

// Starts the converter on a terminal with the header-failing picture, waits
// for the prompt and for the terminal to leave line mode, types keys, and
// collects what the converter showed.
terminal_run type_at_prompt(const std::string& keys)
{
    terminal_run run;
    temp_dir dir;
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master, 0);
    EXPECT_EQ(grantpt(master), 0);
    EXPECT_EQ(unlockpt(master), 0);
    std::string slave_name = ptsname(master);
    // The test keeps its own handle on the terminal to look at its settings and input queue.
    int slave = open(slave_name.c_str(), O_RDWR | O_NOCTTY);
    EXPECT_GE(slave, 0);
    EXPECT_EQ(tcgetattr(slave, &run.before), 0);

    std::string picture = fixture("pattern-24bit.bmp").string();
    pid_t pid = fork();
    if (pid == 0) {
        setsid();
        int tty = open(slave_name.c_str(), O_RDWR);  // becomes the controlling terminal
        if (tty < 0 || chdir(dir.path.c_str()) != 0) {
            _exit(127);
        }
        ioctl(tty, TIOCSCTTY, 0);
        dup2(tty, STDIN_FILENO);
        dup2(tty, STDOUT_FILENO);
        dup2(tty, STDERR_FILENO);
        close(tty);
        close(master);
        close(slave);
        execl(TONEMILL_BINARY, "tonemill", picture.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }

    // Wait for the prompt, then for raw mode: no echo, no line editing.
    std::string raw_screen;
    auto deadline = clock_type::now() + std::chrono::seconds(10);
    bool ready = false;
    while (clock_type::now() < deadline && !ready) {
        read_available(master, raw_screen, 20);
        termios now{};
        tcgetattr(slave, &now);
        ready = without_carriage_returns(raw_screen).find(prompt) != std::string::npos &&
                (now.c_lflag & (ECHO | ICANON)) == 0;
    }
    EXPECT_TRUE(ready) << "no prompt in raw mode; screen so far: " << raw_screen;

    if (!keys.empty()) {
        EXPECT_EQ(write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

    int status = 0;
    deadline = clock_type::now() + std::chrono::seconds(10);
    pid_t ended = 0;
    while ((ended = waitpid(pid, &status, WNOHANG)) == 0 && clock_type::now() < deadline) {
        read_available(master, raw_screen, 20);
    }
    if (ended == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ADD_FAILURE() << "the converter did not end after the keys";
    }
    read_available(master, raw_screen, 50);

    run.screen = without_carriage_returns(raw_screen);
    run.signalled = WIFSIGNALED(status);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    tcgetattr(slave, &run.after);
    ioctl(slave, FIONREAD, &run.pending_input);
    close(slave);
    close(master);
    return run;
}

void expect_same_settings(const termios& before, const termios& after)
{
    EXPECT_EQ(before.c_iflag, after.c_iflag);
    EXPECT_EQ(before.c_oflag, after.c_oflag);
    EXPECT_EQ(before.c_lflag, after.c_lflag);
    EXPECT_EQ(before.c_cc[VMIN], after.c_cc[VMIN]);
    EXPECT_EQ(before.c_cc[VTIME], after.c_cc[VTIME]);
    EXPECT_EQ(std::memcmp(before.c_cc, after.c_cc, sizeof before.c_cc), 0);
}

TEST(PromptOnTerminal, KeysWithoutEnter)
{
    const struct {
        const char* what;
        std::string keys;
        bool goes_on;
    } cases[] = {
        {"y", "y", true},
        {"Y", "Y", true},
        {"n", "n", false},
        {"Enter", "\r", false},
        {"Escape", "\x1b", false},
        {"Ctrl-C", "\x03", false},
        {"Ctrl-Z", "\x1a", false},
        {"cursor up", "\x1b[A", false},
        {"F1", "\x1bOP", false},
        {"F5", "\x1b[15~", false},
        {"y then more typing", "yes", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        terminal_run run = type_at_prompt(c.keys);
        EXPECT_FALSE(run.signalled);
        // Nothing typed is echoed: the screen holds only the converter's lines.
        if (c.goes_on) {
            EXPECT_EQ(run.screen, banner + prompt + success);
            EXPECT_EQ(run.status, 0);
        } else {
            EXPECT_EQ(run.screen, banner + prompt);
            EXPECT_EQ(run.status, 1);
        }
        EXPECT_EQ(run.pending_input, 0) << "typed bytes were left for the shell";
        expect_same_settings(run.before, run.after);
    }
}

}  // namespace
