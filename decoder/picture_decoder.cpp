// The decoder edge: the file opened once, its format told from its first
// bytes by the table of formats (at the end of the helpers it names), then
// that format's decoder: libvips' loader for it, or the GIF or BMP decoder;
// the picture turned upright, brought to 8-bit sRGB and given on row by row.
#include "picture_decoder.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <memory>
#include <new>
#include <optional>
#include <sys/stat.h>
#include <utility>
#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <io.h>
#else
#include <unistd.h>
#endif
#ifdef TONEMILL_VIPS_MODULE
#include <dlfcn.h>
#endif

#include "bmp_decode.h"
#include "byte_order.h"
#include "gif_decode.h"
#include "held_memory.h"
#include "icc_srgb.h"
#include "vips_decode.h"
#ifdef TONEMILL_DIRECT_WEBP
#include "webp_decode.h"
#endif
#ifdef TONEMILL_DIRECT_JPEG
#include "jpeg_decode.h"
#endif
#ifdef TONEMILL_DIRECT_PNG
#include "png_decode.h"
#endif

namespace {

#ifdef _WIN32
// Windows' C runtime: files opened in binary, no O_CLOEXEC or O_NOCTTY, and
// no pread. A positional read there moves the shared offset and puts it
// back; libvips reads the same file only on this thread, and not while one
// of these runs.
constexpr int open_flags = O_RDONLY | O_BINARY;
using ssize_t = long long;

ssize_t pread(int descriptor, void* buffer, std::size_t count, std::uint64_t offset)
{
    const long long was = _lseeki64(descriptor, 0, SEEK_CUR);
    if (was < 0 || _lseeki64(descriptor, static_cast<long long>(offset), SEEK_SET) < 0) {
        return -1;
    }
    const int got = _read(descriptor, buffer, static_cast<unsigned>(std::min<std::size_t>(count, 1u << 30)));
    const int saved = errno;
    _lseeki64(descriptor, was, SEEK_SET);
    errno = saved;
    return got;
}
#else
constexpr int open_flags = O_RDONLY | O_CLOEXEC | O_NOCTTY;
#endif

// How much is read at a time from a pipe, a FIFO or a device.
constexpr std::size_t read_block = 1 << 16;

// The file's first bytes, enough for every signature and header read here.
constexpr std::size_t start_size = 64;

// A BMP within the pixel limit needs at most 4 bytes a pixel (RLE at most 2,
// as runs of one), besides headers, colour table and row padding.
constexpr std::uint64_t bmp_bytes_per_pixel_bound = 4;
constexpr std::uint64_t bmp_overhead_bound = 1 << 20;

// No side longer than this is read here: libvips 8.14's VIPS_MAX_COORD, which
// 8.18 raised tenfold (and made a setting); the same limit with either.
constexpr std::uint64_t longest_side = 10000000;

constexpr char damaged[] = "it is damaged or cut short: ";

decode_result failure(decode_status status, std::string message)
{
    return {status, std::move(message)};
}

decode_result declined()
{
    return failure(decode_status::declined, "the picture was declined once its size was known");
}

bool starts_with(const unsigned char* data, std::size_t size, std::size_t offset, const char* text, std::size_t length)
{
    return size >= offset + length && std::memcmp(data + offset, text, length) == 0;
}

// ---- signatures ----

bool is_png(const unsigned char* start, std::size_t size)
{
    return starts_with(start, size, 0, "\x89PNG\r\n\x1a\n", 8);
}

bool is_jpeg(const unsigned char* start, std::size_t size)
{
    return starts_with(start, size, 0, "\xff\xd8\xff", 3);
}

bool is_webp(const unsigned char* start, std::size_t size)
{
    return starts_with(start, size, 0, "RIFF", 4) && starts_with(start, size, 8, "WEBP", 4);
}

bool is_gif(const unsigned char* start, std::size_t size)
{
    return starts_with(start, size, 0, "GIF87a", 6) || starts_with(start, size, 0, "GIF89a", 6);
}

// Classic TIFF (42) and BigTIFF (43), little- or big-endian.
bool is_tiff(const unsigned char* start, std::size_t size)
{
    return starts_with(start, size, 0, "II*\0", 4) || starts_with(start, size, 0, "MM\0*", 4) ||
           starts_with(start, size, 0, "II+\0", 4) || starts_with(start, size, 0, "MM\0+", 4);
}

// An ISO base media file (HEIF, AVIF) starts with its file-type box: its
// size (4 bytes, big-endian), "ftyp", the major brand, a minor version (4),
// then compatible brands of 4 letters to the box's end. True when one of the
// brands (the major one among them) is one of those given.
bool has_brand(const unsigned char* start, std::size_t size, std::initializer_list<const char*> brands)
{
    constexpr std::size_t type_at = 4, major_brand_at = 8, compatible_brands_at = 16, brand_size = 4;
    if (!starts_with(start, size, type_at, "ftyp", 4)) {
        return false;
    }
    auto listed = [&](std::size_t at) {
        for (const char* brand : brands) {
            if (starts_with(start, size, at, brand, brand_size)) {
                return true;
            }
        }
        return false;
    };
    const std::size_t box_end = std::min<std::size_t>(size, read_u32_be(start));
    bool found = listed(major_brand_at);
    for (std::size_t at = compatible_brands_at; !found && at + brand_size <= box_end; at += brand_size) {
        found = listed(at);
    }
    return found;
}

bool is_avif(const unsigned char* start, std::size_t size)
{
    return has_brand(start, size, {"avif", "avis"});
}

// HEIF of any codec (HEIC is HEIF with HEVC pictures); an AVIF carries the
// generic brands too, and is told first.
bool is_heif(const unsigned char* start, std::size_t size)
{
    return has_brand(start, size, {"heic", "heix", "hevc", "hevx", "heim", "heis", "mif1", "msf1"});
}

std::uint32_t little_endian(const unsigned char* p, int bytes)
{
    std::uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        value = value << 8 | p[i];
    }
    return value;
}

// What a header says before libvips' loader reads it, so that a size libvips
// refuses without a word, or a header it refuses without a reason, is
// reported as what it is: the size it claims (known false when it says
// none), or why it is damaged.
struct claimed_header {
    bool known = false;
    std::uint64_t width = 0, height = 0;
    std::string damage;
};

claimed_header no_claim(const unsigned char*, std::size_t)
{
    return {};
}

