// A JPEG straight from libjpeg (jpeg_decode.h).
#include "jpeg_decode.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <jpeglib.h>
// After jpeglib.h, which it needs.
#include <jerror.h>

#include "exif_orientation.h"

namespace {

// How much of the file is read at a time.
constexpr std::size_t read_block = 1 << 16;
// The most rows asked of libjpeg at a time.
constexpr std::size_t strip_rows = 16;
// An APP1 segment holding EXIF data starts so.
constexpr char exif_start[] = "Exif\0\0";
constexpr std::size_t exif_start_size = 6;
constexpr unsigned marker_data_most = 0xFFFF;

// libjpeg's errors, and its warnings, end decoding by a jump back here.
struct error_handler {
    jpeg_error_mgr manager;
    std::jmp_buf back;
    char words[JMSG_LENGTH_MAX] = {};
    // While the ICC profile's chunks are put together, a warning (chunks
    // missing, repeated or out of order) marks the profile irregular instead.
    bool reading_icc = false;
    bool irregular_icc = false;
};

[[noreturn]] void on_error(j_common_ptr info)
{
    auto* handler = reinterpret_cast<error_handler*>(info->err);
    (*info->err->format_message)(info, handler->words);
    std::longjmp(handler->back, 1);
}

void on_message(j_common_ptr info, int level)
{
    // A warning (level -1): damaged data, or the file's end before the
    // picture's. libvips reports each as an error, and so does this.
    if (level < 0) {
        auto* handler = reinterpret_cast<error_handler*>(info->err);
        if (handler->reading_icc) {
            handler->irregular_icc = true;
            return;
        }
        on_error(info);
    }
}

// The file through read_at, a block at a time; its end read as an end of
// picture marker, with a warning, as libjpeg's own source does.
struct block_source {
    jpeg_source_mgr manager;
    const read_at_function* read_at = nullptr;
    std::uint64_t size = 0;
    std::uint64_t at = 0;
    std::vector<unsigned char> block;
    bool ended = false;
};

void init_source(j_decompress_ptr) {}
void term_source(j_decompress_ptr) {}

boolean fill_input_buffer(j_decompress_ptr info)
{
    auto* source = reinterpret_cast<block_source*>(info->src);
    std::size_t got = source->at < source->size ? (*source->read_at)(source->at, source->block.data(), read_block) : 0;
    if (got == 0) {
        if (!source->ended) {
            source->ended = true;
            WARNMS(info, JWRN_JPEG_EOF);
        }
        source->block[0] = 0xFF;
        source->block[1] = JPEG_EOI;
        got = 2;
    } else {
        source->at += got;
    }
    source->manager.next_input_byte = source->block.data();
    source->manager.bytes_in_buffer = got;
    return TRUE;
}

void skip_input_data(j_decompress_ptr info, long count)
{
    auto* source = reinterpret_cast<block_source*>(info->src);
    while (count > 0) {
        if (static_cast<std::size_t>(count) <= source->manager.bytes_in_buffer) {
            source->manager.next_input_byte += count;
            source->manager.bytes_in_buffer -= static_cast<std::size_t>(count);
            return;
        }
        count -= static_cast<long>(source->manager.bytes_in_buffer);
        source->manager.bytes_in_buffer = 0;
        fill_input_buffer(info);
    }
}

// libjpeg's state, destroyed on every way out. Zeroed first, so that
// destroying it before jpeg_create_decompress has run does nothing.
struct decompress_guard {
    jpeg_decompress_struct info{};
    ~decompress_guard() { jpeg_destroy_decompress(&info); }
};

// The ICC profile libjpeg allocated with malloc.
struct c_freer {
    void operator()(JOCTET* data) const { std::free(data); }
};

// The EXIF orientation and the ICC profile, from the markers saved with the
// header. Called where the jump is set (read_jpeg), and as there no object
// with a destructor is alive while libjpeg is called.
void read_orientation_and_profile(jpeg_decompress_struct& info, error_handler& errors, jpeg_picture& picture)
{
    for (jpeg_saved_marker_ptr marker = info.marker_list; marker != nullptr; marker = marker->next) {
        if (marker->marker == JPEG_APP0 + 1 && marker->data_length >= exif_start_size &&
            std::memcmp(marker->data, exif_start, exif_start_size) == 0) {
            picture.orientation = exif_orientation(std::vector<unsigned char>(marker->data, marker->data + marker->data_length));
            break;
        }
    }
    // Chunks of a profile that libjpeg finds irregular are libvips' to put
    // together, as it always does, and the picture with them.
    errors.reading_icc = true;
    {
        JOCTET* profile = nullptr;
        unsigned profile_size = 0;
        const bool has_profile = jpeg_read_icc_profile(&info, &profile, &profile_size);
        // Owned at once; libjpeg is not called again while it is held, so
        // no jump passes over it.
        const std::unique_ptr<JOCTET, c_freer> owned(profile);
        if (has_profile) {
            picture.icc.assign(profile, profile + profile_size);
        }
    }
    errors.reading_icc = false;
}

// Reads the picture. What it changes and the jump's target or a destructor
// reads lives in decode_jpeg, outside the function that sets the jump, so
// the jump leaves none of it indeterminate; and no object here with a
// destructor is alive while libjpeg is called, so the jump skips none.
direct_result read_jpeg(jpeg_decompress_struct& info, error_handler& errors, block_source& source,
                        jpeg_picture& picture, std::vector<unsigned char>& strip, row_sink& rows)
{
    if (setjmp(errors.back) != 0) {
        const bool no_memory = errors.manager.msg_code == JERR_OUT_OF_MEMORY;
        return {no_memory ? direct_status::no_memory : direct_status::damaged, errors.words};
    }
    jpeg_create_decompress(&info);
    source.manager.init_source = init_source;
    source.manager.fill_input_buffer = fill_input_buffer;
    source.manager.skip_input_data = skip_input_data;
    source.manager.resync_to_restart = jpeg_resync_to_restart;
    source.manager.term_source = term_source;
    source.manager.bytes_in_buffer = 0;
    source.manager.next_input_byte = nullptr;
    info.src = &source.manager;
    jpeg_save_markers(&info, JPEG_APP0 + 1, marker_data_most);
    jpeg_save_markers(&info, JPEG_APP0 + 2, marker_data_most);
    jpeg_read_header(&info, TRUE);
    const bool colour = info.jpeg_color_space == JCS_YCbCr || info.jpeg_color_space == JCS_RGB;
    if ((!colour && info.jpeg_color_space != JCS_GRAYSCALE) || info.data_precision != 8) {
        return {direct_status::not_here, ""};
    }
    picture.width = info.image_width;
    picture.height = info.image_height;
    picture.gray = info.jpeg_color_space == JCS_GRAYSCALE;
    read_orientation_and_profile(info, errors, picture);
    if (errors.irregular_icc || picture.orientation == 0) {
        return {direct_status::not_here, ""};
    }
    const direct_status verdict = rows.header({picture.width, picture.height, picture.orientation, &picture.icc, picture.gray});
    if (verdict != direct_status::ok) {
        return {verdict, ""};
    }
    // As libvips asks: RGB (a gray picture's value in all three), the
    // accurate integer transform, smooth upsampling of the colour.
    info.out_color_space = JCS_RGB;
    info.dct_method = JDCT_ISLOW;
    const std::size_t factor = rows.reduction();
    info.scale_num = 1;
    info.scale_denom = static_cast<unsigned>(factor);
    jpeg_start_decompress(&info);
    if (info.output_width != (picture.width + factor - 1) / factor ||
        info.output_height != (picture.height + factor - 1) / factor) {
        return {direct_status::damaged, "it decodes to an unexpected size"};
    }
    const std::size_t row_size = static_cast<std::size_t>(info.output_width) * 3;
    if (!rows.begin(info.output_width, info.output_height, 3)) {
        return {direct_status::stopped, ""};
    }
    strip.resize(row_size * strip_rows);
    JSAMPROW pointers[strip_rows];
    for (std::size_t i = 0; i < strip_rows; ++i) {
        pointers[i] = strip.data() + i * row_size;
    }
    while (info.output_scanline < info.output_height) {
        const JDIMENSION got = jpeg_read_scanlines(&info, pointers, static_cast<JDIMENSION>(strip_rows));
        rows.add_rows(strip.data(), got, row_size);
    }
    // Done at the last row, as libvips is: what follows it in the file
    // (padding, an end marker missing or replaced, any other marker) is not
    // read, so it is no damage to the picture.
    return {};
}

}  // namespace

direct_result decode_jpeg(const read_at_function& read_at, std::uint64_t size, row_sink& rows)
{
    // Made in this order, so that libjpeg's state is destroyed first, while
    // its error manager and source are still there.
    error_handler errors;
    block_source source;
    source.read_at = &read_at;
    source.size = size;
    source.block.resize(read_block);
    jpeg_picture picture;
    std::vector<unsigned char> strip;
    decompress_guard guard;
    guard.info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = on_error;
    errors.manager.emit_message = on_message;
    // The caller's code may throw (std::bad_alloc), and so may the copies
    // made here: the guard destroys libjpeg's state then too.
    return read_jpeg(guard.info, errors, source, picture, strip, rows);
}
