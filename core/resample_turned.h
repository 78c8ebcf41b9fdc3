// Resampling a picture stored turned, as its stored rows come: one stored
// upside down gives its rows from the bottom, one stored on its side gives
// the upright picture's columns.
#ifndef TONEMILL_FIT_RESAMPLE_TURNED_H
#define TONEMILL_FIT_RESAMPLE_TURNED_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "resample.h"

// The order the columns come in: from the left edge or from the right.
enum class column_order { from_left, from_right };

// The same light as screen_resampler gives for the upright picture, to the
// bit: each screen column run's average across a row is still taken from its
// first pixel to its last, and each row run's sum down from its first row.
// So the columns under one column run are held (as the bytes given, only the
// rows that reach the screen) until the run is whole, then summed. Memory:
// the widest run's columns, O(height * width / screen columns), and the
// screen's sums; O(1) work per picture pixel.
class column_resampler {
public:
    column_resampler(std::size_t width, std::size_t channels, std::size_t height, const frame_layout& layout,
                     linear_screen& light, double background, column_order order);

    // The bytes held for a picture of this shape and framing.
    static std::uint64_t held_bytes(std::size_t width, std::size_t channels, std::size_t height,
                                    const frame_layout& layout);

    // The next column: height pixels of channels bytes, from the top, or
    // from the bottom when from_bottom. Columns past the width are ignored.
    void add_column(const unsigned char* srgb_column, bool from_bottom);
    // The columns not given are taken as white, and light is complete.
    void finish();

private:
    template <std::size_t channels>
    void sum_run(std::size_t run);
    void store_column(std::size_t x, const unsigned char* srgb_column, bool from_bottom);
    void column_in(std::size_t x);

    std::size_t width_;
    std::size_t channels_;
    std::size_t height_;
    double background_;
    column_order order_;
    screen_rect screen_;
    linear_screen& light_;
    std::vector<span_run> column_runs_;
    std::vector<span_run> row_runs_;
    std::size_t first_row_ = 0;  // the rows that reach the screen
    std::size_t end_row_ = 0;
    std::size_t window_ = 1;     // columns held: the widest column run's span
    // Column x's rows [first_row_, end_row_) at slot x % window_, in the
    // order they came: from the bottom when its slot_from_bottom_ is set.
    std::vector<unsigned char> held_;
    std::vector<unsigned char> slot_from_bottom_;
    std::vector<double> sums_;   // row run * column runs + column run
    // The next column run to be summed: from the left, runs before it are
    // summed; from the right, it and the runs after it.
    std::size_t next_run_ = 0;
    std::size_t given_ = 0;      // columns given so far
};

// The same light as screen_resampler gives, for rows given from the bottom
// up: each row is averaged across into the column runs as it comes, and
// those averages are held until every row under a row run is in, then added
// into its sums from its top row. Memory: the tallest row run's rows'
// averages, O(height / screen rows * column runs) doubles.
class bottom_up_resampler {
public:
    bottom_up_resampler(std::size_t width, std::size_t channels, std::size_t height, const frame_layout& layout,
                        linear_screen& light, double background);

    static std::uint64_t held_bytes(std::size_t width, std::size_t height, const frame_layout& layout);

    // The next row up, width * channels bytes. Rows past the height are ignored.
    void add_row(const unsigned char* srgb_row);
    // The rows not given are taken as white, and light is complete.
    void finish();

private:
    template <std::size_t channels>
    void average_row(const unsigned char* srgb_row, double* across);
    void row_in(std::size_t y);

    std::size_t channels_;
    std::size_t height_;
    double background_;
    screen_rect screen_;
    linear_screen& light_;
    std::vector<span_run> column_runs_;
    std::vector<span_run> row_runs_;
    std::size_t first_row_ = 0;
    std::size_t end_row_ = 0;
    std::size_t window_ = 1;       // rows held: the tallest row run's span
    std::vector<double> across_;   // row y % window_: its average in each column run
    std::vector<double> sums_;     // row run * column runs + column run
    std::size_t next_run_ = 0;     // it and the row runs after it are summed
    std::size_t given_ = 0;        // rows given so far
};

// The same light as screen_resampler gives, for rows given in any order
// (an interlaced picture's passes): each row is averaged across into the
// column runs as it comes and its averages held, one row's worth of doubles
// for each column run; the rows under each row run are added into its sums
// from its top row at the end. Memory: the shown rows' averages, O(height *
// column runs) doubles, which is less than the picture's bytes once it is
// wider than 8 bytes for each column run.
class any_order_resampler {
public:
    any_order_resampler(std::size_t width, std::size_t channels, std::size_t height, const frame_layout& layout,
                        linear_screen& light, double background);

    static std::uint64_t held_bytes(std::size_t width, std::size_t height, const frame_layout& layout);

    // Row y, width * channels bytes. A row given again replaces the first.
    void add_row_at(std::size_t y, const unsigned char* srgb_row);
    // The rows not given are taken as white, and light is complete.
    void finish();

private:
    std::size_t channels_;
    double background_;
    screen_rect screen_;
    linear_screen& light_;
    std::vector<span_run> column_runs_;
    std::vector<span_run> row_runs_;
    std::size_t first_row_ = 0;
    std::size_t end_row_ = 0;
    std::vector<double> across_;  // row (y - first_row_): its average in each column run
};

#endif
