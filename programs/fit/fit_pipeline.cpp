/*
 * Feeds decoded rows into a picture_fitter as they arrive, and into a thumbnail when one is
 * wanted. The decoder drives fitter_rows: accepts sees the size and may decline it, reduced
 * records a smaller decoding grid, then begin or begin_turned builds the fitter before rows come.
 * One public function finishes the levels at once, the other hands its caller the unfinished
 * fitter. Both report a decode that succeeds without building a fitter as damaged. A fitter_rows
 * object serves one picture, as its row and column counters are not set back.
 */
#include "fit_pipeline.h"

#include <cstdlib>
#include <memory>

#include "fit_command_line.h"

namespace {

// Rows straight into the conversion core, once the picture's size is known.
class fitter_rows final : public picture_rows, public turned_rows {
public:
    explicit fitter_rows(const fit_options& options) : options_(options) {}
    // The rows to a thumbnail too, fitting box_width x box_height.
    void make_thumbnail(std::size_t box_width, std::size_t box_height)
    {
        // Must be set before decoding starts: begin reads the box to decide on a thumbnail, and
        // turned reads it to decide which kind of rows to ask for.
        box_width_ = box_width;
        box_height_ = box_height;
    }

    // A crop outside the picture, as turned, declines it.
    bool accepts(std::size_t width, std::size_t height) override
    {
        const picture_size turned = turned_size(width, height, options_);
        // The crop is measured against the size after the turn, while width_ and height_ below
        // keep the size before it, which is what the fitter is given along with the options.
        crop_problem_ = crop_fault(options_.crop, turned.width, turned.height);
        width_ = width;
        height_ = height;
        // Cleared so that a grid from an earlier call is not carried into begin.
        grid_ = reduced_rows{};
        return crop_problem_.empty();
    }
    const std::string& crop_problem() const { return crop_problem_; }

    // As far as the framing keeps each reduced block well inside a screen
    // pixel; never with TONEMILL_DECODE_FULL set in the environment (for
    // the tests and benchmarks that compare with a full decode).
    std::size_t reduction_taken(std::size_t width, std::size_t height) override
    {
        return std::getenv("TONEMILL_DECODE_FULL") != nullptr ? 1 : largest_reduction(width, height, options_);
    }
    void reduced(const reduced_rows& grid) override { grid_ = grid; }

