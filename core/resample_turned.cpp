// Resampling a picture as its stored rows come, whatever its turn (resample_turned.h).
#include "resample_turned.h"

#include <algorithm>
#include <cstring>

#include "resample_sums.h"

namespace {

// The most picture pixels under one run's span.
std::size_t widest_span(const std::vector<span_run>& runs)
{
    // Starting at 1 keeps the result usable as a modulus, since the resamplers pick a slot with x
    // % window_ or y % window_.
    std::size_t widest = 1;
    for (const span_run& run : runs) {
        widest = std::max(widest, run.span.end - run.span.first);
    }
    return widest;
}

// Each run's average over the screen's pixels it covers: sums holds one per
// pair of a row run and a column run, row runs first.
void spread_sums(const std::vector<span_run>& row_runs, const std::vector<span_run>& column_runs,
                 const std::vector<double>& sums, const screen_rect& screen, linear_screen& light)
{
    // Run pixels count from the corner of the screen rectangle, so its top and left are added
    // here. Pixels outside the rectangle are not written and keep the 1.0 that the constructor
    // filled in.
    const std::size_t runs = column_runs.size();
    for (std::size_t g = 0; g < row_runs.size(); ++g) {
        for (std::size_t r = row_runs[g].first_pixel; r < row_runs[g].end_pixel; ++r) {
            double* to = light.data() + (screen.top + r) * screen_width + screen.left;
            for (std::size_t k = 0; k < runs; ++k) {
                std::fill(to + column_runs[k].first_pixel, to + column_runs[k].end_pixel, sums[g * runs + k]);
            }
        }
    }
}

}  // namespace

// Rebuilds the same runs as the constructor, so the two must change together for the figure to
// match the size of held_. It counts the pixel bytes alone, not the sums or the slot flags.
std::uint64_t column_resampler::held_bytes(std::size_t width, std::size_t channels, std::size_t height,
                                           const frame_layout& layout)
{
    const std::vector<span_run> columns =
        runs_of(spans_along(layout.source_left, layout.source_width, layout.screen.width, width));
    const std::vector<span_run> rows =
        runs_of(spans_along(layout.source_top, layout.source_height, layout.screen.height, height));
    // Held as 64 bits so that the whole product below is computed in 64 bits, even where size_t is
    // narrower.
    const std::uint64_t held_rows = rows.back().span.end - rows.front().span.first;
    return held_rows * widest_span(columns) * channels;
}

column_resampler::column_resampler(std::size_t width, std::size_t channels, std::size_t height,
                                   const frame_layout& layout, linear_screen& light, double background,
                                   column_order order)
    : width_(width), channels_(channels), height_(height), background_(background), order_(order),
      screen_(layout.screen), light_(light)
{
    column_runs_ = runs_of(spans_along(layout.source_left, layout.source_width, screen_.width, width));
    row_runs_ = runs_of(spans_along(layout.source_top, layout.source_height, screen_.height, height));
    // The runs are in order, so the first and last ones bound the rows needed. Both run lists must
    // be non-empty, as front() and back() are undefined on an empty vector.
    first_row_ = row_runs_.front().span.first;
    end_row_ = row_runs_.back().span.end;
    window_ = widest_span(column_runs_);
    // A ring of window_ columns, each with just the rows from first_row_ to end_row_. With rows 2
    // to 7 shown, 3 channels and a window of 4, that is 6 * 4 * 3 = 72 bytes.
    held_.assign((end_row_ - first_row_) * window_ * channels_, 255);
    slot_from_bottom_.assign(window_, 0);
    sums_.assign(row_runs_.size() * column_runs_.size(), 0.0);
    // From the right the index starts one past the last run, because column_in steps it down
    // before summing.
    next_run_ = order_ == column_order::from_left ? 0 : column_runs_.size();
    light_.fill(1.0);
}

