// The decoder edge: the file opened once, its format told from its first
// bytes by the table of formats (format_table.cpp), then that format's
// decoder, called from here: libvips' loader for it, the system's libjpeg,
// libpng or libwebp, or the GIF or BMP decoder; its size through the one
// gate, the picture turned upright, brought to 8-bit sRGB and given on row
// by row.
#include "picture_decoder.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <sys/stat.h>
#include <utility>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

#include "bmp_decode.h"
#include "byte_order.h"
#include "file_read.h"
#include "format_table.h"
#include "gif_decode.h"
#include "held_memory.h"
#include "icc_srgb.h"
#include "picture_input.h"
#include "row_sink.h"
#include "row_turner.h"
#include "vips_decode.h"
#include "vips_module.h"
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

// How much is read at a time from a pipe, a FIFO or a device.
constexpr std::size_t read_block = 1 << 16;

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

// The one gate before any pixel, whoever decodes: the stored picture's size
// within the limits (check_size), then offered to the caller upright.
bool offered_upright(picture_rows& rows, std::uint64_t width, std::uint64_t height, unsigned orientation)
{
    const bool sideways = orientation >= 5;  // turned a quarter, width and height swap
    return rows.accepts(static_cast<std::size_t>(sideways ? height : width),
                        static_cast<std::size_t>(sideways ? width : height));
}

decode_result pass_gate(std::uint64_t width, std::uint64_t height, unsigned orientation, std::uint64_t max_pixels,
                        picture_rows& rows)
{
    decode_result verdict = check_size(width, height, max_pixels);
    if (verdict.ok() && !offered_upright(rows, width, height, orientation)) {
        verdict = declined();
    }
    return verdict;
}

// Every decoder's rows but the BMP decoder's on their way to the caller: the
// header through the gate, then the format's own steps before any pixel
// (what it will hold whole, its profile: once the header is read, and once
// the rows' shape is known), then the rows turned upright (through a matrix
// profile, where a step set one). A picture stopped here keeps why.
class gated_rows final : public row_sink {
public:
    using header_step = std::function<direct_status(const stored_picture& picture, gated_rows& gate)>;
    using begin_step = std::function<bool(std::size_t width, std::size_t height, std::size_t channels, gated_rows& gate)>;

    gated_rows(std::uint64_t max_pixels, picture_rows& rows, header_step on_header = nullptr,
               begin_step on_begin = nullptr)
        : max_pixels_(max_pixels), rows_(rows), on_header_(std::move(on_header)), on_begin_(std::move(on_begin))
    {
    }

    direct_status header(const stored_picture& picture) override
    {
        picture_ = picture;
        orientation_ = static_cast<int>(picture.orientation);
        verdict = pass_gate(picture.width, picture.height, picture.orientation, max_pixels_, rows_);
        if (!verdict.ok()) {
            return direct_status::stopped;
        }
        return on_header_ ? on_header_(picture, *this) : direct_status::ok;
    }

    bool begin(std::size_t width, std::size_t height, std::size_t channels) override
    {
        if (on_begin_ && !on_begin_(width, height, channels, *this)) {
            return false;
        }
        width_ = width;
        channels_ = channels;
        turner_.emplace(rows_, orientation_);
        turner_->begin(width, height, channels);
        return true;
    }

    void add_rows(const unsigned char* srgb_rows, std::size_t count, std::size_t row_size) override
    {
        if (profile != nullptr) {
            for (std::size_t i = 0; i < count; ++i) {
                converted_.assign(srgb_rows + i * row_size, srgb_rows + i * row_size + width_ * channels_);
                profile->convert(converted_.data(), width_, channels_);
                turner_->add_row(converted_.data());
            }
        } else if (orientation_ > 1) {
            turner_->add_rows(srgb_rows, count);
        } else if (count == 1) {
            rows_.add_row(srgb_rows);
        } else {
            rows_.add_rows(srgb_rows, count, row_size);
        }
    }

    // An interlaced picture's rows in the order of its passes, to a sink that
    // takes them so for less than the picture's indices (1 byte a pixel).
    bool begin_any_order(std::size_t width, std::size_t height, std::size_t channels) override
    {
        constexpr auto any_order = stored_order::rows_in_any_order;
        any_order_ = rows_.turned();
        if (any_order_ == nullptr ||
            any_order_->turned_held(width, height, channels, any_order) >= std::uint64_t{width} * height) {
            return false;
        }
        any_order_->begin_turned(width, height, channels, any_order);
        return true;
    }
    void add_row_at(std::size_t y, const unsigned char* srgb_row) override { any_order_->add_row_at(y, srgb_row); }

    std::size_t reduction() override { return factor; }

    // A turned picture held whole is given at the end.
    void end()
    {
        if (turner_) {
            turner_->end();
        }
    }

