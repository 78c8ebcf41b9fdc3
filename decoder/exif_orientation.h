// The EXIF orientation of a picture, from its EXIF block, for the decoders
// that read a picture straight from its library (libvips reads it itself).
#ifndef TONEMILL_EXIF_ORIENTATION_H
#define TONEMILL_EXIF_ORIENTATION_H

#include <vector>

// The orientation (1 to 8) an EXIF block gives: a TIFF header and its first
// directory, after "Exif\0\0" or not; 1 when it has no orientation tag, an
// empty directory, a value outside 1 to 8 or a header not numbered 42 (no
// turn, as libvips shows it), 0 when the block can't be read.
unsigned exif_orientation(const std::vector<unsigned char>& exif);

#endif
