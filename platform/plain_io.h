// Files and messages through the system's own calls, without the C library's
// streams: reading and writing by descriptor, and text to standard output.
// tonemill needs nothing more, and so touches no stream code at run time.
#ifndef TONEMILL_PLAIN_IO_H
#define TONEMILL_PLAIN_IO_H

#include <cstddef>
#include <cstdint>

// Opens a file to read, in binary; gives its descriptor, or -1.
int open_to_read(const char* name);

// Reads exactly count bytes at the descriptor's position; false if the file
// ends first or a read fails.
bool read_fully(int descriptor, void* destination, std::size_t count);

// Sets the descriptor's position; an offset past the end is accepted, and the
// next read comes up short. False where the file can't seek (a pipe).
bool seek_to(int descriptor, std::uint64_t offset);

// Writes all count bytes; false if a write fails.
bool write_fully(int descriptor, const void* source, std::size_t count);

void close_file(int descriptor);

// Prints first, second and third one after another on standard output, at
// once (no buffer in between). On Windows through the C runtime, whose
// console output ends lines with CR LF.
void print_text(const char* first, const char* second = "", const char* third = "");

#endif
