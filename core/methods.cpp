// The registry's rows (methods.h).
#include "methods.h"

namespace {

// Ties the enum values to the names, labels and functions that front ends use, in two constant
// tables. Compile-time checks prove that a table covers its enum's count and starts with the
// default, and the registries are views of the same rows, not copies. Lookup by value falls back
// to the first row, while lookup by name gives null, so a caller has to test the latter. Pointers
// and references handed out stay valid for the whole run, since the tables are static.
constexpr dither_entry dither_rows[] = {
    {dither_method::automatic, "auto", "Automatic (by content)", dither_auto, true},
    {dither_method::dbs, "dbs", "Direct binary search", dither_direct_binary_search, true},
    {dither_method::dbs_lines, "dbs-lines", "DBS, lines and text kept", dither_direct_binary_search_lines, true},
    {dither_method::dbs_blur, "dbs-blur", "DBS, 1-pixel blur (earlier)", dither_direct_binary_search_blur, false},
    {dither_method::floyd_steinberg, "floyd-steinberg", "Floyd\u2013Steinberg", dither_floyd_steinberg, false},
    {dither_method::atkinson, "atkinson", "Atkinson", dither_atkinson, false},
    {dither_method::ordered, "ordered", "Ordered pattern", dither_ordered, false},
    {dither_method::blue_noise, "blue-noise", "Blue noise", dither_blue_noise, false},
    {dither_method::none, "none", "None (nearest gray)", dither_nearest, false},
};

constexpr framing_entry framing_rows[] = {
    {framing::letterbox, "letterbox", "Whole picture", "the whole picture on the background"},
    {framing::fill, "fill", "Fill the screen, crop", "the screen filled, cropped about the centre"},
    {framing::stretch, "stretch", "Stretch", "the picture stretched to 128x64"},
};

// Each value of the enum in exactly one row, and the default first.
template <typename Entry, std::size_t size, typename Value>
constexpr bool each_value_once(const Entry (&rows)[size], Value Entry::*value, std::size_t value_count)
{
    // With as many rows as values and each value found once, no row is left over for a value
    // outside 0 to value_count - 1. The count comes from the constants beside the enums, so a new
    // value has to raise its constant as well as gain a row.
    if (size != value_count) {
        return false;
    }
    for (std::size_t v = 0; v < value_count; ++v) {
        std::size_t found = 0;
        for (const Entry& row : rows) {
            found += static_cast<std::size_t>(row.*value) == v ? 1 : 0;
        }
        if (found != 1) {
            return false;
        }
    }
    return true;
}
static_assert(each_value_once(dither_rows, &dither_entry::method, dither_method_count),
              "every dither has one row");
static_assert(each_value_once(framing_rows, &framing_entry::frame, framing_count), "every framing has one row");
static_assert(dither_rows[0].method == default_dither, "the default dither comes first");
static_assert(framing_rows[0].frame == default_framing, "the default framing comes first");

template <typename Entry, std::size_t size>
constexpr registry<Entry> registry_of(const Entry (&rows)[size])
{
    // Keeps a pointer to rows, so the array has to outlive the registry.
    return {rows, size};
}

template <typename Entry>
const Entry* find_named(const registry<Entry>& table, const std::string& name)
{
    for (const Entry& row : table) {
        // Compares the characters, so case matters: "DBS" doesn't find "dbs".
        if (name == row.name) {
            return &row;
        }
    }
    return nullptr;
}

}  // namespace

// Initialised from constant data, so code that runs during static initialisation elsewhere can
// already read it.
const registry<dither_entry> dither_registry = registry_of(dither_rows);
const registry<framing_entry> framing_registry = registry_of(framing_rows);

const dither_entry& dither_entry_of(dither_method method)
{
    for (const dither_entry& row : dither_rows) {
        if (row.method == method) {
            return row;
        }
    }
    return dither_rows[0];
}

const framing_entry& framing_entry_of(framing frame)
{
    for (const framing_entry& row : framing_rows) {
        if (row.frame == frame) {
            return row;
        }
    }
    return framing_rows[0];
}

const dither_entry* find_dither(const std::string& name)
{
    return find_named(dither_registry, name);
}

const framing_entry* find_framing(const std::string& name)
{
    return find_named(framing_registry, name);
}
