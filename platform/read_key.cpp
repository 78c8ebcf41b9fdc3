// The single-key read: on Windows through the console API, on POSIX systems
// through termios in raw mode; in both, one byte from whatever standard input
// is when it is not a console or terminal.
#include "read_key.h"

#ifdef _WIN32

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

// One byte from standard input as stored (a file, a pipe, NUL), with no
// translation of line ends; -1 at end of input or on an error.
int read_byte(HANDLE input)
{
    unsigned char byte = 0;
    DWORD got = 0;
    if (!ReadFile(input, &byte, 1, &got, nullptr) || got != 1) {
        return -1;
    }
    return byte;
}

// Keys that only change the next key (Shift for "Y") or toggle a lock.
bool is_modifier(WORD virtual_key)
{
    switch (virtual_key) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_LWIN:
    case VK_RWIN:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
        return true;
    default:
        return false;
    }
}

// The next key pressed on the console: its character, 0 for a key that has
// none (a cursor or function key), -1 if the console can't be read. Console
// input events are read as they are, so nothing is echoed and no Enter is
// awaited.
int read_console_key(HANDLE input)
{
    for (;;) {
        INPUT_RECORD record;
        DWORD got = 0;
        if (!ReadConsoleInputW(input, &record, 1, &got)) {
            return -1;
        }
        if (got != 1 || record.EventType != KEY_EVENT) {
            continue;  // mouse, focus, window size: not keys
        }
        const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
        if (!key.bKeyDown || is_modifier(key.wVirtualKeyCode)) {
            continue;
        }
        return key.uChar.UnicodeChar;
    }
}

}  // namespace

int read_key()
{
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD saved = 0;
    // Only a console has a console mode; _isatty would call NUL a console too.
    if (input == nullptr || input == INVALID_HANDLE_VALUE || !GetConsoleMode(input, &saved)) {
        return read_byte(input);
    }

    // Ctrl-C comes through as the character 3 instead of ending the process;
    // no line editing, no echo; cursor and function keys as keys, not as
    // escape sequences.
    DWORD raw = saved & ~static_cast<DWORD>(ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                                            ENABLE_VIRTUAL_TERMINAL_INPUT);
    bool mode_set = SetConsoleMode(input, raw) != 0;

    int key = read_console_key(input);
    // The key's release and whatever was typed with it go nowhere, so a cursor
    // or function key declines once and leaves nothing behind.
    FlushConsoleInputBuffer(input);
    if (mode_set) {
        SetConsoleMode(input, saved);
    }
    return key;
}

#else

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

#endif
