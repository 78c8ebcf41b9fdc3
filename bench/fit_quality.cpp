// The quality benchmark of tonemill-fit's core: how far what the calculator
// shows is from the picture, as the eye sees both at viewing distance.
//
//   fit_quality [--check] [--previews DIR] PICTURE...
//
// For each picture (decoded by ImageMagick's convert into 8-bit sRGB with
// alpha), the source is taken to linear light (alpha over white, Rec. 709
// luminance) and area-averaged to 128x64 under the framing of the method;
// the method's levels are taken to the display model's light. Both are
// blurred by a Gaussian of sigma 1 pixel (the eye mixing neighbouring
// pixels), turned into CIE L*, and compared: the mean of |delta L*| and the
// signed mean (shown minus source, a brightness bias).
//
// Also, for each: the error the eye sees from 30 cm under the luminance
// filter of S-CIELAB (seen_from), and the mean |delta L*| after a blur of 1.5 px.
//
// Methods: the README's ImageMagick recipe (its 16 grays read by tonemill's
// mapping, level = 7 - gray / 32), ImageMagick's Floyd-Steinberg onto the
// model's 8 grays (-remap), both stretched to 128x64 as they are and so
// compared with the stretched source; and every dither of the core,
// letterboxed (the default). Each under the presets even and linear.
//
// Everything on the source side here is this benchmark's own code (the sRGB
// curve with pow, the area average through a summed-area table), so that it
// checks the core rather than repeats it.
//
// --check: exit status 1 when a picture misses a target: the default dither
// within 0.55 mean and 0.3 bias under even, within 1.0 mean under linear, and
// at most a quarter of the recipe's mean under even. --previews DIR: writes
// each result as a PGM of the grays shown, for looking at.
// Without ImageMagick the benchmark says so and exits 0.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "display_model.h"
#include "fit_core.h"

namespace {

constexpr int screen_width = 128;
constexpr int screen_height = 64;
constexpr int screen_pixels = screen_width * screen_height;

using screen = std::vector<double>;  // linear light, row by row
using levels = std::vector<unsigned char>;

double srgb_to_light(double code)
{
    const double c = code / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double lightness(double y)
{
    return y > 216.0 / 24389.0 ? 116.0 * std::cbrt(y) - 16.0 : y * 24389.0 / 27.0;
}

std::string quoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// Runs a shell command and gives its standard output; false if it failed.
bool run_command(const std::string& command, std::vector<unsigned char>& output)
{
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return false;
    }
    output.clear();
    unsigned char buffer[65536];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        output.insert(output.end(), buffer, buffer + got);
    }
    return pclose(pipe) == 0;
}

struct rgba_picture {
    std::size_t width = 0;
    std::size_t height = 0;
    std::vector<unsigned char> pixels;  // R, G, B, A, sRGB-coded
};

// Reads the header's "NAME value" lines up to ENDHDR of a PAM file.
bool decode_pam(const std::vector<unsigned char>& file, rgba_picture& picture)
{
    std::size_t at = 0;
    auto line = [&]() {
        std::string text;
        while (at < file.size() && file[at] != '\n') {
            text += static_cast<char>(file[at++]);
        }
        ++at;
        return text;
    };
    if (line() != "P7") {
        return false;
    }
    std::size_t depth = 0;
    for (std::string text = line(); text != "ENDHDR"; text = line()) {
        if (at > file.size()) {
            return false;
        }
        unsigned long value = 0;
        if (std::sscanf(text.c_str(), "WIDTH %lu", &value) == 1) {
            picture.width = value;
        } else if (std::sscanf(text.c_str(), "HEIGHT %lu", &value) == 1) {
            picture.height = value;
        } else if (std::sscanf(text.c_str(), "DEPTH %lu", &value) == 1) {
            depth = value;
        } else if (std::sscanf(text.c_str(), "MAXVAL %lu", &value) == 1 && value != 255) {
            return false;
        }
    }
    const std::size_t count = picture.width * picture.height;
    if (depth < 1 || depth > 4 || file.size() - at < count * depth) {
        return false;
    }
    picture.pixels.resize(count * 4);
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char* p = &file[at + i * depth];
        unsigned char* q = &picture.pixels[i * 4];
        const bool gray = depth <= 2;
        q[0] = p[0];
        q[1] = gray ? p[0] : p[1];
        q[2] = gray ? p[0] : p[2];
        q[3] = depth == 2 ? p[1] : depth == 4 ? p[3] : 255;
    }
    return true;
}

