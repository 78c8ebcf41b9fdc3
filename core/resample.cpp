// Framing and area resampling in linear light (resample.h).
#include "resample.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "resample_sums.h"
#include "srgb.h"

// Turns a picture's size and framing into a source area and a screen rectangle, cuts both axes
// into weighted spans, and averages picture rows into linear light as they arrive. Neighbouring
// screen pixels with equal spans form one run, averaged once and copied. A row is first averaged
// across, one value per column run, then added with its share to the sums of the row runs it lies
// under; a run is written out when a row past its end comes, or at finish. Rows have to come from
// the top, and the fast paths have to give the same sums to the bit.
frame_layout frame_picture(std::size_t width, std::size_t height, framing frame)
{
    frame_layout layout;
    layout.source_width = static_cast<double>(width);
    layout.source_height = static_cast<double>(height);
    // Sizes compared as integers: width / height against 128 / 64.
    const std::uint64_t w = width;
    const std::uint64_t h = height;
    // Cross-multiplied so that no rounding can tip a near-equal shape: 400x300 compares 25600 with
    // 38400 and counts as not wider.
    const bool wider_than_screen = w * screen_height > h * screen_width;
    if (frame == framing::letterbox) {
        screen_rect& s = layout.screen;
        if (wider_than_screen) {
            s.height = static_cast<std::size_t>((2 * h * screen_width + w) / (2 * w));
            // A very flat picture would round to no rows at all, and the run lists built from it,
            // whose front and back are read, would be empty.
            s.height = s.height == 0 ? 1 : s.height;
        } else {
            // Adding half the divisor rounds to the nearest: 400x300 gives (51200 + 300) / 600 =
            // 85 columns, with (128 - 85) / 2 = 21 columns of bar on the left.
            s.width = static_cast<std::size_t>((2 * w * screen_height + h) / (2 * h));
            s.width = s.width == 0 ? 1 : s.width;
        }
        s.left = (screen_width - s.width) / 2;
        s.top = (screen_height - s.height) / 2;
    } else if (frame == framing::fill) {
        if (wider_than_screen) {
            layout.source_width = layout.source_height * 2.0;
            layout.source_left = (static_cast<double>(width) - layout.source_width) / 2.0;
        } else {
            // A 400x300 picture keeps its 400 columns and 400 / 2 = 200 rows, from row (300 - 200)
            // / 2 = 50. An odd remainder puts the edge on a half pixel, which the spans' shares
            // then weigh.
            layout.source_height = layout.source_width / 2.0;
            layout.source_top = (static_cast<double>(height) - layout.source_height) / 2.0;
        }
    }
    return layout;
}

frame_layout frame_picture(std::size_t width, std::size_t height, framing frame, const crop_rect& crop)
{
    if (crop.whole()) {
        return frame_picture(width, height, frame);
    }
    // Framed as a picture of the crop's own size, then moved, because the spans count in the whole
    // picture's columns and rows.
    frame_layout layout = frame_picture(crop.width, crop.height, frame);
    layout.source_left += static_cast<double>(crop.left);
    layout.source_top += static_cast<double>(crop.top);
    return layout;
}

namespace {

// The share of picture pixel j in the screen pixel covering [from, to).
double share_of(std::size_t j, double from, double to)
{
    // The overlap of [j, j + 1) with [from, to), 0 when they don't meet: from 1.5625 to 3.125,
    // pixel 1 gives 0.4375, pixel 2 gives 1 and pixel 3 gives 0.125.
    const double lo = from > static_cast<double>(j) ? from : static_cast<double>(j);
    const double hi = to < static_cast<double>(j + 1) ? to : static_cast<double>(j + 1);
    return hi > lo ? hi - lo : 0.0;
}

// total + 1 + 1 + ... (count ones), rounded after each addition as a sum
// taken pixel by pixel is. While the sum stays below the next power of two
// every addition is exact, so those are taken at once; only the one that
// crosses it can round.
double add_ones(double total, std::size_t count)
{
    while (count > 0) {
        // A sum below 1 can have finer bits than one above 1 keeps, so this addition can round and
        // is taken alone.
        if (total < 1.0) {
            total += 1.0;
            --count;
            continue;
        }
        double top = 2.0;
        while (top <= total) {
            top *= 2.0;
        }
        // total is in [top / 2, top), so top - total is exact.
        std::size_t exact = static_cast<std::size_t>(std::ceil(top - total)) - 1;
        exact = exact < count ? exact : count;
        if (exact == 0) {
            total += 1.0;
            --count;
        } else {
            total += static_cast<double>(exact);
            count -= exact;
        }
    }
    return total;
}

}  // namespace

