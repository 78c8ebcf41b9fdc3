#include "fit_pipeline.h"

#include <memory>

namespace {

// Rows straight into the conversion core, once the picture's size is known.
class fitter_rows final : public picture_rows {
public:
    explicit fitter_rows(const fit_options& options) : options_(options) {}

    // A crop outside the picture declines it.
    bool accepts(std::size_t width, std::size_t height) override
    {
        crop_problem_ = crop_fault(options_.crop, width, height);
        return crop_problem_.empty();
    }
    const std::string& crop_problem() const { return crop_problem_; }

    void begin(std::size_t width, std::size_t height, std::size_t channels) override
    {
        fitter_ = std::make_unique<picture_fitter>(width, height, channels, options_);
    }
    void add_row(const unsigned char* srgb_row) override { fitter_->add_row(srgb_row); }
    void add_rows(const unsigned char* srgb_rows, std::size_t count, std::size_t) override
    {
        fitter_->add_rows(srgb_rows, count);
    }
    bool finish(level_screen& level_map, std::string* advice)
    {
        if (!fitter_) {
            return false;
        }
        fitter_->finish(level_map);
        if (advice != nullptr) {
            *advice = fitter_->advice(level_map, options_);
        }
        return true;
    }
    std::unique_ptr<picture_fitter> release() { return std::move(fitter_); }

private:
    fit_options options_;
    std::unique_ptr<picture_fitter> fitter_;
    std::string crop_problem_;
};

}  // namespace

decode_result fit_picture_file(const std::string& path, const fit_options& options, std::uint64_t max_pixels,
                               level_screen& level_map, std::string& crop_problem, std::string* advice)
{
    fitter_rows rows(options);
    decode_result result = decode_picture_file(path, max_pixels, rows);
    crop_problem = rows.crop_problem();
    if (result.ok() && !rows.finish(level_map, advice)) {
        result = {decode_status::damaged, "it gave no picture"};
    }
    return result;
}

std::unique_ptr<picture_fitter> fit_picture_file_kept(const std::string& path, const fit_options& options,
                                                      std::uint64_t max_pixels, decode_result& result,
                                                      std::string& crop_problem)
{
    fitter_rows rows(options);
    result = decode_picture_file(path, max_pixels, rows);
    crop_problem = rows.crop_problem();
    std::unique_ptr<picture_fitter> fitter = rows.release();
    if (result.ok() && !fitter) {
        result = {decode_status::damaged, "it gave no picture"};
    }
    if (!result.ok()) {
        fitter.reset();
    }
    return fitter;
}