// PNG: the signature (8), then the IHDR chunk: its length (4, big-endian,
// 13) and type (4), width and height (4 bytes each, big-endian), 5 bytes
// more and its CRC (4). libvips refuses a file without it with no reason.
claimed_header png_header(const unsigned char* start, std::size_t size)
{
    constexpr std::size_t length_at = 8, type_at = 12, width_at = 16, height_at = 20;
    constexpr std::uint32_t ihdr_length = 13;
    constexpr std::size_t ihdr_end = type_at + 4 + ihdr_length + 4;
    claimed_header header;
    if (size < ihdr_end) {
        header.damage = "it ends inside its header (IHDR)";
    } else if (!starts_with(start, size, type_at, "IHDR", 4)) {
        header.damage = "its first chunk is not the PNG header (IHDR)";
    } else if (read_u32_be(start + length_at) != ihdr_length) {
        header.damage = "its header (IHDR) is " + std::to_string(read_u32_be(start + length_at)) + " bytes, not " + std::to_string(ihdr_length);
    } else {
        header = {true, read_u32_be(start + width_at), read_u32_be(start + height_at), ""};
    }
    return header;
}

// WebP: "RIFF", size, "WEBP", then the first chunk's type at 12 and its data
// at 20. VP8X: canvas width - 1 and height - 1 in 3 bytes each at 24. VP8L:
// a signature byte 0x2F, then 14 bits each of width - 1, height - 1.
claimed_header webp_header(const unsigned char* start, std::size_t size)
{
    if (starts_with(start, size, 12, "VP8X", 4) && size >= 30) {
        return {true, little_endian(start + 24, 3) + 1u, little_endian(start + 27, 3) + 1u, ""};
    }
    if (starts_with(start, size, 12, "VP8L", 4) && size >= 25 && start[20] == 0x2F) {
        const std::uint32_t bits = little_endian(start + 21, 4);
        return {true, (bits & 0x3FFF) + 1u, (bits >> 14 & 0x3FFF) + 1u, ""};
    }
    return {};
}

std::string too_many_pixels(std::uint64_t width, std::uint64_t height, std::uint64_t max_pixels)
{
    return "the picture is " + std::to_string(width) + "x" + std::to_string(height) + " pixels, more than the limit of " +
           std::to_string(max_pixels);
}

// ok when a picture of this size may be decoded.
decode_result check_size(std::uint64_t width, std::uint64_t height, std::uint64_t max_pixels)
{
    if (width == 0 || height == 0) {
        return failure(decode_status::damaged, std::string(damaged) + "its header gives it " + std::to_string(width) +
                                                   "x" + std::to_string(height) + " pixels");
    }
    if (width > max_pixels / height) {
        return failure(decode_status::too_large, too_many_pixels(width, height, max_pixels));
    }
    if (width > longest_side || height > longest_side) {
        return failure(decode_status::too_large, "the picture is " + std::to_string(width) + "x" +
                                                     std::to_string(height) + " pixels, and a side of more than " +
                                                     std::to_string(longest_side) + " pixels is not read here");
    }
    return {};
}

}  // namespace

// Where the picture's bytes are: a regular file, open and read through its
// descriptor (never by its name again), or memory.
struct picture_input {
    int descriptor = -1;
    std::uint64_t file_size = 0;
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    unsigned char start[start_size] = {};
    std::size_t start_bytes = 0;

    // Reads count bytes at offset (fewer at the end), through the descriptor
    // or from memory.
    std::size_t read_at(std::uint64_t offset, unsigned char* buffer, std::size_t count) const
    {
        if (descriptor < 0) {
            if (offset >= size) {
                return 0;
            }
            const std::size_t got = std::min<std::size_t>(count, size - static_cast<std::size_t>(offset));
            std::memcpy(buffer, data + offset, got);
            return got;
        }
        ssize_t got;
        do {
            got = pread(descriptor, buffer, count, offset);
        } while (got < 0 && errno == EINTR);
        return got > 0 ? static_cast<std::size_t>(got) : 0;
    }

    // Reads from the start, whatever libvips has read through its own copy
    // of the descriptor (pread leaves the shared offset alone).
    byte_source reader() const
    {
        return [this, offset = std::uint64_t{0}](unsigned char* buffer, std::size_t capacity) mutable -> std::size_t {
            std::size_t got = 0;
            if (descriptor >= 0) {
                ssize_t count;
                do {
                    count = pread(descriptor, buffer, capacity, offset);
                } while (count < 0 && errno == EINTR);
                got = count > 0 ? static_cast<std::size_t>(count) : 0;
            } else if (offset < size) {
                got = std::min<std::size_t>(capacity, size - static_cast<std::size_t>(offset));
                std::memcpy(buffer, data + offset, got);
            }
            offset += got;
            return got;
        };
    }
};

namespace {

// The input as the decoders read it: count bytes at an offset, and its size.
read_at_function input_read_at(const picture_input& input)
{
    return [&input](std::uint64_t offset, unsigned char* buffer, std::size_t count) {
        return input.read_at(offset, buffer, count);
    };
}

std::uint64_t input_size(const picture_input& input)
{
    return input.descriptor >= 0 ? input.file_size : input.size;
}

// Gives rows on to the caller as they are; mirrored rows reversed one at a
// time; a picture stored turned, as its stored rows come, when the caller
// takes them so; else holds them and gives the turned picture's rows at the
// end.
class row_turner {
public:
    row_turner(picture_rows& rows, int orientation) : rows_(rows), orientation_(orientation) {}

    // How the stored rows of a picture turned this way come, upright: 3 and
    // 4 from the bottom row up (3 mirrored); 5 and 8 from the left column, 6
    // and 7 from the right, 7 and 8 each from the bottom.
    static stored_order order_of(int orientation)
    {
        return orientation <= 4   ? stored_order::rows_from_bottom
               : orientation == 5 || orientation == 8 ? stored_order::columns_from_left
                                                      : stored_order::columns_from_right;
    }

    // The grid of a picture decoded reduced, once turned upright: it starts
    // at the right edge where the turn reverses the columns (2, 3, 6, 7), at
    // the bottom where it reverses the rows (3, 4, 7, 8).
    static reduced_rows upright_grid(int orientation, std::size_t factor)
    {
        const bool from_right = orientation == 2 || orientation == 3 || orientation == 6 || orientation == 7;
        const bool from_bottom = orientation == 3 || orientation == 4 || orientation == 7 || orientation == 8;
        return {factor, from_right, from_bottom};
    }

    // What is held at once to turn a stored picture of this size, in bytes.
    static std::uint64_t held_bytes(const picture_rows& rows, int orientation, std::size_t width, std::size_t height,
                                    std::size_t channels)
    {
        if (orientation <= 2) {
            return 0;
        }
        const bool sideways = orientation >= 5;
        if (rows.takes_turned()) {
            return rows.turned_held(sideways ? height : width, sideways ? width : height, channels,
                                    order_of(orientation));
        }
        return std::uint64_t{width} * height * channels;
    }

