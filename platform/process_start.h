// What a program does first, so its files and messages go where it means.
#ifndef TONEMILL_PROCESS_START_H
#define TONEMILL_PROCESS_START_H

// On POSIX systems: opens /dev/null on each of standard input, output and
// error that is closed, so no file the program opens later takes one of those
// descriptors (a picture read as the answer to a question, a message written
// into a file); and ignores SIGXFSZ, so a write past the file-size limit
// (ulimit -f) fails and the program's own failure path runs instead of the
// process being killed. Nothing to do on Windows.
void prepare_process();

#endif
