// The libvips part of the decoder edge, behind plain C++ types: a picture
// read by libvips' loader for its format, brought to 8-bit sRGB and handed
// on in rows. It knows nothing of limits or of what the rows are for; the
// caller judges the picture's size and memory from what it is told.
//
// On Linux it is a module of its own (tonemill-vips.so, which links libvips),
// opened by picture_decoder.cpp the first time a picture needs it, so that a
// run reading only JPEG, WebP, GIF or BMP never loads libvips. Elsewhere (and
// in the fuzz target) it is linked in and called directly.
#ifndef TONEMILL_VIPS_DECODE_H
#define TONEMILL_VIPS_DECODE_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "row_sink.h"

namespace vips_part {

// The libvips loaders used here.
enum class loader { png, jpeg, webp, tiff };

// Where the picture's bytes are: a regular file open at descriptor, of
// file_size bytes (read without moving its offset), or with a descriptor of
// -1, size bytes of data, which must outlive the call.
struct picture_bytes {
    int descriptor = -1;
    std::uint64_t file_size = 0;
    const unsigned char* data = nullptr;
    std::size_t size = 0;
};

// How it went.
enum class outcome {
    done,         // every row handed on
    stopped,      // the sink said no
    not_started,  // libvips could not be started: text says why
    no_source,    // the input could not be opened as a libvips source: text says why
    failed,       // the loader failed to read or decode it: text is libvips' whole error buffer
    unconverted,  // its colours or channels can't be brought to sRGB: text says why
};

struct result {
    outcome status = outcome::done;
    std::string text;
};

// With rows null, libvips is started and its version given as the text.
struct request {
    loader format;
    picture_bytes bytes;
    // The header's facts (size, orientation, the loader's bytes a pixel),
    // then the rows; a sink that stops either gives outcome::stopped.
    ::row_sink* rows;
};

}  // namespace vips_part

// The one entry point, with C linkage so that the module's is found by its
// name (vips_part::entry_name), the module's one exported symbol. A TIFF is shown
// to libvips as holding its first directory alone (tiff_first_directory.h).
#if defined(__GNUC__) && !defined(_WIN32)
#define TONEMILL_VIPS_EXPORT __attribute__((visibility("default")))
#else
#define TONEMILL_VIPS_EXPORT
#endif
extern "C" TONEMILL_VIPS_EXPORT void tonemill_vips_decode(const vips_part::request* request, vips_part::result* result);

namespace vips_part {
using decode_function = void (*)(const request* request, result* result);
constexpr char entry_name[] = "tonemill_vips_decode";
}  // namespace vips_part

#endif