    // The stored (not yet turned) picture's size.
    void begin(std::size_t width, std::size_t height, std::size_t channels)
    {
        width_ = width;
        height_ = height;
        channels_ = channels;
        as_they_come_ = orientation_ >= 3 && rows_.takes_turned();
        mirrored_.resize(orientation_ == 2 || orientation_ == 3 ? width * channels : 0);
        if (orientation_ <= 2) {
            rows_.begin(width, height, channels);
        } else if (as_they_come_) {
            const bool sideways = orientation_ >= 5;
            rows_.begin_turned(sideways ? height : width, sideways ? width : height, channels, order_of(orientation_));
        } else {
            held_.reserve(width * height * channels);
        }
    }
    void add_row(const unsigned char* row) { add_rows(row, 1); }
    void add_rows(const unsigned char* rows, std::size_t count)
    {
        const std::size_t row_size = width_ * channels_;
        if (orientation_ <= 1) {
            rows_.add_rows(rows, count, row_size);
        } else if (orientation_ == 2 || (orientation_ == 3 && as_they_come_)) {
            for (std::size_t i = 0; i < count; ++i) {
                const unsigned char* row = rows + i * row_size;
                for (std::size_t x = 0; x < width_; ++x) {
                    std::memcpy(&mirrored_[(width_ - 1 - x) * channels_], row + x * channels_, channels_);
                }
                if (orientation_ == 2) {
                    rows_.add_row(mirrored_.data());
                } else {
                    rows_.add_turned(mirrored_.data(), false);
                }
            }
        } else if (as_they_come_) {
            for (std::size_t i = 0; i < count; ++i) {
                rows_.add_turned(rows + i * row_size, orientation_ == 7 || orientation_ == 8);
            }
        } else {
            held_.insert(held_.end(), rows, rows + count * row_size);
        }
    }
    void end();

private:
    picture_rows& rows_;
    int orientation_;
    bool as_they_come_ = false;
    std::size_t width_ = 0, height_ = 0, channels_ = 0;
    std::vector<unsigned char> mirrored_;
    std::vector<unsigned char> held_;
};

// The EXIF orientations 3 to 8, when held: for each pixel (x, y) of the
// upright picture, the stored pixel it shows. 5 to 8 swap width and height.
void row_turner::end()
{
    if (orientation_ <= 2 || as_they_come_) {
        return;
    }
    const bool swap = orientation_ >= 5;
    const std::size_t upright_width = swap ? height_ : width_;
    const std::size_t upright_height = swap ? width_ : height_;
    rows_.begin(upright_width, upright_height, channels_);
    std::vector<unsigned char> row(upright_width * channels_);
    for (std::size_t y = 0; y < upright_height; ++y) {
        for (std::size_t x = 0; x < upright_width; ++x) {
            std::size_t sx = x, sy = y;
            switch (orientation_) {
            case 3: sx = width_ - 1 - x; sy = height_ - 1 - y; break;         // half a turn
            case 4: sy = height_ - 1 - y; break;                              // mirrored top to bottom
            case 5: sx = y; sy = x; break;                                    // transposed
            case 6: sx = y; sy = height_ - 1 - x; break;                      // a quarter turn clockwise
            case 7: sx = width_ - 1 - y; sy = height_ - 1 - x; break;         // transversed
            default: sx = width_ - 1 - y; sy = x; break;                      // 8: a quarter turn anticlockwise
            }
            std::memcpy(&row[x * channels_], &held_[(sy * width_ + sx) * channels_], channels_);
        }
        rows_.add_row(row.data());
    }
    held_ = {};
}

// ---- libvips ----

#if defined(TONEMILL_VIPS_MODULE)
// libvips' part of the decoder is the module TONEMILL_VIPS_MODULE, opened
// here the first time a picture needs it, from fixed places found from the
// running program (never the current folder or the environment): beside the
// program, as in the build folder, then TONEMILL_VIPS_MODULE_DIR from the
// program's folder (../lib/tonemill), as installed. Its entry point is
// looked up once; "" once found.
std::string reach_vips(vips_part::decode_function& entry)
{
    static vips_part::decode_function found = nullptr;
    static const std::string reason = []() -> std::string {
        const std::string module = TONEMILL_VIPS_MODULE;
        std::string program(256, '\0');
        ssize_t length;
        while ((length = readlink("/proc/self/exe", &program[0], program.size())) >= 0 &&
               static_cast<std::size_t>(length) == program.size()) {
            program.resize(program.size() * 2);
        }
        if (length <= 0) {
            return module + " could not be found: the program's own path is unknown (" + std::strerror(errno) + ")";
        }
        program.resize(static_cast<std::size_t>(length));
        const std::string folder = program.substr(0, program.find_last_of('/'));
        const std::string places[] = {folder, folder + "/" TONEMILL_VIPS_MODULE_DIR};
        for (const std::string& place : places) {
            const std::string path = place + "/" + module;
            if (access(path.c_str(), F_OK) != 0) {
                continue;
            }
            void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (handle == nullptr) {
                std::string why = dlerror();
                why.erase(std::min(why.find('\n'), why.size()));
                return "libvips, which reads this picture, could not be loaded: " + why;
            }
            found = reinterpret_cast<vips_part::decode_function>(dlsym(handle, vips_part::entry_name));
            if (found == nullptr) {
                return path + " is not the module this program needs: it has no " + vips_part::entry_name;
            }
            return "";
        }
        return module + ", through which libvips reads this picture, is missing (looked for in " + places[0] +
               " and " + places[1] + ")";
    }();
    entry = found;
    return reason;
}
#else
#ifdef TONEMILL_DELAY_LOADED_DLL
// The libvips DLL is delay-loaded (cmake/windows_libvips.cmake): Windows
// loads it at the first call into it, where a failure would end the process
// with an exception and not a word. Loaded here first, from the program's
// folder, a failure gives a reason instead; "" once it is loaded.
std::string load_libvips_dll()
{
    static const std::string reason = []() -> std::string {
        const std::string dll = TONEMILL_DELAY_LOADED_DLL;
        std::wstring path(MAX_PATH, L'\0');
        DWORD length = 0;
        while ((length = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()))) == path.size()) {
            path.resize(path.size() * 2);
        }
        if (length == 0) {
            return dll + " could not be found: the program's own path is unknown";
        }
        path.resize(length);
        path.erase(path.find_last_of(L"\\/") + 1);
        path += L"" TONEMILL_DELAY_LOADED_DLL;
        if (LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH) != nullptr) {
            return "";
        }
        const DWORD error = GetLastError();
        if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
            return dll + " is missing: it belongs beside the program";
        }
        if (error == ERROR_MOD_NOT_FOUND || error == ERROR_PROC_NOT_FOUND) {
            // The DLL is there, but what it imports from Windows is not.
            return dll + " needs a part of Windows that this one lacks (Windows 10 and later have it; "
                         "Wine 8 lacks ProcessPrng, which Wine 9 has)";
        }
        return dll + " could not be loaded (Windows error " + std::to_string(error) + ")";
    }();
    return reason;
}
#endif

