// The libvips part of the decoder edge (vips_decode.h): libvips started
// once, the input opened as a libvips source, the format's loader, the
// picture brought to 8-bit sRGB, and its rows handed on in strips.
#include "vips_decode.h"

#include <vips/vips.h>

#include <algorithm>
#include <vector>

#include "icc_srgb.h"
#include "tiff_first_directory.h"

namespace {

// Owns one reference to a libvips object.
template <typename T>
struct vips_ref {
    T* object = nullptr;
    vips_ref() = default;
    explicit vips_ref(T* o) : object(o) {}
    vips_ref(const vips_ref&) = delete;
    vips_ref& operator=(const vips_ref&) = delete;
    ~vips_ref() { reset(nullptr); }
    void reset(T* o)
    {
        if (object != nullptr) {
            g_object_unref(object);
        }
        object = o;
    }
};

// libvips' own warnings would go to standard error; each failure is reported
// once, as a line of ours.
void drop_log_message(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

bool start_vips()
{
    static const bool started = [] {
        // libvips loads every module in $VIPSHOME/lib/vips-modules-8.x when
        // it starts (PDF, OpenSlide, JPEG XL, HEIF, ImageMagick): none is a
        // loader used here, and loading them is most of libvips' start-up.
        // A VIPSHOME with no such folder skips them.
        g_setenv("VIPSHOME", "/nonexistent/tonemill-fit", TRUE);
        if (VIPS_INIT("tonemill-fit") != 0) {
            return false;
        }
        // One worker thread. With several, libvips 8.14 can abort on an
        // assertion (vips_worker_allocate: !pool->stop) when one of them meets
        // a damaged picture while another asks for work. The loaders decode
        // on one thread anyway, so little speed is lost.
        vips_concurrency_set(1);
        g_log_set_handler("VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE),
                          drop_log_message, nullptr);
        return true;
    }();
    return started;
}

// libvips' first error line, and the error buffer cleared.
std::string vips_reason()
{
    std::string text = vips_error_buffer();
    vips_error_clear();
    std::size_t end = text.find('\n');
    if (end != std::string::npos) {
        text.erase(end);
    }
    return text.empty() ? "libvips gave no reason" : text;
}

// libvips' whole error buffer, and the buffer cleared.
vips_part::result loader_failure()
{
    vips_part::result result{vips_part::outcome::failed, vips_error_buffer()};
    vips_error_clear();
    return result;
}

// A libvips loader from a source: vips_pngload_source and its kind.
using vips_loader = int (*)(VipsSource* source, VipsImage** out, ...);

vips_loader loader_of(vips_part::loader kind)
{
    switch (kind) {
    case vips_part::loader::png: return vips_pngload_source;
    case vips_part::loader::jpeg: return vips_jpegload_source;
    case vips_part::loader::webp: return vips_webpload_source;
    case vips_part::loader::tiff: break;
    }
    return vips_tiffload_source;
}

// The source libvips reads: the input as it is, or for a TIFF the input
// with its first directory the last (tiff_first_directory.h).
VipsSource* open_source(vips_part::loader kind, const vips_part::picture_bytes& input)
{
    if (kind == vips_part::loader::tiff) {
        return first_directory_source(input.descriptor, input.file_size, input.data, input.size);
    }
    return input.descriptor >= 0 ? vips_source_new_from_descriptor(input.descriptor)
                                 : vips_source_new_from_memory(input.data, input.size);
}

// The named loader for the format, every one told to refuse a damaged or
// truncated picture rather than fill it in, and to read once from the top.
// A JPEG or WebP is decoded at its full size: their loaders' reduction while
// decoding averages coded (sRGB) values, not light, and darkens fine detail
// (by 0.2 L* at a reduction of 2, 0.45 at 4, 0.8 at 8 on a detailed photo).
VipsImage* load(vips_loader loader, VipsSource* source)
{
    VipsImage* image = nullptr;
    const VipsFailOn fail_on = VIPS_FAIL_ON_ERROR;
    const VipsAccess access = VIPS_ACCESS_SEQUENTIAL;
    const int failed = loader(source, &image, "fail_on", fail_on, "access", access, nullptr);
    return failed == 0 ? image : nullptr;
}

// 3 or 4 bands of 8-bit sRGB, alpha last.
// matrix_profile is set to convert the rows when the picture's profile is a
// matrix-and-curves RGB one, applied here on the 8-bit rows: libvips would go
// through floating-point Lab for every pixel, three times as slow.
std::string to_srgb(vips_ref<VipsImage>& image, matrix_profile_to_srgb& matrix_profile, bool& use_matrix_profile)
{
    VipsImage* next = nullptr;
    const void* profile = nullptr;
    std::size_t profile_size = 0;
    use_matrix_profile = false;
    const VipsInterpretation stored = vips_image_get_interpretation(image.object);
    const bool rgb = vips_image_get_bands(image.object) >= 3 &&
                     (stored == VIPS_INTERPRETATION_sRGB || stored == VIPS_INTERPRETATION_RGB16);
    if (vips_image_get_typeof(image.object, VIPS_META_ICC_NAME) != 0 &&
        vips_image_get_blob(image.object, VIPS_META_ICC_NAME, &profile, &profile_size) == 0 &&
        !is_plain_srgb_profile(static_cast<const unsigned char*>(profile), profile_size)) {
        // A plain sRGB profile changes nothing and is skipped, at no cost.
        // A broken or unusual profile is passed over, as if the picture had none.
        if (rgb && matrix_profile.read(static_cast<const unsigned char*>(profile), profile_size)) {
            use_matrix_profile = true;
        } else if (vips_icc_transform(image.object, &next, "srgb", "embedded", TRUE, "depth", 8, nullptr) == 0) {
            image.reset(next);
        } else {
            vips_error_clear();
        }
    }
    if (vips_colourspace(image.object, &next, VIPS_INTERPRETATION_sRGB, nullptr) != 0) {
        return "its colours can't be converted to sRGB: " + vips_reason();
    }
    image.reset(next);
    if (vips_image_get_format(image.object) != VIPS_FORMAT_UCHAR) {
        if (vips_cast_uchar(image.object, &next, nullptr) != 0) {
            return "its pixels can't be brought to 8 bits: " + vips_reason();
        }
        image.reset(next);
    }
    int bands = vips_image_get_bands(image.object);
    int keep = vips_image_hasalpha(image.object) ? 4 : 3;
    if (bands < 3) {
        return "it has " + std::to_string(bands) + " channels after conversion to sRGB";
    }
    if (bands > keep) {
        if (vips_extract_band(image.object, &next, 0, "n", keep, nullptr) != 0) {
            return "its channels can't be taken apart: " + vips_reason();
        }
        image.reset(next);
    }
    return "";
}

// vips_sink_disc gives strips of whole rows, from the top, in order.
struct row_target {
    row_sink* sink;
    const matrix_profile_to_srgb* matrix_profile;  // or null
    std::size_t width, channels;
    std::vector<unsigned char> row;  // a row converted by the profile
};

int give_rows(VipsRegion* region, VipsRect* area, void* target_pointer)
{
    auto* target = static_cast<row_target*>(target_pointer);
    // A strip whose rows lie one after another goes on in one call.
    const std::size_t row_size = target->width * target->channels;
    if (target->matrix_profile == nullptr && area->left == 0 &&
        static_cast<std::size_t>(VIPS_REGION_LSKIP(region)) == row_size) {
        target->sink->add_rows(reinterpret_cast<const unsigned char*>(VIPS_REGION_ADDR(region, 0, area->top)),
                               static_cast<std::size_t>(area->height), row_size);
        return 0;
    }
    for (int y = area->top; y < area->top + area->height; ++y) {
        const auto* row = reinterpret_cast<const unsigned char*>(VIPS_REGION_ADDR(region, area->left, y));
        if (target->matrix_profile != nullptr) {
            target->row.assign(row, row + row_size);
            target->matrix_profile->convert(target->row.data(), target->width, target->channels);
            row = target->row.data();
        }
        target->sink->add_rows(row, 1, row_size);
    }
    return 0;
}

vips_part::result decode(const vips_part::request& request)
{
    if (!start_vips()) {
        return {vips_part::outcome::not_started, vips_reason()};
    }
    if (request.rows == nullptr) {
        return {vips_part::outcome::done, vips_version_string()};
    }
    // The header first: size and orientation, before any pixel is decoded.
    vips_ref<VipsSource> source(open_source(request.format, request.bytes));
    if (source.object == nullptr) {
        return {vips_part::outcome::no_source, vips_reason()};
    }
    vips_ref<VipsImage> image(load(loader_of(request.format), source.object));
    if (image.object == nullptr) {
        return loader_failure();
    }
    stored_picture header;
    header.width = static_cast<std::uint64_t>(vips_image_get_width(image.object));
    header.height = static_cast<std::uint64_t>(vips_image_get_height(image.object));
    header.pixel_bytes = static_cast<std::uint64_t>(VIPS_IMAGE_SIZEOF_PEL(image.object));
    // The orientation as stored: one outside 1 to 8 names no turn (libvips'
    // own getter would bring 9 and above to 8, a quarter turn).
    int orientation = 1;
    if (vips_image_get_typeof(image.object, VIPS_META_ORIENTATION) != 0 &&
        vips_image_get_int(image.object, VIPS_META_ORIENTATION, &orientation) != 0) {
        vips_error_clear();
        orientation = 1;
    }
    if (orientation < 1 || orientation > 8) {
        orientation = 1;
    }
    header.orientation = static_cast<unsigned>(orientation);
    if (request.rows->header(header) != direct_status::ok) {
        return {vips_part::outcome::stopped, ""};
    }
    matrix_profile_to_srgb matrix_profile;
    bool use_matrix_profile = false;
    const std::string unconverted = to_srgb(image, matrix_profile, use_matrix_profile);
    if (!unconverted.empty()) {
        return {vips_part::outcome::unconverted, unconverted};
    }
    // The rows as they will come: the stored (not yet turned) size, and 3 or
    // 4 channels (alpha last) of 8-bit sRGB.
    struct {
        std::size_t width, height, channels;
    } const shape{static_cast<std::size_t>(vips_image_get_width(image.object)),
                  static_cast<std::size_t>(vips_image_get_height(image.object)),
                  static_cast<std::size_t>(vips_image_get_bands(image.object))};
    if (!request.rows->begin(shape.width, shape.height, shape.channels)) {
        return {vips_part::outcome::stopped, ""};
    }

    // Decoding happens here, and a damaged or cut-short picture fails here.
    // Some loaders report a damaged part as an error but fill it in and go
    // on, so any error reported while decoding is a failure too.
    row_target target{request.rows, use_matrix_profile ? &matrix_profile : nullptr, shape.width, shape.channels, {}};
    vips_error_clear();
    if (vips_sink_disc(image.object, give_rows, &target) != 0 || vips_error_buffer()[0] != '\0') {
        return loader_failure();
    }
    return {};
}

}  // namespace

void tonemill_vips_decode(const vips_part::request* request, vips_part::result* result)
{
    *result = decode(*request);
}
