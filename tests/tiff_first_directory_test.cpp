// The TIFF source that shows libvips the first directory alone: where the
// first directory's next field is found, for each layout and for headers cut
// short, and a long chain of directories read by libvips as one page, with
// the first page's pixel, where libvips alone counts every directory.
#include <gtest/gtest.h>

#include <cstring>
#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include "test_support.h"
#include "tiff_first_directory.h"

namespace {

tiff_read_at reader_of(const bytes& file)
{
    return [&file](std::uint64_t offset, unsigned char* out, std::size_t count) {
        if (offset > file.size() || file.size() - offset < count) {
            return false;
        }
        std::memcpy(out, file.data() + offset, count);
        return true;
    };
}

// The header, the pixel and its padding byte, then the first directory's
// count and six entries: where its next field is, by the layout's sizes.
constexpr std::uint64_t classic_next_field = 8 + 2 + 2 + 6 * 12;
constexpr std::uint64_t big_next_field = 16 + 2 + 8 + 6 * 20;

TEST(TiffFirstDirectory, NextFieldOfEachLayout)
{
    const struct {
        const char* name;
        tiff_layout layout;
        std::uint64_t offset;
        std::size_t size;
    } rows[] = {
        {"little-endian", tiff_layout::little_endian, classic_next_field, 4},
        {"big-endian", tiff_layout::big_endian, classic_next_field, 4},
        {"BigTIFF", tiff_layout::big_tiff, big_next_field, 8},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const bytes file = tiff_directory_chain(1, 200, row.layout);
        const tiff_next_field field = first_next_directory_field(reader_of(file), file.size());
        EXPECT_EQ(field.offset, row.offset);
        EXPECT_EQ(field.size, row.size);
        // That field holds where the second directory starts: just after it.
        EXPECT_EQ(file[row.offset + (row.layout == tiff_layout::big_endian ? 3 : 0)], row.offset + row.size);

        // Cut anywhere before the field's end, there is nothing to hide.
        for (std::size_t size = 0; size < row.offset + row.size; ++size) {
            const bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(size));
            EXPECT_EQ(first_next_directory_field(reader_of(cut), cut.size()).size, 0u) << size << " bytes";
        }
    }
    // Not a TIFF header: neither byte order, or another version.
    for (const bytes& header : {bytes{'I', 'M', 42, 0, 8, 0, 0, 0, 0, 0}, bytes{'I', 'I', 44, 0, 8, 0, 0, 0, 0, 0},
                                bytes{'I', 'I', 43, 0, 4, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0}}) {
        EXPECT_EQ(first_next_directory_field(reader_of(header), header.size()).size, 0u);
    }
}

int pages_libvips_sees(VipsSource* source, int& gray)
{
    VipsImage* image = nullptr;
    EXPECT_EQ(vips_tiffload_source(source, &image, "fail_on", VIPS_FAIL_ON_ERROR, nullptr), 0) << vips_error_buffer();
    g_object_unref(source);
    if (image == nullptr) {
        return -1;
    }
    const int pages = vips_image_get_n_pages(image);
    double* values = nullptr;
    int count = 0;
    EXPECT_EQ(vips_getpoint(image, &values, &count, 0, 0, nullptr), 0);
    gray = count == 1 ? static_cast<int>(values[0]) : -1;
    g_free(values);
    EXPECT_EQ(vips_image_get_width(image), 1);
    g_object_unref(image);
    return pages;
}

// The chain as libvips itself counts it, and as it sees it through the source.
TEST(TiffFirstDirectory, LibvipsVisitsTheFirstDirectoryAlone)
{
    ASSERT_EQ(VIPS_INIT("tiff_first_directory_test"), 0);
    constexpr std::size_t extra = 4000;
    for (tiff_layout layout : {tiff_layout::little_endian, tiff_layout::big_endian, tiff_layout::big_tiff}) {
        SCOPED_TRACE(static_cast<int>(layout));
        const bytes file = tiff_directory_chain(extra, 123, layout);
        int gray = -1;
        EXPECT_EQ(pages_libvips_sees(vips_source_new_from_memory(file.data(), file.size()), gray), int{extra} + 1);
        EXPECT_EQ(gray, 123);
        gray = -1;
        EXPECT_EQ(pages_libvips_sees(first_directory_source(-1, 0, file.data(), file.size()), gray), 1);
        EXPECT_EQ(gray, 123);

#ifndef _WIN32
        // The same through a file's descriptor.
        temp_dir dir;
        write_file(dir.path / "chain.tif", file);
        const int descriptor = open((dir.path / "chain.tif").string().c_str(), O_RDONLY);
        ASSERT_GE(descriptor, 0);
        gray = -1;
        EXPECT_EQ(pages_libvips_sees(first_directory_source(descriptor, file.size(), nullptr, 0), gray), 1);
        EXPECT_EQ(gray, 123);
        close(descriptor);
#endif
    }
}

}  // namespace
