// A TIFF shown to libvips as holding its first directory (IFD) alone.
//
// Only the first directory's picture is read here, but libvips' TIFF loader
// walks the whole chain of directories to count the pages, reading each in
// full: a 1x1 picture followed by 10^5 directories took seconds and, under a
// memory limit, ended the process in glib. The source made here gives the
// file's bytes unchanged except the first directory's "next directory"
// field, which reads as 0 (the end of the chain), so nothing past that
// directory is visited. Finding the field reads the header and the
// directory's entry count, nothing more.
#ifndef TONEMILL_TIFF_FIRST_DIRECTORY_H
#define TONEMILL_TIFF_FIRST_DIRECTORY_H

#include <cstddef>
#include <cstdint>
#include <functional>

#include <vips/vips.h>

// Where the first directory's "next directory" field lies: size bytes at
// offset (4 in a classic TIFF, 8 in a BigTIFF); size 0 when the header or the
// entry count can't be read, and the file is then left for libvips to judge.
struct tiff_next_field {
    std::uint64_t offset = 0;
    std::size_t size = 0;
};

// Reads count bytes at offset into out; false when they aren't all there.
using tiff_read_at = std::function<bool(std::uint64_t offset, unsigned char* out, std::size_t count)>;

tiff_next_field first_next_directory_field(const tiff_read_at& read_at, std::uint64_t file_size);

// A source for vips_tiffload_source over the file open at descriptor (read
// with pread, never moving its offset) of file_size bytes, or, with a
// descriptor of -1, over size bytes of data; either way with the first
// directory's next field read as zeros. The data must outlive the source.
// nullptr, with libvips' error set, when it can't be made.
VipsSource* first_directory_source(int descriptor, std::uint64_t file_size, const unsigned char* data,
                                   std::size_t size);

#endif