// libvips' part of the decoder, linked in; on Windows its DLL loaded first.
std::string reach_vips(vips_part::decode_function& entry)
{
    entry = tonemill_vips_decode;
#ifdef TONEMILL_DELAY_LOADED_DLL
    return load_libvips_dll();
#else
    return "";
#endif
}
#endif

// The first line of a loader's reason.
std::string first_line(const std::string& text)
{
    const std::string line = text.substr(0, text.find('\n'));
    return line.empty() ? "libvips gave no reason" : line;
}

// Whether a PNG ends before its IEND chunk, inside a chunk or between two:
// its chunks are length (4), type (4), data, CRC (4) after the signature.
// Past chunks_most chunks it is taken for damaged, not cut short.
bool png_cut_short(const picture_input& input)
{
    constexpr int chunks_most = 100000;
    const read_at_function read_at = input_read_at(input);
    const std::uint64_t size = input_size(input);
    std::uint64_t at = 8;
    unsigned char head[8];
    for (int i = 0; i < chunks_most; ++i) {
        if (at + 8 > size || read_at(at, head, 8) != 8) {
            return true;
        }
        if (std::memcmp(head + 4, "IEND", 4) == 0) {
            return false;
        }
        at += 12 + std::uint64_t{read_u32_be(head)};
    }
    return false;
}

// The words for a picture found damaged: one wording for each kind of
// damage, whichever library read it, from what the file shows or the
// library said. libvips puts its loader's name first, says only "libpng
// read error" of a damaged PNG, and words a JPEG cut short its own way.
std::string damage_words(const picture_input& input, vips_part::loader format, std::string reason)
{
    const std::string cut_short = "the file ends before its pixels do";
    for (const char* prefix : {"VipsJpeg: ", "vipspng: ", "webp: "}) {
        if (reason.compare(0, std::strlen(prefix), prefix) == 0) {
            reason.erase(0, std::strlen(prefix));
        }
    }
    switch (format) {
    case vips_part::loader::jpeg:
        return reason == "Premature end of JPEG file" || reason == "premature end of JPEG image" ? cut_short : reason;
    case vips_part::loader::png: return png_cut_short(input) ? cut_short : "its PNG data are damaged";
    case vips_part::loader::webp: {
        // The RIFF header's size (at 4) against the file's.
        unsigned char riff[8];
        const bool cut =
            input_read_at(input)(0, riff, 8) == 8 && input_size(input) < 8 + std::uint64_t{read_u32_le(riff + 4)};
        return cut ? cut_short : "its WebP data are damaged";
    }
    case vips_part::loader::tiff: break;
    }
    return reason;
}

// Why libvips failed to load or decode (its whole error buffer): damage, or
// memory, which is no damage.
decode_result vips_failure(const picture_input& input, vips_part::loader format, const std::string& text)
{
    if (!says_out_of_memory(text)) {
        return failure(decode_status::damaged, damaged + damage_words(input, format, first_line(text)));
    }
    // The line that says so.
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string line = text.substr(start, end - start);
        if (says_out_of_memory(line)) {
            return failure(decode_status::no_memory, out_of_memory(line));
        }
        start = end + 1;
    }
    return failure(decode_status::no_memory, out_of_memory(text));
}

// What a format's libvips loader holds whole, from its header.
using held_reader = held_need (*)(const picture_input& input, std::uint64_t width, std::uint64_t height);

held_need jpeg_held(const picture_input& input, std::uint64_t, std::uint64_t)
{
    return jpeg_held_need(input_read_at(input));
}

held_need png_held(const picture_input& input, std::uint64_t, std::uint64_t)
{
    return png_held_need(input_read_at(input));
}

held_need webp_held(const picture_input& input, std::uint64_t width, std::uint64_t height)
{
    return webp_held_need(width, height, input_size(input));
}

held_need tiff_held(const picture_input& input, std::uint64_t, std::uint64_t)
{
    return tiff_held_need(input_read_at(input));
}

// The picture as libvips' loader reads it: its size and memory judged from
// the loader's header, before any pixel is decoded, and its rows turned
// upright on their way to the caller. A picture stopped here keeps why.
class vips_rows_on final : public vips_part::row_sink {
public:
    vips_rows_on(const picture_input& input, held_reader read_held, std::uint64_t max_pixels, picture_rows& rows)
        : input_(input), read_held_(read_held), max_pixels_(max_pixels), rows_(rows)
    {
    }

    bool header(const vips_part::picture_header& header) override
    {
        header_ = header;
        verdict = check_size(header.width, header.height, max_pixels_);
        if (!verdict.ok()) {
            return false;
        }
        const bool sideways = header.orientation >= 5;  // turned a quarter, width and height swap
        if (!rows_.accepts(static_cast<std::size_t>(sideways ? header.height : header.width),
                           static_cast<std::size_t>(sideways ? header.width : header.height))) {
            verdict = declined();
            return false;
        }
        return true;
    }

    bool begin(const vips_part::rows_shape& shape) override
    {
        if (shape.width == 0 || shape.height == 0 || shape.width > max_pixels_ / shape.height) {
            verdict = failure(decode_status::damaged, "it decodes to an unexpected size");
            return false;
        }
        // What must be held whole is within the budget, and a JPEG's scans
        // within their limit, or the picture is refused before it is decoded.
        const held_need need = with_strips(read_held_(input_, header_.width, header_.height), header_.width,
                                           header_.height, header_.pixel_bytes);
        std::string too_much = jpeg_scans_fault(need, header_.width * header_.height);
        if (too_much.empty()) {
            too_much = held_memory_fault(need, row_turner::held_bytes(rows_, header_.orientation, shape.width,
                                                                      shape.height, shape.channels));
        }
        if (!too_much.empty()) {
            verdict = failure(decode_status::too_large, too_much);
            return false;
        }
        turner_.emplace(rows_, header_.orientation);
        turner_->begin(shape.width, shape.height, shape.channels);
        return true;
    }

    void add_rows(const unsigned char* srgb_rows, std::size_t count) override { turner_->add_rows(srgb_rows, count); }

    void end() { turner_->end(); }

