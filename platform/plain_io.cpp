/*
 * Moves bytes between memory and file descriptors, with one set of calls for Windows and one for
 * POSIX systems. The platform's read_some and write_some each make a single transfer that may be
 * short, and the shared read_fully and write_fully repeat them until the count is reached or a
 * call makes no progress. No state is kept here beyond the descriptor's own position, so a seek_to
 * decides where the next transfer starts.
 */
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

namespace {

#ifdef _WIN32

// The C runtime's calls take an unsigned count and give an int.
unsigned chunk_of(std::size_t count)
{
    // The cap of 1 GiB keeps each result within a positive int; a 3 GiB request goes out as three
    // calls.
    constexpr std::size_t most = std::size_t{1} << 30;
    return static_cast<unsigned>(count > most ? most : count);
}

long read_some(int descriptor, unsigned char* bytes, std::size_t count)
{
    return _read(descriptor, bytes, chunk_of(count));
}

long write_some(int descriptor, const unsigned char* bytes, std::size_t count)
{
    return _write(descriptor, bytes, chunk_of(count));
}

#else

long read_some(int descriptor, unsigned char* bytes, std::size_t count)
{
    return static_cast<long>(read(descriptor, bytes, count));
}

long write_some(int descriptor, const unsigned char* bytes, std::size_t count)
{
    return static_cast<long>(write(descriptor, bytes, count));
}

#endif

}  // namespace

bool read_fully(int descriptor, void* destination, std::size_t count)
{
    auto* bytes = static_cast<unsigned char*>(destination);
    while (count > 0) {
        long got = read_some(descriptor, bytes, count);
        // Zero is the end of the file and a negative result an error. Bytes already read stay in
        // the destination, and the position has moved past them.
        if (got <= 0) {
            return false;
        }
        bytes += got;
        count -= static_cast<std::size_t>(got);
    }
    return true;
}

bool write_fully(int descriptor, const void* source, std::size_t count)
{
    const auto* bytes = static_cast<const unsigned char*>(source);
    while (count > 0) {
        long put = write_some(descriptor, bytes, count);
        // Zero counts as failure too, since repeating a write that takes nothing could loop
        // forever.
        if (put <= 0) {
            return false;
        }
        bytes += put;
        count -= static_cast<std::size_t>(put);
    }
    return true;
}

#ifdef _WIN32

int open_to_read(const char* name)
{
    // Without _O_BINARY the runtime would turn CR LF into LF and take Ctrl-Z as the end.
    return _open(name, _O_RDONLY | _O_BINARY);
}

bool seek_to(int descriptor, std::uint64_t offset)
{
    return offset <= static_cast<std::uint64_t>(INT64_MAX) &&
           _lseeki64(descriptor, static_cast<__int64>(offset), SEEK_SET) != -1;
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

bool seek_to(int descriptor, std::uint64_t offset)
{
    // The limit is tested before the cast, which could otherwise make a huge offset negative. A
    // result of 0 is success: the file's start.
    return offset <= static_cast<std::uint64_t>(INT64_MAX) &&
           lseek(descriptor, static_cast<off_t>(offset), SEEK_SET) != static_cast<off_t>(-1);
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
