// Decoding the picture a user has (PNG, JPEG, WebP, GIF, TIFF, BMP) into the
// 8-bit sRGB rows the conversion core takes. The format is told from the
// file's first bytes, and only these six are read: GIF and BMP by the
// project's own decoders, the others by libvips' loader for that format,
// named. Nothing of libvips shows through this interface.
#ifndef TONEMILL_PICTURE_DECODER_H
#define TONEMILL_PICTURE_DECODER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fit_core.h"

// The most that is read from anything but a regular file (a pipe, a FIFO, a
// device), which is read into memory once, whole.
constexpr std::size_t max_stream_bytes = std::size_t{256} << 20;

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
    // picture, and decoding stops there with declined_picture as the reason.
    virtual bool accepts(std::size_t /*width*/, std::size_t /*height*/) { return true; }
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

    // A picture stored turned (EXIF orientations 3 to 8), or interlaced:
    // true when its stored rows may be given as they come, in the order
    // given to begin_turned (the upright picture's rows from the bottom, its
    // columns from the left or the right, or rows in any order), instead of
    // being held whole and put in order first.
    virtual bool takes_turned() const { return false; }
    virtual void begin_turned(std::size_t /*width*/, std::size_t /*height*/, std::size_t /*channels*/,
                              picture_fitter::order /*given*/)
    {
    }
    // The next stored row: an upright row (width * channels bytes, already
    // mirrored where the turn asks), or an upright column (height * channels
    // bytes, from the top, or from the bottom when from_bottom).
    virtual void add_turned(const unsigned char* /*srgb_line*/, bool /*from_bottom*/) {}
    // Row y of a picture begun with the order rows_in_any_order.
    virtual void add_row_at(std::size_t /*y*/, const unsigned char* /*srgb_row*/) {}
    // The bytes that taking a turned picture this way holds at once.
    virtual std::uint64_t turned_held(std::size_t /*width*/, std::size_t /*height*/, std::size_t /*channels*/,
                                      picture_fitter::order /*given*/) const
    {
        return 0;
    }

protected:
    ~picture_rows() = default;

private:
    std::vector<unsigned char> part_;
};

// Decodes the picture in the file at path into rows. The EXIF orientation is
// applied, an ICC profile converted to sRGB, 16-bit, gray, palette and CMYK
// pictures brought to 8-bit sRGB, alpha kept; an animated picture gives its
// first frame. A picture of more than max_pixels pixels (width times height,
// as its header says) is refused before it is decoded. Every picture is
// decoded at its full size, so all the reduction is done in linear light.
// The path is opened once: a regular file is read through that descriptor,
// anything else (a pipe, a FIFO, a device) read into memory, at most
// max_stream_bytes. Returns "" on success, or one line saying why the
// picture can't be read; rows already given before a failure are to be
// dropped.
std::string decode_picture_file(const std::string& path, std::uint64_t max_pixels, picture_rows& rows);

// The same for a picture held in memory.
std::string decode_picture_memory(const unsigned char* data, std::size_t size, std::uint64_t max_pixels,
                                  picture_rows& rows);

// The reason given for a picture that picture_rows::accepts declined.
extern const char declined_picture[];

// Decodes the picture in the file at path and converts it as it comes: its
// rows are given to a picture_fitter as they are decoded, so a picture read
// in order is never held whole. Fills level_map as picture_fitter::finish
// does, and advice, when given, with what picture_fitter::advice says of
// them; returns "" or why the picture can't be read, as decode_picture_file.
// A crop that is not inside the picture (crop_fault) is refused before the
// picture is decoded: crop_problem then holds crop_fault's words.
std::string fit_picture_file(const std::string& path, const fit_options& options, std::uint64_t max_pixels,
                             unsigned char* level_map, std::string& crop_problem, std::string* advice = nullptr);

// A decoded picture held whole: rows from the top.
struct decoded_picture final : picture_rows {
    std::size_t width = 0;
    std::size_t height = 0;
    std::size_t channels = 0;
    std::vector<unsigned char> srgb_pixels;

    void begin(std::size_t w, std::size_t h, std::size_t c) override;
    void add_row(const unsigned char* srgb_row) override;
    srgb_picture view() const { return {width, height, channels, srgb_pixels.data()}; }
};

#endif
