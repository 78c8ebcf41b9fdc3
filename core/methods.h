// The registry of the core's dithers and framings: one row each, in the order
// the user sees them, the default first. tonemill-fit's options and --help,
// the page's menus (through web/core_api.cpp), the tests and the fuzzer all
// read these tables, so a new dither is one function and one row here.
#ifndef TONEMILL_METHODS_H
#define TONEMILL_METHODS_H

#include <cstddef>
#include <string>

#include "dither.h"
#include "fit_options.h"
#include "light_screen.h"

// Fills level_map inside area from target and gives what it saw, as the
// dithers of dither.h do.
using dither_function = std::string (*)(const linear_screen& target, const screen_rect& area,
                                        const level_lights& lights, double viewing_distance_cm,
                                        level_screen& level_map);

struct dither_entry {
    dither_method method;
    const char* name;   // on the command line: --dither NAME
    const char* label;  // in the page's menu
    dither_function run;
    bool uses_viewing_distance;  // whether fit_options::viewing_distance_cm changes its levels
};

struct framing_entry {
    framing frame;
    const char* name;   // on the command line: --framing NAME
    const char* label;  // in the page's menu
    const char* help;   // a few words for --help
};

// A table's rows, for range-for and indexing.
template <typename Entry>
struct registry {
    const Entry* rows;
    std::size_t size;

    const Entry* begin() const { return rows; }
    const Entry* end() const { return rows + size; }
    const Entry& operator[](std::size_t index) const { return rows[index]; }
};

extern const registry<dither_entry> dither_registry;
extern const registry<framing_entry> framing_registry;

// The row of a dither or framing, by its value; every value has one (a value
// cast from outside the enum gets the default's).
const dither_entry& dither_entry_of(dither_method method);
const framing_entry& framing_entry_of(framing frame);

// The row with the command-line name, or null when there is none.
const dither_entry* find_dither(const std::string& name);
const framing_entry* find_framing(const std::string& name);

#endif
