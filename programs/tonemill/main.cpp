// tonemill: converts a 128x64, 16-gray BMP into "Velmora.85s", a TI-85
// string variable holding the picture as three bit planes (8 gray levels).
#include <new>

#include "bitmap_reader.h"
#include "level_map.h"
#include "calc_file_write.h"
#include "picture.h"
#include "plain_io.h"
#include "process_start.h"

int main(int argc, char* argv[])
{
    // Closed standard handles reopened on /dev/null; SIGXFSZ ignored.
    prepare_process();

    // Messages go out as they are printed (print_text), with no buffer.
    print_text("tonemill v2.0\n");
    if (argc != 2) {
        print_text("Usage: tonemill [bitmapfile]\n");
        print_text("       Creates Velmora.85s\n");
        return 1;
    }

    // Each buffer is released by the stage that reads it last.
    unsigned char* packed_image = new (std::nothrow_t{}) unsigned char[packed_image_size];
    unsigned char* level_map = new (std::nothrow_t{}) unsigned char[level_map_size];
    if (packed_image == nullptr || level_map == nullptr) {
        out_of_memory();
    }
    palette_entry palette_table[palette_size];

    read_bitmap(argv[1], packed_image, level_map, palette_table);
    make_level_map(packed_image, palette_table, level_map);
    write_calc_file(ti85::header_template.data(), level_map);

    print_text("Velmora.85s written ok.\n");
    return 0;
}
