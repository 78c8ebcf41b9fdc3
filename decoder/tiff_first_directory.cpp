// The TIFF header and first directory, as far as they are read here
// (numbers in the byte order the header names):
//
//   Classic TIFF                      BigTIFF
//   offset  size  field              offset  size  field
//   0       2     "II" or "MM"       0       2     "II" or "MM"
//   2       2     42                 2       2     43
//   4       4     first IFD offset   4       2     8, the size of an offset
//                                    6       2     0
//                                    8       8     first IFD offset
//   at the IFD:                      at the IFD:
//   0       2     entry count N      0       8     entry count N
//   2       12*N  entries            8       20*N  entries
//   2+12N   4     next IFD offset    8+20N   8     next IFD offset
#include "tiff_first_directory.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "file_read.h"

namespace {

// The smallest file accepted in either version: the byte order and version lie in these first
// bytes, and a BigTIFF is asked for its longer header only once its version is known.
constexpr std::size_t header_size = 8;
constexpr std::size_t big_header_size = 16;
constexpr unsigned classic_version = 42;
constexpr unsigned big_version = 43;
constexpr std::uint64_t classic_entry_size = 12;
constexpr std::uint64_t big_entry_size = 20;

// size bytes at p in the file's byte order.
std::uint64_t number(const unsigned char* p, std::size_t size, bool little_endian)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size; ++i) {
        // Takes the most significant byte first: the bytes 2A 00 read little-endian give p[1] = 0,
        // then p[0] = 0x2A, so 42. A size above 8 would shift the top bytes out.
        value = value << 8 | p[little_endian ? size - 1 - i : i];
    }
    return value;
}

// What the source reads from, and where it has come to.
struct patched_file {
    // Negative selects data as the input.
    int descriptor = -1;
    const unsigned char* data = nullptr;
    std::uint64_t size = 0;
    std::uint64_t position = 0;
    // With its default size of 0 the range is empty and every byte passes unchanged.
    tiff_next_field hidden;

    bool read_at(std::uint64_t offset, unsigned char* out, std::size_t count, std::size_t& got) const
    {
        got = 0;
        if (offset >= size) {
            return true;
        }
        count = static_cast<std::size_t>(std::min<std::uint64_t>(count, size - offset));
        const std::int64_t read = read_file_or_memory(descriptor, data, size, offset, out, count);
        if (read < 0) {
            return false;
        }
        got = static_cast<std::size_t>(read);
        return true;
    }
};

gint64 read_patched(VipsSourceCustom*, void* buffer, gint64 length, void* file_pointer)
{
    auto* file = static_cast<patched_file*>(file_pointer);
    auto* out = static_cast<unsigned char*>(buffer);
    std::size_t got = 0;
    if (length < 0 || !file->read_at(file->position, out, static_cast<std::size_t>(length), got)) {
        return -1;
    }
    // The hidden field's bytes that fall in what was read read as zeros.
    const std::uint64_t start = file->position, end = start + got;
    // Intersects the read with the hidden field. For a field at 130 of 4 bytes, a read of 32 bytes
    // from 100 ends at 132 and zeros its last two; the next read, from 132, zeros its first two.
    const std::uint64_t from = std::max(start, file->hidden.offset);
    const std::uint64_t to = std::min(end, file->hidden.offset + file->hidden.size);
    if (from < to) {
        std::memset(out + (from - start), 0, static_cast<std::size_t>(to - from));
    }
    // Moves by what was read, not by what was asked for; a failed read leaves the position alone.
    file->position = end;
    return static_cast<gint64>(got);
}

gint64 seek_patched(VipsSourceCustom*, gint64 offset, int whence, void* file_pointer)
{
    auto* file = static_cast<patched_file*>(file_pointer);
    const gint64 base = whence == SEEK_SET   ? 0
                        : whence == SEEK_CUR ? static_cast<gint64>(file->position)
                        : whence == SEEK_END ? static_cast<gint64>(file->size)
                                             : -1;
    // Refuses an unknown whence and a target before the start: from base 100, an offset of -101
    // fails. A target past the end is accepted, and a read there gives 0 bytes.
    if (base < 0 || offset < -base) {
        return -1;
    }
    file->position = static_cast<std::uint64_t>(base + offset);
    return static_cast<gint64>(file->position);
}

