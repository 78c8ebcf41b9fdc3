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
//   0x21  an extension: a label byte, then sub-blocks
//   0x2C  an image descriptor: left (2), top (2), width (2), height (2),
//         flags (1: bit 7 a local colour table, bits 0-2 its size), the
//         local table, the LZW minimum code size (1), then sub-blocks of
//         LZW codes
//   0x3B  the trailer, the end of the file
// A run of sub-blocks is a length byte (1 to 255) and that many bytes, again
// and again, ended by a length of 0.
#include "gif_frame_check.h"

#include <array>
#include <cstdint>

namespace {

constexpr std::size_t signature_size = 6;
constexpr std::size_t screen_descriptor_size = 7;
constexpr std::size_t descriptor_size = 9;  // after the 0x2C
constexpr unsigned char has_colour_table = 0x80;
constexpr unsigned char colour_table_size_bits = 0x07;
constexpr unsigned char extension_block = 0x21;
constexpr unsigned char image_block = 0x2C;
constexpr unsigned char trailer_block = 0x3B;
// LZW codes are at most 12 bits, so a table of 4096 entries.
constexpr unsigned max_code_bits = 12;
constexpr unsigned table_size = 1u << max_code_bits;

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

std::string frame_ends(std::uint64_t counted, unsigned width, unsigned height)
{
    return "its first frame ends after " + std::to_string(counted) + " of its " + std::to_string(width) + "x" +
           std::to_string(height) + " pixels";
}

// Counts the pixels the frame's LZW codes stand for, as a decoder would
// make them, but keeping only each table entry's length.
std::string count_frame_pixels(byte_reader& in, unsigned width, unsigned height)
{
    const std::uint64_t pixels = static_cast<std::uint64_t>(width) * height;
    unsigned char min_code_bits = 0;
    if (!in.get(min_code_bits)) {
        return frame_ends(0, width, height);
    }
    if (min_code_bits < 1 || min_code_bits >= max_code_bits) {
        return "its first frame has an LZW code size of " + std::to_string(min_code_bits);
    }
    const unsigned clear = 1u << min_code_bits;
    const unsigned end = clear + 1;
    std::array<std::uint32_t, table_size> length{};
    unsigned next = clear + 2;
    unsigned code_bits = min_code_bits + 1u;
    bool have_previous = false;
    std::uint32_t previous_length = 0;

    sub_blocks data(in);
    std::uint32_t bits = 0;
    unsigned bit_count = 0;
    std::uint64_t counted = 0;
    while (counted < pixels) {
        while (bit_count < code_bits) {
            unsigned char byte = 0;
            if (!data.get(byte)) {
                return frame_ends(counted, width, height);
            }
            bits |= static_cast<std::uint32_t>(byte) << bit_count;
            bit_count += 8;
        }
        const unsigned code = bits & ((1u << code_bits) - 1);
        bits >>= code_bits;
        bit_count -= code_bits;

        if (code == clear) {
            next = clear + 2;
            code_bits = min_code_bits + 1u;
            have_previous = false;
            continue;
        }
        if (code == end) {
            return frame_ends(counted, width, height);
        }
        std::uint32_t code_length = 0;
        if (code < clear) {
            code_length = 1;
        } else if (code < next && have_previous) {
            code_length = length[code];
        } else if (code == next && have_previous) {
            code_length = previous_length + 1;  // the entry being made, used at once
        } else {
            return "its first frame's data is damaged (LZW code " + std::to_string(code) + " is not in its table)";
        }
        if (have_previous && next < table_size) {
            length[next] = previous_length + 1;
            ++next;
            if (next == (1u << code_bits) && code_bits < max_code_bits) {
                ++code_bits;
            }
        }
        counted += code_length;
        previous_length = code_length;
        have_previous = true;
    }
    return "";
}

}  // namespace

std::string check_gif_first_frame(const byte_source& read)
{
    byte_reader in(read);
    const std::string cut_short = "it ends before its first frame";
    if (!in.skip(signature_size + 4)) {
        return cut_short;
    }
    unsigned char flags = 0;
    if (!in.get(flags) || !in.skip(screen_descriptor_size - 5 + colour_table_bytes(flags))) {
        return cut_short;
    }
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
            unsigned char byte = 0;
            while (extension.get(byte)) {
            }
            continue;
        }
        if (block == image_block) {
            unsigned left = 0, top = 0, width = 0, height = 0;
            unsigned char frame_flags = 0;
            if (!in.get16(left) || !in.get16(top) || !in.get16(width) || !in.get16(height) ||
                !in.get(frame_flags) || !in.skip(colour_table_bytes(frame_flags))) {
                return cut_short;
            }
            static_assert(descriptor_size == 2 + 2 + 2 + 2 + 1, "the image descriptor's fields");
            if (width == 0 || height == 0) {
                return "its first frame is " + std::to_string(width) + "x" + std::to_string(height) + " pixels";
            }
            return count_frame_pixels(in, width, height);
        }
        if (block == trailer_block) {
            return "it has no frame";
        }
        return "it is damaged (a block of unknown kind, 0x" + std::string(1, "0123456789ABCDEF"[block >> 4]) +
               std::string(1, "0123456789ABCDEF"[block & 15]) + ", before its first frame)";
    }
}
