// Decoding the picture a user has into 8-bit sRGB rows, given to a sink
// (picture_rows) as they are decoded. The format is told from the file's first
// bytes by the table of formats (picture_formats), and only the formats it
// reads are read: GIF and BMP by the project's own decoders; JPEG, PNG
// and still WebPs straight from the system's libjpeg, libpng and
// libwebp where the build has them and libvips would give the same pixels;
// the others (TIFF, and the JPEGs, PNGs and WebPs those leave) by libvips'
// loader for that format, named. Nothing of libvips shows through this
// interface, and it knows nothing of what the rows are for.
#ifndef TONEMILL_PICTURE_DECODER_H
#define TONEMILL_PICTURE_DECODER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "reduced_rows.h"
#include "stored_order.h"

// The most that is read from anything but a regular file (a pipe, a FIFO, a
// device), which is read into memory once, whole.
constexpr std::size_t max_stream_bytes = std::size_t{256} << 20;

// What became of a picture, as a code, with the line the user is shown.
enum class decode_status {
    ok,
    unreadable,       // the file can't be opened or read (no such file, a folder, a failed read)
    not_a_picture,    // empty, or no format of the table: not a picture in a format read here
    format_not_read,  // a format the table recognises and does not read (HEIC, AVIF)
    too_large,        // more pixels, a longer side or more bytes than are read here
    damaged,          // damaged, cut short, or of a kind the format's decoder does not read
    unconverted,      // decoded, but its colours or channels can't be brought to sRGB
    declined,         // picture_rows::accepts declined it
    no_memory,        // memory ran out while decoding it (no damage)
    failed,           // libvips could not be loaded or started
};

struct decode_result {
    decode_status status = decode_status::ok;
    std::string message;  // one line saying why, "" when ok
    bool ok() const { return status == decode_status::ok; }
};


// A sink that takes a picture stored turned (EXIF orientations 3 to 8), or
// interlaced, as its stored rows come, in the order given to begin_turned
// (the upright picture's rows from the bottom, its columns from the left or
// the right, or rows in any order), instead of having it held whole and put
// in order first.
class turned_rows {
public:
    // Once, before any line: the upright picture's size and channels, and
    // the order its lines come in.
    virtual void begin_turned(std::size_t width, std::size_t height, std::size_t channels, stored_order given) = 0;
    // The next stored line: an upright row (width * channels bytes, already
    // mirrored where the turn asks), or an upright column (height * channels
    // bytes, from the top, or from the bottom when from_bottom).
    virtual void add_turned(const unsigned char* srgb_line, bool from_bottom) = 0;
    // Row y of a picture begun with the order rows_in_any_order.
    virtual void add_row_at(std::size_t y, const unsigned char* srgb_row) = 0;
    // The bytes that taking a turned picture this way holds at once.
    virtual std::uint64_t turned_held(std::size_t width, std::size_t height, std::size_t channels,
                                      stored_order given) const = 0;

protected:
    ~turned_rows() = default;
};

// Where the decoded picture's rows go, as they are decoded.
class picture_rows {
public:
    // Once, before any row: the upright picture's size and its channels, 3
    // (R, G, B) or 4 (R, G, B and alpha, not premultiplied), sRGB-coded.
    virtual void begin(std::size_t width, std::size_t height, std::size_t channels) = 0;
    // Each row in turn from the top, width * channels bytes.
    virtual void add_row(const unsigned char* srgb_row) = 0;
    // Asked once the header gives the upright picture's size, before any
    // pixel is decoded (a BMP: once it is decoded): false declines the
    // picture, and decoding stops there with decode_status::declined.
    virtual bool accepts(std::size_t /*width*/, std::size_t /*height*/) { return true; }
    // Asked after accepts by a decoder that can decode the picture reduced
    // (reduced_rows.h; a JPEG read by libjpeg): the largest factor of
    // reduction_factors its rows may come reduced by, 1 for none.
    virtual std::size_t reduction_taken(std::size_t /*width*/, std::size_t /*height*/) { return 1; }
    // Before begin or begin_turned, when the rows come reduced: how. The
    // sizes given to those are then the reduced rows', those given to
    // accepts and reduction_taken stay the picture's own.
    virtual void reduced(const reduced_rows& /*grid*/) {}
    // The next count rows, one after another in memory with no padding.
    virtual void add_rows(const unsigned char* srgb_rows, std::size_t count, std::size_t row_size)
    {
        for (std::size_t i = 0; i < count; ++i) {
            add_row(srgb_rows + i * row_size);
        }
    }

