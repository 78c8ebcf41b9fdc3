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

namespace {

// 512x512: a few bytes of RLE can claim a picture at the limit, and freed
// pictures stay in AddressSanitizer's quarantine, so the limit is kept well
// below what would carry a run past libFuzzer's 512 MB.
constexpr std::uint64_t fuzz_max_pixels = 1 << 18;

}  // namespace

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