std::vector<area_span> spans_along(double start, double length, std::size_t count, std::size_t limit)
{
    std::vector<area_span> spans(count);
    const double n = static_cast<double>(count);
    for (std::size_t i = 0; i < count; ++i) {
        // Both edges come from the index, not from a running sum, so one pixel's far edge is bit
        // for bit the next one's near edge and errors don't pile up.
        const double from = start + static_cast<double>(i) * length / n;
        const double to = start + static_cast<double>(i + 1) * length / n;
        std::size_t first = static_cast<std::size_t>(std::floor(from));
        std::size_t end = static_cast<std::size_t>(std::ceil(to));
        // Rounding may push an edge just past the picture; the two clamps keep the span inside
        // limit and at least one pixel long.
        end = end > limit ? limit : end;
        first = first >= end ? end - 1 : first;
        area_span& span = spans[i];
        span.first = first;
        span.end = end;
        // The shares' total as the pixels' shares add up one by one; the
        // inner pixels' shares are exactly 1.
        const double first_share = share_of(first, from, to);
        double total = 0;
        total += first_share;
        if (end - first == 1) {
            span.first_share = first_share / total;
            continue;
        }
        const double last_share = share_of(end - 1, from, to);
        total = add_ones(total, end - first - 2);
        total += last_share;
        // Dividing by the total makes the shares add up to 1, apart from rounding. With 200
        // columns on 128, screen pixel 1 has overlaps 0.4375, 1 and 0.125 out of 1.5625, so its
        // shares are 0.28, 0.64 and 0.08.
        span.first_share = first_share / total;
        span.inner_share = end - first > 2 ? share_of(first + 1, from, to) / total : 0.0;
        span.last_share = last_share / total;
    }
    return spans;
}

std::vector<span_run> runs_of(const std::vector<area_span>& spans)
{
    std::vector<span_run> runs;
    for (std::size_t i = 0; i < spans.size(); ++i) {
        // Equal spans can only be neighbours, so comparing with the last run is enough. 64 columns
        // stretched to 128 give 64 runs of two screen pixels each.
        if (runs.empty() || !(runs.back().span == spans[i])) {
            runs.push_back({spans[i], i, i + 1});
        } else {
            runs.back().end_pixel = i + 1;
        }
    }
    return runs;
}

screen_resampler::screen_resampler(std::size_t width, std::size_t channels, std::size_t height,
                                   const frame_layout& layout, linear_screen& light, double background)
    : width_(width), channels_(channels), height_(height), background_(background), screen_(layout.screen),
      light_(light)
{
    // The runs' screen positions count from the framed rectangle's edge; close_run adds
    // screen_.left and screen_.top.
    column_runs_ = runs_of(spans_along(layout.source_left, layout.source_width, screen_.width, width));
    row_runs_ = runs_of(spans_along(layout.source_top, layout.source_height, screen_.height, height));
    first_column_ = column_runs_.front().span.first;
    end_column_ = column_runs_.back().span.end;
    // The narrow path needs fewer picture columns than screen columns and no span longer than two
    // pixels, so that a pair of shares describes a run.
    narrow_ = end_column_ - first_column_ < screen_.width;
    for (const span_run& run : column_runs_) {
        const area_span& span = run.span;
        narrow_ = narrow_ && span.end - span.first <= 2;
        const bool lone = span.end - span.first == 1;
        // A lone pixel is named twice, the second time with share 0, so the narrow loops need no
        // branch.
        pairs_.push_back({span.first - first_column_, span.end - 1 - first_column_, span.first_share,
                          lone ? 0.0 : span.last_share});
    }
    if (narrow_) {
        pixel_light_.resize(end_column_ - first_column_);
    } else {
        pairs_.clear();
    }
    row_light_.resize(column_runs_.size());
    part_sums_.assign(column_runs_.size(), 0.0);
    const area_span& first_columns = column_runs_.front().span;
    lone_column_ = column_runs_.size() == 1 && first_columns.end - first_columns.first == 1;
    lone_pixel_ = first_columns.first;
    lone_share_ = first_columns.first_share;
    first_row_ = row_runs_.front().span.first;
    end_row_ = row_runs_.back().span.end;
    // Runs open in order and close in order: the most open at once is the
    // most that start before an earlier one ends.
    for (std::size_t g = 0; g < row_runs_.size(); ++g) {
        // Three picture rows on 64 screen rows make five runs, over rows 0, 0-1, 1, 1-2 and 2. The
        // second is still open when the third and fourth start, so three slots are needed.
        std::size_t open = 1;
        while (g + open < row_runs_.size() && row_runs_[g + open].span.first < row_runs_[g].span.end) {
            ++open;
        }
        open_slots_ = open > open_slots_ ? open : open_slots_;
    }
    sums_.assign(open_slots_ * column_runs_.size(), 0.0);
    sums_offset_.resize(row_runs_.size());
    for (std::size_t g = 0; g < row_runs_.size(); ++g) {
        // Slots are taken in turn: by the time run g + open_slots_ starts, run g has ended and its
        // slot can be used again.
        sums_offset_[g] = g % open_slots_ * column_runs_.size();
    }
    // close_run writes inside the framed rectangle only, so the bars around it keep this 1.
    light_.fill(1.0);
}

