// The conversion core of tonemill-fit and the page: any picture, given as
// 8-bit sRGB pixels, to the 128x64 gray levels of the calculator's screen.
// Standard library only; decoding the picture is left to the caller.
#ifndef TONEMILL_FIT_CORE_H
#define TONEMILL_FIT_CORE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "display_model.h"
#include "screen.h"

// The largest picture that is converted, in pixels (width times height).
// Decoders refuse anything larger before decoding it.
constexpr std::uint64_t max_picture_pixels = 100'000'000;

// How the picture is put on the 128x64 screen. Each value has one row in the
// registry (methods.h), which gives its names; the values count from 0.
enum class framing {
    letterbox,  // the whole picture, centred, on the background; never cut or stretched
    fill,       // the screen filled, the picture cropped about its centre
    stretch,    // the picture stretched to 128x64
};
constexpr std::size_t framing_count = 3;

// The dithers, likewise one row each in the registry.
enum class dither_method {
    automatic,    // chosen by the picture's content: the default
    floyd_steinberg,
    atkinson,
    ordered,      // a fixed threshold pattern
    blue_noise,   // a fixed blue-noise threshold pattern
    none,         // nearest level
    dbs,          // direct binary search on the error seen at the viewing distance
    dbs_blur,     // direct binary search on the error after a blur of 1 pixel
    dbs_lines,    // dbs, with every pixel darker than white drawn: for line art and text
};
constexpr std::size_t dither_method_count = 9;

constexpr framing default_framing = framing::letterbox;
constexpr dither_method default_dither = dither_method::automatic;

// The values a tone option takes, its default, and the step of the page's
// slider. Every front end accepts exactly low to high.
struct tone_range {
    double low;
    double high;
    double initial;
    double step;

    // False for NaN.
    constexpr bool holds(double value) const { return value >= low && value <= high; }
};
constexpr tone_range brightness_range{-100.0, 100.0, 0.0, 1.0};
constexpr tone_range contrast_range{0.0, 10.0, 1.0, 0.05};
// The screen's distance from the eye, in cm, that the default dither is made
// for (a calculator is held at 25 to 40 cm).
constexpr tone_range viewing_distance_range{15.0, 100.0, 30.0, 1.0};

// A colour as 8-bit sRGB.
struct srgb_color {
    unsigned char red = 255;
    unsigned char green = 255;
    unsigned char blue = 255;
};

// "white", "black" or "#RRGGBB" (hex digits in either case) into color;
// false, with color unchanged, for anything else.
bool parse_color(const std::string& text, srgb_color& color);

// The part of the picture that fills the screen, in the picture's pixels
// (after its EXIF turn and the turn and mirror of fit_options): columns [left, left + width), rows [top, top +
// height). The framing then puts that part on the screen as if it were the
// whole picture. All four 0, the default, is the whole picture.
struct crop_rect {
    std::size_t left = 0;
    std::size_t top = 0;
    std::size_t width = 0;
    std::size_t height = 0;

    bool whole() const { return left == 0 && top == 0 && width == 0 && height == 0; }
};

// The turns a picture may be given before it is framed, clockwise, by their
// degrees: quarter_turn_names[k] is k quarter turns.
constexpr std::size_t quarter_turn_count = 4;
constexpr const char* quarter_turn_names[quarter_turn_count] = {"0", "90", "180", "270"};

// "" when crop lies inside a picture of width x height pixels (or is the
// whole picture), else what is wrong with it, as words that follow the
// crop's own "X,Y,W,H", for instance "reaches past the picture's right edge
// (the picture is 400x300 pixels)".
std::string crop_fault(const crop_rect& crop, std::size_t width, std::size_t height);

struct fit_options {
    // The picture's sRGB values negated (255 - v, alpha kept) before anything else.
    bool invert = false;
    // Turned clockwise by quarter_turns * 90 degrees (after its EXIF turn),
    // then mirrored left to right when mirror, before it is framed and
    // cropped: the crop counts in the turned picture.
    std::size_t quarter_turns = 0;
    bool mirror = false;
    framing frame = default_framing;
    crop_rect crop;
    dither_method dither = default_dither;
    // Tone, applied to lightness (CIE L*, 0 to 100) before dithering:
    // L* * contrast about 50, then + brightness. 0 and 1 change nothing.
    double brightness = brightness_range.initial;
    double contrast = contrast_range.initial;
    // Stretch the picture's own darkest and lightest to black and white first.
    bool stretch_contrast = false;
    display_model display = even_display;
    // Black and white taken to the light of the model's darkest and lightest
    // grays (a scale in linear light, as black-point compensation does), so
    // a model whose grays don't reach 0 and 255 keeps the picture's shadows
    // and highlights; false holds what lies outside at the end levels. A
    // model from 0 to 255 is the same either way.
    bool fit_to_display = true;
    // What shows through transparent pixels, and fills the bars beside a
    // letterboxed picture; composited in linear light.
    srgb_color background;
    // Seen from this far, in cm (viewing_distance_range).
    double viewing_distance_cm = viewing_distance_range.initial;
};

// A picture in memory: rows from the top, pixels from the left, no padding.
// The size of a picture of width x height pixels once turned as options say.
struct picture_size {
    std::size_t width = 0;
    std::size_t height = 0;
};
picture_size turned_size(std::size_t width, std::size_t height, const fit_options& options);

struct srgb_picture {
    std::size_t width = 0;
    std::size_t height = 0;
    std::size_t channels = 3;  // 3: R, G, B; 4: R, G, B, A (alpha not premultiplied)
    const unsigned char* pixels = nullptr;
};