void free_patched(gpointer file_pointer, GClosure*)
{
    delete static_cast<patched_file*>(file_pointer);
}

}  // namespace

tiff_next_field first_next_directory_field(const tiff_read_at& read_at, std::uint64_t file_size)
{
    unsigned char header[big_header_size] = {};
    if (file_size < header_size || !read_at(0, header, header_size)) {
        return {};
    }
    const bool little = header[0] == 'I';
    // Both letters must agree, so "IM" is refused.
    if (!(little ? header[1] == 'I' : header[0] == 'M' && header[1] == 'M')) {
        return {};
    }
    const unsigned version = static_cast<unsigned>(number(header + 2, 2, little));
    std::uint64_t directory = 0;
    std::size_t count_size = 0, field_size = 0;
    std::uint64_t entry_size = 0;
    if (version == classic_version) {
        directory = number(header + 4, 4, little);
        count_size = 2;
        field_size = 4;
        entry_size = classic_entry_size;
    } else if (version == big_version && file_size >= big_header_size && read_at(0, header, big_header_size) &&
               number(header + 4, 2, little) == 8 && number(header + 6, 2, little) == 0) {
        // Read from the header's second half, which the condition above has just filled.
        directory = number(header + 8, 8, little);
        count_size = 8;
        field_size = 8;
        entry_size = big_entry_size;
    } else {
        return {};
    }
    unsigned char count_bytes[8] = {};
    // The order matters: the subtraction can't wrap once directory is known to lie within the
    // file.
    if (directory > file_size || file_size - directory < count_size ||
        !read_at(directory, count_bytes, count_size)) {
        return {};
    }
    const std::uint64_t entries = number(count_bytes, count_size, little);
    // A field past the end of the file is no chain to cut.
    const std::uint64_t room = file_size - directory - count_size;
    // Divides rather than multiplies, since a BigTIFF's 64-bit count times 20 could wrap. In a
    // classic file of 134 bytes with its directory at 8, room is 124: 10 entries fit and leave
    // exactly the 4 bytes needed. At 133 bytes only 3 are left, and no field is returned.
    if (entries > room / entry_size || room - entries * entry_size < field_size) {
        return {};
    }
    // In that example, 8 + 2 + 120 = 130.
    return {directory + count_size + entries * entry_size, field_size};
}

VipsSource* first_directory_source(int descriptor, std::uint64_t file_size, const unsigned char* data,
                                   std::size_t size)
{
    auto file = std::make_unique<patched_file>();
    file->descriptor = descriptor;
    file->data = data;
    file->size = descriptor >= 0 ? file_size : size;
    const patched_file& reader = *file;
    // Looks through read_at, which hides nothing and leaves position alone, so the source still
    // starts at 0. A short read counts as a failure here.
    file->hidden = first_next_directory_field(
        [&reader](std::uint64_t offset, unsigned char* out, std::size_t count) {
            std::size_t got = 0;
            return reader.read_at(offset, out, count, got) && got == count;
        },
        file->size);
    VipsSourceCustom* source = vips_source_custom_new();
    if (source == nullptr) {
        return nullptr;
    }
    // Until here an early return frees the file through the unique_ptr; from here the "read"
    // handler's closure owns it.
    patched_file* kept = file.release();
    // Both handlers share one object, so that a seek moves the next read. Only this connection
    // carries free_patched: giving it to "seek" as well would delete the object twice.
    g_signal_connect_data(source, "read", G_CALLBACK(read_patched), kept, free_patched, GConnectFlags{});
    g_signal_connect(source, "seek", G_CALLBACK(seek_patched), kept);
    return VIPS_SOURCE(source);
}
