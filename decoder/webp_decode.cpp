// A still WebP straight from libwebp (webp_decode.h).
#include "webp_decode.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <webp/decode.h>

#include "byte_order.h"
#include "exif_orientation.h"

namespace {

// The RIFF container: "RIFF", its size, "WEBP", then the first chunk's type
// at 12; an extended file's VP8X chunk has its flags at 20.
constexpr std::size_t first_chunk_at = 12;
constexpr std::size_t extended_flags_at = 20;
constexpr unsigned char has_icc_profile = 0x20;
constexpr unsigned char has_exif = 0x08;
constexpr unsigned char is_animated = 0x02;

// How much of the file is given to the decoder at a time.
constexpr std::size_t read_block = 1 << 16;

// The header's first part, enough for WebPGetFeatures in all but odd files.
constexpr std::size_t header_most = 1 << 20;

// A lossy picture of at least this many pixels has its rows handed on by a
// thread of their own (row_relay); a smaller one's would not pay for the thread.
constexpr std::uint64_t relay_pixels_least = 1 << 20;

// Gives the rows libwebp has decoded to the sink on a thread of its own, so
// that the sink sums them while libwebp decodes the next ones. Once
// WebPIAppend returns, the rows above the last one it reports are final
// (libwebp has waited for its own filtering thread) and it writes only below
// them, in the output buffer that holds the whole picture until the end.
// Where no thread can be started, offer gives the rows itself.
class row_relay {
public:
    explicit row_relay(row_sink& rows) : rows_(rows)
    {
        try {
            worker_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            // Given on this thread instead.
        }
    }
    row_relay(const row_relay&) = delete;
    row_relay& operator=(const row_relay&) = delete;
    ~row_relay() { stop(); }

    // Rows 0 to ready - 1 of rgb are final.
    void offer(const std::uint8_t* rgb, std::size_t stride, std::size_t ready)
    {
        if (!worker_.joinable()) {
            rows_.add_rows(rgb + given_ * stride, ready - given_, stride);
            given_ = ready;
            return;
        }
        {
            const std::lock_guard<std::mutex> hold(mutex_);
            rgb_ = rgb;
            stride_ = stride;
            ready_ = ready;
        }
        wake_.notify_one();
    }

    // Waits until every row offered is given; throws what the sink threw.
    // The rows given.
    std::size_t finish()
    {
        stop();
        if (failure_) {
            std::rethrow_exception(failure_);
        }
        return given_;
    }

private:
    void stop()
    {
        if (worker_.joinable()) {
            {
                const std::lock_guard<std::mutex> hold(mutex_);
                done_ = true;
            }
            wake_.notify_one();
            worker_.join();
        }
    }

    void run()
    {
        std::unique_lock<std::mutex> hold(mutex_);
        while (true) {
            wake_.wait(hold, [this] { return ready_ > given_ || done_; });
            if (ready_ == given_ || failure_) {
                return;  // done, and every row given
            }
            const std::uint8_t* rgb = rgb_;
            const std::size_t stride = stride_, ready = ready_, from = given_;
            hold.unlock();
            try {
                rows_.add_rows(rgb + from * stride, ready - from, stride);
            } catch (...) {
                hold.lock();
                failure_ = std::current_exception();
                return;
            }
            hold.lock();
            given_ = ready;
        }
    }

    row_sink& rows_;
    std::mutex mutex_;
    std::condition_variable wake_;
    const std::uint8_t* rgb_ = nullptr;
    std::size_t stride_ = 0;
    std::size_t ready_ = 0;  // rows offered
    std::size_t given_ = 0;  // rows given to the sink
    bool done_ = false;
    std::exception_ptr failure_;
    std::thread worker_;  // last, so that it starts when the rest is made
};

struct idec_closer {
    void operator()(WebPIDecoder* decoder) const { WebPIDelete(decoder); }
};

const char* status_words(VP8StatusCode status)
{
    switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY: return "libwebp ran out of memory";
    case VP8_STATUS_INVALID_PARAM: return "libwebp was given a wrong parameter";
    case VP8_STATUS_BITSTREAM_ERROR: return "its WebP data is damaged";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "it uses a WebP feature libwebp does not read";
    case VP8_STATUS_NOT_ENOUGH_DATA: return "its WebP data ends early";
    default: return "libwebp could not decode it";
    }
}

// A failure of libwebp, by its status.
direct_result failed(VP8StatusCode status)
{
    const bool no_memory = status == VP8_STATUS_OUT_OF_MEMORY;
    return {no_memory ? direct_status::no_memory : direct_status::damaged, status_words(status)};
}

