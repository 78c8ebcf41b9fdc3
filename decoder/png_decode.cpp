// A PNG straight from libpng (png_decode.h).
#include "png_decode.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <png.h>

#include "exif_orientation.h"

namespace {

struct input {
    const read_at_function* read_at = nullptr;
    std::uint64_t size = 0;
    std::uint64_t at = 0;
    char words[256] = {};
    // Until the header and the chunks before the pixels are read, any
    // complaint leaves the picture to libvips, which reads it as it always
    // has (libpng warns of a "known incorrect sRGB profile" in an iCCP
    // chunk, and of an eXIf chunk it finds invalid).
    bool before_pixels = true;
    // While the last row is read: libpng's complaints then are of what
    // follows the picture's data (more data than its rows, more after the
    // stream's end), which libvips passes over too.
    bool last_row = false;
    // An allocation of libpng's failed: libpng tells it only in words.
    bool out_of_memory = false;
};

png_voidp allocate(png_structp png, png_alloc_size_t size)
{
    void* block = std::malloc(size);
    if (block == nullptr) {
        static_cast<input*>(png_get_mem_ptr(png))->out_of_memory = true;
    }
    return block;
}

void release(png_structp, png_voidp block)
{
    std::free(block);
}

void read_data(png_structp png, png_bytep out, std::size_t count)
{
    auto* from = static_cast<input*>(png_get_io_ptr(png));
    while (count > 0) {
        const std::size_t got = from->at < from->size ? (*from->read_at)(from->at, out, count) : 0;
        if (got == 0) {
            png_error(png, "the file ends early");
        }
        from->at += got;
        out += got;
        count -= got;
    }
}

[[noreturn]] void on_error(png_structp png, png_const_charp message)
{
    auto* from = static_cast<input*>(png_get_error_ptr(png));
    std::snprintf(from->words, sizeof from->words, "%s", message);
    png_longjmp(png, 1);
}

// A warning is a failure, as libvips' reader makes any complaint one, but
// for those of the last row.
void on_warning(png_structp png, png_const_charp message)
{
    if (static_cast<input*>(png_get_error_ptr(png))->last_row) {
        return;
    }
    on_error(png, message);
}

// libpng's state, destroyed on every way out.
struct read_guard {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~read_guard() { png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr); }
};

// What the chunks before the data say, as libvips' loader would see them;
// the profile kept in icc.
stored_picture picture_of(png_structp png, png_infop info, std::vector<unsigned char>& icc)
{
    stored_picture picture;
    picture.width = png_get_image_width(png, info);
    picture.height = png_get_image_height(png, info);
    picture.gray = (png_get_color_type(png, info) & PNG_COLOR_MASK_COLOR) == 0;
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 profile_size = 0;
    if (png_get_iCCP(png, info, &name, &compression, &profile, &profile_size) != 0 && profile != nullptr) {
        icc.assign(profile, profile + profile_size);
    }
    picture.icc = &icc;
    png_bytep exif = nullptr;
    png_uint_32 exif_size = 0;
    if (png_get_eXIf_1(png, info, &exif_size, &exif) != 0 && exif != nullptr) {
        picture.orientation = exif_orientation(std::vector<unsigned char>(exif, exif + exif_size));
    }
    return picture;
}

// Reads the picture. What it changes and the jump's target or a destructor
// reads (from, the buffers) lives in decode_png, outside the function that
// sets the jump, so the jump leaves none of it indeterminate; and no object
// here with a destructor is alive while libpng is called, so the jump skips
// none.
direct_result read_png(const read_guard& state, input& from, std::vector<unsigned char>& icc,
                       std::vector<unsigned char>& pixels, std::vector<png_bytep>& row_starts, row_sink& rows)
{
    png_structp png = state.png;
    png_infop info = state.info;
    if (setjmp(png_jmpbuf(png)) != 0) {
        if (from.before_pixels) {
            return {direct_status::not_here, ""};
        }
        return {from.out_of_memory ? direct_status::no_memory : direct_status::damaged, from.words};
    }
    png_set_read_fn(png, &from, read_data);
    // The limits are checked here, not by libpng.
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    png_read_info(png, info);
    const stored_picture picture = picture_of(png, info, icc);
    if (picture.orientation == 0) {
        return {direct_status::not_here, ""};  // an eXIf block that can't be read
    }
    from.before_pixels = false;
    const direct_status verdict = rows.header(picture);
    if (verdict != direct_status::ok) {
        return {verdict, ""};
    }
    // 8-bit RGB or RGBA, as libvips gives them: a palette and gray of fewer
    // bits expanded, a transparent colour or palette entry to alpha (compared
    // at 16 bits), 16-bit samples cut to their high byte as libvips brings
    // them to 8 bits, gray to RGB.
    png_set_expand(png);
    png_set_strip_16(png);
    if (picture.gray) {
        png_set_gray_to_rgb(png);
    }
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const std::size_t channels = png_get_channels(png, info);
    if ((channels != 3 && channels != 4) || png_get_bit_depth(png, info) != 8) {
        png_error(png, "unexpected channels after expansion");
    }
    const std::size_t width = static_cast<std::size_t>(picture.width);
    const std::size_t height = static_cast<std::size_t>(picture.height);
    const std::size_t row_size = width * channels;
    if (!rows.begin(width, height, channels)) {
        return {direct_status::stopped, ""};
    }
    if (passes <= 1) {
        pixels.resize(row_size);
        for (std::size_t y = 0; y < height; ++y) {
            from.last_row = y + 1 == height;
            png_read_row(png, pixels.data(), nullptr);
            rows.add_rows(pixels.data(), 1, row_size);
        }
        return {};
    }
    // Each pass fills in some pixels of some rows: the whole picture is
    // held until the last.
    pixels.resize(row_size * height);
    row_starts.resize(height);
    for (std::size_t y = 0; y < height; ++y) {
        row_starts[y] = pixels.data() + y * row_size;
    }
    for (int pass = 0; pass < passes; ++pass) {
        for (std::size_t y = 0; y < height; ++y) {
            from.last_row = pass + 1 == passes && y + 1 == height;
            png_read_row(png, row_starts[y], nullptr);
        }
    }
    rows.add_rows(pixels.data(), height, row_size);
    return {};
}

}  // namespace

direct_result decode_png(const read_at_function& read_at, std::uint64_t size, row_sink& rows)
{
    input from;
    from.read_at = &read_at;
    from.size = size;
    std::vector<unsigned char> icc;
    std::vector<unsigned char> pixels;
    std::vector<png_bytep> row_starts;
    read_guard state;
    state.png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &from, on_error, on_warning, &from, allocate, release);
    if (state.png == nullptr) {
        return {direct_status::not_here, ""};
    }
    state.info = png_create_info_struct(state.png);
    if (state.info == nullptr) {
        return {direct_status::not_here, ""};
    }
    // The caller's code may throw (std::bad_alloc), and so may the row's
    // allocation: the guard destroys libpng's state then too.
    return read_png(state, from, icc, pixels, row_starts, rows);
}
