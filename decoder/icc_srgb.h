// Whether an ICC profile is plain sRGB, so that converting a picture from it
// to sRGB would change nothing and may be skipped. Standard library only.
#ifndef TONEMILL_ICC_SRGB_H
#define TONEMILL_ICC_SRGB_H

#include <cstddef>

// True for an RGB matrix-and-curves profile whose colorants are sRGB's (as
// a profile holds them, adapted to D50) and whose three tone curves follow
// the sRGB curve to within half a code of 255 everywhere, with no lookup
// tables that a colour engine would use instead.
bool is_plain_srgb_profile(const unsigned char* profile, std::size_t size);

#endif