    // The rows come reduced or not; the fitter counts in the picture's own pixels.
    void begin(std::size_t width, std::size_t height, std::size_t channels) override
    {
        // With a factor of 4, a 4000x3000 picture comes as 1000x750 rows: the fitter is told
        // 4000x3000 and the grid, the thumbnail below 1000x750.
        fitter_ = grid_.factor > 1 ? std::make_unique<picture_fitter>(width_, height_, channels, options_, grid_)
                                   : std::make_unique<picture_fitter>(width, height, channels, options_);
        if (box_width_ > 0) {
            thumbnail_ = std::make_unique<picture_thumbnail>(width, height, channels, box_width_, box_height_, options_);
        }
        row_width_ = width;
    }
    void add_row(const unsigned char* srgb_row) override
    {
        fitter_->add_row(srgb_row);
        // A null row still goes to the fitter and still counts in row_, so the thumbnail's later
        // rows keep their places.
        if (thumbnail_ && srgb_row != nullptr) {
            thumbnail_->add_line(srgb_row, row_width_, 0, row_, 1, 0);
        }
        ++row_;
    }
    void add_rows(const unsigned char* srgb_rows, std::size_t count, std::size_t row_size) override
    {
        fitter_->add_rows(srgb_rows, count);
        for (std::size_t i = 0; thumbnail_ && i < count; ++i) {
            thumbnail_->add_line(srgb_rows + i * row_size, row_width_, 0, row_ + i, 1, 0);
        }
        // Advanced after the loop, which counts its rows from the old value.
        row_ += count;
    }
    void add_row_part(const unsigned char* srgb_pixels, std::size_t count, std::size_t width, std::size_t) override
    {
        fitter_->add_row_part(srgb_pixels, count);
        if (thumbnail_) {
            thumbnail_->add_line(srgb_pixels, count, column_, row_, 1, 0);
        }
        column_ += count;
        // For a width of 1000, pieces of 600 and 400 start at columns 0 and 600, then the row
        // ends. A piece must not run into the next row, since the column restarts at 0 and any
        // excess is dropped.
        if (column_ >= width) {
            column_ = 0;
            ++row_;
        }
    }
    // A turned or interlaced picture summed as its stored rows come; with a
    // thumbnail, its upright rows asked for.
    turned_rows* turned() override { return box_width_ == 0 ? this : nullptr; }
    void begin_turned(std::size_t width, std::size_t height, std::size_t channels, stored_order given) override
    {
        // Kept first, because the constructors below take it and add_turned picks rows or columns
        // by it.
        given_ = given;
        fitter_ = grid_.factor > 1
                      ? std::make_unique<picture_fitter>(width_, height_, channels, options_, given_, grid_)
                      : std::make_unique<picture_fitter>(width, height, channels, options_, given_);
    }
    void add_turned(const unsigned char* srgb_line, bool from_bottom) override
    {
        // The fitter was built knowing this order, so the rows are passed on as they come and
        // from_bottom is not used.
        if (given_ == stored_order::rows_from_bottom) {
            fitter_->add_row(srgb_line);
        } else {
            fitter_->add_column(srgb_line, from_bottom);
        }
    }
    void add_row_at(std::size_t y, const unsigned char* srgb_row) override { fitter_->add_row_at(y, srgb_row); }
    std::uint64_t turned_held(std::size_t width, std::size_t height, std::size_t channels,
                              stored_order given) const override
    {
        // Makes the same choice as begin_turned, so the bytes counted are for the fitter that
        // would be built; change the two together. given is a parameter because given_ is not set
        // until begin_turned.
        return grid_.factor > 1 ? picture_fitter::hold_bytes(width_, height_, channels, options_, given, grid_)
                                : picture_fitter::hold_bytes(width, height, channels, options_, given);
    }
    bool finish(level_screen& level_map, std::string* advice)
    {
        if (!fitter_) {
            return false;
        }
        // Must come before the advice, which is worked out from the filled level_map.
        fitter_->finish(level_map);
        if (advice != nullptr) {
            *advice = fitter_->advice(level_map, options_, command_line_advice);
        }
        return true;
    }
    // Leaves fitter_ null, so a later finish returns false.
    std::unique_ptr<picture_fitter> release() { return std::move(fitter_); }
    std::unique_ptr<picture_thumbnail> release_thumbnail() { return std::move(thumbnail_); }

private:
    fit_options options_;
    stored_order given_ = stored_order::rows_from_bottom;
    std::unique_ptr<picture_fitter> fitter_;
    std::string crop_problem_;
    std::size_t width_ = 0;  // the upright picture's own, as accepted
    std::size_t height_ = 0;
    reduced_rows grid_;
    // 0 means no thumbnail; only the width is tested for that.
    std::size_t box_width_ = 0;
    std::size_t box_height_ = 0;
    std::unique_ptr<picture_thumbnail> thumbnail_;
    std::size_t row_width_ = 0;  // of the rows as they come
    std::size_t row_ = 0;        // the next row from the top
    std::size_t column_ = 0;     // of a row given in pieces
};

// The file at path, or standard input for "-".
decode_result decode_named(const std::string& path, std::uint64_t max_pixels, picture_rows& rows)
{
    // Only the exact name "-" means standard input; a file of that name can be given as "./-".
    return path == "-" ? decode_picture_standard_input(max_pixels, rows) : decode_picture_file(path, max_pixels, rows);
}

}  // namespace

decode_result fit_picture_file(const std::string& path, const fit_options& options, std::uint64_t max_pixels,
                               level_screen& level_map, std::string& crop_problem, std::string* advice)
{
    fitter_rows rows(options);
    decode_result result = decode_named(path, max_pixels, rows);
    // Overwritten on every run, with "" when the crop was accepted, so callers can test it before
    // the result.
    crop_problem = rows.crop_problem();
    // finish runs only after a good decode, so a failed one leaves level_map and advice untouched.
    if (result.ok() && !rows.finish(level_map, advice)) {
        result = {decode_status::damaged, "it gave no picture"};
    }
    return result;
}

std::unique_ptr<picture_fitter> fit_picture_file_kept(const std::string& path, const fit_options& options,
                                                      std::uint64_t max_pixels, decode_result& result,
                                                      std::string& crop_problem,
                                                      std::unique_ptr<picture_thumbnail>* thumbnail,
                                                      std::size_t thumbnail_width, std::size_t thumbnail_height)
{
    fitter_rows rows(options);
    if (thumbnail != nullptr) {
        rows.make_thumbnail(thumbnail_width, thumbnail_height);
    }
    result = decode_named(path, max_pixels, rows);
    // Handed over whatever the result, so it may be null or partly filled; callers should check
    // the returned fitter before using it.
    if (thumbnail != nullptr) {
        *thumbnail = rows.release_thumbnail();
    }
    crop_problem = rows.crop_problem();
    std::unique_ptr<picture_fitter> fitter = rows.release();
    if (result.ok() && !fitter) {
        result = {decode_status::damaged, "it gave no picture"};
    }
    // Drops a fitter that got only some of its rows, as callers such as write_sheet take a
    // non-null one to mean the picture was read.
    if (!result.ok()) {
        fitter.reset();
    }
    return fitter;
}
