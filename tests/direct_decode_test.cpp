// The JPEG, PNG and WebP decoders built on the system's libraries, with each
// C++ allocation of a decode failed in turn: every failure must come out as
// std::bad_alloc with the library's state freed. The sanitizer build's
// LeakSanitizer reports what a way out leaves behind; elsewhere the C heap's
// bytes in use are compared before and after (run without glibc's thread
// cache, tests/CMakeLists.txt, whose freed blocks count as in use). Outside
// the sanitizer builds each malloc of a decode is failed in turn too:
// the decode must say memory ran out, from the library's own code, never
// that the picture is damaged.
#include <gtest/gtest.h>

#include <malloc.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "row_sink.h"
#include "test_support.h"

#ifdef TONEMILL_DIRECT_JPEG
#include "jpeg_decode.h"
#endif
#ifdef TONEMILL_DIRECT_PNG
#include "png_decode.h"
#endif
#ifdef TONEMILL_DIRECT_WEBP
#include "webp_decode.h"
#endif

namespace {

// How many allocations may still succeed before one fails; negative: none fails.
long allocations_left = -1;
long allocations_made = 0;

#ifndef TONEMILL_SANITIZED
long mallocs_left = -1;
long mallocs_made = 0;
#endif

}  // namespace

#ifndef TONEMILL_SANITIZED
// glibc's own malloc, under this one (the sanitizers have their own).
extern "C" void* __libc_malloc(std::size_t size);

extern "C" void* malloc(std::size_t size)
{
    ++mallocs_made;
    if (mallocs_left == 0) {
        mallocs_left = -1;
        errno = ENOMEM;
        return nullptr;
    }
    if (mallocs_left > 0) {
        --mallocs_left;
    }
    return __libc_malloc(size);
}
#endif

// Every operator new of this process goes through here (the array and
// nothrow forms call it).
void* operator new(std::size_t size)
{
    ++allocations_made;
    if (allocations_left == 0) {
        allocations_left = -1;
        throw std::bad_alloc();
    }
    if (allocations_left > 0) {
        --allocations_left;
    }
    if (void* block = std::malloc(size != 0 ? size : 1)) {
        return block;
    }
    throw std::bad_alloc();
}

// Not inlined, so that the compiler does not take their free for a
// mismatch with the operator new it sees at the caller.
__attribute__((noinline)) void operator delete(void* block) noexcept
{
    std::free(block);
}

__attribute__((noinline)) void operator delete(void* block, std::size_t) noexcept
{
    std::free(block);
}

namespace {

// The picture a decode gave: what its header said and every row's bytes.
struct decoded {
    direct_result result;
    std::size_t width = 0;
    std::size_t height = 0;
    std::size_t icc_size = 0;
    unsigned orientation = 0;
    std::vector<unsigned char> pixels;
};

using decode_function = std::function<void(const bytes& file, decoded& out)>;

// What the decoders give: the header's facts, and each call's rows copied
// by themselves, so that a row's copy can fail too.
struct collected_rows final : row_sink {
    decoded& out;
    explicit collected_rows(decoded& into) : out(into) {}
    direct_status header(const stored_picture& picture) override
    {
        out.width = static_cast<std::size_t>(picture.width);
        out.height = static_cast<std::size_t>(picture.height);
        out.icc_size = picture.icc != nullptr ? picture.icc->size() : 0;
        out.orientation = picture.orientation;
        return direct_status::ok;
    }
    bool begin(std::size_t width, std::size_t height, std::size_t channels) override
    {
        out.pixels.reserve(width * height * channels);
        return true;
    }
    void add_rows(const unsigned char* rows, std::size_t count, std::size_t row_size) override
    {
        std::vector<unsigned char> copy(rows, rows + count * row_size);
        out.pixels.insert(out.pixels.end(), copy.begin(), copy.end());
    }
    bool begin_any_order(std::size_t, std::size_t, std::size_t) override { return false; }
    void add_row_at(std::size_t, const unsigned char*) override {}
};

#ifdef TONEMILL_DIRECT_JPEG
void jpeg(const bytes& file, decoded& out)
{
    collected_rows sink(out);
    out.result = decode_jpeg(read_from(file), file.size(), sink);
}

// The JPEG with an ICC profile's one chunk put after its start marker (APP2,
// "ICC_PROFILE", chunk 1 of 1): libjpeg hands the profile over without
// reading it, so any bytes will do.
bytes with_icc_chunk(bytes jpeg_file)
{
    const std::string profile(300, 'p');
    const std::string tag("ICC_PROFILE\0\1\1", 14);
    const std::size_t length = 2 + tag.size() + profile.size();
    bytes segment = {0xFF, 0xE2, static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length & 0xFF)};
    segment.insert(segment.end(), tag.begin(), tag.end());
    segment.insert(segment.end(), profile.begin(), profile.end());
    jpeg_file.insert(jpeg_file.begin() + 2, segment.begin(), segment.end());
    return jpeg_file;
}
#endif

#ifdef TONEMILL_DIRECT_PNG
void png(const bytes& file, decoded& out)
{
    collected_rows sink(out);
    out.result = decode_png(read_from(file), file.size(), sink);
}
#endif

#ifdef TONEMILL_DIRECT_WEBP
void webp(const bytes& file, decoded& out)
{
    collected_rows sink(out);
    out.result = decode_webp(read_from(file), file.size(), sink);
}
#endif

struct failing_case {
    const char* name;
    bytes file;
    decode_function decode;
    bool damaged;  // the file is cut short, and the decode says so
};