// Puts column x in its ring slot, over the column window_ places earlier in the order given. That
// one is no longer needed: no run is wider than window_, and column_in sums a run as soon as its
// last column is stored.
void column_resampler::store_column(std::size_t x, const unsigned char* srgb_column, bool from_bottom)
{
    // The rows that reach the screen, as they come in the column.
    const std::size_t bytes = (end_row_ - first_row_) * channels_;
    unsigned char* to = held_.data() + x % window_ * bytes;
    if (srgb_column == nullptr) {
        // 255 in every byte is white, and opaque where there is an alpha byte, so the background
        // does not show through a missing column.
        std::memset(to, 255, bytes);
        slot_from_bottom_[x % window_] = 0;
        return;
    }
    // Counted from the bottom, row end_row_ - 1 lies at index height_ - end_row_. With height 10
    // and rows 2 to 7 shown, the copy starts at index 10 - 8 = 2, which is row 7, and its 6 rows
    // end at row 2.
    const std::size_t from = from_bottom ? height_ - end_row_ : first_row_;
    std::memcpy(to, srgb_column + from * channels_, bytes);
    slot_from_bottom_[x % window_] = from_bottom ? 1 : 0;
}

// Adds one whole column run into its entry for each row run. Every column of the run must still be
// in the ring, and the call must come once per run, since sums_ is added to and not reset.
template <std::size_t channels>
void column_resampler::sum_run(std::size_t run)
{
    // As screen_resampler does: each row's average across the run from its
    // first pixel to its last, then added with its share into every row run
    // it lies under, from the top. The averages are taken a block of rows
    // at a time, down the block for a few columns at once: each row's sum
    // still adds its pixels in the run's order, column after column.
    const area_span& columns = column_runs_[run].span;
    const std::size_t runs = column_runs_.size();
    const std::size_t rows = end_row_ - first_row_;
    const std::size_t column_bytes = rows * channels;
    // A block's sums stay in a small fixed array on the stack, whatever the picture's height. The
    // last block may be shorter, which count allows for.
    constexpr std::size_t block = 256;
    double across[block];
    // Kept across blocks: rows only go down the picture, so a row run that has been passed is not
    // needed again.
    std::size_t first_open = 0;
    for (std::size_t from = first_row_; from < end_row_; from += block) {
        const std::size_t count = end_row_ - from < block ? end_row_ - from : block;
        std::fill(across, across + count, 0.0);
        // Row from of column j, and the step to the next row down.
        const auto column_at = [&](std::size_t j, std::ptrdiff_t& step) {
            const unsigned char* column = held_.data() + j % window_ * column_bytes;
            step = static_cast<std::ptrdiff_t>(channels);
            // In a slot stored from the bottom the row order is reversed, so row from is found
            // from the far end and the step is negative. With rows 2 to 7 held, row 2 is at index
            // 7 - 2 = 5 and the next row down at 4.
            if (slot_from_bottom_[j % window_] != 0) {
                step = -step;
                return column + (end_row_ - 1 - from) * channels;
            }
            return column + (from - first_row_) * channels;
        };
        // Four columns at a time, each row's sum taking them in turn.
        std::size_t j = columns.first;
        // Written as j + 4 <= end so that nothing is subtracted from an unsigned end, which could
        // wrap for a span of fewer than four columns.
        for (; j + 4 <= columns.end; j += 4) {
            const double s0 = columns.share(j);
            const double s1 = columns.share(j + 1);
            const double s2 = columns.share(j + 2);
            const double s3 = columns.share(j + 3);
            std::ptrdiff_t d0, d1, d2, d3;
            const unsigned char* p0 = column_at(j, d0);
            const unsigned char* p1 = column_at(j + 1, d1);
            const unsigned char* p2 = column_at(j + 2, d2);
            const unsigned char* p3 = column_at(j + 3, d3);
            for (std::size_t k = 0; k < count; ++k, p0 += d0, p1 += d1, p2 += d2, p3 += d3) {
                // The four products are added one after another, not to each other first.
                // Floating-point addition depends on its order, and grouping them could change the
                // last bits from what span_average gives.
                double sum = across[k];
                sum += s0 * pixel_light<channels>(p0, background_);
                sum += s1 * pixel_light<channels>(p1, background_);
                sum += s2 * pixel_light<channels>(p2, background_);
                sum += s3 * pixel_light<channels>(p3, background_);
                across[k] = sum;
            }
        }
        // The up to three columns left over continue the same sums, so a span of 7 columns takes 4
        // together and then 3 singly, in the order 0 to 6.
        for (; j < columns.end; ++j) {
            const double share = columns.share(j);
            std::ptrdiff_t step;
            const unsigned char* pixel = column_at(j, step);
            for (std::size_t k = 0; k < count; ++k, pixel += step) {
                across[k] += share * pixel_light<channels>(pixel, background_);
            }
        }
        for (std::size_t y = from; y < from + count; ++y) {
            // Needs no bound check, because y stays below end_row_, the end of the last row run,
            // so the loop stops there at the latest.
            while (row_runs_[first_open].span.end <= y) {
                ++first_open;
            }
            // A row on the border between two row runs belongs to both, each with its own share.
            // So the loop goes on through every run that has begun by row y, without moving
            // first_open.
            for (std::size_t g = first_open; g < row_runs_.size() && row_runs_[g].span.first <= y; ++g) {
                sums_[g * runs + run] += row_runs_[g].span.share(y) * across[y - from];
            }
        }
    }
}

