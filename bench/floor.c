/* The floor for a whole conversion: a C program that does only the file work
 * tonemill must do, and nothing else:
 *   floor PICTURE OUT
 * opens PICTURE, reads the 4214 bytes of a 128x64 16-gray BMP, and writes
 * 3149 of them (the size of a TI-85 file) to OUT. No conversion, no messages. */
#include <fcntl.h>
#include <unistd.h>

enum { picture_bytes = 4214, calc_file_bytes = 3149 };

int main(int argc, char* argv[])
{
    static char buffer[picture_bytes];
    if (argc != 3) {
        return 2;
    }
    int input = open(argv[1], O_RDONLY);
    if (input < 0 || read(input, buffer, picture_bytes) != picture_bytes) {
        return 1;
    }
    close(input);
    int output = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (output < 0 || write(output, buffer, calc_file_bytes) != calc_file_bytes) {
        return 1;
    }
    return close(output) == 0 ? 0 : 1;
}