template <std::size_t channels>
void screen_resampler::light_pixels(const unsigned char* srgb_row)
{
    // pixel_light_ starts at first_column_, the same base that the indices in pairs_ count from.
    const unsigned char* pixel = srgb_row + first_column_ * channels;
    for (double& value : pixel_light_) {
        value = pixel_light<channels>(pixel, background_);
        pixel += channels;
    }
}

template <std::size_t channels>
void screen_resampler::average_row(const unsigned char* srgb_row)
{
    const std::size_t runs = column_runs_.size();
    if (!narrow_) {
        // Each picture pixel lies under one column run, or two at a boundary.
        const span_run* column_runs = column_runs_.data();
        span_averages<channels>(
            runs, [column_runs](std::size_t k) -> const area_span& { return column_runs[k].span; },
            [srgb_row](std::size_t, std::size_t j) { return srgb_row + j * channels; }, background_,
            row_light_.data());
        return;
    }
    // Narrower than the screen: each pixel's light once, then the runs. The
    // same sums as span_average: 0 + a, and a + 0 for a lone pixel, are a.
    light_pixels<channels>(srgb_row);
    const double* lights = pixel_light_.data();
    double* row_light = row_light_.data();
    for (std::size_t k = 0; k < runs; ++k) {
        const pixel_pair& pair = pairs_[k];
        row_light[k] = pair.first_share * lights[pair.first] + pair.second_share * lights[pair.second];
    }
}

void screen_resampler::close_run(std::size_t run)
{
    double* sums = sums_of(run);
    const span_run& rows = row_runs_[run];
    for (std::size_t r = rows.first_pixel; r < rows.end_pixel; ++r) {
        double* to = light_.data() + (screen_.top + r) * screen_width + screen_.left;
        for (std::size_t k = 0; k < column_runs_.size(); ++k) {
            std::fill(to + column_runs_[k].first_pixel, to + column_runs_[k].end_pixel, sums[k]);
        }
    }
    // The slot passes to a later run, which adds to what it finds there.
    std::fill(sums, sums + column_runs_.size(), 0.0);
}

void screen_resampler::add_row_light(std::size_t y)
{
    // Ended runs are closed before anything is added, since a run starting at y may use the same
    // slot. The loop needs no bound: y is below end_row_, where the last run ends.
    while (row_runs_[first_open_run_].span.end <= y) {
        close_run(first_open_run_++);
    }
    const std::size_t runs = column_runs_.size();
    const double* row_light = row_light_.data();
    // A boundary row adds to more than one run. The runs' first rows never go down, so the first
    // run that starts after y ends the search.
    for (std::size_t g = first_open_run_; g < row_runs_.size() && row_runs_[g].span.first <= y; ++g) {
        const double share = row_runs_[g].span.share(y);
        double* sums = sums_of(g);
        for (std::size_t k = 0; k < runs; ++k) {
            sums[k] += share * row_light[k];
        }
    }
}