    // A step stopping the picture, and why.
    bool stop(decode_result why)
    {
        verdict = std::move(why);
        return false;
    }
    // A step refusing a picture that would need too much memory.
    direct_status refuse(const std::string& too_much)
    {
        stop(failure(decode_status::too_large, too_much));
        return direct_status::stopped;
    }

    // The header, as given.
    const stored_picture& picture() const { return picture_; }

    decode_result verdict;
    const matrix_profile_to_srgb* profile = nullptr;  // set by the format's step
    std::size_t factor = 1;  // the rows' reduction each way, set by the format's step

private:
    std::uint64_t max_pixels_;
    picture_rows& rows_;
    header_step on_header_;
    begin_step on_begin_;
    stored_picture picture_;
    int orientation_ = 1;
    std::size_t width_ = 0, channels_ = 0;
    std::optional<row_turner> turner_;
    turned_rows* any_order_ = nullptr;
    std::vector<unsigned char> converted_;  // a row through the profile
};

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
    // What must be held whole is within the budget, and a JPEG's scans
    // within their limit, or the picture is refused before it is decoded.
    gated_rows sink(max_pixels, rows, nullptr, [&](std::size_t width, std::size_t height, std::size_t channels,
                                                   gated_rows& gate) {
        if (width == 0 || height == 0 || width > max_pixels / height) {
            return gate.stop(failure(decode_status::damaged, "it decodes to an unexpected size"));
        }
        const stored_picture& stored = gate.picture();
        const held_need need = with_strips(read_held(input, stored.width, stored.height), stored.width, stored.height,
                                           stored.pixel_bytes);
        std::string too_much = jpeg_scans_fault(need, stored.width * stored.height);
        if (too_much.empty()) {
            too_much = held_memory_fault(
                need, row_turner::held_bytes(rows, static_cast<int>(stored.orientation), width, height, channels));
        }
        return too_much.empty() || gate.stop(failure(decode_status::too_large, too_much));
    });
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

}  // namespace

// A TIFF as libvips sees it holds its first directory alone.
decode_result read_tiff(const picture_input& input, std::uint64_t max_pixels, picture_rows& rows)
{
    return decode_with_vips(input, vips_part::loader::tiff, no_claim, tiff_held, max_pixels, rows);
}