// The source's light on the screen: alpha over white, luminance by Rec. 709,
// each screen pixel the exact average over its rectangle of the picture,
// read from a summed-area table (piecewise bilinear between pixel corners,
// so fractional corners are exact).
screen reference_light(const rgba_picture& picture, framing frame)
{
    const std::size_t w = picture.width;
    const std::size_t h = picture.height;
    std::vector<double> table((w + 1) * (h + 1), 0.0);
    for (std::size_t y = 0; y < h; ++y) {
        double row_sum = 0;
        for (std::size_t x = 0; x < w; ++x) {
            const unsigned char* p = &picture.pixels[(y * w + x) * 4];
            const double light = 0.2126 * srgb_to_light(p[0]) + 0.7152 * srgb_to_light(p[1]) + 0.0722 * srgb_to_light(p[2]);
            const double alpha = p[3] / 255.0;
            row_sum += alpha * light + (1 - alpha);
            table[(y + 1) * (w + 1) + x + 1] = table[y * (w + 1) + x + 1] + row_sum;
        }
    }
    auto integral = [&](double x, double y) {
        const std::size_t x0 = std::min(static_cast<std::size_t>(x), w - 1);
        const std::size_t y0 = std::min(static_cast<std::size_t>(y), h - 1);
        const double fx = x - x0;
        const double fy = y - y0;
        auto at = [&](std::size_t xx, std::size_t yy) { return table[yy * (w + 1) + xx]; };
        return at(x0, y0) * (1 - fx) * (1 - fy) + at(x0 + 1, y0) * fx * (1 - fy) + at(x0, y0 + 1) * (1 - fx) * fy +
               at(x0 + 1, y0 + 1) * fx * fy;
    };

    // Framing: the source rectangle and the screen rectangle it lands on.
    double sx = 0, sy = 0, sw = static_cast<double>(w), sh = static_cast<double>(h);
    int left = 0, top = 0, dw = screen_width, dh = screen_height;
    const double aspect = static_cast<double>(w) / static_cast<double>(h);
    if (frame == framing::letterbox) {
        if (aspect > 2.0) {
            dh = std::max(1, static_cast<int>(std::floor(screen_width / aspect + 0.5)));
        } else {
            dw = std::max(1, static_cast<int>(std::floor(screen_height * aspect + 0.5)));
        }
        left = (screen_width - dw) / 2;
        top = (screen_height - dh) / 2;
    } else if (frame == framing::fill) {
        if (aspect > 2.0) {
            sw = 2.0 * sh;
            sx = (w - sw) / 2;
        } else {
            sh = sw / 2.0;
            sy = (h - sh) / 2;
        }
    }
    screen light(screen_pixels, 1.0);
    for (int r = 0; r < dh; ++r) {
        const double y0 = sy + sh * r / dh;
        const double y1 = sy + sh * (r + 1) / dh;
        for (int c = 0; c < dw; ++c) {
            const double x0 = sx + sw * c / dw;
            const double x1 = sx + sw * (c + 1) / dw;
            const double sum = integral(x1, y1) - integral(x0, y1) - integral(x1, y0) + integral(x0, y0);
            light[(top + r) * screen_width + left + c] = sum / ((x1 - x0) * (y1 - y0));
        }
    }
    return light;
}

screen shown_light(const levels& map, const display_model& model)
{
    screen light(screen_pixels);
    for (int i = 0; i < screen_pixels; ++i) {
        light[i] = srgb_to_light(model.grays[map[i]]);
    }
    return light;
}

