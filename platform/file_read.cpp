/*
 * Repeats the system's open and read calls while a signal interrupts them and passes other
 * failures on as -1 with errno, with one entry point that serves a file or a memory buffer alike.
 */
#include "file_read.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#ifdef _WIN32
#include <cstdio>
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
constexpr int open_flags = O_RDONLY | O_BINARY;
// The most one _read takes, well under its unsigned count's limit.
constexpr std::size_t most_at_once = std::size_t{1} << 30;
#else
constexpr int open_flags = O_RDONLY | O_CLOEXEC | O_NOCTTY;
#endif

}  // namespace

int open_file_to_read(const char* path)
{
    int descriptor;
    do {
        descriptor = open(path, open_flags);
    } while (descriptor < 0 && errno == EINTR);
    return descriptor;
}

std::int64_t read_next(int descriptor, void* buffer, std::size_t count)
{
    std::int64_t got;
    do {
#ifdef _WIN32
        // A larger count is cut, not refused: asking for 3 GiB gives at most 1 GiB, so a caller
        // wanting it all must call again.
        got = _read(descriptor, buffer, static_cast<unsigned>(std::min(count, most_at_once)));
#else
        got = read(descriptor, buffer, count);
#endif
    } while (got < 0 && errno == EINTR);
    return got;
}

std::int64_t read_at_offset(int descriptor, void* buffer, std::size_t count, std::uint64_t offset)
{
#ifdef _WIN32
    const long long was = _lseeki64(descriptor, 0, SEEK_CUR);
    if (was < 0 || _lseeki64(descriptor, static_cast<long long>(offset), SEEK_SET) < 0) {
        return -1;
    }
    const std::int64_t got = read_next(descriptor, buffer, count);
    // The seek back may overwrite errno, which must still describe the read.
    const int saved = errno;
    _lseeki64(descriptor, was, SEEK_SET);
    errno = saved;
    return got;
#else
    std::int64_t got;
    do {
        got = pread(descriptor, buffer, count, static_cast<off_t>(offset));
    } while (got < 0 && errno == EINTR);
    return got;
#endif
}

std::int64_t read_file_or_memory(int descriptor, const unsigned char* data, std::uint64_t size,
                                 std::uint64_t offset, void* buffer, std::size_t count)
{
    // Descriptor 0 counts as a file; data and size are then ignored.
    if (descriptor >= 0) {
        return read_at_offset(descriptor, buffer, count, offset);
    }
    // Must precede the subtraction below, which is unsigned and would wrap.
    if (offset >= size) {
        return 0;
    }
    // With size 10, offset 8 and count 4 this gives 2; the minimum never exceeds count, so the
    // cast loses nothing.
    const std::size_t got = static_cast<std::size_t>(std::min<std::uint64_t>(count, size - offset));
    std::memcpy(buffer, data + offset, got);
    return static_cast<std::int64_t>(got);
}
