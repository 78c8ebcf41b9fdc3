// The written "Velmora.85s" as link software sees it: read back with the TI
// file library (libtifiles, pkg-config tifiles2), which has no code in common
// with the converter.
#include <gtest/gtest.h>

#include <glib.h>
// The library's headers use C99's "restrict", which C++ spells __restrict.
#define restrict __restrict
#include <tifiles.h>
#undef restrict

#include <string>
#include <vector>

#include "test_support.h"

namespace {

// The warnings and errors the library logs. It reports a checksum that
// doesn't match only this way; tifiles_file_read_regular still succeeds.
std::vector<std::string> library_warnings;

void collect_warning(const gchar*, GLogLevelFlags, const gchar* message, gpointer)
{
    library_warnings.emplace_back(message);
}

struct library_session {
    library_session()
    {
        g_log_set_handler("tifiles",
                          static_cast<GLogLevelFlags>(G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL |
                                                      G_LOG_LEVEL_WARNING | G_LOG_FLAG_FATAL),
                          collect_warning, nullptr);
        tifiles_library_init();
    }
    ~library_session() { tifiles_library_exit(); }
};

// What the library makes of one file.
struct library_view {
    CalcModel model_from_name = CALC_NONE;
    int read_error = -1;
    CalcModel model = CALC_NONE;
    unsigned entries = 0;
    std::string name;
    int type = -1;
    unsigned size = 0;
    bytes data;
    unsigned checksum = 0;         // the library's own sum
    unsigned stored_checksum = 0;  // what the file holds
    std::vector<std::string> warnings;
};

library_view read_with_library(const fs::path& path)
{
    library_view view;
    library_warnings.clear();
    view.model_from_name = tifiles_file_get_model(path.c_str());
    FileContent* content = tifiles_content_create_regular(view.model_from_name);
    view.read_error = tifiles_file_read_regular(path.c_str(), content);
    if (view.read_error == 0) {
        view.model = content->model;
        view.entries = content->num_entries;
        view.checksum = content->checksum;
        view.stored_checksum = content->stored_checksum;
        if (content->num_entries >= 1) {
            const VarEntry* entry = content->entries[0];
            view.name = entry->name;
            view.type = entry->type;
            view.size = entry->size;
            view.data.assign(entry->data, entry->data + entry->size);
        }
    }
    tifiles_content_delete_regular(content);
    view.warnings = library_warnings;
    return view;
}

// The levels held in a string variable's data: its length (2 bytes) and the
// leading 00 7F, then the planes of level bits 2, 1 and 0, 1024 bytes each.
std::vector<int> levels_in_variable_data(const bytes& data)
{
    std::vector<int> levels(128 * 64, 0);
    for (int plane = 0; plane < 3; ++plane) {
        for (int pixel = 0; pixel < 128 * 64; ++pixel) {
            unsigned char byte = data.at(4 + 1024 * plane + pixel / 8);
            if (byte & (0x80 >> (pixel % 8))) {
                levels[pixel] += 4 >> plane;
            }
        }
    }
    return levels;
}

TEST(TiFileLibrary, ReadsTheWrittenFileAndCatchesAFlippedPlaneByte)
{
    library_session session;
    temp_dir dir;
    fs::copy_file(fixture("pattern-im-bmp3.bmp"), dir.path / "pic.bmp");
    run_result run = run_tonemill(dir.path, {"pic"});
    ASSERT_EQ(run.status, 0) << run.out;

    // The library takes the model from the name's extension: .85s is a TI-85 string.
    library_view good = read_with_library(dir.path / "Velmora.85s");
    EXPECT_EQ(good.model_from_name, CALC_TI85);
    ASSERT_EQ(good.read_error, 0);
    EXPECT_EQ(good.model, CALC_TI85);
    EXPECT_EQ(good.entries, 1u);
    EXPECT_EQ(good.name, "Velmora");
    EXPECT_EQ(good.type, TI85_STRNG);
    EXPECT_STREQ(tifiles_vartype2string(CALC_TI85, static_cast<uint8_t>(good.type)), "STR");
    // The variable's data: string length (2) + 00 7F + three 1024-byte planes + 00.
    EXPECT_EQ(good.size, 3077u);
    EXPECT_EQ(good.data.size(), 3077u);
    if (good.data.size() == 3077u) {
        EXPECT_EQ(good.data[0] | good.data[1] << 8, 3075);
        EXPECT_EQ(good.data[2], 0x00);
        EXPECT_EQ(good.data[3], 0x7F);
        EXPECT_EQ(good.data[3076], 0x00);
        EXPECT_EQ(levels_in_variable_data(good.data), pattern_levels());
    }
    EXPECT_EQ(good.stored_checksum, good.checksum);
    EXPECT_EQ(good.stored_checksum, stored_checksum(read_file(dir.path / "Velmora.85s")));
    EXPECT_TRUE(good.warnings.empty()) << testing::PrintToString(good.warnings);

    // One bit flipped in a byte of the level-bit-1 plane: the library still
    // reads the file, but its sum no longer matches and it warns about it.
    bytes flipped = read_file(dir.path / "Velmora.85s");
    const std::size_t at = 1098 + 300;
    const unsigned before = flipped[at];
    flipped[at] ^= 0x10;
    write_file(dir.path / "flipped.85s", flipped);
    library_view bad = read_with_library(dir.path / "flipped.85s");
    ASSERT_EQ(bad.read_error, 0);
    EXPECT_EQ(bad.entries, 1u);
    EXPECT_EQ(bad.stored_checksum, good.stored_checksum);
    EXPECT_EQ(bad.checksum, (good.checksum - before + flipped[at]) & 0xFFFF);
    ASSERT_EQ(bad.warnings.size(), 1u);
    EXPECT_NE(bad.warnings[0].find("Checksum mismatch"), std::string::npos) << bad.warnings[0];
}

}  // namespace
