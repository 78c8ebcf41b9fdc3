#include "plain_io.h"

#include <cstring>

#ifdef _WIN32
#include <cstdio>
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>
#endif

#ifdef _WIN32

int open_to_read(const char* name)
{
    return _open(name, _O_RDONLY | _O_BINARY);
}

bool read_fully(int descriptor, void* destination, std::size_t count)
{
    auto* bytes = static_cast<unsigned char*>(destination);
    while (count > 0) {
        unsigned chunk = count > 1u << 30 ? 1u << 30 : static_cast<unsigned>(count);
        int got = _read(descriptor, bytes, chunk);
        if (got <= 0) {
            return false;
        }
        bytes += got;
        count -= static_cast<std::size_t>(got);
    }
    return true;
}

bool seek_to(int descriptor, std::uint64_t offset)
{
    return _lseeki64(descriptor, static_cast<__int64>(offset), SEEK_SET) != -1;
}

bool write_fully(int descriptor, const void* source, std::size_t count)
{
    const auto* bytes = static_cast<const unsigned char*>(source);
    while (count > 0) {
        unsigned chunk = count > 1u << 30 ? 1u << 30 : static_cast<unsigned>(count);
        int put = _write(descriptor, bytes, chunk);
        if (put <= 0) {
            return false;
        }
        bytes += put;
        count -= static_cast<std::size_t>(put);
    }
    return true;
}

void close_file(int descriptor)
{
    _close(descriptor);
}

void print_text(const char* first, const char* second, const char* third)
{
    std::fputs(first, stdout);
    std::fputs(second, stdout);
    std::fputs(third, stdout);
    std::fflush(stdout);
}

#else

int open_to_read(const char* name)
{
    return open(name, O_RDONLY);
}

bool read_fully(int descriptor, void* destination, std::size_t count)
{
    auto* bytes = static_cast<unsigned char*>(destination);
    while (count > 0) {
        ssize_t got = read(descriptor, bytes, count);
        if (got <= 0) {
            return false;
        }
        bytes += got;
        count -= static_cast<std::size_t>(got);
    }
    return true;
}

bool seek_to(int descriptor, std::uint64_t offset)
{
    return offset <= static_cast<std::uint64_t>(INT64_MAX) &&
           lseek(descriptor, static_cast<off_t>(offset), SEEK_SET) != static_cast<off_t>(-1);
}

bool write_fully(int descriptor, const void* source, std::size_t count)
{
    const auto* bytes = static_cast<const unsigned char*>(source);
    while (count > 0) {
        ssize_t put = write(descriptor, bytes, count);
        if (put <= 0) {
            return false;
        }
        bytes += put;
        count -= static_cast<std::size_t>(put);
    }
    return true;
}

void close_file(int descriptor)
{
    close(descriptor);
}

void print_text(const char* first, const char* second, const char* third)
{
    // One write for the three parts, so a line is never split.
    iovec parts[] = {
        {const_cast<char*>(first), std::strlen(first)},
        {const_cast<char*>(second), std::strlen(second)},
        {const_cast<char*>(third), std::strlen(third)},
    };
    // A message that can't be written (standard output full) is lost.
    static_cast<void>(writev(STDOUT_FILENO, parts, 3));
}

#endif