    // The next count pixels of a row of width pixels, from the left: a row
    // too long to hold comes in pieces (channels bytes a pixel). Unless
    // overridden, the pieces are put together and the row given to add_row.
    virtual void add_row_part(const unsigned char* srgb_pixels, std::size_t count, std::size_t width,
                              std::size_t channels)
    {
        part_.insert(part_.end(), srgb_pixels, srgb_pixels + count * channels);
        if (part_.size() >= width * channels) {
            add_row(part_.data());
            part_.clear();
        }
    }

    // The same sink's way of taking a turned or interlaced picture's stored
    // rows as they come, or nullptr: then begin and add_row take it upright
    // and in order.
    virtual turned_rows* turned() { return nullptr; }

protected:
    ~picture_rows() = default;

private:
    std::vector<unsigned char> part_;
};

// Where a picture's bytes are, inside picture_decoder.cpp.
struct picture_input;

// One format told apart by its first bytes. Formats are tried in the
// table's order; messages, --help and the manual name those read in it.
struct picture_format {
    const char* name;
    // The file's first bytes (at least 64 where the file has them) are this format's.
    bool (*sniff)(const unsigned char* start, std::size_t size);
    // Decodes it, for a format that is read; nullptr for one only recognised.
    decode_result (*decode)(const picture_input& input, std::uint64_t max_pixels, picture_rows& rows);
    // The pictures of this format whose rows are converted as they are
    // decoded, never held whole ("a baseline JPEG"), and those held whole in
    // memory while decoded ("a progressive JPEG"); either may be nullptr.
    const char* streamed;
    const char* held_whole;
    // For a format recognised and not read: what the user can do.
    const char* advice;
};

struct picture_format_table {
    const picture_format* rows;
    std::size_t size;
    const picture_format* begin() const { return rows; }
    const picture_format* end() const { return rows + size; }
};
extern const picture_format_table picture_formats;

// The names of the formats read, in the table's order: "PNG, JPEG or WebP"
// with last_joint "or" (spoken_list.h; nullptr for commas alone).
std::string read_format_names(const char* last_joint);

// Decodes the picture in the file at path into rows. The EXIF orientation is
// applied, an ICC profile converted to sRGB, 16-bit, gray, palette and CMYK
// pictures brought to 8-bit sRGB, alpha kept; an animated picture gives its
// first frame. A picture of more than max_pixels pixels (width times height,
// as its header says) is refused before it is decoded. Every picture is
// decoded at its full size, so all the reduction is done in linear light,
// but a JPEG read by libjpeg whose sink takes it reduced (reduction_taken).
// The path is opened once: a regular file is read through that descriptor,
// anything else (a pipe, a FIFO, a device) read into memory, at most
// max_stream_bytes. On a failure, rows already given are to be dropped.
decode_result decode_picture_file(const std::string& path, std::uint64_t max_pixels, picture_rows& rows);

// The same for the picture on standard input ("-" on the command line),
// read as a file there is read: a pipe into memory, at most
// max_stream_bytes. Standard input is left open.
decode_result decode_picture_standard_input(std::uint64_t max_pixels, picture_rows& rows);

// libvips' version ("8.14.1"), loading it as a picture that needs it
// would; "" with reason saying why when it can't be loaded or started.
std::string libvips_version(std::string& reason);

// The same for a picture held in memory.
decode_result decode_picture_memory(const unsigned char* data, std::size_t size, std::uint64_t max_pixels,
                                    picture_rows& rows);

// A decoded picture held whole: rows from the top.
struct decoded_picture final : picture_rows {
    std::size_t width = 0;
    std::size_t height = 0;
    std::size_t channels = 0;
    std::vector<unsigned char> srgb_pixels;

    void begin(std::size_t w, std::size_t h, std::size_t c) override;
    void add_row(const unsigned char* srgb_row) override;
};

#endif