namespace {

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

// What a decoder of the system's library writing through the gate comes to:
// why the gate stopped it, the library's failure, or the picture (a turned
// one held whole given at the end).
decode_result gated_outcome(gated_rows& sink, const picture_input& input, vips_part::loader format,
                            const direct_result& result)
{
    if (!sink.verdict.ok()) {
        return sink.verdict;
    }
    if (result.status != direct_status::ok) {
        return library_failure(input, format, result);
    }
    sink.end();
    return {};
}
#endif

// ---- JPEG ----

#ifdef TONEMILL_DIRECT_JPEG
// A JPEG straight from libjpeg, turned and brought to sRGB as decode_with_vips
// does; one that libjpeg's RGB would not show as libvips does (CMYK, a
// profile other than sRGB's or a matrix one) goes to decode_with_vips.
decode_result decode_with_jpeg(const picture_input& input, std::uint64_t max_pixels, picture_rows& rows)
{
    matrix_profile_to_srgb matrix_profile;
    gated_rows sink(max_pixels, rows, [&](const stored_picture& picture, gated_rows& gate) {
        const int orientation = static_cast<int>(picture.orientation);
        const bool sideways = orientation >= 5;
        // libjpeg's DCT scaling, as far as the caller takes it.
        const std::size_t taken = rows.reduction_taken(static_cast<std::size_t>(sideways ? picture.height : picture.width),
                                                       static_cast<std::size_t>(sideways ? picture.width : picture.height));
        std::size_t factor = 1;
        for (const std::size_t f : reduction_factors) {
            factor = f <= taken ? f : factor;
        }
        const std::vector<unsigned char>& icc = *picture.icc;
        if (!icc.empty() && !is_plain_srgb_profile(icc.data(), icc.size())) {
            if (picture.gray || !matrix_profile.read(icc.data(), icc.size())) {
                return direct_status::not_here;
            }
            gate.profile = &matrix_profile;
        }
        if (factor > 1) {
            rows.reduced(row_turner::upright_grid(orientation, factor));
        }
        gate.factor = factor;
        const std::size_t width = static_cast<std::size_t>((picture.width + factor - 1) / factor);
        const std::size_t height = static_cast<std::size_t>((picture.height + factor - 1) / factor);
        const held_need need = jpeg_held_need(input_read_at(input));
        std::string too_much = jpeg_scans_fault(need, picture.width * picture.height);
        if (too_much.empty()) {
            too_much = held_memory_fault(need, row_turner::held_bytes(rows, orientation, width, height, 3));
        }
        return too_much.empty() ? direct_status::ok : gate.refuse(too_much);
    });
    const direct_result result = decode_jpeg(input_read_at(input), input_size(input), sink);
    if (result.status == direct_status::not_here) {
        return jpeg_with_vips(input, max_pixels, rows);
    }
    return gated_outcome(sink, input, vips_part::loader::jpeg, result);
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

// A PNG straight from libpng, a row at a time, turned and brought to sRGB as
// decode_with_vips does; one whose profile only libvips' colour engine
// applies (a gray or lookup-table one), or one libpng complains of before
// its pixels, goes to decode_with_vips.
decode_result decode_with_png(const picture_input& input, std::uint64_t max_pixels, picture_rows& rows)
{
    matrix_profile_to_srgb matrix_profile;
    gated_rows sink(
        max_pixels, rows,
        [&](const stored_picture& picture, gated_rows& gate) {
            const std::vector<unsigned char>& icc = *picture.icc;
            if (!icc.empty() && !is_plain_srgb_profile(icc.data(), icc.size())) {
                if (picture.gray || !matrix_profile.read(icc.data(), icc.size())) {
                    return direct_status::not_here;
                }
                gate.profile = &matrix_profile;
            }
            return direct_status::ok;
        },
        // An interlaced picture is held whole, as libvips holds it.
        [&](std::size_t width, std::size_t height, std::size_t channels, gated_rows& gate) {
            const std::string too_much = held_memory_fault(
                png_held_need(input_read_at(input)),
                row_turner::held_bytes(rows, static_cast<int>(gate.picture().orientation), width, height, channels));
            return too_much.empty() || gate.stop(failure(decode_status::too_large, too_much));
        });
    const direct_result result = decode_png(input_read_at(input), input_size(input), sink);
    if (result.status == direct_status::not_here) {
        return png_with_vips(input, max_pixels, rows);
    }
    return gated_outcome(sink, input, vips_part::loader::png, result);
}
#endif

}  // namespace

// ---- GIF ----

// GIF by the project's own decoder, row by row: libvips' reader holds the
// whole frame at 4 bytes a pixel, and shows a frame whose data is missing or
// cut short as whole.
decode_result decode_with_gif(const picture_input& input, std::uint64_t max_pixels, picture_rows& rows)
{
    gated_rows sink(max_pixels, rows);
    const direct_result result = decode_gif(input.reader(), sink);
    if (!sink.verdict.ok()) {
        return sink.verdict;
    }
    return result.status == direct_status::ok ? decode_result{} : failure(decode_status::damaged, result.message);
}

namespace {

// ---- WebP ----

#ifdef TONEMILL_DIRECT_WEBP
// A still WebP with no profile and nothing to turn, straight from libwebp,
// its rows given on as they are decoded.
decode_result decode_with_webp(const picture_input& input, std::uint64_t max_pixels, picture_rows& rows)
{
    // Held to what libvips would hold of it, as a turned one is.
    gated_rows sink(max_pixels, rows, [&](const stored_picture& picture, gated_rows& gate) {
        const std::string too_much = held_memory_fault(webp_held_need(picture.width, picture.height, input_size(input)), 0);
        return too_much.empty() ? direct_status::ok : gate.refuse(too_much);
    });
    const direct_result result = decode_webp(input_read_at(input), input_size(input), sink);
    return gated_outcome(sink, input, vips_part::loader::webp, result);
}

bool webp_read_here(const picture_input& input)
{
    return webp_decoded_here(input_read_at(input), input_size(input));
}
#endif

}  // namespace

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

namespace {

// ---- BMP ----

// A BMP file read through the descriptor, a window at a time, where it lies.
class bmp_descriptor_bytes final : public bmp_windowed_bytes {
public:
    bmp_descriptor_bytes(int descriptor, std::uint64_t size) : bmp_windowed_bytes(size), descriptor_(descriptor) {}

private:
    bool read_at(std::uint64_t offset, std::size_t count, unsigned char* out, std::string& reason) override
    {
        while (count > 0) {
            const std::int64_t got = read_at_offset(descriptor_, out, count, offset);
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
        declined = !offered_upright(rows, width, height, 1);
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

}  // namespace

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

namespace {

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
        const std::int64_t got = read_next(descriptor, data.data() + used, block);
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
                       "not a picture in a format read here (" + read_format_names(nullptr) + ")");
    }
    if (format->decode == nullptr) {
        return failure(decode_status::format_not_read, std::string("it is a picture in ") + format->name +
                                                           ", a format not read here: " + format->advice);
    }
    return format->decode(input, max_pixels, rows);
}

}  // namespace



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
    const int descriptor = open_file_to_read(path.c_str());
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
        const std::int64_t got = read_at_offset(descriptor, input.start, sizeof input.start, 0);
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
