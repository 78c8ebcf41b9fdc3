// The sheet's sharp thumbnail: the whole picture, upright, reduced to fit a
// box of the sheet by its own pixels (each thumbnail pixel the mean light of
// the picture's pixels under it, or, where the picture is smaller than the
// box, the one pixel under it, so small pictures stay sharp), then turned,
// mirrored and negated as the conversion is. Pixels may come in any order.
#ifndef TONEMILL_THUMBNAIL_H
#define TONEMILL_THUMBNAIL_H

#include <cstddef>
#include <vector>

#include "fit_options.h"
#include "sheet.h"

class picture_thumbnail {
public:
    // For a picture of width x height pixels as it comes (upright, before
    // the turn of options), fitting box_width x box_height once turned.
    picture_thumbnail(std::size_t width, std::size_t height, std::size_t channels, std::size_t box_width,
                      std::size_t box_height, const fit_options& options);

    // count pixels of channels bytes from (x, y), each the next a step of
    // (across, down) from the last.
    void add_line(const unsigned char* srgb, std::size_t count, std::size_t x, std::size_t y, int across, int down);

    // The thumbnail in sRGB grays, turned as options say; pixels never given are the background.
    gray_image grays() const;

private:
    std::size_t width_, height_, channels_;
    std::size_t out_width_, out_height_;    // upright
    std::size_t bins_width_, bins_height_;  // at most the picture's own pixels
    fit_options options_;
    double background_;
    std::vector<double> sums_;
    std::vector<std::size_t> counts_;
};

#endif
