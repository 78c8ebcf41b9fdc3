// The continue-anyway prompt on a Windows console: one key without Enter,
// no echo, Ctrl-C declines, a cursor key declines and leaves nothing behind,
// and the console's input mode is as before once the converter has ended.
//
// The keys are put into the console's input as key events, as the keyboard
// would put them. The converter shares the test's console: its standard input
// is the console's input, its standard output a pipe.
#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace {

using clock_type = std::chrono::steady_clock;

constexpr DWORD cooked_mode = ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT;

struct console_run {
    std::string out;         // standard output as written, CR LF line ends
    DWORD status = 0;        // exit code
    DWORD mode_waiting = 0;  // the console's input mode while the key was awaited
    DWORD mode_after = 0;
    DWORD events_left = 0;  // input events left unread in the console
    bool output_written = false;
};

// The converter's text with the CR LF line ends of a Windows console program.
std::string crlf(const std::string& text)
{
    std::string converted;
    for (char ch : text) {
        if (ch == '\n') {
            converted += '\r';
        }
        converted += ch;
    }
    return converted;
}

INPUT_RECORD key_event(bool down, WORD virtual_key, wchar_t character, DWORD control_keys = 0)
{
    INPUT_RECORD record{};
    record.EventType = KEY_EVENT;
    KEY_EVENT_RECORD& key = record.Event.KeyEvent;
    key.bKeyDown = down;
    key.wRepeatCount = 1;
    key.wVirtualKeyCode = virtual_key;
    key.wVirtualScanCode = static_cast<WORD>(MapVirtualKeyW(virtual_key, MAPVK_VK_TO_VSC));
    key.uChar.UnicodeChar = character;
    key.dwControlKeyState = control_keys;
    return record;
}

// A key pressed and released, with the modifier held around it if there is one.
std::vector<INPUT_RECORD> press(WORD virtual_key, wchar_t character, WORD modifier = 0, DWORD control_keys = 0)
{
    std::vector<INPUT_RECORD> events;
    if (modifier != 0) {
        events.push_back(key_event(true, modifier, 0, control_keys));
    }
    events.push_back(key_event(true, virtual_key, character, control_keys));
    events.push_back(key_event(false, virtual_key, character, control_keys));
    if (modifier != 0) {
        events.push_back(key_event(false, modifier, 0));
    }
    return events;
}

std::vector<INPUT_RECORD> operator+(std::vector<INPUT_RECORD> first, const std::vector<INPUT_RECORD>& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// Starts the converter on the header-failing picture with the console as its
// standard input, waits for the prompt and for the console to leave line
// mode, puts the keys into the console's input, and collects the outcome.
console_run type_at_prompt(const std::vector<INPUT_RECORD>& keys)
{
    console_run run;
    temp_dir dir;
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE console = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 &inherit, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(console, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(SetConsoleMode(console, cooked_mode));
    FlushConsoleInputBuffer(console);

    HANDLE out_read = nullptr;
    HANDLE out_write = nullptr;
    EXPECT_TRUE(CreatePipe(&out_read, &out_write, &inherit, 0));
    SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);

    std::string command_line = "tonemill \"" + fixture("pattern-24bit.bmp").string() + "\"";
    STARTUPINFOA startup = startup_with_handles(console, out_write, out_write);
    PROCESS_INFORMATION process{};
    std::string program = std::string(HOST_DRIVE) + TONEMILL_BINARY;
    BOOL started = CreateProcessA(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                  dir.path.string().c_str(), &startup, &process);
    CloseHandle(out_write);
    EXPECT_TRUE(started) << "CreateProcess error " << GetLastError();
    if (!started) {
        CloseHandle(out_read);
        CloseHandle(console);
        return run;
    }

    // The prompt is flushed before the key is awaited.
    char chunk[1024];
    DWORD got = 0;
    while (run.out.find(crlf(prompt)) == std::string::npos && ReadFile(out_read, chunk, sizeof chunk, &got, nullptr) &&
           got > 0) {
        run.out.append(chunk, got);
    }
    // Then the console leaves line mode: no echo, no line editing, Ctrl-C as a key.
    auto deadline = clock_type::now() + std::chrono::seconds(10);
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        GetConsoleMode(console, &run.mode_waiting);
    } while ((run.mode_waiting & cooked_mode) != 0 && clock_type::now() < deadline);

    DWORD written = 0;
    EXPECT_TRUE(WriteConsoleInputW(console, keys.data(), static_cast<DWORD>(keys.size()), &written));
    EXPECT_EQ(written, keys.size());

    // A converter still waiting for a key is ended, so the output pipe closes.
    if (WaitForSingleObject(process.hProcess, 10000) != WAIT_OBJECT_0) {
        ADD_FAILURE() << "the converter did not end after the keys";
        TerminateProcess(process.hProcess, 255);
        WaitForSingleObject(process.hProcess, INFINITE);
    }
    GetExitCodeProcess(process.hProcess, &run.status);
    while (ReadFile(out_read, chunk, sizeof chunk, &got, nullptr) && got > 0) {
        run.out.append(chunk, got);
    }
    GetConsoleMode(console, &run.mode_after);
    GetNumberOfConsoleInputEvents(console, &run.events_left);
    run.output_written = fs::exists(dir.path / "Velmora.85s");

    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    CloseHandle(out_read);
    CloseHandle(console);
    return run;
}

