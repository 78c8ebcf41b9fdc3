// Whether an ICC profile is plain sRGB, so that converting a picture from it
// to sRGB would change nothing and may be skipped. Standard library only.
#ifndef TONEMILL_ICC_SRGB_H
#define TONEMILL_ICC_SRGB_H

#include <cstddef>
#include <vector>

// True for an RGB matrix-and-curves profile whose colorants are sRGB's (as
// a profile holds them, adapted to D50) and whose three tone curves follow
// the sRGB curve to within half a code of 255 everywhere, with no lookup
// tables that a colour engine would use instead.
bool is_plain_srgb_profile(const unsigned char* profile, std::size_t size);

// The conversion to sRGB of an RGB matrix-and-curves profile (no lookup
// tables): each channel's curve, from code to light, then one matrix from the
// profile's light to sRGB's (through the connection space, both adapted to
// D50), then the sRGB curve back to codes; what a colour engine does for such
// a profile with the relative colorimetric intent.
class matrix_profile_to_srgb {
public:
    // false when the profile is not one of that kind, or can't be read.
    bool read(const unsigned char* profile, std::size_t size);
    // Converts count pixels of channels (3 or 4; alpha left as it is) 8-bit
    // values, in place.
    void convert(unsigned char* pixels, std::size_t count, std::size_t channels) const;

private:
    float light_[3][256] = {};
    float matrix_[3][3] = {};
    std::vector<unsigned char> code_of_light_;  // code_steps + 1 entries
};

#endif
