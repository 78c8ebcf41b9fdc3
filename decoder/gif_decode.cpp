// The GIF layout, as far as the first frame (numbers little-endian):
//
//   offset  size  field
//   0       6     signature "GIF87a" or "GIF89a"
//   6       2     logical screen width
//   8       2     logical screen height
//   10      1     flags: bit 7 a global colour table, bits 0-2 its size N
//   11      1     background colour index
//   12      1     pixel aspect ratio
//   13      3*2^(N+1)  the global colour table, when there is one
//
// then blocks, each starting with one byte:
//   0x21  an extension: a label byte, then sub-blocks; the graphic control
//         extension (label 0xF9) before a frame holds one of 4 bytes: flags
//         (bit 0: a transparent colour), delay (2), the transparent index
//   0x2C  an image descriptor: left (2), top (2), width (2), height (2),
//         flags (1: bit 7 a local colour table, bits 0-2 its size), the
//         local table, the LZW minimum code size (1: 2 to 8, the bits of an
//         index, at least 2), then sub-blocks of
//         LZW codes; flags bit 6: the rows interlaced, in four passes
//   0x3B  the trailer, the end of the file
// A run of sub-blocks is a length byte (1 to 255) and that many bytes, again
// and again, ended by a length of 0.
#include "gif_decode.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t signature_size = 6;
constexpr std::size_t screen_descriptor_size = 7;
constexpr std::size_t descriptor_size = 9;  // after the 0x2C
constexpr unsigned char has_colour_table = 0x80;
constexpr unsigned char interlaced = 0x40;
constexpr unsigned char graphic_control_label = 0xF9;
constexpr unsigned char has_transparent_colour = 0x01;
constexpr std::size_t graphic_control_size = 4;
constexpr std::size_t rgba = 4;
constexpr unsigned char colour_table_size_bits = 0x07;
constexpr unsigned char extension_block = 0x21;
constexpr unsigned char image_block = 0x2C;
constexpr unsigned char trailer_block = 0x3B;
// LZW codes are at most 12 bits, so a table of 4096 entries.
constexpr unsigned max_code_bits = 12;
constexpr unsigned table_size = 1u << max_code_bits;
// The LZW minimum code size: the bits of an index, at least 2.
constexpr unsigned lowest_min_code_bits = 2;
constexpr unsigned highest_min_code_bits = 8;

// The file's bytes one at a time, through a buffer.
class byte_reader {
public:
    explicit byte_reader(const byte_source& read) : read_(read) {}

    bool get(unsigned char& byte)
    {
        if (next_ == end_) {
            end_ = read_(buffer_.data(), buffer_.size());
            next_ = 0;
            if (end_ == 0) {
                return false;
            }
        }
        byte = buffer_[next_++];
        return true;
    }
    bool skip(std::size_t count)
    {
        unsigned char byte = 0;
        for (std::size_t i = 0; i < count; ++i) {
            if (!get(byte)) {
                return false;
            }
        }
        return true;
    }
    bool get16(unsigned& value)
    {
        unsigned char low = 0, high = 0;
        if (!get(low) || !get(high)) {
            return false;
        }
        value = low | static_cast<unsigned>(high) << 8;
        return true;
    }

private:
    const byte_source& read_;
    std::array<unsigned char, 65536> buffer_{};
    std::size_t next_ = 0;
    std::size_t end_ = 0;
};

std::size_t colour_table_bytes(unsigned char flags)
{
    return (flags & has_colour_table) != 0 ? 3u << ((flags & colour_table_size_bits) + 1) : 0;
}

// The bytes of a run of sub-blocks, one at a time; false at its end.
class sub_blocks {
public:
    explicit sub_blocks(byte_reader& in) : in_(in) {}

    bool get(unsigned char& byte)
    {
        while (left_ == 0) {
            if (ended_) {
                return false;
            }
            unsigned char length = 0;
            if (!in_.get(length) || length == 0) {
                ended_ = true;
                return false;
            }
            left_ = length;
        }
        --left_;
        if (!in_.get(byte)) {
            ended_ = true;
            left_ = 0;
            return false;
        }
        return true;
    }

private:
    byte_reader& in_;
    unsigned left_ = 0;
    bool ended_ = false;
};

const std::string damaged = "it is damaged or cut short: ";
const std::string cut_short = damaged + "it ends before its first frame";

std::string frame_ends(std::uint64_t counted, unsigned width, unsigned height)
{
    return "its first frame ends after " + std::to_string(counted) + " of its " + std::to_string(width) + "x" +
           std::to_string(height) + " pixels";
}

