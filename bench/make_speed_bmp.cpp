// Writes one of the speed benchmark's big BMPs (speed_pictures.h), on the BMP
// layout of base/bmp_layout.h with the 40-byte information header:
//
//   make_speed_bmp squares32 WIDTH HEIGHT OUT    32 bits a pixel (blue, green,
//                                                red, unused), uncompressed
//   make_speed_bmp squares-rle8 WIDTH HEIGHT OUT RLE8 over the 8 grays, in
//                                                runs of at most 255 pixels
//   make_speed_bmp dot WIDTH HEIGHT OUT          RLE8, one gray pixel
//   make_speed_bmp white-png WIDTH HEIGHT OUT    an 8-bit gray PNG, all white
//                                                (stored deflate blocks)
//   make_speed_bmp orientation N JPEG            puts an EXIF block saying
//                                                orientation N (1 to 8) at
//                                                the start of the JPEG
//   make_speed_bmp orientation N PNG             the same block in an eXIf
//                                                chunk after the PNG's IHDR
//
// The squares' grays are the even display model's.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "bmp_layout.h"
#include "byte_order.h"
#include "display_model.h"
#include "png_file.h"
#include "png_layout.h"
#include "speed_pictures.h"

namespace {

constexpr std::uint16_t rgb32_bits = 32;
constexpr std::uint16_t rle8_bits = 8;
constexpr std::size_t rgb32_bytes = 4;
// An RLE8 run keeps its pixel count in one byte, so a longer stretch has to be split.
constexpr unsigned max_run = 255;

// Holds the open output and the name used in its error messages. It doesn't close the stream: main
// opens it and closes it after the last write.
struct bmp_file {
    std::FILE* out;
    const char* name;

