// Writing the TI-85 string-variable file "Velmora.85s" (tonemill's last stage).
#ifndef TONEMILL_CALC_FILE_WRITE_H
#define TONEMILL_CALC_FILE_WRITE_H

#include "calc_file.h"

// Writes "Velmora.85s" in the current directory: header (header_size bytes),
// the three planes, the last content byte and the checksum. Releases
// level_map (allocated with new[]) once the planes are written. The file is
// written under a temporary name beside the old one and renamed over it when
// complete (a link named "Velmora.85s" leads to the file it names; a device
// is written directly). If it can't be created or written, prints "Unable to
// write file Velmora.85s.", removes the temporary file, leaves an old
// "Velmora.85s" as it was and ends the process with status 1.
void write_calc_file(const unsigned char* header, unsigned char* level_map);

#endif
