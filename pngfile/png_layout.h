// The PNG file as the sheet writer makes it: an 8-bit gray picture, not
// interlaced, its pixels in one IDAT chunk of zlib data made of stored
// (uncompressed) deflate blocks. Numbers are big-endian.
//
//   offset  size  field
//        0     8  signature 89 50 4E 47 0D 0A 1A 0A
//        8    25  IHDR chunk: length 13, "IHDR", width (4), height (4),
//                 bit depth 8, colour type 0 (gray), compression 0,
//                 filter method 0, interlace 0, CRC-32
//       33     *  IDAT chunk: length, "IDAT", the zlib stream, CRC-32
//  end-12    12  IEND chunk: length 0, "IEND", CRC-32
//
// A chunk is its data's length (4), its type (4), the data, then the CRC-32
// of type and data (4). The zlib stream is the 2-byte header 78 01 (deflate,
// 32 KB window, no dictionary), blocks of at most 65535 bytes, each a byte
// holding BFINAL in bit 0 and BTYPE 00 in bits 1-2, then LEN and its ones'
// complement NLEN (2 bytes each, least significant first, as deflate has
// them) and the LEN bytes; then the Adler-32 of the uncompressed data (4).
// The uncompressed data is each row from the top as its filter byte (0,
// none) and its width in grays.
#ifndef TONEMILL_PNG_LAYOUT_H
#define TONEMILL_PNG_LAYOUT_H

#include <cstddef>
#include <cstdint>

namespace png {

constexpr unsigned char signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::size_t signature_size = sizeof signature;

// A chunk's parts around its data.
constexpr std::size_t chunk_length_size = 4;
constexpr std::size_t chunk_type_size = 4;
constexpr std::size_t chunk_crc_size = 4;
constexpr std::size_t chunk_overhead = chunk_length_size + chunk_type_size + chunk_crc_size;

// IHDR's data, by offset within it.
constexpr std::size_t ihdr_width = 0;
constexpr std::size_t ihdr_height = 4;
constexpr std::size_t ihdr_bit_depth = 8;
constexpr std::size_t ihdr_colour_type = 9;
constexpr std::size_t ihdr_compression = 10;
constexpr std::size_t ihdr_filter = 11;
constexpr std::size_t ihdr_interlace = 12;
constexpr std::size_t ihdr_size = 13;

constexpr unsigned char gray_bit_depth = 8;
constexpr unsigned char colour_type_gray = 0;
constexpr unsigned char row_filter_none = 0;

constexpr std::size_t ihdr_chunk_offset = signature_size;
constexpr std::size_t idat_chunk_offset = ihdr_chunk_offset + chunk_overhead + ihdr_size;
static_assert(idat_chunk_offset == 33, "signature and IHDR");

// The zlib stream around the deflate blocks.
constexpr unsigned char zlib_method = 0x78;  // deflate, 32 KB window
constexpr unsigned char zlib_flags = 0x01;   // no dictionary; header a multiple of 31
static_assert((zlib_method * 256 + zlib_flags) % 31 == 0, "zlib's header check");
constexpr std::size_t zlib_header_size = 2;
constexpr std::size_t adler32_size = 4;

// A stored deflate block: its first byte, LEN, NLEN, then LEN bytes.
constexpr std::size_t stored_block_header_size = 5;
constexpr std::size_t stored_block_most = 65535;
constexpr unsigned char stored_block = 0x00;       // BTYPE 00, not the last
constexpr unsigned char stored_block_last = 0x01;  // BTYPE 00, BFINAL

}  // namespace png

#endif