    decode_result verdict;

private:
    const picture_input& input_;
    held_reader read_held_;
    std::uint64_t max_pixels_;
    picture_rows& rows_;
    vips_part::picture_header header_;
    std::optional<row_turner> turner_;
};

using header_reader = claimed_header (*)(const unsigned char* start, std::size_t size);

decode_result decode_with_vips(const picture_input& input, vips_part::loader loader, header_reader read_header,
                               held_reader read_held, std::uint64_t max_pixels, picture_rows& rows)
{
    // A size libvips would refuse without a reason is refused here, saying
    // so, before libvips is loaded.
    const claimed_header header = read_header(input.start, input.start_bytes);
    if (!header.damage.empty()) {
        return failure(decode_status::damaged, damaged + header.damage);
    }
    if (header.known) {
        decode_result reason = check_size(header.width, header.height, max_pixels);
        if (!reason.ok()) {
            return reason;
        }
    }
    vips_part::decode_function decode = nullptr;
    const std::string unreachable = reach_vips(decode);
    if (!unreachable.empty()) {
        return failure(decode_status::failed, unreachable);
    }
    vips_rows_on sink(input, read_held, max_pixels, rows);
    const vips_part::request request{loader, {input.descriptor, input.file_size, input.data, input.size}, &sink};
    vips_part::result result;
    decode(&request, &result);
    switch (result.status) {
    case vips_part::outcome::done: break;
    case vips_part::outcome::stopped: return sink.verdict;
    case vips_part::outcome::not_started: return failure(decode_status::failed, "libvips could not be started: " + result.text);
    case vips_part::outcome::no_source: return failure(decode_status::unreadable, result.text);
    case vips_part::outcome::failed: return vips_failure(input, loader, result.text);
    case vips_part::outcome::unconverted: return failure(decode_status::unconverted, result.text);
    }
    sink.end();
    return {};
}

}  // namespace

std::string libvips_version(std::string& reason)
{
    vips_part::decode_function decode = nullptr;
    reason = reach_vips(decode);
    if (!reason.empty()) {
        return "";
    }
    // A request with no rows asks libvips for its version alone.
    const vips_part::request request{vips_part::loader::png, {}, nullptr};
    vips_part::result result;
    decode(&request, &result);
    if (result.status != vips_part::outcome::done) {
        reason = "libvips could not be started: " + result.text;
        return "";
    }
    return result.text;
}