TEST(PromptOnConsole, KeysWithoutEnter)
{
    const struct {
        const char* name;
        std::vector<INPUT_RECORD> keys;
        bool goes_on;
    } cases[] = {
        {"y", press('Y', L'y'), true},
        {"Shift+Y", press('Y', L'Y', VK_SHIFT, SHIFT_PRESSED), true},
        {"n", press('N', L'n'), false},
        {"Enter", press(VK_RETURN, L'\r'), false},
        {"Escape", press(VK_ESCAPE, 0x1B), false},
        // Ctrl-C is read as the character 3; it must not end the converter,
        // which would give the exit code of an interrupted program.
        {"Ctrl+C", press('C', 0x03, VK_CONTROL, LEFT_CTRL_PRESSED), false},
        // A cursor key carries no character. The "y" typed after it must
        // neither be taken as the answer nor be left in the console's input.
        {"Left, then y", press(VK_LEFT, 0, 0, ENHANCED_KEY) + press('Y', L'y'), false},
        {"F1, then y", press(VK_F1, 0) + press('Y', L'y'), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        console_run run = type_at_prompt(c.keys);
        EXPECT_EQ(run.mode_waiting & cooked_mode, 0u) << "mode " << run.mode_waiting;
        EXPECT_EQ(run.mode_after, cooked_mode);
        EXPECT_EQ(run.events_left, 0u);
        if (c.goes_on) {
            EXPECT_EQ(run.out, crlf(banner + prompt + success));
            EXPECT_EQ(run.status, 0u);
            EXPECT_TRUE(run.output_written);
        } else {
            EXPECT_EQ(run.out, crlf(banner + prompt));
            EXPECT_EQ(run.status, 1u);
            EXPECT_FALSE(run.output_written);
        }
    }
}

// Runs this program again in a console of its own, with the same command
// line, standard output and standard error, and gives back its exit code.
// Under Wine a program started from a shell without a terminal has no
// console, and can't make one for itself.
int run_in_new_console()
{
    if (GetEnvironmentVariableA("TONEMILL_TEST_IN_NEW_CONSOLE", nullptr, 0) != 0) {
        std::fprintf(stderr, "no console to test the prompt on, not even a new one\n");
        return 1;
    }
    SetEnvironmentVariableA("TONEMILL_TEST_IN_NEW_CONSOLE", "1");
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE nul = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                             nullptr);
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    SetHandleInformation(out, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    SetHandleInformation(err, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    STARTUPINFOA startup = startup_with_handles(nul, out, err);
    PROCESS_INFORMATION process{};
    std::string command_line = GetCommandLineA();
    // A console without a window: the only kind Wine makes without a display.
    if (!CreateProcessA(nullptr, command_line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                        &startup, &process)) {
        std::fprintf(stderr, "CreateProcess error %lu\n", GetLastError());
        return 1;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 1;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    CloseHandle(nul);
    return static_cast<int>(status);
}

BOOL WINAPI ignore_interrupt(DWORD)
{
    return TRUE;
}

}  // namespace

int main(int argc, char** argv)
{
    HANDLE console = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    if (console == INVALID_HANDLE_VALUE) {
        return run_in_new_console();
    }
    CloseHandle(console);
    // A Ctrl-C signal must not end the test itself. A handler, unlike
    // ignoring Ctrl-C altogether, is not passed on to the converter.
    SetConsoleCtrlHandler(ignore_interrupt, TRUE);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
