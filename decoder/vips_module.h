// libvips' part of the decoder reached the first time a picture needs it: on
// Linux the module opened from beside the program or where it is installed,
// on Windows the delay-loaded DLL loaded first, so that a failure gives a
// reason and not the end of the process.
#ifndef TONEMILL_VIPS_MODULE_H
#define TONEMILL_VIPS_MODULE_H

#include <string>

#include "vips_decode.h"

// libvips' entry point into entry; "" once it is reached, else why not.
std::string reach_vips(vips_part::decode_function& entry);

#endif