std::vector<failing_case> failing_cases()
{
    std::vector<failing_case> cases;
    bytes cut;
#ifdef TONEMILL_DIRECT_JPEG
    // EXIF orientation and an ICC profile: both copied while libjpeg's
    // state and its malloc'd profile are held.
    cases.push_back({"JPEG with EXIF and ICC", with_icc_chunk(read_file(fixture("fit/orient-6.jpg"))), jpeg, false});
    cut = read_file(fixture("fit/colour-420.jpg"));
    cut.resize(cut.size() - 100);
    cases.push_back({"JPEG cut short", cut, jpeg, true});
#endif
#ifdef TONEMILL_DIRECT_PNG
    cases.push_back({"PNG", read_file(fixture("fit/bands-even.png")), png, false});
    // Held whole, with the row pointers; a profile; an EXIF block.
    cases.push_back({"interlaced PNG", read_file(fixture("fit/interlaced.png")), png, false});
    cases.push_back({"PNG with a profile", read_file(fixture("fit/colours-p3.png")), png, false});
    cases.push_back({"PNG with EXIF", read_file(fixture("fit/orient-6.png")), png, false});
    cut = read_file(fixture("fit/bands-even.png"));
    cut.resize(cut.size() - 40);
    cases.push_back({"PNG cut short", cut, png, true});
#endif
#ifdef TONEMILL_DIRECT_WEBP
    cases.push_back({"lossless WebP", read_file(fixture("fit/lossless.webp")), webp, false});
    cases.push_back({"lossy WebP", read_file(fixture("fit/lossy.webp")), webp, false});
#endif
    return cases;
}

// The C heap's bytes in use (0 under the sanitizers, whose allocator keeps
// its own count and reports leaks at exit).
std::size_t heap_in_use()
{
    return mallinfo2().uordblks;
}

TEST(DirectDecode, EachFailedAllocationThrowsAndFreesTheLibrarysState)
{
    const std::vector<failing_case> cases = failing_cases();
    if (cases.empty()) {
        GTEST_SKIP() << "built without the system's libjpeg, libpng and libwebp";
    }
    for (const failing_case& one : cases) {
        SCOPED_TRACE(one.name);
        // A whole decode first: what it gives, and how many allocations it makes.
        decoded whole;
        const long before = allocations_made;
        one.decode(one.file, whole);
        const long made = allocations_made - before;
        if (one.damaged) {
            EXPECT_EQ(whole.result.status, direct_status::damaged) << whole.result.message;
        } else {
            ASSERT_EQ(whole.result.status, direct_status::ok) << whole.result.message;
            EXPECT_EQ(whole.pixels.size() % (whole.width * whole.height), 0U);
            EXPECT_GE(whole.pixels.size(), whole.width * whole.height * 3);
        }
        ASSERT_GT(made, 0);
        for (long fail_at = 0; fail_at < made; ++fail_at) {
            decoded part;
            const std::size_t heap_before = heap_in_use();
            allocations_left = fail_at;
            bool threw = false;
            try {
                one.decode(one.file, part);
            } catch (const std::bad_alloc&) {
                threw = true;
            }
            allocations_left = -1;
            EXPECT_TRUE(threw) << "allocation " << fail_at << " of " << made << " failed, and the decode gave \""
                               << part.result.message << "\"";
            part = decoded();
            EXPECT_EQ(heap_in_use(), heap_before) << "allocation " << fail_at << " of " << made;
        }
    }
#ifdef TONEMILL_DIRECT_JPEG
    // The JPEG's profile and orientation were read, so their copies were failed.
    decoded jpeg_whole;
    jpeg(cases[0].file, jpeg_whole);
    EXPECT_EQ(jpeg_whole.icc_size, 300U);
    EXPECT_EQ(jpeg_whole.orientation, 6U);
#endif
}

TEST(DirectDecode, EachFailedMallocIsMemoryRunningOutNeverDamage)
{
#ifdef TONEMILL_SANITIZED
    GTEST_SKIP() << "the sanitizers' malloc is not replaced";
#else
    std::vector<failing_case> cases = failing_cases();
    if (cases.empty()) {
        GTEST_SKIP() << "built without the system's libjpeg, libpng and libwebp";
    }
    for (const failing_case& one : cases) {
        // libwebp 1.2.4's lossless decoder gives VP8_STATUS_BITSTREAM_ERROR
        // for some of its failed allocations and crashes on another, within
        // WebPDecode; its incremental one gives VP8_STATUS_USER_ABORT for one.
        // Its codes are taken as they are: for WebP only that it says
        // VP8_STATUS_OUT_OF_MEMORY where it does.
        if (one.damaged || std::string(one.name) == "lossless WebP") {
            continue;
        }
        const bool exact_codes = std::string(one.name) != "lossy WebP";
        SCOPED_TRACE(one.name);
        decoded whole;
        const long before = mallocs_made;
        one.decode(one.file, whole);
        const long made = mallocs_made - before;
        ASSERT_EQ(whole.result.status, direct_status::ok) << whole.result.message;
        int said_no_memory = 0;
        for (long fail_at = 0; fail_at < made; ++fail_at) {
            decoded part;
            mallocs_left = fail_at;
            try {
                one.decode(one.file, part);
            } catch (const std::bad_alloc&) {
                part.result.status = direct_status::stopped;  // ours, not the library's
            }
            mallocs_left = -1;
            // libpng's complaints before the pixels leave the PNG to libvips.
            if (exact_codes) {
                EXPECT_NE(part.result.status, direct_status::damaged)
                    << "malloc " << fail_at << " of " << made << " failed: \"" << part.result.message << "\"";
            }
            said_no_memory += part.result.status == direct_status::no_memory;
        }
        EXPECT_GT(said_no_memory, 0) << made << " mallocs";
    }
#endif
}

}  // namespace
