// tonemill-fit's pipeline: the decoder edge's rows handed to the conversion
// core as they are decoded, so a picture read in order is never held whole.
// The decoder knows nothing of fitting, the core nothing of files; this is
// where the two meet (tonemill-fit, and tests that run the same path).
#ifndef TONEMILL_FIT_PIPELINE_H
#define TONEMILL_FIT_PIPELINE_H

#include <cstdint>
#include <memory>
#include <string>

#include "fit_core.h"
#include "picture_decoder.h"
#include "thumbnail.h"

// Decodes the picture in the file at path (standard input for "-") and
// converts it as it comes. Fills
// level_map as picture_fitter::finish does, and advice, when given, with what
// picture_fitter::advice says of them; the result is decode_picture_file's.
// A crop that is not inside the picture (crop_fault) is refused before the
// picture is decoded: the result is then decode_status::declined, and
// crop_problem holds crop_fault's words.
decode_result fit_picture_file(const std::string& path, const fit_options& options, std::uint64_t max_pixels,
                               level_screen& level_map, std::string& crop_problem, std::string* advice = nullptr);

// The same, keeping the conversion core: the picture_fitter the rows went
// to, which may be finished again with other choices (a dither, the tone)
// without decoding the picture again; null when the picture can't be read,
// result (and crop_problem, as above) then saying why.
// With thumbnail, the same rows also make a thumbnail fitting a box of
// thumbnail_width x thumbnail_height (the sheet's), upright rows asked of
// the decoder.
std::unique_ptr<picture_fitter> fit_picture_file_kept(const std::string& path, const fit_options& options,
                                                      std::uint64_t max_pixels, decode_result& result,
                                                      std::string& crop_problem,
                                                      std::unique_ptr<picture_thumbnail>* thumbnail = nullptr,
                                                      std::size_t thumbnail_width = 0,
                                                      std::size_t thumbnail_height = 0);

#endif