// The eye: a Gaussian of sigma 1 pixel, cut at 4 sigma, the screen's edge
// pixels repeated beyond it.
screen blurred(const screen& light, double sigma = 1.0)
{
    constexpr int radius = 6;
    double kernel[2 * radius + 1];
    double total = 0;
    for (int d = -radius; d <= radius; ++d) {
        kernel[d + radius] = std::exp(-0.5 * d * d / (sigma * sigma));
        total += kernel[d + radius];
    }
    for (double& k : kernel) {
        k /= total;
    }
    screen across(screen_pixels), out(screen_pixels);
    for (int y = 0; y < screen_height; ++y) {
        for (int x = 0; x < screen_width; ++x) {
            double sum = 0;
            for (int d = -radius; d <= radius; ++d) {
                sum += kernel[d + radius] * light[y * screen_width + std::clamp(x + d, 0, screen_width - 1)];
            }
            across[y * screen_width + x] = sum;
        }
    }
    for (int y = 0; y < screen_height; ++y) {
        for (int x = 0; x < screen_width; ++x) {
            double sum = 0;
            for (int d = -radius; d <= radius; ++d) {
                sum += kernel[d + radius] * across[std::clamp(y + d, 0, screen_height - 1) * screen_width + x];
            }
            out[y * screen_width + x] = sum;
        }
    }
    return out;
}

// The eye at a viewing distance: the luminance filter of S-CIELAB (Zhang and
// Wandell, 1997), three Gaussians exp(-(x^2 + y^2) / s^2) of spreads 0.05,
// 0.225 and 7 degrees, each normalised to sum 1 and weighted 1.00327,
// 0.114416 and -0.117686, on a screen of 0.5 mm pixels held at distance_cm.
// Separable; the screen's edge pixels repeated beyond it.
screen seen_from(const screen& light, double distance_cm)
{
    const double pixels_per_degree = distance_cm * 10.0 * std::tan(3.14159265358979323846 / 180.0) / 0.5;
    const double spreads[] = {0.05, 0.225, 7.0};
    const double weights[] = {1.00327, 0.114416, -0.117686};
    screen out(screen_pixels, 0.0);
    for (int g = 0; g < 3; ++g) {
        const double spread = spreads[g] * pixels_per_degree;
        const int radius = std::max(1, static_cast<int>(std::ceil(spread * 3.0)));
        std::vector<double> kernel(2 * radius + 1);
        double total = 0;
        for (int d = -radius; d <= radius; ++d) {
            kernel[d + radius] = std::exp(-(d * d) / (spread * spread));
            total += kernel[d + radius];
        }
        for (double& k : kernel) {
            k /= total;
        }
        screen across(screen_pixels);
        for (int y = 0; y < screen_height; ++y) {
            for (int x = 0; x < screen_width; ++x) {
                double sum = 0;
                for (int d = -radius; d <= radius; ++d) {
                    sum += kernel[d + radius] * light[y * screen_width + std::clamp(x + d, 0, screen_width - 1)];
                }
                across[y * screen_width + x] = sum;
            }
        }
        for (int y = 0; y < screen_height; ++y) {
            for (int x = 0; x < screen_width; ++x) {
                double sum = 0;
                for (int d = -radius; d <= radius; ++d) {
                    sum += kernel[d + radius] * across[std::clamp(y + d, 0, screen_height - 1) * screen_width + x];
                }
                out[y * screen_width + x] += weights[g] * sum;
            }
        }
    }
    return out;
}

// Mean |delta L*| of what the eye sees of the two from distance_cm.
double viewing_error(const screen& source, const screen& shown, double distance_cm)
{
    const screen a = seen_from(source, distance_cm);
    const screen b = seen_from(shown, distance_cm);
    double total = 0;
    for (int i = 0; i < screen_pixels; ++i) {
        total += std::abs(lightness(std::max(b[i], 0.0)) - lightness(std::max(a[i], 0.0)));
    }
    return total / screen_pixels;
}

struct score {
    double mean = 0;  // mean |delta L*|
    double bias = 0;  // mean of shown L* minus source L*
    double at30 = 0;  // the viewing-model error at 30 cm
    double blur15 = 0;  // mean |delta L*| after a blur of 1.5 px
};

score compare(const screen& source, const screen& shown)
{
    const screen a = blurred(source);
    const screen b = blurred(shown);
    score s;
    for (int i = 0; i < screen_pixels; ++i) {
        const double d = lightness(b[i]) - lightness(a[i]);
        s.mean += std::abs(d);
        s.bias += d;
    }
    s.mean /= screen_pixels;
    s.bias /= screen_pixels;
    s.at30 = viewing_error(source, shown, 30.0);
    const screen a15 = blurred(source, 1.5);
    const screen b15 = blurred(shown, 1.5);
    for (int i = 0; i < screen_pixels; ++i) {
        s.blur15 += std::abs(lightness(b15[i]) - lightness(a15[i]));
    }
    s.blur15 /= screen_pixels;
    return s;
}