struct frame_info {
    unsigned left = 0, top = 0, width = 0, height = 0;
    bool interlaced = false;
    std::vector<unsigned char> palette;  // R, G, B for each index
    int transparent = -1;
};

// The frame's row for each row in the order an interlaced frame stores them:
// every 8th from 0, every 8th from 4, every 4th from 2, every 2nd from 1.
std::vector<unsigned> interlaced_order(unsigned height)
{
    std::vector<unsigned> order;
    order.reserve(height);
    const unsigned starts[4] = {0, 4, 2, 1};
    const unsigned steps[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
        for (unsigned row = starts[pass]; row < height; row += steps[pass]) {
            order.push_back(row);
        }
    }
    return order;
}

// Gives the canvas's rows: transparent outside the frame, the frame's
// pixels through its palette inside.
class canvas_writer {
public:
    canvas_writer(const frame_info& frame, std::size_t width, std::size_t height, row_sink& rows)
        : frame_(frame), height_(height), rows_(rows), row_(width * rgba, 0)
    {
    }
    // The canvas rows above frame_row, and frame_row itself from its indices.
    void frame_row(unsigned frame_row, const unsigned char* indices)
    {
        blank_rows_to(frame_.top + frame_row);
        compose(indices);
        rows_.add_rows(row_.data(), 1, row_.size());
        ++given_;
    }
    // Frame row frame_row alone, for a sink that takes rows in any order.
    void frame_row_at(unsigned frame_row, const unsigned char* indices)
    {
        compose(indices);
        rows_.add_row_at(frame_.top + frame_row, row_.data());
    }
    // The canvas rows outside the frame, for that sink.
    void finish_any_order()
    {
        std::fill(row_.begin(), row_.end(), 0);
        for (std::size_t y = 0; y < height_; ++y) {
            if (y < frame_.top || y >= std::size_t{frame_.top} + frame_.height) {
                rows_.add_row_at(y, row_.data());
            }
        }
    }
    void finish() { blank_rows_to(height_); }

private:
    void compose(const unsigned char* indices)
    {
        std::fill(row_.begin(), row_.end(), 0);
        const std::size_t colours = frame_.palette.size() / 3;
        for (unsigned x = 0; x < frame_.width; ++x) {
            unsigned char* pixel = &row_[(frame_.left + x) * rgba];
            const unsigned index = indices[x];
            if (static_cast<int>(index) == frame_.transparent) {
                continue;
            }
            if (index < colours) {
                pixel[0] = frame_.palette[3 * index];
                pixel[1] = frame_.palette[3 * index + 1];
                pixel[2] = frame_.palette[3 * index + 2];
            }
            pixel[3] = 255;  // an index past the table is opaque black
        }
    }
    void blank_rows_to(std::size_t end)
    {
        if (given_ >= end) {
            return;
        }
        std::fill(row_.begin(), row_.end(), 0);
        for (; given_ < end; ++given_) {
            rows_.add_rows(row_.data(), 1, row_.size());
        }
    }
    const frame_info& frame_;
    std::size_t height_;
    row_sink& rows_;
    std::vector<unsigned char> row_;
    std::size_t given_ = 0;
};

// The LZW codes of a frame's data, each code_bits wide, packed from the
// lowest bit of each byte.
class code_reader {
public:
    explicit code_reader(byte_reader& in) : data_(in) {}

    // false when the data ends before the code does.
    bool next(unsigned code_bits, unsigned& code)
    {
        while (bit_count_ < code_bits) {
            unsigned char byte = 0;
            if (!data_.get(byte)) {
                return false;
            }
            bits_ |= static_cast<std::uint32_t>(byte) << bit_count_;
            bit_count_ += 8;
        }
        code = bits_ & ((1u << code_bits) - 1);
        bits_ >>= code_bits;
        bit_count_ -= code_bits;
        return true;
    }

private:
    sub_blocks data_;
    std::uint32_t bits_ = 0;
    unsigned bit_count_ = 0;
};

