// Framing and resampling: a picture of any size to the 128x64 screen's light.
#ifndef TONEMILL_FIT_RESAMPLE_H
#define TONEMILL_FIT_RESAMPLE_H

#include <cstddef>
#include <vector>

#include "fit_options.h"
#include "light_screen.h"

// The part of the picture that is shown, in picture pixels (fractions
// allowed), and the screen pixels it lands on.
struct frame_layout {
    double source_left = 0;
    double source_top = 0;
    double source_width = 0;
    double source_height = 0;
    screen_rect screen;
};

// Letterbox: the picture's aspect rounded to whole screen pixels, centred
// (an odd leftover puts the extra bar column or row on the right or bottom).
// Fill: the screen's 2:1 cut from the middle of the picture. Stretch: all of
// the picture on all of the screen.
frame_layout frame_picture(std::size_t width, std::size_t height, framing frame);
// The same for the crop of the picture (crop_fault says it fits), framed as
// if it were the whole picture: a whole crop is the picture itself.
frame_layout frame_picture(std::size_t width, std::size_t height, framing frame, const crop_rect& crop);

// The picture pixels under one screen pixel along one axis, [first, end),
// and their shares of its area average. Every pixel strictly inside the span
// is wholly under it, so those all share alike: a span of any length is
// these five numbers.
struct area_span {
    std::size_t first = 0;
    std::size_t end = 0;
    double first_share = 0;  // of pixel first
    double inner_share = 0;  // of each of pixels first + 1 to end - 2
    double last_share = 0;   // of pixel end - 1, when end - first >= 2

    double share(std::size_t pixel) const
    {
        return pixel == first ? first_share : pixel + 1 == end ? last_share : inner_share;
    }
    bool operator==(const area_span& other) const
    {
        return first == other.first && end == other.end && first_share == other.first_share &&
               inner_share == other.inner_share && last_share == other.last_share;
    }
};

// The spans of count screen pixels along an axis of limit picture pixels:
// screen pixel i covers [start + i*length/count, start + (i+1)*length/count)
// of the picture, its shares summing to 1. O(count) memory and work.
std::vector<area_span> spans_along(double start, double length, std::size_t count, std::size_t limit);

// Screen pixels next to each other with the same span get the same value, so
// each such run is worked out once, at its first pixel.
struct span_run {
    area_span span;
    std::size_t first_pixel = 0;  // along the screen rectangle's axis
    std::size_t end_pixel = 0;
};
std::vector<span_run> runs_of(const std::vector<area_span>& spans);

// Resamples a picture given row by row from the top into the screen's linear
// light: white outside layout.screen, and inside it each screen pixel the
// exact area average of the picture pixels under it (alpha composited over
// white in linear light, luminance by Rec. 709). Each picture row is
// averaged across into the screen's column runs, then added with its share
// into the sums of the screen row runs it lies under; a row run's sums go
// to light when its last picture row is in. O(width + height) memory beside
// light (the sums of the few row runs open at once, and one row's light when
// the picture is narrower than the screen), and O(1) work per picture pixel.
class screen_resampler {
public:
    // background: the light that shows through transparent pixels (1, white,
    // by default).
    screen_resampler(std::size_t width, std::size_t channels, std::size_t height, const frame_layout& layout,
                     linear_screen& light, double background = 1.0);

    // The picture rows that reach the screen, [first_row, end_row).
    std::size_t first_row() const { return first_row_; }
    std::size_t end_row() const { return end_row_; }

    // The next count rows, each width * channels bytes after the last (8-bit
    // sRGB-coded); rows outside [first_row, end_row) are not read.
    void add_rows(const unsigned char* srgb_rows, std::size_t count);
    // The next row, the same as add_rows(srgb_row, 1) at less cost.
    void add_row(const unsigned char* srgb_row);
    // The next count pixels of the row being given, from the left: a row
    // given in pieces, each averaged into the column runs it reaches as it
    // comes, in the order add_row adds them, so the same sums to the bit.
    // The row is in once its width of pixels is; a piece does not run on
    // into the next row.
    void add_row_part(const unsigned char* srgb_pixels, std::size_t count);
    // The rows not given are taken as white, and light is complete.
    void finish();

private:
    template <std::size_t channels>
    void add_picture_rows(const unsigned char* srgb_rows, std::size_t given_from, std::size_t from, std::size_t end);
    template <std::size_t channels>
    void add_inner_rows(const unsigned char* srgb_rows, std::size_t count);
    template <std::size_t channels>
    void light_pixels(const unsigned char* srgb_row);
    template <std::size_t channels>
    void average_row(const unsigned char* srgb_row);
    template <std::size_t channels>
    void add_part(const unsigned char* srgb_pixels, std::size_t from, std::size_t end);
    void add_row_light(std::size_t y);
    void close_run(std::size_t run);
    double* sums_of(std::size_t run) { return sums_.data() + sums_offset_[run]; }

    std::size_t width_;
    std::size_t channels_;
    std::size_t height_;
    double background_;
    screen_rect screen_;
    linear_screen& light_;
    std::vector<span_run> column_runs_;
    std::vector<span_run> row_runs_;
    std::size_t first_column_ = 0;  // the picture columns that reach the screen
    std::size_t end_column_ = 0;
    // Narrower than the screen: every column run's span is one picture pixel
    // or two, light_at[first] * first_share + light_at[second] * second_share
    // (a lone pixel's second share 0), from one row's light.
    struct pixel_pair {
        std::size_t first;  // from first_column_
        std::size_t second;
        double first_share;
        double second_share;
    };
    bool narrow_ = false;
    std::vector<pixel_pair> pairs_;
    std::vector<double> pixel_light_;  // when narrow: one row's light, from first_column_
    std::vector<double> row_light_;    // one picture row averaged into each column run
    std::size_t open_slots_ = 1;       // the most row runs open at once
    std::vector<double> sums_;         // open row runs' sums, a ring of open_slots_ rows
    std::vector<std::size_t> sums_offset_;  // each row run's place in sums_
    std::size_t first_row_ = 0;
    std::size_t end_row_ = 0;
    std::size_t next_row_ = 0;
    std::size_t first_open_run_ = 0;  // row runs before it are in light
    // Rows before inner_end_, from the next, lie under row run inner_run_
    // alone, each with its inner share.
    std::size_t inner_run_ = 0;
    std::size_t inner_end_ = 0;
    double* inner_sums_ = nullptr;
    double inner_share_ = 0;
    // A row given in pieces: its pixels so far, and the column runs' sums.
    std::size_t part_x_ = 0;
    std::size_t part_run_ = 0;  // runs before it are complete in part_sums_
    std::vector<double> part_sums_;
    // One column run over one picture pixel: add_row's shortest way.
    bool lone_column_ = false;
    std::size_t lone_pixel_ = 0;
    double lone_share_ = 0;
};

#endif
