// The single-key read on POSIX systems: raw terminal mode through termios,
// or one byte from whatever standard input is.
#include "read_key.h"

#include <cerrno>
#include <termios.h>
#include <unistd.h>

namespace {

// One byte from standard input; -1 at end of input, on an error, or when
// nothing came before a non-blocking terminal read timed out.
int read_byte()
{
    unsigned char byte = 0;
    ssize_t got;
    do {
        got = read(STDIN_FILENO, &byte, 1);
    } while (got < 0 && errno == EINTR);
    return got == 1 ? byte : -1;
}

constexpr unsigned char escape = 0x1B;

// The rest of a cursor or function key follows its escape byte at once;
// wait up to a tenth of a second for each further byte and drop them all.
void drop_key_sequence(termios raw)
{
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 1;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) {
        return;
    }
    while (read_byte() >= 0) {
    }
}

}  // namespace

int read_key()
{
    termios saved;
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved) != 0) {
        return read_byte();
    }

    // No line editing, no echo, no signals from Ctrl-C or Ctrl-Z, no flow
    // control on Ctrl-S: every key comes through as it is, one at a time.
    termios raw = saved;
    raw.c_lflag &= ~(ICANON | ECHO | ISIG | IEXTEN);
    raw.c_iflag &= ~(IXON | ICRNL);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) {
        return read_byte();
    }

    int key = read_byte();
    if (key == escape) {
        drop_key_sequence(raw);
    }
    // Nothing typed with or after the key reaches the shell once we are done.
    tcflush(STDIN_FILENO, TCIFLUSH);
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    return key;
}