template <std::size_t channels>
void screen_resampler::add_inner_rows(const unsigned char* srgb_rows, std::size_t count)
{
    const std::size_t row_bytes = width_ * channels;
    const std::size_t runs = column_runs_.size();
    // Needs inner_run_ set by add_picture_rows and rows strictly inside that run alone: one share
    // serves them all, and no run opens or closes.
    const double share = row_runs_[inner_run_].span.inner_share;
    double* sums = sums_of(inner_run_);
    const unsigned char* row = srgb_rows;
    const unsigned char* const end = srgb_rows + count * row_bytes;
    if (runs == 1) {
        const area_span& columns = column_runs_[0].span;
        double sum = sums[0];
        for (; row != end; row += row_bytes) {
            sum += share * span_average(columns, [row, background = background_](std::size_t j) {
                return pixel_light<channels>(row + j * channels, background);
            });
        }
        sums[0] = sum;
    } else if (narrow_) {
        // The runs' pairs of pixels added straight into the sums.
        const pixel_pair* pairs = pairs_.data();
        const double* lights = pixel_light_.data();
        for (; row != end; row += row_bytes) {
            light_pixels<channels>(row);
            for (std::size_t k = 0; k < runs; ++k) {
                const pixel_pair& pair = pairs[k];
                sums[k] += share * (pair.first_share * lights[pair.first] + pair.second_share * lights[pair.second]);
            }
        }
    } else {
        for (; row != end; row += row_bytes) {
            average_row<channels>(row);
            for (std::size_t k = 0; k < runs; ++k) {
                sums[k] += share * row_light_[k];
            }
        }
    }
}

template <std::size_t channels>
void screen_resampler::add_picture_rows(const unsigned char* srgb_rows, std::size_t given_from, std::size_t from,
                                        std::size_t end)
{
    const std::size_t row_bytes = width_ * channels;
    std::size_t y = from;
    while (y < end) {
        while (row_runs_[first_open_run_].span.end <= y) {
            close_run(first_open_run_++);
        }
        const std::size_t g = first_open_run_;
        const area_span& span = row_runs_[g].span;
        const std::size_t next_first = g + 1 < row_runs_.size() ? row_runs_[g + 1].span.first : end_row_;
        // srgb_rows points at row given_from, which can lie above the first shown row.
        const unsigned char* row = srgb_rows + (y - given_from) * row_bytes;
        // A span's first and last rows have shares of their own, and a row that the next run also
        // covers has to reach both, so those go one by one below. With 640 rows on 64, run 0
        // covers rows 0 to 9, and its rows 1 to 8 are taken here.
        if (y > span.first && y + 1 < span.end && y < next_first) {
            // Rows inside one row run only, all with its inner share, up to
            // inner_end_: the same sums as row by row, kept at hand.
            inner_run_ = g;
            inner_end_ = span.end - 1 < next_first ? span.end - 1 : next_first;
            inner_sums_ = sums_of(g);
            inner_share_ = span.inner_share;
            // The rows given may stop short of the inner stretch; inner_end_ and the values beside
            // it stay set, so add_row can go on from there.
            const std::size_t stop = inner_end_ < end ? inner_end_ : end;
            add_inner_rows<channels>(row, stop - y);
            y = stop;
            continue;
        }
        average_row<channels>(row);
        add_row_light(y);
        ++y;
    }
}

void screen_resampler::add_row(const unsigned char* srgb_row)
{
    // Hidden rows are counted without touching the pointer, and the count stops at height_.
    if (next_row_ < first_row_ || next_row_ >= end_row_) {
        next_row_ += next_row_ < height_ ? 1 : 0;
        return;
    }
    // Within the inner rows of the run last met, straight to its sums.
    if (next_row_ < inner_end_) {
        ++next_row_;
        if (lone_column_) {
            // A picture one pixel wide (or all of the screen's columns
            // within one of its pixels): that pixel's share of its light.
            const unsigned char* pixel = srgb_row + lone_pixel_ * channels_;
            double light = 0;
            light += lone_share_ * (channels_ == 4 ? pixel_light<4>(pixel, background_) : pixel_light<3>(pixel, background_));
            inner_sums_[0] += inner_share_ * light;
            return;
        }
        if (channels_ == 4) {
            add_inner_rows<4>(srgb_row, 1);
        } else {
            add_inner_rows<3>(srgb_row, 1);
        }
        return;
    }
    // Outside an inner stretch, add_rows closes the ended runs and looks for the next stretch.
    add_rows(srgb_row, 1);
}