namespace {

// The formats read by libvips' loader for each, after a look at the header.
decode_result png_with_vips(const picture_input& input, std::uint64_t max_pixels, picture_rows& rows)
{
    return decode_with_vips(input, vips_part::loader::png, png_header, png_held, max_pixels, rows);
}

decode_result jpeg_with_vips(const picture_input& input, std::uint64_t max_pixels, picture_rows& rows)
{
    return decode_with_vips(input, vips_part::loader::jpeg, no_claim, jpeg_held, max_pixels, rows);
}

decode_result webp_with_vips(const picture_input& input, std::uint64_t max_pixels, picture_rows& rows)
{
    return decode_with_vips(input, vips_part::loader::webp, webp_header, webp_held, max_pixels, rows);
}

// A TIFF as libvips sees it holds its first directory alone.
decode_result read_tiff(const picture_input& input, std::uint64_t max_pixels, picture_rows& rows)
{
    return decode_with_vips(input, vips_part::loader::tiff, no_claim, tiff_held, max_pixels, rows);
}

#if defined(TONEMILL_DIRECT_JPEG) || defined(TONEMILL_DIRECT_PNG) || defined(TONEMILL_DIRECT_WEBP)
// What a decoder of the system's library gave, once the sink's check let it
// go on (a picture it stopped or left to libvips is its caller's).
decode_result library_failure(const picture_input& input, vips_part::loader format, const direct_result& result)
{
    switch (result.status) {
    case direct_status::ok: return {};
    case direct_status::no_memory: return failure(decode_status::no_memory, out_of_memory(result.message));
    case direct_status::damaged:
        return failure(decode_status::damaged, damaged + damage_words(input, format, result.message));
    case direct_status::unusable:
    case direct_status::not_here:
    case direct_status::stopped: break;
    }
    return failure(decode_status::damaged, result.message);
}
#endif

// ---- JPEG ----

#ifdef TONEMILL_DIRECT_JPEG
// A JPEG straight from libjpeg, turned and brought to sRGB as decode_with_vips
// does; one that libjpeg's RGB would not show as libvips does (CMYK, a
// profile other than sRGB's or a matrix one) goes to decode_with_vips.
decode_result decode_with_jpeg(const picture_input& input, std::uint64_t max_pixels, picture_rows& rows)
{
    decode_result verdict;  // the check's, before any pixel
    std::unique_ptr<row_turner> turner;
    matrix_profile_to_srgb matrix_profile;
    bool use_matrix_profile = false;
    std::size_t width = 0;                 // of the rows as decoded
    std::size_t factor = 1;                // their reduction
    std::vector<unsigned char> converted;  // a row through the profile
    jpeg_rows sink;
    sink.check = [&](const jpeg_picture& picture) {
        verdict = check_size(picture.width, picture.height, max_pixels);
        if (!verdict.ok()) {
            return direct_status::stopped;
        }
        const int orientation = static_cast<int>(picture.orientation);  // 1 to 8 (0 went to libvips)
        const bool sideways = orientation >= 5;
        const std::size_t upright_width = sideways ? picture.height : picture.width;
        const std::size_t upright_height = sideways ? picture.width : picture.height;
        if (!rows.accepts(upright_width, upright_height)) {
            verdict = declined();
            return direct_status::stopped;
        }
        // libjpeg's DCT scaling, as far as the sink takes it.
        const std::size_t taken = rows.reduction_taken(upright_width, upright_height);
        for (const std::size_t f : reduction_factors) {
            factor = f <= taken ? f : factor;
        }
        if (!picture.icc.empty() && !is_plain_srgb_profile(picture.icc.data(), picture.icc.size())) {
            if (picture.gray || !matrix_profile.read(picture.icc.data(), picture.icc.size())) {
                return direct_status::not_here;
            }
            use_matrix_profile = true;
        }
        if (factor > 1) {
            rows.reduced(row_turner::upright_grid(orientation, factor));
        }
        width = (picture.width + factor - 1) / factor;
        const std::size_t height = (picture.height + factor - 1) / factor;
        const held_need need = jpeg_held_need(input_read_at(input));
        std::string too_much = jpeg_scans_fault(need, std::uint64_t{picture.width} * picture.height);
        if (too_much.empty()) {
            too_much = held_memory_fault(need, row_turner::held_bytes(rows, orientation, width, height, 3));
        }
        if (!too_much.empty()) {
            verdict = failure(decode_status::too_large, too_much);
            return direct_status::stopped;
        }
        turner = std::make_unique<row_turner>(rows, orientation);
        turner->begin(width, height, 3);
        return direct_status::ok;
    };
    sink.reduction = [&] { return factor; };
    sink.add_rows = [&](const unsigned char* rgb_rows, std::size_t count) {
        if (!use_matrix_profile) {
            turner->add_rows(rgb_rows, count);
            return;
        }
        for (std::size_t i = 0; i < count; ++i) {
            converted.assign(rgb_rows + i * width * 3, rgb_rows + (i + 1) * width * 3);
            matrix_profile.convert(converted.data(), width, 3);
            turner->add_row(converted.data());
        }
    };
    const direct_result result = decode_jpeg(input_read_at(input), input_size(input), sink);
    if (result.status == direct_status::not_here) {
        return jpeg_with_vips(input, max_pixels, rows);
    }
    if (!verdict.ok()) {
        return verdict;
    }
    if (result.status != direct_status::ok) {
        return library_failure(input, vips_part::loader::jpeg, result);
    }
    turner->end();
    return {};
}
#endif

// ---- PNG ----

#ifdef TONEMILL_DIRECT_PNG
// Whether a PNG is read straight from libpng. On the system's libvips,
// always: it reads PNG with the same libpng and zlib, after loading its 104
// libraries (a 2.9 MP PNG in 60 ms instead of 90, 12 MP in 180 instead of
// 200, in 4 MiB instead of 31 to 35). On libvips from npm (zlib-ng inside):
// one so wide that libvips' strips of whole rows would hold more than 64 MiB
// of it (as with_strips reckons them), or one small enough that loading and
// starting libvips (about 10 ms) costs more than libpng's slower decoding: a
// 600x400 PNG in 15 ms instead of 26, a 0.5 MP one in 22 instead of 31, where
// a 2.9 MP one takes 95 instead of 75. The rest stay with its faster reader.
bool png_read_by_libpng(const picture_input& input)
{
    const claimed_header header = png_header(input.start, input.start_bytes);
#ifdef TONEMILL_NPM_LIBVIPS
    constexpr std::uint64_t strips_most = std::uint64_t{64} << 20;
    constexpr std::uint64_t small_most = 1'000'000;
    return header.known && (header.width * header.height <= small_most ||
                            with_strips(held_need{}, header.width, header.height, 4).bytes > strips_most);
#else
    return header.known;
#endif
}

// A plain PNG straight from libpng, a row at a time; any other goes to
// decode_with_vips.
decode_result decode_with_png(const picture_input& input, std::uint64_t max_pixels, picture_rows& rows)
{
    decode_result verdict;  // the check's, before any pixel
    png_rows sink;
    sink.check = [&](std::uint64_t w, std::uint64_t h) {
        verdict = check_size(w, h, max_pixels);
        if (verdict.ok() && !rows.accepts(w, h)) {
            verdict = declined();
        }
        return verdict.ok() ? direct_status::ok : direct_status::stopped;
    };
    sink.begin = [&](std::size_t w, std::size_t h, std::size_t channels) { rows.begin(w, h, channels); };
    sink.add_row = [&](const unsigned char* row) { rows.add_row(row); };
    const direct_result result = decode_png(input_read_at(input), input_size(input), sink);
    if (result.status == direct_status::not_here) {
        return png_with_vips(input, max_pixels, rows);
    }
    return !verdict.ok() ? verdict : library_failure(input, vips_part::loader::png, result);
}
#endif

// ---- GIF ----

// GIF by the project's own decoder, row by row: libvips' reader holds the
// whole frame at 4 bytes a pixel, and shows a frame whose data is missing or
// cut short as whole.
decode_result decode_with_gif(const picture_input& input, std::uint64_t max_pixels, picture_rows& rows)
{
    gif_rows sink;
    sink.begin = [&](std::size_t w, std::size_t h) { rows.begin(w, h, 4); };
    sink.add_row = [&](const unsigned char* rgba_row) { rows.add_row(rgba_row); };
    // An interlaced frame's rows in the order of its passes, to a sink that
    // takes them so for less than the frame's indices (1 byte a pixel).
    sink.begin_any_order = [&](std::size_t w, std::size_t h) {
        constexpr auto any_order = stored_order::rows_in_any_order;
        if (!rows.takes_turned() || rows.turned_held(w, h, 4, any_order) >= std::uint64_t{w} * h) {
            return false;
        }
        rows.begin_turned(w, h, 4, any_order);
        return true;
    };
    sink.add_row_at = [&](std::size_t y, const unsigned char* rgba_row) { rows.add_row_at(y, rgba_row); };
    // The size's verdict, kept as it is: any other reason is the decoder's.
    decode_result size_verdict;
    std::string reason = decode_gif(
        input.reader(),
        [&](std::uint64_t w, std::uint64_t h) {
            size_verdict = check_size(w, h, max_pixels);
            if (size_verdict.ok() && !rows.accepts(w, h)) {
                size_verdict = declined();
            }
            return size_verdict.message;
        },
        sink);
    if (!size_verdict.ok()) {
        return size_verdict;
    }
    return reason.empty() ? decode_result{} : failure(decode_status::damaged, reason);
}

// ---- WebP ----

#ifdef TONEMILL_DIRECT_WEBP
// A still WebP with no profile and nothing to turn, straight from libwebp,
// its rows given on as they are decoded.
decode_result decode_with_webp(const picture_input& input, std::uint64_t max_pixels, picture_rows& rows)
{
    decode_result verdict;  // the check's, before any pixel
    webp_rows sink;
    sink.check = [&](std::uint64_t w, std::uint64_t h) {
        verdict = check_size(w, h, max_pixels);
        if (verdict.ok()) {
            // Held to what libvips would hold of it, as a turned one is.
            const std::string too_much = held_memory_fault(webp_held_need(w, h, input_size(input)), 0);
            verdict = too_much.empty() ? verdict : failure(decode_status::too_large, too_much);
        }
        if (verdict.ok() && !rows.accepts(w, h)) {
            verdict = declined();
        }
        return verdict.ok() ? direct_status::ok : direct_status::stopped;
    };
    sink.begin = [&](std::size_t w, std::size_t h, std::size_t channels) { rows.begin(w, h, channels); };
    sink.add_rows = [&](const unsigned char* srgb_rows, std::size_t count, std::size_t row_size) {
        rows.add_rows(srgb_rows, count, row_size);
    };
    const direct_result result = decode_webp(input_read_at(input), input_size(input), sink);
    return !verdict.ok() ? verdict : library_failure(input, vips_part::loader::webp, result);
}

bool webp_read_here(const picture_input& input)
{
    return webp_decoded_here(input_read_at(input), input_size(input));
}
#endif

// The table's decoders of PNG, JPEG and WebP: the system's library where it
// is built in and the picture is one it reads as libvips would, else libvips.
decode_result read_png(const picture_input& input, std::uint64_t max_pixels, picture_rows& rows)
{
#ifdef TONEMILL_DIRECT_PNG
    if (png_read_by_libpng(input)) {
        return decode_with_png(input, max_pixels, rows);
    }
#endif
    return png_with_vips(input, max_pixels, rows);
}

decode_result read_jpeg(const picture_input& input, std::uint64_t max_pixels, picture_rows& rows)
{
#ifdef TONEMILL_DIRECT_JPEG
    return decode_with_jpeg(input, max_pixels, rows);
#else
    return jpeg_with_vips(input, max_pixels, rows);
#endif
}

decode_result read_webp(const picture_input& input, std::uint64_t max_pixels, picture_rows& rows)
{
#ifdef TONEMILL_DIRECT_WEBP
    if (webp_read_here(input)) {
        return decode_with_webp(input, max_pixels, rows);
    }
#endif
    return webp_with_vips(input, max_pixels, rows);
}

// ---- BMP ----

// A BMP file read through the descriptor, a window at a time, where it lies.
class bmp_descriptor_bytes final : public bmp_windowed_bytes {
public:
    bmp_descriptor_bytes(int descriptor, std::uint64_t size) : bmp_windowed_bytes(size), descriptor_(descriptor) {}

private:
    bool read_at(std::uint64_t offset, std::size_t count, unsigned char* out, std::string& reason) override
    {
        while (count > 0) {
            ssize_t got;
            do {
                got = pread(descriptor_, out, count, offset);
            } while (got < 0 && errno == EINTR);
            if (got < 0) {
                reason = std::strerror(errno);
                return false;
            }
            if (got == 0) {
                reason = "the file got shorter while it was read";
                return false;
            }
            out += got;
            offset += static_cast<std::uint64_t>(got);
            count -= static_cast<std::size_t>(got);
        }
        return true;
    }

