// A plain PNG straight from libpng (png_decode.h).
#include "png_decode.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <png.h>

namespace {

struct input {
    const read_at_function* read_at = nullptr;
    std::uint64_t size = 0;
    std::uint64_t at = 0;
    char words[256] = {};
    // Until the header and the chunks before the pixels are read, any
    // complaint leaves the picture to libvips, which reads it as it always
    // has (libpng warns of a "known incorrect sRGB profile" before the iCCP
    // chunk that sends a picture to libvips is seen).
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

// Reads the picture. What it changes and the jump's target or a destructor
// reads (from, row) lives in decode_png, outside the function that sets the
// jump, so the jump leaves none of it indeterminate; and no object here with
// a destructor is alive while libpng is called, so the jump skips none.
direct_result read_png(const read_guard& state, input& from, std::vector<unsigned char>& row, row_sink& rows)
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
    from.before_pixels = false;
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    const int depth = png_get_bit_depth(png, info);
    const int colour = png_get_color_type(png, info);
    const bool palette = colour == PNG_COLOR_TYPE_PALETTE;
    const bool transparent_colour = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    const bool plain = depth <= 8 && png_get_interlace_type(png, info) == PNG_INTERLACE_NONE &&
                       png_get_valid(png, info, PNG_INFO_iCCP) == 0 && png_get_valid(png, info, PNG_INFO_eXIf) == 0 &&
                       (!transparent_colour || palette);
    if (!plain) {
        return {direct_status::not_here, ""};
    }
    const direct_status verdict = rows.header({width, height});
    if (verdict != direct_status::ok) {
        return {verdict, ""};
    }
    // 8-bit RGB or RGBA, as libvips gives them: a palette and gray of fewer
    // bits expanded (a palette's transparency to alpha), gray to RGB.
    png_set_expand(png);
    if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA) {
        png_set_gray_to_rgb(png);
    }
    png_read_update_info(png, info);
    const std::size_t channels = png_get_channels(png, info);
    if ((channels != 3 && channels != 4) || png_get_bit_depth(png, info) != 8) {
        png_error(png, "unexpected channels after expansion");
    }
    row.resize(static_cast<std::size_t>(width) * channels);
    if (!rows.begin(width, height, channels)) {
        return {direct_status::stopped, ""};
    }
    for (png_uint_32 y = 0; y < height; ++y) {
        from.last_row = y + 1 == height;
        png_read_row(png, row.data(), nullptr);
        rows.add_rows(row.data(), 1, row.size());
    }
    return {};
}

}  // namespace

direct_result decode_png(const read_at_function& read_at, std::uint64_t size, row_sink& rows)
{
    input from;
    from.read_at = &read_at;
    from.size = size;
    std::vector<unsigned char> row;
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
    return read_png(state, from, row, rows);
}
