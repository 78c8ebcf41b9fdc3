// Reads a 128x64, 16-gray, 4-bit BMP into packed_image and palette_table.
#ifndef TONEMILL_BITMAP_READER_H
#define TONEMILL_BITMAP_READER_H

#include <cstdlib>

#include "level_map.h"
#include "plain_io.h"

// Opens the bitmap named by argument (with ".bmp" appended when the name holds
// no "."), checks its header and asks whether to go on if it looks wrong,
// reads the colour table's 16 intensities into palette_table and the 64 pixel
// rows into packed_image, top row first, and closes the file.
//
// packed_image holds packed_image_size bytes; its first 32 receive the file
// header for the check. The first packed_image_size bytes of level_map hold
// the rows as read, bottom row first. Returns only after a complete read: on any failure it prints
// the message on standard output and ends the process with status 1.
void read_bitmap(const char* argument, unsigned char* packed_image, unsigned char* level_map,
                 palette_entry* palette_table);

// A working buffer or a name could not be allocated: say so and end the run.
[[noreturn]] inline void out_of_memory()
{
    print_text("Not enough memory.\n");
    std::exit(1);
}

#endif
