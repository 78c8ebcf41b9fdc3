// Numbers in bytes, with no alignment asked of the bytes: little-endian, as
// BMP, GIF, WebP and TI-85 files store them (the least significant byte
// first), read and written, in 16 and 32 bits; and big-endian, as PNG
// headers and ICC profiles store them, read, and in 32 bits written.
#ifndef TONEMILL_BYTE_ORDER_H
#define TONEMILL_BYTE_ORDER_H

#include <cstdint>

// Builds integers out of bytes, and bytes out of integers, with shifts alone, so the result does
// not depend on the host's own byte order. The functions keep no state and check no bounds: the
// caller must supply as many bytes as the width, 2 or 4. The static_asserts at the end run them at
// compile time on two sample arrays, the readers directly and the writers through small bool
// helpers, so a swapped byte stops the build.
constexpr std::uint16_t read_u16_le(const unsigned char* bytes)
{
    return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

constexpr std::uint32_t read_u32_le(const unsigned char* bytes)
{
    // Each byte is widened before its shift: a plain unsigned char promotes to int, and 0x80 or
    // more shifted by 24 would not fit a 32-bit int.
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

constexpr void put_u16_le(unsigned char* bytes, std::uint16_t value)
{
    bytes[0] = static_cast<unsigned char>(value & 0xFF);
    bytes[1] = static_cast<unsigned char>(value >> 8);
}

constexpr void put_u32_le(unsigned char* bytes, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        // The shift binds tighter than the mask. For 0x12345678, i = 1 shifts by 8 and keeps 0x56.
        bytes[i] = static_cast<unsigned char>(value >> (8 * i) & 0xFF);
    }
}

constexpr std::uint16_t read_u16_be(const unsigned char* bytes)
{
    return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
}

constexpr std::uint32_t read_u32_be(const unsigned char* bytes)
{
    return static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
           static_cast<std::uint32_t>(bytes[2]) << 8 | static_cast<std::uint32_t>(bytes[3]);
}

constexpr void put_u32_be(unsigned char* bytes, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        // The shift runs down from 24 to 0, so byte 0 gets the top eight bits.
        bytes[i] = static_cast<unsigned char>(value >> (8 * (3 - i)) & 0xFF);
    }
}

namespace byte_order_detail {

// 0x12345678 as the files hold it, and 0xABCD.
constexpr unsigned char u32_bytes[] = {0x78, 0x56, 0x34, 0x12};
constexpr unsigned char u16_bytes[] = {0xCD, 0xAB};

// A static_assert takes only a constant expression, so the writer fills a local array inside a
// constexpr function that returns the verdict.
constexpr bool puts_u32_in_file_order()
{
    unsigned char bytes[4] = {};
    put_u32_le(bytes, 0x12345678);
    return bytes[0] == u32_bytes[0] && bytes[1] == u32_bytes[1] && bytes[2] == u32_bytes[2] &&
           bytes[3] == u32_bytes[3];
}

constexpr bool puts_u32_be_in_file_order()
{
    unsigned char bytes[4] = {};
    // The value is u32_bytes read from the most significant end, which lets one array check both
    // byte orders.
    put_u32_be(bytes, 0x78563412);
    return bytes[0] == u32_bytes[0] && bytes[1] == u32_bytes[1] && bytes[2] == u32_bytes[2] &&
           bytes[3] == u32_bytes[3];
}

constexpr bool puts_u16_in_file_order()
{
    unsigned char bytes[2] = {};
    put_u16_le(bytes, 0xABCD);
    return bytes[0] == u16_bytes[0] && bytes[1] == u16_bytes[1];
}

}  // namespace byte_order_detail

static_assert(read_u32_le(byte_order_detail::u32_bytes) == 0x12345678, "least significant byte first");
static_assert(read_u16_le(byte_order_detail::u16_bytes) == 0xABCD, "least significant byte first");
static_assert(byte_order_detail::puts_u32_in_file_order(), "least significant byte first");
static_assert(byte_order_detail::puts_u16_in_file_order(), "least significant byte first");
static_assert(read_u32_be(byte_order_detail::u32_bytes) == 0x78563412, "most significant byte first");
static_assert(read_u16_be(byte_order_detail::u16_bytes) == 0xCDAB, "most significant byte first");
static_assert(byte_order_detail::puts_u32_be_in_file_order(), "most significant byte first");

#endif
