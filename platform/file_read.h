// Reading a picture's bytes by descriptor, each call made again when a
// signal interrupts it, or from memory: written once here for the decoder
// and libvips' part of it. On Windows, whose C runtime has no pread, files
// are opened in binary and a positional read moves the shared offset and
// puts it back (libvips reads the same file only on this thread, and not
// while one of these runs).
#ifndef TONEMILL_FILE_READ_H
#define TONEMILL_FILE_READ_H

#include <cstddef>
#include <cstdint>

// Opens path to read (closed on exec, never made the controlling terminal);
// its descriptor, or -1 with errno set.
int open_file_to_read(const char* path);

// Up to count bytes from the descriptor's position: the count read, 0 at the
// end, -1 with errno set on a failed read.
std::int64_t read_next(int descriptor, void* buffer, std::size_t count);

// Up to count bytes at offset, the descriptor's position left as it was: the
// count read, 0 at the end, -1 with errno set on a failed read.
std::int64_t read_at_offset(int descriptor, void* buffer, std::size_t count, std::uint64_t offset);

// The same of the file open at descriptor or, where descriptor is negative,
// of the size bytes at data.
std::int64_t read_file_or_memory(int descriptor, const unsigned char* data, std::uint64_t size,
                                 std::uint64_t offset, void* buffer, std::size_t count);

#endif
