// The one interface the decoders here write a picture's rows into: the
// header's facts first, then the rows as they are decoded. The decoder edge
// answers it with its one gate (the size checked and offered to the caller,
// the picture turned upright on its way). Standard library only.
#ifndef TONEMILL_ROW_SINK_H
#define TONEMILL_ROW_SINK_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "direct_decode.h"

// What a picture's header says, before any pixel is decoded.
struct stored_picture {
    std::uint64_t width = 0, height = 0;              // as stored, before any turn
    unsigned orientation = 1;                         // the EXIF orientation, 1 to 8
    const std::vector<unsigned char>* icc = nullptr;  // the ICC profile, when there is one
    bool gray = false;                                // one component
    std::uint64_t pixel_bytes = 0;                    // libvips' loader's bytes a pixel
};

class row_sink {
public:
    // Once the header is read, before any pixel: ok to go on, stopped (the
    // sink keeps why), or not_here for a picture better left to libvips; the
    // decoder gives back either.
    virtual direct_status header(const stored_picture& picture) = 0;
    // Once, before any row: the stored rows' size, and their channels, 3 (R,
    // G, B) or 4 (R, G, B and alpha, not premultiplied), sRGB-coded. false
    // stops decoding there (the sink keeps why); the decoder gives back
    // stopped.
    virtual bool begin(std::size_t width, std::size_t height, std::size_t channels) = 0;
    // The next count rows from the top, row_size bytes from one to the next.
    virtual void add_rows(const unsigned char* rows, std::size_t count, std::size_t row_size) = 0;
    // An interlaced picture, asked instead of begin: true when the sink takes
    // its rows in the order they are decoded, each through add_row_at with
    // its row from the top; false, and begin and add_rows are used.
    virtual bool begin_any_order(std::size_t width, std::size_t height, std::size_t channels) = 0;
    virtual void add_row_at(std::size_t y, const unsigned char* row) = 0;
    // Asked once header said ok, by a decoder that can give the rows reduced
    // (libjpeg's DCT scaling): the factor each way they are to come reduced
    // by, 1, 2, 4 or 8 (reduced_rows.h); 1 for every pixel.
    virtual std::size_t reduction() { return 1; }

protected:
    ~row_sink() = default;
};

#endif