    int descriptor_;
};

// The BMP decoder's RGBA rows, given on as they come, once the size is
// accepted; a declined picture's rows go nowhere.
struct bmp_rows_on final : bmp_rows {
    picture_rows& rows;
    bool declined = false;
    explicit bmp_rows_on(picture_rows& r) : rows(r) {}
    void begin(std::size_t width, std::size_t height) override
    {
        declined = !rows.accepts(width, height);
        if (!declined) {
            rows.begin(width, height, 4);
        }
    }
    void add_row(const unsigned char* rgba_row) override
    {
        if (!declined) {
            rows.add_row(rgba_row);
        }
    }
    void add_rows(const unsigned char* rgba_rows, std::size_t count, std::size_t row_size) override
    {
        if (!declined) {
            rows.add_rows(rgba_rows, count, row_size);
        }
    }
    void add_row_part(const unsigned char* rgba_pixels, std::size_t count, std::size_t width) override
    {
        if (!declined) {
            rows.add_row_part(rgba_pixels, count, width, 4);
        }
    }
};

// The BMP decoder's reasons are its own words for a damaged file or a kind
// it does not read, and for one of more pixels than the limit.
decode_result decode_with_bmp(bmp_bytes& file, std::uint64_t max_pixels, picture_rows& rows)
{
    bmp_rows_on rows_on(rows);
    const std::string reason = decode_bmp(file, max_pixels, rows_on);
    if (!reason.empty()) {
        return failure(decode_status::damaged, reason);
    }
    return rows_on.declined ? declined() : decode_result{};
}

// A BMP in memory, or a BMP file read where it lies, through the descriptor.
decode_result read_bmp(const picture_input& input, std::uint64_t max_pixels, picture_rows& rows)
{
    if (input.descriptor < 0) {
        bmp_memory file(input.data, input.size);
        return decode_with_bmp(file, max_pixels, rows);
    }
    const std::uint64_t bound = max_pixels * bmp_bytes_per_pixel_bound + bmp_overhead_bound;
    if (input.file_size > bound) {
        return failure(decode_status::too_large,
                       "the file is larger than any BMP within the limit of the pixels it may have");
    }
    bmp_descriptor_bytes file(input.descriptor, input.file_size);
    return decode_with_bmp(file, max_pixels, rows);
}

// ---- the table of formats ----

// The formats told apart here, tried in this order: each by its first
// bytes, then read by its decoder, or (a format recognised, not read) named
// with what to do. The picture_format fields are in picture_decoder.h.
constexpr char save_as[] = "save it as JPEG or PNG first";
const picture_format format_rows[] = {
    {"PNG", is_png, read_png, "a PNG that is not interlaced", "an interlaced PNG", nullptr},
    {"JPEG", is_jpeg, read_jpeg, "a baseline JPEG", "a progressive JPEG", nullptr},
    {"WebP", is_webp, read_webp, nullptr, "a WebP", nullptr},
    {"GIF", is_gif, decode_with_gif, "a GIF", nullptr, nullptr},
    {"TIFF", is_tiff, read_tiff, "a TIFF in strips", "a tiled TIFF's rows of tiles", nullptr},
    {"BMP", looks_like_bmp_file, read_bmp, "a BMP", nullptr, nullptr},
    {"AVIF", is_avif, nullptr, nullptr, nullptr, save_as},
    {"HEIF (HEIC)", is_heif, nullptr, nullptr, nullptr, save_as},
};

const picture_format* format_of(const unsigned char* start, std::size_t size)
{
    for (const picture_format& format : picture_formats) {
        if (format.sniff(start, size)) {
            return &format;
        }
    }
    return nullptr;
}

// ---- the file ----

// Reads from the descriptor into data until it holds at least want bytes
// (or limit, at most), or the descriptor ends. too_large when more than
// limit bytes come.
decode_result read_into(int descriptor, std::size_t want, std::size_t limit, const std::string& too_large,
                        std::vector<unsigned char>& data)
{
    constexpr std::size_t block = read_block;
    while (data.size() < want) {
        const std::size_t used = data.size();
        data.resize(used + block);
        ssize_t got;
        do {
            got = read(descriptor, data.data() + used, block);
        } while (got < 0 && errno == EINTR);
        if (got < 0) {
            int error = errno;
            data = {};
            return failure(decode_status::unreadable, std::strerror(error));
        }
        data.resize(used + static_cast<std::size_t>(got));
        if (data.size() > limit) {
            data = {};
            return failure(decode_status::too_large, too_large);
        }
        if (got == 0) {
            break;
        }
    }
    return {};
}

decode_result read_to_end(int descriptor, std::size_t limit, const std::string& too_large,
                          std::vector<unsigned char>& data)
{
    return read_into(descriptor, static_cast<std::size_t>(-1), limit, too_large, data);
}

// Closes the descriptor on every way out.
struct descriptor_closer {
    int descriptor;
    ~descriptor_closer()
    {
        if (descriptor >= 0) {
            close(descriptor);
        }
    }
};

decode_result decode_format(picture_input& input, std::uint64_t max_pixels, picture_rows& rows);

// The picture in the file open at descriptor, which the caller closes.
decode_result decode_open_file(int descriptor, std::uint64_t max_pixels, picture_rows& rows);

// Memory that runs out in this program's own buffers is said as plainly as
// in a loader's.
decode_result decode_input(picture_input& input, std::uint64_t max_pixels, picture_rows& rows)
{
    try {
        return decode_format(input, max_pixels, rows);
    } catch (const std::bad_alloc&) {
        return failure(decode_status::no_memory, out_of_memory("out of memory"));
    }
}

decode_result decode_format(picture_input& input, std::uint64_t max_pixels, picture_rows& rows)
{
    const picture_format* format = format_of(input.start, input.start_bytes);
    if (format == nullptr) {
        return failure(decode_status::not_a_picture,
                       "not a picture in a format read here (" + read_format_names(", ") + ")");
    }
    if (format->decode == nullptr) {
        return failure(decode_status::format_not_read, std::string("it is a picture in ") + format->name +
                                                           ", a format not read here: " + format->advice);
    }
    return format->decode(input, max_pixels, rows);
}

}  // namespace

