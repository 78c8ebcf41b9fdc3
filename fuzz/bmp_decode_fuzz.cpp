// libFuzzer target for tonemill-fit's BMP decoder (bitmap/bmp_decode.h). A
// finding is a crash, a hang, a sanitizer report, a leak, or a result that
// breaks the decoder's promise: a reason of one line with an empty picture,
// or a picture of 1 to the limit's pixels holding exactly width * height * 4
// bytes; and the same reason and pixels when the file is read a few bytes
// at a time through a window, as a file on disk is, as when it is held whole,
// and again when it is decoded with rows given in pieces of 8 to 64 pixels
// and RLE blocks of a few hundred pixels (what a picture wider than a
// million pixels takes, reached here with small files).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bmp_decode.h"
#include "fuzz_promise.h"

namespace {

// The input read through a window of a few bytes, so the window moves on
// nearly every read, forward and backward.
constexpr std::size_t small_window = 7;

class windowed_input final : public bmp_windowed_bytes {
public:
    windowed_input(const std::uint8_t* data, std::size_t size) : bmp_windowed_bytes(size, small_window), data_(data) {}

private:
    bool read_at(std::uint64_t offset, std::size_t count, unsigned char* out, std::string&) override
    {
        check(offset + count <= size());
        std::memcpy(out, data_ + offset, count);
        return true;
    }
    const std::uint8_t* data_;
};

// The rows as they come, each checked to be of the promised size; a row
// given in pieces is checked to be given whole before the next.
struct collected final : bmp_rows {
    std::size_t width = 0, height = 0, rows = 0;
    std::size_t part = 0;  // pixels of the row given in pieces so far
    std::vector<unsigned char> rgba;
    void begin(std::size_t w, std::size_t h) override
    {
        check(width == 0 && height == 0);
        width = w;
        height = h;
    }
    void add_row(const unsigned char* row) override
    {
        check(part == 0 && ++rows <= height);
        rgba.insert(rgba.end(), row, row + width * 4);
    }
    void add_row_part(const unsigned char* pixels, std::size_t count, std::size_t row_width) override
    {
        check(row_width == width && count >= 1 && part + count <= width && rows < height);
        rgba.insert(rgba.end(), pixels, pixels + count * 4);
        part += count;
        if (part == width) {
            part = 0;
            ++rows;
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    decoded_bmp picture;
    const std::string reason = decode_bmp(data, size, fuzz_max_pixels, picture);
    check(looks_like_bmp(data, size) || !reason.empty());

    windowed_input file(data, size);
    collected rows;
    const std::string windowed_reason = decode_bmp(file, fuzz_max_pixels, rows);
    check(windowed_reason == reason);

    // The sizes from the input's last byte, so each size is met.
    const unsigned choice = size > 0 ? data[size - 1] : 0;
    bmp_read_sizes small;
    small.piece_pixels = 8 * (1 + choice % 8);
    small.rle_block_pixels = 16 + 16 * (choice / 8 % 32);
    windowed_input pieces_file(data, size);
    collected pieces;
    check(decode_bmp(pieces_file, fuzz_max_pixels, pieces, small) == reason);

    if (!reason.empty()) {
        check(reason.find('\n') == std::string::npos);
        check(picture.width == 0 && picture.height == 0 && picture.rgba.empty());
        return 0;
    }
    check(picture.width >= 1 && picture.height >= 1);
    check(picture.width * picture.height <= fuzz_max_pixels);
    check(picture.rgba.size() == picture.width * picture.height * 4);
    check(rows.width == picture.width && rows.height == picture.height && rows.rows == picture.height);
    check(rows.rgba == picture.rgba);
    check(pieces.rows == picture.height && pieces.part == 0 && pieces.rgba == picture.rgba);
    return 0;
}