// Where the picture's own data lie: from its ALPH chunk, if any, to the end
// of its VP8 or VP8L chunk, as libvips' demuxer hands them to libwebp, so
// nothing after it is taken for picture data. Every chunk must lie within
// the RIFF payload (riff_end), as the demuxer requires; false when one does
// not, or when there is no picture chunk.
bool find_frame(const read_at_function& read_at, std::uint64_t riff_end, std::uint64_t& start, std::uint64_t& end)
{
    constexpr std::size_t chunk_header = 8;
    constexpr int chunks_most = 4096;
    bool found = false;
    std::uint64_t at = first_chunk_at, alpha = 0;
    unsigned char head[chunk_header];
    for (int i = 0; i < chunks_most && at + chunk_header <= riff_end; ++i) {
        if (read_at(at, head, chunk_header) != chunk_header) {
            return false;
        }
        const std::uint64_t length = read_u32_le(head + 4);
        const std::uint64_t next = at + chunk_header + length + (length & 1);
        if (at + chunk_header + length > riff_end) {
            return false;
        }
        if (!found && std::memcmp(head, "ALPH", 4) == 0 && alpha == 0) {
            alpha = at;
        } else if (!found && (std::memcmp(head, "VP8 ", 4) == 0 || std::memcmp(head, "VP8L", 4) == 0)) {
            start = alpha != 0 ? alpha : at;
            end = at + chunk_header + length;
            found = true;
        }
        at = next;
    }
    return found;
}

}  // namespace

bool webp_decoded_here(const read_at_function& read_at, std::uint64_t size)
{
    unsigned char start[extended_flags_at + 1];
    if (read_at(0, start, sizeof start) != sizeof start) {
        return false;
    }
    const unsigned char* chunk = start + first_chunk_at;
    if (std::memcmp(chunk, "VP8 ", 4) == 0 || std::memcmp(chunk, "VP8L", 4) == 0) {
        return true;
    }
    const unsigned char flags = start[extended_flags_at];
    if (std::memcmp(chunk, "VP8X", 4) != 0 || (flags & (has_icc_profile | is_animated)) != 0) {
        return false;
    }
    if ((flags & has_exif) == 0) {
        return true;
    }
    // The EXIF chunk, after the picture's: read here only when it turns
    // nothing (orientation 1 or none); anything else is libvips' to turn.
    constexpr std::size_t exif_most = 1 << 16;
    std::uint64_t at = first_chunk_at;
    unsigned char head[8];
    for (int i = 0; i < 64 && at + 8 <= size && read_at(at, head, 8) == 8; ++i) {
        const std::uint64_t length = read_u32_le(head + 4);
        if (std::memcmp(head, "EXIF", 4) == 0) {
            if (length > exif_most) {
                return false;
            }
            std::vector<unsigned char> exif(static_cast<std::size_t>(length));
            return read_at(at + 8, exif.data(), exif.size()) == exif.size() && exif_orientation(exif) == 1;
        }
        at += 8 + length + (length & 1);
    }
    return false;
}