// What the levels call for: a finding ("the picture is dark, ...", "" for
// nothing to say) and the choice that may help, which each front end names
// in its own words: tonemill-fit by its option (command_line_advice), the
// page by its control.
enum class advice_remedy { none, background_black, background_white, stretch_contrast };
struct fit_note {
    std::string finding;
    advice_remedy remedy = advice_remedy::none;
};

// Converts a picture whose rows come one at a time, from the top, as a
// decoder gives them, so the picture is never held whole. Its working memory
// is O(width + height) whatever the picture's shape, and its work O(pixels).
//
//   picture_fitter fitter(width, height, channels, options);
//   for each row from the top: fitter.add_row(srgb_row);
//   fitter.finish(level_map);
//
// width and height are the picture's as its rows come, before the turn of
// options. The picture must be 1 to max_picture_pixels pixels, with 3 or 4
// channels, and the crop inside it once turned (crop_fault); outside that, finish gives a white
// screen. The constructor allocates the
// working memory (std::bad_alloc when there is none); nothing after it does.
class picture_fitter {
public:
    picture_fitter(std::size_t width, std::size_t height, std::size_t channels, const fit_options& options);
    // A picture stored turned, given as its stored rows come: one upside
    // down gives the upright picture's rows from the bottom (add_row), one on
    // its side gives the upright picture's columns from the left edge or the
    // right (add_column). The same levels as row by row from the top, to the
    // bit. It holds what lies under one screen row or column at a time:
    // hold_bytes of it.
    // An interlaced picture's rows come in any order (add_row_at), each row's
    // averages held until finish; with a turn of 90 or 270 degrees, the rows
    // themselves are held. width and height are the upright picture's, before
    // the turn of options, which is made on the rows as they come.
    enum class order { rows_from_bottom, columns_from_left, columns_from_right, rows_in_any_order };
    picture_fitter(std::size_t width, std::size_t height, std::size_t channels, const fit_options& options,
                   order given);
    static std::uint64_t hold_bytes(std::size_t width, std::size_t height, std::size_t channels,
                                    const fit_options& options, order given);
    ~picture_fitter();
    picture_fitter(const picture_fitter&) = delete;
    picture_fitter& operator=(const picture_fitter&) = delete;

    // The rows that the framing shows, [first_row, end_row): a fill crop
    // leaves out rows at the top and bottom (all rows under a turn of 90 to
    // 270 degrees). add_row doesn't read the rows
    // outside them, so a decoder may skip converting those.
    std::size_t first_row() const;
    std::size_t end_row() const;

    // The next row: width * channels bytes of sRGB-coded values (R, G, B and
    // alpha when 4, not premultiplied). Not read, and may be null, when the
    // row is outside [first_row, end_row). Rows past the height are ignored.
    void add_row(const unsigned char* srgb_row);
    // count rows one after another in memory, no padding between them; a
    // strip costs less per row than a call of add_row for each.
    void add_rows(const unsigned char* srgb_rows, std::size_t count);
    // The next count pixels of the row being given, from the left, for a
    // row too long to hold (channels bytes each): the row is in once its
    // width of pixels is. The same levels as add_row, to the bit. Not for a
    // fitter made to take a turned picture.
    void add_row_part(const unsigned char* srgb_pixels, std::size_t count);

    // Row y, for a fitter made to take rows in any order.
    void add_row_at(std::size_t y, const unsigned char* srgb_row);

    // The next column, height pixels of channels bytes from the top (from
    // the bottom when from_bottom), for a fitter made to take columns; such
    // a fitter ignores add_row.
    // Columns past the width are ignored.
    void add_column(const unsigned char* srgb_column, bool from_bottom);

    // Fills level_map (level_map_size entries, row * 128 + column, 0 to 7):
    // the picture alpha composited over the background, framed, resampled and toned in
    // linear light, and dithered onto the display model's light. Rows never
    // given count as white, and rows given after finish are ignored. May be
    // called again as often as wanted: the resampled light is kept.
    void finish(level_screen& level_map);
    // The same with other tone, dither, display model and viewing distance:
    // the kept light toned and dithered again, without the picture. The
    // framing, the crop and the background stay the constructor's.
    void finish(level_screen& level_map, const fit_options& options);

    // The light the last finish dithered, row * 128 + column: the picture
    // framed, toned and held inside the levels' light (all 1, white, before
    // any finish).
    const std::array<double, level_map_size>& target_light() const;

    // What fit_advice says, for levels finish gave with options; after the
    // default dither, auto, first what it chose when that is not its photo
    // treatment ("auto: line art"). note is the finding alone, before it is
    // put in the command line's words.
    // The hint to stretch the contrast is given only where stretching gives
    // other levels (found by dithering again, which leaves the fitter as the
    // last finish left it).
    std::string advice(const level_screen& level_map, const fit_options& options);
    fit_note note(const level_screen& level_map, const fit_options& options);

private:
    struct state;
    std::unique_ptr<state> state_;
};

// The same for a picture held whole in memory: its rows fed to a
// picture_fitter. The same picture and options give the same levels on
// every platform, whether fed whole or row by row.
void fit_picture(const srgb_picture& picture, const fit_options& options, level_screen& level_map);

// A word for the user about the levels fit_picture gave, or "" when there is
// nothing to say: every pixel one level (with a hint at the other background
// when the picture has transparent pixels), or a picture left dark, with no
// level lighter than dark_picture_level but more than one level in it, when
// no tone option was given.
constexpr unsigned char dark_picture_level = 3;
std::string fit_advice(const srgb_picture& picture, const fit_options& options, const level_screen& level_map);

// A fit_note in tonemill-fit's words: "FINDING; try --OPTION ...", or the
// finding alone when it has no remedy.
std::string command_line_advice(const fit_note& note);

#endif