const picture_format_table picture_formats{format_rows, sizeof format_rows / sizeof format_rows[0]};

std::string read_format_names(const char* last_joint)
{
    std::vector<const char*> names;
    for (const picture_format& format : picture_formats) {
        if (format.decode != nullptr) {
            names.push_back(format.name);
        }
    }
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        text += i == 0 ? "" : i + 1 == names.size() ? last_joint : ", ";
        text += names[i];
    }
    return text;
}


void decoded_picture::begin(std::size_t w, std::size_t h, std::size_t c)
{
    width = w;
    height = h;
    channels = c;
    srgb_pixels.clear();
    srgb_pixels.reserve(w * h * c);
}

void decoded_picture::add_row(const unsigned char* srgb_row)
{
    srgb_pixels.insert(srgb_pixels.end(), srgb_row, srgb_row + width * channels);
}

decode_result decode_picture_file(const std::string& path, std::uint64_t max_pixels, picture_rows& rows)
{
    // Opened once; what it is, is asked of the open file.
    int descriptor;
    do {
        descriptor = open(path.c_str(), open_flags);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) {
        const int failure = errno;
        // Windows refuses to open a folder at all.
        struct stat folder{};
        if (stat(path.c_str(), &folder) == 0 && S_ISDIR(folder.st_mode)) {
            return {decode_status::unreadable, "it is a folder"};
        }
        return {decode_status::unreadable, failure == ENOENT   ? "no such file"
                                           : failure == ENXIO ? "it is a socket, not a file"
                                                              : std::strerror(failure)};
    }
    descriptor_closer closer{descriptor};
    return decode_open_file(descriptor, max_pixels, rows);
}

decode_result decode_picture_standard_input(std::uint64_t max_pixels, picture_rows& rows)
{
#ifdef _WIN32
    _setmode(0, _O_BINARY);
#endif
    return decode_open_file(0, max_pixels, rows);
}

namespace {

decode_result decode_open_file(int descriptor, std::uint64_t max_pixels, picture_rows& rows)
{
    struct stat info{};
    if (fstat(descriptor, &info) != 0) {
        return {decode_status::unreadable, std::strerror(errno)};
    }
    if (S_ISDIR(info.st_mode)) {
        return {decode_status::unreadable, "it is a folder"};
    }

    picture_input input;
    std::vector<unsigned char> held;
#ifdef _WIN32
    // libvips-42.dll has a C runtime of its own, to which this program's
    // descriptors mean nothing: there a regular file is read into memory too.
    const bool through_descriptor = false;
#else
    const bool through_descriptor = S_ISREG(info.st_mode);
#endif
    if (through_descriptor) {
        // A regular file stays where it is, read through the descriptor.
        input.descriptor = descriptor;
        input.file_size = static_cast<std::uint64_t>(info.st_size);
        ssize_t got;
        do {
            got = pread(descriptor, input.start, sizeof input.start, 0);
        } while (got < 0 && errno == EINTR);
        if (got < 0) {
            return {decode_status::unreadable, std::strerror(errno)};
        }
        input.start_bytes = static_cast<std::size_t>(got);
    } else {
        // Anything else (a pipe, a FIFO, a device) is read once, into memory,
        // once its first bytes show a format read here: an endless device
        // that is no picture (/dev/zero) ends there.
        const std::string too_large = "it is larger than any picture read here (more than " +
                                      std::to_string(max_stream_bytes >> 20) + " MiB)";
        // Room for the most that is read, taken at once and filled as it
        // comes: growing by copies would hold the bytes twice. A regular file
        // read this way (on Windows) needs no more than its size.
        std::uint64_t room = max_stream_bytes;
        if (S_ISREG(info.st_mode)) {
            room = std::min<std::uint64_t>(room, static_cast<std::uint64_t>(info.st_size));
        }
        held.reserve(static_cast<std::size_t>(room) + read_block);
        decode_result reason = read_into(descriptor, start_size, max_stream_bytes, too_large, held);
        const picture_format* format = reason.ok() ? format_of(held.data(), held.size()) : nullptr;
        if (format != nullptr && format->decode != nullptr) {
            reason = read_to_end(descriptor, max_stream_bytes, too_large, held);
        }
        if (!reason.ok()) {
            return reason;
        }
        input.data = held.data();
        input.size = held.size();
        input.start_bytes = std::min(held.size(), sizeof input.start);
        std::memcpy(input.start, held.data(), input.start_bytes);
    }
    if (input.start_bytes == 0) {
        return {decode_status::not_a_picture, "the file is empty"};
    }
    return decode_input(input, max_pixels, rows);
}

}  // namespace

decode_result decode_picture_memory(const unsigned char* data, std::size_t size, std::uint64_t max_pixels,
                                    picture_rows& rows)
{
    if (size == 0) {
        return {decode_status::not_a_picture, "the file is empty"};
    }
    picture_input input;
    input.data = data;
    input.size = size;
    input.start_bytes = std::min(size, sizeof input.start);
    std::memcpy(input.start, data, input.start_bytes);
    return decode_input(input, max_pixels, rows);
}