    void write(const void* bytes, std::size_t size)
    {
        // With an item size of 1, fwrite returns a count of bytes, so a short write shows as a
        // mismatch. Exiting here lets the picture functions write without checking results.
        if (std::fwrite(bytes, 1, size, out) != size) {
            std::perror(name);
            std::exit(1);
        }
    }
};

// The two headers and a colour table of grays (blue, green, red, 0).
std::vector<unsigned char> headers(const bmp_layout::picture_header& h, std::uint32_t compression,
                                   const std::vector<unsigned char>& grays)
{
    // The vector starts zeroed and ends where the pixel data begins, so callers can write their
    // pixels straight after it.
    std::vector<unsigned char> bytes(bmp_layout::pixel_array_start(grays.size()));
    bmp_layout::put_headers(bytes.data(), h);
    // Set after put_headers, so this value stands whatever that call left in the field.
    bmp_layout::put_field(bytes.data(), bmp_layout::compression, compression);
    for (std::size_t k = 0; k < grays.size(); ++k) {
        unsigned char* entry = bytes.data() + bmp_layout::colour_table_offset + k * bmp_layout::colour_entry_size;
        entry[0] = entry[1] = entry[2] = grays[k];
        entry[3] = 0;
    }
    return bytes;
}

void squares32(bmp_file& file, std::uint32_t width, std::uint32_t height)
{
    const std::size_t row_size = std::size_t{width} * rgb32_bytes;  // a multiple of 4: no padding
    // Uncompressed data has a size known in advance, so the headers go out first and one row
    // buffer serves the whole picture. The cast loses nothing, because main limits width * height
    // to 1073741823, which makes at most 4294967292 bytes.
    const auto top = headers({width, height, rgb32_bits, 0, static_cast<std::uint32_t>(row_size * height)},
                             bmp_layout::no_compression, {});
    file.write(top.data(), top.size());
    std::vector<unsigned char> row(row_size);
    for (std::uint32_t r = 0; r < height; ++r) {
        const std::uint32_t y = height - 1 - r;  // the bottom row first
        for (std::uint32_t x = 0; x < width; ++x) {
            const unsigned char gray = even_display.grays[squares_level(x, y, width, height)];
            unsigned char* p = &row[std::size_t{x} * rgb32_bytes];
            p[0] = p[1] = p[2] = gray;
            p[3] = 0;
        }
        file.write(row.data(), row.size());
    }
}

void squares_rle8(bmp_file& file, std::uint32_t width, std::uint32_t height)
{
    // The headers carry the compressed size, known only after encoding, so all the runs are
    // gathered here before anything is written.
    std::vector<unsigned char> data;
    for (std::uint32_t r = 0; r < height; ++r) {
        const std::uint32_t y = height - 1 - r;
        for (std::uint32_t x = 0; x < width;) {
            const unsigned char level = squares_level(x, y, width, height);
            unsigned run = 1;
            // The width test comes before squares_level, so no pixel past the row's end is asked
            // for and no run crosses into the next row. A stretch of 600 equal pixels becomes runs
            // of 255, 255 and 90.
            while (run < max_run && x + run < width && squares_level(x + run, y, width, height) == level) {
                ++run;
            }
            data.push_back(static_cast<unsigned char>(run));
            // The byte is a level, an index into the colour table built from even_display.grays
            // below, not a gray itself.
            data.push_back(level);
            x += run;
        }
        // A count of 0 marks an escape code. Runs start at 1, so a run can't be mistaken for one.
        data.push_back(0);
        data.push_back(bmp_layout::rle_end_of_row);
    }
    data.push_back(0);
    data.push_back(bmp_layout::rle_end_of_picture);
    const std::vector<unsigned char> grays(even_display.grays.begin(), even_display.grays.end());
    const auto top = headers({width, height, rle8_bits, static_cast<std::uint32_t>(grays.size()),
                              static_cast<std::uint32_t>(data.size())},
                             bmp_layout::rle8_compression, grays);
    file.write(top.data(), top.size());
    file.write(data.data(), data.size());
}

// The file has four bytes of pixel data whatever the width and height: a run of one pixel of
// colour 1, then the end of the picture. The other pixels get no data.
void dot(bmp_file& file, std::uint32_t width, std::uint32_t height)
{
    // Colour 0 black, colour 1 the dot's gray; one pixel of colour 1.
    const unsigned char data[] = {1, 1, 0, bmp_layout::rle_end_of_picture};
    const auto top = headers({width, height, rle8_bits, 2, sizeof data}, bmp_layout::rle8_compression, {0, dot_gray});
    file.write(top.data(), top.size());
    file.write(data, sizeof data);
}

// A JPEG's APP1 marker, and an EXIF block of one IFD entry (tag 0x0112,
// orientation, a SHORT), little-endian, the value at its byte 24.
constexpr unsigned char exif_orientation_block[] = {
    0xFF, 0xE1, 0x00, 0x22, 'E', 'x', 'i', 'f', 0, 0,              // APP1, 34 bytes, "Exif\0\0"
    'I', 'I', 0x2A, 0x00, 0x08, 0x00, 0x00, 0x00,                   // TIFF header, IFD at 8
    0x01, 0x00,                                                     // one entry
    0x12, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0, 0, 0, 0,     // orientation, SHORT, 1 value
    0x00, 0x00, 0x00, 0x00};                                        // no next IFD
constexpr std::size_t exif_orientation_at = 2 + 2 + 6 + 8 + 2 + 8;

// The EXIF block in an eXIf chunk (no "Exif\0\0", no APP1 marker) after
// the PNG's IHDR chunk.
bool put_exif_chunk(std::vector<unsigned char>& file, const std::vector<unsigned char>& block)
{
    constexpr std::size_t app1_head = 2 + 2 + 6;  // marker, length, "Exif\0\0"
    const std::size_t ihdr_end = png::signature_size + png::chunk_overhead + png::ihdr_size;
    if (file.size() < ihdr_end || std::memcmp(file.data(), png::signature, png::signature_size) != 0) {
        return false;
    }
    const std::vector<unsigned char> tiff(block.begin() + app1_head, block.end());
    std::vector<unsigned char> chunk(png::chunk_length_size);
    put_u32_be(chunk.data(), static_cast<std::uint32_t>(tiff.size()));
    chunk.insert(chunk.end(), {'e', 'X', 'I', 'f'});
    chunk.insert(chunk.end(), tiff.begin(), tiff.end());
    unsigned char crc[png::chunk_crc_size];
    put_u32_be(crc, png_crc32(chunk.data() + png::chunk_length_size, chunk.size() - png::chunk_length_size));
    chunk.insert(chunk.end(), crc, crc + sizeof crc);
    file.insert(file.begin() + static_cast<std::ptrdiff_t>(ihdr_end), chunk.begin(), chunk.end());
    return true;
}

int set_orientation(const char* name, long orientation)
{
    std::FILE* in = std::fopen(name, "rb");
    if (in == nullptr) {
        std::perror(name);
        return 1;
    }
    std::vector<unsigned char> picture;
    unsigned char buffer[1 << 16];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, in)) > 0;) {
        picture.insert(picture.end(), buffer, buffer + got);
    }
    std::fclose(in);
    std::vector<unsigned char> block(std::begin(exif_orientation_block), std::end(exif_orientation_block));
    block[exif_orientation_at] = static_cast<unsigned char>(orientation);
    if (picture.size() >= 2 && picture[0] == 0xFF && picture[1] == 0xD8) {
        picture.insert(picture.begin() + 2, block.begin(), block.end());
    } else if (!put_exif_chunk(picture, block)) {
        std::fprintf(stderr, "make_speed_bmp: %s is no JPEG or PNG\n", name);
        return 1;
    }
    bmp_file file{std::fopen(name, "wb"), name};
    if (file.out == nullptr) {
        std::perror(name);
        return 1;
    }
    file.write(picture.data(), picture.size());
    if (std::fclose(file.out) != 0) {
        std::perror(name);
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc == 4 && std::strcmp(argv[1], "orientation") == 0) {
        const long orientation = std::atol(argv[2]);
        if (orientation < 1 || orientation > 8) {
            std::fprintf(stderr, "make_speed_bmp: no orientation %s\n", argv[2]);
            return 2;
        }
        return set_orientation(argv[3], orientation);
    }
    if (argc != 5) {
        std::fprintf(stderr, "usage: make_speed_bmp squares32|squares-rle8|dot|white-png WIDTH HEIGHT OUT\n"
                             "       make_speed_bmp orientation N JPEG|PNG\n");
        return 2;
    }
    const std::string kind = argv[1];
    const long width = std::atol(argv[2]);
    const long height = std::atol(argv[3]);
    if (width < 1 || height < 1 || width > 0x7FFFFFFF || height > 0x7FFFFFFF ||
        (kind == "squares32" && width * height > 0xFFFFFFFF / static_cast<long>(rgb32_bytes))) {
        std::fprintf(stderr, "make_speed_bmp: no such size %s x %s\n", argv[2], argv[3]);
        return 2;
    }
    bmp_file file{std::fopen(argv[4], "wb"), argv[4]};
    if (file.out == nullptr) {
        std::perror(argv[4]);
        return 1;
    }
    const auto w = static_cast<std::uint32_t>(width);
    const auto h = static_cast<std::uint32_t>(height);
    if (kind == "squares32") {
        squares32(file, w, h);
    } else if (kind == "squares-rle8") {
        squares_rle8(file, w, h);
    } else if (kind == "dot") {
        dot(file, w, h);
    } else if (kind == "white-png") {
        constexpr unsigned char white = 255;
        const std::vector<unsigned char> grays(std::size_t{w} * h, white);
        const std::vector<unsigned char> png = make_gray_png(grays.data(), w, h);
        file.write(png.data(), png.size());
    } else {
        std::fprintf(stderr, "make_speed_bmp: no kind %s\n", argv[1]);
        return 2;
    }
    if (std::fclose(file.out) != 0) {
        std::perror(argv[4]);
        return 1;
    }
    return 0;
}
