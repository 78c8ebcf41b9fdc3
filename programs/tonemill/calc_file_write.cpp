// Writing "Velmora.85s" in the current folder.
#include <cstdlib>

#include "calc_file_write.h"
#include "plain_io.h"
#include "replace_file.h"

namespace {

[[noreturn]] void write_failed()
{
    print_text("Unable to write file Velmora.85s.\n");
    std::exit(1);
}

}  // namespace

void write_calc_file(const unsigned char* header, unsigned char* level_map)
{
    // The new file is written beside the old one and takes its place only
    // when complete, so a failed write leaves an existing file as it was.
    replace_file out;
    if (!begin_replace_descriptor(out, ti85::calc_file_name)) {
        write_failed();
    }

    // The whole file is put together in file order, then written at once.
    unsigned char file[ti85::calc_file_size];
    make_calc_file_image(header, level_map, file);
    delete[] level_map;

    if (!write_fully(out.descriptor, file, ti85::calc_file_size)) {
        abandon_replace(out);
        write_failed();
    }
    if (!finish_replace(out)) {
        write_failed();
    }
}
