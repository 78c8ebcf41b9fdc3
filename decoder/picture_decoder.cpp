// libvips at the edge: loading, orientation, colour and depth to 8-bit sRGB.
#include "picture_decoder.h"

#include <vips/vips.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "bmp_decode.h"

namespace {

// The picture is never decoded at less than this many times the size it
// takes on the screen, so our own resampling does the real reduction.
constexpr double least_oversampling = 4.0;

// Enough of the file's start to tell a BMP by its header.
constexpr std::size_t bmp_sniff_size = 64;

// A BMP within the pixel limit needs at most 4 bytes a pixel (RLE at most 2,
// as runs of one), besides headers, colour table and row padding.
constexpr std::uint64_t bmp_bytes_per_pixel_bound = 4;
constexpr std::uint64_t bmp_overhead_bound = 1 << 20;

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
        if (VIPS_INIT("tonemill-fit") != 0) {
            return false;
        }
        // Only the loaders libvips counts as fuzzed and safe with hostile input.
        vips_block_untrusted_set(TRUE);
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

std::string too_many_pixels(std::uint64_t width, std::uint64_t height, std::uint64_t max_pixels)
{
    return "the picture is " + std::to_string(width) + "x" + std::to_string(height) + " pixels, more than the limit of " +
           std::to_string(max_pixels);
}

// A loader switched off by vips_block_untrusted_set: libvips still
// recognises its format, but won't decode it.
bool loader_blocked(const char* loader)
{
    const VipsObjectClass* found = vips_class_find("VipsForeignLoad", loader);
    if (found == nullptr) {
        return true;
    }
    auto* operation = VIPS_OPERATION_CLASS(const_cast<VipsObjectClass*>(found));
    return (operation->flags & VIPS_OPERATION_BLOCKED) != 0;
}

// Where the picture's bytes come from: a file or memory.
struct picture_source {
    const char* path = nullptr;
    const unsigned char* data = nullptr;
    std::size_t size = 0;

