// The display model's presets and its parser (display_model.h).
#include "display_model.h"

#include <vector>

#include "srgb.h"

// Turns a display setting into eight grays, either computed from the sRGB table or parsed from
// text, and looks up the light of a level. The parser tries the two preset names first, then
// splits the text at commas and checks each field. It fills a local model and copies it out only
// after the last check, so a failed parse leaves the caller's model as it was.
display_model linear_display()
{
    // For each level the code whose light is nearest to 1 - k/7.
    display_model model{};
    for (std::size_t k = 0; k < level_count; ++k) {
        // The divisor is level_count - 1, so level 7 asks for light 0. Level 4 asks for 3/7, about
        // 0.429, and gets code 175.
        const double wanted = 1.0 - static_cast<double>(k) / 7.0;
        std::size_t best = 0;
        for (std::size_t code = 1; code < srgb_light.size(); ++code) {
            double miss = srgb_light[code] - wanted;
            double best_miss = srgb_light[best] - wanted;
            // Squares compare the distances without their signs; the strict test keeps the lower
            // code on a tie.
            if (miss * miss < best_miss * best_miss) {
                best = code;
            }
        }
        model.grays[k] = static_cast<unsigned char>(best);
    }
    return model;
}

namespace {

// Splits text at commas; an empty text gives one empty field.
std::vector<std::string> split_at_commas(const std::string& text)
{
    // Starting with one field keeps back() valid. A comma always opens another, so "1,,2" gives
    // three fields, the middle one empty.
    std::vector<std::string> fields(1);
    for (char c : text) {
        if (c == ',') {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

// A whole number 0 to 255 written with 1 to 3 digits and nothing else.
bool parse_gray(const std::string& field, unsigned& gray)
{
    // Three digits reach 999 at most, so the sum cannot overflow and one range test at the end is
    // enough. On failure gray may already be changed.
    if (field.empty() || field.size() > 3) {
        return false;
    }
    gray = 0;
    for (char c : field) {
        if (c < '0' || c > '9') {
            return false;
        }
        gray = gray * 10 + static_cast<unsigned>(c - '0');
    }
    return gray <= 255;
}

}  // namespace

bool parse_display_model(const std::string& text, display_model& model, std::string& error)
{
    if (text == "even") {
        model = even_display;
        return true;
    }
    if (text == "linear") {
        model = linear_display();
        return true;
    }
    const std::vector<std::string> fields = split_at_commas(text);
    // Text without a comma lands here, a lone number or a misspelt preset alike.
    if (fields.size() == 1) {
        error = "expected even, linear or 8 grays G0,...,G7, found \"" + text + "\"";
        return false;
    }
    if (fields.size() != level_count) {
        error = "expected 8 grays G0,...,G7 separated by commas, found " + std::to_string(fields.size()) +
                " in \"" + text + "\"";
        return false;
    }
    display_model parsed{};
    for (std::size_t k = 0; k < level_count; ++k) {
        unsigned gray = 0;
        if (!parse_gray(fields[k], gray)) {
            error = "gray " + std::to_string(k) + " is \"" + fields[k] + "\", not a whole number from 0 to 255";
            return false;
        }
        parsed.grays[k] = static_cast<unsigned char>(gray);
        // Equal neighbours pass; only a rise is refused.
        if (k > 0 && parsed.grays[k] > parsed.grays[k - 1]) {
            error = "gray " + std::to_string(k) + " (" + std::to_string(gray) + ") is lighter than gray " +
                    std::to_string(k - 1) + " (" + std::to_string(parsed.grays[k - 1]) +
                    "): the grays go from level 0, the lightest, to level 7, the darkest";
            return false;
        }
    }
    // The grays never rise by now, so equal ends mean that all eight are equal.
    if (parsed.grays[0] == parsed.grays[level_count - 1]) {
        error = "all 8 grays are " + std::to_string(parsed.grays[0]) + ": level 0 must be lighter than level 7";
        return false;
    }
    model = parsed;
    return true;
}

// The level is not checked and must be below level_count; the gray, one byte, always fits the
// 256-entry table.
double level_light(const display_model& model, std::size_t level)
{
    return srgb_light[model.grays[level]];
}