namespace {

// The picture's features, from a header read until libwebp has what it
// needs of it, and where its frame's data lie; ok, or why not.
direct_result read_header(const read_at_function& read_at, std::uint64_t size, WebPBitstreamFeatures& features,
                          std::uint64_t& frame_start, std::uint64_t& frame_end)
{
    std::vector<unsigned char> head;
    VP8StatusCode status = VP8_STATUS_NOT_ENOUGH_DATA;
    while (status == VP8_STATUS_NOT_ENOUGH_DATA && head.size() < size && head.size() < header_most) {
        const std::size_t had = head.size();
        head.resize(had + read_block);
        head.resize(had + read_at(had, head.data() + had, read_block));
        if (head.size() == had) {
            break;
        }
        status = WebPGetFeatures(head.data(), head.size(), &features);
    }
    if (status != VP8_STATUS_OK) {
        return failed(status);
    }
    // The file must hold all that its RIFF header says it does: libwebp
    // would read a lossy picture cut short by a few bytes, as libvips does not.
    constexpr std::size_t riff_size_at = 4, riff_header = 8;
    const std::uint64_t riff_size = head.size() >= riff_header ? read_u32_le(head.data() + riff_size_at) : 0;
    if (size < riff_header + riff_size) {
        return failed(VP8_STATUS_NOT_ENOUGH_DATA);
    }
    if (features.has_animation) {
        return {direct_status::damaged, "its header says it is animated"};
    }
    if (!find_frame(read_at, riff_header + riff_size, frame_start, frame_end)) {
        return failed(VP8_STATUS_BITSTREAM_ERROR);
    }
    return {};
}

// A lossless picture, decoded from the whole frame at once: given a block at
// a time, libwebp decodes a lossless picture's rows again from a checkpoint
// at each block, twice as slow.
direct_result decode_lossless(const read_at_function& read_at, std::uint64_t frame_start, std::uint64_t frame_end,
                              WebPDecoderConfig& config, const WebPBitstreamFeatures& features, std::size_t channels,
                              row_sink& rows)
{
    std::vector<unsigned char> file(static_cast<std::size_t>(frame_end - frame_start));
    std::size_t got = 0;
    while (got < file.size()) {
        const std::size_t count = read_at(frame_start + got, file.data() + got, file.size() - got);
        if (count == 0) {
            break;
        }
        got += count;
    }
    const VP8StatusCode status = WebPDecode(file.data(), got, &config);
    file = {};
    if (status != VP8_STATUS_OK) {
        return failed(status);
    }
    const WebPRGBABuffer& out = config.output.u.RGBA;
    const auto height = static_cast<std::size_t>(features.height);
    if (!rows.begin(static_cast<std::size_t>(features.width), height, channels)) {
        return {direct_status::stopped, ""};
    }
    rows.add_rows(out.rgba, height, static_cast<std::size_t>(out.stride));
    return {};
}

// A lossy picture, through the incremental decoder a block of the file at a
// time, each block's new rows given on at once.
direct_result decode_lossy(const read_at_function& read_at, std::uint64_t frame_start, std::uint64_t frame_end,
                           WebPDecoderConfig& config, const WebPBitstreamFeatures& features, std::size_t channels,
                           row_sink& rows)
{
    std::unique_ptr<WebPIDecoder, idec_closer> decoder(WebPIDecode(nullptr, 0, &config));
    if (!decoder) {
        return failed(VP8_STATUS_OUT_OF_MEMORY);
    }
    if (!rows.begin(static_cast<std::size_t>(features.width), static_cast<std::size_t>(features.height), channels)) {
        return {direct_status::stopped, ""};
    }
    int given = 0;
    // Made after the decoder, so that it stops before the rows are freed.
    std::unique_ptr<row_relay> relay =
        std::uint64_t(features.width) * std::uint64_t(features.height) >= relay_pixels_least
            ? std::make_unique<row_relay>(rows)
            : nullptr;
    std::vector<unsigned char> block(read_block);
    std::uint64_t at = frame_start;
    VP8StatusCode status = VP8_STATUS_SUSPENDED;
    while (status == VP8_STATUS_SUSPENDED) {
        const std::size_t got =
            at < frame_end ? read_at(at, block.data(), static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), frame_end - at))) : 0;
        if (got == 0) {
            status = VP8_STATUS_NOT_ENOUGH_DATA;
            break;
        }
        at += got;
        status = WebPIAppend(decoder.get(), block.data(), got);
        // The rows decoded so far go on at once.
        int last_row = 0, w = 0, h = 0, stride = 0;
        const std::uint8_t* rgb = WebPIDecGetRGB(decoder.get(), &last_row, &w, &h, &stride);
        if (rgb != nullptr && last_row > given && w == features.width && h == features.height &&
            static_cast<std::size_t>(stride) == static_cast<std::size_t>(w) * channels) {
            if (relay) {
                relay->offer(rgb, static_cast<std::size_t>(stride), static_cast<std::size_t>(last_row));
            } else {
                rows.add_rows(rgb + static_cast<std::size_t>(given) * static_cast<std::size_t>(stride),
                              static_cast<std::size_t>(last_row - given), static_cast<std::size_t>(stride));
            }
            given = last_row;
        }
    }
    if (relay) {
        relay->finish();
    }
    if (status != VP8_STATUS_OK || given != features.height) {
        return failed(status == VP8_STATUS_OK ? VP8_STATUS_NOT_ENOUGH_DATA : status);
    }
    return {};
}

}  // namespace

direct_result decode_webp(const read_at_function& read_at, std::uint64_t size, row_sink& rows)
{
    WebPBitstreamFeatures features;
    std::uint64_t frame_start = 0, frame_end = 0;
    const direct_result header = read_header(read_at, size, features, frame_start, frame_end);
    if (header.status != direct_status::ok) {
        return header;
    }
    const auto width = static_cast<std::uint64_t>(features.width);
    const auto height = static_cast<std::uint64_t>(features.height);
    const std::size_t channels = features.has_alpha ? 4 : 3;
    const bool lossless = features.format == 2;
    const direct_status verdict = rows.header({width, height});
    if (verdict != direct_status::ok) {
        return {verdict, ""};
    }

    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) {
        return {direct_status::unusable, "libwebp does not match the version it was built for"};
    }
    config.output.colorspace = features.has_alpha ? MODE_RGBA : MODE_RGB;
    // Lossy pictures' filtering on a second thread (the same pixels).
    config.options.use_threads = 1;
    // The rows go to config.output, freed on every way out (after the
    // incremental decoder, which is made and deleted inside decode_lossy).
    struct output_freer {
        WebPDecBuffer* output;
        ~output_freer() { WebPFreeDecBuffer(output); }
    } freer{&config.output};
    return lossless ? decode_lossless(read_at, frame_start, frame_end, config, features, channels, rows)
                    : decode_lossy(read_at, frame_start, frame_end, config, features, channels, rows);
}