// The LZW string table: the one-index strings below the clear code, and the
// entries the codes make after it.
class lzw_table {
public:
    explicit lzw_table(unsigned min_code_bits) : min_code_bits_(min_code_bits), clear_(1u << min_code_bits)
    {
        for (unsigned code = 0; code < clear_; ++code) {
            suffix_[code] = first_[code] = static_cast<unsigned char>(code);
            length_[code] = 1;
        }
        reset();
    }
    unsigned clear_code() const { return clear_; }
    unsigned end_code() const { return clear_ + 1; }
    unsigned code_bits() const { return code_bits_; }
    // Back to the strings of one index, as the clear code asks.
    void reset()
    {
        next_ = clear_ + 2;
        code_bits_ = min_code_bits_ + 1;
        have_previous_ = false;
    }
    // Whether the code stands for a string now: after a clear, only one of a
    // single index; after that, an entry made, or the one about to be.
    bool knows(unsigned code) const
    {
        return !have_previous_ ? code < clear_ : !(code > next_ || (code == next_ && next_ >= table_size));
    }
    // Takes a code it knows: makes the entry it implies (the previous string
    // and the first index of this one, of the previous one when this is that
    // entry) and puts the code's string at out, giving its length.
    unsigned take(unsigned code, std::array<unsigned char, table_size>& out)
    {
        if (have_previous_ && next_ < table_size) {
            prefix_[next_] = static_cast<std::uint16_t>(previous_);
            suffix_[next_] = code < next_ ? first_[code] : first_[previous_];
            first_[next_] = first_[previous_];
            length_[next_] = static_cast<std::uint16_t>(length_[previous_] + 1);
            ++next_;
            if (next_ == (1u << code_bits_) && code_bits_ < max_code_bits) {
                ++code_bits_;
            }
        }
        // The code's string, from its last index back to its first.
        const unsigned count = length_[code];
        unsigned at = code;
        for (unsigned i = count; i-- > 0;) {
            out[i] = suffix_[at];
            at = prefix_[at];
        }
        previous_ = code;
        have_previous_ = true;
        return count;
    }

private:
    unsigned min_code_bits_, clear_;
    // Each entry: the entry it extends, its last index, its first index and
    // its length.
    std::array<std::uint16_t, table_size> prefix_{};
    std::array<unsigned char, table_size> suffix_{};
    std::array<unsigned char, table_size> first_{};
    std::array<std::uint16_t, table_size> length_{};
    unsigned next_ = 0, code_bits_ = 0;
    bool have_previous_ = false;
    unsigned previous_ = 0;
};

// The frame's indices as they are decoded, given to the canvas row by row.
// An interlaced frame's rows are given as they come when any_order, else
// held as indices and given in order at the end.
class frame_pixels {
public:
    frame_pixels(const frame_info& frame, canvas_writer& canvas, bool any_order)
        : frame_(frame), canvas_(canvas), held_whole_(frame.interlaced && !any_order), row_(frame.width)
    {
        if (frame.interlaced) {
            order_ = interlaced_order(frame.height);
        }
        if (held_whole_) {
            held_.resize(static_cast<std::size_t>(frame.width) * frame.height);
        }
    }
    void put(unsigned char index)
    {
        if (held_whole_) {
            held_[static_cast<std::size_t>(order_[stored_row_]) * frame_.width + column_] = index;
        } else {
            row_[column_] = index;
        }
        if (++column_ == frame_.width) {
            if (!frame_.interlaced) {
                canvas_.frame_row(stored_row_, row_.data());
            } else if (!held_whole_) {
                canvas_.frame_row_at(order_[stored_row_], row_.data());
            }
            column_ = 0;
            ++stored_row_;
        }
    }
    // After the last pixel.
    void finish()
    {
        if (held_whole_) {
            for (unsigned r = 0; r < frame_.height; ++r) {
                canvas_.frame_row(r, &held_[static_cast<std::size_t>(r) * frame_.width]);
            }
        }
        if (frame_.interlaced && !held_whole_) {
            canvas_.finish_any_order();
        } else {
            canvas_.finish();
        }
    }

private:
    const frame_info& frame_;
    canvas_writer& canvas_;
    bool held_whole_;
    std::vector<unsigned char> row_;
    std::vector<unsigned char> held_;  // an interlaced frame's indices, when held whole
    std::vector<unsigned> order_;
    unsigned column_ = 0, stored_row_ = 0;
};

// Decodes the frame's LZW codes, row by row; an interlaced frame's rows are
// given as they come when any_order.
std::string decode_frame(byte_reader& in, const frame_info& frame, canvas_writer& canvas, bool any_order)
{
    const std::uint64_t pixels = static_cast<std::uint64_t>(frame.width) * frame.height;
    unsigned char min_code_bits = 0;
    if (!in.get(min_code_bits)) {
        return frame_ends(0, frame.width, frame.height);
    }
    // Indices are of 8 bits at most, and a 1-bit picture's codes start at 2 bits.
    if (min_code_bits < lowest_min_code_bits || min_code_bits > highest_min_code_bits) {
        return "its first frame has an LZW code size of " + std::to_string(min_code_bits);
    }
    lzw_table table(min_code_bits);
    frame_pixels out(frame, canvas, any_order);
    code_reader codes(in);
    std::array<unsigned char, table_size> string{};
    std::uint64_t counted = 0;
    while (counted < pixels) {
        unsigned code = 0;
        if (!codes.next(table.code_bits(), code)) {
            return frame_ends(counted, frame.width, frame.height);
        }
        if (code == table.clear_code()) {
            table.reset();
            continue;
        }
        if (code == table.end_code()) {
            return frame_ends(counted, frame.width, frame.height);
        }
        if (!table.knows(code)) {
            return "its first frame's data is damaged (LZW code " + std::to_string(code) + " is not in its table)";
        }
        const unsigned count = table.take(code, string);
        for (unsigned i = 0; i < count && counted < pixels; ++i, ++counted) {
            out.put(string[i]);
        }
    }
    out.finish();
    return "";
}

