// What the decoders on the system's libjpeg, libpng and libwebp give back:
// a status, from the library's own codes where it has them, and its words.
#ifndef TONEMILL_DIRECT_DECODE_H
#define TONEMILL_DIRECT_DECODE_H

#include <string>

enum class direct_status {
    ok,
    not_here,   // a picture better left to libvips; nothing was given to the sink
    stopped,    // the sink's check stopped it, and keeps why
    damaged,    // damaged or cut short; message: the library's words for it
    no_memory,  // memory ran out (no damage); message: the library's words for it
    unusable,   // the library can't be used as built; message: the whole line
};

struct direct_result {
    direct_status status = direct_status::ok;
    std::string message;
};

#endif