// Must be called after store_column for the same x, because the run it completes reads that column
// from the ring.
void column_resampler::column_in(std::size_t x)
{
    // A run is whole when its last column in the order given is in: its end
    // from the left, its first from the right. Runs end in order either way.
    const auto sum = [this](std::size_t run) {
        // Turns the channel count into a template constant, so pixel_light has no count to test
        // for each pixel. Any count other than 4 is read as 3 bytes a pixel.
        if (channels_ == 4) {
            sum_run<4>(run);
        } else {
            sum_run<3>(run);
        }
    };
    if (order_ == column_order::from_left) {
        // A loop, as one column can complete more than one run: if one span covers columns 0 and 1
        // and the next only column 1, both are whole when column 1 is in.
        while (next_run_ < column_runs_.size() && column_runs_[next_run_].span.end - 1 <= x) {
            sum(next_run_++);
        }
    } else {
        // The test is on the index before the decrement, so next_run_ stops at 0 and does not
        // wrap.
        while (next_run_ > 0 && column_runs_[next_run_ - 1].span.first >= x) {
            sum(--next_run_);
        }
    }
}

void column_resampler::add_column(const unsigned char* srgb_column, bool from_bottom)
{
    if (given_ >= width_) {
        return;
    }
    // In a picture 5 wide given from the right, the first column is x = 4 and the fifth is x = 0.
    const std::size_t x = order_ == column_order::from_left ? given_ : width_ - 1 - given_;
    // Counted before the test below, so a column outside the framing still moves the position on.
    ++given_;
    if (x < column_runs_.front().span.first || x >= column_runs_.back().span.end) {
        return;
    }
    store_column(x, srgb_column, from_bottom);
    column_in(x);
}

void column_resampler::finish()
{
    // Missing columns take the same path as given ones, so the runs they complete are summed in
    // the usual order. Afterwards given_ equals width_, and further columns are ignored.
    while (given_ < width_) {
        add_column(nullptr, false);
    }
    spread_sums(row_runs_, column_runs_, sums_, screen_, light_);
}

std::uint64_t bottom_up_resampler::held_bytes(std::size_t width, std::size_t height, const frame_layout& layout)
{
    const std::vector<span_run> columns =
        runs_of(spans_along(layout.source_left, layout.source_width, layout.screen.width, width));
    const std::vector<span_run> rows =
        runs_of(spans_along(layout.source_top, layout.source_height, layout.screen.height, height));
    // One double for each held row and column run, matching across_ in the constructor; sums_ is
    // not counted. The first factor is widened so that the product is 64 bits.
    return std::uint64_t{widest_span(rows)} * columns.size() * sizeof(double);
}

