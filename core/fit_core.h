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
#include "fit_options.h"
#include "reduced_rows.h"
#include "screen.h"
#include "stored_order.h"

// "white", "black" or "#RRGGBB" (hex digits in either case) into color;
// false, with color unchanged, for anything else.
bool parse_color(const std::string& text, srgb_color& color);

// "" when crop lies inside a picture of width x height pixels (or is the
// whole picture), else what is wrong with it, as words that follow the
// crop's own "X,Y,W,H", for instance "reaches past the picture's right edge
// (the picture is 400x300 pixels)".
std::string crop_fault(const crop_rect& crop, std::size_t width, std::size_t height);

// The size of a picture of width x height pixels once turned as options say.
struct picture_size {
    std::size_t width = 0;
    std::size_t height = 0;
};
picture_size turned_size(std::size_t width, std::size_t height, const fit_options& options);

// Where pixel (x, y) of a width x height picture lands once turned and
// mirrored as options say.
struct picture_point {
    std::size_t x = 0;
    std::size_t y = 0;
};
picture_point turned_point(std::size_t x, std::size_t y, std::size_t width, std::size_t height,
                           const fit_options& options);

// The largest reduction_factors entry at which every screen pixel the
// framing shows still lies over at least reduced_blocks_across blocks each
// way, for a picture of width x height pixels (before the turn of options).
constexpr double reduced_blocks_across = 16.0;
std::size_t largest_reduction(std::size_t width, std::size_t height, const fit_options& options);

// A picture in memory: rows from the top, pixels from the left, no padding.
struct srgb_picture {
    std::size_t width = 0;
    std::size_t height = 0;
    std::size_t channels = 3;  // 3: R, G, B; 4: R, G, B, A (alpha not premultiplied)
    const unsigned char* pixels = nullptr;
};

// What the levels call for: a finding ("the picture is dark, ...", "" for
// nothing to say) and the choice that may help, which each front end names
// in its own words (advice_words): tonemill-fit by its option, the page by
// its control.
enum class advice_remedy { none, background_black, background_white, stretch_contrast };
struct fit_note {
    std::string finding;
    advice_remedy remedy = advice_remedy::none;
};
// A front end's words for a note: the finding, then its remedy as the front
// end names it, or the finding alone when it has none.
using advice_words = std::string (*)(const fit_note& note);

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
    // the turn of options, which is made on the rows as they come. With
    // reduced (reduced_rows.h), the rows come one a block of the grid, while
    // width, height, the crop and the framing stay the picture's own.
    using order = stored_order;
    picture_fitter(std::size_t width, std::size_t height, std::size_t channels, const fit_options& options,
                   order given, const reduced_rows& reduced = {});
    static std::uint64_t hold_bytes(std::size_t width, std::size_t height, std::size_t channels,
                                    const fit_options& options, order given, const reduced_rows& reduced = {});
    // Rows from the top, decoded reduced (reduced_rows): width and height are
    // the picture's own.
    picture_fitter(std::size_t width, std::size_t height, std::size_t channels, const fit_options& options,
                   const reduced_rows& reduced);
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
    // The same with other options, as far as serves says: the kept light
    // toned and dithered again, without the picture.
    void finish(level_screen& level_map, const fit_options& options);
    // Whether finish(level_map, options) gives the levels of options: they
    // differ from the constructor's only in what finish takes again (the
    // dither, the tone, the display model and the viewing distance). A
    // change of turn, mirror, negation, framing, crop or background needs a
    // new fitter, which resamples the picture.
    bool serves(const fit_options& options) const;

    // The light the last finish dithered, row * 128 + column: the picture
    // framed, toned and held inside the levels' light (all 1, white, before
    // any finish).
    const std::array<double, level_map_size>& target_light() const;

    // What fit_advice says, for levels finish gave with options, in words's
    // words; after the default dither, auto, first what it chose when that
    // is not its photo treatment ("auto: line art"). note is the finding
    // alone, before it is put in a front end's words.
    // The hint to stretch the contrast is given only where stretching gives
    // other levels (found by dithering again, which leaves the fitter as the
    // last finish left it).
    std::string advice(const level_screen& level_map, const fit_options& options, advice_words words);
    fit_note note(const level_screen& level_map, const fit_options& options);
    // What auto saw at the last finish, as the success line begins it
    // ("auto: line art, flat fills 12%"); "" after another dither, or for a
    // photo with nothing to say.
    const std::string& chosen() const;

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
// no tone option was given; in words's words.
constexpr unsigned char dark_picture_level = 3;
std::string fit_advice(const srgb_picture& picture, const fit_options& options, const level_screen& level_map,
                       advice_words words);

#endif
