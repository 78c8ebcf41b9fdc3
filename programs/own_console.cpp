#include "own_console.h"

#ifdef _WIN32

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "read_key.h"

namespace {

UINT saved_output_code_page = 0;

void restore_code_page()
{
    std::fflush(stdout);
    std::fflush(stderr);
    SetConsoleOutputCP(saved_output_code_page);
}

// Registered after restore_code_page, so it runs first: the prompt in UTF-8.
void wait_for_key()
{
    std::fflush(stderr);
    std::printf("Press a key to close this window.\n");
    std::fflush(stdout);
    read_key();
}

bool is_console(DWORD which)
{
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

}  // namespace

bool prepare_console()
{
    if (is_console(STD_OUTPUT_HANDLE) || is_console(STD_ERROR_HANDLE)) {
        saved_output_code_page = GetConsoleOutputCP();
        if (saved_output_code_page != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
            std::atexit(restore_code_page);
        }
    }
    // A console shared with a shell lists the shell too; one of its own
    // lists this process alone.
    DWORD processes[2];
    if (GetConsoleProcessList(processes, 2) != 1) {
        return false;
    }
    std::atexit(wait_for_key);
    return true;
}

#else

bool prepare_console()
{
    return false;
}

#endif