    VipsSource* open() const
    {
        return path != nullptr ? vips_source_new_from_file(path) : vips_source_new_from_memory(data, size);
    }
};

// The largest factor the picture may be reduced by while it is decoded: the
// framed picture on the screen, times least_oversampling, must still fit in it.
double largest_reduction(double width, double height, framing frame)
{
    double across = width / (least_oversampling * picture_width);
    double down = height / (least_oversampling * picture_height);
    // Letterboxed, the side that meets the screen's edge decides; filled or
    // stretched, both sides must keep their resolution.
    return frame == framing::letterbox ? std::max(across, down) : std::min(across, down);
}

// The options a loader is given: never a truncated or damaged picture taken
// as whole; read once from the top unless it has to be turned; and, for the
// loaders that can, a reduction while decoding.
std::string load_options(const char* loader, double reduction, bool turned)
{
    std::string options = "fail_on=error";
    options += turned ? ",access=random" : ",access=sequential";
    if (std::strstr(loader, "Jpeg") != nullptr) {
        int shrink = reduction >= 8 ? 8 : reduction >= 4 ? 4 : reduction >= 2 ? 2 : 1;
        options += ",shrink=" + std::to_string(shrink);
    } else if (std::strstr(loader, "Webp") != nullptr && reduction > 1) {
        char scale[32];
        std::snprintf(scale, sizeof scale, ",scale=%.6f", 1 / reduction);
        options += scale;
    }
    return options;
}

// 3 or 4 bands of 8-bit sRGB, alpha last.
std::string to_srgb(vips_ref<VipsImage>& image)
{
    VipsImage* next = nullptr;
    if (vips_image_get_typeof(image.object, VIPS_META_ICC_NAME) != 0) {
        // A broken or unusual profile is passed over, as if the picture had none.
        if (vips_icc_transform(image.object, &next, "srgb", "embedded", TRUE, "depth", 8, nullptr) == 0) {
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

// Where vips_sink_disc's strips of decoded rows go: straight into the
// picture's own buffer, so the pixels are never held twice.
struct rows_target {
    unsigned char* pixels;
    std::size_t row_size;
    std::size_t pixel_size;
};

int copy_rows(VipsRegion* region, VipsRect* area, void* target_pointer)
{
    const auto* target = static_cast<const rows_target*>(target_pointer);
    const std::size_t width = static_cast<std::size_t>(area->width) * target->pixel_size;
    for (int y = area->top; y < area->top + area->height; ++y) {
        const auto* from = reinterpret_cast<const unsigned char*>(VIPS_REGION_ADDR(region, area->left, y));
        std::memcpy(target->pixels + static_cast<std::size_t>(y) * target->row_size +
                        static_cast<std::size_t>(area->left) * target->pixel_size,
                    from, width);
    }
    return 0;
}

std::string decode_with_vips(const picture_source& from, framing frame, std::uint64_t max_pixels,
                             decoded_picture& out)
{
    if (!start_vips()) {
        return "libvips could not be started: " + vips_reason();
    }
    vips_ref<VipsSource> source(from.open());
    if (source.object == nullptr) {
        return vips_reason();
    }
    const char* loader = vips_foreign_find_load_source(source.object);
    if (loader == nullptr || loader_blocked(loader)) {
        vips_error_clear();
        return "not a picture in a format read here (PNG, JPEG, WebP, GIF, TIFF, BMP)";
    }

    // The header first: size and orientation, before any pixel is decoded.
    vips_ref<VipsImage> header(vips_image_new_from_source(source.object, "fail_on=error", nullptr));
    if (header.object == nullptr) {
        return "it is damaged or cut short: " + vips_reason();
    }
    std::uint64_t width = static_cast<std::uint64_t>(vips_image_get_width(header.object));
    std::uint64_t height = static_cast<std::uint64_t>(vips_image_get_height(header.object));
    if (width * height > max_pixels) {
        return too_many_pixels(width, height, max_pixels);
    }
    bool turned = vips_image_get_orientation(header.object) > 1;
    bool sideways = vips_image_get_orientation_swap(header.object) != 0;
    header.reset(nullptr);

    double reduction = sideways ? largest_reduction(static_cast<double>(height), static_cast<double>(width), frame)
                                : largest_reduction(static_cast<double>(width), static_cast<double>(height), frame);
    std::string options = load_options(loader, reduction, turned);
    source.reset(from.open());
    if (source.object == nullptr) {
        return vips_reason();
    }
    vips_ref<VipsImage> image(vips_image_new_from_source(source.object, options.c_str(), nullptr));
    if (image.object == nullptr) {
        return "it can't be decoded: " + vips_reason();
    }
    if (turned) {
        VipsImage* upright = nullptr;
        if (vips_autorot(image.object, &upright, nullptr) != 0) {
            return "it can't be turned upright: " + vips_reason();
        }
        image.reset(upright);
    }
    std::string reason = to_srgb(image);
    if (!reason.empty()) {
        return reason;
    }

    // Decoding happens here, and a damaged or cut-short picture fails here.
    // Some loaders report a damaged part as an error but fill it in and go
    // on, so any error reported while decoding is a failure too.
    out.width = static_cast<std::size_t>(vips_image_get_width(image.object));
    out.height = static_cast<std::size_t>(vips_image_get_height(image.object));
    out.channels = static_cast<std::size_t>(vips_image_get_bands(image.object));
    if (out.width == 0 || out.height == 0 || out.width * out.height > max_pixels) {
        return "it decodes to an unexpected size";
    }
    out.srgb_pixels.resize(out.width * out.height * out.channels);
    vips_error_clear();
    rows_target target{out.srgb_pixels.data(), out.width * out.channels, out.channels};
    if (vips_sink_disc(image.object, copy_rows, &target) != 0 || vips_error_buffer()[0] != '\0') {
        out.srgb_pixels = {};
        return "it is damaged or cut short: " + vips_reason();
    }
    return "";
}

std::string decode_with_bmp(const unsigned char* data, std::size_t size, std::uint64_t max_pixels,
                            decoded_picture& out)
{
    decoded_bmp bmp;
    std::string reason = decode_bmp(data, size, max_pixels, bmp);
    if (!reason.empty()) {
        return reason;
    }
    out.width = bmp.width;
    out.height = bmp.height;
    out.channels = 4;
    out.srgb_pixels = std::move(bmp.rgba);
    return "";
}

// Reads the whole file; "" or why not.
std::string read_whole_file(std::FILE* file, std::uint64_t limit, std::vector<unsigned char>& data)
{
    unsigned char block[65536];
    std::size_t got;
    while ((got = std::fread(block, 1, sizeof block, file)) > 0) {
        data.insert(data.end(), block, block + got);
        if (data.size() > limit) {
            return "the file is larger than any BMP within the limit of the pixels it may have";
        }
    }
    if (std::ferror(file) != 0) {
        return std::strerror(errno);
    }
    return "";
}

}  // namespace

std::string decode_picture_file(const std::string& path, framing frame, std::uint64_t max_pixels,
                                decoded_picture& out)
{
    struct stat info{};
    if (stat(path.c_str(), &info) != 0) {
        return errno == ENOENT ? "no such file" : std::strerror(errno);
    }
    if (S_ISDIR(info.st_mode)) {
        return "it is a folder";
    }
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return std::strerror(errno);
    }
    unsigned char start[bmp_sniff_size];
    std::size_t got = std::fread(start, 1, sizeof start, file);
    if (got == 0) {
        bool failed = std::ferror(file) != 0;
        int error = errno;
        std::fclose(file);
        return failed ? std::strerror(error) : "the file is empty";
    }
    if (!looks_like_bmp(start, got)) {
        std::fclose(file);
        picture_source from;
        from.path = path.c_str();
        return decode_with_vips(from, frame, max_pixels, out);
    }
    std::vector<unsigned char> data(start, start + got);
    std::string reason = read_whole_file(file, max_pixels * bmp_bytes_per_pixel_bound + bmp_overhead_bound, data);
    std::fclose(file);
    if (!reason.empty()) {
        return reason;
    }
    return decode_with_bmp(data.data(), data.size(), max_pixels, out);
}

std::string decode_picture_memory(const unsigned char* data, std::size_t size, framing frame,
                                  std::uint64_t max_pixels, decoded_picture& out)
{
    if (size == 0) {
        return "the file is empty";
    }
    if (looks_like_bmp(data, size)) {
        return decode_with_bmp(data, size, max_pixels, out);
    }
    picture_source from;
    from.data = data;
    from.size = size;
    return decode_with_vips(from, frame, max_pixels, out);
}