template <std::size_t channels>
void screen_resampler::add_part(const unsigned char* srgb_pixels, std::size_t from, std::size_t end)
{
    // Each run's pixels added from its first, as span_average adds them.
    for (std::size_t k = part_run_; k < column_runs_.size(); ++k) {
        const area_span& span = column_runs_[k].span;
        // The runs' first pixels never go down, so no later run has pixels in this part either.
        if (span.first >= end) {
            break;
        }
        const std::size_t stop = span.end < end ? span.end : end;
        double sum = part_sums_[k];
        // The run's pixels that lie in this part. With 200 columns on 128, given two at a time,
        // run 1 covers pixels 1 to 3: the first part adds pixel 1, the second adds 2 and 3.
        for (std::size_t j = span.first > from ? span.first : from; j < stop; ++j) {
            sum += span.share(j) * pixel_light<channels>(srgb_pixels + (j - from) * channels, background_);
        }
        part_sums_[k] = sum;
        // A run that reaches past this part is visited again with the next one, so part_run_ moves
        // only past finished runs.
        if (span.end <= end) {
            part_run_ = k + 1;
        }
    }
}

void screen_resampler::add_row_part(const unsigned char* srgb_pixels, std::size_t count)
{
    if (next_row_ >= height_) {
        return;
    }
    const bool shown = next_row_ >= first_row_ && next_row_ < end_row_;
    // Pixels beyond the row's end are dropped, not carried over, so a part has to stop where its
    // row does.
    count = count < width_ - part_x_ ? count : width_ - part_x_;
    if (shown && count > 0) {
        if (channels_ == 4) {
            add_part<4>(srgb_pixels, part_x_, part_x_ + count);
        } else {
            add_part<3>(srgb_pixels, part_x_, part_x_ + count);
        }
    }
    // The position moves on in hidden rows too, or their end would go unnoticed.
    part_x_ += count;
    if (part_x_ < width_) {
        return;
    }
    if (shown) {
        // The finished sums are what average_row would have left in row_light_, so the row goes on
        // as a whole one does.
        row_light_ = part_sums_;
        add_row_light(next_row_);
        std::fill(part_sums_.begin(), part_sums_.end(), 0.0);
    }
    part_x_ = 0;
    part_run_ = 0;
    ++next_row_;
}

void screen_resampler::add_rows(const unsigned char* srgb_rows, std::size_t count)
{
    // Rows past the height are ignored; rows outside [first_row_, end_row_) skipped unread.
    const std::size_t given_from = next_row_;
    // Compared with the rows left instead of added first, so a huge count can't overflow;
    // next_row_ is at most height_.
    const std::size_t given_end = count < height_ - next_row_ ? next_row_ + count : height_;
    next_row_ = given_end;
    const std::size_t from = given_from > first_row_ ? given_from : first_row_;
    const std::size_t end = given_end < end_row_ ? given_end : end_row_;
    if (from >= end) {
        return;
    }
    if (channels_ == 4) {
        add_picture_rows<4>(srgb_rows, given_from, from, end);
    } else {
        add_picture_rows<3>(srgb_rows, given_from, from, end);
    }
}

void screen_resampler::finish()
{
    // The rows not given, as rows of white pixels would be.
    const std::size_t missing_from = next_row_ > first_row_ ? next_row_ : first_row_;
    if (missing_from < end_row_) {
        const double white = srgb_light[255];
        for (std::size_t k = 0; k < column_runs_.size(); ++k) {
            // White goes through the same shares and additions as real pixels, so its rounding
            // matches theirs.
            row_light_[k] = span_average(column_runs_[k].span, [white](std::size_t) { return white; });
        }
        for (std::size_t y = missing_from; y < end_row_; ++y) {
            add_row_light(y);
        }
    }
    // From here on the add functions return without reading, and a second finish finds no missing
    // rows and no open runs.
    next_row_ = height_;
    inner_end_ = 0;
    // On the first finish the last run at least is still open, because the add functions close a
    // run only when a later shown row comes.
    while (first_open_run_ < row_runs_.size()) {
        close_run(first_open_run_++);
    }
}
