// Linked into sanitizer builds only: a report ends the process with status 86
// (AddressSanitizer, LeakSanitizer, UndefinedBehaviorSanitizer), which no run
// of the converter or the preview returns by itself, so no test can mistake a
// report for the program's own status 1.
extern "C" const char* __asan_default_options()
{
    return "exitcode=86:detect_leaks=1";
}

extern "C" const char* __ubsan_default_options()
{
    return "exitcode=86:print_stacktrace=1:halt_on_error=1";
}

extern "C" const char* __lsan_default_options()
{
    return "exitcode=86";
}