// Reads the blocks up to the first frame's image descriptor and its colour
// table (the global one when it has none) into frame: the graphic control
// extension's transparent index on the way, other extensions skipped.
std::string read_to_frame(byte_reader& in, const std::vector<unsigned char>& global_palette, frame_info& frame)
{
    for (;;) {
        unsigned char block = 0;
        if (!in.get(block)) {
            return cut_short;
        }
        if (block == extension_block) {
            unsigned char label = 0;
            if (!in.get(label)) {
                return cut_short;
            }
            sub_blocks extension(in);
            std::vector<unsigned char> body;
            unsigned char byte = 0;
            while (extension.get(byte)) {
                if (body.size() < graphic_control_size) {
                    body.push_back(byte);
                }
            }
            if (label == graphic_control_label && body.size() == graphic_control_size) {
                frame.transparent = (body[0] & has_transparent_colour) != 0 ? body[3] : -1;
            }
            continue;
        }
        if (block == image_block) {
            unsigned char frame_flags = 0;
            if (!in.get16(frame.left) || !in.get16(frame.top) || !in.get16(frame.width) || !in.get16(frame.height) ||
                !in.get(frame_flags)) {
                return cut_short;
            }
            static_assert(descriptor_size == 2 + 2 + 2 + 2 + 1, "the image descriptor's fields");
            frame.interlaced = (frame_flags & interlaced) != 0;
            if ((frame_flags & has_colour_table) != 0) {
                frame.palette.resize(colour_table_bytes(frame_flags));
                for (unsigned char& byte : frame.palette) {
                    if (!in.get(byte)) {
                        return cut_short;
                    }
                }
            } else {
                frame.palette = global_palette;
            }
            return "";
        }
        if (block == trailer_block) {
            return damaged + "it has no frame";
        }
        return damaged + "a block of unknown kind, 0x" + std::string(1, "0123456789ABCDEF"[block >> 4]) +
               std::string(1, "0123456789ABCDEF"[block & 15]) + ", before its first frame";
    }
}

direct_result damage(std::string words)
{
    return {direct_status::damaged, std::move(words)};
}

}  // namespace

direct_result decode_gif(const byte_source& read, row_sink& rows)
{
    byte_reader in(read);
    unsigned screen_width = 0, screen_height = 0;
    unsigned char flags = 0;
    if (!in.skip(signature_size) || !in.get16(screen_width) || !in.get16(screen_height) || !in.get(flags) ||
        !in.skip(screen_descriptor_size - 5)) {
        return damage(cut_short);
    }
    std::vector<unsigned char> global_palette(colour_table_bytes(flags));
    for (unsigned char& byte : global_palette) {
        if (!in.get(byte)) {
            return damage(cut_short);
        }
    }
    frame_info frame;
    std::string reason = read_to_frame(in, global_palette, frame);
    if (!reason.empty()) {
        return damage(reason);
    }
    if (frame.width == 0 || frame.height == 0) {
        return damage(damaged + "its first frame is " + std::to_string(frame.width) + "x" +
                      std::to_string(frame.height) + " pixels");
    }
    // The picture is the logical screen, grown to hold the frame where the
    // screen is given smaller.
    const std::uint64_t width = std::max<std::uint64_t>(screen_width, std::uint64_t{frame.left} + frame.width);
    const std::uint64_t height = std::max<std::uint64_t>(screen_height, std::uint64_t{frame.top} + frame.height);
    if (rows.header({width, height}) != direct_status::ok) {
        return {direct_status::stopped, ""};
    }
    const bool any_order =
        frame.interlaced && rows.begin_any_order(static_cast<std::size_t>(width), static_cast<std::size_t>(height), rgba);
    if (!any_order && !rows.begin(static_cast<std::size_t>(width), static_cast<std::size_t>(height), rgba)) {
        return {direct_status::stopped, ""};
    }
    canvas_writer canvas(frame, static_cast<std::size_t>(width), static_cast<std::size_t>(height), rows);
    reason = decode_frame(in, frame, canvas, any_order);
    return reason.empty() ? direct_result{} : damage(damaged + reason);
}