bottom_up_resampler::bottom_up_resampler(std::size_t width, std::size_t channels, std::size_t height,
                                         const frame_layout& layout, linear_screen& light, double background)
    : channels_(channels), height_(height), background_(background), screen_(layout.screen),
      light_(light)
{
    column_runs_ = runs_of(spans_along(layout.source_left, layout.source_width, screen_.width, width));
    row_runs_ = runs_of(spans_along(layout.source_top, layout.source_height, screen_.height, height));
    first_row_ = row_runs_.front().span.first;
    end_row_ = row_runs_.back().span.end;
    window_ = widest_span(row_runs_);
    // The zeros are never read: rows arrive without gaps, and each slot is overwritten by
    // average_row before row_in uses it.
    across_.assign(window_ * column_runs_.size(), 0.0);
    sums_.assign(row_runs_.size() * column_runs_.size(), 0.0);
    next_run_ = row_runs_.size();
    light_.fill(1.0);
}

template <std::size_t channels>
void bottom_up_resampler::average_row(const unsigned char* srgb_row, double* across)
{
    const std::size_t runs = column_runs_.size();
    const span_run* column_runs = column_runs_.data();
    if (srgb_row == nullptr) {
        // White goes through the run's own shares instead of being written as a constant, so a
        // missing row gets the same rounding as a white row that was given.
        for (std::size_t k = 0; k < runs; ++k) {
            across[k] = span_average(column_runs[k].span, [](std::size_t) { return srgb_light[255]; });
        }
        return;
    }
    span_averages<channels>(
        runs, [column_runs](std::size_t k) -> const area_span& { return column_runs[k].span; },
        [srgb_row](std::size_t, std::size_t j) { return srgb_row + j * channels; }, background_, across);
}

void bottom_up_resampler::row_in(std::size_t y)
{
    // A row run is whole once its top row is in; runs end from the last.
    const std::size_t runs = column_runs_.size();
    // Row y is the lowest numbered row in so far, so a run starting at y or below it has all its
    // rows. The ring holds rows y to y + window_ - 1, enough for the tallest run.
    while (next_run_ > 0 && row_runs_[next_run_ - 1].span.first >= y) {
        const std::size_t g = --next_run_;
        const area_span& rows = row_runs_[g].span;
        double* sums = sums_.data() + g * runs;
        // The rows came from the bottom but are added from the top, to keep the order of
        // additions, and so the bits, of a picture given from the top.
        for (std::size_t r = rows.first; r < rows.end; ++r) {
            const double share = rows.share(r);
            // With a window of 3, rows 7, 8 and 9 lie in slots 1, 2 and 0, and row 6 then takes
            // over row 9's slot.
            const double* across = across_.data() + r % window_ * runs;
            for (std::size_t k = 0; k < runs; ++k) {
                sums[k] += share * across[k];
            }
        }
    }
}

void bottom_up_resampler::add_row(const unsigned char* srgb_row)
{
    if (given_ >= height_) {
        return;
    }
    // The first row given is the bottom one: for height 10 it is y = 9. The test above keeps
    // given_ below height_, so the subtraction cannot wrap.
    const std::size_t y = height_ - 1 - given_;
    ++given_;
    if (y < first_row_ || y >= end_row_) {
        return;
    }
    double* across = across_.data() + y % window_ * column_runs_.size();
    if (channels_ == 4) {
        average_row<4>(srgb_row, across);
    } else {
        average_row<3>(srgb_row, across);
    }
    // Comes after the averages are written, because a run that starts at row y reads them at once.
    row_in(y);
}

void bottom_up_resampler::finish()
{
    while (given_ < height_) {
        add_row(nullptr);
    }
    spread_sums(row_runs_, column_runs_, sums_, screen_, light_);
}

