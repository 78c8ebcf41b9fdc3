// libFuzzer target for tonemill-fit's BMP decoder (bitmap/bmp_decode.h), from
// memory. A finding is a crash, a hang, a sanitizer report, a leak, or a
// result that breaks the decoder's promise: a reason of one line with an
// empty picture, or a picture of 1 to the limit's pixels holding exactly
// width * height * 4 bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "bmp_decode.h"
#include "fuzz_promise.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    decoded_bmp picture;
    const std::string reason = decode_bmp(data, size, fuzz_max_pixels, picture);
    check(looks_like_bmp(data, size) || !reason.empty());
    if (!reason.empty()) {
        check(reason.find('\n') == std::string::npos);
        check(picture.width == 0 && picture.height == 0 && picture.rgba.empty());
        return 0;
    }
    check(picture.width >= 1 && picture.height >= 1);
    check(picture.width * picture.height <= fuzz_max_pixels);
    check(picture.rgba.size() == picture.width * picture.height * 4);
    return 0;
}
