// tonemill-fit's own BMP decoder: the common kinds of BMP file, to 8-bit RGBA
// rows from the top, given one at a time. The file is read where it is, a
// piece at a time (from memory, or through a window of it), so an
// uncompressed picture is never held whole; an RLE picture, whose rows come
// from the bottom, is read twice: once to check it and mark where its blocks
// of rows start, then a block of at most 4 Mi pixels at a time from the top.
// Standard library only. (tonemill's reader, bitmap_reader.h, is a different
// thing: it reads the one kind tonemill expects.)
#ifndef TONEMILL_BMP_DECODE_H
#define TONEMILL_BMP_DECODE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Where the BMP file's bytes come from.
class bmp_bytes {
public:
    // The file's size in bytes.
    virtual std::uint64_t size() const = 0;
    // count bytes from offset, within size(); valid until the next call.
    // nullptr when they can't be read, with why in reason.
    virtual const unsigned char* bytes(std::uint64_t offset, std::size_t count, std::string& reason) = 0;

protected:
    ~bmp_bytes() = default;
};

// A BMP file held in memory.
class bmp_memory final : public bmp_bytes {
public:
    bmp_memory(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}
    std::uint64_t size() const override { return size_; }
    const unsigned char* bytes(std::uint64_t offset, std::size_t, std::string&) override { return data_ + offset; }

private:
    const unsigned char* data_;
    std::size_t size_;
};

// A BMP file read a window at a time through read_at: what the decoder asks
// for is served from the window, which moves forward or backward with the
// reads (the rows of a bottom-up picture are asked for from the file's end).
class bmp_windowed_bytes : public bmp_bytes {
public:
    static constexpr std::size_t default_window = std::size_t{1} << 20;
    explicit bmp_windowed_bytes(std::uint64_t size, std::size_t window = default_window)
        : size_(size), window_(window) {}
    std::uint64_t size() const override { return size_; }
    const unsigned char* bytes(std::uint64_t offset, std::size_t count, std::string& reason) override;

protected:
    ~bmp_windowed_bytes() = default;
    // Reads count bytes at offset into out (all of them, or it fails); false
    // with why in reason when they can't be read.
    virtual bool read_at(std::uint64_t offset, std::size_t count, unsigned char* out, std::string& reason) = 0;

private:
    std::uint64_t size_;
    std::size_t window_;
    std::vector<unsigned char> held_;
    std::uint64_t held_offset_ = 0;
};

// Where the decoded rows go.
class bmp_rows {
public:
    // Once, before any row: the picture's size.
    virtual void begin(std::size_t width, std::size_t height) = 0;
    // Each row in turn from the top: width * 4 bytes of R, G, B, A, pixels
    // from the left, alpha not premultiplied.
    virtual void add_row(const unsigned char* rgba_row) = 0;
    // The next count rows, one after another in memory with no padding,
    // row_size (width * 4) bytes each: the decoder gives rows this way when
    // it has several at hand.
    virtual void add_rows(const unsigned char* rgba_rows, std::size_t count, std::size_t row_size)
    {
        for (std::size_t i = 0; i < count; ++i) {
            add_row(rgba_rows + i * row_size);
        }
    }
    // The next count pixels (4 bytes each) of a row of width pixels, from
    // the left: the decoder gives a row too long to hold this way, in
    // pieces. Unless overridden, the pieces are put together and the row
    // given to add_row.
    virtual void add_row_part(const unsigned char* rgba_pixels, std::size_t count, std::size_t width)
    {
        part_.insert(part_.end(), rgba_pixels, rgba_pixels + count * 4);
        if (part_.size() >= width * 4) {
            add_row(part_.data());
            part_.clear();
        }
    }

protected:
    ~bmp_rows() = default;

private:
    std::vector<unsigned char> part_;
};

// True when the data starts with the BMP signature "BM".
bool looks_like_bmp(const unsigned char* data, std::size_t size);

// True when the file's first bytes (at least the first 30, 26 for the OS/2
// core header) are a BMP's: the signature, then an information header size,
// a plane count and a bit depth of the values the format defines. Only such
// a file is taken for a BMP; decode_bmp says why one of them is not read.
bool looks_like_bmp_file(const unsigned char* data, std::size_t size);

// Decodes the BMP file into rows. Returns "" on success; otherwise a one-line
// reason (such as "truncated pixel array"), and rows already given are to be
// dropped (only a failure to read the file comes after the first row). A
// picture of more than max_pixels pixels is refused before any pixel memory
// is taken.
std::string decode_bmp(bmp_bytes& file, std::uint64_t max_pixels, bmp_rows& rows);

// How much of a picture decode_bmp holds at once. A row wider than
// piece_pixels (rounded down to a multiple of 8, so each piece starts at the
// start of a byte) is decoded and given in pieces of that many pixels: 4 MiB
// of RGBA at a time, whatever the width. An RLE picture is decoded a block of
// at most rle_block_pixels colour indices at a time (at least a row). The
// pixels given are the same whatever the sizes; the fuzz target decodes with
// small ones, to reach the pieces and blocks with small files.
struct bmp_read_sizes {
    std::uint64_t piece_pixels = std::uint64_t{1} << 20;
    std::uint64_t rle_block_pixels = std::uint64_t{1} << 22;
};
std::string decode_bmp(bmp_bytes& file, std::uint64_t max_pixels, bmp_rows& rows, const bmp_read_sizes& sizes);

// A decoded picture: width * height * 4 bytes of R, G, B, A, rows from the
// top, pixels from the left; alpha not premultiplied.
struct decoded_bmp {
    std::size_t width = 0, height = 0;
    std::vector<unsigned char> rgba;
};

// Decodes the BMP file held in data[0, size) whole. Returns "" on success,
// with the picture in out; otherwise the reason, and out is left empty.
std::string decode_bmp(const unsigned char* data, std::size_t size, std::uint64_t max_pixels, decoded_bmp& out);

#endif