std::uint64_t any_order_resampler::held_bytes(std::size_t width, std::size_t height, const frame_layout& layout)
{
    const std::vector<span_run> columns =
        runs_of(spans_along(layout.source_left, layout.source_width, layout.screen.width, width));
    const std::vector<span_run> rows =
        runs_of(spans_along(layout.source_top, layout.source_height, layout.screen.height, height));
    // Counts every shown row, not a window: with rows in any order, no row run is known to be
    // whole before the end.
    return std::uint64_t{rows.back().span.end - rows.front().span.first} * columns.size() * sizeof(double);
}

any_order_resampler::any_order_resampler(std::size_t width, std::size_t channels, std::size_t height,
                                         const frame_layout& layout, linear_screen& light, double background)
    : channels_(channels), background_(background), screen_(layout.screen),
      light_(light)
{
    column_runs_ = runs_of(spans_along(layout.source_left, layout.source_width, screen_.width, width));
    row_runs_ = runs_of(spans_along(layout.source_top, layout.source_height, screen_.height, height));
    first_row_ = row_runs_.front().span.first;
    end_row_ = row_runs_.back().span.end;
    // Every row white until given, as screen_resampler takes a row not given.
    const std::size_t runs = column_runs_.size();
    across_.resize((end_row_ - first_row_) * runs);
    for (std::size_t k = 0; k < runs; ++k) {
        // Worked out once for each column run and copied to every row, since it depends on the
        // shares alone.
        const double white = span_average(column_runs_[k].span, [](std::size_t) { return srgb_light[255]; });
        for (std::size_t r = 0; r < end_row_ - first_row_; ++r) {
            across_[r * runs + k] = white;
        }
    }
    light_.fill(1.0);
}

void any_order_resampler::add_row_at(std::size_t y, const unsigned char* srgb_row)
{
    // Tested before first_row_ is subtracted, which would wrap for a row above the framing. A null
    // row changes nothing: the row stays white, or keeps the averages of an earlier call.
    if (y < first_row_ || y >= end_row_ || srgb_row == nullptr) {
        return;
    }
    const std::size_t runs = column_runs_.size();
    double* across = across_.data() + (y - first_row_) * runs;
    const span_run* column_runs = column_runs_.data();
    const auto span = [column_runs](std::size_t k) -> const area_span& { return column_runs[k].span; };
    // span_averages assigns its results and does not add to them, which is why a repeated row
    // replaces the earlier one whole.
    if (channels_ == 4) {
        span_averages<4>(
            runs, span, [srgb_row](std::size_t, std::size_t j) { return srgb_row + j * 4; }, background_, across);
    } else {
        span_averages<3>(
            runs, span, [srgb_row](std::size_t, std::size_t j) { return srgb_row + j * 3; }, background_, across);
    }
}

void any_order_resampler::finish()
{
    const std::size_t runs = column_runs_.size();
    // Holds one row run's sums at a time and is reused, so it must be cleared for each run. The
    // held averages are only read, so a second call gives the same light.
    std::vector<double> sums(runs);
    for (std::size_t g = 0; g < row_runs_.size(); ++g) {
        const span_run& rows = row_runs_[g];
        std::fill(sums.begin(), sums.end(), 0.0);
        for (std::size_t r = rows.span.first; r < rows.span.end; ++r) {
            const double share = rows.span.share(r);
            const double* across = across_.data() + (r - first_row_) * runs;
            for (std::size_t k = 0; k < runs; ++k) {
                sums[k] += share * across[k];
            }
        }
        for (std::size_t r = rows.first_pixel; r < rows.end_pixel; ++r) {
            double* to = light_.data() + (screen_.top + r) * screen_width + screen_.left;
            for (std::size_t k = 0; k < runs; ++k) {
                std::fill(to + column_runs_[k].first_pixel, to + column_runs_[k].end_pixel, sums[k]);
            }
        }
    }
}