// A binary PGM's grays, 128x64; the header may hold comments.
bool decode_screen_pgm(const std::vector<unsigned char>& file, std::vector<int>& grays)
{
    std::size_t at = 2;
    int fields[3] = {0, 0, 0};
    if (file.size() < 2 || file[0] != 'P' || file[1] != '5') {
        return false;
    }
    for (int& field : fields) {
        while (at < file.size() && (std::isspace(file[at]) || file[at] == '#')) {
            if (file[at] == '#') {
                while (at < file.size() && file[at] != '\n') {
                    ++at;
                }
            } else {
                ++at;
            }
        }
        while (at < file.size() && std::isdigit(file[at])) {
            field = field * 10 + (file[at++] - '0');
        }
    }
    ++at;  // the one white-space byte before the pixels
    if (fields[0] != screen_width || fields[1] != screen_height || fields[2] != 255 ||
        file.size() < at + screen_pixels) {
        return false;
    }
    grays.assign(file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at + screen_pixels));
    return true;
}

// The README's recipe, as written there, and tonemill's mapping of its grays.
bool recipe_levels(const std::string& path, levels& map)
{
    std::vector<unsigned char> out;
    std::vector<int> grays;
    if (!run_command("convert " + quoted(path) + " -resize '128x64!' -colorspace Gray +dither -colors 16 pgm:-", out) ||
        !decode_screen_pgm(out, grays)) {
        return false;
    }
    map.resize(screen_pixels);
    for (int i = 0; i < screen_pixels; ++i) {
        map[i] = static_cast<unsigned char>(7 - grays[i] / 32);
    }
    return true;
}

// ImageMagick's Floyd-Steinberg onto a palette of the model's 8 grays.
bool remap_levels(const std::string& path, const display_model& model, const std::string& work_dir, levels& map)
{
    const std::string palette = work_dir + "/fit_quality_palette.pgm";
    std::FILE* file = std::fopen(palette.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    std::fprintf(file, "P5 8 1 255\n");
    std::fwrite(model.grays.data(), 1, level_count, file);
    if (std::fclose(file) != 0) {
        return false;
    }
    std::vector<unsigned char> out;
    std::vector<int> grays;
    if (!run_command("convert " + quoted(path + "[0]") +
                         " -auto-orient -background white -flatten -resize '128x64!' -colorspace Gray"
                         " -dither FloydSteinberg -remap " + quoted(palette) + " pgm:-",
                     out) ||
        !decode_screen_pgm(out, grays)) {
        return false;
    }
    map.resize(screen_pixels);
    for (int i = 0; i < screen_pixels; ++i) {
        const auto found = std::find(model.grays.begin(), model.grays.end(), grays[i]);
        if (found == model.grays.end()) {
            return false;
        }
        map[i] = static_cast<unsigned char>(found - model.grays.begin());
    }
    return true;
}

void write_preview(const std::string& path, const levels& map, const display_model& model)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return;
    }
    std::fprintf(file, "P5 %d %d 255\n", screen_width, screen_height);
    for (unsigned char level : map) {
        std::fputc(model.grays[level], file);
    }
    std::fclose(file);
}

struct method {
    const char* name;
    bool core;
    dither_method dither;
};

const method methods[] = {
    {"README recipe", false, dither_method::none},
    {"ImageMagick -remap", false, dither_method::floyd_steinberg},
    {"floyd-steinberg", true, dither_method::floyd_steinberg},
    {"atkinson", true, dither_method::atkinson},
    {"ordered", true, dither_method::ordered},
    {"blue-noise", true, dither_method::blue_noise},
    {"none", true, dither_method::none},
    {"dbs", true, dither_method::dbs},
    {"dbs-blur", true, dither_method::dbs_blur},
};

std::string base_name(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return name.substr(0, name.find('.'));
}

}  // namespace

