// libFuzzer target for tonemill-fit's decoding edge, from memory: libvips'
// loaders for PNG, JPEG, WebP and TIFF, the project's own GIF and BMP
// decoders, then the conversion of whatever decoded.
//
// A finding is a crash, a hang, a sanitizer report, a leak, a reason of more
// than one line, or a decoded picture whose size, channels or pixel count
// break the decoder's promise.
#include <cstddef>
#include <cstdint>
#include <string>

#include <vips/vips.h>

#include "fit_core.h"
#include "fuzz_promise.h"
#include "picture_decoder.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The decoder starts libvips itself; one thread and no cache keep runs
    // repeatable and the heap free of earlier inputs.
    VIPS_INIT("picture_decode_fuzz");
    vips_concurrency_set(1);
    vips_cache_set_max(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const framing frames[] = {framing::letterbox, framing::fill, framing::stretch};
    framing frame = frames[size % 3];
    decoded_picture picture;
    const decode_result result = decode_picture_memory(data, size, fuzz_max_pixels, picture);
    if (!result.ok()) {
        check(!result.message.empty() && result.message.find('\n') == std::string::npos);
        return 0;
    }
    check(picture.width >= 1 && picture.height >= 1);
    check(picture.width * picture.height <= fuzz_max_pixels);
    check(picture.channels == 3 || picture.channels == 4);
    check(picture.srgb_pixels.size() == picture.width * picture.height * picture.channels);

    fit_options options;
    options.frame = frame;
    level_screen level_map{};
    fit_picture({picture.width, picture.height, picture.channels, picture.srgb_pixels.data()}, options, level_map);
    for (unsigned char level : level_map) {
        check(level < level_count);
    }
    return 0;
}
