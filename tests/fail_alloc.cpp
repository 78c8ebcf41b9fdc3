// Preloaded into the converter by the tests: malloc fails for every request
// of exactly FAIL_MALLOC_SIZE bytes, as if memory had run out, and works as
// usual for every other size.
#include <cerrno>
#include <cstddef>
#include <cstdlib>

extern "C" void* __libc_malloc(std::size_t size);

extern "C" void* malloc(std::size_t size)
{
    static long failing_size = -2;
    if (failing_size == -2) {
        const char* setting = std::getenv("FAIL_MALLOC_SIZE");
        failing_size = setting != nullptr ? std::strtol(setting, nullptr, 10) : -1;
    }
    if (failing_size >= 0 && size == static_cast<std::size_t>(failing_size)) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_malloc(size);
}