int main(int argc, char* argv[])
{
    bool check = false;
    std::string previews;
    std::vector<std::string> pictures;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--check") == 0) {
            check = true;
        } else if (std::strcmp(argv[i], "--previews") == 0 && i + 1 < argc) {
            previews = argv[++i];
        } else {
            pictures.emplace_back(argv[i]);
        }
    }
    if (pictures.empty()) {
        std::fprintf(stderr, "Usage: fit_quality [--check] [--previews DIR] PICTURE...\n");
        return 1;
    }
    std::vector<unsigned char> ignored;
    if (!run_command("convert -version > /dev/null 2>&1", ignored)) {
        std::printf("skipped: ImageMagick's convert is not installed\n");
        return 0;
    }
    const std::string work_dir = previews.empty() ? std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp")
                                                  : previews;

    const fit_options defaults;
    const struct {
        const char* name;
        display_model model;
    } models[] = {{"even", even_display}, {"linear", linear_display()}};

    std::printf("Mean |delta L*| / bias (shown minus source), both blurred by a Gaussian of sigma 1 px;\n"
                "then the error the eye sees from 30 cm (S-CIELAB's luminance filter) and mean |delta L*|\n"
                "after a blur of sigma 1.5 px. The default dither is dbs.\n\n");
    std::printf("| Picture | Display |");
    for (const method& m : methods) {
        std::printf(" %s |", m.name);
    }
    std::printf("\n|---|---|");
    for (std::size_t i = 0; i < sizeof methods / sizeof methods[0]; ++i) {
        std::printf("---|");
    }
    std::printf("\n");

    int missed = 0;
    for (const std::string& path : pictures) {
        std::vector<unsigned char> pam;
        rgba_picture picture;
        if (!run_command("convert " + quoted(path + "[0]") +
                             " -auto-orient -colorspace sRGB -type TrueColorAlpha -depth 8 pam:- 2> /dev/null",
                         pam) ||
            !decode_pam(pam, picture) || picture.width == 0 || picture.height == 0) {
            std::printf("%s: not read by ImageMagick\n", path.c_str());
            ++missed;
            continue;
        }
        const screen letterboxed = reference_light(picture, framing::letterbox);
        const screen stretched = reference_light(picture, framing::stretch);
        srgb_picture in;
        in.width = picture.width;
        in.height = picture.height;
        in.channels = 4;
        in.pixels = picture.pixels.data();

        levels recipe;
        if (!recipe_levels(path, recipe)) {
            std::printf("%s: the README recipe failed\n", path.c_str());
            ++missed;
            continue;
        }
        const std::string name =
            base_name(path) + " " + std::to_string(picture.width) + "x" + std::to_string(picture.height);
        for (const auto& model : models) {
            const std::string label = name + " " + model.name;
            std::printf("| %s | %s |", name.c_str(), model.name);
            score recipe_score, default_score;
            for (const method& m : methods) {
                levels map(screen_pixels, 0);
                const screen* source = &stretched;
                if (m.core) {
                    fit_options options;
                    options.dither = m.dither;
                    options.display = model.model;
                    fit_picture(in, options, map.data());
                    source = &letterboxed;
                } else if (m.dither == dither_method::none) {
                    map = recipe;
                } else if (!remap_levels(path, model.model, work_dir, map)) {
                    std::printf(" failed |");
                    continue;
                }
                const score s = compare(*source, shown_light(map, model.model));
                std::printf(" %.2f / %+.2f / %.2f / %.3f |", s.mean, s.bias, s.at30, s.blur15);
                if (!m.core && m.dither == dither_method::none) {
                    recipe_score = s;
                }
                if (m.core && m.dither == defaults.dither) {
                    default_score = s;
                }
                if (!previews.empty()) {
                    std::string file = label + " " + m.name + ".pgm";
                    std::replace(file.begin(), file.end(), ' ', '-');
                    write_preview(previews + "/" + file, map, model.model);
                }
            }
            std::printf("\n");
            const bool even = std::strcmp(model.name, "even") == 0;
            std::string misses;
            if (even && default_score.mean > 0.55) {
                misses += " mean above 0.55;";
            }
            if (even && std::abs(default_score.bias) > 0.3) {
                misses += " bias beyond 0.3;";
            }
            if (!even && default_score.mean > 1.0) {
                misses += " mean above 1.0;";
            }
            if (even && default_score.mean * 4 > recipe_score.mean) {
                misses += " not 4x below the recipe;";
            }
            if (!misses.empty()) {
                std::printf("\nMISSED (%s):%s\n\n", label.c_str(), misses.c_str());
                ++missed;
            }
        }
    }
    if (check && missed > 0) {
        std::printf("\n%d target(s) missed\n", missed);
        return 1;
    }
    return 0;
}
